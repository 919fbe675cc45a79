// mosaic_generate: text or a picture broken into fragments, answered as a pixel frame and optionally saved
// as PNG.
#pragma once

#include "commands/table.hpp"

namespace korvane::commands {

Answer mosaic_generate(const Request& request, Host& host);

}  // namespace korvane::commands
