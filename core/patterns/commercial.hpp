// The commercial family of pattern generators, modelled on security printing.
//
// Derived values are computed in double precision and narrowed to single precision; the per-pixel work is
// single precision. Ten generators write the line level for an on pixel; micro-text writes blended greys.
#pragma once

#include <array>
#include <span>

#include "patterns/patterns.hpp"

namespace korvane::patterns {

MaskBuf fine_plaid(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf micro_text(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf woven_mesh(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf contour_line(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf gradient_dot(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf rosette_mesh(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf circuit_trace(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf poster_halftone(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf ticket_security(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf banknote_engraving(const GenParams& params, uint32_t width, uint32_t height);
MaskBuf guilloche(const GenParams& params, uint32_t width, uint32_t height);

// The drawing numbers of the guilloche: pitches, half-widths, amplitudes, frequencies and wave numbers
// (p[0] to p[10]), each narrowed to single precision, and the level of its on pixels. The page draws the
// same pattern on the graphics processor from these numbers.
struct GuillocheParams {
    std::array<float, 11> p;
    uint8_t level;
};

// From density, intensity and size as fractions of 100 in double precision (not clamped here).
GuillocheParams guilloche_params(double d, double i, double s);

// Line level of an on pixel: min(trunc(105·i + 150), 255) for an intensity fraction i.
uint8_t line_level(double i);

// The fonts micro-text tries, in order: the first that reads and parses as a font is used.
std::span<const char* const> micro_text_fonts();

// Micro-text drawn with the first usable font of font_paths; all zero when none is usable.
MaskBuf micro_text_with_fonts(const GenParams& params, uint32_t width, uint32_t height,
                              std::span<const char* const> font_paths);

}  // namespace korvane::patterns
