// The composition operations end to end, through the real engine library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"

namespace {

using TavoCore::ComposedPage;
using TavoCore::ComposedPiece;
using TavoCore::ComposeOptions;
using TavoCore::ComposeSource;
using TavoCore::CropMode;
using TavoCore::Data;
using TavoCore::Layout;

// A temporary file name of this process (tests run in parallel processes).
std::string tempPath(const std::string& name) {
    // The path depends only on the process and the name, so two uses of one name in the same
    // process share a file.
    return ::testing::TempDir() + "tavocore_" + std::to_string(::getpid()) + "_" + name;
}

// A file of five blank 300 × 400 pages, removed at the end.
struct FivePages {
    // Set before the constructor body runs, so the constructor, the sources and the destructor all
    // use the same path.
    std::string path = tempPath("compose_five.pdf");
    FivePages() {
        Data pdf = TavoCore::blankDocument(300, 400);
        // Index i equals the page count so far, so each insertion appends: one page from
        // blankDocument plus four makes five.
        for (std::uint32_t i = 1; i < 5; ++i) pdf = TavoCore::insertBlankPage(pdf, i, 300, 400);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete on disk before anything opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), std::streamsize(pdf.size()));
    }
    ~FivePages() { std::remove(path.c_str()); }
    // One source per page, in page order with zero-based indices. A source holds the path, not the
    // bytes, so the FivePages object must outlive the calls that read it.
    std::vector<ComposeSource> sources(CropMode crop) const {
        std::vector<ComposeSource> out;
        for (std::uint32_t i = 0; i < 5; ++i) out.push_back({path, i, crop});
        return out;
    }
};

// A 612 × 792 sheet without margins, so a 2 × 2 grid has cells of 306 × 396, the numbers the
// layout test relies on.
ComposeOptions grid(std::uint32_t columns, std::uint32_t rows) {
    return {Layout::Grid{columns, rows}, 612, 792, 0, 0, false, 0.5f};
}

std::string messageOf(const TavoCore::CoreError& e) { return e.message; }

}  // namespace

TEST(Compose, LayoutAndDrawingCrossBothWays) {
    FivePages file;
    // Five sources into four cells a sheet: the first sheet takes four and the second the one left
    // over.
    const auto pages = TavoCore::composeLayout(file.sources(CropMode::fullPage), grid(2, 2));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pieces.size(), 4u);
    ASSERT_EQ(pages[1].pieces.size(), 1u);
    // The slot is the zero-based index into the whole source list and does not restart on each
    // sheet, so the fifth source is 4.
    EXPECT_EQ(pages[1].pieces[0].slot, 4u);
    EXPECT_EQ(pages[1].pieces[0].crop, (TavoCore::Rect{0, 0, 300, 400}));
    // The top-left cell of 306 × 396: the page shrinks to fit its height, centred across.
    EXPECT_NEAR(pages[1].pieces[0].target.x, 4.5, 1e-3);
    // The scale is the smaller of 306/300 and 396/400, so 0.99: the page becomes 297 × 396 and the
    // spare 9 points split into 4.5 a side. The y axis points up, so the upper row starts at 396.
    EXPECT_NEAR(pages[1].pieces[0].target.y, 396, 1e-3);
    EXPECT_NEAR(pages[1].pieces[0].target.height, 396, 1e-3);

    // Cropping changes the pieces, not their number: five halves still need two sheets.
    const Data composed = TavoCore::compose(file.sources(CropMode::topHalf), grid(2, 2));
    const std::string out = tempPath("compose_out.pdf");
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(composed.data()), std::streamsize(composed.size()));
    EXPECT_EQ(TavoCore::documentInfo(out), (TavoCore::DocumentInfo{2, {{612, 792}, {612, 792}}}));

    // Sheets edited by hand, one of them empty, are drawn as given.
    const Data drawn = TavoCore::composePages(file.sources(CropMode::auto_), {pages[1], ComposedPage{}, pages[0]}, 595, 842);
    // Opening the stream again truncates the file, so nothing of the first document remains behind
    // the second.
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(drawn.data()), std::streamsize(drawn.size()));
    // The empty sheet in the middle counts as a page of its own.
    EXPECT_EQ(TavoCore::documentInfo(out).pageCount, 3u);
    std::remove(out.c_str());
}

