#pragma once
// Rendering test documents through PDFium to look at their pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry.hpp"

namespace tavotest {

// Page `index` rendered with annotations at `scale` pixels per point on white.
tavocore::geometry::RgbaBitmap render_page(const std::vector<std::uint8_t>& pdf, int index = 0, float scale = 1);
// Pixels that are not near-white inside the page-space rectangle (whole page when empty).
std::size_t inked_pixels(const tavocore::geometry::RgbaBitmap& bitmap, float scale = 1,
                         const tavocore::geometry::Rect& area = {}, float page_height = 0);

}  // namespace tavotest
