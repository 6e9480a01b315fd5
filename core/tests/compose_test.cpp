/*
 * These tests write small PDFs to temporary files, lay their pages out with compose_layout, draw
 * the resulting sheets with compose_pages, or do both at once with compose. The layout tests check
 * the numbers in each piece: its slot in the source list, its crop on the shown page and its
 * target on the sheet. The render tests draw the output at one pixel per point and sample colours
 * or count ink, while others open it with QPDF to see what is stored. Coordinates are in points
 * from the lower left, so a helper flips rows when it reads a bitmap. The helpers take PDFium for
 * themselves, and the tests that do so as well let go of it before they compose.
 */
#include "compose.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "annotations.hpp"
#include "cleanup.hpp"
#include "loading.hpp"
#include "pages.hpp"
#include "raster.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using compose::ComposedPage;
using compose::ComposedPiece;
using compose::ComposeOptions;
using compose::ComposeSource;
using compose::CropMode;
using compose::Rect;
using tavotest::error_of;

namespace {

// Source files that remove themselves.
struct Files {
    // Held by pointer so that growth of the vector moves only the pointers. Tests keep the
    // reference that add returns while they add further files, and a path stored inside a moved
    // TempFile could leave them dangling.
    std::vector<std::unique_ptr<tavotest::TempFile>> files;
    const std::string& add(const Bytes& pdf) {
        files.push_back(std::make_unique<tavotest::TempFile>(pdf));
        return files.back()->path();
    }
};

// The defaults are a US Letter sheet, 612 × 792 points, without margin or gap, so a test names
// just the values it depends on. The braces fill ComposeOptions by position, so a change in the
// order of its fields must be repeated here.
ComposeOptions options(compose::Layout layout, float w = 612, float h = 792, float margin = 0, float gap = 0,
                       bool enlarge = false) {
    return {layout, w, h, margin, gap, enlarge, 0};
}

// A square of colour (r g b) filling the page-space rectangle.
std::string square(float x, float y, float w, float h, const char* rgb = "0 0 1") {
    // Coordinates are cut to whole numbers, so 9.75 would be drawn at 9. The text sets its own
    // fill colour and ends in a space, which lets a test join several squares into one content
    // stream.
    return std::string(rgb) + " rg " + std::to_string(int(x)) + " " + std::to_string(int(y)) + " " +
           std::to_string(int(w)) + " " + std::to_string(int(h)) + " re f ";
}

// The colour of a sheet point (page space) on a render at one pixel per point.
std::array<int, 3> colour_at(const geometry::RgbaBitmap& bmp, float x, float y) {
    // Bitmap rows run down from the top while y runs up from the bottom, hence the flip: on a 200
    // × 200 render the point (35, 45) is row 154, column 35, byte (154 × 200 + 35) × 4. Nothing is
    // checked, so the point must lie on the bitmap.
    const auto* p = &bmp.rgba[(std::size_t(bmp.height - 1 - std::uint32_t(y)) * bmp.width + std::uint32_t(x)) * 4];
    return {p[0], p[1], p[2]};
}
const std::array<int, 3> kWhite{255, 255, 255};
// The limits are loose because a renderer may round or blend a colour slightly. White is compared
// exactly instead, as untouched paper has nothing to blend with.
bool is_blue(std::array<int, 3> c) { return c[0] < 60 && c[1] < 60 && c[2] > 200; }
bool is_red(std::array<int, 3> c) { return c[0] > 200 && c[1] < 80 && c[2] < 80; }

std::vector<PageSize> sizes_of(const Bytes& pdf) {
    // Declared first so that it is destroyed last: each page closes before its document, and the
    // document before PDFium is given up.
    auto access = library::pdfium();
    auto doc = loading::open_own(access, pdf);
    std::vector<PageSize> out;
    for (int i = 0; i < access->FPDF_GetPageCount(doc.get()); ++i) {
        auto page = library::load_page(*access, doc.get(), i);
        const auto box = geometry::media_box(*access, page.get());
        out.push_back({box.width, box.height});
    }
    return out;
}

// A scan of level "text" lines, tilted by `degrees` (counterclockwise as seen).
Bytes tilted_scan(float degrees) {
    // Draws 28 bars, 8 pixels high and 24 apart, each broken into 8 words of 50 pixels with gaps
    // of 10. The first bar starts at row 60 and the last ends at row 716, so a small tilt about
    // the middle keeps them on the page.
    cleanup::Grey g(600, 780, 1, 255);
    for (std::uint32_t top = 60; top + 8 < 720; top += 24)
        for (std::uint32_t x = 60; x + 60 < 600; x += 60)
            for (std::uint32_t y = top; y < top + 8; ++y)
                for (std::uint32_t dx = 0; dx < 50; ++dx) *g.at(x + dx, y) = 10;
    // The fill is the paper's own white, so corners uncovered by the turn do not become dark
    // wedges that would count as ink or as an edge.
    const cleanup::Grey turned = cleanup::rotate(g, degrees, 255);
    // The picture has as many pixels as the page has points, so a render at scale 1 needs no
    // resampling that could blur the bars.
    return tavotest::make_scan_pdf(600, 780, 600, 780, turned.pixels);
}

// Page `index` rendered the way it is shown (turned by its /Rotate), one pixel per point.
geometry::RgbaBitmap shown_render(const Bytes& pdf, int index) {
    auto access = library::pdfium();
    auto doc = loading::open_own(access, pdf);
    auto page = library::load_page(*access, doc.get(), index);
    // The visible box is measured before the page's turn. PDFium reports the turn in quarters, so
    // an odd number swaps the sides: a 200 × 150 page with /Rotate 90 is rendered at 150 × 200.
    geometry::PixelSize size = geometry::rounded_size(geometry::visible_box(*access, page.get()), 1);
    if (access->FPDFPage_GetRotation(page.get()) % 2 == 1) std::swap(size.width, size.height);
    return geometry::render_pixels(*access, page.get(), size, true);
}

}  // namespace

