/*
 * Exercises the page operations (blank documents, insert, delete, extract, rotate, split, reorder)
 * and the readers beside them (texts, document info, PNG rendering) on small PDFs built in memory.
 * A typical test gives each page a one-letter marker, runs one operation on the bytes and reads
 * the result back, so the markers show which pages survived and in what order. Deletion tests also
 * look inside the written file with QPDF, to see that shared resources are pruned without losing
 * what a kept page still draws. Refusals are compared as whole error texts, where pages count from
 * 1 while the calls take indices from 0. The later tests run the same operations over signed,
 * object-stream and nested documents, where the way the result is saved matters as much as its
 * pages.
 */
#include "pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"

using namespace tavocore;
using tavotest::page_markers;
using testing::ElementsAre;

namespace {

using Indices = std::vector<std::uint32_t>;
// Bytes that no reader accepts as a PDF. Passing them with a bad argument shows which check comes
// first: an error about the argument means the bytes had not been parsed yet.
const Bytes kJunk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};
// NaN fails every ordered comparison, so a check written as "size <= 0 is refused" would let it
// through. It needs a case of its own.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each page shows one distinct letter, so a list of markers identifies both the pages left and
// their order.
Bytes five_pages() { return tavotest::make_text_pdf({"A", "B", "C", "D", "E"}); }

// The error's whole text: the kind's prefix and the message.
using tavotest::error_of;

// Appends a page for each content stream, every one holding `resources`.
void add_pages_sharing(QPDF& q, QPDFObjectHandle resources, std::initializer_list<const char*> contents) {
    // Callers pass an indirect object as the resources, so the pages hold references to one
    // dictionary and not copies of it. The pruning tests depend on that sharing: one page's
    // leftovers are visible from the others.
    QPDFPageDocumentHelper helper(q);
    for (const char* content : contents) {
        auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, content));
        // The false asks for the page to be added at the end, which keeps the pages in the order
        // of the content list.
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
}

// A picture of one RGB pixel, each of its samples `sample`.
QPDFObjectHandle one_pixel(QPDF& q, char sample) {
    // One pixel of three 8-bit components is exactly three bytes. The count-and-character
    // constructor also works for a zero sample, where a string literal would end early.
    auto image = QPDFObjectHandle::newStream(&q, std::string(3, sample));
    // The whole dictionary is replaced, so it has to name every entry the picture needs.
    image.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
    return image;
}

}  // namespace

// The result is a sorted set of indices, which the operations can walk without meeting a page
// twice.
TEST(CheckedIndices, SortsDropsRepeatsAndNamesTheSmallestPageOutOfRange) {
    EXPECT_EQ(pages::checked_indices({3, 1, 3, 0}, 4), (Indices{0, 1, 3}));
    EXPECT_EQ(error_of([] { pages::checked_indices({}, 4); }), "invalid input: no pages selected");
    // With 4 pages the valid indices are 0 to 3, so 4, 7 and 9 are out of range. The smallest, 4,
    // is reported as page 5, although 9 comes first in the list.
    EXPECT_EQ(error_of([] { pages::checked_indices({9, 1, 4, 7}, 4); }), "invalid input: page 5 out of range");
    // The page number is the index plus one, which for the largest 32-bit index no longer fits in
    // 32 bits. The message must be built in a wider type or it would say page 0.
    EXPECT_EQ(error_of([] { pages::checked_indices({0xFFFFFFFF}, 4); }),
              "invalid input: page 4294967296 out of range");
}

// The half point shows that a fractional size survives writing and reading back, without being
// rounded to whole points.
TEST(BlankDocument, MakesOnePageOfTheGivenSize) {
    auto pdf = blank_document(612.5f, 792);
    tavotest::TempFile file(pdf);
    auto info = document_info(file.path());
    EXPECT_EQ(info.page_count, 1u);
    EXPECT_THAT(info.page_sizes, ElementsAre(PageSize{612.5f, 792}));
}

// The messages also fix how numbers are printed: negative zero keeps its sign, 0.1 shows no float
// noise, and NaN and infinity appear as words.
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

// Valid positions run from 0 to the page count inclusive. In a two-page document index 2 appends,
// while 3 is refused and named as page 4.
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

