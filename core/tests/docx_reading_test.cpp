// The Word export's page reading and picture files through PDFium, and the export
// as a whole.
#include <expat.h>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <unicode/utf8.h>
#include <zlib.h>

#include "annotations.hpp"
#include "docx.hpp"
#include "docx/reading.hpp"
#include "loading.hpp"
#include "support/errors.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/picture_fixtures.hpp"
#include "support/zip_reader.hpp"

using namespace tavocore;
using namespace tavocore::docx;
using tavotest::JpegModel;

namespace {

// Builds test pages whose content draws named pictures and forms.
class Builder {
public:
    // emptyPDF() has to come first, since the font is made as an object of that document. Handles
    // belong to the builder that made them, so a picture or form may be drawn only on pages of the
    // same builder.
    Builder() {
        pdf_.emptyPDF();
        font_ = pdf_.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    }

    // An image of RGB samples, rows from the top; `alpha` adds a soft mask.
    QPDFObjectHandle rgb(int w, int h, const std::string& samples, const std::string& alpha = {}) {
        // `samples` holds w × h × 3 bytes and `alpha` w × h bytes, one per pixel, where FF is
        // opaque.
        auto image = stream(samples, w, h, "/DeviceRGB");
        if (!alpha.empty()) image.getDict().replaceKey("/SMask", stream(alpha, w, h, "/DeviceGray"));
        return image;
    }
    // A JPEG file as an image, optionally also deflated (two filters).
    QPDFObjectHandle jpeg(const Bytes& file, int w, int h, bool deflated = false, const std::string& alpha = {}) {
        std::string data(file.begin(), file.end());
        if (deflated) {
            // compressBound gives the largest size the packed data can have. compress2 then
            // overwrites `size` with the length it used, and the resize below cuts off the unused
            // tail, which would otherwise end up in the stream.
            uLongf size = compressBound(static_cast<uLong>(data.size()));
            std::string packed(size, '\0');
            compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), 6);
            packed.resize(size);
            data = packed;
        }
        auto image = stream(data, w, h, "/DeviceRGB");
        // Filters are undone in array order, so the deflate layer named first comes off before the
        // JPEG is decoded.
        image.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(deflated ? "[/FlateDecode /DCTDecode]" : "/DCTDecode"));
        if (!alpha.empty()) image.getDict().replaceKey("/SMask", stream(alpha, w, h, "/DeviceGray"));
        return image;
    }
    // A form drawing `content` with the named objects.
    QPDFObjectHandle form(const std::string& content, const std::map<std::string, QPDFObjectHandle>& objects) {
        auto f = QPDFObjectHandle::newStream(&pdf_, content);
        auto dict = f.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        // The box is far larger than the test pages, so a form never clips what it draws and
        // positions depend on matrices alone.
        dict.replaceKey("/BBox", QPDFObjectHandle::parse("[-10000 -10000 10000 10000]"));
        // A form looks up names in its own resources, so the same name, such as /X, can mean a
        // different form at each level of nesting.
        dict.replaceKey("/Resources", resources(objects));
        return f;
    }
    void page(const std::string& content, const std::map<std::string, QPDFObjectHandle>& objects = {}, float w = 612,
              float h = 792) {
        auto p = QPDFObjectHandle::parse("<< /Type /Page >>");
        // The size is cut to whole points.
        p.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(int(w)) + " " + std::to_string(int(h)) + "]"));
        p.replaceKey("/Resources", resources(objects));
        p.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
        // `false` appends the page at the end, so page indexes follow the order of the calls to
        // page().
        QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(pdf_.makeIndirectObject(p)), false);
    }
    Bytes bytes() { return tavotest::written(pdf_); }

private:
    // Sets no /Filter, so the data counts as plain 8-bit samples; jpeg() adds its filters
    // afterwards.
    QPDFObjectHandle stream(const std::string& data, int w, int h, const char* space) {
        auto s = QPDFObjectHandle::newStream(&pdf_, data);
        auto dict = s.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(w));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(h));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        return s;
    }
    // Parses a fresh dictionary for each call, so names given to one page or form don't show up in
    // another. Names are passed without the slash, and /F1 is present even when no objects are
    // given.
    QPDFObjectHandle resources(const std::map<std::string, QPDFObjectHandle>& objects) {
        auto r = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
        r.getKey("/Font").replaceKey("/F1", font_);
        for (const auto& [name, object] : objects) r.getKey("/XObject").replaceKey("/" + name, object);
        return r;
    }

    QPDF pdf_;
    QPDFObjectHandle font_;
};

