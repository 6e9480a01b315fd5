#include "pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "forms.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "outline.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"

using namespace tavocore;
using tavotest::page_markers;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

using Indices = std::vector<std::uint32_t>;
const Bytes kJunk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Bytes five_pages() { return tavotest::make_text_pdf({"A", "B", "C", "D", "E"}); }

// The error's whole text: the kind's prefix and the message.
using tavotest::error_of;

// Appends a page for each content stream, every one holding `resources`.
void add_pages_sharing(QPDF& q, QPDFObjectHandle resources, std::initializer_list<const char*> contents) {
    QPDFPageDocumentHelper helper(q);
    for (const char* content : contents) {
        auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, content));
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
}

}  // namespace

TEST(CheckedIndices, SortsDropsRepeatsAndNamesTheSmallestPageOutOfRange) {
    EXPECT_EQ(pages::checked_indices({3, 1, 3, 0}, 4), (Indices{0, 1, 3}));
    EXPECT_EQ(error_of([] { pages::checked_indices({}, 4); }), "invalid input: no pages selected");
    EXPECT_EQ(error_of([] { pages::checked_indices({9, 1, 4, 7}, 4); }), "invalid input: page 5 out of range");
    EXPECT_EQ(error_of([] { pages::checked_indices({0xFFFFFFFF}, 4); }),
              "invalid input: page 4294967296 out of range");
}

TEST(BlankDocument, MakesOnePageOfTheGivenSize) {
    auto pdf = blank_document(612.5f, 792);
    tavotest::TempFile file(pdf);
    auto info = document_info(file.path());
    EXPECT_EQ(info.page_count, 1u);
    EXPECT_THAT(info.page_sizes, ElementsAre(PageSize{612.5f, 792}));
}

TEST(BlankDocument, RefusesSizesNotAboveZeroBeforeTouchingTheDocument) {
    struct Case {
        float width, height;
        const char* message;
    } cases[] = {
        {0, 792, "invalid input: page size 0 x 792 pt isn't valid"},
        {612, -1, "invalid input: page size 612 x -1 pt isn't valid"},
        {kNaN, 17.5f, "invalid input: page size NaN x 17.5 pt isn't valid"},
        {-0.0f, 0.1f, "invalid input: page size -0 x 0.1 pt isn't valid"},
        {std::numeric_limits<float>::infinity(), 792, "invalid input: page size inf x 792 pt isn't valid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { blank_document(c.width, c.height); }), c.message);
        // The size is tested first, even when the document is unreadable.
        EXPECT_EQ(error_of([&] { insert_blank_page(kJunk, 0, c.width, c.height); }), c.message);
    }
}

TEST(InsertBlankPage, PutsThePageAtTheIndexOrAppends) {
    auto pdf = tavotest::make_text_pdf({"A", "B"});
    auto first = insert_blank_page(pdf, 0, 100, 200);
    EXPECT_THAT(page_markers(first), ElementsAre("", "A", "B"));
    auto appended = insert_blank_page(pdf, 2, 100, 200);
    EXPECT_THAT(page_markers(appended), ElementsAre("A", "B", ""));
    tavotest::TempFile file(appended);
    EXPECT_EQ(document_info(file.path()).page_sizes.at(2), (PageSize{100, 200}));

    EXPECT_EQ(error_of([&] { insert_blank_page(pdf, 3, 100, 200); }), "invalid input: can't insert at page 4");
    EXPECT_EQ(error_of([&] { insert_blank_page(pdf, 0xFFFFFFFF, 100, 200); }),
              "invalid input: can't insert at page 4294967296");
}

TEST(DeletePages, DeletesEachChosenPageOnce) {
    auto left = delete_pages(five_pages(), {3, 1, 3});
    EXPECT_THAT(page_markers(left), ElementsAre("A", "C", "E"));
}

// A deleted page goes from the file too, even where a link and the catalog still
// name it: they read as null, and nothing of the page is kept.
TEST(DeletePages, LeaveADeletedPageOutWhereverItIsNamed) {
    const Bytes five = five_pages();
    QPDF named;
    named.processMemoryFile("pdf", reinterpret_cast<const char*>(five.data()), five.size());
    auto pages = named.getAllPages();
    const std::string last = pages[4].unparse();
    named.getRoot().replaceKey("/OpenAction", QPDFObjectHandle::parse(&named, "[" + last + " /Fit]"));
    const std::string link = "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [" + last + " /Fit] >>";
    pages[0].replaceKey("/Annots", QPDFObjectHandle::parse(&named, "[" + link + "]"));
    const Bytes pdf = tavotest::written(named);
    const Bytes out = delete_pages(pdf, {4});
    EXPECT_THAT(page_markers(out), ElementsAre("A", "B", "C", "D"));
    auto q = tavotest::open_qpdf(out);
    EXPECT_TRUE(q->getRoot().getKey("/OpenAction").getArrayItem(0).isNull());
    auto first = q->getAllPages()[0];
    EXPECT_TRUE(first.getKey("/Annots").getArrayItem(0).getKey("/Dest").getArrayItem(0).isNull());
    std::size_t page_objects = 0;
    for (auto& object : q->getAllObjects())
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++page_objects;
    EXPECT_EQ(page_objects, 4u);
    EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
}

// A Type 3 font without resources of its own draws its glyphs with the page's: what
// they name stays, though no content stream of the page names it.
TEST(DeletePages, KeepWhatAType3FontDrawsWithFromThePagesResources) {
    QPDF q;
    q.emptyPDF();
    auto image = QPDFObjectHandle::newStream(&q, std::string(3, '\x80'));
    image.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    auto glyph = QPDFObjectHandle::newStream(&q, "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm /Im1 Do Q");
    auto type3 = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/FirstChar 97 /LastChar 97 /Widths [1000] /Encoding << /Differences [97 /a] >> >>"));
    type3.replaceKey("/CharProcs", QPDFObjectHandle::parse("<< >>"));
    type3.getKey("/CharProcs").replaceKey("/a", glyph);
    auto resources = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << >> >>"));
    resources.getKey("/Font").replaceKey("/T3", type3);
    resources.getKey("/XObject").replaceKey("/Im1", image);
    add_pages_sharing(
        q, resources,
        {"BT /T3 12 Tf 72 700 Td (a) Tj ET", "BT /F1 12 Tf 72 700 Td (B) Tj ET", "BT /F1 12 Tf 72 700 Td (C) Tj ET"});
    const Bytes out = delete_pages(tavotest::written(q), {2});
    auto read = tavotest::open_qpdf(out);
    auto first = read->getAllPages().at(0);
    auto kept = first.getKey("/Resources");
    EXPECT_TRUE(kept.getKey("/Font").hasKey("/T3"));
    EXPECT_TRUE(kept.getKey("/XObject").getKey("/Im1").isStream());
    EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
}

// A form XObject without resources of its own draws with the page's, and may show
// another such form: what the kept pages show through them stays, and what only the
// deleted page showed, directly or through a form, is left out.
TEST(DeletePages, LeaveOutWhatOnlyADeletedPageShowedThroughFormsDrawingWithThePagesResources) {
    struct Case {
        const char* name;
        const char* first_form;  // shown by the first page
    } cases[] = {
        {"a form shows another", "BT /F1 12 Tf (a) Tj ET /Fm2 Do"},
        {"a form shows itself too", "BT /F1 12 Tf (a) Tj ET /Fm2 Do /Fm1 Do"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPDF q;
        q.emptyPDF();
        auto resources = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
            " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier >>"
            " /F3 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> >> /XObject << >> >>"));
        auto form = [&](const char* name, const std::string& content) {
            auto made = QPDFObjectHandle::newStream(&q, content);
            made.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
            resources.getKey("/XObject").replaceKey(name, made);
        };
        form("/Fm1", c.first_form);
        form("/Fm2", "BT /F3 12 Tf (b) Tj ET");
        form("/Fm3", "BT /F2 12 Tf (c) Tj ET");
        add_pages_sharing(q, resources, {"/Fm1 Do", "BT /F2 12 Tf (B) Tj ET /Fm3 Do", "BT /F1 12 Tf (C) Tj ET"});
        const Bytes out = delete_pages(tavotest::written(q), {1});
        auto read = tavotest::open_qpdf(out);
        for (auto page : read->getAllPages()) {
            auto kept = page.getKey("/Resources");
            EXPECT_THAT(kept.getKey("/Font").getKeys(), ElementsAre("/F1", "/F3"));
            EXPECT_THAT(kept.getKey("/XObject").getKeys(), ElementsAre("/Fm1", "/Fm2"));
        }
        EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
    }
}

