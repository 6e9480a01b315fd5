#pragma once
// Advance widths of the standard fonts, generated from their metric files.
#include <cstdint>

namespace tavocore::standard_font_metrics {

enum class Face { helvetica, helvetica_bold, times_roman, courier };

// By WinAnsi code, in thousandths of the font size; 0 where the code has no glyph.
extern const std::uint16_t widths[4][256];

}  // namespace tavocore::standard_font_metrics
