/*
 * Draws small synthetic forms as PDF content and checks which fields `detect_form_fields` proposes
 * for them: kind, name, option, rectangle and page. The helpers at the top write boxes, rules,
 * circles, triangles and text as drawing operators, and most detection tests join a few of them
 * into one page. The later groups test the building blocks directly: connected regions in a pixel
 * mask, cleaning of labels, the search for nearby words, and the grouping of radio buttons. All
 * drawn positions are in PDF points with the origin at the lower left, so a larger y is higher on
 * the page.
 */
#include "field_detect.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <string>
#include <vector>

#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using field_detect::DetectedField;
using field_detect::FieldKind;
using field_detect::Rect;
using field_detect::Word;

namespace {

// ---- Drawing fixtures: 1-point black strokes and Helvetica text ----

std::string num(float v) {
    // `to_string` writes plain decimals with six places and never an exponent, a notation PDF
    // content does not allow.
    std::string s = std::to_string(v);
    return s;
}

// The 1-point stroke is centred on the rectangle, so its ink reaches half a point beyond it on
// each side. Comparisons with the drawn numbers therefore need some slack.
std::string box(float x, float y, float w, float h) {
    return "1 w 0 G " + num(x) + " " + num(y) + " " + num(w) + " " + num(h) + " re S\n";
}

std::string rule(float x, float y, float length) {
    return "1 w 0 G " + num(x) + " " + num(y) + " m " + num(x + length) + " " + num(y) + " l S\n";
}

// The position is the start of the baseline. The words go into a PDF string unescaped, so they
// must not hold a backslash or an unpaired parenthesis.
std::string text(float x, float y, const std::string& words, float size = 10) {
    return "BT /F1 " + num(size) + " Tf " + num(x) + " " + num(y) + " Td (" + words + ") Tj ET\n";
}

// A circle of radius r around (cx, cy) as four Bézier quarters.
std::string circle(float cx, float cy, float r) {
    // 0.5523 times the radius is the usual distance of the control points with which a Bézier
    // curve follows a quarter circle; for radius 5 it is about 2.76.
    const float k = 0.5523f * r;
    auto p = [](float x, float y) { return num(x) + " " + num(y) + " "; };
    return "1 w 0 G " + p(cx + r, cy) + "m " + p(cx + r, cy + k) + p(cx + k, cy + r) + p(cx, cy + r) + "c " +
           p(cx - k, cy + r) + p(cx - r, cy + k) + p(cx - r, cy) + "c " + p(cx - r, cy - k) + p(cx - k, cy - r) +
           p(cx, cy - r) + "c " + p(cx + k, cy - r) + p(cx + r, cy - k) + p(cx + r, cy) + "c S\n";
}

// A filled triangle pointing down, `w` wide, its top edge at y.
std::string down_triangle(float x, float y, float w) {
    // The tip lies 0.6 widths below the top edge: a triangle 8 wide whose top is at 514 ends at
    // 509.2.
    return "0 g " + num(x) + " " + num(y) + " m " + num(x + w) + " " + num(y) + " l " + num(x + w / 2) + " " +
           num(y - w * 0.6f) + " l f\n";
}

Bytes page(const std::string& content, float w = 612, float h = 792) { return tavotest::make_pdf({{w, h, content}}); }

// An empty list of pages asks for the whole document.
std::vector<DetectedField> detect(const Bytes& pdf, std::vector<std::uint32_t> pages = {}) {
    return field_detect::detect_form_fields(pdf, pages);
}

// Whether `outer` covers `inner` give or take `slack` points on every side.
bool near(const Rect& a, const Rect& b, float slack = 3) {
    // Compares the lower-left corner and the size separately; each of the four numbers may differ
    // by up to `slack`, the limit included.
    return std::fabs(a.x - b.x) <= slack && std::fabs(a.y - b.y) <= slack &&
           std::fabs(a.width - b.width) <= slack && std::fabs(a.height - b.height) <= slack;
}

// A document whose first page carries a one-widget text field.
Bytes with_text_field(const Bytes& pdf, const std::string& name, const Rect& r) {
    auto q = tavotest::open_qpdf(pdf);
    auto pageobj = QPDFPageDocumentHelper(*q).getAllPages().front().getObjectHandle();
    // The field is an indirect object because the page's annotations and the form's field list
    // both refer to it. PDF rectangles hold two corners, so width and height are added to x and y.
    auto field = q->makeIndirectObject(QPDFObjectHandle::parse(
        "<< /FT /Tx /Type /Annot /Subtype /Widget /T (" + name + ") /Rect [" + num(r.x) + " " + num(r.y) + " " +
        num(r.x + r.width) + " " + num(r.y + r.height) + "] >>"));
    field.replaceKey("/P", pageobj);
    // Replaces any annotation list the page had, which is enough for the plain pages drawn here.
    pageobj.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{field}));
    auto acroform = QPDFObjectHandle::newDictionary();
    acroform.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{field}));
    q->getRoot().replaceKey("/AcroForm", acroform);
    return tavotest::write_qpdf(*q);
}

}  // namespace