// What only a deleted page used (its font with the font's descriptor and program,
// its picture, its content) is left out of the rewritten file, also where every
// page and the tree's root share one resource dictionary; what a kept page uses stays.
TEST(DeletePages, LeaveOutWhatOnlyADeletedPageUsed) {
    auto three_pages = [](bool shared_resources, bool false_count, bool object_streams, bool damaged = false) {
        QPDF q;
        q.emptyPDF();
        auto helvetica = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
        auto descriptor = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /FontDescriptor /FontName /Own /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
            "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"));
        descriptor.replaceKey("/FontFile2", QPDFObjectHandle::newStream(&q, std::string(4000, 'F')));
        auto own = q.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /BaseFont /Own /Encoding /WinAnsiEncoding >>"));
        own.replaceKey("/FontDescriptor", descriptor);
        auto picture = QPDFObjectHandle::newStream(&q, std::string(3000, '\x80'));
        picture.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width 50 /Height 60 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        auto resources = [&](bool alone) {
            auto made = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> /ProcSet [/PDF /Text] >>");
            made.getKey("/Font").replaceKey("/F1", helvetica);
            if (alone) made.getKey("/Font").replaceKey("/F2", own);
            if (alone) made.getKey("/XObject").replaceKey("/Im1", picture);
            return made;
        };
        auto every_page = q.makeIndirectObject(resources(true));
        for (int i = 0; i < 3; ++i) {
            const bool alone = i == 1;
            auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
            page.replaceKey("/Resources", shared_resources ? every_page : resources(alone));
            const std::string marker(1, static_cast<char>('A' + i));
            page.replaceKey("/Contents",
                            QPDFObjectHandle::newStream(
                                &q, "BT /F1 24 Tf 72 700 Td (" + marker + ") Tj ET" +
                                        (alone ? " BT /F2 9 Tf (x) Tj ET q 50 0 0 60 0 0 cm /Im1 Do Q" : "")));
            QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
        }
        if (damaged) {
            auto last = QPDFPageDocumentHelper(q).getAllPages().back().getObjectHandle().getKey("/Contents");
            last.replaceStreamData(tavotest::damaged_flate_data(), QPDFObjectHandle::newName("/FlateDecode"),
                                   QPDFObjectHandle::newNull());
        }
        auto root = q.getRoot().getKey("/Pages");
        if (shared_resources) root.replaceKey("/Resources", every_page);
        // A false count has the tree repaired and the page deleted by PDFium.
        root.replaceKey("/Count", QPDFObjectHandle::newInteger(false_count ? 4 : 3));
        return tavotest::write_qpdf(q, {.object_streams = object_streams});
    };
    for (const bool shared : {false, true})
        for (const bool false_count : {false, true})
            for (const bool object_streams : {false, true}) {
                if (shared && false_count) continue;  // PDFium's edit keeps what it read
                SCOPED_TRACE(std::string(shared ? "shared resources, " : "") + (false_count ? "a false count, " : "") +
                             (object_streams ? "object streams" : "plain objects"));
                const Bytes out = delete_pages(three_pages(shared, false_count, object_streams), {1});
                EXPECT_THAT(page_markers(out), ElementsAre("A", "C"));
                auto read = tavotest::open_qpdf(out);
                std::size_t fonts = 0, streams = 0;
                for (auto& object : read->getAllObjects()) {
                    auto type = object.isStream() ? object.getDict().getKey("/Type") : object.getKey("/Type");
                    if (object.isStream() && !type.isNameAndEquals("/XRef") && !type.isNameAndEquals("/ObjStm"))
                        ++streams;
                    if (object.isDictionary() && type.isNameAndEquals("/Font")) ++fonts;
                    EXPECT_FALSE(object.isDictionary() && type.isNameAndEquals("/FontDescriptor"));
                }
                EXPECT_EQ(fonts, 1u);
                EXPECT_EQ(streams, 2u) << "the two kept pages' contents";
                const auto check = tavotest::qpdf_cli(out, "--check");
                EXPECT_EQ(check.status, 0) << check.output;
                EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
            }
    // A kept page whose contents can't be read may name anything: what it shares stays.
    const Bytes out = delete_pages(three_pages(true, false, false, true), {1});
    std::size_t fonts = 0;
    auto read = tavotest::open_qpdf(out);
    for (auto& object : read->getAllObjects())
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Font")) ++fonts;
    EXPECT_EQ(fonts, 2u);
}

TEST(DeletePages, RefusesEmptyOutOfRangeAndEveryPage) {
    auto pdf = tavotest::make_text_pdf({"A", "B", "C"});
    EXPECT_EQ(error_of([&] { delete_pages(pdf, {}); }), "invalid input: no pages selected");
    EXPECT_EQ(error_of([&] { delete_pages(pdf, {7, 3}); }), "invalid input: page 4 out of range");
    EXPECT_EQ(error_of([&] { delete_pages(pdf, {2, 0, 1, 1}); }),
              "invalid input: a document needs at least one page");
    EXPECT_EQ(error_of([&] { delete_pages(kJunk, {0}); }), "PDF error: file not in PDF format or corrupted");
}

TEST(ExtractPages, CopiesTheChosenPagesInAscendingOrder) {
    auto out = pages::extract_pages(five_pages(), {2, 0, 2});
    EXPECT_THAT(page_markers(out), ElementsAre("A", "C"));
    EXPECT_EQ(error_of([] { pages::extract_pages(five_pages(), {}); }), "invalid input: no pages selected");
    EXPECT_EQ(error_of([] { pages::extract_pages(five_pages(), {5}); }), "invalid input: page 6 out of range");
}

TEST(ExtractPages, KeepsAPageRotation) {
    auto pdf = tavotest::with_page_entry(five_pages(), 3, "/Rotate", "90");
    auto out = pages::extract_pages(pdf, {3});
    EXPECT_THAT(tavotest::quarter_turns(out), ElementsAre(1));
}

TEST(RotatePages, TurnsOnlyTheChosenPagesByQuarterTurns) {
    auto pdf = tavotest::make_text_pdf({"A", "B", "C"});
    auto ccw = rotate_pages(pdf, {2, 0, 2}, false);
    EXPECT_THAT(tavotest::quarter_turns(ccw), ElementsAre(3, 0, 3));
    EXPECT_THAT(page_markers(ccw), ElementsAre("A", "B", "C"));

    auto turned = pdf;
    for (int i = 0; i < 4; ++i) {
        turned = rotate_pages(turned, {1}, true);
        EXPECT_EQ(tavotest::quarter_turns(turned).at(1), (i + 1) % 4);
    }
    EXPECT_EQ(error_of([&] { rotate_pages(pdf, {}, true); }), "invalid input: no pages selected");
    EXPECT_EQ(error_of([&] { rotate_pages(pdf, {3}, true); }), "invalid input: page 4 out of range");
}

TEST(RotatePages, StartsFromARotationThePageInherits) {
    // A Rotate on the page tree's root applies to every page without its own.
    auto inherited = tavotest::with_tree_entry(tavotest::make_text_pdf({"A", "B"}), "/Rotate", "180");
    EXPECT_THAT(tavotest::quarter_turns(rotate_pages(inherited, {0}, true)), ElementsAre(3, 2));
}

TEST(RotatePages, ReadsTheRotationItStartsFromAsViewersDo) {
    // Degrees cut to whole quarter turns, counted from 0 to 3; anything else is none.
    const std::pair<const char*, int> cases[] = {{"-90", 0},  {"450", 2},     {"45", 1},
                                                 {"180.0", 3}, {"-450", 0},   {"/Ninety", 1},
                                                 {"2147483647", 2}};
    for (const auto& [rotate, turned] : cases) {
        SCOPED_TRACE(rotate);
        const auto pdf = tavotest::with_page_entry(tavotest::make_text_pdf({"A", "B"}), 1, "/Rotate", rotate);
        EXPECT_THAT(tavotest::quarter_turns(rotate_pages(pdf, {1}, true)), ElementsAre(0, turned));
    }
}

TEST(SplitEvery, CutsIntoConsecutiveParts) {
    auto parts = split_every(five_pages(), 2);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_THAT(page_markers(parts[0]), ElementsAre("A", "B"));
    EXPECT_THAT(page_markers(parts[1]), ElementsAre("C", "D"));
    EXPECT_THAT(page_markers(parts[2]), ElementsAre("E"));
    for (std::uint32_t n : {5u, 6u, 0xFFFFFFFFu}) {
        auto whole = split_every(five_pages(), n);
        ASSERT_EQ(whole.size(), 1u) << n;
        EXPECT_EQ(tavotest::page_count(whole[0]), 5);
    }
    EXPECT_TRUE(split_every(tavotest::make_pdf({}), 3).empty());
    EXPECT_EQ(error_of([] { split_every(kJunk, 0); }), "invalid input: pages per part must be at least 1");
}

TEST(PageTexts, FollowsTheGivenIndicesWithRepeats) {
    auto pdf = tavotest::make_text_pdf({"Alpha", "Beta", "Gamma"});
    EXPECT_THAT(page_texts(pdf, {2, 0, 2}), ElementsAre("Gamma", "Alpha", "Gamma"));
    EXPECT_TRUE(page_texts(pdf, {}).empty());
    EXPECT_EQ(error_of([&] { page_texts(pdf, {0, 3}); }), "invalid input: no page 4");
    EXPECT_EQ(error_of([&] { page_texts(pdf, {0x80000000}); }), "invalid input: no page 2147483649");
}

TEST(PageTexts, ReadsTextBeyondAscii) {
    // WinAnsi 0xE9 is é and 0x80 the euro sign.
    auto pdf = tavotest::make_pdf({{612, 792, "BT /F1 24 Tf 72 700 Td (caf\\351 \\200) Tj ET"}});
    EXPECT_THAT(page_texts(pdf, {0}), ElementsAre("caf\u00e9 \u20ac"));
}

TEST(DocumentInfo, ReportsEachMediaBoxNormalisedAndUnturned) {
    auto pdf = tavotest::make_pdf({{612, 792, ""}, {300, 400, ""}});
    pdf = tavotest::with_page_entry(pdf, 1, "/MediaBox", "[300 450 0 50]");
    pdf = tavotest::with_page_entry(pdf, 1, "/Rotate", "90");
    tavotest::TempFile file(pdf);
    auto info = document_info(file.path());
    EXPECT_EQ(info.page_count, 2u);
    EXPECT_THAT(info.page_sizes, ElementsAre(PageSize{612, 792}, PageSize{300, 400}));
    EXPECT_EQ(error_of([] { document_info("/nonexistent/file.pdf"); }),
              "PDF error: file not found or could not be opened");
}

TEST(RenderPagePng, MakesTheLongerSideMaxDimPixels) {
    struct Case {
        float w, h;
        std::uint32_t max_dim, width, height;
    } cases[] = {
        {612, 792, 1000, 772, 1000},
        {595, 842, 1000, 706, 999},
        {612, 792, 0, 1, 1},
    };
    for (const auto& c : cases) {
        tavotest::TempFile file(tavotest::make_pdf({{c.w, c.h, ""}}));
        auto png = render_page_png(file.path(), 0, c.max_dim);
        EXPECT_EQ(png[25], 6);  // RGBA
        auto picture = tavotest::decode_png(png);
        EXPECT_EQ(picture.width, c.width) << c.w << " x " << c.h << " in " << c.max_dim;
        EXPECT_EQ(picture.height, c.height) << c.w << " x " << c.h << " in " << c.max_dim;
    }
}

TEST(RenderPagePng, RefusesAMissingPageAFileAndTooManyPixels) {
    tavotest::TempFile file(tavotest::make_text_pdf({"A"}));
    EXPECT_EQ(error_of([&] { render_page_png(file.path(), 1, 100); }), "invalid input: page 2 out of range");
    EXPECT_EQ(error_of([&] { render_page_png(file.path(), 0xFFFFFFFF, 100); }),
              "invalid input: page 4294967296 out of range");
    EXPECT_EQ(error_of([] { render_page_png("/nonexistent.pdf", 0, 100); }),
              "PDF error: file not found or could not be opened");
    // No bound on max_dim in its own right, but the bitmap stays within the export's limit:
    // 612 × 792 at 1000000 / 792 pixels per point.
    EXPECT_EQ(error_of([&] { render_page_png(file.path(), 0, 1000000); }),
              "invalid input: page 1 is too large to export at 90909.086 dpi");
}

