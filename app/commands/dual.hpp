// The dual-layer command: two pictures, or a photo and a QR code, made into one picture that shows one
// over white and the other over black; answered as pixels and, with a save path, written as PNG.
#pragma once

#include "commands/table.hpp"

namespace korvane::commands {

Answer dual_generate(const Request& request, Host& host);

}  // namespace korvane::commands
