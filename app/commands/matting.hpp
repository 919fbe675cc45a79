// The background-removal commands: remove_bg answers a photograph's cut-out (and saves it when asked);
// puzzle_matte writes the cut-out into the program's private cache folder for the collage to load;
// matting_model_info tells the page whether a model file is in place, so it can offer only those.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/table.hpp"

namespace korvane::commands {

Answer remove_bg(const Request& request, Host& host);
Answer puzzle_matte(const Request& request, Host& host);
Answer matting_model_info(const Request& request, Host& host);

// The name stem of a cut-out: the photograph's file stem kept to ASCII letters, digits, "_" and "-", at
// most 40 of them; "matte" when nothing is left.
std::string matte_stem(const std::string& photo_path);

// <user cache folder>/matte: where puzzle_matte writes.
std::string matte_dir();

}  // namespace korvane::commands