// Most rows hold a single fault, so the text shows which check spoke. A margin of 306 is half the
// width of 612 and leaves exactly nothing, and two pages with a gap of 800 need more than the 772
// points between margins of 10.
TEST(ComposeLayout, RefusalsComeInTheirOrderWithTheirTexts) {
    Files files;
    // The file has pages 0 to 2. The row that asks for index 7 expects the path and that same
    // zero-based number in its message.
    const std::string& three = files.add(tavotest::make_text_pdf({"A", "B", "C"}));
    const ComposeSource page{three, 0, CropMode::full_page};
    struct Case {
        std::vector<ComposeSource> sources;
        ComposeOptions options;
        std::string error;
    } cases[] = {
        {{}, options(compose::Stacked{}), "invalid input: every page is blank: nothing to compose"},
        {{page}, options(compose::Grid{3, 0}), "invalid input: grid needs at least 1 column and 1 row"},
        {{page}, options(compose::Stacked{}, 612, 792, 306),
         "layout failed: margins and gaps leave no room on the page"},
        {{page}, options(compose::Grid{2, 2}, 612, 792, 306),
         "layout failed: margins and gaps leave no room on the page"},
        {{page}, options(compose::Packed{}, 612, 792, 306), "layout failed: margins leave no room on the page"},
        {{page, page}, options(compose::Stacked{}, 612, 792, 10, 800),
         "layout failed: margins and gaps leave no room on the page"},
        // Sizes that are not numbers are refused, not drawn.
        {{page}, options(compose::Stacked{}, NAN), "layout failed: margins and gaps leave no room on the page"},
        {{page}, options(compose::Grid{1, 1}, 612, INFINITY),
         "layout failed: margins and gaps leave no room on the page"},
        {{page}, options(compose::Packed{}, 612, 792, 0, NAN), "layout failed: margins leave no room on the page"},
        {{page}, options(compose::Packed{}, 10, 792), "layout failed: too many items to fit on one page"},
        {{page, {three, 7, CropMode::full_page}}, options(compose::Stacked{}), "invalid input: " + three + " has no page 7"},
        {{page, {"/no/such/file.pdf", 0, CropMode::full_page}}, options(compose::Stacked{}),
         "PDF error: couldn't open /no/such/file.pdf: No such file or directory"},
    };
    // The whole message is compared, so a refusal for another reason fails too. The rows with NAN
    // matter because each ordering comparison with it is false: a check that only asks whether the
    // room is at most zero would let it through.
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { compose::compose_layout(c.sources, c.options); }), c.error);
    // An empty list has two different messages: compose refuses it before any layout, while
    // compose_layout answers as if each page had been blank.
    EXPECT_EQ(error_of([&] { compose::compose({}, options(compose::Stacked{})); }),
              "invalid input: no sources to compose");
}

// The halves meet at 792 / 2 = 396. Since y grows upwards, the top half is the one that starts at
// 396 and the bottom half the one that starts at 0.
TEST(ComposeLayout, CropModesCutTheMediaBox) {
    Files files;
    const std::string& path = files.add(tavotest::make_text_pdf({"A"}));
    const auto layout = [&](CropMode mode) {
        // The lambda returns the crop by value. A reference would point into the vector of sheets,
        // which is gone at the end of this statement.
        return compose::compose_layout({{path, 0, mode}}, options(compose::Grid{1, 1})).at(0).pieces.at(0).crop;
    };
    EXPECT_EQ(layout(CropMode::full_page), (Rect{0, 0, 612, 792}));
    EXPECT_EQ(layout(CropMode::top_half), (Rect{0, 396, 612, 396}));
    EXPECT_EQ(layout(CropMode::bottom_half), (Rect{0, 0, 612, 396}));
}

TEST(ComposeLayout, GridFillsCellsRowByRowOverSheets) {
    Files files;
    const std::string& path = files.add(tavotest::make_text_pdf({"A", "B", "C", "D", "E"}, 300, 400));
    std::vector<ComposeSource> sources;
    for (std::uint32_t i = 0; i < 5; ++i) sources.push_back({path, i, CropMode::full_page});
    // Two columns and two rows take four of the five pages, so the fifth opens a second sheet. It
    // lands in that sheet's upper left cell, whose lower edge is at 6 + 390 = 396.
    const auto pages = compose::compose_layout(sources, options(compose::Grid{2, 2}, 612, 792, 6, 0));
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].pieces.size(), 4u);
    ASSERT_EQ(pages[1].pieces.size(), 1u);
    // Cells of 300 × 390: the 300 × 400 pages shrink to 292.5 × 390, centred in their cells.
    EXPECT_EQ(pages[1].pieces[0], (ComposedPiece{4, {0, 0, 300, 400}, {9.75f, 396, 292.5f, 390}, 0}));
    // Index 3 is the last cell, lower right. Its page starts 6 + 300 + 3.75 = 309.75 across, where
    // 3.75 is half of the 7.5 points the shrunken page leaves free in the cell's width.
    EXPECT_EQ(pages[0].pieces[3].target, (Rect{309.75f, 6, 292.5f, 390}));
    // A product of columns and rows past 32 bits is one sheet, not a wrapped zero.
    const auto wide = compose::compose_layout(sources, options(compose::Grid{65536, 65536}, 1e9f, 1e9f));
    // 65536 × 65536 is exactly 2 to the power 32, the smallest product that wraps to zero. The
    // sheet of 1e9 points keeps each cell about 15259 points wide, so the layout is not refused
    // for want of room.
    EXPECT_EQ(wide.size(), 1u);
}