TEST(ReorderPages, PutsEachOldPageAtItsNewPlace) {
    auto out = reorder_pages(tavotest::make_text_pdf({"A", "B", "C"}), {2, 0, 1});
    EXPECT_THAT(page_markers(out), ElementsAre("C", "A", "B"));
}

TEST(ReorderPages, RefusesAnythingButAPermutation) {
    auto pdf = tavotest::make_text_pdf({"A", "B", "C"});
    for (const Indices& order : {Indices{0, 0, 1}, Indices{0, 1}, Indices{0, 1, 3}, Indices{0, 1, 2, 0}, Indices{}})
        EXPECT_EQ(error_of([&] { reorder_pages(pdf, order); }),
                  "invalid input: new page order must list every page exactly once");
}

TEST(ReorderPages, FlattensTheTreeKeepingWhatPagesInherited) {
    auto nested = tavotest::make_nested_pdf();
    ASSERT_THAT(page_markers(nested), ElementsAre("A", "B", "C"));
    auto out = reorder_pages(nested, {2, 1, 0});
    EXPECT_THAT(page_markers(out), ElementsAre("C", "B", "A"));
    EXPECT_THAT(tavotest::quarter_turns(out), ElementsAre(0, 1, 1));
    tavotest::TempFile file(out);
    EXPECT_THAT(document_info(file.path()).page_sizes,
                ElementsAre(PageSize{200, 100}, PageSize{300, 400}, PageSize{300, 400}));

    QPDF q;
    q.processMemoryFile("out", reinterpret_cast<const char*>(out.data()), out.size());
    auto root = q.getRoot().getKey("/Pages");
    ASSERT_EQ(root.getKey("/Kids").getArrayNItems(), 3);
    EXPECT_EQ(root.getKey("/Count").getIntValue(), 3);
    for (auto& kid : root.getKey("/Kids").getArrayAsVector()) {
        EXPECT_EQ(kid.getKey("/Type").getName(), "/Page");
        EXPECT_EQ(kid.getKey("/Parent").getObjGen(), root.getObjGen());
        EXPECT_TRUE(kid.getKey("/Resources").isDictionary());
    }
}

TEST(ReorderPages, KeepsASignedDocumentAsAnAppendedUpdate) {
    // Bytes holding /ByteRange are saved as an update after the earlier revision.
    auto signed_pdf = tavotest::with_tree_entry(tavotest::make_nested_pdf(), "/Sig", "<< /ByteRange [0 0 0 0] >>");
    auto out = reorder_pages(signed_pdf, {1, 2, 0});
    ASSERT_GT(out.size(), signed_pdf.size());
    EXPECT_TRUE(std::equal(signed_pdf.begin(), signed_pdf.end(), out.begin()));
    EXPECT_THAT(page_markers(out), ElementsAre("B", "C", "A"));
    EXPECT_THAT(tavotest::quarter_turns(out), ElementsAre(1, 0, 1));
    tavotest::TempFile file(out);
    EXPECT_THAT(document_info(file.path()).page_sizes,
                ElementsAre(PageSize{300, 400}, PageSize{200, 100}, PageSize{300, 400}));
}