// The pages read as the export reads them, with the document's tables.
struct Read {
    // One font table and one media table serve the whole document, so a picture shown on two pages
    // is stored once and both pages refer to the same file.
    std::vector<PageContent> pages;
    Fonts fonts;
    Media media;
};

// Follows the page order and hands the same tables to each read_page call. `doc` is declared after
// `access`, so it is destroyed first, while the library access is still held.
Read read(const Bytes& pdf) {
    Read out;
    auto access = library::pdfium();
    auto doc = loading::open_own(access, pdf);
    for (int i = 0; i < access->FPDF_GetPageCount(doc.get()); ++i) {
        auto page = library::load_page(*access, doc.get(), i);
        out.pages.push_back(read_page(*access, doc.get(), page.get(), out.fonts, out.media));
    }
    return out;
}

// Joins the runs with nothing between them, so a space or tab seen in a test's expected text comes
// from the reading itself.
std::string text_of(const Line& line) {
    std::string out;
    for (const Run& run : line.runs) out += run.text;
    return out;
}

std::vector<std::string> texts(const PageContent& page) {
    std::vector<std::string> out;
    for (const Line& line : page.lines) out.push_back(text_of(line));
    return out;
}

// Three bytes per pixel, top row first. The default red position of -1 matches no pixel, so the
// picture is then one plain colour.
std::string pixels(int w, int h, std::array<std::uint8_t, 3> fill, int red_x = -1, int red_y = -1) {
    std::string out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool red = x == red_x && y == red_y;
            out += static_cast<char>(red ? 255 : fill[0]);
            out += static_cast<char>(red ? 0 : fill[1]);
            out += static_cast<char>(red ? 0 : fill[2]);
        }
    return out;
}

// Gives a page some text, because a page-filling picture counts as background only where there is
// text. The trailing space keeps ET apart from the operator appended after it.
const std::string kSomeText = "BT /F1 12 Tf 72 720 Td (Some words on the page) Tj ET ";

}  // namespace

// "Hello" at 10 points is about 23 points wide and ends near x = 95. "World" at 150 leaves a gap
// of some 55 points, read as a tab; at 110 the gap is some 15 points, read as a space. The leading
// space of the third line is dropped.
TEST(DocxReading, LinesSpacesAndTabs) {
    Builder b;
    b.page("BT /F1 10 Tf 1 0 0 1 72 700 Tm (Hello) Tj 1 0 0 1 150 700 Tm (World) Tj ET "
           "BT /F1 10 Tf 1 0 0 1 72 680 Tm (Hello) Tj 1 0 0 1 110 680 Tm (World) Tj ET "
           "BT /F1 10 Tf 1 0 0 1 72 660 Tm ( lead two) Tj ET");
    const Read r = read(b.bytes());
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(texts(r.pages[0]), (std::vector<std::string>{"Hello\tWorld", "Hello World", "lead two"}));
    const Line& first = r.pages[0].lines[0];
    // Five letters in each word; the tab between them isn't counted.
    EXPECT_EQ(first.chars, 10u);
    EXPECT_EQ(first.size, 10);
    EXPECT_NEAR(first.baseline, 92, 0.5);  // 792 − 700
    EXPECT_NEAR(first.x0, 72, 1);
    // The end of "Hello" near 95, not that of "World", which starts at 150.
    EXPECT_LT(first.first_word_end, 100);
    // Three lines in the same font add one name to the table.
    EXPECT_EQ(r.fonts.names, std::vector<std::string>{"Helvetica"});
}

