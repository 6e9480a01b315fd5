/*
 * Checks that inserting one PDF's pages into another also brings along what is kept outside the
 * page contents: form fields, their default resources, bookmarks and links. The tests build both
 * inputs as bytes, let PDFium import the pages, then give merge::carry_over the merged bytes, the
 * inserted document and the insertion index. The output is reopened with QPDF and compared with
 * page positions worked out by hand. The import and carry_over must get the same index, because
 * the expected position of each inserted page follows from it.
 */
#include "merge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <algorithm>

#include "library.hpp"
#include "loading.hpp"
#include "outline.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using tavotest::ByteVector;

namespace {

// A null page range makes PDFium import all pages of `other`, placed before the page that has
// zero-based index `at` in `base`. The result is saved to new bytes, so `other` stays unchanged
// and can be handed to carry_over afterwards.
ByteVector insert_with_pdfium(const ByteVector& base, const ByteVector& other, int at) {
    auto access = library::pdfium();
    auto dest = loading::open_own(access, base);
    auto src = loading::open_own(access, other);
    EXPECT_TRUE(access->FPDF_ImportPages(dest.get(), src.get(), nullptr, at));
    return library::save_document(*access, dest.get());
}

// A fully qualified name joins the /T entries from the top field down with dots, so a kid `name`
// under `person` gives `person.name`. Sorting makes the comparison independent of the order in
// /Fields.
std::vector<std::string> field_names(const ByteVector& pdf) {
    auto doc = tavotest::open_qpdf(pdf);
    std::vector<std::string> names;
    for (auto& field : QPDFAcroFormDocumentHelper(*doc).getFormFields()) names.push_back(field.getFullyQualifiedName());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(Merge, FieldsResourcesAndBookmarksComeAlongWithTheirPages) {
    ByteVector base;
    {
        auto pdf = tavotest::open_qpdf(tavotest::make_text_pdf({"A", "B", "C"}));
        auto pages = pdf->getAllPages();
        // The item is made indirect because /First and /Last must name the same object, and its
        // /Parent points back to the outline, a loop that direct objects could not form.
        auto item = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Base) >>"));
        item.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                     pages[2], QPDFObjectHandle::newName("/Fit")}));
        auto outlines = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        outlines.replaceKey("/First", item);
        outlines.replaceKey("/Last", item);
        item.replaceKey("/Parent", outlines);
        pdf->getRoot().replaceKey("/Outlines", outlines);
        // Field and widget share one dictionary here, so the same object goes into both the page's
        // /Annots and the form's /Fields.
        auto widget = pdf->makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (base_field) /Rect [10 10 200 40] /DA (/ZaDb 0 Tf) >>"));
        pages[0].replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
        // This form offers only /ZaDb and has no /NeedAppearances. If the result has /Helv or the
        // flag set, they must have come from the other document.
        auto form = QPDFObjectHandle::parse(
            "<< /DR << /Font << /ZaDb << /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >> >> >> >>");
        form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
        pdf->getRoot().replaceKey("/AcroForm", form);
        base = tavotest::write_qpdf(*pdf);
    }
    ByteVector other;
    {
        auto pdf = tavotest::open_qpdf(tavotest::make_text_pdf({"X", "Y"}));
        auto pages = pdf->getAllPages();
        // Unlike the base field, this one is split in two: the parent holds the type and the first
        // part of the name, the widget the second part. Only the parent is listed in /Fields, so
        // the widget is reached through /Kids.
        auto parent = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /T (person) /FT /Tx >>"));
        auto widget = pdf->makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Widget /T (name) /Rect [10 10 200 40] /DA (/Helv 12 Tf 0 g) >>"));
        widget.replaceKey("/Parent", parent);
        widget.replaceKey("/P", pages[1]);
        parent.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
        pages[1].replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{widget}));
        auto form = QPDFObjectHandle::parse(
            "<< /DA (/Helv 0 Tf 0 g) /NeedAppearances true"
            " /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
        form.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{parent}));
        pdf->getRoot().replaceKey("/AcroForm", form);

        auto outlines = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        auto start = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Other start) >>"));
        // The colour is a key that plays no part in navigation. It shows later whether bookmarks
        // are carried over whole or just by title and destination.
        auto second = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Other form) /C [0 0 1] >>"));
        start.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                      pages[0], QPDFObjectHandle::newName("/Fit")}));
        second.replaceKey("/Dest", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                       pages[1], QPDFObjectHandle::newName("/FitH"), QPDFObjectHandle::newInteger(400)}));
        start.replaceKey("/Next", second);
        second.replaceKey("/Prev", start);
        outlines.replaceKey("/First", start);
        outlines.replaceKey("/Last", second);
        pdf->getRoot().replaceKey("/Outlines", outlines);
        other = tavotest::write_qpdf(*pdf);
    }

    // Two pages go in at index 1, so the order becomes A, X, Y, B, C.
    auto merged = insert_with_pdfium(base, other, 1);
    auto out = merge::carry_over(merged, other, 1);
    auto check = tavotest::qpdf_cli(out, "--check");
    EXPECT_EQ(check.status, 0) << check.output;

    auto entries = outline::outline(out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].title, "Base");
    // The base bookmark pointed at C, index 2. Two pages were inserted before it, so it must now
    // resolve to 2 + 2 = 4.
    EXPECT_EQ(entries[0].page_index, 4u);
    EXPECT_EQ(entries[1].title, "Other start");
    EXPECT_EQ(entries[1].page_index, 1u);
    EXPECT_EQ(entries[2].title, "Other form");
    // Y was index 1 in its own document and the insertion index is 1, so it lands at 1 + 1 = 2.
    // The /FitH height of 400 must survive unchanged.
    EXPECT_EQ(entries[2].page_index, 2u);
    EXPECT_EQ(entries[2].top, 400.f);

    EXPECT_EQ(field_names(out), (std::vector<std::string>{"base_field", "person.name"}));
    auto doc = tavotest::open_qpdf(out);
    auto form = doc->getRoot().getKey("/AcroForm");
    // Both fonts must be present: the resources are merged, and neither document's dictionary
    // replaces the other's.
    EXPECT_TRUE(form.getKey("/DR").getKey("/Font").hasKey("/Helv"));
    EXPECT_TRUE(form.getKey("/DR").getKey("/Font").hasKey("/ZaDb"));
    EXPECT_TRUE(form.getKey("/NeedAppearances").getBoolValue());
    auto pages = doc->getAllPages();
    EXPECT_EQ(pages[2].getKey("/Annots").getArrayItem(0).getKey("/Parent").getKey("/T").getStringValue(), "person");
    // Comparing object numbers shows that /P names the inserted copy of the page itself, not a
    // second copy with equal contents.
    EXPECT_EQ(pages[2].getKey("/Annots").getArrayItem(0).getKey("/P").getObjGen(), pages[2].getObjGen());
    auto colour = doc->getRoot().getKey("/Outlines").getKey("/Last").getKey("/C");
    EXPECT_EQ(colour.unparse(), "[ 0 0 1 ]");
}

