// Dual-layer images: luma planes, fitting two planes to one size, the grey-and-alpha combination and
// the QR code canvas.
#include "dual/dual.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <qrcodegen.hpp>

#include "base/messages.hpp"
#include "base/parallel.hpp"
#include "image/imageio.hpp"
#include "image/resample.hpp"

namespace korvane::dual {

namespace {

// The luma as defined: 0.299 R + 0.587 G + 0.114 B in double precision, summed left to right, rounded
// with halves away from zero.
uint8_t luma_by_definition(uint32_t r, uint32_t g, uint32_t b) {
    const double v = 0.299 * r + 0.587 * g + 0.114 * b;
    return static_cast<uint8_t>(std::min(std::round(v), 255.0));
}

// The same value found from the whole number 299 R + 587 G + 114 B, a thousand times the luma. The
// double sum lies within far less than a thousandth of it, so the two round alike except at an exact
// half, where the defining sum decides. The tables turn each channel into its thousandths and each
// total into its rounded luma, with kTieFlag marking the halves.
constexpr uint16_t kTieFlag = 0x100;
constexpr uint32_t kMaxThousandths = 255000;

struct LumaTables {
    std::array<uint32_t, 256> r, g, b;
    std::vector<uint16_t> rounded;
    LumaTables() : rounded(kMaxThousandths + 1) {
        for (uint32_t i = 0; i < 256; ++i) {
            r[i] = 299 * i;
            g[i] = 587 * i;
            b[i] = 114 * i;
        }
        for (uint32_t t = 0; t <= kMaxThousandths; ++t) {
            const uint32_t whole = t / 1000;
            const uint32_t rest = t % 1000;
            rounded[t] = rest == 500 ? kTieFlag : static_cast<uint16_t>(whole + (rest > 500 ? 1 : 0));
        }
    }
};

const LumaTables& luma_tables() {
    static const LumaTables tables;
    return tables;
}

inline uint32_t luma(const LumaTables& t, uint32_t r, uint32_t g, uint32_t b) {
    const uint32_t v = t.rounded[t.r[r] + t.g[g] + t.b[b]];
    return v == kTieFlag ? luma_by_definition(r, g, b) : v;
}

// One row of a luma plane: base + (luma >> shift). Plain arguments rather than captures, so the
// compiler keeps them in registers across the byte stores.
template <uint32_t Channels>
void luma_row(const LumaTables& t, const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t base,
              uint32_t shift) {
    for (uint32_t x = 0; x < width; ++x, src += Channels) {
        dst[x] = static_cast<uint8_t>(base + (luma(t, src[0], src[1], src[2]) >> shift));
    }
}

// base + ⌊luma / 2⌋ for every pixel (the luma itself with base 0 when halve is false).
Gray luma_plane(const ImageBuf& picture, uint8_t base, bool halve) {
    Gray out;
    out.width = picture.width;
    out.height = picture.height;
    out.data.resize(static_cast<size_t>(picture.pixel_count()));
    const LumaTables& tables = luma_tables();
    const uint32_t width = picture.width;
    const uint32_t shift = halve ? 1 : 0;
    uint8_t* const plane = out.data.data();
    base::parallel_rows(picture.height, [&picture, &tables, plane, width, base, shift](uint32_t y) {
        uint8_t* dst = plane + static_cast<size_t>(y) * width;
        if (picture.channels == 4) {
            luma_row<4>(tables, picture.row(y), dst, width, base, shift);
        } else {
            luma_row<3>(tables, picture.row(y), dst, width, base, shift);
        }
    });
    return out;
}

// Grey and alpha for every (light, dark) pair, packed as the four RGBA bytes of one pixel.
struct CombineTable {
    std::array<uint32_t, 256 * 256> rgba;
    CombineTable() {
        for (uint32_t l = 0; l < 256; ++l) {
            for (uint32_t d = 0; d < 256; ++d) {
                const uint32_t alpha = std::min<uint32_t>(d + 255 - l, 255);
                uint32_t gray = 0;
                if (alpha != 0) {
                    // Single precision, division first: the grey the composite over black needs.
                    const float g = static_cast<float>(d) / static_cast<float>(alpha) * 255.0f;
                    gray = static_cast<uint32_t>(std::min(g, 255.0f));
                }
                const uint8_t px[4] = {static_cast<uint8_t>(gray), static_cast<uint8_t>(gray),
                                       static_cast<uint8_t>(gray), static_cast<uint8_t>(alpha)};
                std::memcpy(&rgba[l * 256 + d], px, 4);
            }
        }
    }
};

const CombineTable& combine_table() {
    static const CombineTable table;
    return table;
}

// One row of the combination, each pixel looked up by its (light, dark) pair.
void combine_row(const uint8_t* light, const uint8_t* dark, uint8_t* dst, uint32_t width,
                 const uint32_t* table) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t px = table[static_cast<uint32_t>(light[x]) << 8 | dark[x]];
        std::memcpy(dst + static_cast<size_t>(x) * 4, &px, 4);
    }
}

