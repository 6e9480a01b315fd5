#pragma once
// Reading annotations back out of saved bytes and rendering pages for the
// annotation tests.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavotest {

// A document parsed by the object model, kept with its bytes.
struct Parsed {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<QPDF> pdf;
    // The annotation whose NM is `id` on the page, or an uninitialised handle.
    QPDFObjectHandle annotation(const std::string& id, int page = 0);
    QPDFObjectHandle page(int index = 0);
    // The content of the annotation's normal appearance stream.
    std::string appearance(const std::string& id, int page = 0);
};
Parsed parse(const std::vector<std::uint8_t>& bytes);
// The annotation named `id` in the bytes; the parsed document lives on until the
// process ends, so the handle stays usable.
QPDFObjectHandle annotation_in(const std::vector<std::uint8_t>& bytes, const std::string& id, int page = 0);

// Greyscale pixels of the page (annotations drawn) at 1 pixel per point, rows from the top.
struct Rendered {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
    // Pixels differing from `other` inside the page-space rectangle.
    int differences(const Rendered& other, float x, float y, float w, float h) const;
};
Rendered render(const std::vector<std::uint8_t>& bytes, int page = 0);

// A small PNG: w × h, opaque red.
std::vector<std::uint8_t> red_png(int w, int h);

}  // namespace tavotest
