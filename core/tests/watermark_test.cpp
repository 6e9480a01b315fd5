/*
 * Pins down the watermark code from its arithmetic up to the finished page: page boxes and
 * rotation, the matrices and tiles of the layout, the content and resources written, and the
 * preview. Beyond the pure layout, tests build a small PDF in memory, pass it to add_watermark,
 * remove_watermark or preview, and parse or render the bytes that come back. confidential supplies
 * the sample mark, and the small readers beside it pull content items, matrices and geometry out
 * of a result. Page arguments count from 0, an empty page list stands for the whole document, and
 * error messages count from 1.
 */
#include "watermark.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>

#include "export.hpp"
#include "header_footer.hpp"
#include "pages.hpp"
#include "security.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using watermark::Affine;
using watermark::PageGeometry;
using watermark::Watermark;
using watermark::WatermarkPosition;

namespace {

// The expected matrices and tile sizes below are worked out from this text, angle and size, so
// changing one of them changes those numbers.
Watermark confidential(WatermarkPosition position = WatermarkPosition::center) {
    Watermark w;
    w.text = "CONFIDENTIAL";
    w.color = {0.8f, 0.1f, 0.1f};
    w.opacity = 0.3f;
    w.angle = 45;
    w.size = 0.8f;
    w.position = position;
    return w;
}

std::string data_of(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// The content items of page `index`, as their decoded texts.
std::vector<std::string> contents_of(const tavotest::Parsed& parsed, int index) {
    std::vector<std::string> out;
    auto c = const_cast<tavotest::Parsed&>(parsed).page(index).getKey("/Contents");
    if (c.isArray()) {
        for (auto item : c.aitems()) out.push_back(data_of(item));
    } else if (c.isStream()) {
        out.push_back(data_of(c));
    }
    return out;
}

std::vector<std::string> cm_lines(const std::string& marks) {
    static const std::regex line("q ([^\n]*) cm /TavoWM Do Q");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(marks.begin(), marks.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// Reading stops at the first token that is no number, so the closing bracket of an array does no
// harm: "0 -21 744.4 72 ]" gives four values.
std::vector<float> numbers(const std::string& text) {
    std::vector<float> out;
    std::istringstream in(text);
    for (float v; in >> v;) out.push_back(v);
    return out;
}

// Geometry of page 0 of the bytes.
PageGeometry geometry_of(const Bytes& pdf) {
    auto doc = security::load_plain(pdf);
    return PageGeometry::of(doc.pdf(), doc.pdf().getAllPages().at(0).getObjGen());
}

bool has_tavo_wm(const tavotest::Parsed& parsed, int index) {
    auto xobjects = const_cast<tavotest::Parsed&>(parsed).page(index).getKey("/Resources").getKey("/XObject");
    return xobjects.isDictionary() && xobjects.hasKey("/TavoWM");
}

}  // namespace

// ---- Page geometry ----

TEST(PageGeometry, BoxesAndRotations) {
    // The rows cover a CropBox winning over the MediaBox, corners given in reverse, and a CropBox
    // that is too short or no array, which falls back to the MediaBox. In [10 20 /X 110 220] the
    // name is dropped, leaving 10 20 110 220 and thus 100 × 200. Rotation is brought into 0 to
    // 359: -90 becomes 270 and 450 becomes 90, while 45, no quarter turn, and 90.0, a real number,
    // count as 0.
    const Bytes plain = tavotest::make_pdf({{612, 792, ""}});
    struct Case {
        const char* key;
        const char* entry;
        PageGeometry expected;
    } cases[] = {
        {"/CropBox", "[0 0 300 400]", {0, 0, 300, 400, 0}},
        {"/MediaBox", "[612 792 0 0]", {0, 0, 612, 792, 0}},
        {"/CropBox", "[0 0 300]", {0, 0, 612, 792, 0}},
        {"/CropBox", "/Box", {0, 0, 612, 792, 0}},
        {"/CropBox", "[10 20 /X 110 220]", {10, 20, 100, 200, 0}},
        {"/Rotate", "-90", {0, 0, 612, 792, 270}},
        {"/Rotate", "450", {0, 0, 612, 792, 90}},
        {"/Rotate", "45", {0, 0, 612, 792, 0}},
        {"/Rotate", "90.0", {0, 0, 612, 792, 0}},
    };
    for (const auto& c : cases) {
        const auto g = geometry_of(tavotest::with_page_entry(plain, 0, c.key, c.entry));
        EXPECT_EQ(std::tie(g.x, g.y, g.width, g.height, g.rotation),
                  std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height, c.expected.rotation))
            << c.key << " " << c.entry;
    }
    // The nested fixture's first page inherits a 300 × 400 MediaBox from the root and
    // Rotate 90 from an inner node.
    const auto nested = geometry_of(tavotest::make_nested_pdf());
    EXPECT_EQ(std::tie(nested.width, nested.height, nested.rotation), std::make_tuple(300.0f, 400.0f, std::int64_t{90}));

    const Bytes boxless = tavotest::with_page_entry(plain, 0, "/MediaBox", "null");
    EXPECT_EQ(tavotest::error_of([&] { geometry_of(boxless); }), "PDF error: page has no media box");
}

TEST(PageGeometry, UprightFrameAndMatrixText) {
    const PageGeometry turned{0, 0, 612, 792, 90};
    EXPECT_EQ(turned.upright_width(), 792);
    EXPECT_EQ(turned.upright_height(), 612);
    // The upright point (x, y) maps to (612 - y, x) on the page, so the upright origin is the
    // page's lower right corner, which a clockwise quarter turn brings to the lower left.
    const Affine u = turned.upright();
    EXPECT_EQ(std::make_pair(u.e, u.f), std::make_pair(612.0f, 0.0f));  // upright (0, 0)
    EXPECT_EQ(Affine::cm(u), "0 1 -1 0 612 0 cm");
    EXPECT_EQ(Affine::cm({}), "1 0 0 1 0 0 cm");
    // Three decimals are written and trailing zeros dropped; -0.0004 rounds to a plain 0, without
    // a minus sign.
    EXPECT_EQ(Affine::cm({0.5f, 0, 0, 0.5f, 10.25f, -0.0004f}), "0.5 0 0 0.5 10.25 0 cm");
    // upright(M(p)): a point moved by 10 in the upright frame of a 180° page.
    const Affine moved = Affine{1, 0, 0, 1, 10, 0}.then(PageGeometry{0, 0, 100, 50, 180}.upright());
    EXPECT_EQ(Affine::cm(moved), "-1 0 0 -1 90 50 cm");
}

TEST(PageGeometry, ContentItemsAndInheritedResources) {
    const Bytes single = tavotest::make_pdf({{612, 792, "0 0 m"}});
    auto doc = security::load_plain(single);
    auto page = doc.pdf().getAllPages().at(0);
    EXPECT_EQ(watermark::contents(doc.pdf(), page.getObjGen()).size(), 1u);
    auto three = QPDFObjectHandle::newArray();
    for (int i = 0; i < 3; ++i) three.appendItem(QPDFObjectHandle::newStream(&doc.pdf(), "n"));
    page.replaceKey("/Contents", three);
    EXPECT_EQ(watermark::contents(doc.pdf(), page.getObjGen()).size(), 3u);
    page.removeKey("/Contents");
    EXPECT_TRUE(watermark::contents(doc.pdf(), page.getObjGen()).empty());

    // A mark on a page whose resources come from the tree root gives the page its own
    // copy and leaves the root's as they were.
    Watermark w = confidential();
    const auto marked = tavotest::parse(watermark::add_watermark(tavotest::make_nested_pdf(), w, {0}));
    // Adding /TavoWM to the shared dictionary would hand it to the unmarked pages too. Page 2
    // still has no /Resources of its own and goes on inheriting.
    auto root_resources = marked.pdf->getRoot().getKey("/Pages").getKey("/Resources");
    EXPECT_FALSE(root_resources.hasKey("/XObject"));
    EXPECT_TRUE(has_tavo_wm(marked, 0));
    EXPECT_TRUE(const_cast<tavotest::Parsed&>(marked).page(0).getKey("/Resources").getKey("/Font").hasKey("/F1"));
    EXPECT_FALSE(const_cast<tavotest::Parsed&>(marked).page(1).hasKey("/Resources"));

    // The page's own pictures and graphics states stay through adding and removing.
    const Bytes own = tavotest::with_page_entry(
        single, 0, "/Resources", "<< /XObject << /Im1 << /Subtype /Form /BBox [0 0 1 1] >> >> /ExtGState << /G1 << /ca 1 >> >> >>");
    for (const Bytes& pdf : {watermark::add_watermark(own, w, {}), watermark::remove_watermark(watermark::add_watermark(own, w, {}))}) {
        auto parsed = tavotest::parse(pdf);
        auto resources = parsed.page(0).getKey("/Resources");
        EXPECT_TRUE(resources.getKey("/XObject").hasKey("/Im1"));
        EXPECT_TRUE(resources.getKey("/ExtGState").hasKey("/G1"));
    }
}

// ---- Layout ----

TEST(Watermark, WorkedExampleMatrices) {
    const PageGeometry letter{0, 0, 612, 792, 0};
    const Watermark w = confidential();
    const float width = watermark::text_width(watermark::collapsed(w.text));
    EXPECT_NEAR(width, 744.4f, 1e-3);
    // Left, bottom, width and height: the box runs from 21 below the baseline to 72 above it, and
    // its centre is (372.2, 25.5).
    const watermark::Box box{0, -21, width, 93};
    const float c = std::cos(45 * 0.017453292f), s = std::sin(45 * 0.017453292f);
    struct Case {
        WatermarkPosition position;
        float f;
    } cases[] = {{WatermarkPosition::center, 163.478f}, {WatermarkPosition::bottom, 43.958f},
                 {WatermarkPosition::top, 282.998f}};
    for (const auto& k : cases) {
        Watermark at = w;
        at.position = k.position;
        // Turned by 45°, the box spans (744.4 + 93) × 0.7071 ≈ 592.1 both ways. Size 0.8 of the
        // 612 width gives the scale 489.6 / 592.1 ≈ 0.8268, and times 0.7071 the matrix entry
        // 0.585. The centre goes to x = 306, hence 306 - 0.5847 × (372.2 - 25.5) ≈ 103.3. The top
        // and bottom marks lie 119.52 away from the central one, which leaves 31.68 points, 4% of
        // the height, to the page edge.
        const auto placed = watermark::placements(at, box, 612, 792, c, s);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].scale, 0.8268f, 1e-4);
        const auto m = numbers(Affine::cm(watermark::placement_matrix(placed[0], box, c, s, letter)));
        const std::vector<float> expected{0.585f, 0.585f, -0.585f, 0.585f, 103.296f, k.f};
        ASSERT_EQ(m.size(), 6u);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(m[i], expected[i], 0.0015f) << int(k.position) << " " << i;
    }
}

