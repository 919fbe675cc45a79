// dual_generate: reads its arguments, loads the pictures ("qr" loads only the photo), calls the
// dual-layer engine, writes a PNG when asked and answers the pixel frame.
#include "commands/dual.hpp"

#include "base/messages.hpp"
#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/frame.hpp"
#include "commands/save.hpp"
#include "dual/dual.hpp"
#include "image/imageio.hpp"

namespace korvane::commands {

namespace {

// The ratio the page starts with, for a caller that sends none.
constexpr double kDefaultRatio = 0.78;

// A call holds about seven bytes and costs about 35 ns a pixel of the common size (decoding, the luma
// planes, fitting, combining into the frame), and a save as PNG about 0.7 µs of work a pixel spread over
// the workers: at this bound about 240 MB and four seconds on eight cores.
constexpr uint64_t kMaxDualPixels = uint64_t{1} << 25;

// The upright size of a picture from its header, refused past the bound.
std::variant<std::pair<uint32_t, uint32_t>, std::string> checked_size(const std::string& path) {
    auto size = image::picture_size(path);
    if (auto* e = std::get_if<std::string>(&size)) return base::message::kReadPictureFailed + *e;
    const auto [w, h] = std::get<std::pair<uint32_t, uint32_t>>(size);
    if (uint64_t{w} * h > kMaxDualPixels) return image::size_too_large_text(w, h);
    return size;
}

}  // namespace

Answer dual_generate(const Request& request, Host&) {
    Args args(request);
    const std::string light_path = args.text("lightPath");
    const std::string dark_path = args.text("darkPath");
    const std::string mode = args.text("mode");
    const std::string qr_content = args.text("qrContent");
    const auto ratio = args.opt_number("targetRatio");
    const auto save_path = args.opt_text("savePath");
    if (args.failed()) return args.error_answer();

    // Every size is checked from the headers, the light picture's first, before anything is decoded; a
    // file rewritten since is held to the size checked.
    auto light_size = checked_size(light_path);
    if (auto* e = std::get_if<std::string>(&light_size)) return Answer::error(*e);
    const auto [lw, lh] = std::get<std::pair<uint32_t, uint32_t>>(light_size);
    uint64_t dark_pixels = 0;
    if (mode != "qr") {
        auto dark_size = checked_size(dark_path);
        if (auto* e = std::get_if<std::string>(&dark_size)) return Answer::error(*e);
        const auto [dw, dh] = std::get<std::pair<uint32_t, uint32_t>>(dark_size);
        // Each picture passed the bound, but their common size can pass any bound (32768 × 8 with
        // 8 × 32768): it is checked before a plane of that size exists.
        const auto [tw, th] = dual::common_size(lw, lh, dw, dh);
        if (auto e = canvas_too_large(tw, th, kMaxDualPixels)) return Answer::error(*e);
        dark_pixels = uint64_t{dw} * dh;
    }

    auto light = dual::load_rgb_path(light_path, uint64_t{lw} * lh);
    if (auto* e = std::get_if<std::string>(&light)) return Answer::error(*e);
    std::pair<dual::Gray, dual::Gray> planes;
    if (mode == "qr") {
        auto made =
            dual::dual_qr_planes(std::get<image::ImageBuf>(light), qr_content, ratio.value_or(kDefaultRatio));
        if (auto* e = std::get_if<std::string>(&made)) return Answer::error(*e);
        planes = std::move(std::get<std::pair<dual::Gray, dual::Gray>>(made));
    } else {
        auto dark = dual::load_rgb_path(dark_path, dark_pixels);
        if (auto* e = std::get_if<std::string>(&dark)) return Answer::error(*e);
        const auto& l = std::get<image::ImageBuf>(light);
        const auto& d = std::get<image::ImageBuf>(dark);
        // The decoded pictures may be turned from what their headers said only by a file rewritten
        // meanwhile; their common size is held to the bound all the same.
        const auto [tw, th] = dual::common_size(l.width, l.height, d.width, d.height);
        if (auto e = canvas_too_large(tw, th, kMaxDualPixels)) return Answer::error(*e);
        planes = dual::dual_image_planes(l, d);
    }
    light = std::string();  // the decoded picture is not needed past its plane

    // The picture is combined straight into the reply frame, which is its only copy unless it is saved.
    const auto& [l, d] = planes;
    std::vector<uint8_t> frame = empty_rgba_frame(l.width, l.height);
    dual::combine_into(l, d, frame.data() + 16);
    if (save_path) {
        image::ImageBuf picture;
        picture.width = l.width;
        picture.height = l.height;
        picture.channels = 4;
        picture.data.assign(frame.begin() + 16, frame.end());
        if (auto e = save_picture(picture, *save_path, "")) return Answer::error(*e);
    }
    return Answer::raw(std::move(frame));
}

}  // namespace korvane::commands
