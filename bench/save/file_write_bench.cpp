// What a user waits for when a picture is saved over a file with another hard link: the save into the
// file itself (its old bytes copied and flushed first, room reserved, written, flushed, the copy dropped)
// beside a save of the same bytes by rename, at 50 and 300 MB, on ext4 (no clones: the copy is a real
// one) and tmpfs (no disk at all: what the copying alone costs).
#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "save/file_write.hpp"

namespace {

using namespace korvane;

constexpr size_t kMB = 1000 * 1000;
constexpr size_t kPage = 4096;

struct Place {
    const char* name;
    long magic;
    // Folders tried in turn; an empty entry stands for the environment variable `variable`.
    std::vector<std::string> folders;
    const char* variable;
};

// A folder on a disk of the place's kind, or "" with the reason in `why`.
std::string folder_of(const Place& place, std::string& why) {
    std::vector<std::string> folders = place.folders;
    if (const char* chosen = std::getenv(place.variable)) folders.insert(folders.begin(), chosen);
    for (const std::string& folder : folders) {
        struct statfs fs {};
        if (::statfs(folder.c_str(), &fs) == 0 && fs.f_type == place.magic &&
            ::access(folder.c_str(), W_OK) == 0)
            return folder;
    }
    why = std::string("no writable ") + place.name + " folder here: set " + place.variable +
          " to a folder on one";
    return {};
}

// Bytes that differ from those of the round before in every page, so that no cache and no comparison of
// old and new answers for the save.
void stamp(std::vector<uint8_t>& bytes, uint64_t round) {
    for (size_t at = 0; at + sizeof round <= bytes.size(); at += kPage)
        std::memcpy(bytes.data() + at, &round, sizeof round);
}

void save_over(benchmark::State& state, const Place& place, size_t mb, bool linked) {
    std::string why;
    const std::string folder = folder_of(place, why);
    if (folder.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::string dir = folder + "/korvane-save-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("cannot make a folder to save in");
        return;
    }
    // The save's record goes to a data folder on the same disk, as a user's home beside their pictures.
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    const std::string path = dir + "/picture.png";
    std::vector<uint8_t> bytes(mb * kMB);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    // The first save makes the file: a new file's cost, run apart from the saves over it.
    base::Fault fault = save::write_file_bytes(path, bytes);
    if (!fault && linked && ::link(path.c_str(), (dir + "/other-name.png").c_str()) != 0)
        fault = "cannot link the file";
    uint64_t round = 0;
    for (auto _ : state) {
        if (fault) break;
        state.PauseTiming();
        stamp(bytes, ++round);
        state.ResumeTiming();
        fault = save::write_file_bytes(path, bytes);
    }
    if (fault) state.SkipWithError(fault->c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

const Place kPlaces[] = {
    {"ext4", EXT4_SUPER_MAGIC, {"/var/tmp", "/tmp"}, "KORVANE_BENCH_EXT4"},
    {"tmpfs", TMPFS_MAGIC, {"/dev/shm", "/run/user/" + std::to_string(::getuid())}, "KORVANE_BENCH_TMPFS"},
};

const bool registered = [] {
    for (const Place& place : kPlaces) {
        for (const size_t mb : {size_t{50}, size_t{300}}) {
            for (const bool linked : {true, false}) {
                const std::string name = std::string("save/") + place.name + "/" + std::to_string(mb) +
                                         "MB/" + (linked ? "in_place_hard_linked" : "by_rename");
                benchmark::RegisterBenchmark(name.c_str(), save_over, place, mb, linked)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(mb > 100 ? 5 : 10);
            }
        }
    }
    return true;
}();

}  // namespace
