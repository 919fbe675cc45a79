// The watermark document commands: the stage preview (with the page-drawn mask cache) and the export.
#pragma once

#include "commands/table.hpp"
#include "config.hpp"

namespace korvane::commands {

Answer generate_preview(const Request& request, Host& host);
Answer export_document(const Request& request, Host& host);
Answer audit_text(const Request& request, Host& host);

// The preview copy of the settings scaled by s: canvas, text, fade, outline and geometry.
DocumentConfig scale_for_preview(const DocumentConfig& cfg, double s);

// Largest canvas the commands render: beyond it they answer a message instead of exhausting memory.
inline constexpr uint64_t kMaxCanvasPixels = uint64_t{1} << 28;
inline constexpr uint32_t kMaxCanvasSide = 32768;

}  // namespace korvane::commands