// The indices refer to the document as given, so B and D go. Removing index 1 first and then using
// 3 on the shortened list would take E instead, and honouring the repeated 3 would take a further
// page.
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
    // Unparsing an indirect object gives its reference, not its contents, so the text can be
    // pasted into the destinations below.
    const std::string last = pages[4].unparse();
    // Parsing needs the document here because the text holds an indirect reference, which can only
    // be resolved within a document.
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
    // Counts page dictionaries among all objects in the file, not through the page tree. A page
    // dropped from /Kids but still stored because something refers to it would make this 5.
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
    auto image = one_pixel(q, '\x80');
    // The glyph's own program is the one place on the kept pages' side that names /Im1. A search
    // of the page contents alone finds just the fonts.
    auto glyph = QPDFObjectHandle::newStream(&q, "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm /Im1 Do Q");
    auto type3 = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/FirstChar 97 /LastChar 97 /Widths [1000] /Encoding << /Differences [97 /a] >> >>"));
    // The glyph is a stream object, so it is attached through its handle. Parsed text without a
    // document could not refer to it.
    type3.replaceKey("/CharProcs", QPDFObjectHandle::parse("<< >>"));
    type3.getKey("/CharProcs").replaceKey("/a", glyph);
    auto resources = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << >> >>"));
    resources.getKey("/Font").replaceKey("/T3", type3);
    resources.getKey("/XObject").replaceKey("/Im1", image);
    add_pages_sharing(
        q, resources,
        {"BT /T3 12 Tf 72 700 Td (a) Tj ET", "BT /F1 12 Tf 72 700 Td (B) Tj ET", "BT /F1 12 Tf 72 700 Td (C) Tj ET"});
    // The deleted third page uses neither the Type 3 font nor the picture, yet deleting it
    // triggers the pruning of the dictionary it shares with the first page.
    const Bytes out = delete_pages(tavotest::written(q), {2});
    auto read = tavotest::open_qpdf(out);
    auto first = read->getAllPages().at(0);
    auto kept = first.getKey("/Resources");
    EXPECT_TRUE(kept.getKey("/Font").hasKey("/T3"));
    EXPECT_TRUE(kept.getKey("/XObject").getKey("/Im1").isStream());
    EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
}

// A soft mask's group without resources of its own is drawn with the page's: the
// picture it shows stays, though only a deleted page's contents name it.
TEST(DeletePages, KeepWhatASoftMasksGroupDrawsWithFromThePagesResources) {
    QPDF q;
    q.emptyPDF();
    // The chain from the first page to the picture has four links: its contents name /GS1, that
    // holds the soft mask, the mask's /G is this group, and the group shows /Im1.
    auto group = QPDFObjectHandle::newStream(&q, "q 612 0 0 792 0 0 cm /Im1 Do Q");
    group.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceRGB >> >>"));
    auto resources = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << >>"
        " /ExtGState << /GS1 << /Type /ExtGState /SMask << /S /Luminosity >> >> >> >>"));
    // The handles returned by getKey refer to the dictionaries inside the resources, not to
    // copies, so adding the group here changes what the pages see.
    resources.getKey("/ExtGState").getKey("/GS1").getKey("/SMask").replaceKey("/G", group);
    resources.getKey("/XObject").replaceKey("/Im1", one_pixel(q, '\x80'));
    add_pages_sharing(q, resources,
                      {"/GS1 gs BT /F1 48 Tf 72 700 Td (A) Tj ET", "q 100 0 0 100 300 300 cm /Im1 Do Q",
                       "BT /F1 12 Tf 72 700 Td (C) Tj ET"});
    const Bytes pdf = tavotest::written(q);
    const Bytes out = delete_pages(pdf, {1});
    auto read = tavotest::open_qpdf(out);
    auto kept = read->getAllPages().at(0);
    EXPECT_TRUE(kept.getKey("/Resources").getKey("/XObject").hasKey("/Im1"));
    // The mask takes its strength from the brightness of the mid-grey picture (128 of 255). Losing
    // the picture would change how the letter is painted, so equal pixels show that the mask still
    // works and not merely that a key exists.
    EXPECT_EQ(tavotest::render_page(out).rgba, tavotest::render_page(pdf).rgba);
    EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
}

