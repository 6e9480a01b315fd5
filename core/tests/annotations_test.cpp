/*
 * Exercises the annotation engine from outside: documents are built in memory, an operation such
 * as adding, changing, copying or deleting returns new bytes, and those bytes are opened again to
 * check dictionary entries, appearance streams or rendered pixels. Operations share no open
 * document, so a test chains steps by feeding the bytes of one into the next and finds the
 * annotation by its id. Small builders make blank pages, annotations with default colour and
 * author, and annotations the engine doesn't count as its own. Refusals are compared as whole
 * messages, so rewording an error breaks tests here.
 */
#include "annotations.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include <array>
#include <cmath>
#include <limits>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include "flatten.hpp"
#include "security.hpp"

#include "support/annotation_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/errors.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using namespace tavocore::annotations;

namespace {

struct NumberCase {
    float value;
    const char* text;
};

// Three decimals, rounded from the exact value of the float. 0.0625 and 0.1875 are exact ties and
// go to the even digit, 0.062 and 0.188. 0.0005f lies just above its tie and gives 0.001, while
// 2.0005f is stored just below 2.0005 and gives 2. A small negative such as -0.0004 must print as
// 0, without a minus sign.
TEST(AnnotationPrimitives, NumbersHaveThreeDecimalsAndNoTrailingZeros) {
    const NumberCase cases[] = {
        {1.0f, "1"},         {0.85f, "0.85"},     {1234.5678f, "1234.568"}, {-0.0004f, "0"},
        {-2.5f, "-2.5"},     {0.0005f, "0.001"},  {2.0005f, "2"},           {0.0625f, "0.062"},
        {0.1875f, "0.188"},  {-0.0f, "0"},        {100.0f, "100"},          {0.1f, "0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(n(c.value), c.text) << c.value;
}

// These strings go into content streams as they are, so spacing and line ends are part of the
// contract. The ellipse in a 100 by 50 box starts at its rightmost point (100, 25). Its first
// curve uses the usual circle factor of about 0.5523: 25 + 25 × 0.5523 = 38.807 and 50 + 50 ×
// 0.5523 = 77.614.
TEST(AnnotationPrimitives, ColoursRectanglesAndPaths) {
    EXPECT_EQ(rgb({1, 0.85f, 0}), "1 0.85 0");
    EXPECT_EQ(rgb({0.1f, 0.1f, 0.1f}), "0.1 0.1 0.1");
    EXPECT_EQ(rect_ops({10, 20, 30.25f, 40}), "10 20 30.25 40");
    auto ellipse = ellipse_ops({0, 0, 100, 50});
    EXPECT_EQ(ellipse.substr(0, ellipse.find('\n')), "100 25 m");
    EXPECT_NE(ellipse.find("\n100 38.807 77.614 50 50 50 c\n"), std::string::npos);
    EXPECT_TRUE(ellipse.ends_with("h\n"));
    auto rounded = rounded_rect_ops({0, 0, 100, 50}, 10);
    EXPECT_TRUE(rounded.starts_with("10 0 m 90 0 l "));
    EXPECT_TRUE(rounded.ends_with(" c h\n"));
    EXPECT_EQ(std::count(rounded.begin(), rounded.end(), '\n'), 1);
    // A zero-size rectangle gives coinciding points, no error.
    EXPECT_EQ(ellipse_ops({5, 5, 0, 0}).substr(0, 6), "5 5 m\n");
}

// ASCII text is stored byte for byte. One character beyond ASCII switches the whole string to
// UTF-16 with the byte order mark FE FF, which is why the raw value is checked here next to the
// decoded one.
TEST(AnnotationPrimitives, TextStringsAreAsciiOrUtf16) {
    EXPECT_EQ(text_string("").getStringValue(), "");
    EXPECT_EQ(text_string("a (b)").getStringValue(), "a (b)");
    auto accented = text_string("caf\xc3\xa9").getStringValue();
    ASSERT_GE(accented.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(accented[0]), 0xFE);
    EXPECT_EQ(static_cast<unsigned char>(accented[1]), 0xFF);
    EXPECT_EQ(text_string("caf\xc3\xa9").getUTF8Value(), "caf\xc3\xa9");
}

TEST(AnnotationPrimitives, DatesAndNames) {
    // The twelve digits after D:20 are the last two of the year, then month, day, hour, minute and
    // second. The closing Z marks the time as UTC.
    EXPECT_TRUE(std::regex_match(pdf_date_now(), std::regex("D:20[0-9]{12}Z")));
    auto a = unique_id(), b = unique_id();
    // An id is the prefix and three lower-case hexadecimal fields without leading zeros; only the
    // last, the counter, may be a bare 0. Two calls in a row differ by one in that counter, so it
    // is read in base 16 here.
    std::regex form("tavo-[1-9a-f][0-9a-f]*-[1-9a-f][0-9a-f]*-(0|[1-9a-f][0-9a-f]*)");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1), nullptr, 16); };
    EXPECT_EQ(counter(b), counter(a) + 1);
    // Ownership rests on the exact, case-sensitive prefix with its hyphen. The functions that
    // move, recolour, copy or edit depend on this, so a looser test would let them rebuild
    // annotations of other programs.
    EXPECT_TRUE(is_own("tavo-1"));
    EXPECT_FALSE(is_own("tavo"));
    EXPECT_FALSE(is_own("TAVO-1"));
}

TEST(AnnotationPrimitives, FadingAPicture) {
    auto image = QPDFObjectHandle::newName("/X");
    // Full opacity leaves the content as it was and adds no graphics state. With a lower opacity
    // the content is preceded by the /Fade state, which must come first to affect what follows,
    // and both /ca for fills and /CA for strokes are set.
    auto opaque = faded("q 1 0 0 1 0 0 cm /Im0 Do Q\n", image, 1);
    EXPECT_EQ(opaque.content, "q 1 0 0 1 0 0 cm /Im0 Do Q\n");
    EXPECT_FALSE(opaque.resources.hasKey("/ExtGState"));
    auto clear = faded("x", image, 0);
    EXPECT_EQ(clear.content, "/Fade gs\nx");
    auto fade = clear.resources.getKey("/ExtGState").getKey("/Fade");
    EXPECT_EQ(fade.getKey("/ca").getNumericValue(), 0);
    EXPECT_EQ(fade.getKey("/CA").getNumericValue(), 0);
    // An image is painted into the unit square, so the matrix carries the size in its first and
    // fourth numbers and the lower left corner in the last two.
    EXPECT_EQ(picture_content({100, 100, 200, 100}), "q 200 0 0 100 100 100 cm /Im0 Do Q\n");
}


// ---- Adding ----

