#pragma once
// The engine's number and text renderings, independent of the process locale. Every
// module formats message numbers and content-stream numbers through these.
#include <string>
#include <string_view>

namespace tavocore::text_format {

// A number in a message: the fewest significant digits that read back as the same
// 32-bit float, as a plain decimal without exponent; "NaN", "inf", "-inf".
std::string message_number(float value);

// A number in a content stream: at most `decimals` decimals, no trailing zeros or
// point, and negative zero as "0" unless `keep_negative_zero` asks for "-0".
std::string content_number(double value, int decimals = 3, bool keep_negative_zero = false);
// A number with exactly `decimals` decimals, trailing zeros kept ("559.000").
std::string fixed_number(double value, int decimals);

// A number in a content stream in the shortest decimal form that reads back as the
// same 32-bit float, without exponent (54, 737.5, 0.35); negative zero and values
// that are not finite as "0".
std::string shortest_number(float value);

// The text in Unicode lower case (full mappings, root locale).
std::string lower_case(std::string_view utf8);
// The text without leading and trailing Unicode White_Space.
std::string trimmed(std::string_view utf8);
bool is_white_space(char32_t c);

// A text in double quotes with backslash escapes for quotes, backslashes and
// control characters, as messages quote titles and names.
std::string quoted(std::string_view text);

}  // namespace tavocore::text_format