// An annotation's appearance without resources of its own is drawn with its page's:
// the picture it shows stays, though only a deleted page's contents name it.
TEST(DeletePages, KeepWhatAnAppearanceDrawsWithFromThePagesResources) {
    QPDF q;
    q.emptyPDF();
    // The samples are zero, which is black in RGB, so the stamp counts as ink against the white
    // page.
    auto image = one_pixel(q, '\0');
    auto resources = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << >> >>"));
    resources.getKey("/XObject").replaceKey("/Im1", image);
    add_pages_sharing(
        q, resources,
        {"BT /F1 12 Tf 72 700 Td (A) Tj ET", "q 100 0 0 100 300 300 cm /Im1 Do Q", "BT /F1 12 Tf 72 700 Td (C) Tj ET"});
    auto appearance = QPDFObjectHandle::newStream(&q, "q 100 0 0 100 0 0 cm /Im1 Do Q");
    appearance.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>"));
    // The rectangle has the same 100 by 100 size as the appearance's box, so the picture is placed
    // at 300, 300 without being scaled.
    auto stamp = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Stamp /Rect [300 300 400 400] /AP << >> >>"));
    stamp.getKey("/AP").replaceKey("/N", appearance);
    auto first = q.getAllPages().at(0);
    first.replaceKey("/Annots", QPDFObjectHandle::newArray({stamp}));
    const Bytes pdf = tavotest::written(q);
    // The probe lies 10 points inside the stamp on each side, clear of edge smoothing. It covers
    // 80 by 80 points, or 6400 pixels at one pixel per point, so the limit of 6000 asks for a
    // nearly full square.
    const tavocore::geometry::Rect drawn{310, 310, 80, 80};
    // The source is measured first. If the picture were not drawn even before the deletion, the
    // later check would say nothing about what the deletion kept.
    ASSERT_GT(tavotest::inked_pixels(tavotest::render_page(pdf), 1, drawn, 792), 6000u);

    const Bytes out = delete_pages(pdf, {1});
    EXPECT_GT(tavotest::inked_pixels(tavotest::render_page(out), 1, drawn, 792), 6000u);
    auto read = tavotest::open_qpdf(out);
    auto kept = read->getAllPages().at(0);
    EXPECT_TRUE(kept.getKey("/Resources").getKey("/XObject").hasKey("/Im1"));
    EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
}

