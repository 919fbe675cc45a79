// Fuzz target: one collage layer record read from any JSON value, then its preview cache key and the
// renderer's layer built from it at full size and at a preview factor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "base/json_value.hpp"
#include "commands/puzzle.hpp"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.value) return 0;
    auto layer = commands::read_puzzle_layer(*parsed.value);
    if (auto* spec = std::get_if<commands::PuzzleLayerSpec>(&layer)) {
        static const collage::SharedImage picture =
            std::make_shared<const image::ImageBuf>(image::ImageBuf::make(2, 2, 4));
        for (double factor : {1.0, 0.37}) {
            const collage::PuzzleLayer built = commands::make_puzzle_layer(*spec, picture, factor);
            (void)collage::layer_key(built, spec->path, "identity", factor);
        }
    }
    return 0;
}