// Fits one plane into target_w × target_h: scaled to fit, then centred on white when it falls short.
Gray fit_plane(Gray plane, uint32_t target_w, uint32_t target_h) {
    const uint32_t w = plane.width;
    const uint32_t h = plane.height;
    const double s = std::min(static_cast<double>(target_w) / std::max<uint32_t>(w, 1),
                              static_cast<double>(target_h) / std::max<uint32_t>(h, 1));
    const auto nw = static_cast<uint32_t>(std::max(std::trunc(s * w), 1.0));
    const auto nh = static_cast<uint32_t>(std::max(std::trunc(s * h), 1.0));
    if (nw != w || nh != h) {
        ImageBuf buf;
        buf.width = w;
        buf.height = h;
        buf.channels = 1;
        buf.data = std::move(plane.data);
        ImageBuf scaled = image::resize(buf, nw, nh, image::ResizeFilter::Lanczos3);
        plane.width = nw;
        plane.height = nh;
        plane.data = std::move(scaled.data);
    }
    if (nw >= target_w && nh >= target_h) return plane;
    Gray out = Gray::filled(target_w, target_h, 255);
    const uint32_t x0 = (target_w - std::min(nw, target_w)) / 2;
    const uint32_t y0 = (target_h - std::min(nh, target_h)) / 2;
    const uint32_t cw = std::min(nw, target_w - x0);
    const uint32_t ch = std::min(nh, target_h - y0);
    for (uint32_t y = 0; y < ch; ++y) {
        std::memcpy(out.data.data() + (static_cast<size_t>(y0) + y) * target_w + x0,
                    plane.data.data() + static_cast<size_t>(y) * nw, cw);
    }
    return out;
}

// The dark plane of a QR canvas: white (255) becomes 127, dark modules stay 0.
void halve(Gray& plane) {
    for (uint8_t& v : plane.data) v = static_cast<uint8_t>(v >> 1);
}

}  // namespace

Gray Gray::filled(uint32_t width, uint32_t height, uint8_t value) {
    Gray g;
    g.width = width;
    g.height = height;
    g.data.assign(static_cast<size_t>(static_cast<uint64_t>(width) * height), value);
    return g;
}

Gray Gray::from_rgb(const ImageBuf& picture) {
    return luma_plane(picture, 0, false);
}

std::variant<ImageBuf, std::string> load_rgb_path(const std::string& path, uint64_t max_pixels) {
    auto decoded = image::decode_image_file(path, false, max_pixels);
    if (auto* e = std::get_if<std::string>(&decoded)) return base::message::kReadPictureFailed + *e;
    return std::move(std::get<ImageBuf>(decoded));
}

std::pair<uint32_t, uint32_t> common_size(uint32_t width_a, uint32_t height_a, uint32_t width_b,
                                          uint32_t height_b) {
    return {std::max(width_a, width_b), std::max(height_a, height_b)};
}

std::pair<Gray, Gray> make_same_size(Gray a, Gray b) {
    if (a.width == b.width && a.height == b.height) return {std::move(a), std::move(b)};
    const auto [tw, th] = common_size(a.width, a.height, b.width, b.height);
    Gray fa = fit_plane(std::move(a), tw, th);
    Gray fb = fit_plane(std::move(b), tw, th);
    return {std::move(fa), std::move(fb)};
}

void combine_into(const Gray& light, const Gray& dark, uint8_t* rgba) {
    if (light.width != dark.width || light.height != dark.height) {
        std::fputs("双背景合成尺寸必须一致\n", stderr);
        std::abort();
    }
    const uint32_t* const table = combine_table().rgba.data();
    const uint32_t width = light.width;
    const uint8_t* const lp = light.data.data();
    const uint8_t* const dp = dark.data.data();
    base::parallel_rows(light.height, [=](uint32_t y) {
        const size_t at = static_cast<size_t>(y) * width;
        combine_row(lp + at, dp + at, rgba + at * 4, width, table);
    });
}

ImageBuf generate_phantom_tank(const Gray& light, const Gray& dark) {
    ImageBuf out;
    out.width = light.width;
    out.height = light.height;
    out.channels = 4;
    out.data.resize(static_cast<size_t>(out.pixel_count()) * 4);
    combine_into(light, dark, out.data.data());
    return out;
}

std::pair<Gray, Gray> dual_image_planes(const ImageBuf& light, const ImageBuf& dark) {
    return make_same_size(luma_plane(light, 128, true), luma_plane(dark, 0, true));
}

