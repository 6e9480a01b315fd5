/*
 * Checks the invisible text layer that makes recognised words on a page selectable, and the small
 * font it is drawn with. The font tests look at the raw font program, the character map and the
 * objects added to a document. The layer tests call ocr::add_text_layer, then either compare the
 * content stream it wrote with hand-computed operators or extract the page text again. Because the
 * font's glyphs have one fixed width, the horizontal scaling expected for a word follows from its
 * box and character count alone.
 */
#include "ocr.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <cmath>

#include "pages.hpp"
#include "security.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/errors.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using ocr::OcrLine;
using ocr::OcrWord;

namespace {

// Decodes general-purpose filters such as Flate before returning the data. The size is passed
// explicitly because the data may hold zero bytes, which would otherwise cut the string short.
std::string data_of(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// Adds the bytes up as big-endian 32-bit words, wrapping on overflow, as TrueType checksums do.
// The length must be a multiple of 4, since the loop reads four bytes at a time; the 516-byte
// program gives 129 words.
std::uint32_t word_sum(const Bytes& b) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 4)
        sum += (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
    return sum;
}

// Resumes one character after each match, so overlapping matches count too: `aa` occurs twice in
// `aaa`.
std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Boxes are given as left, bottom, width and height. Hello spans 72 to 122 and World starts at
// 130, which leaves a gap of 8 for the space.
const std::vector<OcrLine> kHelloWorld{{{{"Hello", {72, 700, 50, 12}}, {"World", {130, 700, 52, 12}}}}};

// The page's content items after the call.
std::vector<QPDFObjectHandle> items_of(tavotest::Parsed& parsed, int page = 0) {
    return parsed.page(page).getKey("/Contents").getArrayAsVector();
}

}  // namespace

TEST(OcrFont, ProgramAndCMapAreExact) {
    const Bytes program = ocr::font_program();
    ASSERT_EQ(program.size(), 516u);
    // A TrueType file whose checksum adjustment is right sums to this constant as a whole, so a
    // change to a single byte of the program shows up here.
    EXPECT_EQ(word_sum(program), 0xB1B0AFBAu);
    // head is the third table: its directory record holds the offset, then +8.
    const std::size_t head = (std::size_t{program[12 + 32 + 8]} << 24 | std::size_t{program[12 + 32 + 9]} << 16 |
                              std::size_t{program[12 + 32 + 10]} << 8 | program[12 + 32 + 11]);
    EXPECT_EQ(head, 260u);
    EXPECT_EQ((std::uint32_t{program[head + 8]} << 24 | std::uint32_t{program[head + 9]} << 16 |
               std::uint32_t{program[head + 10]} << 8 | program[head + 11]),
              0x03581827u);

    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    // FreeType reads from the caller's buffer without copying it, so `program` must outlive the
    // face.
    ASSERT_EQ(FT_New_Memory_Face(library, program.data(), static_cast<FT_Long>(program.size()), 0, &face), 0);
    EXPECT_EQ(face->num_glyphs, 2);
    EXPECT_EQ(face->units_per_EM, 1000);
    for (FT_UInt glyph : {0u, 1u}) {
        // Without scaling the metrics come in font units: 500 of 1000 is half an em. The scaling
        // values in the layer tests rest on this advance.
        ASSERT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE), 0);
        EXPECT_EQ(face->glyph->metrics.horiAdvance, 500);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const std::string cmap = ocr::to_unicode_cmap();
    EXPECT_EQ(cmap.size(), 5759u);
    // 100 + 100 + 56 makes 256 ranges, one for each high byte. The two ranges checked below, the
    // first and the last, map codes to themselves.
    EXPECT_EQ(count(cmap, "100 beginbfrange\n"), 2u);
    EXPECT_EQ(count(cmap, "56 beginbfrange\n"), 1u);
    EXPECT_NE(cmap.find("beginbfrange\n<0000> <00FF> <0000>\n"), std::string::npos);
    EXPECT_NE(cmap.find("<FF00> <FFFF> <FF00>\nendbfrange\nendcmap\n"), std::string::npos);
}

