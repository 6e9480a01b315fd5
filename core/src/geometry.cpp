/*
 * Reads page boxes from PDFium as rectangles in points, draws pages into RGBA buffers and finds
 * where a page has ink. A box gives a scale, the scale a pixel size, and render_pixels fills a
 * buffer of that size. content_bounds_trimmed runs that path, scans the pixels and maps what it
 * finds back to points. The mapping holds because the drawing covers the visible box with the
 * page's own rotation cancelled, so columns and rows run along page x and y.
 */
#include "geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavocore::geometry {

namespace {

constexpr float kMaxSide = 2147483647.0f;  // rounds to 2^31; sides stay below it

// A bitmap side from a whole number of pixels: at least 1, at most 2^31 - 1, NaN as 1.
std::uint32_t side(float whole) {
    if (!(whole >= 1.0f)) return 1;
    // Floats just under 2^31 are 128 apart, so the largest value that reaches the cast is
    // 2147483520.
    if (whole >= kMaxSide) return 2147483647u;
    return static_cast<std::uint32_t>(whole);
}

// Corners may come in either order: left 100, bottom 700, right 0, top 0 gives x 0, y 0, width
// 100, height 700.
Rect normalised(float left, float bottom, float right, float top) {
    return {std::min(left, right), std::min(bottom, top), std::fabs(right - left),
            std::fabs(top - bottom)};
}

// Ink is any pixel with a red, green or blue value below this.
constexpr std::uint8_t kInkBelow = 245;
// Grown by this many points on every side around the ink.
constexpr float kInkMargin = 4.0f;

}  // namespace

Rect visible_box(const library::Pdfium& api, FPDF_PAGE page) {
    FS_RECTF r{};
    if (!api.FPDF_GetPageBoundingBox(page, &r))
        throw CoreError::from(library::PdfiumError{"couldn't read the page's visible box"});
    return normalised(r.left, r.bottom, r.right, r.top);
}

Rect media_box(const library::Pdfium& api, FPDF_PAGE page) {
    float left = 0, bottom = 0, right = 0, top = 0;
    if (!api.FPDFPage_GetMediaBox(page, &left, &bottom, &right, &top)) return visible_box(api, page);
    return normalised(left, bottom, right, top);
}

// A 612 × 792 box with max_dim 900 and cap 2 gives 900 / 792, about 1.136; a 200 × 300 box would
// give 3 and is held at 2.
float render_scale(const Rect& box, float max_dim, float cap) {
    float scale = max_dim / std::max(box.width, box.height);
    return std::min(scale, cap);
}

PixelSize truncated_size(const Rect& box, float scale) {
    return {side(std::trunc(box.width * scale)), side(std::trunc(box.height * scale))};
}

PixelSize rounded_size(const Rect& box, float scale) {
    return {side(std::round(box.width * scale)), side(std::round(box.height * scale))};
}

RgbaBitmap render_pixels(const library::Pdfium& api, FPDF_PAGE page, PixelSize size, bool turned,
                         FPDF_FORMHANDLE forms) {
    // With sides of at least 1, this limit also keeps each side within 150 million, so the int
    // casts and width * 4 below can't overflow.
    if (size.pixels() > kMaxBitmapPixels)
        throw CoreError::invalid_input("a " + std::to_string(size.width) + " × " +
                                       std::to_string(size.height) + " bitmap is too large");
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    RgbaBitmap out{size.width, size.height, {}};
    // The bitmap borrows this memory, so the vector must not be resized while drawing goes on.
    out.rgba.resize(static_cast<std::size_t>(size.pixels()) * 4);
    // PDFium draws straight into our buffer, in RGBA byte order.
    library::Bitmap bitmap(api.FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, out.rgba.data(),
                                                   width * 4),
                           {&api});
    if (!bitmap)
        throw CoreError::pdf("couldn't make a bitmap of " + std::to_string(width) + " × " +
                             std::to_string(height) + " pixels");
    // A different buffer or padded rows would make the returned pixels wrong, since readers index
    // them as width * 4 bytes per row.
    if (api.FPDFBitmap_GetBuffer(bitmap.get()) != out.rgba.data() ||
        api.FPDFBitmap_GetStride(bitmap.get()) != width * 4)
        throw CoreError::pdf("bitmap conversion failed: unexpected pixel layout");
    // The buffer starts as transparent black, which the ink scan would otherwise take for content.
    if (!api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF))
        throw CoreError::pdf("couldn't clear the bitmap");
    // PDFium adds the page's own rotation to the one asked for; page-space callers
    // map pixels back to unturned points, so they cancel it.
    int rotate = 0;
    if (!turned) {
        int own = api.FPDFPage_GetRotation(page);
        if (own < 0 || own > 3) own = 0;
        // A page turned by 1 quarter gets 3 more, making a full turn; an unturned page gets 4 % 4
        // = 0.
        rotate = (4 - own) % 4;
    }
    api.FPDF_RenderPageBitmap(bitmap.get(), page, 0, 0, width, height, rotate,
                              FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
    if (forms) {
        // The form calls must stay paired around the drawing, which comes after the page so that
        // fields lie on top, with the same size and rotation.
        api.FORM_OnAfterLoadPage(page, forms);
        api.FPDF_FFLDraw(forms, bitmap.get(), page, 0, 0, width, height, rotate,
                         FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER);
        api.FORM_OnBeforeClosePage(page, forms);
    }
    return out;
}