TEST(Compose, RefusalsArriveWithTheirKindsAndTexts) {
    FivePages file;
    const auto five = file.sources(CropMode::fullPage);
    // Two sources make 0 and 1 the valid slots, so slot 2 is the first one past the end.
    const std::vector<ComposeSource> two(five.begin(), five.begin() + 2);
    const ComposedPiece good{0, {0, 0, 300, 400}, {0, 0, 300, 400}, 0};
    ComposedPiece slot2 = good;
    slot2.slot = 2;

    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::compose({}, grid(1, 1)); })),
              "invalid input: no sources to compose");
    // Without sources the layout answers as if all pages were blank, a different text from the one
    // compose gives.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composeLayout({}, grid(1, 1)); })),
              "invalid input: every page is blank: nothing to compose");
    // Blank pages under the automatic crop are left out.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composeLayout(file.sources(CropMode::auto_), grid(1, 1)); })),
              "invalid input: every page is blank: nothing to compose");
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composeLayout(five, grid(3, 0)); })),
              "invalid input: grid needs at least 1 column and 1 row");
    // A margin of 306 on both sides uses up the full width of 612. This has its own error kind, so
    // the kind is checked as well as the text.
    const TavoCore::CoreError room = coreErrorOf([&] {
        TavoCore::composeLayout(five, {Layout::Packed{}, 612, 792, 306, 0, false, 0});
    });
    EXPECT_EQ(room.kind, TavoCore::CoreError::Kind::LayoutFailed);
    EXPECT_EQ(room.message, "layout failed: margins leave no room on the page");
    // This message repeats the zero-based index as it was passed, unlike the Word export below,
    // where index 9 is reported as page 10.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composeLayout({{file.path, 9, CropMode::fullPage}}, grid(1, 1)); })),
              "invalid input: " + file.path + " has no page 9");

    // The piece is bad here too, so this also fixes the order of the checks: the page size is
    // refused before the pieces are looked at.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composePages(two, {{{slot2}}}, 0, 792); })),
              "invalid input: the page size must be positive");
    // One bad piece refuses the whole call, even beside a good one.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composePages(two, {{{good, slot2}}}, 612, 792); })),
              "invalid input: a piece has no source or no size");
    // An empty list of sheets is refused, whereas an empty sheet inside a list is drawn as a blank
    // page.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::composePages(two, {}, 612, 792); })),
              "invalid input: nothing to compose");

    const std::string missing = tempPath("compose_missing.pdf");
    // All three entry points must report an unreadable file alike, with the path and the system's
    // reason in the text.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { TavoCore::compose({{missing, 0, CropMode::fullPage}}, grid(1, 1)); },
             [&] { TavoCore::composeLayout({{missing, 0, CropMode::fullPage}}, grid(1, 1)); },
             [&] { TavoCore::composePages({{missing, 0, CropMode::fullPage}}, {{{good}}}, 612, 792); }}) {
        const TavoCore::CoreError e = coreErrorOf(call);
        EXPECT_EQ(e.kind, TavoCore::CoreError::Kind::Pdf);
        EXPECT_EQ(e.message, "PDF error: couldn't open " + missing + ": No such file or directory");
    }
}

