// PDF text strings, the engine's one reading and writing of them.
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>

#include "forms.hpp"

namespace tavocore::forms {

namespace {

// PDFDocEncoding where it differs from ISO 8859-1: the accents at 0x18-0x1F,
// punctuation and letters at 0x80-0x9E, and the euro sign at 0xA0. Its undefined
// codes (0x7F, 0x9F, 0xAD) keep the byte's own value.
char32_t pdf_doc_char(unsigned char byte) {
    // Indexed from 0x18, so byte 0x1A gives the third entry, 0x02C6.
    static constexpr std::array<char16_t, 8> accents = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                                        0x02DD, 0x02DB, 0x02DA, 0x02DC};
    // One entry for each byte from 0x80 to 0x9E, in order: 0x84 gives 0x2014, the em dash.
    static constexpr std::array<char16_t, 31> high = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
        0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
        0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
    if (byte >= 0x18 && byte <= 0x1F) return accents[byte - 0x18];
    if (byte >= 0x80 && byte <= 0x9E) return high[byte - 0x80];
    if (byte == 0xA0) return 0x20AC;
    return byte;
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    // The unsafe macro checks neither the room nor the code point. U8_MAX_LENGTH covers the
    // longest sequence, and decode_text replaces lone surrogates before they get here.
    U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
    out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

// Nothing means the object is no direct string, which callers tell apart from an empty string. A
// caller that wants a referenced string read must pass a direct copy, as value_items does.
std::optional<std::string> decode_text(QPDFObjectHandle object) {
    if (object.isIndirect() || !object.isString()) return std::nullopt;
    const std::string bytes = object.getStringValue();
    std::string out;
    // The bytes FE FF mark big-endian UTF-16; without them each byte is one PDFDocEncoding
    // character.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        std::vector<char16_t> units;
        // Starts behind the mark, and an odd last byte is dropped.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                                  static_cast<unsigned char>(bytes[i + 1])));
        const auto count = static_cast<std::int32_t>(units.size());
        for (std::int32_t i = 0; i < count;) {
            UChar32 c = 0;
            // Advances i by one unit or by a whole pair: D83D DE00 becomes U+1F600. A surrogate
            // without its partner comes back as itself and is written as U+FFFD.
            U16_NEXT(units.data(), i, count, c);
            append_utf8(out, U_IS_SURROGATE(c) ? 0xFFFD : static_cast<char32_t>(c));
        }
        return out;
    }
    for (unsigned char byte : bytes) append_utf8(out, pdf_doc_char(byte));
    return out;
}

QPDFObjectHandle text_string(std::string_view utf8) {
    // ASCII text, the empty string included, is stored byte for byte without a mark.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QPDFObjectHandle::newString(std::string(utf8));
    std::string bytes = "\xFE\xFF";
    const auto* data = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        // U8_NEXT gives a negative value for malformed UTF-8, which becomes the replacement
        // character.
        if (c < 0) c = 0xFFFD;
        char16_t units[2];
        std::int32_t count = 0;
        U16_APPEND_UNSAFE(units, count, c);
        for (std::int32_t k = 0; k < count; ++k) {
            // High byte first, to match the mark: U+20AC adds 20 AC. A character above U+FFFF
            // takes two units and so four bytes.
            bytes += static_cast<char>(units[k] >> 8);
            bytes += static_cast<char>(units[k] & 0xFF);
        }
    }
    return QPDFObjectHandle::newString(bytes);
}

}  // namespace tavocore::forms
