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

// 8-bit samples of a picture: 1 (gray) or 3 (RGB) channels, rows from the top, each
// exactly width × channels bytes.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
    Bytes samples;
};
// A PNG of gray, RGB or RGBA pixels (1, 3 or 4 channels).
Bytes encode_png(const Pixels& pixels);
// A one-channel JPEG of gray pixels or a three-channel one of RGB pixels, quality
// clamped like encode_jpeg's.
Bytes encode_jpeg(const Pixels& pixels, int quality);
// Decodes a PNG into RGBA with its samples as stored, 16-bit ones scaled to 8 bits:
// no gamma conversion (libpng's simplified reader takes 16-bit samples as linear
// light and brightens them). A picture of more than `max_pixels` pixels or a failure
// of the decoder throws CoreError InvalidInput "not a PNG image: " and the reason.
geometry::RgbaBitmap decode_png(ByteSpan png, std::uint64_t max_pixels);
// Decodes a JPEG into gray or RGB pixels; a CMYK one is turned into RGB only when
// `cmyk_to_rgb` is set. A picture of more than `max_pixels` pixels, a failure of the
// decoder or another colour model throws CoreError InvalidInput with the reason.
Pixels decode_jpeg(ByteSpan jpeg, std::uint64_t max_pixels, bool cmyk_to_rgb);
// A gray or RGB JPEG decoded at the smallest of the decoder's own scalings (M/8)
// whose sides are still at least min_width × min_height, with the full frame size.
struct ScaledJpeg {
    Pixels pixels;
    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
};
ScaledJpeg decode_jpeg_scaled(ByteSpan jpeg, std::uint64_t max_pixels, std::uint32_t min_width,
                              std::uint32_t min_height);

}  // namespace tavocore::export_
