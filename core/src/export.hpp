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

// The picture codecs of the engine. Failures are CoreError Pdf "PNG encode failed: …"
// and "JPEG encode failed: …" with the encoder's text.
// An 8-bit RGBA PNG of the bitmap.
Bytes encode_png(const geometry::RgbaBitmap& bitmap);
// An 8-bit RGB JPEG of the bitmap, its alpha dropped; quality 0 is taken as 1 and
// anything above 100 as 100.
Bytes encode_jpeg(const geometry::RgbaBitmap& bitmap, int quality);

}  // namespace tavocore::export_
