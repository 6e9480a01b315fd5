/*
 * One-page PDFs built in memory are opened through pdfium, and the page boxes, the size and
 * colours of rendered bitmaps and the bounds of the visible ink are compared with values worked
 * out by hand. Rectangles are x, y, width and height in points from the lower left of the unturned
 * page, whatever the page's rotation says; bitmap rows count from the top. The last tests give a
 * file path instead of an open page and so cover opening and page lookup too.
 */
#include "geometry.hpp"
#include "loading.hpp"

#include <gtest/gtest.h>

#include "pages.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using geometry::Rect;

namespace {

// One page opened under the gate for the geometry functions.
struct OpenPage {
    explicit OpenPage(Bytes pdf)
        : bytes(std::move(pdf)),
          access(library::pdfium()),
          doc(loading::open_own(access, bytes)),
          page(library::load_page(*access, doc.get(), 0)) {}
    const library::Pdfium& api() const { return *access; }
    FPDF_PAGE get() const { return page.get(); }

    // The order of these members matters. They are built from top to bottom, each from the ones
    // above, and destroyed in reverse: the page closes before its document, the document before
    // the library access is given up, and the bytes go last.
    Bytes bytes;
    library::PdfiumAccess access;
    loading::OwnDocument doc;
    library::Page page;
};

Bytes page_with(float w, float h, const std::string& content) { return tavotest::make_pdf({{w, h, content}}); }

// The page's pixel colour (r, g, b) at a bitmap position.
std::array<int, 4> pixel(const geometry::RgbaBitmap& b, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes to a pixel. The row product is computed
    // in size_t so it can't overflow 32 bits.
    const auto* p = b.rgba.data() + (std::size_t{y} * b.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Geometry, VisibleBoxIsMediaAndCropBoxTogetherNormalised) {
    auto pdf = tavotest::with_page_entry(page_with(612, 792, ""), 0, "/CropBox", "[500 700 100 -50]");
    pdf = tavotest::with_page_entry(pdf, 0, "/Rotate", "270");
    OpenPage page(pdf);
    // The crop box has its corners swapped and reaches below the page. Sorted, it spans x 100 to
    // 500 and y −50 to 700; cutting it to the media box raises the bottom to 0, giving 400 × 700.
    // The rotation of 270 swaps nothing.
    EXPECT_EQ(geometry::visible_box(page.api(), page.get()), (Rect{100, 0, 400, 700}));
    EXPECT_EQ(geometry::media_box(page.api(), page.get()), (Rect{0, 0, 612, 792}));
}

TEST(Geometry, MediaBoxIsNormalised) {
    OpenPage page(tavotest::with_page_entry(page_with(612, 792, ""), 0, "/MediaBox", "[300 450 -20 50]"));
    // Sorted corners are (−20, 50) and (300, 450), hence 320 × 400. A negative origin is kept, not
    // moved to zero.
    EXPECT_EQ(geometry::media_box(page.api(), page.get()), (Rect{-20, 50, 320, 400}));
}

// The scale is max_dim over the longer side, but at most the cap, and both sides are rounded down
// with a minimum of 1 pixel. For 10 × 2000 at 900 the scale is 0.45, so 4.5 becomes 4; a max_dim
// of 0 gives 1 × 1.
TEST(Geometry, RenderRgbaScalesToTheLongerSideUnderTheCap) {
    struct Case {
        float w, h, max_dim, cap;
        std::uint32_t width, height;
    } cases[] = {
        {612, 792, 1000, 1e9f, 772, 1000},
        {595, 842, 1000, 1e9f, 706, 999},  // 842 · (1000 / 842) is just below 1000
        {612, 792, 900, 1, 612, 792},
        {612, 792, 0, 2, 1, 1},
        {10, 2000, 900, 2, 4, 900},
    };
    for (const auto& c : cases) {
        OpenPage page(page_with(c.w, c.h, ""));
        auto bitmap = geometry::render_rgba(page.api(), page.get(), c.max_dim, c.cap);
        EXPECT_EQ(bitmap.width, c.width) << c.w << " x " << c.h;
        EXPECT_EQ(bitmap.height, c.height) << c.w << " x " << c.h;
        EXPECT_EQ(bitmap.rgba.size(), std::size_t{c.width} * c.height * 4);
    }
}

TEST(Geometry, RenderRgbaIsOpaqueRgbaInUnturnedPageSpace) {
    // A red square at the lower left of the page: rows count from the top.
    auto pdf = page_with(200, 100, "1 0 0 rg 0 0 50 50 re f");
    for (const char* rotate : {"0", "90", "180", "270"}) {
        OpenPage page(tavotest::with_page_entry(pdf, 0, "/Rotate", rotate));
        // At most 200 pixels on a longer side of 200 points is a scale of 1, so pixel positions
        // below can be read as points.
        auto bitmap = geometry::render_rgba(page.api(), page.get(), 200, 1);
        ASSERT_EQ(bitmap.width, 200u);
        ASSERT_EQ(bitmap.height, 100u);
        // Row 90 from the top of a 100-point page lies about 10 points above the bottom, inside
        // the red square. The unpainted corner checked next must be opaque white, not transparent.
        EXPECT_EQ(pixel(bitmap, 10, 90), (std::array<int, 4>{255, 0, 0, 255})) << rotate;
        EXPECT_EQ(pixel(bitmap, 190, 10), (std::array<int, 4>{255, 255, 255, 255})) << rotate;
    }
}

TEST(Geometry, RenderRefusesABitmapAboveTheLimitBeforeAllocating) {
    OpenPage page(page_with(612, 792, ""));
    try {
        // At four bytes a pixel this would take 1.6 billion bytes. The line after it is reached
        // only if nothing was thrown.
        geometry::render_pixels(page.api(), page.get(), {20000, 20000});
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.display(), "invalid input: a 20000 × 20000 bitmap is too large");
    }
}

TEST(Geometry, ContentBoundsOfABlankPageIsItsBox) {
    auto pdf = tavotest::with_page_entry(page_with(612, 792, ""), 0, "/CropBox", "[10 20 300 400]");
    OpenPage page(pdf);
    // Without ink there is nothing to measure, so the answer is the visible box, here the crop box
    // and not the whole page.
    EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), 0), (Rect{10, 20, 290, 380}));
}

