// NeuQuant colour quantisation (Dekker's self-organising network), over RGBA pixels.
//
// A network of 256 neurons learns the colours of a picture from a sample of its pixels (every
// `sample_factor`-th pixel, visited in a prime stride so the sample spreads over the whole picture);
// the trained neurons are the palette, and every pixel maps to the neuron nearest to it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::recording {

class NeuQuant {
  public:
    static constexpr int kNetSize = 256;

    // Trains on `rgba` (groups of 4 bytes; trailing bytes that do not fill a pixel are ignored).
    NeuQuant(std::span<const uint8_t> rgba, int sample_factor);

    // 256 R, G, B triples.
    std::vector<uint8_t> palette_rgb() const;
    // The neuron nearest to a colour by the sum of absolute channel differences.
    uint8_t index_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;
    // The trained neuron i as R, G, B, A.
    std::array<uint8_t, 4> entry(int i) const;

  private:
    void learn(std::span<const uint8_t> rgba, int sample_factor);
    int contest(int r, int g, int b, int a);
    void alter_single(int alpha, int i, int r, int g, int b, int a);
    void alter_neighbours(int rad, int i, int r, int g, int b, int a);
    void build_index();

    // Working network: channels R, G, B, A scaled by 1 << kNetBiasShift while learning.
    std::array<std::array<int32_t, 4>, kNetSize> net_{};
    std::array<int32_t, kNetSize> bias_{};
    std::array<int32_t, kNetSize> freq_{};
    std::array<int32_t, kNetSize> radpower_{};
    // After learning: the entries sorted by green, their original indices, and where each green starts.
    std::array<std::array<uint8_t, 4>, kNetSize> colour_{};
    std::array<std::array<uint8_t, 4>, kNetSize> sorted_{};
    std::array<uint8_t, kNetSize> sorted_index_{};
    std::array<int, 256> green_start_{};
};

}  // namespace korvane::recording
