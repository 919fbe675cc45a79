// Planning a collage's layer builds within one bound, and building a layer only over the part of it the
// output shows: each stage (scale, turn, warp, opacity, edges, resize) is made over the rectangle the next
// one reads, found backwards from the shown part.
#include "collage/visible.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/decode_reasons.hpp"
#include "image/resample.hpp"

namespace korvane::collage {

namespace {

using image::ResizeFilter;

// Multiplied as doubles, since a stage may be sized before anything has bounded it and an integer
// product could overflow.
double area(const std::pair<double, double>& size) {
    return size.first * size.second;
}

// The far edges are exclusive. The casts need sizes an int64_t can hold, which the side limit in
// plan_layers ensures before this is called.
PixelRect whole(const std::pair<double, double>& size) {
    return {0, 0, static_cast<int64_t>(size.first), static_cast<int64_t>(size.second)};
}

// Boxes that don't meet give a far edge at or before the near one, so the result must be tested
// with empty() before use.
PixelRect intersect(PixelRect a, PixelRect b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Drops any fraction. The value must already lie within uint32_t, because converting a larger
// double is undefined.
uint32_t side(double v) {
    return static_cast<uint32_t>(v);
}

// A corner radius of 1 counts as square, while a fade of 1 already needs the mask. Cost and part
// build both ask here, so the mask is charged exactly when it is run.
bool masked(const PuzzleLayer& layer) {
    return layer.corner_radius > 1 || layer.edge_fade_radius > 0;
}

// The rectangle each stage is made over for the shown part of the built picture, found backwards: what
// the resize to background resolution reads of the transformed picture, what the warp reads of the
// turned one, what the turn reads of the scaled one, and what the scaling reads of the picture.
struct PartRects {
    PixelRect picture, sized, rotated, transformed, built;
};

// A stage that is skipped hands its rectangle on unchanged. Planning and building both call this,
// so the pixels charged are the ones made; `shown` must lie inside the built picture.
PartRects part_rects(const PuzzleLayer& layer, const LayerStages& st, PixelRect shown) {
    PartRects r;
    r.built = shown;
    r.transformed = st.resized
                        ? image::resize_source_rect(side(st.transformed.first), side(st.transformed.second),
                                                    side(st.built.first), side(st.built.second), shown,
                                                    ResizeFilter::Lanczos3)
                        : shown;
    r.rotated = st.warped ? warp_source_rect(side(st.rotated.first), side(st.rotated.second),
                                             warp_coefficients(layer.perspective_points, layer.x, layer.y,
                                                               st.rotated.first, st.rotated.second),
                                             r.transformed)
                          : r.transformed;
    r.sized = st.turned
                  ? rotate_source_rect(side(st.sized.first), side(st.sized.second), layer.rotation, r.rotated)
                  : r.rotated;
    r.picture = st.scaled ? image::resize_source_rect(side(st.picture.first), side(st.picture.second),
                                                      side(st.sized.first), side(st.sized.second), r.sized,
                                                      ResizeFilter::Lanczos3)
                          : r.sized;
    return r;
}

// The crop is always charged because it is copied. Scaling a 100 × 100 crop to 400 × 400, with no
// other stage or mask, costs 10,000 + 160,000 = 170,000.
uint64_t part_cost(const PuzzleLayer& layer, const LayerStages& st, const PartRects& r) {
    uint64_t cost = r.picture.area();
    if (st.scaled) cost += r.sized.area();
    if (st.turned) cost += r.rotated.area();
    if (st.warped) cost += r.transformed.area();
    if (masked(layer)) cost += r.transformed.area();
    if (st.resized) cost += r.built.area();
    return cost;
}

// The part carries its offset and the full picture's size, which lets later stages work in
// whole-picture coordinates. `r` must lie inside the picture, as rows are copied unchecked at 4
// bytes per pixel.
PicturePart crop(const ImageBuf& picture, PixelRect r) {
    PicturePart part{ImageBuf::make(static_cast<uint32_t>(r.width()), static_cast<uint32_t>(r.height()), 4),
                     r.x0, r.y0, picture.width, picture.height};
    for (uint32_t y = 0; y < part.picture.height; ++y) {
        const uint8_t* from = picture.row(static_cast<uint32_t>(r.y0 + y)) + r.x0 * 4;
        std::copy(from, from + size_t{part.picture.width} * 4, part.picture.row(y));
    }
    return part;
}

// A box scaled from a w × h picture to a W × H one, grown to whole pixels.
PixelRect scaled_box(PixelRect box, double w, double h, double W, double H) {
    // Without this, rounding outwards could turn an empty box into a visible one: 3..3 scaled from
    // 10 to 25 would become 7..8. A real box 3..7 becomes 7..18.
    if (box.empty()) return {};
    return {static_cast<int64_t>(std::floor(static_cast<double>(box.x0) * W / w)),
            static_cast<int64_t>(std::floor(static_cast<double>(box.y0) * H / h)),
            static_cast<int64_t>(std::min(std::ceil(static_cast<double>(box.x1) * W / w), W)),
            static_cast<int64_t>(std::min(std::ceil(static_cast<double>(box.y1) * H / h), H))};
}

// A size rounded to whole pixels, with every digit: a stage may be sized past any fixed buffer (a double
// reaches 309 digits).
std::string whole_pixels(double v) {
    // The first call only measures: 1234.6 gives 4, for "1235". The second is told one more byte,
    // for the terminator that the string already has room for.
    const int n = std::snprintf(nullptr, 0, "%.0f", v);
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.0f", v);
    return out;
}

}  // namespace

std::vector<LayerPlan> plan_layers(const std::vector<PuzzleLayer>& layers,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& picture_sizes,
                                   const BgGeometry& g, uint32_t out_width, uint32_t out_height) {
    std::vector<LayerPlan> plans(layers.size());
    // Written as a negation so that NaN is caught too. The default plans draw nothing and refuse
    // nothing.
    if (!(g.sx > 0 && g.sy > 0)) return plans;
    uint64_t left = kCollageWorkPixels;
    for (size_t i = 0; i < layers.size(); ++i) {
        const PuzzleLayer& layer = layers[i];
        LayerPlan& plan = plans[i];
        // The sizes are matched to the layers by index, so there must be at least one for each
        // layer.
        const auto [w, h] = picture_sizes[i];
        if (!layer.visible || w == 0 || h == 0) continue;
        const LayerStages st = layer_stages(layer, w, h, g.sx, g.sy);
        std::vector<std::pair<double, double>> made = {st.picture};
        if (st.scaled) made.push_back(st.sized);
        if (st.turned) made.push_back(st.rotated);
        if (st.warped) made.push_back(st.transformed);
        // The built size is listed even when no resize happens; the cost below takes that
        // duplicate out again.
        made.push_back(st.built);
        plan.largest = *std::max_element(made.begin(), made.end(),
                                         [](const auto& a, const auto& b) { return area(a) < area(b); });
        const bool sides_fit = std::all_of(made.begin(), made.end(), [](const auto& s) {
            return s.first <= kMaxStageSide && s.second <= kMaxStageSide;
        });
        // This comes before placement, so an overlong layer is refused even if it would land
        // outside the output. NaN and infinite sides fail the test as well.
        if (!sides_fit) {
            plan.fits = false;
            continue;
        }
        const std::optional<std::pair<int64_t, int64_t>> at = layer_origin(layer, g);
        if (!at) continue;
        std::tie(plan.x, plan.y) = *at;
        // The output is expressed in the built picture's coordinates. With x = -300, a built width
        // of 1000 and an output 800 wide, 300..1100 is cut to 300..1000.
        plan.shown = intersect(whole(st.built), {-plan.x, -plan.y, static_cast<int64_t>(out_width) - plan.x,
                                                 static_cast<int64_t>(out_height) - plan.y});
        if (plan.shown.empty()) continue;
        plan.drawn = true;
        // Counting starts after the source picture, which a whole build doesn't have to make. An
        // unmasked layer with no stage to run therefore costs 0.
        double whole_cost = 0;
        for (size_t k = 1; k < made.size(); ++k) whole_cost += area(made[k]);
        if (masked(layer)) whole_cost += area(st.transformed);
        if (!st.resized) whole_cost -= area(st.built);
        // Both limits must hold: one huge picture forces a part build even with plenty left, and
        // so do modest pictures once earlier layers have used up the allowance. The source picture
        // counts towards the largest.
        if (area(plan.largest) <= static_cast<double>(kWholeStagePixels) &&
            whole_cost <= static_cast<double>(left)) {
            plan.cost = static_cast<uint64_t>(whole_cost);
        } else {
            plan.whole = false;
            plan.cost = part_cost(layer, st, part_rects(layer, st, plan.shown));
            // A refused layer takes nothing from the allowance, so later layers are still planned
            // against the same remainder.
            if (plan.cost > left) {
                plan.fits = false;
                plan.drawn = false;
                continue;
            }
        }
        // Cannot wrap below zero, as both branches above let through only a cost no greater than
        // `left`.
        left -= plan.cost;
    }
    return plans;
}

std::string stage_too_large_text(double width, double height) {
    return image::reason::kSizeTooLarge + whole_pixels(width) + "x" + whole_pixels(height);
}

// `largest` is filled in before a plan can be marked as not fitting. It may name a modest size
// when the shared allowance, rather than that picture, was what ran out.
std::optional<std::string> plan_refusal(const std::vector<LayerPlan>& plans) {
    for (const LayerPlan& plan : plans) {
        if (!plan.fits) return stage_too_large_text(plan.largest.first, plan.largest.second);
    }
    return std::nullopt;
}

std::optional<std::string> whole_refusal(const PuzzleLayer& layer, uint32_t width, uint32_t height,
                                         const BgGeometry& g) {
    const LayerStages st = layer_stages(layer, width, height, g.sx, g.sy);
    // Stages are tested in build order, so the first one over the limit is named, not the largest.
    // Exactly 8192 × 8192 still passes.
    for (const auto& [w, h] : {st.sized, st.rotated, st.transformed, st.built}) {
        if (w * h > static_cast<double>(kWholeStagePixels)) return stage_too_large_text(w, h);
    }
    return std::nullopt;
}

// The layer must have an image. Stages and rectangles are worked out afresh, so `g` and the
// picture's size must match those used to plan `shown`.
ImageBuf build_layer_part(const PuzzleLayer& layer, const BgGeometry& g, PixelRect shown) {
    count_layer_build();
    const ImageBuf& picture = *layer.image;
    const LayerStages st = layer_stages(layer, picture.width, picture.height, g.sx, g.sy);
    const PartRects r = part_rects(layer, st, shown);
    const image::Homography coeffs = st.warped ? warp_coefficients(layer.perspective_points, layer.x, layer.y,
                                                                   st.rotated.first, st.rotated.second)
                                               : image::Homography{};
    PicturePart part = crop(picture, r.picture);
    if (st.scaled) {
        // The new picture is made from the old part before the assignment replaces it, so both are
        // held in memory for a moment.
        part = {image::resize_part(part, side(st.sized.first), side(st.sized.second), r.sized,
                                   ResizeFilter::Lanczos3),
                r.sized.x0, r.sized.y0, side(st.sized.first), side(st.sized.second)};
    }
    if (st.turned) {
        part = {rotate_part(part, layer.rotation, r.rotated), r.rotated.x0, r.rotated.y0,
                side(st.rotated.first), side(st.rotated.second)};
    }
    if (st.warped) {
        part = {warp_part(part, coeffs, r.transformed), r.transformed.x0, r.transformed.y0,
                side(st.transformed.first), side(st.transformed.second)};
    }
    apply_opacity(part.picture, layer.opacity);
    // The box is taken from the full picture because the part's own alpha box would end where the
    // output cuts it, and corners would be rounded along that cut.
    if (masked(layer)) {
        // The box of the visible pixels follows the picture's own through the scale, turn and warp.
        PixelRect box = alpha_box(picture);
        if (st.scaled)
            box = scaled_box(box, st.picture.first, st.picture.second, st.sized.first, st.sized.second);
        // Each step bounds the previous box, so the order must match the one in which the picture
        // itself was transformed.
        if (st.turned) box = turned_box(side(st.sized.first), side(st.sized.second), layer.rotation, box);
        if (st.warped) box = warped_box(coeffs, side(st.transformed.first), side(st.transformed.second), box);
        // Runs before the final resize, so the radii are measured in pixels of the transformed
        // picture and shrink or grow with it.
        cut_edge_and_round_mask(part, box, layer.corner_radius, layer.edge_fade_radius);
    }
    // With no resize the transformed part is already exactly `shown`. The explicit move avoids
    // copying the pixels, since returning a member doesn't move by itself.
    if (!st.resized) return std::move(part.picture);
    return image::resize_part(part, side(st.built.first), side(st.built.second), r.built,
                              ResizeFilter::Lanczos3);
}

// Pass only plans with `drawn` set: it isn't checked here, and a hidden or overlong layer still
// has `whole` true. A part is placed by its own corner, so x = -300 with shown.x0 = 300 lands at
// 0.
PlacedPicture place_layer(const PuzzleLayer& layer, const LayerPlan& plan, const BgGeometry& g,
                          const std::string& fit) {
    if (plan.whole) return {built_layer(layer, g, fit), plan.x, plan.y};
    return {std::make_shared<const ImageBuf>(build_layer_part(layer, g, plan.shown)), plan.x + plan.shown.x0,
            plan.y + plan.shown.y0};
}

}  // namespace korvane::collage
