// Fuzz target: the recording region's file. Any text is read as the file would be; a region read from it,
// and the region made of the input's first twenty bytes, are written as the file and read back unchanged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/gif_region.hpp"

using namespace korvane::commands;

namespace {

const std::string& region_file() {
    static const std::string path = [] {
        // A folder in memory where the system offers one: a disk's file creation and renaming would take
        // most of each run.
        const std::filesystem::path base =
            ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
        static std::string dir = base / "korvane-fuzz-region-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        std::atexit([] { std::system(("rm -rf '" + dir + "'").c_str()); });
        return dir + "/gif_region.json";
    }();
    return path;
}

bool same(const RegionPicked& a, const RegionPicked& b) {
    return a.monitor == b.monitor && a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

void round_trip(const RegionPicked& region) {
    if (!write_region_file(region_file(), region)) std::abort();
    const auto back = read_region_file(region_file());
    if (!back || !same(*back, region)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto parsed = parse_region(std::string_view(reinterpret_cast<const char*>(data), size))) {
        round_trip(*parsed);
    }
    if (size >= 20) {
        RegionPicked r;
        std::memcpy(&r.monitor, data, 4);
        std::memcpy(&r.x, data + 4, 4);
        std::memcpy(&r.y, data + 8, 4);
        std::memcpy(&r.w, data + 12, 4);
        std::memcpy(&r.h, data + 16, 4);
        round_trip(r);
    }
    return 0;
}