TEST(OcrFont, MadeOncePerDocumentAfterTheHighestObject) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    const int highest = static_cast<int>(q.getObjectCount());
    const QPDFObjGen font = ocr::font(q);
    // Making the font adds six objects, and the one returned is the last of them. The second call
    // must find it again and add none.
    EXPECT_EQ(font, QPDFObjGen(highest + 6, 0));
    EXPECT_EQ(static_cast<int>(q.getObjectCount()), highest + 6);
    EXPECT_EQ(ocr::font(q), font);
    EXPECT_EQ(static_cast<int>(q.getObjectCount()), highest + 6);

    auto composite = q.getObject(font);
    EXPECT_EQ(composite.getKey("/TavoPDF").getName(), "/OCRFont");
    auto descendant = composite.getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(descendant.getKey("/DW").getIntValue(), 500);
    // The map has two bytes for each of the 65536 character codes, 131072 in total. Its first four
    // bytes send codes 0 and 1 both to glyph 1; the explicit length keeps the zero bytes in the
    // expected string.
    EXPECT_EQ(data_of(descendant.getKey("/CIDToGIDMap")).size(), 131072u);
    EXPECT_EQ(data_of(descendant.getKey("/CIDToGIDMap")).substr(0, 4), std::string("\0\1\0\1", 4));
    auto file = descendant.getKey("/FontDescriptor").getKey("/FontFile2");
    EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(), 516);
    EXPECT_EQ(data_of(composite.getKey("/ToUnicode")), ocr::to_unicode_cmap());
    EXPECT_FALSE(composite.getKey("/ToUnicode").getDict().hasKey("/Filter"));

    // Look-alikes are not the font; of two marked dictionaries the lower one is.
    const Bytes other = tavotest::make_pdf({{}});
    auto second = security::load_plain(other);
    QPDF& r = second.pdf();
    r.makeIndirectObject(QPDFObjectHandle::parse("<< /TavoPDF (OCRFont) >>"));
    r.makeIndirectObject(QPDFObjectHandle::parse("<< /TavoPDF /OCR >>"));
    // The stream carries the right marker in its dictionary, but is not itself a dictionary. Like
    // the other look-alikes it is created before `lower`, so a looser search would return one of
    // them.
    auto stream = QPDFObjectHandle::newStream(&r, "");
    stream.getDict().replaceKey("/TavoPDF", QPDFObjectHandle::newName("/OCRFont"));
    auto lower = r.makeIndirectObject(QPDFObjectHandle::parse("<< /TavoPDF /OCRFont /N 1 >>"));
    r.makeIndirectObject(QPDFObjectHandle::parse("<< /TavoPDF /OCRFont /N 2 >>"));
    EXPECT_EQ(ocr::font(r), lower.getObjGen());
}

TEST(OcrLayer, WorkedExamples) {
    const Bytes pdf = tavotest::make_pdf({{612, 792, "0 0 m"}});
    auto parsed = tavotest::parse(ocr::add_text_layer(pdf, 0, kHelloWorld));
    auto items = items_of(parsed);
    ASSERT_EQ(items.size(), 2u);
    const std::string layer = data_of(items[0]);
    // Five characters at half an em and size 12 are 30 wide, so Hello needs 50 / 30 = 166.667
    // percent and World 52 / 30 = 173.333. The space is 6 wide and must fill 8, hence 133.333. The
    // baseline sits a fifth of the height above the box: 700 + 0.2 × 12 = 702.4. Mode 3 draws
    // nothing, and q and Q keep the changed state from the page's own content.
    EXPECT_EQ(layer,
              "q\n/TavoOCR BMC\nBT\n3 Tr\n/FOCR 1 Tf\n"
              "166.667 Tz 12 0 0 12 72 702.4 Tm <00480065006C006C006F> Tj 133.333 Tz <0020> Tj\n"
              "173.333 Tz 12 0 0 12 130 702.4 Tm <0057006F0072006C0064> Tj\n"
              "100 Tz 1 0 0 1 0 0 Tm <0020> Tj\nET\nEMC\nQ\n");
    EXPECT_EQ(items[0].getDict().getKey("/TavoPDF").getName(), "/OCR");
    EXPECT_EQ(data_of(items[1]), "0 0 m");
    EXPECT_EQ(parsed.page(0).getKey("/Resources").getKey("/Font").getKey("/FOCR").getKey("/TavoPDF").getName(),
              "/OCRFont");
    EXPECT_TRUE(parsed.page(0).getKey("/Resources").getKey("/Font").hasKey("/F1"));

    const Bytes turned = tavotest::with_page_entry(pdf, 0, "/Rotate", "90");
    auto t = tavotest::parse(ocr::add_text_layer(turned, 0, {{{{"Hi", {100, 50, 40, 10}}}}}));
    const std::string turned_layer = data_of(items_of(t)[0]);
    // Boxes are given as the page is seen. Turned by 90 degrees, a baseline start at (100, 50 + 2)
    // becomes x = 612 - 52 = 560 and y = 100 on the unturned page. Two characters of size 10 are
    // 10 wide, so filling 40 takes 400 percent.
    EXPECT_NE(turned_layer.find("\n400 Tz 0 10 -10 0 560 100 Tm <00480069> Tj\n"), std::string::npos);
    // The closing space goes to the lower left corner as seen, which is (612, 0) on the unturned
    // page.
    EXPECT_NE(turned_layer.find("1 0 0 1 612 0 Tm <0020> Tj\nET"), std::string::npos);
}

