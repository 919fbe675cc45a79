// The 3D text pipeline: the stages in order, the canvas and pixel transform, the raster, the output
// reduction and the crop. The raster's bands run on the worker pool; the bytes do not depend on it.
#include "text3d/pipeline.hpp"

#include <algorithm>
#include <cmath>

#include "base/parallel.hpp"

namespace korvane::text3d {

namespace {

// Runs the rendering from glyph points through voxels and faces to a cropped four-channel picture.
// compute_stages fills one record in dependency order, each stage reading what earlier ones
// stored, and builds the raster faces a second time if the model outgrows the canvas.
// render_text3d_with_points takes the statistics and the faces out of that record, drops the rest,
// then rasterises, reduces and crops. An error is returned as a string, a success as statistics.
uint32_t to_u32(double v) {
    // The negated comparison also catches NaN. Converting NaN or an out-of-range double to an
    // integer is undefined, so each such case returns before the cast.
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

uint64_t count_set(const std::vector<uint8_t>& cells) {
    return static_cast<uint64_t>(std::count_if(cells.begin(), cells.end(), [](uint8_t c) { return c != 0; }));
}

// Band height of about 14 rows at the default 2800-pixel width (the height at which the benchmarks were
// taken): a band's face numbers then take about 2.5 MiB per worker.
uint32_t auto_band_rows(uint32_t width, uint32_t s) {
    const uint64_t per_row = uint64_t{13} * s * s * std::max<uint32_t>(width, 1);
    // A width of 2800 with s = 4 gives 582400 per row and 14 rows; a width of 100 would give 403
    // and is held at 64. Very wide canvases still get one row.
    return static_cast<uint32_t>(std::clamp<uint64_t>((uint64_t{8} << 20) / per_row, 1, 64));
}

}  // namespace

CanvasSize canvas_size(const Text3dConfig& cfg) {
    const auto dpi = static_cast<double>(cfg.dpi);
    return {to_u32(cfg.figureWidth * dpi), to_u32(cfg.figureHeight * dpi)};
}

Text3dDumps compute_stages(const Text3dConfig& cfg, const std::vector<GlyphPoint>& points,
                           bool voxel_shading) {
    Text3dDumps d;
    std::vector<double> xs(points.size()), ys(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        xs[i] = points[i].first;
        ys[i] = points[i].second;
    }
    // Step and layer count are chosen before the rotation, so they follow from the unrotated
    // points.
    d.params = select_voxel_params(xs, ys, cfg);
    if (cfg.rotationX != 0.0 || cfg.rotationY != 0.0 || cfg.rotationZ != 0.0) {
        // The points start in the plane z = 0. The rotated zs are not passed on: fill_voxels
        // receives only xs and ys, so a rotation changes the outline while the depth still comes
        // from the layer count.
        std::vector<double> zs(points.size(), 0.0);
        apply_rotation(xs, ys, zs, cfg.rotationX, cfg.rotationY, cfg.rotationZ);
    }
    d.grid = fill_voxels(xs, ys, d.params.step, d.params.layers);
    d.surface = compute_surface(d.grid);
    if (voxel_shading) d.normals = estimate_normals(d.grid, d.surface, cfg.renderStyle);
    // Occlusion is taken from the filled grid, not the surface, so hidden voxels count as
    // neighbours too.
    d.occlusion = ao_map_grid(d.grid);
    d.lights = compute_lights(cfg);
    if (voxel_shading) d.voxel_brightness = lighting_and_ao(d.normals, d.surface, d.occlusion, cfg);
    d.faces = extract_faces(d.surface, d.occlusion, cfg);
    d.view = view_bounds(d.surface, cfg);
    d.projection = projection_chain(d.view, cfg);

    const CanvasSize canvas = canvas_size(cfg);
    // The picture maps into a square as wide as the shorter canvas side, centred in x. The default
    // 2800 × 2200 canvas gives m = 2200 and offset = 300.
    const uint32_t m = std::min(canvas.width, canvas.height);
    const double offset = static_cast<double>(canvas.width - m) / 2;
    const auto md = static_cast<double>(m);
    const Mat3 place{{{md, 0, offset}, {0, md, 0}, {0, 0, 1}}};
    const Mat3 window{
        {{5.405405405405405, 0, 0.5135135135135135}, {0, 5.405405405405405, 0.5135135135135135}, {0, 0, 1}}};
    // The product applies window first, then place. With the default canvas, x = 0 goes to 0.5135
    // and then to about 1429.7 pixels.
    d.pixel_transform = matmul33_fma_desc(place, window);
    d.raster_faces = build_raster_faces(d.faces, d.projection, d.pixel_transform);
    // A text that reaches past the canvas (a deep, narrow one, or one stretched by the height boost) would
    // be cut at its edge: the view box then grows until the whole model lies on the canvas with the
    // crop's margin, in canvas pixels before the output reduction. A text that fits keeps its box.
    const double factor = output_factor(cfg.ssaa);
    // The margin is computed for the reduced picture, as the crop will see it, and scaled back to
    // canvas pixels: ssaa 2 on the default canvas gives 24 for a width of 1400, hence 48 here.
    const double margin =
        crop_margin(static_cast<uint32_t>(static_cast<double>(canvas.width) / factor),
                    static_cast<uint32_t>(static_cast<double>(canvas.height) / factor), cfg.previewFast) *
        factor;
    const double grow = view_growth(d.raster_faces, d.view, d.projection, d.pixel_transform, canvas.width,
                                    canvas.height, margin);
    // Both half extents grow by the same factor. The projection and the raster faces were derived
    // from the old box, so both are rebuilt; voxels, lighting and face colours do not depend on it
    // and stay.
    if (grow > 1.0) {
        d.view.half *= grow;
        d.view.zhalf *= grow;
        d.projection = projection_chain(d.view, cfg);
        d.raster_faces = build_raster_faces(d.faces, d.projection, d.pixel_transform);
    }
    return d;
}

RenderResult render_text3d(const Text3dConfig& cfg, image::ImageBuf& out) {
    auto points = glyph_points(cfg);
    if (auto* e = std::get_if<std::string>(&points)) return *e;
    return render_text3d_with_points(cfg, std::get<std::vector<GlyphPoint>>(points), out);
}

RenderResult render_text3d_with_points(const Text3dConfig& cfg, const std::vector<GlyphPoint>& points,
                                       image::ImageBuf& out, uint32_t band_rows) {
    // On this path, out is left untouched.
    if (points.empty()) return std::string("未生成3D数据");
    // The per-voxel normals and brightness are skipped here, as the picture does not use them.
    Text3dDumps d = compute_stages(cfg, points, false);
    Text3dStats st;
    st.glyph_points = points.size();
    st.voxel_step = static_cast<uint64_t>(d.params.step);
    st.depth_layers = static_cast<uint64_t>(d.params.layers);
    st.grid_x = static_cast<uint64_t>(d.grid.nx);
    st.grid_y = static_cast<uint64_t>(d.grid.ny);
    st.grid_z = static_cast<uint64_t>(d.grid.nz);
    st.filled_voxels = count_set(d.grid.cells);
    st.surface_voxels = count_set(d.surface.cells);
    st.side_faces = d.faces.side_quads.size();
    st.top_faces = d.faces.top_quads.size();

    const CanvasSize canvas = canvas_size(cfg);
    if (canvas.width == 0 || canvas.height == 0) {
        // Nothing to draw into: an empty picture.
        out = image::ImageBuf::make(0, 0, 4);
        return st;
    }
    // Only the sorted faces are needed from here on; the grids go before the canvas is allocated.
    std::vector<RasterFace> faces = std::move(d.raster_faces);
    d = Text3dDumps{};
    constexpr uint32_t kSubsamples = 4;
    // A band height of 0 asks for the automatic one.
    if (band_rows == 0) band_rows = auto_band_rows(canvas.width, kSubsamples);
    image::ImageBuf picture = rasterize_faces(faces, canvas.width, canvas.height, kSubsamples, band_rows);
    faces = {};
    // Reducing comes before cropping, so the crop margin is measured in final pixels; the margin
    // in compute_stages assumes this order.
    picture = reduce_output(std::move(picture), cfg.ssaa);
    out = crop_transparent(picture, cfg.previewFast);
    return st;
}

double output_factor(double ssaa) {
    // NaN counts as no reduction, since std::clamp would return it unchanged.
    return std::isnan(ssaa) ? 1.0 : std::clamp(ssaa, 1.0, 4.0);
}

image::ImageBuf reduce_output(image::ImageBuf image, double ssaa) {
    const double s = output_factor(ssaa);
    if (!(s > 1.0)) return image;
    const uint32_t w = image.width, h = image.height;
    const auto w2 = static_cast<uint32_t>(static_cast<double>(w) / s);
    const auto h2 = static_cast<uint32_t>(static_cast<double>(h) / s);
    // A side smaller than the factor would reduce to nothing: a width of 3 at factor 4 gives w2 =
    // 0. The picture then still gets one pixel on that side and skips the averaging.
    image::ImageBuf out = image::ImageBuf::make(std::max<uint32_t>(w2, 1), std::max<uint32_t>(h2, 1), 4);
    if (w2 == 0 || h2 == 0) return out;
    // Each task writes only its own output row and just reads the source, so rows can run in any
    // order.
    base::parallel_rows(h2, [&](uint32_t y) {
        // Neighbouring boxes share their computed border, so source rows are neither skipped nor
        // used twice between them. A factor of 1.5 gives the source rows 0..1, 1..3 and 3..4,
        // upper ends excluded.
        const auto y0 = static_cast<uint32_t>(s * y);
        const uint32_t y1 = std::min(h, static_cast<uint32_t>(s * (y + 1)));
        uint8_t* dst = out.row(y);
        for (uint32_t x = 0; x < w2; ++x) {
            const auto x0 = static_cast<uint32_t>(s * x);
            const uint32_t x1 = std::min(w, static_cast<uint32_t>(s * (x + 1)));
            // Guards the division by the pixel count below against an empty box.
            if (y0 >= y1 || x0 >= x1) continue;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint8_t* src = image.row(sy);
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    for (int c = 0; c < 4; ++c) sum[c] += src[sx * 4 + c];
                }
            }
            const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
            for (int c = 0; c < 4; ++c) dst[x * 4 + c] = static_cast<uint8_t>(sum[c] / n);
        }
    });
    return out;
}

