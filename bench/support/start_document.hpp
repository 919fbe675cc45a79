// The settings object the page starts with: the record's defaults with the page's own eleven start values.
#pragma once

#include "base/runtime.hpp"
#include "watermark/config.hpp"

namespace korvane::bench {

// The benchmarks run with the allocator set up as the program sets it up.
inline const bool kAllocatorTuned = (base::tune_allocator(), true);

inline watermark::DocumentConfig start_document() {
    watermark::DocumentConfig cfg = watermark::default_document_config();
    cfg.pattern_density = 25.0f;
    cfg.pattern_intensity = 100.0f;
    cfg.text_size = 260.0f;
    cfg.line1_size = cfg.line2_size = cfg.line3_size = 260.0f;
    cfg.hide_strength = 0.55f;
    cfg.pattern_rect = {300.0f, 200.0f, 600.0f, 400.0f};
    cfg.concave_convex_strength = 0.4f;
    cfg.cylindrical_strength = 0.5f;
    cfg.arc_strength = {0.0f, 0.0f, 0.0f, 0.0f};
    return cfg;
}

}  // namespace korvane::bench
