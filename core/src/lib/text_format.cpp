/*
 * Turns numbers into text with std::to_chars, which ignores the locale, and does its Unicode work
 * on ICU's UTF-16 strings. message_number does the digit placement, and shortest_number reuses it
 * once zero and non-finite values are filtered out. content_number trims the text that
 * fixed_number produces. quoted works on the UTF-8 bytes directly. The functions share no state.
 */
#include "lib/text_format.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace tavocore::text_format {

std::string message_number(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits in scientific form, then placed as a plain decimal.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "0";
    std::string_view s(buf, static_cast<size_t>(end - buf));
    bool negative = false;
    if (s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits += c;
    // from_chars accepts a minus but no plus, so a plus is stepped over first. For 737.5 the text
    // is "7.375e+02": digits "7375", exponent 2, point 3, giving "737.5".
    int exponent = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // value = 0.digits × 10^(exponent + 1)
    int point = exponent + 1;
    std::string out;
    // 0.035 arrives as digits "35" with point -1, so one zero goes between "0." and the digits.
    if (point <= 0) {
        out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        // The digits end before the point, so zeros fill the gap: "1e+10" has point 11 and gets
        // ten zeros. Zero itself is "0e+00", point 1, and stays "0".
        out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return negative ? "-" + out : out;
}

std::string fixed_number(double value, int decimals) {
    if (!std::isfinite(value)) return "0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // Text longer than the 64 characters of buf, such as that of 1e70, also ends as "0".
    if (ec != std::errc{}) return "0";
    return std::string(buf, end);
}

std::string content_number(double value, int decimals, bool keep_negative_zero) {
    std::string out = fixed_number(value, decimals);
    // Zeros are stripped only behind a point; without this test 100 at zero decimals would shrink
    // to "1".
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    // Small negative values end here too: -0.0001 at three decimals is "-0.000", trimmed to "-0".
    if (out == "-0" && !keep_negative_zero) out = "0";
    return out;
}

std::string shortest_number(float value) {
    if (!std::isfinite(value) || value == 0) return "0";
    return message_number(value);
}

std::string lower_case(std::string_view utf8) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale keeps language rules such as the Turkish dotless i out of the result.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    return u.toUTF8String(out);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string trimmed(std::string_view utf8) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    int32_t start = 0, end = u.length();
    while (start < end && is_white_space(static_cast<char32_t>(u.char32At(start)))) start = u.moveIndex32(start, 1);
    // end is exclusive, so the character tested is the one before it. moveIndex32 steps by whole
    // code points and never splits a surrogate pair. Text that is all white space stops at end ==
    // start and gives an empty string.
    while (end > start && is_white_space(static_cast<char32_t>(u.char32At(u.moveIndex32(end, -1)))))
        end = u.moveIndex32(end, -1);
    std::string out;
    return u.tempSubStringBetween(start, end).toUTF8String(out);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    auto escaped = [&](unsigned code) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", code);
        out += buf;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                escaped(next);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    escaped(c);
                } else {
                    // Bytes from 0x80 up pass through unchanged, which keeps other multi-byte
                    // characters whole.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tavocore::text_format