TEST(ComposeLayout, StackedKeepsNaturalSizeOrShrinksAllAlike) {
    Files files;
    const std::string& small = files.add(tavotest::make_pdf({{100, 50, square(0, 0, 100, 50)}}));
    const auto one = compose::compose_layout({{small, 0, CropMode::full_page}}, options(compose::Stacked{}));
    // The page keeps its size, is centred across at (612 − 100) / 2 = 256 and hangs from the top
    // edge at 792 − 50 = 742.
    EXPECT_EQ(one.at(0).pieces.at(0).target, (Rect{256, 742, 100, 50}));

    const std::string& tall = files.add(tavotest::make_pdf({{612, 792, square(0, 0, 10, 10)}}));
    const ComposeSource page{tall, 0, CropMode::full_page};
    // Three full pages need 2376 points, but the margins leave 772 and the two gaps take 12 of
    // those. The remaining 760 give each page about 253.3, a scale near 0.32.
    const auto three = compose::compose_layout({page, page, page}, options(compose::Stacked{}, 612, 792, 10, 6));
    ASSERT_EQ(three.size(), 1u);
    float used = 0;
    for (const auto& piece : three[0].pieces) used += piece.target.height;
    EXPECT_NEAR(used + 2 * 6, 792 - 20, 0.01);
    // The stack fills the room completely, so the third piece ends on the bottom margin. The small
    // tolerance allows for float rounding in the summed heights.
    EXPECT_NEAR(three[0].pieces[2].target.y, 10, 0.01);
    // Compares the width ratio of one piece with the height ratio of another, which shows in one
    // line that proportions are kept and that the scale is shared.
    EXPECT_FLOAT_EQ(three[0].pieces[0].target.width / 612, three[0].pieces[1].target.height / 792);
}

TEST(ComposeLayout, PackedTakesTheLargestScaleThatFits) {
    Files files;
    const std::string& small = files.add(tavotest::make_pdf({{100, 50, square(0, 0, 100, 50)}}));
    const ComposeSource piece{small, 0, CropMode::full_page};
    // A scale of 6 would fit here, with two pieces 600 wide and 300 high, yet 4 is expected:
    // enlargement stops there. At 4 a row has no room for a second piece 400 wide, so they stack,
    // centred at (612 − 400) / 2 = 106.
    const auto four = compose::compose_layout({piece, piece}, options(compose::Packed{}, 612, 792, 0, 0, true));
    EXPECT_EQ(four[0].pieces[0].target, (Rect{106, 592, 400, 200}));
    EXPECT_EQ(four[0].pieces[1].target, (Rect{106, 392, 400, 200}));

    // Twelve pieces at scale 4 would need twelve rows of 200 points. Two to a row, six rows of 50
    // × s fit up to s = 792 / 300 = 2.64, so the answer must lie strictly between natural size and
    // the limit of 4.
    const std::vector<ComposeSource> many(12, piece);
    const auto fitted = compose::compose_layout(many, options(compose::Packed{}, 612, 792, 0, 0, true));
    const float s = fitted[0].pieces[0].target.width / 100;
    EXPECT_GT(s, 1.0f);
    EXPECT_LT(s, 4.0f);
    // No piece may run off the bottom of the sheet, which is what too large a scale would cause. A
    // hundredth of a point is allowed for rounding.
    for (const auto& p : fitted[0].pieces) EXPECT_GE(p.target.y, -0.01f);
}

TEST(ComposeLayout, AutoCropDropsBlankPagesAndOpensEachFileOnce) {
    Files files;
    std::vector<tavotest::PageSpec> blank(10, tavotest::PageSpec{});
    // Only index 6 gets content, with baselines at 600 and 550. The nine other pages have nothing
    // to show and must vanish from the layout without leaving empty places.
    blank[6].content = "BT /F1 36 Tf 100 600 Td (Receipt 42) Tj 0 -50 Td (Total 17.50) Tj ET";
    const std::string& path = files.add(tavotest::make_pdf(blank));
    std::vector<ComposeSource> sources;
    for (std::uint32_t i = 0; i < 10; ++i) sources.push_back({path, i, CropMode::automatic});

    const auto pages = compose::compose_layout(sources, options(compose::Stacked{}));
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].pieces.size(), 1u);
    const ComposedPiece& piece = pages[0].pieces[0];
    // The slot is the index in the caller's source list, not the position among the pages kept.
    // compose_pages looks the source up by it, so dropping blank pages must not renumber the rest.
    EXPECT_EQ(piece.slot, 6u);
    EXPECT_EQ(piece.angle, 0);
    // The ink bounds, padded by 4 points: from the first letter to below the second line.
    EXPECT_NEAR(piece.crop.x, 98, 3);
    EXPECT_NEAR(piece.crop.y, 543, 4);
    // Capitals of a 36 point font rise about 26 points above the baseline at 600, and the padding
    // of 4 brings the top edge to about 630.
    EXPECT_NEAR(piece.crop.y + piece.crop.height, 630, 4);

    // Takes away the one page with ink. With nine blank pages left the call must refuse, rather
    // than return an empty list of sheets.
    sources.erase(sources.begin() + 6);
    EXPECT_EQ(error_of([&] { compose::compose_layout(sources, options(compose::Stacked{})); }),
              "invalid input: every page is blank: nothing to compose");

    auto access = library::pdfium();
    // Nine sources name the same path, and a single open document has to serve them.
    EXPECT_EQ(compose::open_sources(access, sources).size(), 1u);
}