namespace {

// The document with `form` as its catalog's /AcroForm.
Bytes with_form(const Bytes& pdf, const std::string& form) {
    QPDF q;
    q.processMemoryFile("pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse(form));
    return tavotest::written(q);
}

bool starts_with(const Bytes& whole, const Bytes& start) {
    return whole.size() > start.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace

TEST(PageOperations, KeepASignedDocumentsBytesAndAppendTheirChange) {
    const auto abc = tavotest::make_text_pdf({"A", "B", "C"});
    struct Case {
        const char* name;
        Bytes pdf;
        bool keeps;
    };
    const Case cases[] = {
        {"a /ByteRange", tavotest::with_tree_entry(abc, "/Sig", "<< /ByteRange [0 0 0 0] >>"), true},
        {"/SigFlags 3", with_form(abc, "<< /Fields [] /SigFlags 3 >>"), true},
        {"/SigFlags 2 only", with_form(abc, "<< /Fields [] /SigFlags 2 >>"), false},
        // A tree whose repair is appended as an update too.
        {"a /ByteRange and a page reached twice",
         tavotest::page_tree_pdf("<< /Type /Pages /Kids [30 0 R 30 0 R 31 0 R] /Count 3 /Sig << /ByteRange [0 0 0 0] >> >>",
                                 2),
         true},
    };
    const auto other = tavotest::make_text_pdf({"New"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pages = page_markers(c.pdf);
        ASSERT_EQ(pages.size(), 3u);
        auto check = [&](const Bytes& out, std::vector<std::string> expected, const char* what) {
            EXPECT_EQ(starts_with(out, c.pdf), c.keeps) << what;
            EXPECT_EQ(page_markers(out), expected) << what;
            EXPECT_EQ(tavotest::qpdf_cli(out, "--check").status, 0) << what;
        };
        const auto turned = rotate_pages(c.pdf, {1}, true);
        check(turned, pages, "rotate");
        EXPECT_THAT(tavotest::quarter_turns(turned), ElementsAre(0, 1, 0));
        check(delete_pages(c.pdf, {0}), {pages[1], pages[2]}, "delete");
        check(insert_blank_page(c.pdf, 1, 100, 100), {pages[0], "", pages[1], pages[2]}, "insert blank page");
        check(insert_pages_from(c.pdf, other, 3), {pages[0], pages[1], pages[2], "New"}, "insert pages");
        check(reorder_pages(c.pdf, {2, 1, 0}), {pages[2], pages[1], pages[0]}, "reorder");
    }
}

namespace {

// Pages each holding many small objects (links), written with object streams as
// large real documents are: most of such a file is small dictionaries, which take
// about twice the room outside object streams.
Bytes packed_pdf(int pages) {
    std::vector<std::string> markers;
    for (int p = 0; p < pages; ++p) markers.push_back("Page " + std::to_string(p + 1));
    const Bytes text = tavotest::make_text_pdf(markers);
    QPDF q;
    q.processMemoryFile("pdf", reinterpret_cast<const char*>(text.data()), text.size());
    int link = 0;
    for (auto page : q.getAllPages()) {
        auto links = QPDFObjectHandle::newArray();
        for (int k = 0; k < 12; ++k, ++link)
            links.appendItem(q.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Link /Rect [10 " + std::to_string(20 * k) + " 200 " +
                std::to_string(20 * k + 15) + "] /Border [0 0 0] /A << /S /URI /URI (https://example.org/topic/" +
                std::to_string(link) + ") >> >>")));
        page.replaceKey("/Annots", links);
    }
    return tavotest::write_qpdf(q, {.object_streams = true});
}

// Objects in object streams, and dictionaries and other objects but streams outside them.
struct Packing {
    std::size_t packed = 0, plain = 0;
};

Packing packing(const Bytes& pdf) {
    auto q = tavotest::open_qpdf(pdf);
    Packing out;
    for (const auto& [og, entry] : q->getXRefTable()) {
        if (entry.getType() == 2) ++out.packed;
        if (entry.getType() == 1 && !q->getObject(og).isStream()) ++out.plain;
    }
    return out;
}

}  // namespace

// A document with object streams keeps them through every page operation, the
// objects they change or add packed too, so that it keeps about its size; so does
// one whose tree is repaired first (a false count), which PDFium edits.
TEST(PageOperations, KeepObjectStreamsAndTheFilesSize) {
    const Bytes sound = packed_pdf(40);
    const std::pair<const char*, Bytes> sources[] = {{"sound", sound},
                                                     {"repaired", tavotest::with_tree_entry(sound, "/Count", "41")}};
    const Bytes other = tavotest::make_text_pdf({"New"});
    std::vector<std::uint32_t> swapped(40);
    for (std::uint32_t i = 0; i < swapped.size(); ++i) swapped[i] = i;
    std::swap(swapped[0], swapped[1]);
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes&)> run;
        std::size_t pages;
        std::size_t added;  // bytes the change brings in
    };
    const Case cases[] = {
        {"rotate", [](const Bytes& pdf) { return rotate_pages(pdf, {0, 7}, true); }, 40, 0},
        {"delete", [](const Bytes& pdf) { return delete_pages(pdf, {3}); }, 39, 0},
        {"insert blank", [](const Bytes& pdf) { return insert_blank_page(pdf, 0, 100, 100); }, 41, 0},
        {"insert pages", [&](const Bytes& pdf) { return insert_pages_from(pdf, other, 2); }, 41, other.size()},
        {"reorder", [&](const Bytes& pdf) { return reorder_pages(pdf, swapped); }, 40, 0},
    };
    for (const auto& [kind, source] : sources) {
        const auto before = packing(source);
        ASSERT_GT(before.packed, 480u) << kind;
        ASSERT_EQ(before.plain, 0u) << kind;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + ", " + c.name);
            const Bytes out = c.run(source);
            EXPECT_EQ(page_markers(out).size(), c.pages);
            const auto after = packing(out);
            EXPECT_EQ(after.plain, 0u);
            // A deleted page's links are left out with it.
            EXPECT_GE(after.packed + 13, before.packed);
            EXPECT_LT(static_cast<double>(out.size()), 1.03 * static_cast<double>(source.size() + c.added));
            EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
            const auto check = tavotest::qpdf_cli(out, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
}

// Pages edited in a two-level tree keep what they inherit, and a page made there
// takes nothing from its node: not the node's rotation, nor its crop box.
TEST(PageOperations, EditATwoLevelTreeKeepingWhatEachPageInherits) {
    const Bytes nested = tavotest::with_tree_entry(tavotest::make_nested_pdf(), "/CropBox", "[0 0 300 400]");
    struct Case {
        const char* name;
        std::function<Bytes()> run;
        std::vector<std::string> markers;
        std::vector<int> turns;
        std::vector<PageSize> sizes;
        int root_kids;
    };
    const PageSize tall{300, 400}, wide{200, 100}, blank{50, 60};
    const Case cases[] = {
        {"rotate", [&] { return rotate_pages(nested, {0}, true); }, {"A", "B", "C"}, {2, 1, 0}, {tall, tall, wide}, 2},
        {"delete", [&] { return delete_pages(nested, {1}); }, {"A", "C"}, {1, 0}, {tall, wide}, 2},
        // A node left without pages goes too.
        {"delete a node's pages", [&] { return delete_pages(nested, {0, 1}); }, {"C"}, {0}, {wide}, 1},
        {"insert blank in the node", [&] { return insert_blank_page(nested, 1, 50, 60); },
         {"A", "", "B", "C"}, {1, 0, 1, 0}, {tall, blank, tall, wide}, 2},
        {"insert blank last", [&] { return insert_blank_page(nested, 3, 50, 60); },
         {"A", "B", "C", ""}, {1, 1, 0, 0}, {tall, tall, wide, blank}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes out = c.run();
        EXPECT_EQ(page_markers(out), c.markers);
        EXPECT_EQ(tavotest::quarter_turns(out), c.turns);
        tavotest::TempFile file(out);
        EXPECT_EQ(document_info(file.path()).page_sizes, c.sizes);
        const auto check = tavotest::qpdf_cli(out, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
        auto q = tavotest::open_qpdf(out);
        EXPECT_EQ(q->getRoot().getKey("/Pages").getKey("/Kids").getArrayNItems(), c.root_kids);
        const auto pages = q->getAllPages();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const auto crop = QPDFPageObjectHelper(pages[i]).getAttribute("/CropBox", false).unparse();
            EXPECT_EQ(crop, c.markers[i].empty() ? "[ 0 0 50 60 ]" : "[ 0 0 300 400 ]") << "page " << i + 1;
        }
    }
}

TEST(InsertPagesFrom, InsertsEveryPageOfTheOtherInOrder) {
    auto pdf = tavotest::make_text_pdf({"A", "B"});
    auto other = tavotest::make_text_pdf({"X", "Y", "Z"});
    EXPECT_THAT(page_markers(insert_pages_from(pdf, other, 1)), ElementsAre("A", "X", "Y", "Z", "B"));
    EXPECT_THAT(page_markers(insert_pages_from(pdf, other, 2)), ElementsAre("A", "B", "X", "Y", "Z"));
    auto turned = insert_pages_from(pdf, tavotest::with_page_entry(other, 1, "/Rotate", "270"), 0);
    EXPECT_THAT(tavotest::quarter_turns(turned), ElementsAre(0, 3, 0, 0, 0));
}

TEST(InsertPagesFrom, BringsTheOtherDocumentsBookmarksAlong) {
    auto other = outline::set_outline(tavotest::make_text_pdf({"X", "Y"}), {{"", "Why", 0, 1u, std::nullopt, false}});
    auto merged = insert_pages_from(tavotest::make_text_pdf({"A", "B"}), other, 1);
    auto entries = outline::outline(merged);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Why");
    EXPECT_EQ(entries[0].page_index, 2u);
}

TEST(InsertPagesFrom, LinksByNameIntoADocumentWithoutNamesCarryOverWithoutTheirTargets) {
    // More names than the faults a reading may take: a document that lost its name
    // tree (as a page-wise copy leaves it) is no damaged one.
    tavotest::FormDoc doc(1, false);
    auto annots = QPDFObjectHandle::newArray();
    for (int i = 0; i < 2500; ++i)
        annots.appendItem(
            doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (name" + std::to_string(i) + ") >>"));
    doc.page(0).replaceKey("/Annots", annots);
    const auto other = doc.bytes();
    for (const auto& merged :
         {insert_pages_from(tavotest::make_text_pdf({"A"}), other, 1), split_every(other, 1).at(0)}) {
        auto copy = tavotest::open_qpdf(merged);
        auto pages = copy->getAllPages();
        auto links = pages.back().getKey("/Annots");
        ASSERT_EQ(links.getArrayNItems(), 2500);
        EXPECT_FALSE(links.getArrayItem(0).hasKey("/Dest"));
        EXPECT_TRUE(tavotest::qpdf_accepts(merged));
    }
}

TEST(InsertPagesFrom, ReadsItsSourceWhileOtherCallsPushItOutOfTheKeptDocuments) {
    // The source's reading made as it is opened goes on reading its bytes after the
    // call lets other threads in; their documents push the kept copy out meanwhile.
    std::vector<Bytes> others;
    for (int i = 0; i < int(loading::kKeptDocuments) + 2; ++i)
        others.push_back(tavotest::make_text_pdf({"other " + std::to_string(i)}));
    std::atomic<bool> done = false;
    std::thread evicting([&] {
        while (!done)
            for (const auto& other : others) {
                auto access = library::pdfium();
                loading::open_shared(access, other);
            }
    });
    const auto base = tavotest::make_text_pdf({"A"});
    for (int round = 0; round < 12; ++round) {
        tavotest::FormDoc form(8);
        for (int f = 0; f < 160; ++f)
            form.text_field("r" + std::to_string(round) + "_f" + std::to_string(f), "[100 700 300 720]",
                            "/V (value " + std::to_string(f) + ")", f % 8);
        const auto merged = insert_pages_from(base, form.bytes(), 1);
        auto copy = tavotest::open_qpdf(merged);
        std::set<std::string> values;
        for (auto& field : QPDFAcroFormDocumentHelper(*copy).getFormFields()) values.insert(field.getValueAsString());
        ASSERT_EQ(values.size(), 160u) << "round " << round;
    }
    done = true;
    evicting.join();
}

TEST(InsertPagesFrom, PagesKeepWhatTheirTreeLentThem) {
    // What a page tree node lends its pages is written on each copy, as PDFium's copy
    // does; a page with no media box anywhere takes its crop box, else a letter page.
    struct Case {
        const char* name;
        const char* lent;  // entries the root node holds instead of the pages
        const char* box;   // the copies' media box
        int turns;
    };
    const Case cases[] = {
        {"everything", "/MediaBox [0 0 300 400] /CropBox [10 10 290 390] /Rotate 90", "[0 0 300 400]", 1},
        {"a crop box only", "/CropBox [0 0 200 250] /Rotate 180", "[0 0 200 250]", 2},
        {"nothing", "", "[0 0 612 792]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = tavotest::open_qpdf(tavotest::make_text_pdf({"X", "Y"}));
        auto root = source->getRoot().getKey("/Pages");
        auto pages = source->getAllPages();
        auto resources = pages.at(0).getKey("/Resources");
        for (auto page : pages) {
            page.removeKey("/MediaBox");
            page.removeKey("/Resources");
        }
        root.replaceKey("/Resources", resources);
        auto lent = QPDFObjectHandle::parse(std::string("<< ") + c.lent + " >>");
        for (auto& key : lent.getKeys()) root.replaceKey(key, lent.getKey(key));
        const auto other = tavotest::write_qpdf(*source);

        const auto merged = insert_pages_from(tavotest::make_text_pdf({"A"}), other, 1);
        EXPECT_THAT(page_markers(merged), ElementsAre("A", "X", "Y"));
        EXPECT_THAT(tavotest::quarter_turns(merged), ElementsAre(0, c.turns, c.turns));
        auto copy = tavotest::open_qpdf(merged);
        auto copies = copy->getAllPages();
        for (auto page : std::vector(copies.begin() + 1, copies.end())) {
            EXPECT_EQ(page.getKey("/MediaBox").unparse(), QPDFObjectHandle::parse(c.box).unparse());
            EXPECT_TRUE(page.getKey("/Resources").isDictionary());
            EXPECT_EQ(page.getKey("/CropBox").unparse(), lent.getKey("/CropBox").isArray()
                                                             ? lent.getKey("/CropBox").unparse()
                                                             : QPDFObjectHandle::newNull().unparse());
        }
        EXPECT_TRUE(tavotest::qpdf_accepts(merged));
    }
}

TEST(InsertPagesFrom, RefusesAPlacePastTheEndAndAnEmptyOther) {
    auto pdf = tavotest::make_text_pdf({"A", "B"});
    EXPECT_EQ(error_of([&] { insert_pages_from(pdf, kJunk, 3); }), "invalid input: can't insert at page 4");
    EXPECT_EQ(error_of([&] { insert_pages_from(pdf, tavotest::make_pdf({}), 0); }),
              "invalid input: the other document has no pages");
    EXPECT_EQ(error_of([&] { insert_pages_from(pdf, kJunk, 0); }), "PDF error: file not in PDF format or corrupted");
}

namespace {

using tavotest::FormDoc;

// Moves the last button of a group shown on the first page to `page`, showing the
// group's value.
void move_last_button(FormDoc& doc, QPDFObjectHandle group, int page) {
    auto kids = group.getKey("/Kids");
    auto button = kids.getArrayItem(kids.getArrayNItems() - 1);
    auto first_page = doc.page(0).getKey("/Annots");
    first_page.eraseItem(first_page.getArrayNItems() - 1);
    doc.show(button, page);
    button.replaceKey("/AS", group.getKey("/V"));
}

// Three pages of fields: on the first a text field under a parent field and a radio
// group's first button, on the second the group's other button (the one chosen) and
// a check box, on the third a choice. The form has its text style, resources and
// appearance setting.
Bytes three_page_form() {
    FormDoc doc(3);
    auto helv = doc.make("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto form = doc.form();
    form.replaceKey("/DA", QPDFObjectHandle::newString("/Helv 0 Tf 0 g"));
    form.replaceKey("/DR", QPDFObjectHandle::parse(&doc.pdf(), "<< /Font << /Helv " + FormDoc::ref(helv) + " >> >>"));
    form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    auto person = doc.list(doc.make("<< /T (person) /Kids [] >>"));
    auto name =
        doc.make("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [100 700 300 720] /Parent " +
                 FormDoc::ref(person) + " >>");
    person.getKey("/Kids").appendItem(name);
    doc.show(name, 0);
    move_last_button(doc, doc.radio_group("pick", {"apple", "pear"}, "/V /pear /Opt [(Apple) (Pear)]", 0), 1);
    doc.checkbox("agree", "Yes", "/V /Yes", 1).replaceKey("/AS", QPDFObjectHandle::newName("/Yes"));
    doc.choice("colour", {"red", "green"}, "/V (green)", "[100 500 200 550]", 2);
    return doc.bytes();
}

// A part's form as QPDF reads it: each terminal field as its full name and value,
// sorted, each once; for each page the fields of its widgets; the radio group's options.
struct PartForm {
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> widgets;
    std::string pick_options;
    bool operator==(const PartForm&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PartForm& form) {
    out << "fields:";
    for (auto& field : form.fields) out << " " << field;
    out << "; widgets:";
    for (auto& page : form.widgets) {
        out << " [";
        for (auto& name : page) out << " " << name;
        out << " ]";
    }
    return out << "; pick options: " << form.pick_options;
}

PartForm part_form(const Bytes& part) {
    auto pdf = tavotest::open_qpdf(part);
    QPDFAcroFormDocumentHelper helper(*pdf);
    PartForm out;
    for (auto& field : helper.getFormFields()) {
        auto value = field.getValue();
        out.fields.push_back(field.getFullyQualifiedName() + "=" +
                             (value.isName() ? value.getName() : field.getValueAsString()));
        // QPDF reads each button of a group as a field of its own.
        if (field.getFullyQualifiedName() == "pick")
            out.pick_options = field.getInheritableFieldValue("/Opt").unparse();
    }
    std::sort(out.fields.begin(), out.fields.end());
    out.fields.erase(std::unique(out.fields.begin(), out.fields.end()), out.fields.end());
    for (auto& page : QPDFPageDocumentHelper(*pdf).getAllPages()) {
        auto& names = out.widgets.emplace_back();
        for (auto& widget : helper.getWidgetAnnotationsForPage(page))
            names.push_back(helper.getFieldForAnnotation(widget).getFullyQualifiedName());
    }
    return out;
}

}  // namespace

TEST(SplitAndExtract, EachPartCarriesTheFieldsOfItsPagesWithTheirValues) {
    const auto pdf = three_page_form();
    const PartForm first{{"person.name=Ann", "pick=/Off"}, {{"person.name", "pick"}}, "[ (Apple) ]"};
    const PartForm second{{"agree=/Yes", "pick=/pear"}, {{"pick", "agree"}}, "[ (Pear) ]"};
    const PartForm third{{"colour=green"}, {{"colour"}}, ""};
    struct Case {
        const char* name;
        std::vector<Bytes> parts;
        std::vector<PartForm> forms;
    };
    const Case cases[] = {
        {"every page", split_every(pdf, 1), {first, second, third}},
        {"two pages a part",
         split_every(pdf, 2),
         {{{"agree=/Yes", "person.name=Ann", "pick=/pear"},
           {{"person.name", "pick"}, {"pick", "agree"}},
           "[ (Apple) (Pear) ]"},
          third}},
        {"the first and the last page",
         {pages::extract_pages(pdf, {2, 0})},
         {{{"colour=green", "person.name=Ann", "pick=/Off"}, {{"person.name", "pick"}, {"colour"}}, "[ (Apple) ]"}}},
        {"the middle page", {pages::extract_pages(pdf, {1})}, {second}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.parts.size(), c.forms.size());
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i + 1));
            EXPECT_EQ(part_form(c.parts[i]), c.forms[i]);
            EXPECT_THAT(tavotest::reference_faults(c.parts[i]), testing::IsEmpty());
            EXPECT_TRUE(tavotest::qpdf_accepts(c.parts[i]));
            auto part = tavotest::open_qpdf(c.parts[i]);
            auto form = part->getRoot().getKey("/AcroForm");
            EXPECT_EQ(form.getKey("/DA").unparse(), "(/Helv 0 Tf 0 g)");
            EXPECT_EQ(form.getKey("/DR").getKey("/Font").getKey("/Helv").getKey("/BaseFont").unparse(), "/Helvetica");
            EXPECT_TRUE(form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue());
        }
    }
}
namespace {

// Annotations that name others and pages: on the first page a note with its pop-up,
// a link to the third page, and links by name to the first and to the second page;
// on the second a reply to the note and a link back to the first page; on the third
// a link to the second.
Bytes linked_annotations() {
    FormDoc doc(3, false);
    auto link = [&](const std::string& target, int page) {
        return doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] " + target + " >>"), page);
    };
    auto fit = [&](int page) { return "[" + FormDoc::ref(doc.page(page)) + " /Fit]"; };
    auto note = doc.show(doc.make("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) >>"), 0);
    auto popup = doc.show(
        doc.make("<< /Type /Annot /Subtype /Popup /Rect [0 0 90 90] /Parent " + FormDoc::ref(note) + " >>"), 0);
    note.replaceKey("/Popup", popup);
    link("/Dest " + fit(2), 0);
    link("/Dest /start", 0);
    link("/A << /S /GoTo /D (middle) >>", 0);
    doc.show(doc.make("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /IRT " + FormDoc::ref(note) + " >>"), 1);
    link("/A << /S /GoTo /D [" + FormDoc::ref(doc.page(0)) + " /XYZ 0 792 0] >>", 1);
    link("/Dest " + fit(1), 2);
    doc.pdf().getRoot().replaceKey(
        "/Names", QPDFObjectHandle::parse(
                      &doc.pdf(), "<< /Dests << /Names [(middle) " + fit(1) + " (start) " + fit(0) + "] >> >>"));
    return doc.bytes();
}

// Each annotation of each page: its subtype, the page of the part it leads to
// ("->2"), its pop-up ("+Popup"), the annotation it is a pop-up of ("^Text") or
// replies to ("re Text").
std::vector<std::vector<std::string>> annotation_links(const Bytes& part) {
    auto pdf = tavotest::open_qpdf(part);
    auto pages = pdf->getAllPages();
    auto page_of = [&](QPDFObjectHandle dest) -> std::string {
        if (dest.isDictionary()) dest = dest.getKey("/D");
        if (!dest.isArray() || dest.getArrayNItems() == 0) return "->?";
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i].getObjGen() == dest.getArrayItem(0).getObjGen()) return "->" + std::to_string(i + 1);
        return "->?";
    };
    std::vector<std::vector<std::string>> out;
    for (auto& page : pages) {
        auto& described = out.emplace_back();
        for (auto& annotation : page.getKey("/Annots").getArrayAsVector()) {
            std::string text = annotation.getKey("/Subtype").getName().substr(1);
            if (annotation.hasKey("/Dest")) text += page_of(annotation.getKey("/Dest"));
            if (annotation.getKey("/A").getKey("/S").isNameAndEquals("/GoTo")) text += page_of(annotation.getKey("/A"));
            if (annotation.hasKey("/Popup"))
                text += "+" + annotation.getKey("/Popup").getKey("/Subtype").getName().substr(1);
            if (annotation.hasKey("/Parent"))
                text += "^" + annotation.getKey("/Parent").getKey("/Subtype").getName().substr(1);
            if (annotation.hasKey("/IRT"))
                text += " re " + annotation.getKey("/IRT").getKey("/Subtype").getName().substr(1);
            described.push_back(text);
        }
    }
    return out;
}

}  // namespace

TEST(SplitAndExtract, AnnotationsNameOnlyWhatTheirPartHolds) {
    using Pages = std::vector<std::vector<std::string>>;
    const auto pdf = linked_annotations();
    const auto parts = split_every(pdf, 1);
    ASSERT_EQ(parts.size(), 3u);
    struct Case {
        const char* name;
        Bytes part;
        Pages annotations;
    };
    const Case cases[] = {
        // The named destinations become the pages they name, where the part has them.
        {"the first page alone", parts[0], {{"Text+Popup", "Popup^Text", "Link", "Link->1", "Link"}}},
        {"the second page alone", parts[1], {{"Text", "Link"}}},
        {"the third page alone", parts[2], {{"Link"}}},
        {"the first two pages",
         pages::extract_pages(pdf, {0, 1}),
         {{"Text+Popup", "Popup^Text", "Link", "Link->1", "Link->2"}, {"Text re Text", "Link->1"}}},
        // A link to a later page of the part, which PDFium's copy drops.
        {"the first and the third page",
         pages::extract_pages(pdf, {0, 2}),
         {{"Text+Popup", "Popup^Text", "Link->2", "Link->1", "Link"}, {"Link"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(annotation_links(c.part), c.annotations);
        EXPECT_THAT(tavotest::reference_faults(c.part), testing::IsEmpty());
        EXPECT_TRUE(tavotest::qpdf_accepts(c.part));
    }
}

TEST(SplitAndExtract, WidgetsWhoseParentIsNoFieldStandAlone) {
    FormDoc doc(2);
    const std::string rect = "[100 700 300 720]";
    doc.text_field("lost", rect, "/V (1) /Parent " + FormDoc::ref(doc.make("null")));
    doc.text_field("number", rect, "/V (2) /Parent 4");
    doc.text_field("paged", rect, "/V (3) /Parent " + FormDoc::ref(doc.page(1)));
    doc.text_field("rooted", rect, "/V (4) /Parent " + FormDoc::ref(doc.pdf().getRoot().getKey("/Pages")));
    // Two fields each the other's parent, the first listed, with a widget under the second.
    auto a = doc.list(doc.make("<< /T (a) /Kids [] >>"));
    auto b = doc.make("<< /T (b) /Kids [] >>");
    auto w = doc.show(doc.make("<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /V (5) /Rect " + rect + " >>"), 1);
    a.replaceKey("/Parent", b);
    a.getKey("/Kids").appendItem(b);
    b.replaceKey("/Parent", a);
    b.getKey("/Kids").appendItem(a);
    b.getKey("/Kids").appendItem(w);
    w.replaceKey("/Parent", b);
    const auto pdf = doc.bytes();

    const PartForm first{{"lost=1", "number=2", "paged=3", "rooted=4"}, {{"lost", "number", "paged", "rooted"}}, ""};
    const PartForm second{{"a.b.w=5"}, {{"a.b.w"}}, ""};
    const PartForm both{{"a.b.w=5", "lost=1", "number=2", "paged=3", "rooted=4"},
                        {{"lost", "number", "paged", "rooted"}, {"a.b.w"}},
                        ""};
    auto parts = split_every(pdf, 1);
    parts.push_back(pages::extract_pages(pdf, {0, 1}));
    const std::vector<PartForm> expected = {first, second, both};
    ASSERT_EQ(parts.size(), expected.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i + 1));
        EXPECT_EQ(part_form(parts[i]), expected[i]);
        EXPECT_THAT(tavotest::reference_faults(parts[i]), testing::IsEmpty());
        EXPECT_TRUE(tavotest::qpdf_accepts(parts[i]));
    }
}

TEST(SplitAndExtract, ALongChainOfActionsIsCutNotFollowedToItsEnd) {
    FormDoc doc(1, false);
    auto action = doc.make("<< /S /URI /URI (https://example.org) >>");
    for (int i = 0; i < 20000; ++i)
        action = doc.make("<< /S /URI /URI (https://example.org) /Next " + FormDoc::ref(action) + " >>");
    doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A " + FormDoc::ref(action) + " >>"), 0);
    const auto parts = split_every(doc.bytes(), 1);
    ASSERT_EQ(parts.size(), 1u);
    auto part = tavotest::open_qpdf(parts[0]);
    auto page = part->getAllPages().at(0);
    EXPECT_EQ(page.getKey("/Annots").getArrayItem(0).getKey("/A").getKey("/S").unparse(), "/URI");
    EXPECT_THAT(tavotest::reference_faults(parts[0]), testing::IsEmpty());
}

TEST(SplitAndExtract, CalculationOrderAndActionsKeepOnlyTheFieldsOfThePart) {
    FormDoc doc(2);
    auto price = doc.text_field("price", "[100 700 300 720]", "", 0);
    auto tax = doc.text_field("tax", "[100 650 300 670]", "/AA << /C << /S /JavaScript /JS (1) >> >>", 0);
    auto total = doc.text_field("total", "[100 700 300 720]", "/AA << /C << /S /JavaScript /JS (2) >> >>", 1);
    doc.form().replaceKey(
        "/CO", QPDFObjectHandle::parse(&doc.pdf(), "[" + FormDoc::ref(total) + " " + FormDoc::ref(tax) + "]"));
    // A button on the first page resetting a field of each page.
    doc.show(doc.list(doc.make("<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (reset) /Rect [0 0 20 20] "
                               "/A << /S /ResetForm /Fields [" +
                               FormDoc::ref(price) + " " + FormDoc::ref(total) + "] >> >>")),
             0);
    const auto pdf = doc.bytes();

    auto names = [](QPDFObjectHandle list) {
        std::vector<std::string> out;
        for (auto& field : list.getArrayAsVector()) out.push_back(field.getKey("/T").getUTF8Value());
        return out;
    };
    const auto parts = split_every(pdf, 1);
    ASSERT_EQ(parts.size(), 2u);
    auto first = tavotest::open_qpdf(parts[0]);
    auto second = tavotest::open_qpdf(parts[1]);
    EXPECT_THAT(names(first->getRoot().getKey("/AcroForm").getKey("/CO")), ElementsAre("tax"));
    EXPECT_THAT(names(second->getRoot().getKey("/AcroForm").getKey("/CO")), ElementsAre("total"));
    auto first_page = first->getAllPages().at(0);
    auto annots = first_page.getKey("/Annots");
    ASSERT_EQ(annots.getArrayNItems(), 3);
    EXPECT_THAT(names(annots.getArrayItem(2).getKey("/A").getKey("/Fields")), ElementsAre("price"));
    auto second_page = second->getAllPages().at(0);
    EXPECT_EQ(second_page.getKey("/Annots").getArrayItem(0).getKey("/AA").getKey("/C").getKey("/JS").unparse(), "(2)");
    for (const auto& part : parts) EXPECT_THAT(tavotest::reference_faults(part), testing::IsEmpty());
}

TEST(SplitEvery, ASignedDocumentSplitsIntoNewDocuments) {
    const auto signed_pdf = tavotest::sign_pdf(tavotest::make_text_pdf({"A", "B"}));
    ASSERT_TRUE(tavotest::check_signature(signed_pdf).holds);
    const auto parts = split_every(signed_pdf, 1);
    ASSERT_EQ(parts.size(), 2u);
    const std::vector<std::vector<std::string>> widgets[] = {{{"Signature1"}}, {{}}};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE("part " + std::to_string(i + 1));
        // Written whole, in one revision, not as an update of the signed bytes.
        const std::string text(parts[i].begin(), parts[i].end());
        EXPECT_EQ(text.find("%%EOF"), text.rfind("%%EOF"));
        EXPECT_THAT(page_markers(parts[i]), ElementsAre(i == 0 ? "A" : "B"));
        EXPECT_EQ(part_form(parts[i]).widgets, widgets[i]);
        // The signature comes along as it is; it covers the source's bytes, not the part's.
        auto part = tavotest::open_qpdf(parts[i]);
        auto fields = part->getRoot().getKey("/AcroForm").getKey("/Fields");
        EXPECT_EQ(fields.getArrayNItems(), i == 0 ? 1 : 0);
        if (i == 0) EXPECT_TRUE(fields.getArrayItem(0).getKey("/V").getKey("/ByteRange").isArray());
        EXPECT_FALSE(tavotest::check_signature(parts[i]).holds);
        EXPECT_THAT(tavotest::reference_faults(parts[i]), testing::IsEmpty());
        EXPECT_TRUE(tavotest::qpdf_accepts(parts[i]));
    }
}

// A document no call kept is copied from in documents of the split's own, each
// for some hundreds of pages; a kept one lends its own. Either way each part, the
// last ones too, keeps the fields of its pages and the links between them.
TEST(SplitAndExtract, PartsFarIntoALongDocumentKeepTheirFieldsAndLinks) {
    constexpr int kPages = 600;
    FormDoc doc(kPages);
    for (int p = 0; p < kPages; ++p) {
        doc.text_field("f" + std::to_string(p), "[100 700 300 720]", "/V (" + std::to_string(p) + ")", p);
        if (p + 1 < kPages)
            doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [" +
                              FormDoc::ref(doc.page(p + 1)) + " /Fit] >>"),
                     p);
    }
    const auto pdf = doc.bytes();
    {
        auto access = library::pdfium();
        loading::forget_all(access);
    }
    for (const char* opened : {"by no call before", "kept by the call before"}) {
        SCOPED_TRACE(opened);
        const auto parts = split_every(pdf, 3);
        ASSERT_EQ(parts.size(), static_cast<std::size_t>(kPages / 3));
        for (std::size_t k = 0; k < parts.size(); ++k) {
            SCOPED_TRACE("part " + std::to_string(k + 1));
            PartForm form;
            for (std::size_t p = 3 * k; p < 3 * k + 3; ++p) {
                form.fields.push_back("f" + std::to_string(p) + "=" + std::to_string(p));
                form.widgets.push_back({"f" + std::to_string(p)});
            }
            std::sort(form.fields.begin(), form.fields.end());
            EXPECT_EQ(part_form(parts[k]), form);
            // The link on the part's last page leads to a page left behind.
            std::vector<std::vector<std::string>> links = {{"Widget", "Link->2"}, {"Widget", "Link->3"}, {"Widget"}};
            if (k + 1 < parts.size()) links.back().push_back("Link");
            EXPECT_EQ(annotation_links(parts[k]), links);
            EXPECT_THAT(tavotest::reference_faults(parts[k]), testing::IsEmpty());
        }
        EXPECT_EQ(part_form(pages::extract_pages(pdf, {kPages - 1})).fields,
                  std::vector<std::string>{"f" + std::to_string(kPages - 1) + "=" + std::to_string(kPages - 1)});
    }
    auto access = library::pdfium();
    EXPECT_EQ(loading::kept_documents(access), 1u);
}