ImageBuf dual_image(const ImageBuf& light, const ImageBuf& dark) {
    auto [l, d] = dual_image_planes(light, dark);
    return generate_phantom_tank(l, d);
}

std::variant<Gray, std::string> qr_binary(std::string_view text) {
    try {
        // The library picks numeric, alphanumeric or byte mode from a C string. A zero byte fits neither
        // of the first two, so a text holding one goes whole as bytes instead of being cut there.
        std::vector<qrcodegen::QrSegment> segments;
        if (text.find('\0') == std::string_view::npos) {
            segments = qrcodegen::QrSegment::makeSegments(std::string(text).c_str());
        } else {
            segments.push_back(
                qrcodegen::QrSegment::makeBytes(std::vector<uint8_t>(text.begin(), text.end())));
        }
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::HIGH);
        const auto n = static_cast<uint32_t>(code.getSize());
        Gray out = Gray::filled(n, n, 255);
        for (uint32_t y = 0; y < n; ++y) {
            for (uint32_t x = 0; x < n; ++x) {
                if (code.getModule(static_cast<int>(x), static_cast<int>(y)))
                    out.data[static_cast<size_t>(y) * n + x] = 0;
            }
        }
        return out;
    } catch (const std::exception& e) {
        return std::string("QR 生成失败: ") + e.what();
    }
}

Gray compose_qr_canvas(const Gray& code, uint32_t width, uint32_t height, double ratio) {
    Gray canvas = Gray::filled(width, height, 255);
    if (code.width == 0 || code.height == 0 || width == 0 || height == 0) return canvas;
    const double m = std::max<uint32_t>(std::min(width, height), 1);
    // fmax and fmin let a ratio that is not a number fall to the floor: two pixels per module, below
    // which a reader no longer tells the modules apart.
    const double floor = 2.0 * std::max(code.width, code.height);
    const double side = std::fmin(std::fmax(std::trunc(ratio * m), floor), std::fmax(m - 8.0, 1.0));
    const double qw = code.width;
    const double qh = code.height;
    const double s = std::max(std::min(side / qw, side / qh), 0.01);
    const auto nw = static_cast<uint32_t>(std::max(std::round(s * qw), 1.0));
    const auto nh = static_cast<uint32_t>(std::max(std::round(s * qh), 1.0));

    // Binarised source columns of every output column, so each row is one lookup per pixel.
    std::vector<uint32_t> src_x(nw);
    for (uint32_t j = 0; j < nw; ++j) {
        src_x[j] = std::min(static_cast<uint32_t>((j + 0.5) * qw / nw), code.width - 1);
    }
    const uint32_t x0 = (width - std::min(nw, width)) / 2;
    const uint32_t y0 = (height - std::min(nh, height)) / 2;
    const uint32_t cw = std::min(nw, width - x0);
    const uint32_t ch = std::min(nh, height - y0);
    base::parallel_rows(ch, [&](uint32_t i) {
        const uint32_t sy = std::min(static_cast<uint32_t>((i + 0.5) * qh / nh), code.height - 1);
        const uint8_t* src = code.data.data() + static_cast<size_t>(sy) * code.width;
        uint8_t* dst = canvas.data.data() + (static_cast<size_t>(y0) + i) * width + x0;
        for (uint32_t j = 0; j < cw; ++j) dst[j] = src[src_x[j]] > 159 ? 255 : 0;
    });
    return canvas;
}

uint32_t qr_min_photo_side(const Gray& code) {
    return 2 * std::max(code.width, code.height) + 8;
}

std::variant<std::pair<Gray, Gray>, std::string> dual_qr_planes(const ImageBuf& photo, std::string_view text,
                                                                double ratio) {
    auto code = qr_binary(text);
    if (auto* e = std::get_if<std::string>(&code)) return std::move(*e);
    const uint32_t need = qr_min_photo_side(std::get<Gray>(code));
    if (std::min(photo.width, photo.height) < need) {
        return "图片太小，放不下可识别的二维码：短边至少需要 " + std::to_string(need) + " 像素";
    }
    Gray light = luma_plane(photo, 128, true);
    Gray dark = compose_qr_canvas(std::get<Gray>(code), photo.width, photo.height, ratio);
    halve(dark);
    return make_same_size(std::move(light), std::move(dark));
}

std::variant<ImageBuf, std::string> dual_qr(const ImageBuf& photo, std::string_view text, double ratio) {
    auto planes = dual_qr_planes(photo, text, ratio);
    if (auto* e = std::get_if<std::string>(&planes)) return std::move(*e);
    const auto& [l, d] = std::get<std::pair<Gray, Gray>>(planes);
    return generate_phantom_tank(l, d);
}

}  // namespace korvane::dual