// ---- Boxes ----

TEST(FieldDetect, BoxWithCaptionIsANamedTextField) {
    // The same box in two heights: 20 points is a single line, 60 is above the 36 points expected
    // here as the limit and becomes multiline.
    for (float height : {20.0f, 60.0f}) {
        const auto found = detect(page(text(110, 705, "Name:") + box(150, 700, 200, height)));
        ASSERT_EQ(found.size(), 1u) << height;
        EXPECT_EQ(found[0].kind, FieldKind::Text);
        EXPECT_EQ(found[0].name, "Name");
        EXPECT_EQ(found[0].multiline, height > 36);
        EXPECT_TRUE(near(found[0].rect, {150, 700, 200, height})) << found[0].rect.x << " " << found[0].rect.y;
        // Proposed rectangles are rounded to whole points, so x must equal its own rounded value.
        EXPECT_EQ(found[0].rect.x, std::round(found[0].rect.x));
        EXPECT_EQ(found[0].page_index, 0u);
        EXPECT_TRUE(found[0].option.empty());
    }
}

TEST(FieldDetect, SmallSquareIsACheckBoxNamedByTheTextOnItsRight) {
    // The text starts 6 points right of the square, which ends at 110.
    auto found = detect(page(box(100, 600, 10, 10) + text(116, 602, "I agree to the terms")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Checkbox);
    EXPECT_EQ(found[0].name, "I agree to the terms");
    EXPECT_TRUE(near(found[0].rect, {100, 600, 10, 10}, 2));

    // A ticked square is no empty check box.
    found = detect(page(box(100, 600, 10, 10) + "1 w 102 602 m 108 608 l 102 608 m 108 602 l S\n"));
    // The two strokes form a cross inside the square, so it no longer counts as empty and nothing
    // else is proposed for it.
    EXPECT_TRUE(found.empty());
}

TEST(FieldDetect, BoxWithADownTriangleIsAChoice) {
    // The triangle spans 335 to 343 inside a box that ends at 350, close to its right edge like
    // the arrow of a drop-down list.
    const std::string dropdown = box(200, 500, 150, 20) + down_triangle(335, 514, 8);
    auto found = detect(page(text(150, 505, "Size:") + dropdown));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Choice);
    EXPECT_EQ(found[0].name, "Size");

    // Words left of the triangle make it a box with printed text instead.
    found = detect(page(dropdown + text(204, 505, "Pick", 8)));
    // Only the kind is ruled out here; the test leaves open whether some other field is found.
    for (const auto& f : found) EXPECT_NE(f.kind, FieldKind::Choice);
}

