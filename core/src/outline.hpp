#pragma once
// Reading and replacing the document outline (bookmarks) as a flat list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore::outline {

struct OutlineEntry {
    std::string id;
    std::string title;
    std::uint32_t level = 0;
    std::optional<std::uint32_t> page_index;
    std::optional<float> top;
    bool open = false;
    bool operator==(const OutlineEntry&) const = default;
};

std::vector<OutlineEntry> outline(ByteSpan pdf);
Bytes set_outline(ByteSpan pdf, const std::vector<OutlineEntry>& entries);

// One bookmark as read, with its outline item.
struct Item {
    OutlineEntry entry;
    QPDFObjectHandle object;
};

// The outline of a loaded document, read as `outline` reads it.
std::vector<Item> read(QPDF& pdf);

// Replaces the outline of a loaded document with entries whose levels and pages
// were checked. An entry whose id names a present item starts from a copy of it;
// otherwise from `starts[i]` when that is a dictionary, else from an empty one.
void replace(incremental::Document& doc, const std::vector<OutlineEntry>& entries,
             const std::vector<QPDFObjectHandle>& starts = {});

}  // namespace tavocore::outline