TEST(Conversion, PdfFromImagesMakesOnePagePerPicture) {
    // A 3 × 2 grey JPEG: wider than tall, so its page is landscape.
    const Data jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    // The paper is passed upright, 595 × 842, and the result is expected turned to 842 × 595 for
    // both pictures.
    const Data pdf = TavoCore::pdfFromImages({jpeg, jpeg}, 595, 842, 18);
    const std::string path = tempPath("pictures.pdf");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), std::streamsize(pdf.size()));
    EXPECT_EQ(TavoCore::documentInfo(path), (TavoCore::DocumentInfo{2, {{842, 595}, {842, 595}}}));
    std::remove(path.c_str());

    EXPECT_EQ(messageOf(coreErrorOf([] { TavoCore::pdfFromImages({}, 595, 842, 18); })), "invalid input: no pictures");
    // A negative last argument gets the page size text, although 595 × 842 itself is valid.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::pdfFromImages({jpeg}, 595, 842, -1); })),
              "invalid input: the page size must be positive");
    // Pictures are counted from 1 in the message, and one unsupported picture fails the call
    // despite the good one before it.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::pdfFromImages({jpeg, {'G', 'I', 'F'}}, 595, 842, 0); })),
              "invalid input: picture 2: only JPEG and PNG pictures can be placed");
}

namespace {

// A PDF of one page per text, in Helvetica, with a correct cross-reference table.
Data textPdf(const std::vector<std::string>& texts) {
    // Object numbers are vector positions plus one: catalog 1, page tree 2, font 3. The tree stays
    // empty until the page numbers are known.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const std::string& text : texts) {
        // The text goes into the PDF string unescaped, so it must not contain backslashes or
        // unbalanced parentheses.
        const std::string content = "BT /F1 18 Tf 72 700 Td (" + text + ") Tj ET";
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        // The size is read before the push, so it is the number of the content stream just added:
        // for the first text the stream is object 4 and the page object 5.
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(objects.size()) + " 0 R >>");
        // After the push the size is the page's own number; two texts give "5 0 R 7 0 R ".
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>";
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset must be taken before the object is appended; the first is 9, the length of
        // the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 heads the free list, hence one entry more than there are objects: two texts make 7
    // objects and 8 entries.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t at : offsets) {
        const std::string n = std::to_string(at);
        // Every entry must be exactly 20 bytes, so the offset is padded to ten digits: 9 becomes
        // 0000000009.
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return Data(pdf.begin(), pdf.end());
}

}  // namespace

TEST(Conversion, WordExportOpensInLibreOffice) {
    const Data pdf = textPdf({"Quarterly report", "Second page"});
    // An empty page list is an error here and does not stand for the whole document.
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::exportWordDocument(pdf, {}); })), "invalid input: no pages to export");
    EXPECT_EQ(messageOf(coreErrorOf([&] { TavoCore::exportWordDocument(pdf, {0, 9}); })), "invalid input: no page 10");
    const Data docx = TavoCore::exportWordDocument(pdf, {0, 1});
    EXPECT_EQ(docx, TavoCore::exportWordDocument(pdf, {0, 1}));  // the same bytes every time
    // The signature of a ZIP local file header, since a .docx file is a ZIP archive.
    ASSERT_EQ(Data(docx.begin(), docx.begin() + 4), (Data{'P', 'K', 3, 4}));

    // The checks above need no office program, so they run before the test can be skipped.
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
    const std::string dir = tempPath("word");
    const std::string word = dir + "/export.docx";
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(word, std::ios::binary).write(reinterpret_cast<const char*>(docx.data()), std::streamsize(docx.size()));
    // A profile inside the test's own folder keeps this run apart from any other LibreOffice
    // instance, and the timeout turns a hang into a failing exit status.
    const std::string command = "timeout 120 soffice --headless -env:UserInstallation=file://" + dir +
                                "/profile --convert-to pdf --outdir '" + dir + "' '" + word + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir + "/export.pdf", std::ios::binary);
    const Data converted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The folder goes after the result is read and before the fatal assertion, which would
    // otherwise return and leave it behind.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_FALSE(converted.empty());
    const auto texts = TavoCore::pageTexts(converted, {0, 1});
    // A substring search, so spacing or line ends added by the conversion don't matter.
    EXPECT_NE(texts[0].find("Quarterly report"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("Second page"), std::string::npos) << texts[1];
}
