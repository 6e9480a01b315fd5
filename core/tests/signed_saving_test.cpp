// Edits of a signed file append an update that every reader finds complete, after
// either kind of last cross-reference section, and the signature still holds.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "incremental.hpp"
#include "pages.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"

using namespace tavocore;

namespace {

// The builder's direct output serves as the case with a cross-reference table. With object_streams
// set, qpdf reads that file and writes it again. Objects packed into object streams can be located
// only through a cross-reference stream, so the rewritten file has that kind of section.
Bytes three_pages(bool object_streams) {
    const Bytes plain = tavotest::make_text_pdf({"One", "Two", "Three"});
    if (!object_streams) return plain;
    auto pdf = tavotest::open_qpdf(plain);
    tavotest::WriteOptions options;
    options.object_streams = true;
    return tavotest::write_qpdf(*pdf, options);
}

// Counts through qpdf's walk of the page tree instead of the code under test, so a wrong tree in
// an edited file shows up as a wrong number.
std::size_t qpdf_pages(const Bytes& pdf) {
    auto q = tavotest::open_qpdf(pdf);
    return QPDFPageDocumentHelper(*q).getAllPages().size();
}

struct Edit {
    const char* name;
    // Takes the whole file and returns the whole edited file, so a test can compare the old bytes
    // with the start of the result.
    std::function<Bytes(ByteSpan)> run;
    std::size_t pages;  // of the edited three-page file
};

// Page indices count from zero. Deleting {0} leaves 3 - 1 = 2 pages, and inserting at 3, the page
// count, adds after the last page and gives 4. The reorder list names each old index once, so the
// count stays 3.
std::vector<Edit> edits() {
    return {{"rotate", [](ByteSpan pdf) { return rotate_pages(pdf, {1}, true); }, 3},
            {"delete", [](ByteSpan pdf) { return delete_pages(pdf, {0}); }, 2},
            {"insert blank", [](ByteSpan pdf) { return insert_blank_page(pdf, 1, 300, 400); }, 4},
            {"insert pages",
             [](ByteSpan pdf) { return insert_pages_from(pdf, tavotest::make_text_pdf({"Other"}), 3); }, 4},
            {"reorder", [](ByteSpan pdf) { return reorder_pages(pdf, {2, 0, 1}); }, 3},
            {"annotate",
             [](ByteSpan pdf) {
                 annotations::NewAnnotation note;
                 note.kind = annotations::Note{{10, 10}, "x"};
                 return annotations::add_annotation(pdf, note).pdf;
             },
             3}};
}

// Five pages of text in one embedded TrueType font (its dictionary, descriptor and
// font file shared by every page), packed into object streams.
Bytes embedded_font_pages() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A font file that can't be opened leaves the string empty. Throwing here names the cause,
    // where an empty font would surface much later as a puzzling failure.
    if (program.empty()) throw std::runtime_error("the test font can't be read");
    QPDF q;
    q.emptyPDF();
    auto file = QPDFObjectHandle::newStream(&q, program);
    // PDF wants the uncompressed length of an embedded TrueType program here, so the value stays
    // right even if the writer compresses the stream.
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));
    auto descriptor = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
        "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);
    // The font is an indirect object so that the pages hold references to it. As a direct
    // dictionary it would sit inside each page, and rewriting a rotated page would then put
    // /BaseFont into the update, which the test below forbids.
    auto font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding >>"));
    font.replaceKey("/FontDescriptor", descriptor);
    for (int i = 0; i < 5; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        // getKey hands back a handle to the same nested dictionary, so replaceKey changes
        // resources itself. Parsing a new dictionary on each pass keeps the pages from sharing
        // one.
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(
                                         &q, "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET"));
        // The false argument adds the page at the end, so the texts run from "Page 1" to "Page 5"
        // in page order.
        QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    return tavotest::write_qpdf(q, {.object_streams = true});
}

}  // namespace

