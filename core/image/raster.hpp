// Raster primitives: polygon, ellipse, pie-slice and rounded-rectangle fills of one-byte masks, the
// half-plane clip tree of the pie slice, and integer alpha compositing of RGBA images.
//
// Every fill writes its value over whatever the mask holds (nothing is blended) and clips every write to
// the mask; the same input always gives the same pixels.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "image/compose.hpp"

namespace korvane::image {

// One row of a mask written from column xa to xb inclusive, clipped to the mask.
void fill_span(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t y, int64_t xa, int64_t xb,
               uint8_t value);

// Scanline fill of the polygon through `points` (vertices truncated toward zero; closed automatically).
// Fewer than two points draw nothing.
void polygon_fill_value(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                        uint8_t value, std::span<uint8_t> mask);

// Buffers of the polygon fill, kept by callers that fill many small polygons.
struct PolygonScratch {
    struct Edge {
        int32_t xmin, xmax, ymin, ymax;
        float dx, x0, y0;
    };
    std::vector<std::pair<int32_t, int32_t>> vertices;
    std::vector<Edge> edges;
    std::vector<Edge> table;
    std::vector<float> xs;
};

// The same fill on the calling thread only, with the caller's buffers: no allocation once they have grown.
void polygon_fill_serial(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                         uint8_t value, std::span<uint8_t> mask, PolygonScratch& scratch);

// A span of one row, columns x0..x1 inclusive (not clipped to the mask's columns).
using SpanSink = std::function<void(int64_t y, int64_t x0, int64_t x1)>;
// The spans polygon_fill_value would write, in an order of its own: rows of the edge table are handed out
// only when `row_wanted` says so, so a painter can pass over rows it has no use for.
void polygon_spans(std::span<const std::pair<double, double>> points, uint32_t width, uint32_t height,
                   const std::function<bool(int64_t y)>& row_wanted, const SpanSink& sink);
// A coordinate of an ellipse's box as the fills take it: truncated toward zero, within ±2^30.
int64_t ellipse_coord(double v);
// The spans ellipse_fill would write, rows outside the mask left out.
void ellipse_spans(uint32_t width, uint32_t height, double x0, double y0, double x1, double y1,
                   const SpanSink& sink);

// One quarter of an ellipse walked on the doubled grid centred on its box, from (p, q mod 2) to
// (p mod 2, q), each step to the neighbour nearest the curve (exact 128-bit comparison).
struct QuarterWalk {
    int64_t p = 0, q = 0;
    int64_t x = 0, y = 0;  // the point the next step yields
    bool done = true;

    QuarterWalk() = default;
    QuarterWalk(int64_t p, int64_t q);
    // The current point, then a move to the next; false once the end point has been yielded.
    bool next(int64_t& out_x, int64_t& out_y);
};

// The scan of an elliptic band `w` pixels wide (an outer and an inner quarter walk) as horizontal
// segments (X0, Y, X1) on the doubled grid centred on the box (a and b are the box's width and height
// minus one pixel). A band at least as wide as half the ellipse is the solid ellipse.
struct EllipseWalk {
    struct Segment {
        int64_t x0, y, x1;
    };
    QuarterWalk outer, inner;
    int64_t leftmost = 0;
    int64_t r = 0, y = 0;  // pending outer point
    int64_t l = 0;         // pending inner x
    bool inner_ahead = false;
    int64_t inner_x = 0, inner_y = 0;  // the inner walk's next point, once read
    bool finished = true;
    Segment pending[4]{};
    int pending_count = 0;

    // The solid ellipse.
    EllipseWalk(int64_t a, int64_t b);
    // The band of width w.
    EllipseWalk(int64_t a, int64_t b, int64_t w);
};

// The next segment (X0, Y, X1) of the walk, or none at the end.
std::optional<EllipseWalk::Segment> ellipse_next(EllipseWalk& walk);

// Fills the ellipse inscribed in the inclusive box (x0, y0)–(x1, y1), corners truncated toward zero.
void ellipse_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, uint8_t value, double x0,
                  double y0, double x1, double y1);