TEST(ComposeLayout, LetsOthersAtPdfiumBetweenPages) {
    Files files;
    // Automatic crop makes the layout measure the page content, which gives the other thread
    // something to interrupt. The large square keeps each page from being dropped as blank, so the
    // sheet count below is fixed.
    constexpr std::uint32_t kPages = 60;
    const std::string& path = files.add(tavotest::make_pdf(
        std::vector<tavotest::PageSpec>(kPages, tavotest::PageSpec{.content = square(100, 100, 300, 400)})));
    std::vector<ComposeSource> sources;
    for (std::uint32_t i = 0; i < kPages; ++i) sources.push_back({path, i, CropMode::automatic});

    // Another thread asking for PDFium all along has it while the layout still runs,
    // again and again, not once it has ended: the window drawing a page, and
    // background work such as thumbnails, which goes only when nobody else waits.
    for (const bool background : {false, true}) {
        // launch::async forces a thread of its own; a deferred call would run only when asked for
        // its result. The future waits in its destructor, so the captured sources outlive the
        // layout even when an assertion leaves the test early.
        auto layout =
            std::async(std::launch::async, [&] { return compose::compose_layout(sources, options(compose::Grid{4, 4})); });
        int turns_during = 0;
        const auto ready = [&](auto wait) { return layout.wait_for(wait) == std::future_status::ready; };
        // Asks again soon after each turn, well within the time a page takes, so a
        // waiter is at every page boundary however fast pages are measured; not at
        // once, which would also count the moments the layout is between leaving
        // and asking again. The first wait lets the layout take PDFium first.
        for (bool done = ready(std::chrono::milliseconds(2)); !done; done = ready(std::chrono::milliseconds(0))) {
            ASSERT_TRUE(background ? tavocore_pdfium_enter_background(nullptr) : tavocore_pdfium_enter(nullptr));
            tavocore_pdfium_leave();
            // A turn counts only if the layout is still running after it. Otherwise a wait that
            // ended because the whole layout had finished would look like a turn between pages.
            if (!ready(std::chrono::milliseconds(0))) ++turns_during;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // About one turn a page: each waiter goes as soon as the page in hand is done.
        EXPECT_GE(turns_during, int(kPages) / 2) << background;
        // Also rethrows anything the layout threw in its thread, so a failure there is not lost.
        const std::vector<ComposedPage> pages = layout.get();
        ASSERT_EQ(pages.size(), 4u);
        // Sixteen cells a sheet put 48 pages on the first three sheets and 12 on the fourth, whose
        // last piece is source 59. Giving way to others must neither lose nor reorder pages.
        EXPECT_EQ(pages[3].pieces.back().slot, kPages - 1);
    }
}

TEST(ComposeLayout, AutoCropStraightensATiltedScan) {
    Files files;
    const std::string& level = files.add(tilted_scan(0));
    const std::string& tilted = files.add(tilted_scan(2));
    const auto straight = compose::compose_layout({{level, 0, CropMode::automatic}}, options(compose::Stacked{}));
    // A level scan must come out at exactly zero, so that a page in no need of turning is not
    // resampled for a tiny angle.
    EXPECT_EQ(straight[0].pieces[0].angle, 0);
    const auto turned = compose::compose_layout({{tilted, 0, CropMode::automatic}}, options(compose::Stacked{}));
    // Only the size of the turn is tested here, not its direction. That the direction is right
    // follows from AStraightenedScanComesOutLevel, where a wrong sign would double the tilt.
    EXPECT_NEAR(std::fabs(turned[0].pieces[0].angle), 2, 0.15);
    // A full-page picture is a scan: never blank, even when white.
    const std::string& white = files.add(tavotest::make_scan_pdf(300, 300, 4, 4, std::vector<std::uint8_t>(16, 255)));
    // The picture is 4 × 4 white pixels stretched over the page. Were it taken for blank, the only
    // source would be gone and the call would throw instead of returning one sheet.
    EXPECT_EQ(compose::compose_layout({{white, 0, CropMode::automatic}}, options(compose::Stacked{})).size(), 1u);
}

TEST(ComposeRender, PiecesShowTheirCropAtTheirTarget) {
    Files files;
    const std::string& path = files.add(
        tavotest::make_pdf({{300, 300, square(100, 100, 50, 50) + square(165, 100, 20, 50, "1 0 0")}}));
    // The crop (90, 90, 70, 70) doubled onto (10, 20): the blue square lands at 30…130, 40…140.
    const ComposedPage sheet{{{0, {90, 90, 70, 70}, {10, 20, 140, 140}, 0}}};
    // The second sheet has no pieces and must still become a page of the full size, so the number
    // of pages equals the number of sheets given.
    const Bytes pdf = compose::compose_pages({{path, 0, CropMode::automatic}}, {sheet, {}}, 200, 200);
    EXPECT_EQ(sizes_of(pdf), (std::vector<PageSize>{{200, 200}, {200, 200}}));
    // The samples lie 5 points inside or outside the square's edges, clear of blended edge pixels.
    // Without clipping, the red bar would cover 160 to 200 across and 40 to 140 up, so the point
    // (180, 90) tells whether the crop cuts.
    const auto bmp = tavotest::render_page(pdf, 0, 1);
    EXPECT_TRUE(is_blue(colour_at(bmp, 35, 45)));
    EXPECT_TRUE(is_blue(colour_at(bmp, 125, 135)));
    EXPECT_EQ(colour_at(bmp, 25, 45), kWhite);
    EXPECT_EQ(colour_at(bmp, 35, 35), kWhite);
    // The red bar right of the crop stays cut off.
    EXPECT_EQ(colour_at(bmp, 180, 90), kWhite);
    EXPECT_EQ(tavotest::inked_pixels(tavotest::render_page(pdf, 1, 1)), 0u);

    // A page whose boxes do not start at the origin, also shown turned: its crop's
    // lower-left corner still lands on the target's.
    for (const char* rotate : {"0", "90"}) {
        // With this media box the square at 100 to 150 sits 50 to 100 points from the page's
        // corner. Code that took the origin for the corner would draw it 50 points off in both
        // directions.
        const Bytes moved = tavotest::with_page_entry(
            tavotest::with_page_entry(tavotest::make_pdf({{300, 300, square(100, 100, 50, 50)}}), 0, "/MediaBox",
                                      "[50 50 350 350]"),
            0, "/Rotate", rotate);
        const std::string& offset = files.add(moved);
        const auto laid = compose::compose_layout({{offset, 0, CropMode::full_page}}, options(compose::Grid{1, 1}, 300, 300));
        const Bytes drawn = compose::compose_pages({{offset, 0, CropMode::full_page}}, laid, 300, 300);
        const auto shown = tavotest::render_page(drawn, 0, 1);
        // The square covers 50 × 50 = 2500 pixels at one pixel per point. The exact count shows
        // that it was neither clipped nor scaled, whichever way the page is turned.
        EXPECT_EQ(tavotest::inked_pixels(shown), 2500u) << rotate;
        // Unturned the square sits 50 points in from the lower left; a quarter turn
        // clockwise takes it to the upper left.
        EXPECT_TRUE(is_blue(colour_at(shown, 75, rotate[0] == '0' ? 75 : 225))) << rotate;
    }

    // Twice as wide a target as the crop keeps scale 1 at the lower-left corner.
    const ComposedPage wide{{{0, {100, 100, 50, 50}, {0, 0, 100, 50}, 0}}};
    // The scale is the smaller of 100 / 50 and 50 / 50, so the piece fills only the left half of
    // its target: x = 45 is blue and x = 55 is bare paper.
    const auto kept = tavotest::render_page(compose::compose_pages({{path, 0, CropMode::automatic}}, {wide}, 200, 200));
    EXPECT_TRUE(is_blue(colour_at(kept, 45, 45)));
    EXPECT_EQ(colour_at(kept, 55, 25), kWhite);
}

TEST(ComposeRender, RefusalsOfGivenSheets) {
    Files files;
    const std::string& path = files.add(tavotest::make_text_pdf({"A"}));
    const std::vector<ComposeSource> two{{path, 0, CropMode::full_page}, {path, 0, CropMode::full_page}};
    const ComposedPiece good{0, {0, 0, 612, 792}, {0, 0, 306, 396}, 0};
    // The piece under test comes second, behind a good one, so a check that stopped at the first
    // piece of a sheet would be caught.
    auto with = [&](ComposedPiece p) { return std::vector<ComposedPage>{{{good, p}}}; };
    ComposedPiece slot2 = good, flat = good, nan_target = good, nan_angle = good;
    // Two sources make slots 0 and 1 valid, and 2 is the first index past the end.
    slot2.slot = 2;
    flat.crop.height = 0;
    nan_target.target.x = NAN;
    nan_angle.angle = INFINITY;
    // Some rows carry two faults to fix the order of checks: the one with both slot 2 and a width
    // of 0 expects the page size message, so the size is judged before the pieces.
    struct Case {
        std::vector<ComposeSource> sources;
        std::vector<ComposedPage> pages;
        float w, h;
        std::string error;
    } cases[] = {
        {{}, with(good), 612, 792, "invalid input: nothing to compose"},
        {two, {}, 612, 792, "invalid input: nothing to compose"},
        {two, with(slot2), 0, 792, "invalid input: the page size must be positive"},
        {two, with(good), 612, NAN, "invalid input: the page size must be positive"},
        {two, with(good), INFINITY, 792, "invalid input: the page size must be positive"},
        {two, with(slot2), 612, 792, "invalid input: a piece has no source or no size"},
        {two, with(flat), 612, 792, "invalid input: a piece has no source or no size"},
        {two, with(nan_target), 612, 792, "invalid input: a piece has no source or no size"},
        {two, with(nan_angle), 612, 792, "invalid input: a piece has no source or no size"},
        {{{"/no/such.pdf", 0, CropMode::full_page}}, with(good), 612, 792,
         "PDF error: couldn't open /no/such.pdf: No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { compose::compose_pages(c.sources, c.pages, c.w, c.h); }), c.error);
}

TEST(ComposeRender, AnnotationsAreDrawnIntoThePiece) {
    annotations::NewAnnotation box;
    box.kind = annotations::Shape{annotations::ShapeKind::rectangle, {50, 50, 100, 100}, 4, annotations::RgbColor{1, 0, 0}};
    box.color = {1, 0, 0};
    Files files;
    // The page's own content is empty, so red at its middle can come only from the annotation.
    // Copying the page content alone would leave the sheet white.
    const std::string& path = files.add(annotations::add_annotation(tavotest::make_pdf({{200, 200, ""}}), box).pdf);
    const Bytes pdf = compose::compose({{path, 0, CropMode::full_page}}, options(compose::Grid{1, 1}, 200, 200));
    EXPECT_TRUE(is_red(colour_at(tavotest::render_page(pdf), 100, 100)));
}

TEST(ComposeRender, TurnedPagesComeOutAsTheyAreShown) {
    Files files;
    // A 200 × 100 page with a mark at its left end, shown turned a quarter clockwise:
    // the mark is at the top of a 100 × 200 page.
    const Bytes sideways = tavotest::with_page_entry(tavotest::make_pdf({{200, 100, square(10, 30, 30, 40)}}), 0,
                                                     "/Rotate", "90");
    const std::string& path = files.add(sideways);
    const auto pages = compose::compose_layout({{path, 0, CropMode::full_page}}, options(compose::Grid{1, 1}, 100, 200));
    // The crop is given in the page as shown, 100 wide and 200 high, although the stored page is
    // 200 × 100. Callers can therefore place crops without knowing about /Rotate.
    EXPECT_EQ(pages[0].pieces[0].crop, (Rect{0, 0, 100, 200}));
    // The clockwise turn takes a point (x, y) to (y, 200 − x), so the mark covers 30 to 70 across
    // and 160 to 190 up. The top half starts at 100, which puts the mark at 60 to 90 on this
    // sheet.
    const Bytes pdf = compose::compose({{path, 0, CropMode::top_half}}, options(compose::Grid{1, 1}, 100, 100));
    const auto bmp = tavotest::render_page(pdf);
    EXPECT_TRUE(is_blue(colour_at(bmp, 50, 75)));
    EXPECT_EQ(tavotest::inked_pixels(bmp, 1, {0, 0, 100, 40}, 100), 0u);

    // Auto crop finds the mark where it is shown.
    const auto cropped = compose::compose_layout({{path, 0, CropMode::automatic}}, options(compose::Stacked{}));
    const Rect& crop = cropped[0].pieces[0].crop;
    // The mark's top at 190 plus the padding of 4 gives 194, and its shown width of 40 with
    // padding on both sides gives 48. Measured unturned, the width would be 38.
    EXPECT_NEAR(crop.y + crop.height, 194, 2);
    EXPECT_NEAR(crop.width, 48, 2);
}

TEST(ComposeRender, AStraightenedScanComesOutLevel) {
    Files files;
    const std::string& path = files.add(tilted_scan(2.5f));
    const Bytes pdf = compose::compose({{path, 0, CropMode::automatic}}, options(compose::Grid{1, 1}, 600, 780));
    const auto bmp = tavotest::render_page(pdf);
    const cleanup::Grey grey = raster::grey(bmp);
    // Zero is not an exact measure of level: the search also answers zero for small leftover
    // tilts, such as the 0.2 degrees tried in the cleanup tests.
    EXPECT_EQ(cleanup::straightening(grey), 0.0f);
    // An empty sheet would have a straightening of zero as well. The scan holds 28 × 8 × 8 × 50 =
    // 89600 dark pixels, so 10000 is a low bar that still rules out a lost picture.
    EXPECT_GT(tavotest::inked_pixels(bmp), 10000u);
}

TEST(ComposeRender, ResourcesSharedByPiecesAreStoredOnce) {
    Files files;
    const std::string& path = files.add(tavotest::make_text_pdf({"A", "B", "C", "D", "E"}));
    std::vector<ComposeSource> sources;
    for (std::uint32_t i = 0; i < 5; ++i) sources.push_back({path, i, CropMode::full_page});
    // Five pages, two to a sheet, spread the font over three sheets. It must be shared between
    // sheets as well as between the two pieces of one sheet.
    const Bytes pdf = compose::compose(sources, options(compose::Grid{2, 1}, 792, 612));
    auto q = tavotest::open_qpdf(pdf);
    std::size_t fonts = 0;
    for (auto& object : q->getAllObjects())
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Font")) ++fonts;
    EXPECT_EQ(fonts, 1u);
    EXPECT_EQ(tavotest::page_markers(pdf), (std::vector<std::string>{"A B", "C D", "E"}));

    // A font that refers to objects of its own (its descriptor) is stored once too.
    auto described = tavotest::open_qpdf(tavotest::make_text_pdf({"A", "B", "C", "D", "E"}));
    // getAllObjects returns a vector made before the loop, so the descriptors added inside do not
    // disturb the iteration. The handles refer to the document's own objects, so replaceKey
    // changes the document that is written out below.
    for (auto& object : described->getAllObjects())
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Font"))
            object.replaceKey("/FontDescriptor", described->makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [-166 -225 1000 931] "
                "/ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >>")));
    const std::string& with_descriptor = files.add(tavotest::write_qpdf(*described));
    for (auto& source : sources) source.path = with_descriptor;
    auto composed = tavotest::open_qpdf(compose::compose(sources, options(compose::Grid{2, 1}, 792, 612)));
    std::size_t descriptors = 0;
    for (auto& object : composed->getAllObjects())
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/FontDescriptor")) ++descriptors;
    // Copying the font afresh for each piece would bring along one descriptor each time. Counting
    // descriptors shows that objects reached through a shared one are shared too.
    EXPECT_EQ(descriptors, 1u);
    // Sheets alike in every way stay separate pages.
    const Bytes blank = compose::compose_pages(sources, {{}, {}, {}}, 100, 100);
    EXPECT_EQ(tavotest::page_count(blank), 3);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 8), "%PDF-1.7");
}

