/*
 * Renders a page through PDFium and counts the dark or coloured pixels in a region of the bitmap.
 * The region is in page points with y upwards while bitmap rows run downwards, so counting needs
 * the page height and the scale used for rendering.
 */
#include "support/page_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "library.hpp"
#include "loading.hpp"

namespace tavotest {

tavocore::geometry::RgbaBitmap render_page(const std::vector<std::uint8_t>& pdf, int index, float scale) {
    auto access = tavocore::library::pdfium();
    const auto& api = access.api();
    auto doc = tavocore::loading::open_own(access, pdf);
    auto page = tavocore::library::load_page(api, doc.get(), index);
    if (!page) throw std::runtime_error("no page");
    const auto box = tavocore::geometry::visible_box(api, page.get());
    return tavocore::geometry::render_pixels(api, page.get(), tavocore::geometry::rounded_size(box, scale));
}

std::size_t inked_pixels(const tavocore::geometry::RgbaBitmap& bmp, float scale,
                         const tavocore::geometry::Rect& area, float page_height) {
    std::uint32_t x0 = 0, x1 = bmp.width, y0 = 0, y1 = bmp.height;
    if (area.width > 0 && area.height > 0) {
        // Clamped before the cast, as converting a negative float to an unsigned integer is
        // undefined.
        auto clampx = [&](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, float(bmp.width))); };
        auto clampy = [&](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, float(bmp.height))); };
        x0 = clampx(std::floor(area.x * scale));
        x1 = clampx(std::ceil((area.x + area.width) * scale));
        // On a 792-point page at scale 2, an area with y 700 and height 20 covers rows 144 to 183.
        // Rounding outwards takes in partly covered pixels.
        y0 = clampy(std::floor((page_height - area.y - area.height) * scale));
        y1 = clampy(std::ceil((page_height - area.y) * scale));
    }
    std::size_t count = 0;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const auto* p = &bmp.rgba[(std::size_t{y} * bmp.width + x) * 4];
            // One low channel is enough, so pure yellow counts as ink.
            if (p[0] < 200 || p[1] < 200 || p[2] < 200) ++count;
        }
    return count;
}

}  // namespace tavotest