TEST(Watermark, TilesCoverThePageWithinTheMargin) {
    const Watermark w = confidential(WatermarkPosition::tiled);
    const watermark::Box box{0, -21, 744.4f, 93};
    const float c = std::cos(45 * 0.017453292f), s = std::sin(45 * 0.017453292f);
    const auto tiles = watermark::placements(w, box, 612, 792, c, s);
    // t ≈ 0.248, dx ≈ 240, dy ≈ 73.8, nx 4, ny 11: a naive walk of the whole lattice,
    // kept here as the reference, must give the same tiles in the same order.
    Watermark centred = w;
    centred.position = WatermarkPosition::center;
    // A tile is 0.3 times the size of the centred mark, and the lattice steps are 1.3 mark widths
    // and 3.2 mark heights.
    const float t = 0.3f * watermark::placements(centred, box, 612, 792, c, s)[0].scale, dx = 1.3f * 744.4f * t, dy = 3.2f * 93 * t;
    // Half the turned tile's span, about 73.4 points. At 45° it is the same across and up, so one
    // margin serves for both. A tile centred further out can't reach the page.
    const float margin = 0.5f * t * (744.4f * c + 93 * s);
    std::vector<std::pair<float, float>> naive;
    // Rows outside, columns inside, both ascending: the comparison below goes by index, so this
    // order is part of what is checked.
    for (int j = -11; j <= 11; ++j)
        for (int i = -4; i <= 4; ++i) {
            // Odd rows are shifted by half a step. Testing j % 2 != 0 catches negative odd rows
            // too, where the remainder is -1.
            const float x0 = i * dx + (j % 2 != 0 ? dx / 2 : 0), y0 = j * dy;
            const float X = 306 + x0 * c - y0 * s, Y = 396 + x0 * s + y0 * c;
            if (-margin < X && X < 612 + margin && -margin < Y && Y < 792 + margin) naive.emplace_back(X, Y);
        }
    ASSERT_EQ(tiles.size(), naive.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_NEAR(tiles[i].x, naive[i].first, 0.01f);
        EXPECT_NEAR(tiles[i].y, naive[i].second, 0.01f);
        EXPECT_NEAR(tiles[i].scale, 0.248f, 1e-3);
    }
    EXPECT_GT(tiles.size(), 20u);

    // An empty page gets no tiles; a hair-thin page with the smallest mark stops at
    // the cap instead of walking billions of lattice points.
    EXPECT_TRUE(watermark::placements(w, box, 0, 792, c, s).empty());
    Watermark tiny = w;
    tiny.size = 0.05f;
    const auto start = std::chrono::steady_clock::now();
    // The tile scale follows the page's width, here 0.001, so the steps become minute against a
    // height of 5000. The generous time limit is there to catch an uncapped walk.
    const auto thin = watermark::placements(tiny, box, 0.001f, 5000, c, s);
    EXPECT_LE(thin.size(), watermark::kMaxTiles);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// ---- Adding, replacing, counting and removing ----

TEST(Watermark, AddsOverOrBehindAndReplacesEarlierOnes) {
    const Bytes three = tavotest::make_text_pdf({"A", "B", "C"});
    Watermark w = confidential();
    w.opacity = 0;  // drawn at 0.05
    const Bytes over = watermark::add_watermark(three, w, {});
    EXPECT_EQ(watermark::watermarked_pages(over), 3u);
    auto parsed = tavotest::parse(over);
    auto items = contents_of(parsed, 1);
    // The page's own content sits between the "q" and the "Q" that opens the mark's item, so
    // graphics state it changes doesn't carry over to the mark.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "q\n");
    EXPECT_EQ(items[1], "BT /F1 24 Tf 72 700 Td (B) Tj ET");
    EXPECT_EQ(items[2].rfind("Q\n/Artifact <</Type /Pagination /Subtype /Watermark>> BDC\nq /TavoWMgs gs\nq ", 0), 0u);
    // These 20 characters close, in turn, the single mark, the graphics state and the marked
    // content.
    EXPECT_EQ(items[2].substr(items[2].size() - 20), " /TavoWM Do Q\nQ\nEMC\n");
    auto state = parsed.page(1).getKey("/Resources").getKey("/ExtGState").getKey("/TavoWMgs");
    EXPECT_FLOAT_EQ(static_cast<float>(state.getKey("/ca").getNumericValue()), 0.05f);
    EXPECT_FLOAT_EQ(static_cast<float>(state.getKey("/CA").getNumericValue()), 0.05f);
    // One form shared by the pages.
    auto form = parsed.page(0).getKey("/Resources").getKey("/XObject").getKey("/TavoWM");
    EXPECT_EQ(form.getObjGen(), parsed.page(2).getKey("/Resources").getKey("/XObject").getKey("/TavoWM").getObjGen());
    EXPECT_EQ(data_of(form), "BT /F 100 Tf 0.8 0.1 0.1 rg 0 0 Td (CONFIDENTIAL) Tj ET\n");

    // Adding the same again leaves one watermark, not two.
    auto repeated = tavotest::parse(watermark::add_watermark(over, w, {}));
    // Three again, not five: the old mark went together with the q before the page's content.
    EXPECT_EQ(contents_of(repeated, 1).size(), 3u);
    EXPECT_EQ(repeated.page(1).getKey("/Resources").getKey("/XObject").getKeys().size(), 1u);

    // Again on the middle page only, behind: pages 1 and 3 lose theirs, page 2 has one.
    w.behind = true;
    // Earlier marks come off the whole document, not just the listed pages, which is why pages 1
    // and 3 end up bare, down to their original single item.
    const Bytes behind = watermark::add_watermark(over, w, {1});
    EXPECT_EQ(watermark::watermarked_pages(behind), 1u);
    auto again = tavotest::parse(behind);
    EXPECT_EQ(contents_of(again, 0), std::vector<std::string>{"BT /F1 24 Tf 72 700 Td (A) Tj ET"});
    EXPECT_FALSE(has_tavo_wm(again, 0));
    items = contents_of(again, 1);
    // Behind the content the mark comes first and restores its own state, so the q and Q pair
    // around the content isn't needed.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].rfind("/Artifact", 0), 0u);
    EXPECT_EQ(items[1], "BT /F1 24 Tf 72 700 Td (B) Tj ET");

    const Bytes removed = watermark::remove_watermark(behind);
    EXPECT_EQ(watermark::watermarked_pages(removed), 0u);
    auto clean = tavotest::parse(removed);
    EXPECT_EQ(contents_of(clean, 1), std::vector<std::string>{"BT /F1 24 Tf 72 700 Td (B) Tj ET"});
    EXPECT_FALSE(has_tavo_wm(clean, 1));
    EXPECT_EQ(tavotest::page_markers(removed), (std::vector<std::string>{"A", "B", "C"}));
    // Removing from a document without one is harmless.
    EXPECT_EQ(watermark::watermarked_pages(watermark::remove_watermark(three)), 0u);
}

TEST(Watermark, ListedPagesInOrderAndRepeats) {
    const Bytes three = tavotest::make_text_pdf({"A", "B", "C"});
    const auto parsed = tavotest::parse(watermark::add_watermark(three, confidential(), {2, 0}));
    EXPECT_TRUE(has_tavo_wm(parsed, 0));
    EXPECT_FALSE(has_tavo_wm(parsed, 1));
    EXPECT_TRUE(has_tavo_wm(parsed, 2));
    // A page listed twice is marked twice, one over the other.
    const auto twice = tavotest::parse(watermark::add_watermark(three, confidential(), {1, 1}));
    // Each marking adds two items around what is there: 1 + 2 + 2 = 5. Earlier marks are cleared
    // once per call, not once per listed page.
    EXPECT_EQ(contents_of(twice, 1).size(), 5u);
}

TEST(Watermark, LaysOutInTheVisibleBoxAndTheUprightFrame) {
    const Bytes plain = tavotest::make_pdf({{612, 792, ""}});
    auto marks = [](const Bytes& pdf, const Watermark& w) {
        auto items = contents_of(tavotest::parse(watermark::add_watermark(pdf, w, {})), 0);
        return cm_lines(items.back());
    };
    // Size 2 is drawn as size 1.
    Watermark big = confidential();
    big.size = 2;
    Watermark one = confidential();
    one.size = 1;
    EXPECT_EQ(marks(plain, big), marks(plain, one));
    // Centred in a smaller CropBox.
    const auto cropped = numbers(marks(tavotest::with_page_entry(plain, 0, "/CropBox", "[100 100 300 300]"),
                                       confidential())[0]);
    const float c = std::cos(45 * 0.017453292f), s = std::sin(45 * 0.017453292f);
    // The first matrix entry is scale × cos, so dividing by c gives back the scale: 200 / 592.1 ×
    // 0.8 ≈ 0.270.
    const float f = cropped[0] / c;
    // The form's centre (372.2, 25.5) lands on the box centre (200, 200), up to the
    // three decimals of the written matrix.
    EXPECT_NEAR(cropped[0] * 372.2f + cropped[2] * 25.5f + cropped[4], 200, 0.25f);
    EXPECT_NEAR(cropped[1] * 372.2f + cropped[3] * 25.5f + cropped[5], 200, 0.25f);
    EXPECT_NEAR(f, 200 / (744.4f * c + 93 * s) * 0.8f, 1e-4f);
    // A quarter-turned page: the same layout on a 792 × 612 frame, then turned.
    const auto turned = numbers(marks(tavotest::with_page_entry(plain, 0, "/Rotate", "90"), confidential())[0]);
    // On the 792 × 612 frame the height is the tighter limit, so 612 sets the scale. The page turn
    // then maps (a, b) to (-b, a), which gives -ft × s and ft × c.
    const float ft = 612 / (744.4f * c + 93 * s) * 0.8f;
    EXPECT_NEAR(turned[0], -ft * s, 1e-3f);
    EXPECT_NEAR(turned[1], ft * c, 1e-3f);
    EXPECT_NEAR(turned[0] * 372.2f + turned[2] * 25.5f + turned[4], 306, 0.25f);
    EXPECT_NEAR(turned[1] * 372.2f + turned[3] * 25.5f + turned[5], 396, 0.25f);
}

TEST(Watermark, TextMeasureAndWhiteSpace) {
    EXPECT_EQ(watermark::collapsed("  two\t\twords \n here "), "two words here");
    // Widths are thousandths of the font size, taken at size 100, hence the division by 10.
    EXPECT_FLOAT_EQ(watermark::text_width("AW i"), (722 + 944 + 278 + 278) / 10.0f);
    EXPECT_FLOAT_EQ(watermark::text_width("é€"), 2 * 55.6f);
    // A WinAnsi letter is written as its octal code; others as "?".
    const auto parsed = tavotest::parse(watermark::add_watermark(tavotest::make_pdf({{}}), [] {
        Watermark w = confidential();
        w.text = " Café  中 ";
        return w;
    }(), {}));
    auto form = const_cast<tavotest::Parsed&>(parsed).page(0).getKey("/Resources").getKey("/XObject").getKey("/TavoWM");
    // é is 233 in WinAnsi, octal 351. The spaces around the text are gone and the double one is
    // single before it is written.
    EXPECT_NE(data_of(form).find("(Caf\\351 ?) Tj"), std::string::npos);
    EXPECT_EQ(numbers(form.getDict().getKey("/BBox").unparse().substr(1))[2],
              watermark::text_width("Café 中"));
}

TEST(Watermark, PictureWatermarks) {
    Watermark w;
    w.picture = tavotest::red_png(40, 20);
    w.opacity = 1;
    w.size = 1;
    const Bytes marked = watermark::add_watermark(tavotest::make_pdf({{612, 792, ""}}), w, {});
    auto parsed = tavotest::parse(marked);
    auto form = parsed.page(0).getKey("/Resources").getKey("/XObject").getKey("/TavoWM");
    EXPECT_EQ(data_of(form), "q 40 0 0 20 0 0 cm /Img Do Q\n");
    EXPECT_TRUE(form.getDict().getKey("/Resources").getKey("/XObject").getKey("/Img").isStream());
    // The picture fills the page's width, centred: red in the middle, white near the top.
    const auto bitmap = tavotest::render_page(marked);
    // One pixel per point and four bytes per pixel. The 2:1 picture is 612 × 306, from row 243 to
    // 549, so row 396 is inside and row 20 outside. Green tells the two apart, as red and white
    // are both high in red.
    const auto* mid = &bitmap.rgba[(396 * 612 + 306) * 4];
    EXPECT_GT(mid[0], 200);
    EXPECT_LT(mid[1], 60);
    EXPECT_EQ(bitmap.rgba[(20 * 612 + 306) * 4 + 1], 255);

    w.picture = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(tavotest::error_of([&] { watermark::add_watermark(tavotest::make_pdf({{}}), w, {}); }),
              "invalid input: only JPEG and PNG pictures can be placed");
}

TEST(Watermark, Refusals) {
    const Bytes three = tavotest::make_text_pdf({"A", "B", "C"});
    Watermark blank;
    blank.text = " \t ";
    const Bytes not_pdf{'n', 'o'};
    // The bytes are no PDF either, yet the complaint is about the mark: its check runs before the
    // document is opened.
    EXPECT_EQ(tavotest::error_of([&] { watermark::add_watermark(not_pdf, blank, {}); }),
              "invalid input: a watermark needs words or a picture");
    EXPECT_EQ(tavotest::error_of([&] { watermark::add_watermark(three, confidential(), {0, 3}); }),
              "invalid input: page 4 is out of range");
    for (float bad : {NAN, INFINITY}) {
        for (int field = 0; field < 4; ++field) {
            Watermark w = confidential();
            (field == 0 ? w.opacity : field == 1 ? w.size : field == 2 ? w.angle : w.color.green) = bad;
            EXPECT_EQ(tavotest::error_of([&] { watermark::add_watermark(three, w, {}); }),
                      "invalid input: the watermark's opacity, size, angle and colour must be finite numbers");
        }
    }
}

TEST(Watermark, PreviewShowsTheMarkedPageAndChangesNothing) {
    std::vector<std::string> markers;
    for (int i = 1; i <= 10; ++i) markers.push_back("P" + std::to_string(i));
    const Bytes ten = tavotest::make_text_pdf(markers);
    const Bytes copy = ten;
    Watermark w = confidential();
    w.opacity = 1;
    const Bytes png = watermark::preview(ten, 4, w, 36);
    EXPECT_EQ(ten, copy);
    const auto picture = tavotest::decode_png(png);
    EXPECT_EQ(std::make_pair(picture.width, picture.height), std::make_pair(306u, 396u));
    // Red text across the middle of the page.
    int red = 0;
    for (std::uint32_t y = 150; y < 250; ++y)
        for (std::uint32_t x = 100; x < 200; ++x) {
            const auto* p = picture.at(x, y);
            // The mark's colour is about (204, 26, 26), well inside these bounds, while white and
            // black both fail them.
            red += p[0] > 150 && p[1] < 100;
        }
    EXPECT_GT(red, 200);
    // The page itself is page 5.
    const auto plain = tavotest::decode_png(export_::page_image(pages::extract_pages(ten, {4}), 0, 36, export_::Png{}));
    EXPECT_EQ(plain.pixels.size(), picture.pixels.size());
    EXPECT_EQ(tavotest::error_of([&] { watermark::preview(ten, 10, w, 36); }), "invalid input: page 11 out of range");
}

// Pages A and B, where B's cross-reference entry is a few bytes off: reading the
// tree as far as B mends the table, which then finds a later object 50 (A's content)
// that the table doesn't list: A then draws as the mended table has it.
Bytes mended_past_the_first_page() {
    // The text ends object 70 early and starts object 50 behind it, so object 50 has bytes in the
    // file but no entry pointing at them.
    const std::string later = "null\nendobj\n50 0 obj\n<< /Length 23 >>\nstream\n0 0 1 rg 0 0 99 99 re f\nendstream";
    const auto made = tavotest::page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R] /Count 2 >>", 2, {{70, later}});
    std::string text(made.begin(), made.end());
    // The table's entries are 20 bytes each, from object 0 on.
    const std::size_t entry = text.find("\nxref\n") + std::string("\nxref\n0 71\n").size() + 31 * 20;
    char shifted[11];
    // Ten digits with leading zeros, as before, so the entry keeps its width and nothing after it
    // moves.
    std::snprintf(shifted, sizeof shifted, "%010ld", std::stol(text.substr(entry, 10)) + 3);
    text.replace(entry, 10, shifted);
    return Bytes(text.begin(), text.end());
}