TEST(SplitAndExtract, PageObjectsKeepNoReferenceLeftNumberedAsInTheSource) {
    // PDFium's copy leaves /Parent, /Prev and /First as the source numbers them: here
    // a form on the page names a property list the page also holds, and one no other
    // object names.
    FormDoc doc(2, false);
    auto shared = doc.make("<< /Type /OCG /Name (shared) >>");
    auto alone = doc.make("<< /Type /OCG /Name (alone) >>");
    auto stream = QPDFObjectHandle::newStream(&doc.pdf(), "");
    stream.replaceDict(
        QPDFObjectHandle::parse(&doc.pdf(), "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Parent " +
                                                FormDoc::ref(shared) + " /Prev " + FormDoc::ref(alone) + " >>"));
    doc.page(1).replaceKey(
        "/Resources",
        QPDFObjectHandle::parse(&doc.pdf(), "<< /XObject << /Fm0 " + FormDoc::ref(stream) + " >> /Properties << /P0 " +
                                                FormDoc::ref(shared) + " >> >>"));
    const auto pdf = doc.bytes();
    for (const auto& part : {split_every(pdf, 1).at(1), pages::extract_pages(pdf, {1})}) {
        auto copy = tavotest::open_qpdf(part);
        auto page = copy->getAllPages().at(0);
        auto resources = page.getKey("/Resources");
        auto fm0 = resources.getKey("/XObject").getKey("/Fm0").getDict();
        EXPECT_EQ(fm0.getKey("/Parent").getObjGen(), resources.getKey("/Properties").getKey("/P0").getObjGen());
        EXPECT_FALSE(fm0.hasKey("/Prev"));
        EXPECT_THAT(tavotest::reference_faults(part), testing::IsEmpty());
    }
}

