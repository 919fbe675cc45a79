// Raster primitives: polygon, ellipse, pie-slice and rounded-rectangle fills of one-byte masks, the
// half-plane clip tree of the pie slice, and integer alpha compositing of RGBA images.
//
// Every fill writes its value over whatever the mask holds (nothing is blended) and clips every write to
// the mask; the same input always gives the same pixels.
#pragma once

#include <cstdint>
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

// The walk over the quarter ellipse and the segments of the whole ellipse it yields, on the doubled grid
// centred on the box (a and b are the box's width and height minus one pixel).
struct EllipseWalk {
    int64_t a = 0, b = 0;
    int64_t cx = 0, cy = 0;  // current point of the quarter walk
    bool walk_done = false;
    // Segments of the current level still to hand out.
    struct Segment {
        int64_t x0, y, x1;
    };
    Segment pending[4]{};
    int pending_count = 0;
    int pending_next = 0;

    EllipseWalk(int64_t a, int64_t b);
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

}  // namespace korvane::image