TEST(FieldDetect, BoxWithItsCaptionInsideOffersTheSpaceBelow) {
    const auto found = detect(page(box(100, 500, 300, 60) + text(104, 549, "Address", 8)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Text);
    EXPECT_EQ(found[0].name, "Address");
    // The caption's baseline is at 549 in a box from 500 to 560. The proposed field has to stay
    // below that baseline and still be at least 40 high, so nothing typed would cover the caption.
    EXPECT_LT(found[0].rect.y + found[0].rect.height, 549);
    EXPECT_GE(found[0].rect.height, 40);
}

// ---- Rules and buttons ----

TEST(FieldDetect, RulesToWriteOn) {
    auto found = detect(page(text(60, 402, "Name:") + rule(95, 400, 150)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Text);
    EXPECT_EQ(found[0].name, "Name");
    // The field stands on the rule, with its lower edge at the line and the usual height of 18
    // points above it.
    EXPECT_NEAR(found[0].rect.y, 400, 1.5);
    EXPECT_NEAR(found[0].rect.height, 18, 1.5);

    found = detect(page(rule(300, 200, 180) + text(300, 186, "Signature")));
    ASSERT_EQ(found.size(), 1u);
    // The caption below the rule gives the name and, through the word "Signature", also the kind.
    EXPECT_EQ(found[0].kind, FieldKind::Signature);
    EXPECT_EQ(found[0].name, "Signature");

    // A separator across the page, and a bare rule, invite nothing.
    EXPECT_TRUE(detect(page(rule(30, 300, 560) + text(40, 286, "Terms"))).empty());
    // The separator runs from 30 to 590 on a page 612 wide and is refused even with text below it.
    // The bare rule has a fitting length but no text near it to say what to write.
    EXPECT_TRUE(detect(page(rule(200, 300, 100))).empty());
}

TEST(FieldDetect, BrokenDashedAndCrampedRules) {
    // Two 60-point pieces 2 points apart make one rule; "Date" under it names it.
    auto found = detect(page(rule(200, 300, 60) + rule(262, 300, 60) + text(200, 286, "Date")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Text);
    EXPECT_EQ(found[0].name, "Date");
    // The joined rule runs from 200 to 322, gap included.
    EXPECT_NEAR(found[0].rect.width, 122, 2);

    // A rule of 4-point dashes is no rule.
    std::string dashes;
    // A dash starts every 8 points and is 4 long, so the gaps are as long as the dashes, unlike
    // the 2-point gap between two long pieces above.
    for (int i = 0; i < 20; ++i) dashes += rule(200 + 8.0f * i, 300, 4);
    EXPECT_TRUE(detect(page(dashes + text(200, 286, "Date"))).empty());

    // A bar 8 points above leaves the lower rule too little room; only the bar, with
    // the page free above it, may carry a field.
    found = detect(page(text(150, 302, "Name:") + "0 g 190 308 150 4 re f\n" + rule(190, 300, 150)));
    // The bar covers 308 to 312. A field whose lower edge is above 305 can only stand on the bar,
    // not on the rule at 300.
    for (const auto& f : found) EXPECT_GT(f.rect.y, 305) << "a field on the cramped rule";
}

TEST(FieldDetect, CirclesInARowAreOneRadioGroup) {
    std::string content = text(40, 296, "Smoker");
    const char* options[] = {"Yes", "No", "Maybe"};
    // The circles have radius 5 and each option starts 4 points after its circle, so it lies much
    // nearer to its own circle than to the next, which begins 31 points after that start.
    for (int i = 0; i < 3; ++i) {
        const float x = 100 + 45.0f * i;
        content += circle(x + 5, 300, 5) + text(x + 14, 296, options[i]);
    }
    const auto found = detect(page(content));
    ASSERT_EQ(found.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].kind, FieldKind::Radio);
        // The text left of the row names the whole group and is repeated on each button, while the
        // word after a circle becomes that button's option.
        EXPECT_EQ(found[i].name, "Smoker");
        EXPECT_EQ(found[i].option, options[i]);
    }
}

TEST(FieldDetect, ALoneCircleIsACheckBoxAndADottedOneNothing) {
    auto found = detect(page(circle(105, 300, 5) + text(114, 296, "Subscribe")));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Checkbox);
    EXPECT_EQ(found[0].name, "Subscribe");
    // The filled 4 × 4 square sits at the centre of the circle, like a button already marked on
    // paper.
    EXPECT_TRUE(detect(page(circle(105, 300, 5) + "0 g 103 298 4 4 re f\n")).empty());
}

// ---- Names, pages and errors ----