TEST(SplitAndExtract, AReferenceLeftNumberedNamesTheCopyOfAnObjectDeepInTheResources) {
    // The form's /Parent names an optional content group the page reaches only through
    // a membership dictionary nothing else refers to the group by.
    FormDoc doc(2, false);
    auto group = doc.make("<< /Type /OCG /Name (deep) >>");
    auto membership = doc.make("<< /Type /OCMD /OCGs [" + FormDoc::ref(group) + "] >>");
    auto stream = QPDFObjectHandle::newStream(&doc.pdf(), "");
    stream.replaceDict(QPDFObjectHandle::parse(
        &doc.pdf(), "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Parent " + FormDoc::ref(group) + " >>"));
    const std::string resources =
        "<< /Properties << /M0 " + FormDoc::ref(membership) + " >> /XObject << /Fm0 " + FormDoc::ref(stream) + " >> >>";
    for (int page : {0, 1}) doc.page(page).replaceKey("/Resources", QPDFObjectHandle::parse(&doc.pdf(), resources));
    const auto pdf = doc.bytes();
    for (const auto& part : {split_every(pdf, 1).at(0), split_every(pdf, 1).at(1), pages::extract_pages(pdf, {1})}) {
        auto copy = tavotest::open_qpdf(part);
        auto page = copy->getAllPages().at(0);
        auto page_resources = page.getKey("/Resources");
        auto fm0 = page_resources.getKey("/XObject").getKey("/Fm0").getDict();
        auto copied_group = page_resources.getKey("/Properties").getKey("/M0").getKey("/OCGs").getArrayItem(0);
        EXPECT_EQ(fm0.getKey("/Parent").getObjGen(), copied_group.getObjGen());
        EXPECT_THAT(tavotest::reference_faults(part), testing::IsEmpty());
    }
}

namespace {

// One page whose annotations hold each kind of value through a reference: a link's
// web address and border, a note's text, icon name, flags and appearance, a field's value,
// default and colours, and a link's destination with its top as a number object.
Bytes values_held_indirectly() {
    FormDoc doc(1);
    auto held = [&](const std::string& syntax) { return FormDoc::ref(doc.make(syntax)); };
    doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI " +
                      held("(https://example.org/a)") + " >> /Border " + held("[0 0 2]") + " >>"));
    auto look = QPDFObjectHandle::newStream(&doc.pdf(), "0 0 1 rg 0 0 10 10 re f");
    look.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
    doc.show(doc.make("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents " + held("(a note)") + " /Name " +
                      held("/Comment") + " /F " + held("4") + " /AP << /N " + FormDoc::ref(look) + " >> >>"));
    doc.text_field("who", "[100 700 300 720]",
                   "/V " + held("(Ann)") + " /DV " + held("(Bob)") + " /MK " + held("<< /BG [1 1 0] >>"));
    doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest " +
                      held("[" + FormDoc::ref(doc.page(0)) + " /XYZ 0 " + held("700") + " 0]") + " >>"));
    return doc.bytes();
}

