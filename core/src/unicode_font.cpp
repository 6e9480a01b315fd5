#include "unicode_font.hpp"

#include "lib/core_error.hpp"

namespace tavocore::unicode_font {

bool needs_unicode(std::string_view) { throw CoreError::pdf("not built yet"); }
EmbeddedFont EmbeddedFont::embed(incremental::Document&, const std::string&, std::string_view) {
    throw CoreError::pdf("not built yet");
}
std::optional<EmbeddedFont> EmbeddedFont::reuse(incremental::Document&, QPDFObjGen, std::string_view,
                                                const std::optional<std::string>&) {
    return std::nullopt;
}
std::optional<GlyphMap> EmbeddedFont::measure(const std::string&, std::string_view) { return std::nullopt; }
float EmbeddedFont::width(char32_t) const { return 0; }
std::string EmbeddedFont::hex(std::u32string_view) const { return {}; }

}  // namespace tavocore::unicode_font