// Black and nearly black text (0.05 is about 13 of 255) carries no colour of its own. Text in
// render mode 3, which paints nothing, is still read, but without its red.
TEST(DocxReading, ColoursOfRuns) {
    Builder b;
    b.page("BT /F1 12 Tf 72 700 Td 0 g (black) Tj ET BT /F1 12 Tf 72 680 Td 0.05 0.05 0.05 rg (dark) Tj ET "
           "BT /F1 12 Tf 72 660 Td 1 0 0 rg (red) Tj ET BT /F1 12 Tf 72 640 Td 3 Tr 1 0 0 rg (hidden) Tj ET");
    const Read r = read(b.bytes());
    // Stops the test here if a line is missing, since the lambda below indexes the lines
    // unchecked.
    ASSERT_EQ(texts(r.pages[0]), (std::vector<std::string>{"black", "dark", "red", "hidden"}));
    const auto colour = [&](int i) { return r.pages[0].lines[static_cast<std::size_t>(i)].runs.at(0).style.color; };
    EXPECT_FALSE(colour(0));
    EXPECT_FALSE(colour(1));
    EXPECT_EQ(colour(2), (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_FALSE(colour(3));
}

TEST(DocxReading, TextAcrossThePageIsReadInItsOwnFrame) {
    Builder b;
    // Upright text with one word at 90°: the turned word is left out.
    b.page(kSomeText + "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Sideways) Tj ET");
    // Every line at 90° (running up the page); written out of order.
    b.page("BT /F1 12 Tf 0 1 -1 0 140 100 Tm (second line) Tj ET BT /F1 12 Tf 0 1 -1 0 120 100 Tm (first line) Tj ET");
    const Read r = read(b.bytes());
    EXPECT_EQ(texts(r.pages[0]), std::vector<std::string>{"Some words on the page"});
    EXPECT_EQ(texts(r.pages[1]), (std::vector<std::string>{"first line", "second line"}));
    // The 612 × 792 page is read turned, so width and height change places. In that frame the
    // baseline at x = 120 lies above the one at x = 140, which puts "first line" first although it
    // was written second.
    EXPECT_EQ(r.pages[1].width, 792);
    EXPECT_EQ(r.pages[1].height, 612);
}

TEST(DocxReading, PicturesAreClippedAndSmallOrBackgroundOnesLeftOut) {
    Builder b;
    const auto im = b.rgb(4, 4, pixels(4, 4, {0, 128, 0}));
    // Each picture sits in its own q … Q, so its matrix doesn't carry over to the next one.
    b.page(kSomeText + "q 10 0 0 3 100 100 cm /Im Do Q q 580 0 0 760 16 16 cm /Im Do Q q 100 0 0 50 560 300 cm /Im Do Q",
           {{"Im", im}});
    b.page("q 580 0 0 760 16 16 cm /Im Do Q", {{"Im", im}});
    const Read r = read(b.bytes());
    // The 10 × 3 picture is too small, the 580 × 760 one is the page's background.
    ASSERT_EQ(r.pages[0].pictures.size(), 1u);
    const Picture& half = r.pages[0].pictures[0];
    EXPECT_NEAR(half.x0, 560, 0.01);
    EXPECT_NEAR(half.x1, 612, 0.01);  // clipped to the page
    // Positions count down from the top of the page: the picture starts at 300 and is 50 high, so
    // its top edge is at 350 from the bottom, or 442 from the top.
    EXPECT_NEAR(half.y0, 792 - 350, 0.01);
    ASSERT_EQ(r.pages[1].pictures.size(), 1u);  // without text it stays
    // Both pages show the same picture file.
    EXPECT_EQ(r.media.files.size(), 1u);
    // The picture is clipped on one page and whole on the other, yet both use one file: clipping
    // belongs to the placement, not to the stored pixels.
    EXPECT_EQ(r.pages[1].pictures[0].media, half.media);
}

// The matrix maps the unit square, with the picture's top-left corner at (0, 1). For the quarter
// turn, x' = 60y + 100 and y' = -40x + 160 take that corner to (160, 160), the top right of the
// shown area. In a file 2 pixels wide and 3 high that is pixel (1, 0).
TEST(DocxPictures, FilesShowThePictureTheWayItIsSeen) {
    // A 3 × 2 picture with a red pixel at its top-left corner, shown in several ways.
    struct Case {
        const char* matrix;
        int red_x, red_y;  // where the red pixel is in the file
    } cases[] = {
        {"60 0 0 40 100 100", 0, 0},
        {"-60 0 0 -40 160 140", 2, 1},  // turned half a turn
        {"60 0 0 -40 100 140", 0, 1},   // flipped upside down
        {"-60 0 0 40 160 100", 2, 0},   // mirrored
        {"0 -40 60 0 100 160", 1, 0},   // a quarter turn: the file is 2 × 3
        {"59.088 10.419 -6.946 39.392 100 100", 0, 0},  // turned 10°: kept as stored
    };
    for (const auto& c : cases) {
        Builder b;
        b.page(kSomeText + "q " + c.matrix + " cm /Im Do Q", {{"Im", b.rgb(3, 2, pixels(3, 2, {255, 255, 255}, 0, 0))}});
        const Read r = read(b.bytes());
        ASSERT_EQ(r.media.files.size(), 1u) << c.matrix;
        EXPECT_FALSE(r.media.files[0].jpeg);
        const auto png = tavotest::decode_png(r.media.files[0].bytes);
        ASSERT_EQ(png.channels, 3);
        const auto* red = png.at(static_cast<std::uint32_t>(c.red_x), static_cast<std::uint32_t>(c.red_y));
        // The other pixels are white and also have a high red value, so the low green value is
        // what tells the red pixel apart.
        EXPECT_TRUE(red[0] > 200 && red[1] < 60) << c.matrix;
    }
}

TEST(DocxPictures, PicturesInsideFormsAreFoundUpToEightDeep) {
    for (const int depth : {2, 8, 9}) {
        Builder b;
        auto inner = b.form("q 40 0 0 40 0 0 cm /Im Do Q", {{"Im", b.rgb(2, 2, pixels(2, 2, {0, 0, 255}))}});
        // Each pass wraps the previous form in a new one that moves it by 10, so the picture stays
        // innermost and `depth` counts its own form too.
        for (int k = 1; k < depth; ++k) inner = b.form("q 1 0 0 1 10 0 cm /X Do Q", {{"X", inner}});
        b.page(kSomeText + "q 2 0 0 2 100 100 cm /X Do Q", {{"X", inner}});
        const Read r = read(b.bytes());
        // Eight nested forms are still followed; at nine the picture is left out and reading the
        // page goes on without an error.
        if (depth == 9) {
            EXPECT_TRUE(r.pages[0].pictures.empty());
            continue;
        }
        ASSERT_EQ(r.pages[0].pictures.size(), 1u) << depth;
        // Every form's matrix counts: 2 × 40 points wide, moved by 2 × 10 per inner form.
        const Picture& p = r.pages[0].pictures[0];
        // With depth 8 there are seven wrappers: 100 + 20 × 7 = 240.
        EXPECT_NEAR(p.x0, 100 + 20 * (depth - 1), 0.01) << depth;
        EXPECT_NEAR(p.x1 - p.x0, 80, 0.01) << depth;
    }
}

namespace {

// The one picture file of a page showing the picture 144 × 100 points large.
MediaFile file_of(const QPDFObjectHandle& image, Builder& b) {
    // `b` must be the builder that made `image`, and without earlier pages, or their pictures
    // would be counted too. The shown width of 144 points is 2 inches, from which the pixel
    // densities in the tests below follow.
    b.page(kSomeText + "q 144 0 0 100 100 100 cm /Im Do Q", {{"Im", image}});
    const Read r = read(b.bytes());
    // An ASSERT can't be used in a function that returns a value, so the empty case is handled in
    // the next line.
    EXPECT_EQ(r.media.files.size(), 1u);
    return r.media.files.empty() ? MediaFile{} : r.media.files[0];
}

}  // namespace

// Over 2 inches, 900 pixels make exactly 450 per inch and 901 make 450.5, just past the limit. The
// reduced file is 2 × 300 = 600 pixels wide, and 625 × 600 / 901 gives a height of about 416.
TEST(DocxPictures, JpegsAreCopiedOnlyWhenTheyServeAsTheyAre) {
    const Bytes wide = tavotest::make_jpeg(900, 625, JpegModel::rgb, {30, 90, 200});
    const Bytes wider = tavotest::make_jpeg(901, 625, JpegModel::rgb, {30, 90, 200});
    Builder b1, b2, b3;
    // Up to 450 pixels per inch of its shown width: the file as it is.
    const MediaFile same = file_of(b1.jpeg(wide, 900, 625), b1);
    EXPECT_TRUE(same.jpeg);
    EXPECT_EQ(same.bytes, wide);
    // Beyond: decoded, reduced to 300 pixels per inch, written as JPEG again.
    const MediaFile reduced = file_of(b2.jpeg(wider, 901, 625), b2);
    EXPECT_TRUE(reduced.jpeg);
    const auto small = tavotest::decode_jpeg(reduced.bytes);
    EXPECT_EQ(small.width, 600u);
    EXPECT_EQ(small.height, 416u);
    // A JPEG that is also deflated is never copied.
    const MediaFile twice = file_of(b3.jpeg(wide, 900, 625, true), b3);
    EXPECT_TRUE(twice.jpeg);
    // The density is within the limit here, so the second filter alone is what keeps the file from
    // being copied.
    EXPECT_NE(twice.bytes, wide);
}

// JPEG has no alpha channel, so a picture with a see-through pixel has to become a PNG even when
// its colours come from a JPEG.
TEST(DocxPictures, TransparencyMakesAnRgbaPng) {
    const Bytes jpeg = tavotest::make_jpeg(4, 4, JpegModel::rgb, {200, 10, 10});
    std::string alpha(16, '\xFF');
    // Index 5 in rows of four is column 1 of row 1, the pixel checked below.
    alpha[5] = '\x80';
    Builder b1, b2, b3;
    const MediaFile see_through = file_of(b1.jpeg(jpeg, 4, 4, false, alpha), b1);
    EXPECT_FALSE(see_through.jpeg);
    const auto png = tavotest::decode_png(see_through.bytes);
    ASSERT_EQ(png.channels, 4);
    EXPECT_NEAR(png.at(1, 1)[3], 128, 2);
    EXPECT_EQ(png.at(0, 0)[3], 255);

    // A mask that hides nothing loses nothing: the JPEG is kept as it is.
    const MediaFile opaque = file_of(b2.jpeg(jpeg, 4, 4, false, std::string(16, '\xFF')), b2);
    EXPECT_TRUE(opaque.jpeg);
    EXPECT_EQ(opaque.bytes, jpeg);

    // The same mask over plain samples gives four channels too; without a mask such a picture has
    // three.
    const MediaFile raw = file_of(b3.rgb(4, 4, pixels(4, 4, {9, 9, 9}), alpha), b3);
    EXPECT_FALSE(raw.jpeg);
    EXPECT_EQ(tavotest::decode_png(raw.bytes).channels, 4);
}

// Indexes count from 0 and messages from 1, so index 9 is reported as page 10. The two large
// indexes guard the arithmetic: 4294967295 plus one no longer fits 32 bits, and 2147483648 would
// turn negative as a signed int.
TEST(DocxExport, RefusalsAndPageOrder) {
    const Bytes pdf = tavotest::make_text_pdf({"One", "Two", "Three", "Four", "Five"});
    EXPECT_EQ(tavotest::error_of([&] { word_document(pdf, {}); }), "invalid input: no pages to export");
    EXPECT_EQ(tavotest::error_of([&] { word_document(pdf, {0, 9}); }), "invalid input: no page 10");
    EXPECT_EQ(tavotest::error_of([&] { word_document(pdf, {4294967295u}); }), "invalid input: no page 4294967296");
    EXPECT_EQ(tavotest::error_of([&] { word_document(pdf, {2147483648u}); }), "invalid input: no page 2147483649");
    // rfind from position 0 tests for the prefix, leaving the rest of PDFium's message open.
    EXPECT_EQ(tavotest::error_of([&] { word_document(Bytes{'%', 'P'}, {0}); }).rfind("PDF error: ", 0), 0u);

    // The order asked for is kept, and a page may be asked for twice.
    const Bytes docx = word_document(pdf, {2, 0, 2});
    // Equal requests give equal bytes, so nothing in the package may vary from run to run. The
    // comparisons of whole documents in the annotation test rely on this.
    EXPECT_EQ(docx, word_document(pdf, {2, 0, 2}));
    const auto entries = tavotest::read_zip(docx);
    EXPECT_EQ(entries.size(), 6u);
    const std::string body = tavotest::zip_part(docx, "word/document.xml");
    // A missing text yields npos, the largest value, and fails one of the comparisons below. If
    // "Three" were there once, both searches would find the same place and the second comparison
    // would fail.
    const auto three = body.find(">Three<"), one = body.find(">One<"), again = body.rfind(">Three<");
    EXPECT_LT(three, one);
    EXPECT_LT(one, again);
    EXPECT_EQ(body.find(">Two<"), std::string::npos);
}

TEST(DocxExport, AnnotationsAreExportedAsPartOfThePage) {
    annotations::NewAnnotation note;
    note.kind = annotations::TextBox{{72, 600, 300, 40}, "Reviewed by the board", 14};
    note.color = {0, 0, 0};
    const Bytes pdf = annotations::add_annotation(tavotest::make_text_pdf({"Minutes"}), note).pdf;
    const std::string body = tavotest::zip_part(word_document(pdf, {0}), "word/document.xml");
    EXPECT_NE(body.find("Minutes"), std::string::npos);
    EXPECT_NE(body.find("Reviewed by the board"), std::string::npos);

    // Marks that show neither text nor a picture add nothing to the export, which
    // leaves them on the page instead of flattening them.
    annotations::NewAnnotation box;
    box.kind = annotations::Shape{annotations::ShapeKind::rectangle, {72, 300, 100, 50}};
    box.color = {1, 0, 0};
    const Bytes boxed = annotations::add_annotation(pdf, box).pdf;
    // Compares the whole packages, so even an unused media file or an empty paragraph left by the
    // rectangle would show.
    EXPECT_EQ(word_document(boxed, {0}), word_document(pdf, {0}));
    const Bytes plain = tavotest::make_text_pdf({"Minutes"});
    EXPECT_EQ(word_document(annotations::add_annotation(plain, box).pdf, {0}), word_document(plain, {0}));
}

namespace {

// Whether XML 1.0 allows the character in a document.
bool xml_char(UChar32 c) {
    // Leaves out the other controls below 0x20, the surrogates D800 to DFFF, and FFFE and FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Expat's verdict on a part ("" when it is well-formed), and the first character
// XML can't hold.
std::string xml_fault(const std::string& xml) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    std::string fault;
    // The final 1 marks the end of the input, so an element left open counts as a fault. Message,
    // line and column are read from the parser and have to be collected before it is freed.
    if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_OK)
        fault = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser)) + " column " +
                std::to_string(XML_GetCurrentColumnNumber(parser));
    XML_ParserFree(parser);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(xml.data());
    const auto length = static_cast<std::int32_t>(xml.size());
    // Skipped when Expat already found a fault, so its message isn't overwritten.
    for (std::int32_t i = 0; i < length && fault.empty();) {
        const std::int32_t at = i;
        UChar32 c = 0;
        // Moves `i` past the whole sequence and makes `c` negative for bytes that aren't UTF-8;
        // `at` keeps the start for the message.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !xml_char(c)) fault = "no XML character at byte " + std::to_string(at);
    }
    return fault;
}

}  // namespace

