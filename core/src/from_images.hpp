#pragma once
// Pictures as image objects of a document: JPEG stored unchanged where its frame
// allows, everything else through the PNG image writer.
#include <qpdf/QPDFObjGen.hh>

#include <cstdint>
#include <string>
#include <variant>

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

// Adds a JPEG or PNG file as one image object (with a soft mask for a transparent PNG).
PictureResult picture(incremental::Document& doc, ByteSpan bytes);
// Adds PNG data through the image writer; its error becomes the message in full.
PictureResult png_picture(incremental::Document& doc, ByteSpan png);

}  // namespace tavocore::from_images
