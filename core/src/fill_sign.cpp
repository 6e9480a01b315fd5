#include "fill_sign.hpp"

#include "lib/core_error.hpp"

namespace tavocore::fill_sign {

std::optional<TextFont> text_font_from_resource(std::string_view) { throw CoreError::pdf("not built yet"); }
float standard_width(TextFont, char32_t) { throw CoreError::pdf("not built yet"); }
float helvetica_bold_width(char32_t) { throw CoreError::pdf("not built yet"); }
std::vector<std::u32string> wrap(std::u32string_view, const std::function<float(char32_t)>&, float, float) {
    throw CoreError::pdf("not built yet");
}
Appearance text_box_appearance(const geometry::Rect&, std::string_view, const std::string&, float,
                               const FontChoice&) {
    throw CoreError::pdf("not built yet");
}
PageSize measure_text_box(std::string_view, float, const TextBoxStyle&) { throw CoreError::pdf("not built yet"); }
QPDFObjGen image_xobject(incremental::Document&, ByteSpan) { throw CoreError::pdf("not built yet"); }
std::string winansi_literal(std::string_view) { throw CoreError::pdf("not built yet"); }
std::u32string to_u32(std::string_view) { throw CoreError::pdf("not built yet"); }
std::string to_utf8(std::u32string_view) { throw CoreError::pdf("not built yet"); }

}  // namespace tavocore::fill_sign
