/*
 * Writes PDF cross-reference sections as strings and finds the last one in an existing file.
 * last_section reads the offset behind the final startxref and passes it to section_at, which
 * tells a table from a stream. update_section takes such a result as its previous section, answers
 * in the same form through table or stream, and closes with the trailing startxref. Both writers
 * group entries with for_each_run, which needs ascending numbers: the two that build streams or
 * updates sort first, while table trusts its caller.
 */
#include "incremental/xref_section.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "incremental/pdf_text.hpp"
#include "incremental/source_objects.hpp"

namespace tavocore::incremental::xref {
namespace {

// Calls `run(begin, end)` for each run of consecutive object numbers.
template <typename Run>
void for_each_run(const std::vector<Entry>& entries, Run run) {
    // Numbers 3, 4, 5, 9 give the runs 3 to 5 and 9. A repeated number ends a run, and the sum is
    // taken in long long so the largest int cannot overflow.
    for (auto it = entries.begin(); it != entries.end();) {
        auto end = it + 1;
        while (end != entries.end() && static_cast<long long>(end->number) == (end - 1)->number + 1LL) ++end;
        run(it, end);
        it = end;
    }
}

// Most significant byte first: 0x1234 in width 3 becomes 00 12 34. Higher bytes are dropped
// silently, so the width must fit the value.
void put_field(std::string& out, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The width in bytes of a field that holds values up to `largest` (at least 1).
int field_width(std::uint64_t largest) {
    // 255 needs one byte, 256 two. Stopping at 8 also avoids shifting a 64-bit value by 64, which
    // is undefined.
    int width = 1;
    while (width < 8 && (largest >> (8 * width)) != 0) ++width;
    return width;
}

}  // namespace

std::string table(const std::vector<Entry>& entries, bool with_free_head) {
    std::string out = "xref\n";
    // The head is a subsection of its own, so entries must not list object 0 as well.
    if (with_free_head) out += "0 1\n0000000000 65535 f\r\n";
    for_each_run(entries, [&](auto begin, auto end) {
        out += syntax::number(begin->number) + " " + syntax::number(end - begin) + "\n";
        for (; begin != end; ++begin) {
            // A row is 20 bytes, 10 + 1 + 5 + 1 + 1 + 2, while field2 has at most ten digits and
            // field3 at most five; the terminating null is left out.
            char line[24];
            std::snprintf(line, sizeof line, "%010llu %05llu %c\r\n", static_cast<unsigned long long>(begin->field2),
                          static_cast<unsigned long long>(begin->field3), begin->type == 0 ? 'f' : 'n');
            out.append(line, 20);
        }
    });
    return out;
}

std::string stream(std::vector<Entry> entries, int self, std::size_t offset, long long size,
                   const std::string& trailer_keys, bool compress) {
    // The section lists itself, so the caller's entries must not already hold `self`.
    entries.push_back({self, 1, offset, 0});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    std::uint64_t largest2 = 0, largest3 = 0;
    for (const auto& entry : entries) {
        largest2 = std::max(largest2, entry.field2);
        largest3 = std::max(largest3, entry.field3);
    }
    const int width2 = field_width(largest2), width3 = field_width(largest3);
    std::string data, index;
    for_each_run(entries, [&](auto begin, auto end) {
        index += syntax::number(begin->number) + " " + syntax::number(end - begin) + " ";
        for (; begin != end; ++begin) {
            data += static_cast<char>(begin->type);
            put_field(data, begin->field2, width2);
            put_field(data, begin->field3, width3);
        }
    });
    std::string filter;
    if (compress) {
        // Each row as its difference from the row above (PNG's Up predictor): rows of
        // neighbouring entries differ in few bytes, which deflate then packs far
        // tighter than the entries themselves.
        const std::size_t row = 1 + static_cast<std::size_t>(width2 + width3);
        // The leading 2 on each row is PNG's filter type for Up. With a first row 01 00 10 00 and
        // a second 01 00 25 00, the second is written as 02 00 00 15 00; the first is taken
        // against zeros.
        std::string rows;
        rows.reserve(data.size() + data.size() / row);
        for (std::size_t at = 0; at < data.size(); at += row) {
            rows += '\2';
            for (std::size_t k = 0; k < row; ++k)
                rows += static_cast<char>(static_cast<unsigned char>(data[at + k]) -
                                          (at >= row ? static_cast<unsigned char>(data[at + k - row]) : 0));
        }
        data = syntax::deflate(rows);
        filter = "/Filter /FlateDecode /DecodeParms << /Columns " + syntax::number(static_cast<long long>(row)) +
                 " /Predictor 12 >> ";
    }
    return syntax::number(self) + " 0 obj\n<< /Type /XRef /Size " + syntax::number(std::max<long long>(size, self + 1LL)) +
           " /W [1 " + syntax::number(width2) + " " + syntax::number(width3) + "] /Index [" + index + "] " +
           trailer_keys + " " + filter + "/Length " + syntax::number(static_cast<long long>(data.size())) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

std::string update_section(std::vector<Entry> entries, std::size_t at, long long size,
                           const std::string& trailer_keys, const Last& previous) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    // /Prev links back to the older section, through which objects not listed here are still
    // found.
    const std::string keys = trailer_keys + "/Prev " + syntax::number(static_cast<long long>(previous.offset));
    std::string out;
    if (!previous.stream) {
        out = table(entries, false) + "trailer\n<< /Size " + syntax::number(size) + " " + keys + " >>\n";
    } else {
        // The stream takes `size`, the first unused number, as its own: with size 12 it becomes
        // object 12 and /Size 13. Object numbers are ints, hence the limit.
        if (size > std::numeric_limits<int>::max()) throw std::runtime_error("no object number is left");
        out = stream(std::move(entries), static_cast<int>(size), at, size + 1, keys, false);
    }
    return out + "startxref\n" + syntax::number(static_cast<long long>(at)) + "\n%%EOF\n";
}

std::optional<Last> last_section(std::string_view file) {
    using reading::is_space;
    // Only a startxref beginning in the last 4096 bytes counts; in a file of 10000 bytes that is
    // from 5904 on.
    auto tail_start = file.size() > 4096 ? file.size() - 4096 : 0;
    auto at = file.rfind("startxref");
    if (at == std::string_view::npos || at < tail_start) return std::nullopt;
    auto pos = at + 9;
    while (pos < file.size() && is_space(file[pos])) ++pos;
    std::size_t offset = 0;
    auto [end, ec] = std::from_chars(file.data() + pos, file.data() + file.size(), offset);
    // Missing digits, a number too large for size_t and an offset past the end all mean no
    // section.
    if (ec != std::errc() || end == file.data() + pos || offset >= file.size()) return std::nullopt;
    return section_at(file, offset);
}

std::optional<Last> section_at(std::string_view file, std::size_t offset) {
    using reading::is_space;
    if (offset >= file.size()) return std::nullopt;
    auto section = file.substr(offset);
    if (section.starts_with("xref")) return Last{offset, false};
    // "n g obj" of a cross-reference stream.
    std::size_t i = 0;
    // For "12 0 obj" the two passes consume "12 " and "0 ", leaving i at "obj".
    for (int part = 0; part < 2; ++part) {
        auto digits = i;
        while (i < section.size() && section[i] >= '0' && section[i] <= '9') ++i;
        if (i == digits) return std::nullopt;
        while (i < section.size() && is_space(section[i])) ++i;
    }
    if (!section.substr(i).starts_with("obj")) return std::nullopt;
    // The search for /XRef is plain text matching, bounded so that a large object is not scanned
    // to its end.
    auto header = section.substr(0, std::min<std::size_t>(section.size(), 4096));
    if (header.find("/XRef") == std::string_view::npos) return std::nullopt;
    return Last{offset, true};
}
}  // namespace tavocore::incremental::xref
