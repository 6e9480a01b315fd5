#pragma once
// Cross-reference sections as the saver writes them: a classic table, or a stream
// whose field widths come from the largest value written in each field, and where
// the last section of a file is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavocore::incremental::xref {

// One object's entry: type 1 (in the file at `field2`, generation `field3`) or type 2
// (in object stream `field2` at index `field3`); type 0 is a free entry.
struct Entry {
    int number = 0;
    int type = 1;
    std::uint64_t field2 = 0;
    std::uint64_t field3 = 0;
};

// A classic table over entries sorted by number (types 0 and 1), from "xref" to its
// last line; `with_free_head` lists object 0 as the head of the free list.
std::string table(const std::vector<Entry>& entries, bool with_free_head);

// A cross-reference stream object numbered `self` at `offset`, listing `entries`
// (sorted by number, object 0 first when it is listed) and itself. `trailer_keys` is
// the trailer's other keys as PDF syntax (/Root, /Info, /ID, /Prev ...); /Size is
// the larger of `size` and self + 1. Ends with "endobj" and a line feed.
std::string stream(std::vector<Entry> entries, int self, std::size_t offset, long long size,
                   const std::string& trailer_keys, bool compress);

// The last cross-reference section of a file, when its `startxref` really points at
// one: its offset and whether it is a stream.
struct Last {
    std::size_t offset = 0;
    bool stream = false;
};
std::optional<Last> last_section(std::string_view file);
// The section that starts at `offset`, if one does.
std::optional<Last> section_at(std::string_view file, std::size_t offset);

// The end of an update whose section starts at `at`, after the file's last section
// `previous`: a table and trailer after a table, a stream (numbered `size`) after a
// stream; then "startxref" and "%%EOF". `trailer_keys` as for stream().
std::string update_section(std::vector<Entry> entries, std::size_t at, long long size,
                           const std::string& trailer_keys, const Last& previous);

}  // namespace tavocore::incremental::xref