TEST(Watermark, PreviewsDrawnAgainOnOneDocumentDrawWhatAddingDraws) {
    // Two documents of one size whose pages differ only in order: a preview of one
    // must not take the other's pages, however often the two come in turn.
    const Bytes wide_first = tavotest::make_pdf({{200, 100, ""}, {100, 300, ""}});
    const std::string text(wide_first.begin(), wide_first.end());
    const std::regex kids(R"(/Kids \[ (\d+ 0 R) (\d+ 0 R) \])");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, kids));
    // With references of equal length the swap moves no byte after it, so the offsets in the
    // cross-reference table stay right.
    ASSERT_EQ(found[1].length(), found[2].length());
    std::string swapped = text;
    swapped.replace(static_cast<std::size_t>(found.position(0)), static_cast<std::size_t>(found.length(0)),
                    "/Kids [ " + found[2].str() + " " + found[1].str() + " ]");
    const Bytes tall_first(swapped.begin(), swapped.end());
    ASSERT_EQ(tall_first.size(), wide_first.size());
    const struct {
        const char* name;
        Bytes pdf;
    } cases[] = {
        {"wide page first", wide_first},
        {"tall page first", tall_first},
        {"a page reached twice",
         tavotest::page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R 30 0 R] /Count 3 >>", 2)},
        {"a page written into /Kids", tavotest::direct_page_pdf()},
        {"a table mended past the first page", mended_past_the_first_page()},
    };

    Watermark w = confidential();
    w.opacity = 1;
    header_footer::HeaderFooter numbers;
    // The text depends on both the page number and the count, so a preview that numbers a page as
    // if it stood alone would differ.
    numbers.bottom_center = "{page} of {pages}";
    numbers.margin_y = 10;
    numbers.margin_x = 10;
    auto drawn = [](const Bytes& pdf, std::uint32_t page) {
        return tavotest::decode_png(export_::page_image(pdf, page, 36, export_::Png{}));
    };
    // The second round draws each document again after the others have come between, so state
    // wrongly kept from an earlier preview would show.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            const Bytes with_mark = watermark::add_watermark(c.pdf, w, {});
            const Bytes with_numbers = header_footer::add_header_footer(c.pdf, numbers);
            for (std::uint32_t page = 0; page < 2; ++page) {
                SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page + 1) + ", round " +
                             std::to_string(round + 1));
                const auto marked = tavotest::decode_png(watermark::preview(c.pdf, page, w, 36));
                const auto added = drawn(with_mark, page);
                EXPECT_EQ(std::make_pair(marked.width, marked.height), std::make_pair(added.width, added.height));
                EXPECT_TRUE(marked.pixels == added.pixels);
                // Guards against a match where neither picture has a mark.
                EXPECT_FALSE(marked.pixels == drawn(c.pdf, page).pixels);
                const auto numbered = tavotest::decode_png(header_footer::preview(c.pdf, page, numbers, 36));
                EXPECT_TRUE(numbered.pixels == drawn(with_numbers, page).pixels);
            }
        }
}

