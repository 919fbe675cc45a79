// The product's own facts that commands and the shell share.
#pragma once

#include <string_view>

namespace korvane::commands {

inline constexpr std::string_view kAppVersion = "4.1.9";
// Operating system and processor of this build, as the feedback service is told.
inline constexpr std::string_view kDeviceInfo = "linux x86_64";

}  // namespace korvane::commands