TEST(OcrLayer, HelloWorldReadsBackAsPageText) {
    const Bytes pdf = blank_document(612, 792);
    const auto texts = page_texts(ocr::add_text_layer(pdf, 0, kHelloWorld), {0});
    // The closing space at the page's corner reads as a line of its own.
    EXPECT_EQ(texts.at(0).substr(0, 12), "Hello World\r");
}

TEST(OcrLayer, RecognisedWordsReadBackApartWhateverTheirBoxes) {
    // Recognizers box words that touch, overlap (ink of a mark between them, italics)
    // or even start before the word before; each must still read as its own word.
    const Bytes pdf = blank_document(612, 792);
    // The first word always spans 100 to 140, and the third starts at 175. Only the middle box
    // varies, from a gap of 3 down to a start 10 before the first word.
    const struct {
        const char* name;
        geometry::Rect second;
    } cases[] = {
        {"apart", {143, 500, 30, 10}},
        {"closer than the narrowest space", {140.2f, 500, 30, 10}},
        {"touching", {140, 500, 30, 10}},
        {"overlapping", {135, 500, 30, 10}},
        {"overlapping, shorter", {136, 502, 30, 6}},
        {"starting before the first", {90, 500, 30, 10}},
    };
    for (const auto& c : cases) {
        const std::vector<OcrLine> line{{{{"objects", {100, 500, 40, 10}}, {"the", c.second}, {"function", {175, 500, 40, 10}}}}};
        const auto texts = page_texts(ocr::add_text_layer(pdf, 0, line), {0});
        EXPECT_EQ(texts.at(0).substr(0, 20), "objects the function") << c.name;
    }
}

TEST(OcrLayer, WordsSpacesAndBlanks) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto layer_of = [&](const std::vector<OcrLine>& lines) {
        auto parsed = tavotest::parse(ocr::add_text_layer(pdf, 0, lines));
        return data_of(items_of(parsed)[0]);
    };
    // Touching and overlapping words get a space of 0.05 × h (scaling 10); blank
    // words are skipped even with an empty box; the last word has no space.
    const std::string close = layer_of({{{{"a", {10, 10, 20, 30}}, {" ", {0, 0, 0, 0}}, {"b", {25, 10, 10, 30}}}},
                                        {{{"c", {10, 50, 10, 30}}}}});
    EXPECT_NE(close.find("<0061> Tj 10 Tz <0020> Tj\n"), std::string::npos);
    EXPECT_NE(close.find("<0062> Tj\n"), std::string::npos);
    EXPECT_NE(close.find("<0063> Tj\n"), std::string::npos);
    // Trimmed words count only their own characters; a character beyond the BMP is
    // written as two code units and counts 2.
    const std::string trimmed = layer_of({{{{" Total ", {0, 0, 50, 10}}, {"\xF0\x9F\x98\x80", {60, 0, 20, 10}}}}});
    EXPECT_NE(trimmed.find("200 Tz 10 0 0 10 0 2 Tm <0054006F00740061006C> Tj"), std::string::npos);
    EXPECT_NE(trimmed.find("200 Tz 10 0 0 10 60 2 Tm <D83DDE00> Tj"), std::string::npos);
}

