// dual_generate: reads its arguments, loads the pictures ("qr" loads only the photo), calls the
// dual-layer engine, writes a PNG when asked and answers the pixel frame.
#include "commands/dual.hpp"

#include "commands/args.hpp"
#include "commands/bounds.hpp"
#include "commands/frame.hpp"
#include "dual/dual.hpp"
#include "image/export.hpp"
#include "image/imageio.hpp"

namespace korvane::commands {

namespace {

// The ratio the page starts with, for a caller that sends none.
constexpr double kDefaultRatio = 0.78;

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

    auto light = dual::load_rgb_path(light_path);
    if (auto* e = std::get_if<std::string>(&light)) return Answer::error(*e);
    std::pair<dual::Gray, dual::Gray> planes;
    if (mode == "qr") {
        auto made =
            dual::dual_qr_planes(std::get<image::ImageBuf>(light), qr_content, ratio.value_or(kDefaultRatio));
        if (auto* e = std::get_if<std::string>(&made)) return Answer::error(*e);
        planes = std::move(std::get<std::pair<dual::Gray, dual::Gray>>(made));
    } else {
        auto dark = dual::load_rgb_path(dark_path);
        if (auto* e = std::get_if<std::string>(&dark)) return Answer::error(*e);
        const auto& l = std::get<image::ImageBuf>(light);
        const auto& d = std::get<image::ImageBuf>(dark);
        // Each picture passed the decoder's bound, but their common size can pass any bound
        // (32768 × 8 with 8 × 32768): it is checked before a plane of that size exists.
        const auto [tw, th] = dual::common_size(l.width, l.height, d.width, d.height);
        if (auto e = canvas_too_large(tw, th)) return Answer::error(*e);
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
        const auto encoded = image::encode_png(picture);
        if (!encoded.bytes) return Answer::error(encoded.error);
        if (auto e = image::write_file_bytes(*save_path, *encoded.bytes))
            return Answer::error("写入失败: " + *e);
    }
    return Answer::raw(std::move(frame));
}

}  // namespace korvane::commands