TEST(Geometry, ContentBoundsGrowsTheInkByFourPointsClipped) {
    // 900 / 450 = 2 pixels per point: square edges fall on pixel edges.
    struct Case {
        const char* content;
        Rect bounds;
    } cases[] = {
        {"0 g 100 200 50 30 re f", {96, 196, 58, 38}},
        {"0 g 0 0 50 30 re f", {0, 0, 54, 34}},          // clipped at the lower left
        {"0 g 400 420 50 30 re f", {396, 416, 54, 34}},  // and at the upper right
    };
    for (const auto& c : cases) {
        OpenPage page(page_with(450, 450, c.content));
        // The first square spans x 100 to 150; 4 points on each side make 96 to 154, a width of
        // 58. At the page edge the extra is cut off: 400 to 450 becomes 396 to 450, a width of 54.
        EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), 0), c.bounds) << c.content;
    }
}

TEST(Geometry, ContentBoundsOfOneInkPixelIsCentredOnIt) {
    // 900 pixels on 450 points: pixel (200, 100) covers x 100..100.5, y 399.5..400.
    OpenPage page(page_with(450, 450, "0 g 100 399.5 0.5 0.5 re f"));
    // Half a point of ink plus 4 on each side is 8.5. An error of one pixel in either edge would
    // shift the result by half a point.
    EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), 0), (Rect{96, 395.5f, 8.5f, 8.5f}));
}

TEST(Geometry, ContentBoundsTrimIgnoresTheEdgesUpToAFifth) {
    // Ink 10 points in from the left edge (20 of 900 pixels) and a square in the middle.
    auto pdf = page_with(450, 450, "0 g 10 200 5 5 re f 200 200 50 50 re f");
    OpenPage page(pdf);
    const Rect middle{196, 196, 58, 58};
    // Trimming 0.05 leaves out 45 of the 900 pixels at each edge. The small mark covers pixels 20
    // to 30 and drops out.
    EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), 0.05f), middle);
    // At 0.01 only 9 pixels are left out, so the mark counts again and the bounds run from 10 − 4
    // = 6 to 250 + 4 = 254, a width of 248.
    EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), 0.01f), (Rect{6, 196, 248, 58}));
    // Above 0.2 counts as 0.2, so the middle square stays; below 0 as 0.
    EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), 0.9f), middle);
    EXPECT_EQ(geometry::content_bounds_trimmed(page.api(), page.get(), -1), (Rect{6, 196, 248, 58}));
}

TEST(ContentBounds, OpensTheFileAndFindsTheInk) {
    tavotest::TempFile file(page_with(450, 450, "0 g 100 200 50 30 re f"));
    EXPECT_EQ(content_bounds(file.path(), 0), (Rect{96, 196, 58, 38}));
    // The second index doesn't fit a signed 32-bit page number and would turn negative if it were
    // simply cast. The message counts from 1, so the sum is made in 64 bits.
    for (std::uint32_t index : {1u, 0x80000000u}) {
        try {
            content_bounds(file.path(), index);
            FAIL();
        } catch (const CoreError& e) {
            EXPECT_EQ(e.display(), "invalid input: page " + std::to_string(index + 1ull) + " out of range");
        }
    }
    EXPECT_THROW(content_bounds("/nonexistent.pdf", 0), CoreError);
}

TEST(ContentBounds, ARotatedPageAnswersInUnturnedPageSpace) {
    auto pdf = tavotest::with_page_entry(page_with(450, 450, "0 g 100 200 50 30 re f"), 0, "/Rotate", "90");
    tavotest::TempFile file(pdf);
    // The same rectangle as for the unturned page: the rotation does not carry over into the
    // answer.
    EXPECT_EQ(content_bounds(file.path(), 0), (Rect{96, 196, 58, 38}));
}
