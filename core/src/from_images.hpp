#pragma once
// Pictures as image objects of a document: JPEG stored unchanged where its frame
// allows, everything else through the PNG image writer.
#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore::from_images {

// A new image object no page uses yet, with the picture's size in pixels.
struct Picture {
    QPDFObjGen object;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture, or why it could not be added (nothing is added then).
using PictureResult = std::variant<Picture, std::string>;

// A new PDF of version 1.7 with one page per picture, each picture scaled to meet the
// margin and centred on a page of the given size, turned to landscape for a picture
// wider than tall.
Bytes pdf_from_images(const std::vector<Bytes>& images, float page_width, float page_height, float margin);

// The first frame header of a JPEG stream; nothing when the markers don't read as JPEG.
struct JpegFrame {
    int precision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
};
std::optional<JpegFrame> jpeg_frame(ByteSpan bytes);

// Adds a JPEG or PNG file as one image object (with a soft mask for a transparent PNG).
PictureResult picture(incremental::Document& doc, ByteSpan bytes);
// Adds PNG data through the image writer; its error becomes the message in full.
PictureResult png_picture(incremental::Document& doc, ByteSpan png);

}  // namespace tavocore::from_images
