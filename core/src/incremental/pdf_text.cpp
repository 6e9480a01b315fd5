/*
 * Builds PDF text and zlib data as strings returned by value, with no state kept between calls;
 * references are put together from the integer formatter.
 */
#include "incremental/pdf_text.hpp"

#include <zlib.h>

#include <charconv>
#include <stdexcept>

namespace tavocore::incremental::syntax {

std::string number(long long value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion can't
    // run out of room.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return {buffer, end};
}

std::string reference(QPDFObjGen og) {
    return number(og.getObj()) + " " + number(og.getGen()) + " R";
}

std::string hex_string(const std::string& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "<";
    // Unsigned, so that bytes from 0x80 up don't index below the table: 0xaf gives digits[10] and
    // digits[15], "af".
    for (unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

std::string deflate(std::string_view data, int level) {
    // The worst-case size, so incompressible or empty data fits too.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  data.size(), level) != Z_OK)
        throw std::runtime_error("stream compression failed");
    // compress2 has set `size` to the bytes it wrote; the unused tail goes.
    out.resize(size);
    return out;
}

}  // namespace tavocore::incremental::syntax