// A form XObject without resources of its own draws with the page's, and may show
// another such form: what the kept pages show through them stays, and what only the
// deleted page showed, directly or through a form, is left out.
TEST(DeletePages, LeaveOutWhatOnlyADeletedPageShowedThroughFormsDrawingWithThePagesResources) {
    // The second case makes the first form refer to itself, so a search that follows forms has to
    // remember those it has visited or it would never end.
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
        // Adds a form without a /Resources entry to the shared dictionary. Names in its content
        // are therefore looked up among the page's resources.
        auto form = [&](const char* name, const std::string& content) {
            auto made = QPDFObjectHandle::newStream(&q, content);
            made.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>"));
            resources.getKey("/XObject").replaceKey(name, made);
        };
        form("/Fm1", c.first_form);
        form("/Fm2", "BT /F3 12 Tf (b) Tj ET");
        form("/Fm3", "BT /F2 12 Tf (c) Tj ET");
        // Following the first page gives /Fm1, then /F1 and /Fm2, then /F3. The deleted second
        // page is the only way to /F2 and /Fm3, and the third page adds nothing beyond /F1.
        add_pages_sharing(q, resources, {"/Fm1 Do", "BT /F2 12 Tf (B) Tj ET /Fm3 Do", "BT /F1 12 Tf (C) Tj ET"});
        const Bytes out = delete_pages(tavotest::written(q), {1});
        auto read = tavotest::open_qpdf(out);
        for (auto page : read->getAllPages()) {
            auto kept = page.getKey("/Resources");
            // Both kept pages are held to the same keys because they share one dictionary: it must
            // serve the union of what they use, so /F3 stays although the third page never needs
            // it. The keys come back sorted, which makes the order here dependable.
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
    // Builds pages A, B and C, of which only B draws with the second font and the picture. The
    // flags choose where the resources are held, whether the tree's count is wrong, how the file
    // is packed and whether C's contents are unreadable.
    auto three_pages = [](bool shared_resources, bool false_count, bool object_streams, bool damaged = false) {
        QPDF q;
        q.emptyPDF();
        auto helvetica = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
        auto descriptor = q.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /FontDescriptor /FontName /Own /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
            "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>"));
        // The font program hangs off the descriptor, which hangs off the font. Leaving out the
        // font must therefore release two more objects behind it.
        descriptor.replaceKey("/FontFile2", QPDFObjectHandle::newStream(&q, std::string(4000, 'F')));
        auto own = q.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /BaseFont /Own /Encoding /WinAnsiEncoding >>"));
        own.replaceKey("/FontDescriptor", descriptor);
        // 50 by 60 grey pixels of one byte each make the 3000 bytes.
        auto picture = QPDFObjectHandle::newStream(&q, std::string(3000, '\x80'));
        picture.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width 50 /Height 60 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        // With the flag set the dictionary also holds the second font and the picture. Unshared
        // pages get exactly what they use, while the shared dictionary must hold everything.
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
            // The data is marked as Flate but can't be decoded, so the names used by the last page
            // can't be found out.
            last.replaceStreamData(tavotest::damaged_flate_data(), QPDFObjectHandle::newName("/FlateDecode"),
                                   QPDFObjectHandle::newNull());
        }
        auto root = q.getRoot().getKey("/Pages");
        // With the entry on the root as well, the dictionary stays reachable from the tree itself,
        // so pruning only the pages' own entries would not free the font.
        if (shared_resources) root.replaceKey("/Resources", every_page);
        // A false count has the tree repaired and the page deleted by PDFium.
        root.replaceKey("/Count", QPDFObjectHandle::newInteger(false_count ? 4 : 3));
        return tavotest::write_qpdf(q, {.object_streams = object_streams});
    };
    // Three yes-or-no choices give eight combinations. Two of them, the shared resources with a
    // false count, are skipped, which leaves six.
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
                    // A stream keeps its /Type in its dictionary, so the two kinds of object are
                    // asked differently.
                    auto type = object.isStream() ? object.getDict().getKey("/Type") : object.getKey("/Type");
                    // Cross-reference and object streams belong to the file's structure and appear
                    // only when objects are packed. Leaving them out lets one expected count serve
                    // both ways of writing.
                    if (object.isStream() && !type.isNameAndEquals("/XRef") && !type.isNameAndEquals("/ObjStm"))
                        ++streams;
                    if (object.isDictionary() && type.isNameAndEquals("/Font")) ++fonts;
                    EXPECT_FALSE(object.isDictionary() && type.isNameAndEquals("/FontDescriptor"));
                }
                // The font left is the shared Helvetica. A count of 2 would mean that the deleted
                // page's font was still stored.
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
    // Here both fonts must remain: pruning by a page that can't be read would risk removing
    // something it draws with.
    EXPECT_EQ(fonts, 2u);
}

