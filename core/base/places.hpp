// The program's per-user folders: where it keeps data (models placed by the user) and caches (cut-outs
// handed between modules). Read from the environment at every call, so a test or a second run with other
// folders sees its own.
#pragma once

#include <string>
#include <string_view>

namespace korvane::base {

// The application's identifier: the name of its folders under the user's data and cache folders.
inline constexpr std::string_view kAppIdentifier = "com.korvane.pictavo";

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::string user_data_dir();

// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
std::string user_cache_dir();

}  // namespace korvane::base