// Neither input has a form or bookmarks, so carry_over must return exactly the bytes it was given.
// An unreadable `other` must still throw instead of counting as nothing to carry.
TEST(Merge, NothingToCarryLeavesTheBytes) {
    auto base = tavotest::make_text_pdf({"A"});
    auto other = tavotest::make_text_pdf({"B"});
    auto merged = insert_with_pdfium(base, other, 0);
    EXPECT_EQ(merge::carry_over(merged, other, 0), merged);
    ByteVector junk = {'x'};
    EXPECT_THROW(merge::carry_over(merged, junk, 0), CoreError);
}

TEST(Merge, InsertedAnnotationsNameTheInsertedPagesAndEachOther) {
    tavotest::FormDoc doc(2, true);
    auto note = doc.show(doc.make("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) >>"), 0);
    auto popup = doc.show(
        doc.make("<< /Type /Annot /Subtype /Popup /Rect [0 0 90 90] /Parent " + tavotest::FormDoc::ref(note) + " >>"),
        0);
    // Note and popup refer to each other, so one of the two links can only be set once both
    // objects exist.
    note.replaceKey("/Popup", popup);
    doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [" + tavotest::FormDoc::ref(doc.page(1)) +
                      " /Fit] >>"),
             0);
    // This link reaches the second page through the name `later`, while the one before it names
    // the page directly. Both must end up at the same inserted page.
    doc.show(doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (later) >>"), 0);
    doc.pdf().getRoot().replaceKey(
        "/Names", QPDFObjectHandle::parse(&doc.pdf(), "<< /Dests << /Names [(later) [" +
                                                          tavotest::FormDoc::ref(doc.page(1)) + " /Fit]] >> >>"));
    // A radio group with a button on each page, the second chosen.
    auto group = doc.radio_group("pick", {"one", "two"}, "/V /two", 0);
    auto second = group.getKey("/Kids").getArrayItem(1);
    auto first_page = doc.page(0).getKey("/Annots");
    // The last annotation on the first page is the second button. It is taken off there before
    // being shown on the second page, so that each page holds one button of the group.
    first_page.eraseItem(first_page.getArrayNItems() - 1);
    doc.show(second, 1);
    const auto other = doc.bytes();

    const auto base = tavotest::make_text_pdf({"A", "B", "C"});
    auto out = merge::carry_over(insert_with_pdfium(base, other, 1), other, 1);
    EXPECT_THAT(tavotest::reference_faults(out), testing::IsEmpty());
    EXPECT_EQ(tavotest::qpdf_cli(out, "--check").status, 0);
    auto pdf = tavotest::open_qpdf(out);
    auto pages = pdf->getAllPages();
    ASSERT_EQ(pages.size(), 5u);
    auto annots = pages[1].getKey("/Annots").getArrayAsVector();
    // Note, popup, two links and the first radio button make five; the second button is on the
    // next page.
    ASSERT_EQ(annots.size(), 5u);
    EXPECT_EQ(annots[1].getKey("/Parent").getObjGen(), annots[0].getObjGen());
    EXPECT_EQ(annots[0].getKey("/Popup").getObjGen(), annots[1].getObjGen());
    // Reading item 0 of /Dest works only on an array, so the named link must have become an
    // explicit destination as well.
    for (int link : {2, 3}) EXPECT_EQ(annots[link].getKey("/Dest").getArrayItem(0).getObjGen(), pages[2].getObjGen());
    QPDFAcroFormDocumentHelper form(*pdf);
    for (int page : {1, 2}) {
        auto widgets = form.getWidgetAnnotationsForPage(pages[page]);
        ASSERT_EQ(widgets.size(), 1u) << page;
        auto field = form.getFieldForAnnotation(widgets[0]);
        EXPECT_EQ(field.getFullyQualifiedName(), "pick");
        // The value is set on the group, so both buttons, though on different pages, must still
        // belong to one field with /two chosen.
        EXPECT_EQ(field.getValue().unparse(), "/two");
    }
}
