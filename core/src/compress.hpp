#pragma once
// Making a document smaller: pictures with more pixels than the pages need are shrunk,
// JPEG pictures re-encoded at a chosen quality, unfiltered streams compressed, and the
// whole file written anew with object streams. The result is never larger than the
// input.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>

#include "export.hpp"
#include "lib/types.hpp"

namespace tavocore::compress {

struct CompressOptions {
    // Target resolution; 0 or less (or NaN) leaves every picture as it is.
    float image_dpi = 0;
    // Quality of re-encoded JPEG pictures, taken as 1 … 100.
    std::uint8_t jpeg_quality = 85;
    bool operator==(const CompressOptions&) const = default;
};

Bytes compress(ByteSpan pdf, const CompressOptions& options);

// A picture as this operation handles it: 8-bit gray or RGB samples, and whether the
// stored data was JPEG (else raw samples, unfiltered or Flate).
struct Decoded {
    export_::Pixels pixels;
    bool jpeg = false;
};
// Nothing for a picture this operation leaves alone (masks, other depths and colour
// spaces, other filters, more than 200,000,000 pixels, data that doesn't decode).
std::optional<Decoded> read(QPDF& pdf, QPDFObjectHandle stream);
// The channels of a DeviceGray, DeviceRGB or one- or three-channel ICCBased space.
std::optional<int> components(QPDF& pdf, QPDFObjectHandle colour_space);

// The longest side in points of any page's MediaBox (0 when none can be read).
float longest_page_side(QPDF& pdf);
// Shrinks and re-encodes the pictures of a loaded document for a longer side of
// `target` pixels.
void shrink_pictures(QPDF& pdf, std::uint32_t target, int quality);
// The pixels resized with Catmull-Rom resampling.
export_::Pixels resized(const export_::Pixels& pixels, std::uint32_t width, std::uint32_t height);

}  // namespace tavocore::compress