TEST(ComposeSources, AFilePdfiumRefusesIsReadFromItsRepairAsElsewhere) {
    // PDFium alone refuses it ("file not in PDF format or corrupted"); the other
    // operations read its three pages from QPDF's repair.
    Files files;
    const std::string& path = files.add(tavotest::junk_prefixed_pdf());
    const std::vector<ComposeSource> sources{{path, 0, CropMode::full_page}, {path, 2, CropMode::full_page}};
    // The sheet is 1224 = 2 × 612 points wide, so two Letter pages fit side by side at full size.
    // The sources are pages 0 and 2 of the file, which carry the texts Three and Five.
    const auto laid = compose::compose_layout(sources, options(compose::Grid{2, 1}, 1224, 792));
    ASSERT_EQ(laid.size(), 1u);
    EXPECT_EQ(laid[0].pieces.size(), 2u);
    // Both routes are tried, sheets handed over by the caller and compose in one call, so the
    // repair has to be reached from either.
    const Bytes pdf = compose::compose_pages(sources, laid, 1224, 792);
    EXPECT_EQ(tavotest::page_markers(pdf), (std::vector<std::string>{"Three Five"}));
    EXPECT_EQ(tavotest::page_markers(compose::compose(sources, options(compose::Grid{2, 1}, 1224, 792))),
              (std::vector<std::string>{"Three Five"}));
}