TEST(Watermark, PreviewDrawsWhatAddingDraws) {
    const Bytes plain = tavotest::layered_document();
    // A document already marked: the preview replaces the mark as adding does.
    Watermark earlier = confidential(WatermarkPosition::top);
    // Different words in a different place, so a leftover of the old mark would show in the
    // pixels.
    earlier.text = "EARLIER";
    earlier.opacity = 1;
    const Bytes marked = watermark::add_watermark(plain, earlier, {});
    Watermark behind = confidential(WatermarkPosition::tiled);
    behind.behind = true;
    behind.opacity = 1;
    Watermark over = confidential();
    over.opacity = 0.6f;
    over.angle = 30;
    const struct {
        const char* name;
        const Bytes* pdf;
        Watermark w;
    } cases[] = {{"over", &plain, over}, {"behind, tiled", &plain, behind}, {"replacing", &marked, over}};
    for (const auto& c : cases) {
        // The reference is the real result: add to the file, then render it. The preview must
        // match it in every pixel on each of the three pages.
        const Bytes added = watermark::add_watermark(*c.pdf, c.w, {});
        for (std::uint32_t page = 0; page < 3; ++page) {
            SCOPED_TRACE(std::string(c.name) + ", page " + std::to_string(page + 1));
            const auto preview = tavotest::decode_png(watermark::preview(*c.pdf, page, c.w, 36));
            const auto applied = tavotest::decode_png(export_::page_image(added, page, 36, export_::Png{}));
            EXPECT_EQ(std::make_pair(preview.width, preview.height), std::make_pair(applied.width, applied.height));
            EXPECT_TRUE(preview.pixels == applied.pixels);
        }
    }
}