// Resources no page or node holds, a reference to nothing (read as null), or held
// in a stream: QPDF reads each document as sound, and a page of it is deleted.
TEST(DeletePages, DeleteAPageWhoseResourcesAreMissingOrNoDictionary) {
    const Bytes three = tavotest::make_text_pdf({"A", "B", "C"});
    struct Case {
        const char* name;
        std::function<void(QPDF&, QPDFObjectHandle page)> damage;
    };
    // Each case damages one page at a time, and the loop below applies it either to the page to be
    // deleted or to all three.
    const std::vector<Case> cases{
        {"none", [](QPDF&, QPDFObjectHandle page) { page.removeKey("/Resources"); }},
        {"null", [](QPDF&, QPDFObjectHandle page) { page.replaceKey("/Resources", QPDFObjectHandle::newNull()); }},
        {"a reference to nothing",
         [](QPDF& q, QPDFObjectHandle page) {
             // The reference is parsed inside a dictionary and taken out by its key, which puts
             // the reference itself on the page and not a null written in its place.
             page.replaceKey("/Resources", QPDFObjectHandle::parse(&q, "<< /R 999 0 R >>").getKey("/R"));
         }},
        {"a stream",
         [](QPDF& q, QPDFObjectHandle page) {
             // One stream, shared by the pages it is given to.
             auto first = q.getAllPages().front();
             // The first page serves as the memory between calls. When all pages are damaged it
             // gets the stream first, and the later calls find it there and reuse it. When only
             // the second page is damaged, the first still holds a dictionary and a new stream is
             // made.
             auto stream = first.getKey("/Resources");
             if (!stream.isStream()) {
                 stream = QPDFObjectHandle::newStream(&q, "x");
                 // A stream's dictionary has to be a direct object of its own, so the entries are
                 // copied and the page's dictionary is not shared with the stream.
                 stream.replaceDict(page.getKey("/Resources").shallowCopy());
             }
             page.replaceKey("/Resources", stream);
         }},
    };
    for (const auto& [name, damage] : cases)
        for (const bool every_page : {false, true}) {
            SCOPED_TRACE(std::string(name) + (every_page ? " on every page" : " on the deleted page"));
            auto q = tavotest::open_qpdf(three);
            auto pages = q->getAllPages();
            for (std::size_t i = 0; i < pages.size(); ++i)
                if (every_page || i == 1) damage(*q, pages[i]);
            const Bytes pdf = tavotest::written(*q);
            // The deletion is only meaningful for input that QPDF reads without complaint. A
            // warning here would mean that the case tests repair instead.
            ASSERT_TRUE(tavotest::read_everything(pdf).warnings.empty());
            Bytes out;
            EXPECT_NO_THROW(out = delete_pages(pdf, {1}));
            // A throw leaves the output empty and has already been recorded as a failure. Skipping
            // the rest avoids opening empty bytes and lets the other cases run.
            if (out.empty()) continue;
            EXPECT_EQ(tavotest::open_qpdf(out)->getAllPages().size(), 2u);
            EXPECT_TRUE(tavotest::read_everything(out).warnings.empty());
        }
}

TEST(DeletePages, RefusesEmptyOutOfRangeAndEveryPage) {
    auto pdf = tavotest::make_text_pdf({"A", "B", "C"});
    EXPECT_EQ(error_of([&] { delete_pages(pdf, {}); }), "invalid input: no pages selected");
    // Index 3 is the smallest one out of range in a three-page document, hence page 4, although 7
    // is listed first.
    EXPECT_EQ(error_of([&] { delete_pages(pdf, {7, 3}); }), "invalid input: page 4 out of range");
    // The four entries name three different pages, which is the whole document. Comparing the
    // length of the list with the page count would miss this, so repeats must be dropped first.
    EXPECT_EQ(error_of([&] { delete_pages(pdf, {2, 0, 1, 1}); }),
              "invalid input: a document needs at least one page");
    EXPECT_EQ(error_of([&] { delete_pages(kJunk, {0}); }), "PDF error: file not in PDF format or corrupted");
}

// The order and the repeats in the request are ignored: {2, 0, 2} gives A and C once each. Unlike
// reordering, extraction can't rearrange pages.
TEST(ExtractPages, CopiesTheChosenPagesInAscendingOrder) {
    auto out = pages::extract_pages(five_pages(), {2, 0, 2});
    EXPECT_THAT(page_markers(out), ElementsAre("A", "C"));
    EXPECT_EQ(error_of([] { pages::extract_pages(five_pages(), {}); }), "invalid input: no pages selected");
    EXPECT_EQ(error_of([] { pages::extract_pages(five_pages(), {5}); }), "invalid input: page 6 out of range");
}

// The rotation is stored beside the contents, so copying the contents alone would lose it. The 90
// degrees read back as one quarter turn.
TEST(ExtractPages, KeepsAPageRotation) {
    auto pdf = tavotest::with_page_entry(five_pages(), 3, "/Rotate", "90");
    auto out = pages::extract_pages(pdf, {3});
    EXPECT_THAT(tavotest::quarter_turns(out), ElementsAre(1));
}