// The values of the page's annotations as QPDF reads them, with the page a
// destination names as its place in the document.
std::vector<std::string> held_values(const Bytes& pdf, std::size_t index) {
    auto doc = tavotest::open_qpdf(pdf);
    auto pages = doc->getAllPages();
    std::vector<std::string> out;
    for (auto annotation : pages.at(index).getKey("/Annots").aitems()) {
        for (const char* key : {"/Border", "/Contents", "/Name", "/F", "/V", "/DV", "/MK"})
            if (annotation.hasKey(key))
                out.push_back(std::string(key) + " " + annotation.getKey(key).unparseResolved());
        auto look = annotation.getKey("/AP").getKey("/N");
        if (look.isStream()) {
            auto data = look.getStreamData();
            out.push_back("/AP " + std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
        }
        if (annotation.hasKey("/A")) out.push_back("/URI " + annotation.getKey("/A").getKey("/URI").unparseResolved());
        auto dest = annotation.getKey("/Dest");
        if (!dest.isArray()) continue;
        std::string text = "/Dest page ?";
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i].getObjGen() == dest.getArrayItem(0).getObjGen()) text = "/Dest page " + std::to_string(i);
        for (int i = 1; i < dest.getArrayNItems(); ++i) text += " " + dest.getArrayItem(i).unparseResolved();
        out.push_back(text);
    }
    return out;
}

}  // namespace