TEST(FieldDetect, NamesStayClearOfExistingFieldsAndEachOther) {
    const std::string content = text(60, 705, "Name:") + box(100, 700, 200, 20) + text(60, 605, "Name:") +
                                box(100, 600, 200, 20);
    // The results run down the page, so the box at 700 comes first and keeps the plain name while
    // the lower one gets a number.
    auto found = detect(page(content));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Name");
    EXPECT_EQ(found[1].name, "Name 2");

    // The existing "NAME" blocks "Name" despite its capitals, so numbering starts at 2. Its widget
    // lies away from both boxes, so it affects the names and not the number of proposals.
    found = detect(with_text_field(page(content), "NAME", {400, 400, 100, 20}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Name 2");
    EXPECT_EQ(found[1].name, "Name 3");
}

TEST(FieldDetect, WithoutTextProposalsHaveNoNames) {
    // Without a caption the name stays empty for text fields and check boxes alike; no number is
    // added to keep them apart.
    const auto found = detect(page(box(100, 700, 200, 20) + box(100, 600, 200, 20) + box(100, 500, 10, 10)));
    ASSERT_EQ(found.size(), 3u);
    for (const auto& f : found) EXPECT_EQ(f.name, "");
}

TEST(FieldDetect, ABoxDrawnTwiceIsProposedOnce) {
    // The outlines are 2 points apart, like a frame drawn with a shadow, and count as one box.
    const auto found = detect(page(box(100, 700, 200, 30) + box(102, 698, 200, 30)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, FieldKind::Text);
}

TEST(FieldDetect, ABoxCoveredByAnExistingWidgetIsNotProposed) {
    const Bytes pdf = page(box(100, 700, 200, 20) + box(100, 600, 200, 20));
    // The widget lies exactly on the upper box, so only the lower one, at 600, is left to propose.
    const auto found = detect(with_text_field(pdf, "Taken", {100, 700, 200, 20}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].rect.y, 600, 2);
}

TEST(FieldDetect, PagesInTheOrderAskedAndEveryPageWhenNoneAre) {
    const Bytes pdf = tavotest::make_pdf({{612, 792, box(100, 700, 200, 20)},
                                          {612, 792, ""},
                                          {612, 792, box(100, 500, 10, 10)}});
    // With no pages named, the document is read from front to back; the empty middle page adds
    // nothing, and the others keep their own indexes.
    auto found = detect(pdf);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].page_index, 0u);
    EXPECT_EQ(found[1].page_index, 2u);

    found = detect(pdf, {2, 0, 2});
    ASSERT_EQ(found.size(), 2u);  // page 2 twice yields its box once
    EXPECT_EQ(found[0].page_index, 2u);
    EXPECT_EQ(found[0].kind, FieldKind::Checkbox);
    EXPECT_EQ(found[1].page_index, 0u);
}

TEST(FieldDetect, APageIndexThatNamesNoPageFails) {
    const Bytes pdf = tavotest::make_pdf({{612, 792, box(100, 700, 200, 20)}, {}, {}});
    // Indexes start at 0, so 3 is the first invalid one of three pages and is reported as page 4.
    // The valid page 0 in the same request does not save it: the call fails as a whole.
    EXPECT_EQ(tavotest::error_of([&] { detect(pdf, {0, 3}); }), "invalid input: no page 4");
    // The number shown is the index plus one, which for the largest index no longer fits 32 bits.
    EXPECT_EQ(tavotest::error_of([&] { detect(pdf, {4294967295u}); }), "invalid input: no page 4294967296");
    EXPECT_EQ(tavotest::error_of([&] { detect(pdf, {2147483648u}); }), "invalid input: no page 2147483649");
}

TEST(FieldDetect, DamagedBytesArePdfErrors) {
    const Bytes junk{'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
    // `rfind` limited to position 0 tests for the prefix only, as the rest of the message comes
    // from the PDF library.
    EXPECT_EQ(tavotest::error_of([&] { detect(junk); }).rfind("PDF error: ", 0), 0u);
}

TEST(FieldDetect, APageWithoutAreaHasNoProposals) {
    // A crop box outside the media box leaves a visible box of no size.
    const Bytes pdf = tavotest::with_page_entry(page(box(100, 700, 200, 20)), 0, "/CropBox", "[700 800 900 900]");
    // The result is an empty list and not an error, although the page does have a box in its
    // content.
    EXPECT_TRUE(detect(pdf).empty());
}

TEST(FieldDetect, TurnedPagesAnswerInPageSpace) {
    for (int degrees : {90, 180, 270}) {
        // Wide on the page as shown: upright in page space for quarter turns.
        const Rect drawn = degrees == 180 ? Rect{100, 400, 200, 20} : Rect{400, 100, 20, 200};
        // For quarter turns the box is drawn 20 wide and 200 high, so that it shows as 200 × 20.
        // It must be judged as shown, or it would look like a narrow upright box, but the answer
        // has to come back in the coordinates of the unturned page.
        const Bytes pdf = tavotest::with_page_entry(page(box(drawn.x, drawn.y, drawn.width, drawn.height)), 0,
                                                    "/Rotate", std::to_string(degrees));
        const auto found = detect(pdf);
        ASSERT_EQ(found.size(), 1u) << degrees;
        EXPECT_EQ(found[0].kind, FieldKind::Text);
        EXPECT_TRUE(near(found[0].rect, drawn, 2)) << degrees << ": " << found[0].rect.x << " " << found[0].rect.y
                                                   << " " << found[0].rect.width << " " << found[0].rect.height;
    }
}

TEST(FieldDetect, UniqueNamesIgnoreCase) {
    std::set<std::string> taken{"date"};
    // "Date" meets the stored "date" and becomes "Date 2", which is stored in lower case too.
    // "DATE" then finds both taken and moves on to 3.
    EXPECT_EQ(field_detect::unique("Date", taken), "Date 2");
    EXPECT_EQ(field_detect::unique("DATE", taken), "DATE 3");
    EXPECT_EQ(field_detect::unique("", taken), "");
    EXPECT_EQ(field_detect::unique("", taken), "");
    // The set holds "date", "date 2" and "date 3"; empty names are returned unchanged and not
    // stored, so several fields may stay unnamed.
    EXPECT_EQ(taken.size(), 3u);
}

// ---- Regions ----

TEST(FieldDetectRegions, BlobsFollowTheFirstPixelAndMarkTheEdge) {
    // 5 × 4:   1 1 0 0 0
    //          0 0 0 1 0
    //          0 1 0 0 1
    //          0 0 0 0 1
    const std::vector<std::uint8_t> mask{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    // The arguments are the mask, its width and height, the value to look for and whether diagonal
    // neighbours connect. Without diagonals there are four regions, listed in the order in which a
    // row-by-row scan first meets them.
    const auto four = field_detect::blobs(mask, 5, 4, 1, false);
    ASSERT_EQ(four.size(), 4u);
    // A blob holds its first and last column and row, both inclusive, then its pixel count and
    // whether it touches the border of the mask.
    EXPECT_EQ(four[0], (field_detect::Blob{0, 0, 1, 0, 2, true}));
    EXPECT_EQ(four[2], (field_detect::Blob{1, 2, 1, 2, 1, false}));
    const auto eight = field_detect::blobs(mask, 5, 4, 1, true);
    ASSERT_EQ(eight.size(), 3u);
    // With diagonals, the pixel at column 3, row 1 joins the two in column 4 below it: three
    // pixels over columns 3–4 and rows 1–3, now touching the border.
    EXPECT_EQ(eight[1], (field_detect::Blob{3, 1, 4, 3, 3, true}));
    EXPECT_TRUE(field_detect::blobs({}, 0, 0, 0, false).empty());
}

TEST(FieldDetectRegions, APageSizedRegionGrowsWithoutRecursion) {
    const std::uint32_t side = 2600;
    // All 6,760,000 pixels carry the value searched for and form one region. Growing it with one
    // nested call per pixel could exhaust the stack.
    const std::vector<std::uint8_t> mask(std::size_t{side} * side, 0);
    const auto regions = field_detect::blobs(mask, side, side, 0, false);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].count, side * side);
}

// ---- Words and labels ----

TEST(FieldDetectLabels, CleaningKeepsLettersAndAFewMarks) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Name:", "Name"},
        {"Date of birth (dd/mm/yyyy)", "Date of birth (dd/mm/yyyy)"},
        {"Phone #:", "Phone #"},
        {"E-mail*:", "E-mail"},
        {"--- Signature ---", "Signature"},
        {"  a\t b__c ", "a b c"},
        {"Caf\xc3\xa9 \xe2\x84\x96 5", "Caf\xc3\xa9 5"},
        {"abcdefghij abcdefghij abcdefghij abcdefghij abcdefghij", "abcdefghij abcdefghij abcdefghij"},
        {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghijabcdefghij"},
    };
    // A text with nothing usable gives no value, shown as "(none)" so that a failure is readable.
    // The last two rows show the limit of 40 characters: three words make 32 and a fourth would
    // make 43, so the cut falls between words, while one long word is cut at exactly 40.
    for (const auto& c : cases) EXPECT_EQ(field_detect::clean(c.in).value_or("(none)"), c.out) << c.in;
    EXPECT_FALSE(field_detect::clean("/"));
    EXPECT_FALSE(field_detect::clean(" : "));
}

