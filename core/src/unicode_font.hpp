#pragma once
// TrueType fonts embedded as Type0/CIDFontType2 subsets for texts that the
// WinAnsi-encoded standard fonts cannot show.
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "incremental.hpp"

namespace tavocore::unicode_font {

// True when some character of the UTF-8 text has no WinAnsi code (line breaks and
// tabs excepted: they are layout, never drawn).
bool needs_unicode(std::string_view text);

// One character's glyph in the font file and its advance in thousandths of the size.
struct Glyph {
    unsigned gid = 0;
    float width = 0;
};
using GlyphMap = std::map<char32_t, Glyph>;

// A font object in a document (Type0, Identity-H, CID = the file's glyph id) that
// has the glyphs of the characters it was made or extended for.
class EmbeddedFont {
public:
    // Adds a subset of the TrueType file at `font_file` covering the text's
    // characters. InvalidInput "can't use the font {path}: {reason}" when the file
    // cannot be read, is not TrueType, forbids embedding or lacks characters.
    static EmbeddedFont embed(incremental::Document& doc, const std::string& font_file,
                              std::string_view text);
    // The font embedded earlier as `font`, able to draw the text: as it is when its
    // subset already has every character, else re-subset from `font_file` (when
    // given and it is the same font) and changed in place. Nothing when it can't serve.
    static std::optional<EmbeddedFont> reuse(incremental::Document& doc, QPDFObjGen font,
                                             std::string_view text,
                                             const std::optional<std::string>& font_file = {});
    // The glyphs of the text's characters in the file at `font_file`, for measuring;
    // nothing when the file cannot be used.
    static std::optional<GlyphMap> measure(const std::string& font_file, std::string_view text);

    QPDFObjGen object_id() const { return font_.getObjGen(); }
    QPDFObjectHandle font_object() const { return font_; }
    const GlyphMap& glyphs() const { return glyphs_; }
    // Advance of a character in thousandths of the size (0 when not in the font).
    float width(char32_t c) const;
    // The text's glyph ids as the hexadecimal body of a two-byte Identity-H string.
    std::string hex(std::u32string_view text) const;

private:
    EmbeddedFont(QPDFObjectHandle font, GlyphMap glyphs) : font_(font), glyphs_(std::move(glyphs)) {}
    QPDFObjectHandle font_;
    GlyphMap glyphs_;
};

}  // namespace tavocore::unicode_font