TEST(RotatePages, TurnsOnlyTheChosenPagesByQuarterTurns) {
    auto pdf = tavotest::make_text_pdf({"A", "B", "C"});
    auto ccw = rotate_pages(pdf, {2, 0, 2}, false);
    // One step anticlockwise from 0 is 3 quarter turns clockwise. The last page is listed twice
    // but reads 3 and not 2, so it was turned once.
    EXPECT_THAT(tavotest::quarter_turns(ccw), ElementsAre(3, 0, 3));
    EXPECT_THAT(page_markers(ccw), ElementsAre("A", "B", "C"));

    auto turned = pdf;
    // Turning the result again each time gives 1, 2, 3 and then 0: the rotation adds up and wraps
    // after a full turn.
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
    // Both pages start from the inherited 2 quarter turns. The chosen one becomes 3, and the other
    // must still read 2, so the new value belongs on the page and not on the shared root.
    EXPECT_THAT(tavotest::quarter_turns(rotate_pages(inherited, {0}, true)), ElementsAre(3, 2));
}

TEST(RotatePages, ReadsTheRotationItStartsFromAsViewersDo) {
    // Degrees cut to whole quarter turns, counted from 0 to 3; anything else is none.
    const std::pair<const char*, int> cases[] = {{"-90", 0},  {"450", 2},     {"45", 1},
                                                 {"180.0", 3}, {"-450", 0},   {"/Ninety", 1},
                                                 {"2147483647", 2}};
    // The expected value includes the one clockwise turn. -90 is -1 quarter turn, counted as 3,
    // and one more gives 0; 450 is 5, counted as 1, and gives 2; 45 is cut to 0 and gives 1.
    // 2147483647 / 90 is cut to 23860929, whose remainder by 4 is 1, so it gives 2.
    for (const auto& [rotate, turned] : cases) {
        SCOPED_TRACE(rotate);
        const auto pdf = tavotest::with_page_entry(tavotest::make_text_pdf({"A", "B"}), 1, "/Rotate", rotate);
        EXPECT_THAT(tavotest::quarter_turns(rotate_pages(pdf, {1}, true)), ElementsAre(0, turned));
    }
}

TEST(SplitEvery, CutsIntoConsecutiveParts) {
    // Five pages in twos make parts of 2, 2 and 1: the last part takes what is left and is not
    // padded.
    auto parts = split_every(five_pages(), 2);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_THAT(page_markers(parts[0]), ElementsAre("A", "B"));
    EXPECT_THAT(page_markers(parts[1]), ElementsAre("C", "D"));
    EXPECT_THAT(page_markers(parts[2]), ElementsAre("E"));
    // A part size at or above the page count gives one whole document. The largest 32-bit value is
    // included because adding it to a page index would overflow.
    for (std::uint32_t n : {5u, 6u, 0xFFFFFFFFu}) {
        auto whole = split_every(five_pages(), n);
        ASSERT_EQ(whole.size(), 1u) << n;
        EXPECT_EQ(tavotest::page_count(whole[0]), 5);
    }
    // A document without pages gives no parts at all, not one empty part.
    EXPECT_TRUE(split_every(tavotest::make_pdf({}), 3).empty());
    // The part size is refused before the bytes are read, as the message about it shows for input
    // that is no PDF.
    EXPECT_EQ(error_of([] { split_every(kJunk, 0); }), "invalid input: pages per part must be at least 1");
}

TEST(PageTexts, FollowsTheGivenIndicesWithRepeats) {
    auto pdf = tavotest::make_text_pdf({"Alpha", "Beta", "Gamma"});
    // The texts answer the request position by position, so here, unlike for the editing
    // operations, order and repeats are kept.
    EXPECT_THAT(page_texts(pdf, {2, 0, 2}), ElementsAre("Gamma", "Alpha", "Gamma"));
    EXPECT_TRUE(page_texts(pdf, {}).empty());
    EXPECT_EQ(error_of([&] { page_texts(pdf, {0, 3}); }), "invalid input: no page 4");
    // As a signed 32-bit number this index would be negative, so it must be compared with the page
    // count before any such conversion.
    EXPECT_EQ(error_of([&] { page_texts(pdf, {0x80000000}); }), "invalid input: no page 2147483649");
}

