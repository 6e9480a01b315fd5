#pragma once
// Pages as PNG or JPEG pictures.
#include <cstdint>
#include <variant>

#include "geometry.hpp"
#include "lib/types.hpp"

// `export` is a C++ keyword, so the module's namespace is export_.
namespace tavocore::export_ {

struct Png {
    bool operator==(const Png&) const = default;
};
struct Jpeg {
    std::uint8_t quality = 0;
    bool operator==(const Jpeg&) const = default;
};
// Cases in wire-tag order.
using ExportFormat = std::variant<Png, Jpeg>;

Bytes page_image(ByteSpan pdf, std::uint32_t page_index, float dpi, const ExportFormat& format);

}  // namespace tavocore::export_