TEST(PageCopies, EveryValueHeldThroughAReferenceArrivesAsItWas) {
    const auto source = values_held_indirectly();
    const std::vector<std::string> values = {
        "/Border [ 0 0 2 ]",
        "/URI (https://example.org/a)",
        "/Contents (a note)",
        "/Name /Comment",
        "/F 4",
        "/AP 0 0 1 rg 0 0 10 10 re f",
        "/V (Ann)",
        "/DV (Bob)",
        "/MK << /BG [ 1 1 0 ] >>",
        "/Dest page 0 /XYZ 0 700 0",
    };
    ASSERT_EQ(held_values(source, 0), values);
    ASSERT_EQ(tavotest::qpdf_cli(source, "--check").status, 0);
    struct Case {
        const char* name;
        Bytes out;
        std::size_t page;
    };
    const Case cases[] = {
        {"inserted", insert_pages_from(tavotest::make_text_pdf({"A", "B"}), source, 1), 1},
        {"extracted", pages::extract_pages(source, {0}), 0},
        {"split", split_every(source, 1).at(0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = values;
        expected.back() = "/Dest page " + std::to_string(c.page) + " /XYZ 0 700 0";
        EXPECT_EQ(held_values(c.out, c.page), expected);
        auto check = tavotest::qpdf_cli(c.out, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_TRUE(tavotest::read_everything(c.out).warnings.empty());
    }
}

TEST(PageCopies, ANameTreeWithANameForAKeyIsReadWithTheNameAsTheKey) {
    FormDoc doc(2);
    auto fit = [&](int page) { return "[" + FormDoc::ref(doc.page(page)) + " /Fit]"; };
    for (const char* target : {"/Dest (first)", "/Dest (second)", "/A << /S /GoTo /D (third) >>"})
        doc.show(doc.make(std::string("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] ") + target + " >>"), 0);
    doc.text_field("who", "[100 700 300 720]", "/V (Ann)");
    doc.pdf().getRoot().replaceKey(
        "/Names", QPDFObjectHandle::parse(&doc.pdf(), "<< /Dests << /Names [(first) " + fit(0) + " /second " + fit(1) +
                                                          " (third) " + fit(1) + "] >> >>"));
    auto item = doc.make("<< /Title (Second) /Dest (second) >>");
    auto outlines =
        doc.make("<< /Type /Outlines /First " + FormDoc::ref(item) + " /Last " + FormDoc::ref(item) + " >>");
    item.replaceKey("/Parent", outlines);
    doc.pdf().getRoot().replaceKey("/Outlines", outlines);
    const auto source = doc.bytes();

    auto bookmarks = outline::outline(source);
    ASSERT_EQ(bookmarks.size(), 1u);
    EXPECT_EQ(bookmarks[0].page_index, 1u);
    struct Case {
        const char* name;
        std::function<Bytes()> run;
        std::size_t page;
        std::vector<std::string> links;
        std::optional<std::uint32_t> bookmark;
    };
    const Case cases[] = {
        {"inserted",
         [&] { return insert_pages_from(tavotest::make_text_pdf({"A"}), source, 1); },
         1,
         {"Link->2", "Link->3", "Link->3"},
         2u},
        {"extracted",
         [&] {
             return pages::extract_pages(source, {0, 1});
         },
         0,
         {"Link->1", "Link->2", "Link->2"}},
        {"split", [&] { return split_every(source, 1).at(0); }, 0, {"Link->1", "Link", "Link"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_NO_THROW(out = c.run());
        if (out.empty()) continue;
        auto links = annotation_links(out).at(c.page);
        links.erase(std::remove(links.begin(), links.end(), "Widget"), links.end());
        EXPECT_EQ(links, c.links);
        EXPECT_THAT(part_form(out).fields, testing::Contains("who=Ann"));
        if (c.bookmark) {
            auto entries = outline::outline(out);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].page_index, c.bookmark);
        }
    }
}

TEST(InsertPagesFrom, TakesADocumentThatOpensWithoutAPasswordAsTheOtherPageOperationsDo) {
    const auto plain = tavotest::make_text_pdf({"A", "B"});
    for (auto method : {tavotest::Legacy::Rc4_128, tavotest::Legacy::Aes256}) {
        SCOPED_TRACE(static_cast<int>(method));
        const auto locked = tavotest::qpdf_encrypt(plain, method, "", "owner");
        ASSERT_NO_THROW(rotate_pages(locked, {0}, true));
        struct Case {
            const char* name;
            Bytes other;
            std::vector<std::string> markers;
        };
        const Case cases[] = {
            {"a form", three_page_form(), {"A", "", "", "", "B"}},
            {"plain pages", tavotest::make_text_pdf({"X"}), {"A", "X", "B"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Bytes out;
            EXPECT_NO_THROW(out = insert_pages_from(locked, c.other, 1));
            if (out.empty()) continue;
            EXPECT_THAT(page_markers(out), testing::ElementsAreArray(c.markers));
            EXPECT_TRUE(tavotest::open_qpdf(out)->isEncrypted());
            EXPECT_EQ(part_form(out).fields, part_form(c.other).fields);
            auto check = tavotest::qpdf_cli(out, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
            // The owner password still opens it.
            EXPECT_TRUE(tavotest::open_qpdf(out, "owner")->ownerPasswordMatched());
        }
        // Signed, it takes pages as an update; fields would need it rewritten.
        const auto signed_locked = tavotest::sign_pdf(locked);
        const auto appended = insert_pages_from(signed_locked, tavotest::make_text_pdf({"X"}), 1);
        EXPECT_THAT(page_markers(appended), ElementsAre("A", "X", "B"));
        EXPECT_TRUE(std::equal(signed_locked.begin(), signed_locked.end(), appended.begin()));
        EXPECT_EQ(error_of([&] { insert_pages_from(signed_locked, three_page_form(), 1); }),
                  "PDF error: the edit can't be saved without breaking the document's signatures");
    }
}

namespace {

// The widgets of the field `name` that show a state other than Off, by that state.
std::vector<std::string> shown_on(const Bytes& pdf, const std::string& name) {
    auto doc = tavotest::open_qpdf(pdf);
    QPDFAcroFormDocumentHelper helper(*doc);
    std::vector<std::string> on;
    for (auto& page : QPDFPageDocumentHelper(*doc).getAllPages())
        for (auto& widget : helper.getWidgetAnnotationsForPage(page)) {
            auto state = widget.getObjectHandle().getKey("/AS");
            if (helper.getFieldForAnnotation(widget).getFullyQualifiedName() == name && state.isName() &&
                state.getName() != "/Off")
                on.push_back(state.getName().substr(1));
        }
    return on;
}

// Each field as the engine reads it: name, kind, value, options and widgets (page
// and on state).
std::vector<std::string> field_summaries(const Bytes& pdf) {
    std::vector<std::string> out;
    for (auto& field : forms::form_fields(pdf)) {
        auto& text = out.emplace_back(field.name + " " + forms::kind_name(field.kind) + " =" + field.value + " [");
        for (auto& option : field.options) text += " " + option;
        text += " ]";
        for (auto& widget : field.widgets)
            text += " " + std::to_string(widget.page_index) + ":" + widget.on_state.value_or("");
    }
    return out;
}

}  // namespace

TEST(InsertPagesFrom, ASplitFormPutBackTogetherIsTheFormAgain) {
    FormDoc doc(2);
    doc.text_field("name", "[100 700 300 720]", "/V (Ann)", 0);
    move_last_button(doc, doc.radio_group("size", {"S", "M", "L"}, "/V /L", 0), 1);
    doc.checkbox("agree", "Yes", "/V /Yes", 1).replaceKey("/AS", QPDFObjectHandle::newName("/Yes"));
    const auto form = doc.bytes();
    ASSERT_THAT(shown_on(form, "size"), ElementsAre("L"));

    const auto parts = split_every(form, 1);
    ASSERT_EQ(parts.size(), 2u);
    const auto back = insert_pages_from(parts[0], parts[1], 1);
    EXPECT_EQ(field_summaries(back), field_summaries(form));
    EXPECT_TRUE(forms::form_fields(back) == forms::form_fields(form));
    EXPECT_THAT(shown_on(back, "size"), ElementsAre("L"));
    EXPECT_THAT(tavotest::reference_faults(back), testing::IsEmpty());
    auto check = tavotest::qpdf_cli(back, "--check");
    EXPECT_EQ(check.status, 0) << check.output;

    const auto medium = forms::set_field_value(back, "size", forms::Option{"M"});
    EXPECT_THAT(shown_on(medium, "size"), ElementsAre("M"));

    // Page by page, a group's options following its buttons.
    const auto three = three_page_form();
    const auto pages = split_every(three, 1);
    ASSERT_EQ(pages.size(), 3u);
    const auto whole = insert_pages_from(insert_pages_from(pages[0], pages[1], 1), pages[2], 2);
    EXPECT_EQ(field_summaries(whole), field_summaries(three));
    EXPECT_EQ(part_form(whole), part_form(three));
    EXPECT_THAT(shown_on(whole, "pick"), ElementsAre("pear"));
    EXPECT_THAT(tavotest::reference_faults(whole), testing::IsEmpty());
}

TEST(InsertPagesFrom, AFormInsertedIntoItselfHasEachFieldOnceWithTwiceTheWidgets) {
    const auto form = three_page_form();
    const auto doubled = insert_pages_from(form, form, 3);
    auto before = forms::form_fields(form);
    auto after = forms::form_fields(doubled);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(before[i].name);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].kind, before[i].kind);
        EXPECT_EQ(after[i].value, before[i].value);
        ASSERT_EQ(after[i].widgets.size(), 2 * before[i].widgets.size());
        for (std::size_t w = 0; w < before[i].widgets.size(); ++w) {
            auto copy = after[i].widgets[before[i].widgets.size() + w];
            EXPECT_EQ(copy.page_index, before[i].widgets[w].page_index + 3);
            EXPECT_EQ(copy.on_state, before[i].widgets[w].on_state);
        }
    }
    // One of the two buttons showing the chosen state is on.
    EXPECT_THAT(shown_on(doubled, "pick"), ElementsAre("pear"));
    EXPECT_THAT(tavotest::reference_faults(doubled), testing::IsEmpty());
    auto check = tavotest::qpdf_cli(doubled, "--check");
    EXPECT_EQ(check.status, 0) << check.output;
    const auto typed = forms::set_field_value(doubled, "person.name", forms::Text{"Bo"});
    for (auto& field : forms::form_fields(typed))
        if (field.name == "person.name") EXPECT_EQ(field.value, "Bo");

    // A signed form gets the same as an update that keeps its signature.
    const auto signed_form = tavotest::sign_pdf(form);
    const auto signed_doubled = insert_pages_from(signed_form, form, 3);
    EXPECT_TRUE(tavotest::check_signature(signed_doubled).holds);
    auto names = [](const Bytes& pdf) {
        std::vector<std::string> out;
        for (auto& field : forms::form_fields(pdf)) out.push_back(field.name);
        return out;
    };
    EXPECT_EQ(names(signed_doubled), names(signed_form));
    EXPECT_THAT(shown_on(signed_doubled, "pick"), ElementsAre("pear"));
    EXPECT_EQ(tavotest::qpdf_cli(signed_doubled, "--check").status, 0);
}

TEST(InsertPagesFrom, AFieldOfAnotherKindOrOtherOptionsTakesANameOfItsOwn) {
    FormDoc mine(1);
    mine.text_field("pick", "[100 700 300 720]", "/V (typed)");
    mine.choice("colour", {"red", "green"}, "/V (green)");
    mine.text_field("note", "[100 650 300 670]", "/V (kept)");
    FormDoc theirs(1);
    theirs.radio_group("pick", {"a", "b"}, "/V /b")
        .getKey("/Kids")
        .getArrayItem(1)
        .replaceKey("/AS", QPDFObjectHandle::newName("/b"));
    theirs.choice("colour", {"blue"}, "/V (blue)");
    theirs.text_field("note", "[100 650 300 670]");
    const auto out = insert_pages_from(mine.bytes(), theirs.bytes(), 1);

    std::map<std::string, forms::FormField> fields;
    for (auto& field : forms::form_fields(out)) EXPECT_TRUE(fields.emplace(field.name, field).second) << field.name;
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields["pick"].kind, forms::FieldKind::Text);
    EXPECT_EQ(fields["pick"].value, "typed");
    EXPECT_EQ(fields["pick+1"].kind, forms::FieldKind::Radio);
    EXPECT_EQ(fields["pick+1"].value, "b");
    EXPECT_EQ(fields["colour"].options, (std::vector<std::string>{"red", "green"}));
    EXPECT_EQ(fields["colour+1"].options, (std::vector<std::string>{"blue"}));
    EXPECT_EQ(fields["colour+1"].value, "blue");
    // Text fields of one name join, the value the document had kept.
    EXPECT_EQ(fields["note"].widgets.size(), 2u);
    EXPECT_EQ(fields["note"].value, "kept");
    EXPECT_THAT(shown_on(out, "pick+1"), ElementsAre("b"));
    EXPECT_THAT(tavotest::reference_faults(out), testing::IsEmpty());
    EXPECT_EQ(tavotest::qpdf_cli(out, "--check").status, 0);
}

namespace {

// What each form action on each page names by reference, as full names: an entry that
// is not a field of the form, or not the field of that name, shows as such.
std::vector<std::vector<std::string>> actions_naming(const Bytes& pdf) {
    tavotest::Reopened form{tavotest::open_qpdf(pdf)};
    auto named = [&](QPDFObjectHandle entry) -> std::string {
        if (!entry.isDictionary()) return std::string("(") + entry.getTypeName() + ")";
        // A widget that is not its own field stands for the field above it.
        auto field = entry.hasKey("/T") ? entry : entry.getKey("/Parent");
        auto name = QPDFFormFieldObjectHelper(field).getFullyQualifiedName();
        auto found = form.field(name);
        return found.isSameObjectAs(field) ? name : name + " (not the field)";
    };
    std::vector<std::vector<std::string>> out;
    for (auto page : form.pdf->getAllPages())
        for (auto annotation : page.getKey("/Annots").aitems()) {
            auto& names = out.emplace_back();
            for (auto action = annotation.getKey("/A"); action.isDictionary(); action = action.getKey("/Next")) {
                names.push_back(action.getKey("/S").getName());
                if (action.getKey("/Fields").isArray())
                    for (auto entry : action.getKey("/Fields").aitems()) names.push_back(named(entry));
                if (action.hasKey("/T")) names.push_back(named(action.getKey("/T")));
            }
            if (names.empty()) out.pop_back();
        }
    return out;
}

// The form's calculation order as full names, each entry the field itself.
std::vector<std::string> calculation_order(const Bytes& pdf) {
    tavotest::Reopened form{tavotest::open_qpdf(pdf)};
    std::vector<std::string> out;
    for (auto entry : form.pdf->getRoot().getKey("/AcroForm").getKey("/CO").aitems()) {
        auto name = QPDFFormFieldObjectHelper(entry).getFullyQualifiedName();
        auto field = form.field(name);
        out.push_back(field.isSameObjectAs(entry) ? name : name + " (not the field)");
    }
    return out;
}

}  // namespace

TEST(InsertPagesFrom, ActionsNamingJoinedFieldsNameTheFieldsTheyJoined) {
    FormDoc doc(2);
    auto name = doc.text_field("name", "[100 700 300 720]", "/V (Ann)", 0);
    auto size = doc.radio_group("size", {"S", "M", "L"}, "/V /L", 0);
    move_last_button(doc, size, 1);
    auto agree = doc.checkbox("agree", "Yes", "/V /Yes", 1);
    auto link = [&](const std::string& action, int page) {
        doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] /A " + action + " >>"),
                 page);
    };
    link("<< /S /ResetForm /Fields [" + FormDoc::ref(size) + " " + FormDoc::ref(name) + "] >>", 0);
    link("<< /S /SubmitForm /F << /FS /URL /F (https://example.com/) >> /Fields [" + FormDoc::ref(size) + " " +
             FormDoc::ref(agree) + "] /Next << /S /Hide /T " + FormDoc::ref(size) + " >> >>",
         1);
    doc.form().replaceKey("/CO", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{name, agree}));
    const auto form = doc.bytes();
    const std::vector<std::vector<std::string>> one = {{"/ResetForm", "size", "name"},
                                                       {"/SubmitForm", "size", "agree", "/Hide", "size"}};
    ASSERT_EQ(actions_naming(form), one);

    const auto parts = split_every(form, 1);
    ASSERT_EQ(parts.size(), 2u);
    auto twice = one;
    twice.insert(twice.end(), one.begin(), one.end());
    struct Case {
        const char* name;
        Bytes out;
        std::vector<std::vector<std::string>> actions;
    };
    const Case cases[] = {
        {"inserted into itself", insert_pages_from(form, form, 2), twice},
        {"split and put back", insert_pages_from(parts[0], parts[1], 1), one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(actions_naming(c.out), c.actions);
        EXPECT_EQ(forms::form_fields(c.out).size(), 3u);
        EXPECT_THAT(calculation_order(c.out), ElementsAre("name", "agree"));
        auto check = tavotest::qpdf_cli(c.out, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
        EXPECT_THAT(check.output, testing::Not(testing::HasSubstr("WARNING")));
    }
}

TEST(InsertPagesFrom, EveryWidgetOfAJoinedFieldShowsTheFieldsValue) {
    // The texts an appearance stream shows.
    auto shown = [](const std::string& content) {
        std::vector<std::string> texts;
        static const std::regex text(R"(\(((?:[^()\\]|\\.)*)\)\s*Tj)");
        for (std::sregex_iterator it(content.begin(), content.end(), text), end; it != end; ++it)
            texts.push_back((*it)[1]);
        return texts;
    };
    auto filled = [](const std::string& field, const std::string& extra, const std::string& value) {
        FormDoc doc(1);
        if (field == "name") doc.text_field("name", "[100 700 300 720]", extra);
        else doc.choice("pick", {"A", "B"}, "/Ff 131072 " + extra);
        const auto bytes = doc.bytes();
        if (value.empty()) return bytes;
        return forms::set_field_value(
            bytes, field,
            field == "name" ? forms::FieldValue(forms::Text{value}) : forms::FieldValue(forms::Option{value}));
    };
    struct Case {
        const char* field;
        std::string mine, theirs, value;
    };
    const Case cases[] = {
        {"name", "A", "B", "A"}, {"name", "", "B", "B"}, {"name", "A", "", "A"},
        {"pick", "A", "B", "A"}, {"pick", "", "B", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.mine + "/" + c.theirs);
        const auto out = insert_pages_from(filled(c.field, "", c.mine), filled(c.field, "", c.theirs), 1);
        auto fields = forms::form_fields(out);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].value, c.value);
        ASSERT_EQ(fields[0].widgets.size(), 2u);
        auto form = tavotest::reopen(out);
        QPDFAcroFormDocumentHelper helper(*form.pdf);
        int widgets = 0;
        for (auto& page : QPDFPageDocumentHelper(*form.pdf).getAllPages())
            for (auto& widget : helper.getWidgetAnnotationsForPage(page)) {
                ++widgets;
                EXPECT_THAT(shown(form.appearance(widget.getObjectHandle())), ElementsAre(c.value));
            }
        EXPECT_EQ(widgets, 2);
        EXPECT_EQ(tavotest::qpdf_cli(out, "--check").status, 0);
    }
}