TEST(FieldDetectLabels, FindersPickTheNearestText) {
    const Rect field{200, 500, 100, 20};
    auto word = [](const char* t, float x, float y, float w) { return Word{t, {x, y, w, 10}}; };
    // A caption of seven words in a row, 3 points apart, ending 5 points before the box.
    std::vector<Word> words;
    // w0 starts at 55 and w6 at 175; each word is 17 wide and the next starts 20 further on.
    for (int i = 0; i < 7; ++i) words.push_back(word(("w" + std::to_string(i)).c_str(), 195 - 20.0f * (7 - i), 505, 17));
    // A label takes at most six words, counted from the field outwards, so the farthest one, w0,
    // is dropped.
    EXPECT_EQ(field_detect::label_left(words, field), "w1 w2 w3 w4 w5 w6");
    // Too far away on the left; 12 points apart does not chain.
    EXPECT_FALSE(field_detect::label_left({word("Far", 100, 505, 30)}, field));
    // "Part" ends at 160 and "Near" starts at 172, too wide a gap for one caption, so only the
    // word next to the field counts.
    EXPECT_EQ(field_detect::label_left({word("Part", 140, 505, 20), word("Near", 172, 505, 23)}, field), "Near");
    // Of two lines above, the lower one.
    EXPECT_EQ(field_detect::label_above({word("Upper", 200, 533, 30), word("Lower", 200, 521, 30)}, field), "Lower");
    // Right of a check box, within 30 points only.
    const Rect check{100, 400, 10, 10};
    EXPECT_EQ(field_detect::label_right({word("I", 114, 400, 3), word("agree", 120, 400, 25)}, check), "I agree");
    // The box ends at 110 and the word starts at 150, a distance of 40 points.
    EXPECT_FALSE(field_detect::label_right({word("Yes", 150, 400, 20)}, check));
    // Inside: the first line only.
    const Rect big{100, 100, 300, 60};
    // "Address" stands higher, at 145 against 125, and wins although it comes second in the list:
    // the position decides, not the order.
    EXPECT_EQ(field_detect::label_inside({word("Second", 104, 125, 30), word("Address", 104, 145, 35)}, big), "Address");
}

