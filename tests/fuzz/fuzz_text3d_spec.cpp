// Fuzz target: the 3D text settings record read from any JSON value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_value.hpp"
#include "commands/text3d.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed =
        korvane::base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed.value) (void)korvane::commands::read_text3d_spec(*parsed.value);
    return 0;
}