TEST(PageTexts, ReadsTextBeyondAscii) {
    // WinAnsi 0xE9 is é and 0x80 the euro sign.
    auto pdf = tavotest::make_pdf({{612, 792, "BT /F1 24 Tf 72 700 Td (caf\\351 \\200) Tj ET"}});
    // The codes in the content are octal escapes of the PDF string: 351 is 233, or 0xE9, and 200
    // is 128, or 0x80.
    EXPECT_THAT(page_texts(pdf, {0}), ElementsAre("caf\u00e9 \u20ac"));
}

TEST(DocumentInfo, ReportsEachMediaBoxNormalisedAndUnturned) {
    auto pdf = tavotest::make_pdf({{612, 792, ""}, {300, 400, ""}});
    // The corners are given in the opposite horizontal and vertical order, and the box doesn't
    // start at zero. The size is the distance between them: 300 - 0 by 450 - 50, so 300 by 400.
    // Had the 90-degree rotation been applied, it would read 400 by 300.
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
    // Pixel sizes are cut, not rounded: 612 * 1000 / 792 is 772.7 and becomes 772. In the second
    // case even the longer side gives 999, since the scale 1000 / 842 is inexact and the product
    // falls just short of 1000. A maximum of 0 still gives one pixel each way.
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
        // The PNG signature takes 8 bytes, the header chunk's length and type 8, the width and
        // height 8 and the bit depth 1, so the colour type is the byte at offset 25.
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
    // Entry i of the order names the old page that goes to place i, so old page 2 comes first.
    // Read the other way round, as the new place of each old page, the same list would give B, C,
    // A.
    auto out = reorder_pages(tavotest::make_text_pdf({"A", "B", "C"}), {2, 0, 1});
    EXPECT_THAT(page_markers(out), ElementsAre("C", "A", "B"));
}

TEST(ReorderPages, RefusesAnythingButAPermutation) {
    auto pdf = tavotest::make_text_pdf({"A", "B", "C"});
    // In turn: a repeat, too few entries, an index out of range, too many entries and none. The
    // first and third have the right length, so checking the length isn't enough.
    for (const Indices& order : {Indices{0, 0, 1}, Indices{0, 1}, Indices{0, 1, 3}, Indices{0, 1, 2, 0}, Indices{}})
        EXPECT_EQ(error_of([&] { reorder_pages(pdf, order); }),
                  "invalid input: new page order must list every page exactly once");
}

// A and B take their size and rotation from a node between them and the root. Once the pages hang
// directly from the root that node can't supply them, so the values must be written onto each page
// first.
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
        // Object numbers are compared because the parent has to be the root itself, not another
        // node with equal contents. A stale /Parent would send the lookup of inherited values to
        // the wrong place.
        EXPECT_EQ(kid.getKey("/Parent").getObjGen(), root.getObjGen());
        EXPECT_TRUE(kid.getKey("/Resources").isDictionary());
    }
}

