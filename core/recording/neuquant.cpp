// NeuQuant after Dekker, "Kohonen neural networks for optimal colour quantization" (1994), with the
// network extended by an alpha channel. Integer arithmetic throughout, so the palette is the same on
// every machine and at any thread count.
#include "recording/neuquant.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane::recording {

namespace {

constexpr int kNetSize = NeuQuant::kNetSize;
constexpr int kCycles = 100;       // learning cycles
constexpr int kNetBiasShift = 4;   // colour values carry 4 fractional bits
constexpr int kIntBiasShift = 16;  // frequency and bias fixed point
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 1/1024
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kInitRad = kNetSize >> 3;  // neighbourhood starts at 32 neurons
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;  // the radius shrinks by 1/30 each cycle
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBiasShift = kAlphaBiasShift + kRadBiasShift;
constexpr int kAlphaRadBias = 1 << kAlphaRadBiasShift;
// Sampling strides: the first prime that does not divide the picture length.
constexpr int kPrimes[4] = {499, 491, 487, 503};
constexpr uint64_t kMinPictureBytes = 4 * 503;

}  // namespace

NeuQuant::NeuQuant(std::span<const uint8_t> rgba, int sample_factor) {
    for (int i = 0; i < kNetSize; ++i) {
        const int32_t v = (i << (kNetBiasShift + 8)) / kNetSize;
        net_[i] = {v, v, v, 255 << kNetBiasShift};
        freq_[i] = kIntBias / kNetSize;
        bias_[i] = 0;
    }
    learn(rgba.first(rgba.size() / 4 * 4), std::max(1, sample_factor));
    for (int i = 0; i < kNetSize; ++i) {
        for (int c = 0; c < 4; ++c) {
            // Round the fixed-point value back to a byte.
            const int32_t v = (net_[i][c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
            colour_[i][c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    build_index();
}

int NeuQuant::contest(int r, int g, int b, int a) {
    // The nearest neuron moves; the winner is chosen with a bias against neurons that win too often.
    // Distances first, in a loop of its own the compiler can vectorise; then the two searches.
    // Each candidate as (distance << 8 | index): the smallest key is the first neuron at the smallest
    // distance, found by a plain minimum the compiler can vectorise.
    int32_t best_key = std::numeric_limits<int32_t>::max();
    int32_t best_bias_key = std::numeric_limits<int32_t>::max();
    for (int i = 0; i < kNetSize; ++i) {
        const auto& n = net_[i];
        const int32_t dist =
            std::abs(n[0] - r) + std::abs(n[1] - g) + std::abs(n[2] - b) + std::abs(n[3] - a);
        // The bias term stays far inside ±2^22; the clamp only keeps the packing exact.
        const int32_t bias_dist =
            std::clamp(dist - (bias_[i] >> (kIntBiasShift - kNetBiasShift)), -(1 << 22), 1 << 22);
        best_key = std::min(best_key, dist * 256 + i);
        best_bias_key = std::min(best_bias_key, bias_dist * 256 + i);
    }
    const int best = best_key & 255;
    const int best_bias = static_cast<int>(static_cast<uint32_t>(best_bias_key) & 255u);
    for (int i = 0; i < kNetSize; ++i) {
        const int beta_freq = freq_[i] >> kBetaShift;
        freq_[i] -= beta_freq;
        bias_[i] += beta_freq << kGammaShift;
    }
    freq_[best] += kBeta;
    bias_[best] -= kBetaGamma;
    return best_bias;
}

void NeuQuant::alter_single(int alpha, int i, int r, int g, int b, int a) {
    auto& n = net_[i];
    const int target[4] = {r, g, b, a};
    for (int c = 0; c < 4; ++c) n[c] -= (alpha * (n[c] - target[c])) / kInitAlpha;
}

void NeuQuant::alter_neighbours(int rad, int i, int r, int g, int b, int a) {
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, kNetSize);
    const int target[4] = {r, g, b, a};
    int j = i + 1;
    int k = i - 1;
    int m = 1;
    while (j < hi || k > lo) {
        const int64_t power = radpower_[m++];
        if (j < hi) {
            auto& n = net_[j++];
            for (int c = 0; c < 4; ++c)
                n[c] -= static_cast<int32_t>((power * (n[c] - target[c])) / kAlphaRadBias);
        }
        if (k > lo) {
            auto& n = net_[k--];
            for (int c = 0; c < 4; ++c)
                n[c] -= static_cast<int32_t>((power * (n[c] - target[c])) / kAlphaRadBias);
        }
    }
}

void NeuQuant::learn(std::span<const uint8_t> rgba, int sample_factor) {
    const uint64_t length = rgba.size();
    if (length == 0) return;
    // A small picture is learnt from every pixel.
    if (length < kMinPictureBytes) sample_factor = 1;
    const int alpha_dec = 30 + (sample_factor - 1) / 3;
    const uint64_t sample_pixels = length / (4 * static_cast<uint64_t>(sample_factor));
    const uint64_t delta = std::max<uint64_t>(1, sample_pixels / kCycles);
    int alpha = kInitAlpha;
    int radius = kInitRadius;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    auto set_radpower = [&] {
        for (int i = 0; i < rad; ++i) {
            radpower_[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
        }
    };
    set_radpower();

    uint64_t step = 4;
    if (length >= kMinPictureBytes) {
        step = 4 * static_cast<uint64_t>(kPrimes[3]);
        for (int p : kPrimes) {
            if (length % static_cast<uint64_t>(p) != 0) {
                step = 4 * static_cast<uint64_t>(p);
                break;
            }
        }
    }

    uint64_t pos = 0;
    for (uint64_t i = 0; i < sample_pixels;) {
        const uint8_t* p = rgba.data() + pos;
        const int r = p[0] << kNetBiasShift;
        const int g = p[1] << kNetBiasShift;
        const int b = p[2] << kNetBiasShift;
        const int a = p[3] << kNetBiasShift;
        const int j = contest(r, g, b, a);
        alter_single(alpha, j, r, g, b, a);
        if (rad != 0) alter_neighbours(rad, j, r, g, b, a);
        pos += step;
        if (pos >= length) pos %= length;
        ++i;
        if (i % delta == 0) {
            alpha -= alpha / alpha_dec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            set_radpower();
        }
    }
}

void NeuQuant::build_index() {
    std::array<int, kNetSize> order{};
    for (int i = 0; i < kNetSize; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int l, int r) { return colour_[l][1] < colour_[r][1]; });
    for (int i = 0; i < kNetSize; ++i) {
        sorted_[i] = colour_[order[i]];
        sorted_index_[i] = static_cast<uint8_t>(order[i]);
    }
    // green_start_[g]: the first sorted position whose green is >= g.
    int pos = 0;
    for (int g = 0; g < 256; ++g) {
        while (pos < kNetSize && sorted_[pos][1] < g) ++pos;
        green_start_[g] = std::min(pos, kNetSize - 1);
    }
}

uint8_t NeuQuant::index_of(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
    // Walk outwards from the entries of the same green; the green difference alone bounds the
    // distance, so each side stops once it exceeds the best found.
    int best_d = std::numeric_limits<int>::max();
    int best = 0;
    int up = green_start_[g];
    int down = up - 1;
    while (up < kNetSize || down >= 0) {
        if (up < kNetSize) {
            const auto& n = sorted_[up];
            const int dg = std::abs(n[1] - g);
            if (dg >= best_d) {
                up = kNetSize;
            } else {
                const int d = dg + std::abs(n[0] - r) + std::abs(n[2] - b) + std::abs(n[3] - a);
                if (d < best_d) {
                    best_d = d;
                    best = up;
                }
                ++up;
            }
        }
        if (down >= 0) {
            const auto& n = sorted_[down];
            const int dg = std::abs(g - n[1]);
            if (dg >= best_d) {
                down = -1;
            } else {
                const int d = dg + std::abs(n[0] - r) + std::abs(n[2] - b) + std::abs(n[3] - a);
                if (d < best_d) {
                    best_d = d;
                    best = down;
                }
                --down;
            }
        }
    }
    return sorted_index_[best];
}

std::vector<uint8_t> NeuQuant::palette_rgb() const {
    std::vector<uint8_t> out(kNetSize * 3);
    for (int i = 0; i < kNetSize; ++i) {
        out[i * 3] = colour_[i][0];
        out[i * 3 + 1] = colour_[i][1];
        out[i * 3 + 2] = colour_[i][2];
    }
    return out;
}

std::array<uint8_t, 4> NeuQuant::entry(int i) const {
    return colour_[i];
}

}  // namespace korvane::recording
