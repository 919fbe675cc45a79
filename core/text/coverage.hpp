// Signed-area coverage accumulation: outline segments add signed area into a row-major buffer whose
// running sum along each row is the coverage of that pixel. Shared by the text masks and by the glyph
// sampling of the 3D text.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "text/fonts.hpp"

namespace korvane::text {

// A window of a glyph box: columns [x0, x0 + w), rows [y0, y0 + h). Area left of the window is carried
// into its first column, area right of it cannot reach it and is dropped, so a glyph far larger than
// the canvas costs only the part that lands on the canvas.
struct CoverageWindow {
    using Point = std::pair<float, float>;

    int64_t x0, y0;
    uint32_t w, h;
    std::vector<float> acc;

    CoverageWindow(int64_t x0_, int64_t y0_, uint32_t w_, uint32_t h_)
        : x0(x0_), y0(y0_), w(w_), h(h_), acc(static_cast<size_t>(w_) * h_, 0.0f) {}

    void line(float ax, float ay, float bx, float by);
    void quad(Point p0, Point p1, Point p2);
    void cubic(Point p0, Point p1, Point p2, Point p3);
    // Every segment of an outline in font units, scaled by k (y flipped to run downwards) and moved so
    // that the glyph box corner (left, top) lands on box position (0, 0).
    void outline(const GlyphOutline& g, float k, float left, float top);

  private:
    void add(int64_t row, int64_t col, float v);
};

}  // namespace korvane::text
