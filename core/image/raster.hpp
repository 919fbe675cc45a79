// Raster primitives: polygon, ellipse, pie-slice and rounded-rectangle fills of one-byte masks, the
// half-plane clip tree of the pie slice, and integer alpha compositing of RGBA images.
//
// Every fill writes its value over whatever the mask holds (nothing is blended) and clips every write to
// the mask; the same input always gives the same pixels.
#pragma once

#include <cstdint>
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

// One row of n RGBA pixels of the overlay s composited over the row d, in place.
inline void composite_over_row(uint8_t* d, const uint8_t* s, uint32_t n) {
    for (uint32_t x = 0; x < n; ++x, d += 4, s += 4) {
        const uint32_t sa = s[3];
        if (sa == 0) continue;
        const uint32_t da = d[3];
        const uint32_t outa255 = (255 - sa) * da + 255 * sa;
        const uint32_t coef1 = (sa * 8323200u) / outa255;
        const uint32_t coef2 = 32640u - coef1;
        for (int c = 0; c < 3; ++c) {
            const uint32_t t = coef2 * d[c] + coef1 * s[c] + 16384u;
            d[c] = static_cast<uint8_t>((t + (t >> 8)) >> 15);
        }
        const uint32_t t = outa255 + 128u;
        d[3] = static_cast<uint8_t>((t + (t >> 8)) >> 8);
    }
}

}  // namespace korvane::image