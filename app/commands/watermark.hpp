// The watermark document commands: the stage preview (with the page-drawn mask cache) and the export.
#pragma once

#include <optional>

#include "commands/args.hpp"
#include "commands/mask_cache.hpp"
#include "commands/table.hpp"
#include "watermark/config.hpp"

namespace korvane::commands {

Answer generate_preview(const Request& request, Host& host);

// Renders a small starting document once and drops it, so that the first preview finds the font parsed,
// the worker pool started and the engine's code in memory: the shell calls it on a worker at start-up,
// while the page is still loading.
void warm_up();
Answer export_document(const Request& request, Host& host);
Answer audit_text(const Request& request, Host& host);

// The optional mask argument `gpuMask`, [width, height, bytes]; a malformed one is recorded in `args` as
// the argument error (refused at its first element that is not a byte).
std::optional<CachedMask> read_gpu_mask(Args& args);

// The preview copy of the settings scaled by s: canvas, text, fade, outline and geometry.
watermark::DocumentConfig scale_for_preview(const watermark::DocumentConfig& cfg, double s);

}  // namespace korvane::commands
