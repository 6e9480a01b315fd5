// The page marking operations end to end, through the real engine library:
// watermarks, headers and footers, flattening, the OCR text layer and compression.
#include <gtest/gtest.h>

#include <string>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"

namespace {

using TavoCore::CoreError;
using TavoCore::Data;

// Builds pages of 612 x 792, 612 x 792 and 400 x 300. Inserting at an index equal to the page
// count appends, and the odd size of the last page lets a test recognise it.
Data threePages() {
    Data pdf = TavoCore::blankDocument(612, 792);
    pdf = TavoCore::insertBlankPage(pdf, 1, 612, 792);
    return TavoCore::insertBlankPage(pdf, 2, 400, 300);
}

// Searches the raw bytes, so it finds a PDF name just where that name is stored uncompressed.
bool contains(const Data& pdf, const std::string& text) {
    return std::search(pdf.begin(), pdf.end(), text.begin(), text.end()) != pdf.end();
}

// The values are matched to the members by position, so reordering Watermark changes their meaning
// here. The text carries stray spaces at both ends and a double one inside.
TavoCore::Watermark draft() {
    return {"  DRAFT  copy ", {}, {0.5f, 0.5f, 0.5f}, 0.3f, 45, 0.8f, TavoCore::WatermarkPosition::tiled, false};
}

TEST(MarkingOperations, WatermarksAreAddedOnceCountedAndRemoved) {
    const Data pdf = threePages();
    EXPECT_EQ(TavoCore::watermarkedPages(pdf), 0u);
    // An empty page list stands for the whole document, which is why three pages are counted next.
    const Data all = TavoCore::addWatermark(pdf, draft(), {});
    EXPECT_EQ(TavoCore::watermarkedPages(all), 3u);
    EXPECT_TRUE(contains(all, "/TavoWatermark"));
    // Adding again replaces: one page marked now.
    const Data one = TavoCore::addWatermark(all, draft(), {2});
    // Page list {2} names the third page. If the earlier marks had stayed, the count would still
    // be 3.
    EXPECT_EQ(TavoCore::watermarkedPages(one), 1u);
    const Data none = TavoCore::removeWatermark(one);
    EXPECT_EQ(TavoCore::watermarkedPages(none), 0u);
    EXPECT_FALSE(contains(none, "/TavoWatermark"));

    // Indices count from zero but messages count from one, so index 3 is reported as page 4.
    const auto outOfRange = coreErrorOf([&] { TavoCore::addWatermark(pdf, draft(), {3}); });
    EXPECT_EQ(outOfRange.kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(outOfRange.message, "invalid input: page 4 is out of range");
    auto blank = draft();
    blank.text = "   ";
    // The bytes 1, 2, 3 are no PDF, yet the complaint is about the watermark: its content is
    // checked before the document is parsed.
    EXPECT_EQ(coreErrorOf([&] { TavoCore::addWatermark(Data{1, 2, 3}, blank, {}); }).message,
              "invalid input: a watermark needs words or a picture");
}

TEST(MarkingOperations, WatermarkPreviewIsAPngOfThePage) {
    const Data pdf = threePages();
    const Data png = TavoCore::watermarkPreview(pdf, 2, draft(), 72);
    // Stops the test here if the header is too short, because the checks below index straight into
    // it.
    ASSERT_GT(png.size(), 24u);
    // Byte 0 of a PNG is 0x89, so the letters sit in bytes 1 to 3.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // PNG stores the width big-endian in bytes 16 to 19, and the low two are enough below 65536:
    // 400 is 1 * 256 + 144. At 72 dpi one point gives one pixel.
    EXPECT_EQ(png[18] * 256 + png[19], 400);  // width of page 3 at 72 dpi
    // 18 dpi is the lowest accepted value, and 17.9 below falls just outside it.
    EXPECT_EQ(TavoCore::watermarkPreview(pdf, 0, draft(), 18).empty(), false);
    EXPECT_EQ(coreErrorOf([&] { TavoCore::watermarkPreview(pdf, 0, draft(), 17.9f); }).message,
              "invalid input: 17.9 dpi is out of range (18\u20131200)");
    EXPECT_EQ(coreErrorOf([&] { TavoCore::watermarkPreview(pdf, 3, draft(), 72); }).message,
              "invalid input: page 4 out of range");
}

}  // namespace

namespace {

TEST(MarkingOperations, FlattenKeepsLinksAndRemovesTheForm) {
    const Data pdf = TavoCore::blankDocument(612, 792);
    const auto highlighted = TavoCore::addAnnotation(
        pdf, {0, TavoCore::AnnotationKind::markup(TavoCore::MarkupKind::highlight, {{72, 700, 200, 14}}),
              {1, 0.85f, 0}, 1, ""});
    // A highlight is an annotation and no form field, so this scope has to leave it in place.
    const Data fieldsOnly = TavoCore::flatten(highlighted.pdf, TavoCore::FlattenScope::formFields);
    EXPECT_TRUE(contains(fieldsOnly, "/Highlight"));
    const Data everything = TavoCore::flatten(highlighted.pdf, TavoCore::FlattenScope::everything);
    EXPECT_FALSE(contains(everything, "/Highlight"));
    // With the wider scope the highlight annotation is gone and the name /TavoFlat0 appears in its
    // stead.
    EXPECT_TRUE(contains(everything, "/TavoFlat0"));
    EXPECT_FALSE(contains(everything, "/AcroForm"));
    EXPECT_EQ(coreErrorOf([&] { TavoCore::flatten(Data{'x'}, TavoCore::FlattenScope::everything); }).kind,
              CoreError::Kind::Pdf);
}

}  // namespace

namespace {

TEST(MarkingOperations, TextLayerIsReplacedAndSearchable) {
    const Data pdf = TavoCore::blankDocument(612, 792);
    // One line of two words, each with x, y, width and height. "Hello" ends at 72 + 50 = 122 and
    // "World" starts at 130; that gap reads back as a space.
    const std::vector<TavoCore::OcrLine> lines{{{{"Hello", {72, 700, 50, 12}}, {"World", {130, 700, 52, 12}}}}};
    const Data once = TavoCore::addTextLayer(pdf, 0, lines);
    // Applies the same lines to a page that already has them, so a layer that was added rather
    // than replaced would show the words twice.
    const Data twice = TavoCore::addTextLayer(once, 0, lines);
    const std::string text = TavoCore::pageTexts(twice, {0}).at(0);
    EXPECT_EQ(text.substr(0, 11), "Hello World");
    // The first "Hello" starts at 0, so a search from 1 can only hit a second copy.
    EXPECT_EQ(text.find("Hello", 1), std::string::npos);  // one layer
    // An empty list of lines takes the existing layer away and leaves the page without text.
    EXPECT_EQ(TavoCore::pageTexts(TavoCore::addTextLayer(twice, 0, {}), {0}).at(0), "");
    // The box is 0 wide and 5 high; one zero side is enough for a refusal.
    EXPECT_EQ(coreErrorOf([&] { TavoCore::addTextLayer(pdf, 0, {{{{"X", {0, 0, 0, 5}}}}}); }).message,
              "invalid input: word \"X\" has an empty box");
    EXPECT_EQ(coreErrorOf([&] { TavoCore::addTextLayer(pdf, 1, lines); }).message, "invalid input: page 2 out of range");
}

}  // namespace

namespace {

// Puts {file} in the bottom centre and {bates} at the bottom right. With prefix ABC, start 1 and
// six digits, the first page reads ABC000001.
TavoCore::HeaderFooter batesFooter() {
    return {"", "", "", "", "{file}", "{bates}", TavoCore::TextFont::courier, 9, {0, 0, 0.5f}, 30, 40, {},
            1, "ABC", "", 1, 6, "today", "Contract.pdf"};
}

TEST(MarkingOperations, HeaderFooterSettingsReadBackAsApplied) {
    const Data pdf = threePages();
    EXPECT_FALSE(TavoCore::headerFooterSettings(pdf).has_value());
    const Data marked = TavoCore::addHeaderFooter(pdf, batesFooter());
    // The settings come back with their placeholders unexpanded, equal to what was passed in,
    // although the pages show the expanded text.
    EXPECT_EQ(TavoCore::headerFooterSettings(marked), batesFooter());
    // Asks for the first and third pages, so texts[1] belongs to page index 2 and carries number
    // 3.
    const auto texts = TavoCore::pageTexts(marked, {0, 2});
    EXPECT_NE(texts[0].find("ABC000001"), std::string::npos);
    EXPECT_NE(texts[1].find("ABC000003"), std::string::npos);
    EXPECT_NE(texts[1].find("Contract.pdf"), std::string::npos);
    const Data removed = TavoCore::removeHeaderFooter(marked);
    EXPECT_FALSE(TavoCore::headerFooterSettings(removed).has_value());
    EXPECT_EQ(TavoCore::pageTexts(removed, {0}).at(0), "");

    auto blank = batesFooter();
    blank.bottomCenter = blank.bottomRight = " ";
    // The single byte is no PDF, so this message shows that the wording is checked before the
    // document is read.
    EXPECT_EQ(coreErrorOf([&] { TavoCore::addHeaderFooter(Data{'x'}, blank); }).message,
              "invalid input: a header or footer needs some words");
    // The preview accepts the same blank settings that adding refuses, and still gives a picture.
    const Data png = TavoCore::headerFooterPreview(pdf, 1, blank, 36);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

}  // namespace

namespace {

TEST(MarkingOperations, CompressNeverGrowsTheFile) {
    const Data pdf = threePages();
    const Data smaller = TavoCore::compress(pdf, {150, 60});
    // Blank pages may leave nothing to save, so an equal size is allowed.
    EXPECT_LE(smaller.size(), pdf.size());
    // Compressing the result again must hand back identical bytes, not just a file of the same
    // size.
    EXPECT_EQ(TavoCore::compress(smaller, {0, 85}), smaller);
    EXPECT_EQ(TavoCore::pageTexts(smaller, {0, 1, 2}).size(), 3u);
    EXPECT_EQ(coreErrorOf([&] { TavoCore::compress(Data{'x'}, {0, 85}); }).kind, CoreError::Kind::Pdf);
}

}  // namespace