TEST(ComposeSources, PagesAreThoseEveryOtherCallReads) {
    struct Case {
        std::string name;
        Bytes pdf;
        std::vector<std::string> shown;  // each page's text, one page a sheet
    };
    const std::vector<Case> cases = {
        // PDFium alone loads no first page: its /Type names a node, though it has no
        // /Kids. The repaired reading documentInfo counts makes it a page.
        {"a page typed as a node",
         tavotest::page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R] /Count 2 >>", 2,
                                 {{30, "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 612 792] "
                                       "/Resources << /Font << /F1 20 0 R >> >> /Contents 50 0 R >>"}}),
         {"A", "B"}},
        {"a page only PDFium reads", tavotest::page_in_updated_object_stream_pdf(), {"Seven"}},
        {"a damaged font program", tavotest::damaged_font_stream_pdf(), {"Font"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        const std::string& path = files.add(c.pdf);
        // The count comes from document_info, the number a caller would use to pick page indexes.
        // If composing read the file differently, an index valid there could be refused or name
        // another page.
        ASSERT_EQ(document_info(path).page_count, c.shown.size());
        std::vector<ComposeSource> sources;
        for (std::uint32_t i = 0; i < c.shown.size(); ++i) sources.push_back({path, i, CropMode::full_page});
        Bytes pdf;
        // Comparing the message with "no error" rather than just expecting no throw makes a
        // failure print its reason. The lambda assigns to pdf by reference, so the result can be
        // read afterwards.
        ASSERT_EQ(error_of([&] { pdf = compose::compose(sources, options(compose::Grid{1, 1})); }), "no error");
        EXPECT_EQ(tavotest::page_markers(pdf), c.shown);
    }
}

