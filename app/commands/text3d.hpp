// The 3D text command: settings record in, extruded lit letters out as a pixel frame, optionally saved
// as PNG.
#pragma once

#include <string>
#include <variant>

#include "base/json_value.hpp"
#include "commands/table.hpp"
#include "text3d/config.hpp"

namespace korvane::commands {

Answer text3d_render(const Request& request, Host& host);

// The settings record from its JSON object (keys matched exactly, others ignored; every value read as it
// arrives, so a repeated key keeps its last value and a wrong earlier one is refused) or array (values in
// declared order, at most 28); the reader's cause on failure.
std::variant<text3d::Text3dConfig, std::string> read_text3d_spec(const base::json::Value& value);

}  // namespace korvane::commands
