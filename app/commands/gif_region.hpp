// The region picker and the recording bar: the display snapshot the picker shows, the chosen region and
// its file, and the commands that place, show and hide the two windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/table.hpp"

namespace korvane::commands {

struct RegionPicked {
    uint32_t monitor = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t w = 0;
    uint32_t h = 0;
};

// {"monitor":…,"x":…,"y":…,"w":…,"h":…}
std::string region_json(const RegionPicked& r);
// Reads the region file's text: an object with the five keys (others ignored, a repeated key refused)
// or an array of the five values in that order; each an integer within its type.
std::optional<RegionPicked> parse_region(std::string_view text);
// Writes the region file at `path`, replacing it whole (its folder is created when missing); false when it
// could not be written.
bool write_region_file(const std::string& path, const RegionPicked& region);
// The region in the file at `path`; none for a missing, unreadable, overlong or unparsable file.
std::optional<RegionPicked> read_region_file(const std::string& path);
// Forgets the region held in memory (a fresh start of the program, for tests).
void forget_region_in_memory();

Answer gif_region_pick_start(const Request&, Host&);
Answer gif_region_get_shot(const Request&, Host&);
Answer gif_region_ready(const Request&, Host&);
Answer gif_region_commit(const Request&, Host&);
Answer gif_region_cancel(const Request&, Host&);
Answer gif_region_selection(const Request&, Host&);
Answer open_gif_control(const Request&, Host&);
Answer close_gif_control(const Request&, Host&);

}  // namespace korvane::commands