TEST(FieldDetectLabels, RadioGroupsByRowAndByColumn) {
    // The two words are 3 points apart and read as one caption, 11 points above the top circle,
    // whose upper edge is at 231.
    const std::vector<Word> words{{"Preferred", {100, 242, 40, 10}}, {"contact", {143, 242, 30, 10}}};
    // Three circles stacked 8 points apart, no text beside them.
    std::vector<Rect> circles{{100, 220, 11, 11}, {100, 201, 11, 11}, {100, 182, 11, 11}};
    auto spots = field_detect::radio_groups(circles, words);
    ASSERT_EQ(spots.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spots[i].group, 0u);
        EXPECT_EQ(spots[i].name, "Preferred contact");
        // With no text beside a circle, its option is made up from "Choice" and its place in the
        // group, counted from one.
        EXPECT_EQ(spots[i].option, "Choice" + std::to_string(i + 1));
    }
    // Two circles followed by the same word: the second option is numbered.
    const std::vector<Word> yes{{"Yes", {114, 500, 15, 10}}, {"Yes", {164, 500, 15, 10}}};
    // Each word starts 3 points after its circle. There is no text before or above the row, so the
    // group itself gets the fallback name "Choice".
    spots = field_detect::radio_groups({{100, 500, 11, 11}, {150, 500, 11, 11}}, yes);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(spots[0].name, "Choice");
    EXPECT_EQ(spots[0].option, "Yes");
    // Options within a group must differ, since the option is what tells two buttons of the same
    // name apart.
    EXPECT_EQ(spots[1].option, "Yes 2");
}
