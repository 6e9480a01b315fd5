#pragma once
// Text-box and picture appearances shared by the annotation and page-marking
// engines: standard-font text, wrapping, WinAnsi strings and PNG image objects.
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geometry.hpp"
#include "incremental.hpp"
#include "lib/types.hpp"
#include "unicode_font.hpp"

namespace tavocore::fill_sign {

// Cases in wire order.
enum class TextFont { helvetica, times, courier };

// Maps a font resource or base-font name ("/Helv", "Times-Roman", …) back to its font.
std::optional<TextFont> text_font_from_resource(std::string_view name);
// The font's resource name in DA and in appearances: "Helv", "Times-Roman", "Cour".
std::string_view resource_name(TextFont font);

struct TextBoxStyle {
    float font_size = 12;
    TextFont font = TextFont::helvetica;
    std::optional<std::string> font_file;
    bool operator==(const TextBoxStyle&) const = default;
};

// Content text and resource dictionary of an appearance stream.
struct Appearance {
    std::string content;
    QPDFObjectHandle resources;
};

// A standard font, or a font embedded for characters beyond WinAnsi.
using FontChoice = std::variant<TextFont, unicode_font::EmbeddedFont>;

// The character's one-byte code in WinAnsiEncoding, if it has one.
std::optional<std::uint8_t> winansi_code(char32_t c);

// Advance of a character in thousandths of the size, in a standard font as the
// WinAnsi literal draws it (characters without a WinAnsi code as "?").
float standard_width(TextFont font, char32_t c);
// The same for Helvetica-Bold.
float helvetica_bold_width(char32_t c);
// Advance in thousandths of the size as stamps and built forms measure Helvetica
// (or Helvetica-Bold): the metrics for printable ASCII, the typographic punctuation
// of the regular font, and 556 for every other character.
std::uint32_t helvetica_units(char32_t c, bool bold);

// A Type1 font dictionary of a standard font in WinAnsiEncoding, not yet added.
QPDFObjectHandle standard_font_dictionary(std::string_view base_font);

// The text's lines at `wrap_width` points: hard breaks (LF, CR, CR LF) always,
// then at line-break opportunities, a too-long word broken between characters.
// A wrap width of 0 or less only breaks at the hard breaks. `widths` gives the
// advance of a character in thousandths of the size.
std::vector<std::u32string> wrap(std::u32string_view text, const std::function<float(char32_t)>& widths,
                                 float font_size, float wrap_width);

// A free-text appearance drawing the text in the rectangle, clipped to it and
// wrapped, in the font, size and colour ("r g b"). Never fails.
Appearance text_box_appearance(const geometry::Rect& rect, std::string_view text, const std::string& color,
                               float font_size, const FontChoice& font);

// The size a text box needs for the text at that wrap width; never fails.
PageSize measure_text_box(std::string_view text, float wrap_width, const TextBoxStyle& style);

// Adds the PNG as an image object (8-bit DeviceRGB, a DeviceGray soft mask when
// some pixel is not opaque) and returns its id. InvalidInput "not a PNG image: {}"
// or "a {} × {} picture is too large" before anything is added.
QPDFObjGen image_xobject(incremental::Document& doc, ByteSpan png);

// The body of a WinAnsi literal string for the UTF-8 text.
std::string winansi_literal(std::string_view text);

// UTF-8 to code points and back; invalid sequences become U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);

}  // namespace tavocore::fill_sign
