#pragma once
// The invisible text layer of recognised words on a scanned page, and the glyph-less
// composite font it is set in: every UTF-16 code unit is a character code drawn with
// one empty-looking glyph, and maps back to itself for text extraction.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "lib/types.hpp"

namespace tavocore::ocr {

// A recognised word; its box is in the page's upright frame (as displayed, origin at
// the lower left of the visible box).
struct OcrWord {
    std::string text;
    geometry::Rect rect;
    bool operator==(const OcrWord&) const = default;
};

struct OcrLine {
    std::vector<OcrWord> words;
    bool operator==(const OcrLine&) const = default;
};

// The page with its earlier layer replaced by one for these lines (none when no word
// is usable).
Bytes add_text_layer(ByteSpan pdf, std::uint32_t page_index, const std::vector<OcrLine>& lines);

// The name under TavoPDF in the dictionary of the stream a content item is or refers
// to, without its slash.
std::optional<std::string> marked(QPDF& pdf, QPDFObjectHandle item);

// Three decimals, trailing zeros and point dropped, a negative zero as "0".
std::string n(float value);

// The document's glyph-less font, made once: an existing dictionary marked
// TavoPDF /OCRFont, else six new objects of which the composite font is returned.
QPDFObjGen font(QPDF& pdf);
// The font's parts, exactly as embedded.
std::string to_unicode_cmap();
Bytes font_program();

}  // namespace tavocore::ocr