TEST(ReorderPages, KeepsASignedDocumentAsAnAppendedUpdate) {
    // Bytes holding /ByteRange are saved as an update after the earlier revision.
    auto signed_pdf = tavotest::with_tree_entry(tavotest::make_nested_pdf(), "/Sig", "<< /ByteRange [0 0 0 0] >>");
    auto out = reorder_pages(signed_pdf, {1, 2, 0});
    // This must stop the test on failure, since the comparison below reads as many bytes of the
    // output as the source has.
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
    // The form text is parsed without a document, so it may hold only direct values and no
    // references.
    QPDF q;
    q.processMemoryFile("pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    q.getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse(form));
    return tavotest::written(q);
}

// True only when something follows the start: an unchanged copy doesn't count as an appended
// update. The size test also keeps the comparison from reading past the end of the shorter buffer.
bool starts_with(const Bytes& whole, const Bytes& start) {
    return whole.size() > start.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace

TEST(PageOperations, KeepASignedDocumentsBytesAndAppendTheirChange) {
    const auto abc = tavotest::make_text_pdf({"A", "B", "C"});
    struct Case {
        const char* name;
        Bytes pdf;
        // Whether the source's bytes must reappear unchanged at the start of each result.
        bool keeps;
    };
    // The two flag cases differ in one bit: 3 has both the bit for existing signatures and the
    // append-only bit, while 2 has just the latter and is rewritten as any other file.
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
        // The expected markers are taken from the source, because the tree with a page reached
        // twice shows different ones from A, B and C.
        const auto pages = page_markers(c.pdf);
        ASSERT_EQ(pages.size(), 3u);
        // Comparing with the flag tests both directions: a document that needn't keep its bytes
        // must really be rewritten, not appended to.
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
    // Page numbers serve as markers here, as 40 pages are more than single letters can name.
    std::vector<std::string> markers;
    for (int p = 0; p < pages; ++p) markers.push_back("Page " + std::to_string(p + 1));
    const Bytes text = tavotest::make_text_pdf(markers);
    QPDF q;
    q.processMemoryFile("pdf", reinterpret_cast<const char*>(text.data()), text.size());
    int link = 0;
    for (auto page : q.getAllPages()) {
        auto links = QPDFObjectHandle::newArray();
        // The link number runs on across pages, so each address differs and no two links are equal
        // objects. Twelve links on 40 pages make the 480 objects the size test counts on.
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
    // Together they show whether an edit left its new or changed objects outside the object
    // streams.
    std::size_t packed = 0, plain = 0;
};

Packing packing(const Bytes& pdf) {
    auto q = tavotest::open_qpdf(pdf);
    Packing out;
    for (const auto& [og, entry] : q->getXRefTable()) {
        // Type 2 in the cross-reference table is an object inside an object stream, and type 1 one
        // stored at its own offset. A stream can't be placed in an object stream, so streams are
        // left out of the plain count.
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
    // The count of 41 is one more than the 40 pages, which is what sends the second source through
    // the repair.
    const std::pair<const char*, Bytes> sources[] = {{"sound", sound},
                                                     {"repaired", tavotest::with_tree_entry(sound, "/Count", "41")}};
    const Bytes other = tavotest::make_text_pdf({"New"});
    std::vector<std::uint32_t> swapped(40);
    // The identity order with its first two entries exchanged is a valid permutation that moves as
    // little as possible, so the size should hardly change.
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
        // More than the 480 links must be packed, and nothing left plain, before an edit can be
        // said to have kept the packing.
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
            // Growth is limited to 3 percent over the source and what was inserted: 100000 bytes
            // may become just under 103000. Unpacked dictionaries would exceed this by far.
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
    // The crop box is put on the root, above the node as well, so the pages get it from one or two
    // levels up.
    const Bytes nested = tavotest::with_tree_entry(tavotest::make_nested_pdf(), "/CropBox", "[0 0 300 400]");
    struct Case {
        const char* name;
        std::function<Bytes()> run;
        std::vector<std::string> markers;
        std::vector<int> turns;
        std::vector<PageSize> sizes;
        // The number of direct kids of the root afterwards. It shows whether an edit stayed inside
        // the node, removed it or added beside it.
        int root_kids;
    };
    const PageSize tall{300, 400}, wide{200, 100}, blank{50, 60};
    // The root starts with two kids: a node holding A and B, both at one quarter turn, and the
    // page C. A blank page at index 1 goes into the node, so the root still has two, while one at
    // index 3 becomes the root's third.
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
        // The blank page reads 0 even inside the node, whose other pages read 1, so it must carry
        // a rotation of its own to override the node's.
        EXPECT_EQ(tavotest::quarter_turns(out), c.turns);
        tavotest::TempFile file(out);
        EXPECT_EQ(document_info(file.path()).page_sizes, c.sizes);
        const auto check = tavotest::qpdf_cli(out, "--check");
        EXPECT_EQ(check.status, 0) << check.output;
        auto q = tavotest::open_qpdf(out);
        EXPECT_EQ(q->getRoot().getKey("/Pages").getKey("/Kids").getArrayNItems(), c.root_kids);
        const auto pages = q->getAllPages();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // The lookup climbs through the parents, so it finds the box whether the page holds it
            // or inherits it.
            const auto crop = QPDFPageObjectHelper(pages[i]).getAttribute("/CropBox", false).unparse();
            // Only the blank page has an empty marker. Its crop box must match its own 50 by 60
            // size, since the inherited 300 by 400 would not describe it.
            EXPECT_EQ(crop, c.markers[i].empty() ? "[ 0 0 50 60 ]" : "[ 0 0 300 400 ]") << "page " << i + 1;
        }
    }
}