// Composing more files than the engine keeps leaves the documents open elsewhere kept.
TEST(ComposeSources, LeaveTheKeptDocumentsKept) {
    Files files;
    std::vector<ComposeSource> sources;
    // The bound is inclusive, which makes one file more than the number of documents kept. Their
    // texts differ, so no two files have the same bytes.
    for (std::size_t i = 0; i <= loading::kKeptDocuments; ++i)
        sources.push_back({files.add(tavotest::make_text_pdf({"Doc " + std::to_string(i)})), 0, CropMode::full_page});
    const Bytes open = tavotest::make_text_pdf({"Open"});
    {
        // The block ends the hold on PDFium before compose is called, which needs it too.
        // Forgetting everything first makes the later count independent of the tests that ran
        // before.
        auto access = library::pdfium();
        loading::forget_all(access);
        loading::open_shared(access, open);
    }
    const Bytes composed = compose::compose(sources, options(compose::Grid{1, 1}));
    {
        auto access = library::pdfium();
        // The one document is what open_shared left behind. Documents opened for composing must
        // not join the kept ones, where they would push out those in use elsewhere.
        EXPECT_EQ(loading::kept_documents(access), 1u);
    }
    EXPECT_EQ(tavotest::page_markers(composed).size(), sources.size());
}

TEST(ComposeSources, ADamagedStreamIsCopiedAsItIs) {
    Files files;
    const std::string& path = files.add(tavotest::damaged_font_stream_pdf());
    const Bytes pdf = compose::compose({{path, 0, CropMode::full_page}}, options(compose::Stacked{}));
    auto read = tavotest::open_qpdf(pdf);
    int copies = 0;
    // Looks for the damaged bytes by length first and then by content. The raw data is read, not
    // the decoded, because these bytes do not have to decode for the copy to be right.
    for (auto object : read->getAllObjects())
        if (object.isStream() && object.getRawStreamData()->getSize() == tavotest::damaged_flate_data().size()) {
            auto raw = object.getRawStreamData();
            copies += std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()) ==
                      tavotest::damaged_flate_data();
        }
    // Exactly one copy means that the stream was neither dropped, nor encoded anew, nor stored
    // twice.
    EXPECT_EQ(copies, 1);
}

TEST(ComposeSources, APageShowingNothingIsSkippedAlike) {
    // A crop box wholly outside the media box shows nothing; the layout must not hand
    // composePages a piece it refuses.
    Files files;
    const std::string& shown = files.add(tavotest::make_pdf({{200, 200, square(50, 50, 50, 50)}}));
    const std::string& outside = files.add(tavotest::with_page_entry(
        tavotest::make_pdf({{200, 200, square(50, 50, 50, 50)}}), 0, "/CropBox", "[500 500 600 600]"));
    const std::string& scan_outside =
        files.add(tavotest::with_page_entry(tilted_scan(0), 0, "/CropBox", "[-300 -300 -100 -100]"));
    for (CropMode mode : {CropMode::automatic, CropMode::full_page}) {
        // The two pages that show nothing come first, so the page that does show keeps slot 2. The
        // same list goes to compose_pages, where a renumbered slot would draw the wrong page.
        const std::vector<ComposeSource> sources{{outside, 0, mode}, {scan_outside, 0, mode}, {shown, 0, mode}};
        const auto laid = compose::compose_layout(sources, options(compose::Grid{1, 2}, 200, 400));
        for (const auto& sheet : laid)
            for (const auto& piece : sheet.pieces) {
                EXPECT_GT(piece.crop.width, 0) << int(mode);
                EXPECT_GT(piece.crop.height, 0) << int(mode);
            }
        // Feeds the layout back unchanged. compose_pages refuses a piece whose crop has no size,
        // so a layout that kept a page outside its crop box would fail here.
        EXPECT_NO_THROW(compose::compose_pages(sources, laid, 200, 400)) << int(mode);
        EXPECT_NO_THROW(compose::compose(sources, options(compose::Grid{1, 2}, 200, 400))) << int(mode);
    }
}

TEST(ComposeSources, TurnedPagesWithUnusualContentCompose) {
    // Pages the other operations read, each shown turned a quarter so that its
    // content must be transformed: no /Contents, /Contents naming a missing object,
    // a content array holding a null, and a form drawn without a /BBox.
    const std::string square_ops = "0 0 1 rg 10 30 30 40 re f";
    auto page = [](const std::string& extra) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 "
               "/Resources << /XObject << /Fm 5 0 R >> >> " + extra + " >>";
    };
    // The length is computed from the data, so the stream dictionary is correct and the oddity of
    // each case stays the one it is named for.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    struct Case {
        const char* name;
        std::string contents;
        std::string drawn;  // the content stream's data
        // True demands ink in the output, while false demands nothing: those cases only have to
        // compose to one page without an error.
        bool inked;
    } cases[] = {
        {"no contents", "", square_ops, false},
        {"missing object", "/Contents 9 0 R", square_ops, false},
        {"array with a null", "/Contents [null 4 0 R null]", square_ops, true},
        {"form without bbox", "/Contents 4 0 R", "/Fm Do", false},
    };
    for (const auto& c : cases) {
        // Objects 4 and 5 are present in each file, whether or not the page uses them. Object 9 is
        // defined nowhere, and a PDF reference to an undefined object counts as null.
        const Bytes pdf = tavotest::raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                             {3, page(c.contents)},
                                             {4, stream("", c.drawn)},
                                             {5, stream("/Type /XObject /Subtype /Form", square_ops)}},
                                            "/Root 1 0 R");
        Files files;
        const std::string& path = files.add(pdf);
        Bytes out;
        ASSERT_NO_THROW(out = compose::compose({{path, 0, CropMode::full_page}}, options(compose::Grid{1, 1}, 100, 200)))
            << c.name;
        EXPECT_EQ(tavotest::page_count(out), 1) << c.name;
        if (c.inked) EXPECT_GT(tavotest::inked_pixels(tavotest::render_page(out)), 0u) << c.name;
    }
}

