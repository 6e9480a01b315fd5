#pragma once
// Page boxes, rendering to RGBA and finding where the content is.
#include <cstdint>
#include <vector>

#include "library.hpp"
#include "lib/types.hpp"

namespace tavocore::geometry {

// Points in page space, y up; normalised when derived from two corners.
struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;
};

// 8-bit RGBA, rows from the top.
struct RgbaBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

Rect visible_box(const library::Pdfium& api, FPDF_PAGE page);
Rect media_box(const library::Pdfium& api, FPDF_PAGE page);
RgbaBitmap render_rgba(const library::Pdfium& api, FPDF_PAGE page, float max_dim, float cap);
Rect content_bounds_trimmed(const library::Pdfium& api, FPDF_PAGE page, float trim);

}  // namespace tavocore::geometry
