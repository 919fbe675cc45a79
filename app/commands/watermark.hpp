// The watermark document commands: the stage preview (with the page-drawn mask cache) and the export.
#pragma once

#include "commands/table.hpp"
#include "watermark/config.hpp"

namespace korvane::commands {

Answer generate_preview(const Request& request, Host& host);
Answer export_document(const Request& request, Host& host);
Answer audit_text(const Request& request, Host& host);

// The preview copy of the settings scaled by s: canvas, text, fade, outline and geometry.
watermark::DocumentConfig scale_for_preview(const watermark::DocumentConfig& cfg, double s);

}  // namespace korvane::commands