// A page edit of a signed file appends what it changes and nothing it only read:
// not the fonts the pages show, their descriptors or font programs.
TEST(SignedSaving, APageEditAppendsOnlyTheObjectsItChanges) {
    const Bytes signed_pdf = tavotest::sign_pdf(embedded_font_pages());
    ASSERT_TRUE(tavotest::check_signature(signed_pdf).holds);
    // These indices are for a file of five pages: 2 and 3 are inner pages, and a blank page at 5
    // goes after the last one.
    const std::pair<const char*, std::function<Bytes(ByteSpan)>> edits[] = {
        {"rotate", [](ByteSpan pdf) { return rotate_pages(pdf, {2}, true); }},
        {"delete", [](ByteSpan pdf) { return delete_pages(pdf, {3}); }},
        {"insert blank", [](ByteSpan pdf) { return insert_blank_page(pdf, 5, 300, 400); }},
    };
    for (const auto& [name, run] : edits) {
        SCOPED_TRACE(name);
        const Bytes out = run(signed_pdf);
        // Has to stop the test before the comparison below: std::equal is given only the start of
        // out and would read past its end if out were shorter.
        ASSERT_GT(out.size(), signed_pdf.size());
        EXPECT_TRUE(std::equal(signed_pdf.begin(), signed_pdf.end(), out.begin()));
        // The changed page or tree node, a new page, and a cross-reference section.
        EXPECT_LT(out.size() - signed_pdf.size(), 800u);
        // Cuts off the signed bytes, which do contain the font objects, so the searches below see
        // the appended part alone.
        const std::string update(out.begin() + static_cast<long>(signed_pdf.size()), out.end());
        for (const char* read_only : {"/BaseFont", "/FontDescriptor", "/FontFile2"})
            EXPECT_EQ(update.find(read_only), std::string::npos) << read_only;
        // No page content or font program: the one stream is the cross-reference.
        EXPECT_EQ(update.find("endstream"), update.rfind("endstream"));
        const auto signature = tavotest::check_signature(out);
        EXPECT_TRUE(signature.holds) << signature.why;
        // qpdf exits with a nonzero status for warnings as well as errors, so 0 means it had to
        // repair nothing.
        const auto check = tavotest::qpdf_cli(out, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

TEST(SignedSaving, EveryEditAppendsACompleteUpdateThatKeepsTheSignature) {
    for (const bool stream_section : {false, true}) {
        const Bytes signed_pdf = tavotest::sign_pdf(three_pages(stream_section));
        // The fixture itself is sound: read without a warning, signature valid.
        const auto input_check = tavotest::qpdf_cli(signed_pdf, "--check");
        // Stops here if the input is already damaged, since a later failure would then say nothing
        // about the edits.
        ASSERT_EQ(input_check.status, 0) << input_check.output;
        ASSERT_TRUE(tavotest::check_signature(signed_pdf).holds);
        for (const auto& edit : edits()) {
            SCOPED_TRACE(std::string(edit.name) + (stream_section ? " after a stream section" : " after a table"));
            const Bytes out = edit.run(signed_pdf);
            ASSERT_GT(out.size(), signed_pdf.size());
            EXPECT_TRUE(std::equal(signed_pdf.begin(), signed_pdf.end(), out.begin()));
            const auto check = tavotest::qpdf_cli(out, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
            const auto signature = tavotest::check_signature(out);
            EXPECT_TRUE(signature.found && signature.holds) << signature.why;
            // The signed range must still end where the signed file ended, with the update lying
            // wholly after it.
            EXPECT_EQ(signature.signed_end, signed_pdf.size());
            // Pages are counted only in a file that passed the check, because opening a damaged
            // one can throw and hide the message above.
            if (check.status == 0) EXPECT_EQ(qpdf_pages(out), edit.pages);
        }
    }
}

// An update whose section is a stream without /Type /XRef or endobj (as PDFium
// writes one after a stream section) is completed; one that can't be read fails
// cleanly instead of passing on a file nobody reads.
TEST(SignedSaving, AnAppendedSectionIsCompletedOrRefused) {
    const Bytes base = three_pages(true);
    const std::string text(base.begin(), base.end());
    // The last startxref is the one in force. The keyword has 9 characters and a line break
    // follows, so adding 10 lands on the digits, and stoll stops at the end of that line.
    const std::string prev = text.substr(text.rfind("startxref") + 10);
    const auto previous = std::stoll(prev);
    auto root = tavotest::open_qpdf(base)->getRoot().getObjGen();
    const std::string root_ref = std::to_string(root.getObj()) + " 0 R";
    // Objects 90 and 91 must stay clear of the numbers base uses, or the update would replace one
    // of its objects. /Size 92 below is one more than the highest of them.
    const std::string appended = "90 0 obj\r\n<< /Marker true >>\r\nendobj\r\n";
    // Builds base, then the 38 bytes of object 90, then the given section and a trailer pointing
    // at it. So object_at is base.size() and xref_at is base.size() + 38.
    auto with_tail = [&](const std::function<std::string(std::size_t object_at, std::size_t xref_at)>& section) {
        std::string file = text;
        const std::size_t object_at = file.size();
        file += appended;
        const std::size_t xref_at = file.size();
        file += section(object_at, xref_at) + "startxref\r\n" + std::to_string(xref_at) + "\r\n%%EOF\r\n";
        return Bytes(file.begin(), file.end());
    };
    // Writes one entry, for object 90: type 1 (in use), the offset with its high byte first, then
    // generation 0. With width 4 an offset of 1000 becomes 00 00 03 E8 and /Length is 1 + 4 + 1 =
    // 6. Width 9 starts at shift 64, where shifting a 64-bit value is undefined, hence the zero
    // written instead.
    auto stream_section = [&](std::size_t object_at, int width) {
        std::string data = std::string(1, '\1');
        // A field wider than the value has leading zero bytes.
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
            data += static_cast<char>(shift >= 64 ? 0 : (object_at >> shift) & 0xff);
        // The count form is needed because a "\0" literal would be taken as an empty string and
        // add no byte.
        data += std::string(1, '\0');
        return "91 0 obj\r\n<</Size 92/W[1 " + std::to_string(width) + " 1]/Index[90 1]/Root " + root_ref +
               "/Prev " + std::to_string(previous) + "/Length " + std::to_string(data.size()) + ">>stream\r\n" + data +
               "\r\nendstream\r\n";
    };
    const Bytes incomplete = with_tail([&](std::size_t object_at, std::size_t) { return stream_section(object_at, 4); });
    // Shows that qpdf really objects to the input; otherwise a clean result after completion would
    // prove nothing.
    ASSERT_NE(tavotest::qpdf_cli(incomplete, "--check").status, 0);
    const Bytes completed = incremental::complete_update(incomplete, base.size());
    // The base and the appended object must survive unchanged; only the bytes from the section
    // onwards may differ.
    EXPECT_TRUE(std::equal(incomplete.begin(), incomplete.begin() + static_cast<long>(base.size() + appended.size()),
                           completed.begin()));
    const auto check = tavotest::qpdf_cli(completed, "--check");
    EXPECT_EQ(check.status, 0) << check.output;
    // Object 90 is reached through the completed section, so finding its marker shows that the
    // entry still leads to the right offset.
    EXPECT_TRUE(tavotest::open_qpdf(completed)->getObject(90, 0).getKey("/Marker").isBool());

    // Each case spoils one thing. An offset 3 bytes too far lands on "0 obj" instead of "90 0
    // obj", so no object header starts there.
    const std::vector<std::pair<const char*, Bytes>> unreadable = {
        {"an entry past its object",
         with_tail([&](std::size_t object_at, std::size_t) { return stream_section(object_at + 3, 4); })},
        {"a field wider than 8 bytes",
         with_tail([&](std::size_t object_at, std::size_t) { return stream_section(object_at, 9); })},
        {"a section inside the kept bytes", [&] {
             Bytes copy = incomplete;
             const std::string marker = "startxref\r\n";
             std::string all(copy.begin(), copy.end());
             // Replaces just the digits between the last "startxref\r\n" and "\r\n%%EOF" with the
             // offset of base's own section. That offset lies below base.size(), so the file no
             // longer points at anything in the update.
             all.replace(all.rfind(marker) + marker.size(), all.find("\r\n%%EOF", all.rfind(marker)) - all.rfind(marker) - marker.size(),
                         std::to_string(previous));
             return Bytes(all.begin(), all.end());
         }()}};
    for (const auto& [name, bytes] : unreadable) {
        SCOPED_TRACE(name);
        EXPECT_THROW(incremental::complete_update(bytes, base.size()), std::exception);
    }
}
