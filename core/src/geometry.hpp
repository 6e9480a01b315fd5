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

// No page is ever rendered to more pixels than this.
inline constexpr std::uint64_t kMaxBitmapPixels = 150'000'000;

// A bitmap size; each side at least 1 and at most 2^31 - 1, so it suits PDFium's int.
struct PixelSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

Rect visible_box(const library::Pdfium& api, FPDF_PAGE page);
Rect media_box(const library::Pdfium& api, FPDF_PAGE page);
// `forms`, when given, draws the page's form fields over it as a reader shows them.
RgbaBitmap render_rgba(const library::Pdfium& api, FPDF_PAGE page, float max_dim, float cap,
                       FPDF_FORMHANDLE forms = nullptr);
Rect content_bounds_trimmed(const library::Pdfium& api, FPDF_PAGE page, float trim,
                            FPDF_FORMHANDLE forms = nullptr);

// The sizes render_rgba uses: s = min(max_dim / max(w, h), cap), each side ⌊side · s⌋.
float render_scale(const Rect& box, float max_dim, float cap);
PixelSize truncated_size(const Rect& box, float scale);
// Each side [side · s], rounded to the nearest integer with halves away from zero.
PixelSize rounded_size(const Rect& box, float scale);

// Renders the page's visible box, unturned by the page's rotation, scaled to exactly
// `size` on opaque white. `turned` renders the page as it is shown instead (the
// caller swaps the sides for quarter turns). A size above kMaxBitmapPixels is refused
// before anything is allocated. `forms` draws the form fields as above.
RgbaBitmap render_pixels(const library::Pdfium& api, FPDF_PAGE page, PixelSize size,
                         bool turned = false, FPDF_FORMHANDLE forms = nullptr);

}  // namespace tavocore::geometry