TEST(OcrLayer, ReplacingRemovingAndSharingTheFont) {
    const Bytes two = tavotest::make_text_pdf({"A", "B"});
    const Bytes once = ocr::add_text_layer(two, 0, kHelloWorld);
    // The second call must find its own earlier layer and replace it, so the page keeps two items
    // and the text is not doubled.
    const Bytes twice = ocr::add_text_layer(once, 0, kHelloWorld);
    auto again = tavotest::parse(twice);
    auto items = items_of(again);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].getDict().getKey("/TavoPDF").getName(), "/OCR");
    EXPECT_EQ(data_of(items[1]), "BT /F1 24 Tf 72 700 Td (A) Tj ET");

    // A layer on the second page shares the font.
    auto both = tavotest::parse(ocr::add_text_layer(twice, 1, kHelloWorld));
    EXPECT_EQ(both.page(0).getKey("/Resources").getKey("/Font").getKey("/FOCR").getObjGen(),
              both.page(1).getKey("/Resources").getKey("/Font").getKey("/FOCR").getObjGen());

    // No usable words: the layer goes, the resources stay as they were.
    auto removed = tavotest::parse(ocr::add_text_layer(twice, 0, {{{{"  ", {0, 0, 0, 0}}}}}));
    items = items_of(removed);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(data_of(items[0]), "BT /F1 24 Tf 72 700 Td (A) Tj ET");
    EXPECT_TRUE(removed.page(0).getKey("/Resources").getKey("/Font").hasKey("/FOCR"));
    // On a page without a layer the same items come back as a direct array.
    auto untouched = tavotest::parse(ocr::add_text_layer(two, 1, {}));
    EXPECT_EQ(items_of(untouched, 1).size(), 1u);

    // Without Contents the page holds just the layer.
    auto bare = tavotest::parse(ocr::add_text_layer(tavotest::with_page_entry(two, 0, "/Contents", "null"), 0, kHelloWorld));
    EXPECT_EQ(items_of(bare).size(), 1u);
}

TEST(OcrLayer, Refusals) {
    const Bytes pdf = tavotest::make_pdf({{}});
    // Pages are counted from 0 in the call and from 1 in the message. The largest 32-bit index
    // must be reported as 4294967296, so the addition has to be done in a wider type or it would
    // wrap to 0.
    EXPECT_EQ(tavotest::error_of([&] { ocr::add_text_layer(pdf, 1, kHelloWorld); }), "invalid input: page 2 out of range");
    EXPECT_EQ(tavotest::error_of([&] { ocr::add_text_layer(pdf, 0xFFFFFFFF, kHelloWorld); }),
              "invalid input: page 4294967296 out of range");
    struct Case {
        OcrWord word;
        const char* message;
    } cases[] = {
        {{"X", {0, 0, 0, 10}}, "invalid input: word \"X\" has an empty box"},
        {{" say \"hi\"\t", {0, 0, 10, -1}}, "invalid input: word \" say \\\"hi\\\"\\t\" has an empty box"},
        {{"Y", {NAN, 0, 10, 10}}, "invalid input: word \"Y\" has an empty box"},
        {{"Z", {0, 0, INFINITY, 10}}, "invalid input: word \"Z\" has an empty box"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavotest::error_of([&] { ocr::add_text_layer(pdf, 0, {{{c.word}}}); }), c.message);
    const Bytes boxless = tavotest::with_page_entry(pdf, 0, "/MediaBox", "null");
    // A missing media box is a fault in the document, so the error is of the PDF kind and not of
    // the invalid input kind.
    EXPECT_EQ(tavotest::error_of([&] { ocr::add_text_layer(boxless, 0, kHelloWorld); }), "PDF error: page has no media box");
}
