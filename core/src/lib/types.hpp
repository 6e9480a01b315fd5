#pragma once
// Plain values shared by every engine module.
#include <cstdint>
#include <span>
#include <vector>

namespace tavocore {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// A width and a height in points.
struct PageSize {
    float width = 0;
    float height = 0;
    bool operator==(const PageSize&) const = default;
};

}  // namespace tavocore