TEST(ComposeRender, EachPieceShowsItsPageAsPdfiumDrawsIt) {
    // Pages drawn one to a sheet of their shown size must look as PDFium draws them:
    // a nested page tree whose resources, media box and turn are inherited, content
    // split over two streams, a page turned upright, an annotation drawn in, one font
    // used by every page, a page shown on two sheets and a resource that names a page.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // Each page shows this text and the mark, which brings in both inherited resources. The mark
    // is a black square of 30 × 30 points whose dictionary refers back to page object 5, so
    // copying resources meets a cycle.
    const std::string text = "BT /F1 18 Tf 20 100 Td (Shared font) Tj ET /Mark Do ";
    // Objects 11 and 12 split one path: the first ends after a line segment inside an open q, the
    // second closes, fills and restores. Wrapping or transforming the streams one by one would
    // break the shape. Page 8 overrides the inherited /Rotate 90 with 270, and page 6 has a box of
    // the usual size that starts at (30, 20).
    const Bytes raw = tavotest::raw_pdf(
        {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
         {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 200 150] "
             "/Resources << /Font << /F1 10 0 R >> /XObject << /Mark 16 0 R >> >> >>"},
         {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>"},
         {4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 /Rotate 90 >>"},
         {5, "<< /Type /Page /Parent 3 0 R /Contents [11 0 R 12 0 R] >>"},
         {6, "<< /Type /Page /Parent 3 0 R /MediaBox [30 20 230 170] /Contents 13 0 R >>"},
         {7, "<< /Type /Page /Parent 4 0 R /Contents 13 0 R >>"},
         {8, "<< /Type /Page /Parent 4 0 R /Rotate 270 /Contents 13 0 R /Annots [14 0 R] >>"},
         {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
         {11, stream("", text + "q 0 0 1 rg 10 10 m 60 10 l")},
         {12, stream("", "60 40 l h f Q")},
         {13, stream("", text + "0 1 0 rg 40 30 50 20 re f")},
         {14, "<< /Type /Annot /Subtype /Square /Rect [120 20 180 60] /F 4 /AP << /N 15 0 R >> >>"},
         {15, stream("/Type /XObject /Subtype /Form /BBox [0 0 60 40]", "1 0 0 rg 0 0 60 40 re f")},
         // A resource that refers back to a page.
         {16, stream("/Type /XObject /Subtype /Form /BBox [0 0 200 150] /Drawn << /On 5 0 R >>",
                     "0 0 0 rg 150 110 30 30 re f")}},
        "/Root 1 0 R");
    // The same pages compressed, packed into object streams.
    auto packed = tavotest::open_qpdf(raw);
    tavotest::WriteOptions streams;
    // In object streams the page and font dictionaries are no longer plain objects in the file, so
    // this second file checks that composing does not depend on how they are stored.
    streams.object_streams = true;
    const Bytes compressed = tavotest::write_qpdf(*packed, streams);
    Files files;
    for (const Bytes* pdf : {&raw, &compressed}) {
        const std::string& path = files.add(*pdf);
        // Pages are grouped by their shown size, since one call has one sheet size: two pages of
        // 200 × 150 with the first repeated, then the two turned ones at 150 × 200. Scale 1 is
        // needed for the comparison of pixels.
        struct Group {
            std::vector<std::uint32_t> pages;
            float width, height;
        } groups[] = {{{0, 1, 0}, 200, 150}, {{2, 3}, 150, 200}};
        for (const Group& group : groups) {
            std::vector<ComposeSource> sources;
            for (const std::uint32_t index : group.pages) sources.push_back({path, index, CropMode::full_page});
            const Bytes sheets =
                compose::compose(sources, options(compose::Grid{1, 1}, group.width, group.height));
            ASSERT_EQ(tavotest::page_count(sheets), static_cast<int>(group.pages.size()));
            for (std::size_t i = 0; i < group.pages.size(); ++i) {
                const auto want = shown_render(*pdf, static_cast<int>(group.pages[i]));
                const auto got = tavotest::render_page(sheets, static_cast<int>(i));
                // The sizes must agree before the pixels are compared, because the loop walks the
                // expected bitmap and reads the other at the same index.
                ASSERT_EQ(got.width, want.width) << group.pages[i];
                ASSERT_EQ(got.height, want.height) << group.pages[i];
                std::size_t differing = 0;
                // Compares single channel values, not whole pixels. A difference of up to 32 out
                // of 255 passes as edge smoothing, but not one value may differ by more.
                for (std::size_t p = 0; p < want.rgba.size(); ++p)
                    if (std::abs(int(want.rgba[p]) - int(got.rgba[p])) > 32) ++differing;
                EXPECT_EQ(differing, 0u) << "page " << group.pages[i] << (pdf == &raw ? " as made" : " packed");
                // Two blank bitmaps would also agree. The mark alone covers about 900 pixels, so
                // 500 shows that the page was really drawn.
                EXPECT_GT(tavotest::inked_pixels(got), 500u) << group.pages[i];
            }
        }
    }
}