uint32_t crop_margin(uint32_t width, uint32_t height, bool fast) {
    // A longer side of 1000 gives 20 pixels, or 15 in the fast case; 50 gives 1, raised to 2, and
    // 2800 gives 56, cut to 24.
    return static_cast<uint32_t>(std::min<int64_t>(
        std::max<int64_t>(static_cast<int64_t>((fast ? 0.015 : 0.02) * std::max(width, height)), 2), 24));
}

image::ImageBuf crop_transparent(const image::ImageBuf& image, bool fast) {
    const uint32_t w = image.width, h = image.height;
    // The box starts inside out, and x1 and y1 are exclusive ends. The first pixel with non-zero
    // alpha sets all four, so x1 still being 0 means that none was found, and the whole image is
    // returned.
    uint32_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.row(y);
        for (uint32_t x = 0; x < w; ++x) {
            if (row[x * 4 + 3] == 0) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
        }
    }
    if (x1 == 0) return image;
    const uint32_t k = crop_margin(w, h, fast);
    // The comparison comes before the subtraction because unsigned values would wrap: x0 = 10 with
    // k = 24 has to give 0.
    const uint32_t cx0 = x0 > k ? x0 - k : 0, cy0 = y0 > k ? y0 - k : 0;
    // The sum is formed in 64 bits so that it cannot wrap before being limited to the image size.
    const uint32_t cx1 = std::min<uint64_t>(uint64_t{x1} + k, w),
                   cy1 = std::min<uint64_t>(uint64_t{y1} + k, h);
    image::ImageBuf out = image::ImageBuf::make(cx1 - cx0, cy1 - cy0, 4);
    for (uint32_t y = cy0; y < cy1; ++y) {
        std::copy_n(image.row(y) + static_cast<size_t>(cx0) * 4, static_cast<size_t>(cx1 - cx0) * 4,
                    out.row(y - cy0));
    }
    return out;
}

}  // namespace korvane::text3d