RgbaBitmap render_rgba(const library::Pdfium& api, FPDF_PAGE page, float max_dim, float cap,
                       FPDF_FORMHANDLE forms) {
    const Rect box = visible_box(api, page);
    return render_pixels(api, page, truncated_size(box, render_scale(box, max_dim, cap)), false, forms);
}

Rect content_bounds_trimmed(const library::Pdfium& api, FPDF_PAGE page, float trim, FPDF_FORMHANDLE forms) {
    const Rect box = visible_box(api, page);
    const RgbaBitmap bmp = render_rgba(api, page, 900.0f, 2.0f, forms);
    // std::clamp passes NaN through, and casting that to an integer below would be undefined.
    const float t = std::isnan(trim) ? 0.0f : std::clamp(trim, 0.0f, 0.2f);
    const auto fw = static_cast<float>(bmp.width);
    const auto fh = static_cast<float>(bmp.height);
    const auto skip_x = static_cast<std::uint32_t>(std::floor(t * fw));
    const auto skip_y = static_cast<std::uint32_t>(std::floor(t * fh));

    std::uint32_t first_col = bmp.width, last_col = 0, first_row = bmp.height, last_row = 0;
    bool ink = false;
    // Adding the skip on the left side avoids an unsigned subtraction that could wrap.
    for (std::uint32_t row = skip_y; row + skip_y < bmp.height; ++row) {
        const std::uint8_t* px = bmp.rgba.data() + (std::size_t{row} * bmp.width + skip_x) * 4;
        for (std::uint32_t col = skip_x; col + skip_x < bmp.width; ++col, px += 4) {
            if (px[0] >= kInkBelow && px[1] >= kInkBelow && px[2] >= kInkBelow) continue;
            ink = true;
            first_col = std::min(first_col, col);
            last_col = std::max(last_col, col);
            first_row = std::min(first_row, row);
            last_row = std::max(last_row, row);
        }
    }
    if (!ink) return box;

    // The scale is taken again per axis from the real bitmap, because truncating the sides shifts
    // it: 695 / 612 is about 1.1356, not 1.1364.
    const float sx = fw / box.width;
    const float sy = fh / box.height;
    const float left = static_cast<float>(first_col) / sx + box.x - kInkMargin;
    // Rows count down from the top while y grows upward, so the last ink row sets the bottom edge.
    const float bottom = static_cast<float>(bmp.height - 1 - last_row) / sy + box.y - kInkMargin;
    // Both end columns hold ink, hence the + 1; the margin counts twice because left has already
    // moved out by one.
    const float right = left + static_cast<float>(last_col - first_col + 1) / sx + 2 * kInkMargin;
    const float top = bottom + static_cast<float>(last_row - first_row + 1) / sy + 2 * kInkMargin;
    const float x = std::max(left, box.x);
    const float y = std::max(bottom, box.y);
    return {x, y, std::max(std::min(right, box.x + box.width) - x, 0.0f),
            std::max(std::min(top, box.y + box.height) - y, 0.0f)};
}

}  // namespace tavocore::geometry
