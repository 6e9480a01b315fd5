#pragma once
// Reading and replacing the document outline (bookmarks) as a flat list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tavocore::outline