Bytes written(QPDF& pdf) {
    // The memory output has to be chosen before write(), and the buffer can be fetched only
    // afterwards. The bytes are copied out, so the result doesn't depend on the writer or on the
    // QPDF object.
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

Bytes blank(int pages = 1) {
    std::vector<tavotest::PageSpec> specs(static_cast<size_t>(pages));
    return tavotest::make_pdf(specs);
}

// Fills the page index with 0 and the author with Tester. A test that needs another page changes
// page_index on the result.
NewAnnotation of(AnnotationKind kind, RgbColor color = {1, 0, 0}, float opacity = 1) {
    return {0, std::move(kind), color, opacity, "Tester"};
}

// Values are narrowed to float so that they compare exactly with lists of float literals; as
// doubles, a number like 0.1 would not match.
std::vector<float> numbers(QPDFObjectHandle array) {
    std::vector<float> out;
    for (auto item : array.aitems()) out.push_back(static_cast<float>(item.getNumericValue()));
    return out;
}

using tavotest::error_of;

const std::string invalid_prefix = "invalid input: ";

TEST(AddAnnotation, WorkedExamples) {
    auto doc = blank();
    // The point of a note is its top left corner. The icon is 24 by 24, so (100, 700) gives a
    // rectangle from y 676 to 700. The flags 28 are 4 + 8 + 16: print, no zoom and no rotate.
    auto note = add_annotation(doc, of(Note{{100, 700}, "Hi"}));
    auto parsed = tavotest::parse(note.pdf);
    auto dict = parsed.annotation(note.id);
    ASSERT_TRUE(dict.isDictionary());
    EXPECT_EQ(numbers(dict.getKey("/Rect")), (std::vector<float>{100, 676, 124, 700}));
    EXPECT_EQ(dict.getKey("/F").getIntValue(), 28);
    EXPECT_EQ(dict.getKey("/Subtype").getName(), "/Text");

    // At width 2 the rectangle extends 16 points beyond the line on every side. The two strokes of
    // the arrow head are 14 long and turned 0.45 radians from the line: 100 − 14 × cos 0.45 =
    // 87.394 and 14 × sin 0.45 = 6.09.
    auto line = add_annotation(doc, of(Line{{0, 0}, {100, 0}, 2, true}));
    parsed = tavotest::parse(line.pdf);
    EXPECT_EQ(numbers(parsed.annotation(line.id).getKey("/Rect")), (std::vector<float>{-16, -16, 116, 16}));
    auto content = parsed.appearance(line.id);
    EXPECT_NE(content.find("100 0 m 87.394 6.09 l S"), std::string::npos) << content;
    EXPECT_NE(content.find("100 0 m 87.394 -6.09 l S"), std::string::npos) << content;

    // A quad takes eight numbers, so two lines give 16. The lines together span (10, 10) to (110,
    // 42), and the rectangle adds one point around them. The full opacity still appears as /CA 1,
    // which stamps and pictures leave out.
    auto highlight = add_annotation(doc, of(Markup{MarkupKind::highlight, {{10, 10, 100, 12}, {10, 30, 50, 12}}}));
    parsed = tavotest::parse(highlight.pdf);
    dict = parsed.annotation(highlight.id);
    EXPECT_EQ(dict.getKey("/QuadPoints").getArrayNItems(), 16);
    EXPECT_EQ(numbers(dict.getKey("/Rect")), (std::vector<float>{9, 9, 111, 43}));
    EXPECT_EQ(parsed.appearance(highlight.id), "/GS0 gs 1 0 0 rg\n10 10 100 12 re f\n10 30 50 12 re f\n");
    EXPECT_EQ(dict.getKey("/CA").getNumericValue(), 1);

    auto underline = add_annotation(doc, of(Markup{MarkupKind::underline, {{10, 10, 100, 14}}}));
    EXPECT_EQ(tavotest::parse(underline.pdf).appearance(underline.id), "1 0 0 RG\n1 w 10 11.06 m 110 11.06 l S\n");
    auto strike = add_annotation(doc, of(Markup{MarkupKind::strike_out, {{10, 10, 100, 7}}}));
    EXPECT_EQ(tavotest::parse(strike.pdf).appearance(strike.id), "1 0 0 RG\n0.75 w 10 13.15 m 110 13.15 l S\n");

    // A move without a line paints nothing, so a stroke of one point gets a line back to itself.
    // With the round caps set by 1 J this shows as a dot.
    auto dot = add_annotation(doc, of(Ink{{{{5, 5}}}, 2}));
    EXPECT_EQ(tavotest::parse(dot.pdf).appearance(dot.id), "1 J 1 j 2 w 1 0 0 RG\n5 5 m\n5 5 l\nS\n");

    // The operator B fills and strokes, S only strokes, so the last letter tells whether the fill
    // was used. The outline of the open rectangle is moved inwards by half its width: a box of 40
    // at width 2 becomes 1 1 38 38, and the stroke stays inside the box asked for.
    auto filled = add_annotation(doc, of(Shape{ShapeKind::ellipse, {0, 0, 10, 10}, 10, RgbColor{0, 0, 1}}));
    EXPECT_TRUE(tavotest::parse(filled.pdf).appearance(filled.id).ends_with("B\n"));
    auto open = add_annotation(doc, of(Shape{ShapeKind::rectangle, {0, 0, 40, 40}, 2, std::nullopt}));
    EXPECT_TRUE(tavotest::parse(open.pdf).appearance(open.id).ends_with("1 1 38 38 re\nS\n"));
}

TEST(AddAnnotation, Refusals) {
    auto doc = blank();
    struct Case {
        NewAnnotation annotation;
        std::string message;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Some of these fix which check speaks. A NaN opacity is reported as a bad opacity, not as a
    // number that isn't finite. One empty line or one empty stroke refuses the whole annotation
    // even when the others are good. Width 0 is refused, so the lower limit is exclusive.
    const Case cases[] = {
        {of(Line{{0, 0}, {1, 1}, 72.01f, false}), "line width must be between 0 and 72 pt"},
        {of(Line{{0, 0}, {1, 1}, 0, false}), "line width must be between 0 and 72 pt"},
        {of(Line{{3, 3}, {3, 3}, 1, false}), "a line needs two different points"},
        {of(Note{{0, 0}, ""}, {0, 0, 0}, 1.1f), "opacity must be between 0 and 1"},
        {of(Note{{0, 0}, ""}, {0, 0, 0}, nan), "opacity must be between 0 and 1"},
        {of(Markup{MarkupKind::highlight, {}}), "text markup needs at least one non-empty line"},
        {of(Markup{MarkupKind::highlight, {{0, 0, 5, 5}, {0, 0, 0, 5}}}), "text markup needs at least one non-empty line"},
        {of(Shape{ShapeKind::rectangle, {0, 0, 0, 5}, 1, std::nullopt}), "a shape needs a non-empty rectangle"},
        {of(Ink{{}, 1}), "pen strokes need at least one point each"},
        {of(Ink{{{{1, 1}}, {}}, 1}), "pen strokes need at least one point each"},
        {of(Image{{0, 0, 10, 0}, {}}), "a picture needs a non-empty rectangle"},
        {of(Note{{nan, 0}, ""}), "points, sizes and colours must be finite numbers"},
        {of(Line{{0, 0}, {inf, 0}, 1, false}), "points, sizes and colours must be finite numbers"},
        {of(Note{{0, 0}, ""}, {nan, 0, 0}), "points, sizes and colours must be finite numbers"},
        {of(Shape{ShapeKind::rectangle, {0, 0, 5, 5}, 1, RgbColor{0, inf, 0}}),
         "points, sizes and colours must be finite numbers"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of([&] { add_annotation(doc, c.annotation); }), invalid_prefix + c.message) << c.message;
    // The opacity of 2 is wrong as well, so this also shows that the page is checked before the
    // opacity. The message counts pages from one: index 1 is page 2.
    auto far = of(Note{{0, 0}, ""}, {0, 0, 0}, 2);
    far.page_index = 1;
    EXPECT_EQ(error_of([&] { add_annotation(doc, far); }), invalid_prefix + "page 2 out of range");
    // The upper limit of the width is inclusive; 72.01 is refused above and exactly 72 passes.
    EXPECT_EQ(error_of([&] { add_annotation(doc, of(Line{{0, 0}, {72, 0}, 72, false})); }), "no error");
}

TEST(AddAnnotation, EveryKindRendersSurvivesAReloadAndIsFoundAgain) {
    auto doc = blank();
    // Rendered from the same blank document the annotations are added to, so a pixel that differs
    // later comes from the annotation.
    auto before = tavotest::render(doc);
    struct Case {
        const char* name;
        AnnotationKind kind;
    };
    const Case cases[] = {
        {"highlight", Markup{MarkupKind::highlight, {{100, 600, 200, 20}}}},
        {"underline", Markup{MarkupKind::underline, {{100, 600, 200, 20}}}},
        {"note", Note{{100, 650}, "a note"}},
        {"rectangle", Shape{ShapeKind::rectangle, {100, 550, 200, 100}, 3, RgbColor{0, 1, 0}}},
        {"ellipse", Shape{ShapeKind::ellipse, {100, 550, 200, 100}, 3, std::nullopt}},
        {"arrow", Line{{100, 600}, {300, 650}, 3, true}},
        {"ink", Ink{{{{100, 600}, {200, 650}, {300, 600}}}, 4}},
        {"stamp", Stamp{{100, 560, 200, 80}, "approved", StampShape::badge, "today"}},
        {"check", Stamp{{100, 560, 80, 80}, "", StampShape::check, ""}},
        {"text box", TextBox{{100, 560, 200, 80}, "Typed text", 18, fill_sign::TextFont::times, std::nullopt}},
        {"picture", Image{{100, 560, 200, 80}, tavotest::red_png(4, 4)}},
    };
    // Each kind is checked three ways: it changes pixels inside an area that encloses it, its
    // entries can be read by a plain parse after a second save, and the engine's own find gets to
    // it. Setting a note is the change used here because notes are accepted for every kind in the
    // list.
    for (const auto& c : cases) {
        auto added = add_annotation(doc, {0, c.kind, {0, 0, 1}, 1, "me"});
        EXPECT_TRUE(added.id.starts_with("tavo-")) << c.name;
        auto after = tavotest::render(added.pdf);
        EXPECT_GT(after.differences(before, 90, 540, 220, 130), 20) << c.name;
        // Reloaded and saved again through the engine, it is still found by its id.
        auto again = set_annotation_note(added.pdf, 0, added.id, "checked");
        EXPECT_EQ(tavotest::parse(again).annotation(added.id).getKey("/Contents").getUTF8Value(), "checked")
            << c.name;
        auto load = security::load_plain(again);
        EXPECT_NO_THROW(find(load, page_id(load, 0), 0, added.id)) << c.name;
    }
}

// The reddest pixel of the page (red over green the most): where a red mark on white
// is strongest, darker wherever faded parts overlap.
std::array<int, 3> reddest(const std::vector<std::uint8_t>& pdf) {
    const auto bitmap = tavotest::render_page(pdf, 0, 2);
    // White scores 0 in red minus green, so a page without red reports white. Of equally red
    // pixels the first one stays. Red at 0.3 scores 255 − 178 = 77; painted twice it would be near
    // (255, 125, 125) and score 130, so a doubled part wins over a correct one.
    std::array<int, 3> best{255, 255, 255};
    for (std::size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4)
        if (bitmap.rgba[i] - bitmap.rgba[i + 1] > best[0] - best[1])
            best = {bitmap.rgba[i], bitmap.rgba[i + 1], bitmap.rgba[i + 2]};
    return best;
}

int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const auto left = tavotest::render_page(a, 0, 2), right = tavotest::render_page(b, 0, 2);
    EXPECT_EQ(left.rgba.size(), right.rgba.size());
    int most = 0;
    // The bound is the shorter of the two pictures, because a size mismatch is recorded by the
    // expectation above without stopping the function.
    for (std::size_t i = 0; i < std::min(left.rgba.size(), right.rgba.size()); ++i)
        most = std::max(most, std::abs(int(left.rgba[i]) - int(right.rgba[i])));
    return most;
}

TEST(AddAnnotation, FadedMarksCarryTheirOpacityInTheAppearanceAndKeepItWhenFlattened) {
    // Readers draw an appearance stream without the annotation's own /CA: red at 0.3
    // over white must come out (255, 178, 178) from the stream itself.
    const Rect lines{100, 500, 200, 140};
    // Crossing strokes and overlapping highlight lines are in the list because a mark must fade as
    // one whole. If its parts were faded one by one, the overlap would come out near 125 in green
    // and blue instead of 178.
    const struct Case {
        const char* name;
        AnnotationKind kind;
    } cases[] = {
        {"highlight", Markup{MarkupKind::highlight, {lines}}},
        {"underline", Markup{MarkupKind::underline, {lines}}},
        {"strike-out", Markup{MarkupKind::strike_out, {lines}}},
        {"note", Note{{100, 650}, "faded"}},
        {"filled rectangle", Shape{ShapeKind::rectangle, {100, 500, 200, 100}, 10, RgbColor{1, 0, 0}}},
        {"filled ellipse", Shape{ShapeKind::ellipse, {100, 500, 200, 100}, 10, RgbColor{1, 0, 0}}},
        {"ellipse", Shape{ShapeKind::ellipse, {100, 500, 200, 100}, 10, std::nullopt}},
        {"arrow", Line{{100, 600}, {300, 650}, 10, true}},
        {"crossing ink", Ink{{{{100, 600}, {200, 650}, {300, 600}}, {{100, 620}, {300, 620}}}, 10}},
        {"highlight of overlapping lines", Markup{MarkupKind::highlight, {lines, {150, 520, 200, 140}}}},
        {"text box", TextBox{{100, 500, 300, 80}, "MWM", 48, fill_sign::TextFont::helvetica, std::nullopt}},
    };
    const auto page = blank();
    for (const auto& c : cases) {
        // The opaque mark comes first, to show that the case paints pure red somewhere on the
        // page. Without that, a wrong shade below could come from thin or blended edges and not
        // from the opacity.
        const auto opaque = add_annotation(page, of(c.kind, {1, 0, 0}, 1));
        EXPECT_EQ(reddest(opaque.pdf), (std::array<int, 3>{255, 0, 0})) << c.name;
        const auto faded = add_annotation(page, of(c.kind, {1, 0, 0}, 0.3f));
        const auto shown = reddest(faded.pdf);
        EXPECT_EQ(shown[0], 255) << c.name;
        EXPECT_NEAR(shown[1], 178, 2) << c.name;
        EXPECT_NEAR(shown[2], 178, 2) << c.name;
        // Other programs still read the opacity from the annotation.
        EXPECT_FLOAT_EQ(static_cast<float>(tavotest::annotation_in(faded.pdf, faded.id).getKey("/CA").getNumericValue()),
                        0.3f)
            << c.name;
        // Flattening moves the mark into the page, where no annotation dictionary is left to
        // supply an opacity. The two renderings may differ by at most 2 per channel, which leaves
        // room for rounding.
        const auto flat = flatten::flatten(faded.pdf, flatten::FlattenScope::everything);
        EXPECT_LE(largest_difference(faded.pdf, flat), 2) << c.name;
        // Rebuilt by a change, it stays faded.
        const auto recoloured = set_annotation_color(faded.pdf, 0, faded.id, {1, 0, 0});
        // The new colour equals the old one, so a value other than about 178 means that the
        // opacity was lost while the appearance was built again.
        EXPECT_NEAR(reddest(recoloured)[1], 178, 2) << c.name;
    }
}

TEST(AddAnnotation, KeepsOtherPagesOutOfASharedAnnotsArray) {
    // Two pages sharing one Annots array: adding to the first leaves the second alone.
    auto doc = blank(2);
    QPDF pdf;
    pdf.processMemoryFile("shared", reinterpret_cast<const char*>(doc.data()), doc.size());
    // The array has to be indirect: both pages then refer to one object, and appending to it in
    // place would show on the second page too. A direct array would be written out once per page
    // and share nothing.
    auto shared = pdf.makeIndirectObject(QPDFObjectHandle::newArray());
    for (auto page : pdf.getAllPages()) page.replaceKey("/Annots", shared);
    auto bytes = written(pdf);
    auto added = add_annotation(bytes, of(Note{{10, 100}, ""}));
    auto parsed = tavotest::parse(added.pdf);
    EXPECT_TRUE(parsed.annotation(added.id, 0).isDictionary());
    EXPECT_FALSE(parsed.annotation(added.id, 1).isDictionary());
}

// ---- Reading back ----

QPDFObjectHandle dict(const std::string& text) { return QPDFObjectHandle::parse(text); }

TEST(ReadBack, RectanglesAnglesOpacitiesAndColours) {
    // Corners may come in either order: 100 200 50 150 becomes x 50, y 150 and a size of 50 by 50.
    // Items that aren't numbers are passed over before counting, and then exactly four numbers
    // must remain, so five are refused just as three are.
    EXPECT_EQ(rect_of(dict("<< /Rect [100 200 50 150] >>")), (Rect{50, 150, 50, 50}));
    EXPECT_EQ(rect_of(dict("<< /Rect [0 0 /X 10 10] >>")), (Rect{0, 0, 10, 10}));
    for (auto bad : {"<< /Rect [0 0 10] >>", "<< /Rect [0 0 10 10 10] >>", "<< >>"})
        EXPECT_EQ(error_of([&] { rect_of(dict(bad)); }), invalid_prefix + "annotation has no /Rect") << bad;

    // Angles come back above −180 and up to 180, so −190 becomes 170 and −180 becomes 180. A tiny
    // angle such as 0.004 counts as upright, and a value that isn't a number reads as 0.
    const std::pair<const char*, float> angles[] = {{"370", 10}, {"-190", 170}, {"180", 180},
                                                    {"-180", 180}, {"0.004", 0}, {"/X", 0}};
    for (auto [text, expected] : angles)
        EXPECT_NEAR(angle_of(dict(std::string("<< /TavoAngle ") + text + " >>")), expected, 1e-4) << text;
    EXPECT_EQ(angle_of(dict("<< >>")), 0);

    // /TavoOpacity wins over /CA as soon as it is present: with an unusable value the result is 1,
    // not the 0.5 of /CA. Values outside 0 to 1 are pulled to the nearer limit.
    EXPECT_EQ(opacity_of(dict("<< /TavoOpacity /X /CA 0.5 >>")), 1);
    EXPECT_EQ(opacity_of(dict("<< /TavoOpacity 1.5 >>")), 1);
    EXPECT_EQ(opacity_of(dict("<< /CA -0.2 >>")), 0);

    // One component is a grey level. An empty /C falls back to the colour operator in /DA. The
    // four components here, and an rg with too few operands, read as black.
    EXPECT_EQ(color_of(dict("<< /C [0.2] >>")), (RgbColor{0.2f, 0.2f, 0.2f}));
    EXPECT_EQ(color_of(dict("<< /C [] /DA (/Helv 12 Tf 1 0 0 rg) >>")), (RgbColor{1, 0, 0}));
    EXPECT_EQ(color_of(dict("<< /C [1 1 1 1] >>")), (RgbColor{0, 0, 0}));
    EXPECT_EQ(color_of(dict("<< /DA (1 rg) >>")), (RgbColor{0, 0, 0}));
}

TEST(ReadBack, Kinds) {
    // The arrow is read from the second line ending, the one at the end point, so a list with a
    // single entry gives no arrow. Without /BS the line width is 1.
    auto line = std::get<Line>(kind_of(dict("<< /Subtype /Line /L [0 0 10 10] /LE [/None /OpenArrow] >>")));
    EXPECT_TRUE(line.arrow);
    EXPECT_EQ(line.line_width, 1);
    EXPECT_FALSE(std::get<Line>(kind_of(dict("<< /Subtype /Line /L [0 0 1 1] /LE [/OpenArrow] >>"))).arrow);
    EXPECT_EQ(error_of([&] { kind_of(dict("<< /Subtype /Line /L [0 0 1] >>")); }), invalid_prefix + "line has no /L");

    // Damaged ink lists are read as far as they go: the fifth number has no partner and is
    // dropped, the 7 is skipped because it isn't an array, and the empty stroke stays as an empty
    // stroke.
    auto ink = std::get<Ink>(kind_of(dict("<< /Subtype /Ink /InkList [[1 2 3 4 5] 7 []] /BS << /W 3 >> >>")));
    EXPECT_EQ(ink.strokes, (Strokes{{{1, 2}, {3, 4}}, {}}));
    EXPECT_EQ(ink.line_width, 3);

    // Quads are read eight numbers at a time, so the four left over are ignored. The line is the
    // bounding box of the four corners, whatever their order: here 0 to 5 by 0 to 10.
    auto markup = std::get<Markup>(kind_of(dict("<< /Subtype /Highlight /QuadPoints [0 10 5 10 0 0 5 0 1 1 1 1] >>")));
    EXPECT_EQ(markup.lines, (std::vector<Rect>{{0, 0, 5, 10}}));

    auto shape = std::get<Shape>(kind_of(dict("<< /Subtype /Circle /Rect [0 0 5 5] /IC [0 1 0] >>")));
    EXPECT_EQ(shape.kind, ShapeKind::ellipse);
    EXPECT_EQ(shape.fill, (RgbColor{0, 1, 0}));

    // The reverse of adding a note: the point is the top left corner of /Rect, so the y is 44 and
    // not 20.
    auto note = std::get<Note>(kind_of(dict("<< /Subtype /Text /Rect [10 20 34 44] /Contents (hi) >>")));
    EXPECT_EQ(note.at, (PagePoint{10, 44}));
    EXPECT_EQ(note.text, "hi");

    EXPECT_EQ(error_of([&] { kind_of(dict("<< /Subtype /Polygon >>")); }),
              invalid_prefix + "can't recolour a Polygon annotation");
    // Without a /Subtype the name in the message is empty, which leaves the two blanks.
    EXPECT_EQ(error_of([&] { kind_of(dict("<< >>")); }), invalid_prefix + "can't recolour a  annotation");
}

TEST(ReadBack, FramesAndBoxes) {
    // Without an angle the rectangle itself is the frame, and the stored size is ignored.
    auto upright = stamp_frame(dict("<< /TavoSize [1 5] >>"), {0, 0, 100, 50});
    EXPECT_EQ(upright.width, 100);
    EXPECT_EQ(upright.height, 50);
    // The stored height of 0 makes /TavoSize unusable. A frame w by h turned by 90 covers h by w,
    // which has to fit into 50 by 100. With h = 2w the limit is h = 50, hence 25 by 50.
    auto turned = stamp_frame(dict("<< /TavoAngle 90 /TavoSize [100 0] >>"), {0, 0, 50, 100});
    // The rectangle's own aspect (1:2), the largest such frame that fits turned by 90.
    EXPECT_NEAR(turned.width, 25, 0.01);
    EXPECT_NEAR(turned.height, 50, 0.01);
    // A free spot inside the page is kept. One outside is first moved in so that the whole
    // rectangle fits: x 200 becomes 100 − 5 = 95, and y −5 becomes 0.
    EXPECT_EQ(paste_spot({10, 10, 5, 5}, Rect{0, 0, 100, 100}, {}), (Rect{10, 10, 5, 5}));
    EXPECT_EQ(paste_spot({200, -5, 5, 5}, Rect{0, 0, 100, 100}, {}), (Rect{95, 0, 5, 5}));
    // At the bottom-right corner the page edge stops the stepping.
    EXPECT_EQ(paste_spot({95, 0, 5, 5}, Rect{0, 0, 100, 100}, {{95, 0, 5, 5}}), (Rect{95, 0, 5, 5}));
}

// ---- Changing ----

TEST(ChangeAnnotation, ValuesAreRefusedBeforeTheDocumentIsRead) {
    // These bytes are no PDF. If a function opened the document before checking its value, a
    // reading error would come back instead of the messages expected here. Changing the opacity
    // has a lower limit of 0.05, whereas adding accepts 0.
    Bytes junk{'n', 'o'};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(error_of([&] { set_annotation_rect(junk, 0, "tavo-x", {0, 0, 0, 10}); }),
              invalid_prefix + "a annotation needs a non-empty rectangle");
    EXPECT_EQ(error_of([&] { set_annotation_opacity(junk, 0, "tavo-x", 0.04f); }),
              invalid_prefix + "opacity must be between 0.05 and 1");
    EXPECT_EQ(error_of([&] { set_annotation_rotation(junk, 0, "tavo-x", nan); }),
              invalid_prefix + "the angle must be a number");
    EXPECT_EQ(error_of([&] { set_annotation_line_width(junk, 0, "tavo-x", 72.5f); }),
              invalid_prefix + "line width must be between 0 and 72 pt");
    EXPECT_EQ(error_of([&] { set_annotation_color(junk, 0, "tavo-x", {nan, 0, 0}); }),
              invalid_prefix + "points, sizes and colours must be finite numbers");
}

// A page with an annotation another program made (no "tavo-" name).
Bytes with_foreign(const std::string& name) {
    auto doc = blank();
    QPDF pdf;
    pdf.processMemoryFile("foreign", reinterpret_cast<const char*>(doc.data()), doc.size());
    auto annot = pdf.makeIndirectObject(dict("<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (" + name +
                                             ") /C [1 0 0] >>"));
    // The list is direct but its entry is a reference, which matters because find passes over
    // annotations written directly into the list.
    auto annots = QPDFObjectHandle::newArray();
    annots.appendItem(annot);
    auto first_page = pdf.getAllPages()[0];
    first_page.replaceKey("/Annots", annots);
    return written(pdf);
}

TEST(ChangeAnnotation, OwnershipAndKindRefusals) {
    // The first two names come close to the prefix, without the hyphen or in capitals, and must
    // still count as foreign.
    for (std::string name : {"tavo", "TAVO-1", "other"}) {
        auto doc = with_foreign(name);
        EXPECT_EQ(error_of([&] { set_annotation_rect(doc, 0, name, {0, 0, 5, 5}); }),
                  invalid_prefix + "only annotations made in TavoPDF can be moved");
        EXPECT_EQ(error_of([&] { set_annotation_color(doc, 0, name, {0, 0, 0}); }),
                  invalid_prefix + "only annotations made in TavoPDF can be recoloured");
        // Notes and deletion take any annotation.
        auto noted = set_annotation_note(doc, 0, name, "  word ");
        // The text of a note is trimmed at both ends before it is stored.
        EXPECT_EQ(tavotest::parse(noted).annotation(name).getKey("/Contents").getUTF8Value(), "word");
        EXPECT_EQ(error_of([&] { delete_annotation(doc, 0, name); }), "no error");
    }
    auto doc = blank();
    EXPECT_EQ(error_of([&] { set_annotation_color(doc, 0, "tavo-none", {0, 0, 0}); }),
              invalid_prefix + "no annotation tavo-none on page 1");
    // From here on the annotations are the engine's own, so the refusals depend on the kind alone.
    // A square can be neither faded nor turned by these calls, and markup can be neither moved nor
    // given a width.
    auto square = add_annotation(doc, of(Shape{ShapeKind::rectangle, {10, 10, 50, 50}, 1, std::nullopt}));
    EXPECT_EQ(error_of([&] { set_annotation_opacity(square.pdf, 0, square.id, 0.5f); }),
              invalid_prefix + "only stamps, pictures and signatures can be faded");
    EXPECT_EQ(error_of([&] { set_annotation_rotation(square.pdf, 0, square.id, 10); }),
              invalid_prefix + "only pictures, signatures and stamps can be rotated");
    auto highlight = add_annotation(doc, of(Markup{MarkupKind::highlight, {{10, 10, 50, 10}}}));
    EXPECT_EQ(error_of([&] { set_annotation_rect(highlight.pdf, 0, highlight.id, {0, 0, 5, 5}); }),
              invalid_prefix + "highlights, underlines and strikethroughs stay with their text");
    EXPECT_EQ(error_of([&] { set_annotation_line_width(highlight.pdf, 0, highlight.id, 2); }),
              invalid_prefix + "only shapes, lines and drawings have a line width");
}

TEST(ChangeAnnotation, MovingRecolouringAndWidths) {
    auto doc = blank();
    auto note = add_annotation(doc, of(Note{{0, 50}, "n"}));
    // A moved note takes the top left corner of the new rectangle and keeps its own size: the top
    // is 200 + 10 = 210 and the bottom 210 − 24 = 186, whatever width and height were asked for.
    auto moved_note = tavotest::parse(set_annotation_rect(note.pdf, 0, note.id, {100, 200, 10, 10}));
    EXPECT_EQ(numbers(moved_note.annotation(note.id).getKey("/Rect")), (std::vector<float>{100, 186, 124, 210}));

    // Width 2, margin 16: rectangle (0, 0, 100, 100) stretched to 200 wide.
    auto line = add_annotation(doc, of(Line{{16, 30}, {84, 60}, 2, false}));
    // The line covers 68 by 30, so the margins make its rectangle 100 by 62. Stretched to 200
    // wide, 200 − 2 × 16 = 168 remains for the line, and its height stays 30. The margin is not
    // scaled along with the line.
    auto lrect = rect_of(tavotest::parse(line.pdf).annotation(line.id));
    auto stretched = set_annotation_rect(line.pdf, 0, line.id, {lrect.x, lrect.y, lrect.width + 100, lrect.height});
    auto l = std::get<Line>(kind_of(tavotest::parse(stretched).annotation(line.id)));
    EXPECT_NEAR(l.to.x - l.from.x, 68 * (168.0f / 68), 0.01);
    EXPECT_NEAR(l.to.y - l.from.y, 30, 0.01);

    // A highlight's note survives recolouring; CreationDate absence is kept.
    auto highlight = add_annotation(doc, of(Markup{MarkupKind::highlight, {{10, 10, 50, 10}}}));
    // The note is set before the recolouring, because a new colour rebuilds the annotation and the
    // text has to be carried over from the old dictionary.
    auto noted = set_annotation_note(highlight.pdf, 0, highlight.id, "remember");
    auto recoloured = tavotest::parse(set_annotation_color(noted, 0, highlight.id, {0, 1, 0}));
    auto h = recoloured.annotation(highlight.id);
    EXPECT_EQ(h.getKey("/Contents").getUTF8Value(), "remember");
    EXPECT_EQ(numbers(h.getKey("/C")), (std::vector<float>{0, 1, 0}));
    EXPECT_TRUE(recoloured.appearance(highlight.id).starts_with("/GS0 gs 0 1 0 rg"));

    auto wider = tavotest::parse(set_annotation_line_width(line.pdf, 0, line.id, 72));
    EXPECT_EQ(wider.annotation(line.id).getKey("/BS").getKey("/W").getNumericValue(), 72);
}

// ---- Copy, paste, delete ----

TEST(CopyPaste, PastingSteps12PointsEachTime) {
    auto doc = blank();
    auto square = add_annotation(doc, of(Shape{ShapeKind::rectangle, {100, 500, 50, 40}, 2, std::nullopt}));
    // The clipboard is itself a small PDF with one page that holds the annotation, so pasting
    // needs nothing from the source document.
    auto clip = copy_annotation(square.pdf, 0, square.id);
    auto clip_doc = tavotest::parse(clip);
    EXPECT_EQ(clip_doc.pdf->getPDFVersion(), "1.7");
    EXPECT_EQ(clip_doc.pdf->getAllPages().size(), 1u);
    EXPECT_EQ(numbers(clip_doc.page().getKey("/MediaBox")), (std::vector<float>{0, 0, 612, 792}));
    auto bytes = square.pdf;
    std::set<std::string> ids{square.id};
    // The same clip is pasted each time into the result of the last paste. A spot that is taken
    // moves the copy 12 to the right and 12 down until it is free: 112, 488, then 124, 476, then
    // 136, 464. Pasting also has to give a new id, which the insertion into the set checks.
    for (int i = 1; i <= 3; ++i) {
        auto pasted = paste_annotation(bytes, 0, clip);
        EXPECT_TRUE(ids.insert(pasted.id).second);
        bytes = pasted.pdf;
        auto r = rect_of(tavotest::parse(bytes).annotation(pasted.id));
        EXPECT_NEAR(r.x, 100 + 12 * i, 0.01) << i;
        EXPECT_NEAR(r.y, 500 - 12 * i, 0.01) << i;
    }
    auto highlight = add_annotation(doc, of(Markup{MarkupKind::highlight, {{10, 10, 50, 10}}}));
    EXPECT_EQ(error_of([&] { copy_annotation(highlight.pdf, 0, highlight.id); }),
              invalid_prefix + "highlights and other text markup stay with their text");
    EXPECT_EQ(error_of([&] { copy_annotation(with_foreign("x"), 0, "x"); }),
              invalid_prefix + "only annotations made in TavoPDF can be copied");
    // A readable PDF without an annotation is invalid input, while bytes that can't be read are a
    // PDF error. Only the first 11 characters, the kind of error, are compared for the latter.
    EXPECT_EQ(error_of([&] { paste_annotation(doc, 0, blank()); }), invalid_prefix + "the clipboard holds no annotation");
    EXPECT_EQ(error_of([&] { paste_annotation(doc, 0, Bytes{}); }).substr(0, 11), "PDF error: ");
}

TEST(Delete, RemovesTheAnnotationAndItsPopupOnlyWhenNothingElseRefersToThem) {
    auto doc = blank();
    QPDF pdf;
    pdf.processMemoryFile("popup", reinterpret_cast<const char*>(doc.data()), doc.size());
    auto popup = pdf.makeIndirectObject(dict("<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] >>"));
    auto annot = pdf.makeIndirectObject(dict("<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (x) >>"));
    // The annotation and its popup refer to each other, so neither is free of references when
    // looked at alone. Deleting x has to take both out of the list.
    annot.replaceKey("/Popup", popup);
    popup.replaceKey("/Parent", annot);
    auto kept = pdf.makeIndirectObject(dict("<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (y) >>"));
    auto annots = QPDFObjectHandle::newArray();
    for (auto a : {annot, popup, kept}) annots.appendItem(a);
    auto first_page = pdf.getAllPages()[0];
    first_page.replaceKey("/Annots", annots);
    // A form's field list still names the kept one after it is deleted from another page.
    pdf.getRoot().replaceKey("/TavoTestKeep", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{kept}));
    auto bytes = written(pdf);

    auto after = tavotest::parse(delete_annotation(bytes, 0, "x"));
    auto left = after.page().getKey("/Annots");
    ASSERT_EQ(left.getArrayNItems(), 1);
    EXPECT_EQ(left.getArrayItem(0).getKey("/NM").getStringValue(), "y");
    // The catalog still refers to y, so its object must survive although the page no longer lists
    // it. Had the object been removed, the reference would read as null and not as a dictionary.
    auto gone = tavotest::parse(delete_annotation(bytes, 0, "y"));
    EXPECT_TRUE(gone.pdf->getRoot().getKey("/TavoTestKeep").getArrayItem(0).isDictionary());
    EXPECT_EQ(error_of([&] { delete_annotation(bytes, 0, "z"); }), invalid_prefix + "no annotation z on page 1");
}


// ---- Stamps, pictures and text boxes ----

TEST(Stamps, TitlesNamesAndOpacity) {
    auto doc = blank();
    struct Case {
        Stamp stamp;
        const char* name;
        const char* title;
        const char* contents;
    };
    // The title is trimmed and put in capitals before it is compared with the standard names, so "
    // approved " gets /Approved, while "Approved!" gets the general name. The second line of text
    // is used for the badge but not for the tag. A check mark drops its words and gets a fixed
    // description.
    const Case cases[] = {
        {{{100, 100, 100, 40}, " approved ", StampShape::badge, " ok "}, "/Approved", "APPROVED", "APPROVED\nok"},
        {{{100, 100, 100, 40}, "Approved!", StampShape::tag, "ignored"}, "/TavoStamp", "APPROVED!", "APPROVED!"},
        {{{100, 100, 40, 40}, "words", StampShape::check, "x"}, "/TavoStamp", "", "Check mark"},
    };
    for (const auto& c : cases) {
        auto added = add_annotation(doc, of(c.stamp));
        auto parsed = tavotest::parse(added.pdf);
        auto d = parsed.annotation(added.id);
        EXPECT_EQ(d.getKey("/Name").getName(), c.name);
        EXPECT_EQ(d.getKey("/TavoStamp").getKey("/Text").getUTF8Value(), c.title);
        EXPECT_EQ(d.getKey("/Contents").getUTF8Value(), c.contents);
        EXPECT_FALSE(d.hasKey("/CA"));
        EXPECT_FALSE(d.hasKey("/TavoOpacity"));
        auto read = std::get<Stamp>(kind_of(d));
        EXPECT_EQ(read.style, c.stamp.style);
    }
    // Stamps keep their opacity in /TavoOpacity and never in /CA here, and a fully opaque stamp
    // has neither. Code that reads the opacity back has to look at both keys.
    auto faded = add_annotation(doc, of(Stamp{{100, 100, 100, 40}, "draft", StampShape::badge, ""}, {1, 0, 0}, 0.5f));
    auto d = tavotest::annotation_in(faded.pdf, faded.id);
    EXPECT_EQ(d.getKey("/TavoOpacity").getNumericValue(), 0.5);
    EXPECT_FALSE(d.hasKey("/CA"));
    EXPECT_EQ(error_of([&] { add_annotation(doc, of(Stamp{{0, 0, 10, 10}, "  ", StampShape::badge, ""})); }),
              invalid_prefix + "a stamp needs some text");
}

TEST(Stamps, RotatingStoresTheNormalisedAngleAndTheUprightSize) {
    auto doc = blank();
    auto stamp = add_annotation(doc, of(Stamp{{100, 100, 100, 50}, "final", StampShape::badge, ""}));
    // 190 degrees is stored as −170, in the same range in which angle_of reports angles.
    auto turned = tavotest::parse(set_annotation_rotation(stamp.pdf, 0, stamp.id, 190));
    EXPECT_NEAR(turned.annotation(stamp.id).getKey("/TavoAngle").getNumericValue(), -170, 1e-3);

    // Turning happens about the centre, (150, 125). The outline becomes 50 by 100, while /TavoSize
    // keeps the upright 100 by 50; without it the upright shape could not be recovered from the
    // outline at other angles.
    auto right = set_annotation_rotation(stamp.pdf, 0, stamp.id, 90);
    auto parsed = tavotest::parse(right);
    auto d = parsed.annotation(stamp.id);
    auto size = numbers(d.getKey("/TavoSize"));
    ASSERT_EQ(size.size(), 2u);
    EXPECT_NEAR(size[0], 100, 0.01);
    EXPECT_NEAR(size[1], 50, 0.01);
    auto r = rect_of(d);
    EXPECT_NEAR(r.width, 50, 0.01);
    EXPECT_NEAR(r.height, 100, 0.01);
    EXPECT_NEAR(r.x + r.width / 2, 150, 0.01);
    EXPECT_NEAR(r.y + r.height / 2, 125, 0.01);
    EXPECT_TRUE(parsed.appearance(stamp.id).starts_with("q 0 1 -1 0 "));

    // A turned stamp moved keeps its angle and upright size; turning back removes the keys.
    auto moved_stamp = tavotest::parse(set_annotation_rect(right, 0, stamp.id, {300, 300, 50, 100}));
    EXPECT_NEAR(moved_stamp.annotation(stamp.id).getKey("/TavoAngle").getNumericValue(), 90, 1e-3);
    // The angle given is absolute, not added to the present 90. 360 is the same as 0, and 0.005 is
    // small enough to count as 0, so both must restore the original rectangle and drop the two
    // keys.
    for (float back : {360.0f, 0.005f}) {
        auto upright = tavotest::annotation_in(set_annotation_rotation(right, 0, stamp.id, back), stamp.id);
        EXPECT_FALSE(upright.hasKey("/TavoAngle"));
        EXPECT_FALSE(upright.hasKey("/TavoSize"));
        auto r = rect_of(upright);
        for (auto [got, want] : {std::pair{r.x, 100.0f}, {r.y, 100.0f}, {r.width, 100.0f}, {r.height, 50.0f}})
            EXPECT_NEAR(got, want, 0.01);
    }
    // The second call works on the faded bytes: going back to full opacity removes the key instead
    // of storing a 1.
    auto faded = tavotest::parse(set_annotation_opacity(stamp.pdf, 0, stamp.id, 0.5f));
    EXPECT_EQ(faded.annotation(stamp.id).getKey("/TavoOpacity").getNumericValue(), 0.5);
    auto opaque = tavotest::parse(set_annotation_opacity(faded.bytes, 0, stamp.id, 1));
    EXPECT_FALSE(opaque.annotation(stamp.id).hasKey("/TavoOpacity"));
}

TEST(Pictures, PlacedFadedAndTurned) {
    auto doc = blank();
    auto before = tavotest::render(doc);
    auto png = tavotest::red_png(20, 10);
    auto picture = add_annotation(doc, of(Image{{200, 250, 200, 100}, png}));
    auto parsed = tavotest::parse(picture.pdf);
    auto d = parsed.annotation(picture.id);
    EXPECT_EQ(parsed.appearance(picture.id), "q 200 0 0 100 200 250 cm /Im0 Do Q\n");
    EXPECT_EQ(d.getKey("/Name").getName(), "/TavoImage");
    for (auto key : {"/C", "/CA", "/TavoOpacity"}) EXPECT_FALSE(d.hasKey(key)) << key;
    EXPECT_GT(tavotest::render(picture.pdf).differences(before, 200, 250, 200, 100), 1000);

    auto faded = add_annotation(doc, of(Image{{200, 250, 200, 100}, png}, {0, 0, 0}, 0.5f));
    EXPECT_TRUE(tavotest::parse(faded.pdf).appearance(faded.id).starts_with("/Fade gs\n"));

    // The picture's centre (300, 300) stays put, so 200 by 100 becomes an outline of 100 by 200 at
    // (250, 200). In the matrix, the image's lower left corner goes to (350, 200) and its upper
    // left corner to (250, 200), a quarter turn anticlockwise.
    auto turned = tavotest::parse(set_annotation_rotation(picture.pdf, 0, picture.id, 90));
    auto t = turned.annotation(picture.id);
    auto r = rect_of(t);
    EXPECT_NEAR(r.x, 250, 0.01);
    EXPECT_NEAR(r.y, 200, 0.01);
    EXPECT_NEAR(r.width, 100, 0.01);
    EXPECT_NEAR(r.height, 200, 0.01);
    EXPECT_EQ(turned.appearance(picture.id), "q 0 200 -100 0 350 200 cm /Im0 Do Q\n");
    EXPECT_EQ(t.getKey("/TavoAngle").getNumericValue(), 90);

    // At 30 degrees the outline is about 223 by 187, which is not the picture's shape. Coming back
    // to 200 by 100 therefore shows that the upright size was remembered and not taken from the
    // outline.
    auto thirty = set_annotation_rotation(picture.pdf, 0, picture.id, 30);
    auto back = tavotest::annotation_in(set_annotation_rotation(thirty, 0, picture.id, 0), picture.id);
    auto b = rect_of(back);
    EXPECT_NEAR(b.width, 200, 0.05);
    EXPECT_NEAR(b.height, 100, 0.05);
    EXPECT_NEAR(b.x + b.width / 2, 300, 0.05);
    EXPECT_FALSE(back.hasKey("/TavoAngle"));

    EXPECT_EQ(error_of([&] { set_annotation_color(picture.pdf, 0, picture.id, {0, 0, 0}); }),
              invalid_prefix + "pictures and signatures keep their own colours");

    // A picture without width draws nothing at any angle: refused, also where its
    // turned outline would still have a size.
    auto load = security::load_plain(picture.pdf);
    auto og = find(load, page_id(load, 0), 0, picture.id);
    auto image = picture_of(load.pdf(), load.pdf().getObject(og));
    EXPECT_EQ(error_of([&] { write_picture(load, og, image, {{300, 300}, 0, 10, 90}); }),
              invalid_prefix + "a picture needs a non-empty rectangle");
}

// Must exist on the machine that runs the tests: the text box and clipboard tests embed it for
// characters the built-in fonts lack.
constexpr const char* cjk_font = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

TEST(TextBoxes, EntriesFontsAndEditing) {
    auto doc = blank();
    auto box = [](std::string text, fill_sign::TextFont font, float size, std::optional<std::string> file = {}) {
        return TextBox{{100, 600, 200, 60}, std::move(text), size, font, std::move(file)};
    };
    // A font file is offered, but plain Latin text doesn't need it, so nothing is embedded and
    // /TavoFont stays away. The text colour is held in /DA, which is why a text box has no /C.
    auto helv = add_annotation(doc, of(box("Hello", fill_sign::TextFont::helvetica, 12, cjk_font), {0.1f, 0.1f, 0.1f}));
    auto d = tavotest::annotation_in(helv.pdf, helv.id);
    EXPECT_EQ(d.getKey("/DA").getUTF8Value(), "/Helv 12 Tf 0.1 0.1 0.1 rg");
    EXPECT_FALSE(d.hasKey("/TavoFont"));
    EXPECT_FALSE(d.hasKey("/C"));
    EXPECT_TRUE(d.hasKey("/CA"));
    auto times = add_annotation(doc, of(box("Hi", fill_sign::TextFont::times, 12)));
    EXPECT_EQ(tavotest::parse(times.pdf).annotation(times.id).getKey("/DA").getUTF8Value(), "/Times-Roman 12 Tf 1 0 0 rg");

    // Both size limits are inclusive; the loop below goes just past either end.
    for (float size : {1.0f, 144.0f}) EXPECT_NO_THROW(add_annotation(doc, of(box("x", fill_sign::TextFont::courier, size))));
    for (float size : {0.99f, 144.01f})
        EXPECT_EQ(error_of([&] { add_annotation(doc, of(box("x", fill_sign::TextFont::courier, size))); }),
                  invalid_prefix + "text size must be between 1 and 144 pt");
    EXPECT_EQ(error_of([&] { add_annotation(doc, of(box("   ", fill_sign::TextFont::courier, 12))); }),
              invalid_prefix + "a text box needs some text");
    const std::string chinese = "\xe4\xbd\xa0\xe5\xa5\xbd";  // two CJK characters
    EXPECT_EQ(error_of([&] { add_annotation(doc, of(box(chinese, fill_sign::TextFont::helvetica, 24))); }),
              invalid_prefix + "this text needs a font that has its characters");

    auto before = tavotest::render(doc);
    auto cjk = add_annotation(doc, of(box(chinese, fill_sign::TextFont::helvetica, 24, cjk_font), {0, 0, 0}));
    auto font = tavotest::annotation_in(cjk.pdf, cjk.id).getKey("/TavoFont");
    ASSERT_TRUE(font.isIndirect());
    EXPECT_GT(tavotest::render(cjk.pdf).differences(before, 100, 600, 200, 60), 20);

    // The edit adds a character that the first text lacks, yet the font keeps its object number:
    // the embedded font is used again instead of a second one being added. Moving the box
    // afterwards has to keep the font, size and colour as well.
    fill_sign::TextBoxStyle style{24, fill_sign::TextFont::helvetica, cjk_font};
    auto edited = set_text_box(cjk.pdf, 0, cjk.id, chinese + chinese + "\xe5\x90\x97", style, {100, 500, 200, 100});
    auto e = tavotest::annotation_in(edited, cjk.id);
    EXPECT_EQ(e.getKey("/TavoFont").getObjGen(), font.getObjGen());
    auto moved_box = tavotest::annotation_in(set_annotation_rect(edited, 0, cjk.id, {50, 50, 300, 100}), cjk.id);
    EXPECT_EQ(moved_box.getKey("/TavoFont").getObjGen(), font.getObjGen());
    EXPECT_EQ(moved_box.getKey("/DA").getUTF8Value(), "/Helv 24 Tf 0 0 0 rg");
    EXPECT_EQ(rect_of(moved_box), (Rect{50, 50, 300, 100}));

    auto highlight = add_annotation(doc, of(Markup{MarkupKind::highlight, {{10, 10, 50, 10}}}));
    EXPECT_EQ(error_of([&] { set_text_box(highlight.pdf, 0, highlight.id, "x", style, {0, 0, 9, 9}); }),
              invalid_prefix + "that annotation isn't a text box");
    EXPECT_EQ(error_of([&] { set_text_box(with_foreign("x"), 0, "x", "x", style, {0, 0, 9, 9}); }),
              invalid_prefix + "only annotations made in TavoPDF can be edited");
}


// A page whose Annots are these objects (made through QPDF from their text), the
// first page of a blank document otherwise.
Bytes with_annotations(const std::vector<std::string>& objects, bool direct_first = false) {
    auto doc = blank();
    QPDF pdf;
    pdf.processMemoryFile("crafted", reinterpret_cast<const char*>(doc.data()), doc.size());
    auto page = pdf.getAllPages()[0];
    auto annots = QPDFObjectHandle::newArray();
    for (size_t i = 0; i < objects.size(); ++i) {
        auto d = dict(objects[i]);
        // An /AP in the text only asks for an appearance; its content is replaced. The one built
        // here uses the same stream for /N and /D and the same font under two names, and its
        // resources refer back to the page. Copying it must cope with shared objects and must not
        // drag the page along.
        if (d.hasKey("/AP")) {
            auto font = pdf.makeIndirectObject(dict("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
            auto res = QPDFObjectHandle::newDictionary();
            auto fonts = QPDFObjectHandle::newDictionary();
            fonts.replaceKey("/F1", font);
            fonts.replaceKey("/F2", font);
            res.replaceKey("/Font", fonts);
            res.replaceKey("/Back", page);
            auto stream = QPDFObjectHandle::newStream(&pdf, "BT /F1 9 Tf ET");
            stream.getDict().replaceKey("/Resources", res);
            auto ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", stream);
            ap.replaceKey("/D", stream);
            d.replaceKey("/AP", ap);
        }
        // With direct_first the first dictionary is written into the list itself and has no object
        // number of its own.
        annots.appendItem(i == 0 && direct_first ? d : pdf.makeIndirectObject(d));
    }
    page.replaceKey("/Annots", annots);
    return written(pdf);
}

TEST(FindAnnotation, MatchesTheFirstReferencedDictionaryByItsExactName) {
    // Two annotations share a name, and the first in the list wins. The third spells tavo-b in
    // UTF-16; looking for the plain spelling must fail, because names are compared as stored and
    // not after decoding.
    auto doc = with_annotations({"<< /Subtype /Square /Rect [0 0 5 5] /NM (tavo-a) /Subj (first) >>",
                                 "<< /Subtype /Square /Rect [0 0 5 5] /NM (tavo-a) /Subj (second) >>",
                                 "<< /Subtype /Square /Rect [0 0 5 5] /NM <FEFF007400610076006F002D0062> >>"});
    auto load = security::load_plain(doc);
    auto page = page_id(load, 0);
    auto first = load.pdf().getObject(find(load, page, 0, "tavo-a"));
    EXPECT_EQ(first.getKey("/Subj").getUTF8Value(), "first");
    EXPECT_EQ(error_of([&] { find(load, page, 0, "tavo-b"); }), invalid_prefix + "no annotation tavo-b on page 1");

    // find returns an object number, which a dictionary written directly into the list doesn't
    // have, so such an annotation is reported as missing even though its name matches.
    auto direct = with_annotations({"<< /Subtype /Square /Rect [0 0 5 5] /NM (tavo-d) >>"}, true);
    auto load_direct = security::load_plain(direct);
    EXPECT_EQ(error_of([&] { find(load_direct, page_id(load_direct, 0), 0, "tavo-d"); }),
              invalid_prefix + "no annotation tavo-d on page 1");
}

TEST(Rebuild, CarriesOnlyWhatTheOldDictionaryHad) {
    auto doc = with_annotations({"<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (tavo-r) /T (Ann) "
                                 "/BS << /W 4 >> /C [0 0 1] /Subj (kept) >>"});
    // A rebuild must not invent entries: the missing creation date and flags stay missing, while
    // /Subj, the author and the width of 4 are carried over. The modification date /M is the
    // exception and is added.
    auto after = tavotest::annotation_in(set_annotation_color(doc, 0, "tavo-r", {1, 0, 0}), "tavo-r");
    EXPECT_FALSE(after.hasKey("/CreationDate"));
    EXPECT_FALSE(after.hasKey("/F"));
    EXPECT_EQ(after.getKey("/Subj").getUTF8Value(), "kept");
    EXPECT_EQ(after.getKey("/T").getUTF8Value(), "Ann");
    EXPECT_EQ(after.getKey("/BS").getKey("/W").getNumericValue(), 4);
    EXPECT_TRUE(after.hasKey("/M"));
}

TEST(CopyPaste, TheClipHoldsEachObjectOnceAndNoPage) {
    auto doc = with_annotations({"<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /NM (tavo-c) /AP << >> >>"});
    auto clip = tavotest::parse(copy_annotation(doc, 0, "tavo-c"));
    auto annot = clip.page().getKey("/Annots").getArrayItem(0);
    EXPECT_FALSE(annot.hasKey("/P"));
    auto normal = annot.getKey("/AP").getKey("/N");
    // An object reached by two ways must be copied once, so both states and both font names still
    // lead to the same object. The reference to the page is cut and reads as null; following it
    // would pull the source page into the clip.
    EXPECT_EQ(normal.getObjGen(), annot.getKey("/AP").getKey("/D").getObjGen());
    auto fonts = normal.getDict().getKey("/Resources").getKey("/Font");
    EXPECT_EQ(fonts.getKey("/F1").getObjGen(), fonts.getKey("/F2").getObjGen());
    EXPECT_TRUE(normal.getDict().getKey("/Resources").getKey("/Back").isNull());
    // Pasted onto a page where nothing sits at its spot, it keeps its place.
    auto pasted = paste_annotation(blank(), 0, clip.bytes);
    EXPECT_EQ(rect_of(tavotest::parse(pasted.pdf).annotation(pasted.id)), (Rect{10, 10, 40, 40}));
}

TEST(AnnotationNames, ConcurrentCallersGetDistinctCounters) {
    // Each thread fills its own list, so the counter inside unique_id is the only thing they
    // share. The lists are read after both joins. A number given out twice would leave fewer than
    // 1000 entries in the set.
    std::vector<std::string> a, b;
    std::thread t1([&] { for (int i = 0; i < 500; ++i) a.push_back(unique_id()); });
    std::thread t2([&] { for (int i = 0; i < 500; ++i) b.push_back(unique_id()); });
    t1.join();
    t2.join();
    std::set<std::string> counters;
    for (const auto* list : {&a, &b})
        for (const auto& id : *list) counters.insert(id.substr(id.rfind('-')));
    EXPECT_EQ(counters.size(), 1000u);
}


TEST(AddAnnotation, SignedDocumentsGetIncrementalUpdatesThatReadBack) {
    auto doc = blank();
    QPDF pdf;
    pdf.processMemoryFile("signed", reinterpret_cast<const char*>(doc.data()), doc.size());
    // The signature flags in the form are enough to have the document treated as signed, although
    // it has no fields. Changes must then be appended, since a signature covers the bytes already
    // there.
    pdf.getRoot().replaceKey("/AcroForm", dict("<< /Fields [] /SigFlags 3 >>"));
    auto signed_doc = written(pdf);
    auto added = add_annotation(signed_doc, of(Shape{ShapeKind::rectangle, {10, 10, 50, 50}, 2, std::nullopt}));
    // Stops the test if the result is not longer, because the comparison below reads as many bytes
    // from it as the signed document has.
    ASSERT_GT(added.pdf.size(), signed_doc.size());
    EXPECT_TRUE(std::equal(signed_doc.begin(), signed_doc.end(), added.pdf.begin()));
    auto moved_doc = set_annotation_rect(added.pdf, 0, added.id, {100, 100, 60, 60});
    EXPECT_EQ(rect_of(tavotest::annotation_in(moved_doc, added.id)), (Rect{100, 100, 60, 60}));
    auto deleted = delete_annotation(moved_doc, 0, added.id);
    EXPECT_EQ(tavotest::parse(deleted).page().getKey("/Annots").getArrayNItems(), 0);
    // moved_doc still holds the annotation, as deleting returned new bytes and left these alone.
    EXPECT_GT(tavotest::render(moved_doc).differences(tavotest::render(signed_doc), 95, 95, 70, 70), 20);
}


TEST(CopyPaste, PicturesAndEmbeddedFontsTravelToAnotherDocument) {
    auto source = blank();
    auto picture = add_annotation(source, of(Image{{100, 500, 120, 60}, tavotest::red_png(8, 4)}));
    auto text = add_annotation(picture.pdf, of(TextBox{{100, 300, 200, 60}, "\xe4\xbd\xa0\xe5\xa5\xbd", 24,
                                                       fill_sign::TextFont::helvetica,
                                                       "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"}));
    auto target = tavotest::make_pdf({{400, 800, ""}});
    auto before = tavotest::render(target);
    auto bytes = target;
    for (const auto& id : {picture.id, text.id}) {
        // Both annotations are taken from the last document, which contains the picture as well as
        // the text. The target page is 400 by 800 and both rectangles fit on it, so they keep
        // their places and the pixels are compared there.
        auto pasted = paste_annotation(bytes, 0, copy_annotation(text.pdf, 0, id));
        bytes = pasted.pdf;
        EXPECT_TRUE(tavotest::annotation_in(bytes, pasted.id).isDictionary());
    }
    auto after = tavotest::render(bytes);
    EXPECT_GT(after.differences(before, 100, 500, 120, 60), 1000);
    EXPECT_GT(after.differences(before, 100, 300, 200, 60), 20);
}

}  // namespace

TEST(Annotations, ThePageIsFoundThroughNestedAndFlatTreesAlike) {
    // Found by descending along the counts: a nested tree, a flat one, and a false
    // count that sends the search to the full page list.
    const auto nested = tavotest::make_nested_pdf();
    const auto flat = tavotest::make_text_pdf({"A", "B", "C"});
    // The tree claims two pages but has three, so a search by the counts alone would take index 2
    // for out of range.
    const auto miscounted = tavotest::with_tree_entry(flat, "/Count", "2");
    for (const auto* bytes : {&nested, &flat, &miscounted}) {
        for (std::uint32_t index = 0; index < 3; ++index) {
            annotations::NewAnnotation note;
            note.page_index = index;
            note.kind = annotations::Note{{10, 10}, "here"};
            note.color = {1, 1, 0};
            const auto added = annotations::add_annotation(*bytes, note);
            auto pdf = tavotest::open_qpdf(added.pdf);
            auto pages = pdf->getAllPages();
            // The other pages are looked at too, so a note that lands on the wrong page, or on
            // several, is caught.
            for (std::uint32_t other = 0; other < 3; ++other) {
                auto annots = pages.at(other).getKey("/Annots");
                EXPECT_EQ(annots.isArray() && annots.getArrayNItems() > 0, other == index) << index << " " << other;
            }
        }
    }
}