// A node of the clip tree: a half-plane a·x + b·y + c ≥ 0, or the AND / OR of two subtrees.
struct ClipNode {
    enum class Kind : uint8_t { HalfPlane, And, Or };
    Kind kind = Kind::HalfPlane;
    double a = 0, b = 0, c = 0;
    std::unique_ptr<ClipNode> left;
    std::unique_ptr<ClipNode> right;
};

// A clip event: a segment starts (+1) or ends (−1) at x.
struct ClipEvent {
    int64_t x;
    int type;
    bool operator==(const ClipEvent&) const = default;
};

// Parts of the segment x0..x1 at level y (doubled grid) that lie inside the tree, as ordered events.
std::vector<ClipEvent> clip_tree(const ClipNode* node, int64_t x0, int64_t y, int64_t x1);

// Fills the slice of the ellipse inscribed in the inclusive box between two angles in degrees, measured
// from the positive x axis toward the positive y axis (clockwise on screen).
void pieslice_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0,
                   int64_t x1, int64_t y1, double start, double end, uint8_t value);

// The clip tree of an arc band on a box at least as wide as high (a ≥ b), angles in degrees normalised
// as by `arc_fill`; none when the arc is the whole band.
std::unique_ptr<ClipNode> arc_clip_tree_wide(int64_t a, int64_t b, float start, float end);

// Swaps the a and b coefficients of every half-plane of the tree, for boxes higher than wide.
void clip_tree_transpose(ClipNode* node);

// Draws the elliptic arc band `line_width` pixels wide on the ellipse inscribed in the inclusive box,
// between two angles in degrees (clockwise on screen from the positive x axis), used in single precision.
void arc_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0, int64_t x1,
              int64_t y1, double start, double end, int64_t line_width, uint8_t value);

struct Corners {
    bool top_left = true;
    bool top_right = true;
    bool bottom_right = true;
    bool bottom_left = true;
};

// Fills the inclusive box (x0, y0)–(x1, y1) with the flagged corners rounded by `radius`.
void rounded_rect_fill(std::span<uint8_t> mask, uint32_t width, uint32_t height, int64_t x0, int64_t y0,
                       int64_t x1, int64_t y1, int64_t radius, Corners corners, uint8_t value);

// Integer "over" compositing of an RGBA overlay onto an RGBA background of the same size.
ImageBuf alpha_composite(const ImageBuf& background, const ImageBuf& overlay);

// The same, into the background itself (left as it is when the two differ in shape).
void alpha_composite_into(ImageBuf& background, const ImageBuf& overlay);

// The overlay's weight coef1 = sa · 8323200 ÷ outa255 of every pair of overlay and background alphas
// (index sa · 256 + da): looked up rather than divided for at every pixel.
inline const uint16_t* composite_weights() {
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(65536, 0);
        for (uint32_t sa = 1; sa < 256; ++sa) {
            for (uint32_t da = 0; da < 256; ++da)
                t[sa * 256 + da] = static_cast<uint16_t>((sa * 8323200u) / ((255 - sa) * da + 255 * sa));
        }
        return t;
    }();
    return table.data();
}

// One row of n RGBA pixels of the overlay s composited over the row b into the row o (which may be b).
inline void composite_over_row(uint8_t* o, const uint8_t* b, const uint8_t* s, uint32_t n) {
    const uint16_t* const weights = composite_weights();
    for (uint32_t x = 0; x < n; ++x, o += 4, b += 4, s += 4) {
        const uint32_t sa = s[3];
        if (sa == 0) {
            if (o != b) std::memcpy(o, b, 4);
            continue;
        }
        const uint32_t da = b[3];
        const uint32_t outa255 = (255 - sa) * da + 255 * sa;
        const uint32_t coef1 = weights[sa * 256 + da];
        const uint32_t coef2 = 32640u - coef1;
        for (int c = 0; c < 3; ++c) {
            const uint32_t t = coef2 * b[c] + coef1 * s[c] + 16384u;
            o[c] = static_cast<uint8_t>((t + (t >> 8)) >> 15);
        }
        const uint32_t t = outa255 + 128u;
        o[3] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
}

// The same over the row d, in place.
inline void composite_over_row(uint8_t* d, const uint8_t* s, uint32_t n) {
    composite_over_row(d, d, s, n);
}

}  // namespace korvane::image