// A font named in a legacy encoding (EUC-KR bytes in /BaseFont) and text whose codes
// map to controls, lone surrogates and non-characters: every part of the package is
// still XML a word processor reads.
TEST(DocxExport, EveryPartIsXmlWhateverTheFontNameAndTextHold) {
    QPDF pdf;
    pdf.emptyPDF();
    // The codes of A to E map to a lone high surrogate, two controls, a non-character and a lone
    // low surrogate, none of which XML can hold.
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CMapName /Odd def 1 begincodespacerange <00> <FF> endcodespacerange\n"
        "5 beginbfchar\n<41> <D800>\n<42> <0001>\n<43> <FFFE>\n<44> <DC00>\n<45> <001B>\nendbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /Encoding /WinAnsiEncoding >>"));
    // B9 can't begin a UTF-8 sequence, so this name copied byte for byte into a part would make it
    // malformed.
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Batang\xB9\xD9\xC5\xC1"));
    font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, cmap));
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>");
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
    // The odd codes appear in 12-point and in 30-point text, and the first line adds three codes
    // the map has no entry for. "words" and "more" stand on either side of them.
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                     &pdf, "BT /F1 12 Tf 72 720 Td (words ABCDE \x81\x8d\x01 more) Tj ET\n"
                                           "BT /F1 30 Tf 72 600 Td (Title ABCDE) Tj ET\n"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);

    const Bytes docx = word_document(tavotest::written(pdf), {0});
    int parts = 0;
    for (const auto& entry : tavotest::read_zip(docx)) {
        if (entry.name.size() < 4 || (entry.name.substr(entry.name.size() - 4) != ".xml" &&
                                      entry.name.substr(entry.name.size() - 5) != ".rels"))
            continue;
        ++parts;
        EXPECT_EQ(xml_fault(entry.data), "") << entry.name;
    }
    // Without this count the test would pass even if the loop had checked nothing.
    EXPECT_EQ(parts, 6);
    const std::string body = tavotest::zip_part(docx, "word/document.xml");
    // The readable words around the odd codes must survive; dropping the whole line would also
    // give well-formed XML.
    EXPECT_NE(body.find("words"), std::string::npos);
    EXPECT_NE(body.find("more"), std::string::npos);
}
