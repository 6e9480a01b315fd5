// Pages copied between documents: inserted from another, extracted, split into
// parts, each keeping what its pages hold (fields, links, bookmarks, values).
#include "pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "forms.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "merge.hpp"
#include "outline.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"

using namespace tavocore;
using tavotest::page_markers;
using testing::ElementsAre;

namespace {

const Bytes kJunk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};

// The error's whole text: the kind's prefix and the message.
using tavotest::error_of;

}  // namespace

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

TEST(InsertPagesFrom, APagesOwnActionsKeepNamingItsFieldsAndAnnotations) {
    // An action a page runs as it opens names fields and annotations copied with it.
    tavotest::FormDoc form(1);
    auto field = form.text_field("name", "[100 700 300 720]", "/V (Ann)");
    form.page(0).replaceKey(
        "/AA", QPDFObjectHandle::parse(&form.pdf(), "<< /O << /S /ResetForm /Fields [" + tavotest::FormDoc::ref(field) +
                                                        "] /Next << /S /Hide /T " + tavotest::FormDoc::ref(field) +
                                                        " >> >> >>"));
    const auto merged = insert_pages_from(tavotest::make_text_pdf({"A"}), form.bytes(), 1);
    auto copy = tavotest::open_qpdf(merged);
    auto page = copy->getAllPages().at(1);
    auto widget = page.getKey("/Annots").getArrayItem(0);
    auto open = page.getKey("/AA").getKey("/O");
    ASSERT_EQ(open.getKey("/Fields").getArrayNItems(), 1);
    EXPECT_EQ(open.getKey("/Fields").getArrayItem(0).getObjGen(), widget.getObjGen());
    EXPECT_EQ(open.getKey("/Next").getKey("/T").getObjGen(), widget.getObjGen());
    EXPECT_TRUE(tavotest::qpdf_accepts(merged));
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
        if (i == 0) {
            EXPECT_TRUE(fields.getArrayItem(0).getKey("/V").getKey("/ByteRange").isArray());
        }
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
    // object names, which comes along as a copy of its own, as does one a list
    // under such a key names.
    FormDoc doc(2, false);
    auto shared = doc.make("<< /Type /OCG /Name (shared) >>");
    auto alone = doc.make("<< /Type /OCG /Name (alone) >>");
    auto listed = doc.make("<< /Type /OCG /Name (listed) >>");
    auto stream = QPDFObjectHandle::newStream(&doc.pdf(), "");
    stream.replaceDict(QPDFObjectHandle::parse(
        &doc.pdf(), "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Parent " + FormDoc::ref(shared) + " /Prev " +
                        FormDoc::ref(alone) + " /First [" + FormDoc::ref(listed) + "] >>"));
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
        EXPECT_EQ(fm0.getKey("/Prev").getKey("/Name").unparse(), "(alone)");
        EXPECT_NE(fm0.getKey("/Prev").getObjGen(), fm0.getKey("/Parent").getObjGen());
        EXPECT_EQ(fm0.getKey("/First").getArrayItem(0).getKey("/Name").unparse(), "(listed)");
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

namespace {

// Each page's value as a text that no numbering of objects changes: its dictionary
// but for /Parent, what it holds through references written out where first met
// (then "#n"), a page named as "page n", a stream by its decoded data (PDFium's
// save compresses what the source left plain); then the form.
std::vector<std::string> document_values(const Bytes& pdf) {
    auto doc = tavotest::open_qpdf(pdf);
    auto pages = doc->getAllPages();
    std::map<QPDFObjGen, std::string> page_names;
    for (std::size_t i = 0; i < pages.size(); ++i) page_names[pages[i].getObjGen()] = "page " + std::to_string(i);
    std::map<QPDFObjGen, int> met;
    std::function<std::string(QPDFObjectHandle, bool)> text = [&](QPDFObjectHandle value, bool top) {
        if (value.isIndirect() && !top) {
            if (auto page = page_names.find(value.getObjGen()); page != page_names.end()) return page->second;
            if (auto seen = met.find(value.getObjGen()); seen != met.end()) return "#" + std::to_string(seen->second);
            const int id = static_cast<int>(met.size());
            met[value.getObjGen()] = id;
            return "#" + std::to_string(id) + "=" + text(value, true);
        }
        if (value.isStream()) {
            auto dict = value.getDict().shallowCopy();
            for (const char* key : {"/Filter", "/DecodeParms", "/Length"}) dict.removeKey(key);
            auto data = value.getStreamData(qpdf_dl_generalized);
            return text(dict, false) + " stream " +
                   std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        if (value.isArray()) {
            std::string out = "[";
            for (auto& item : value.getArrayAsVector()) out += " " + text(item, false);
            return out + " ]";
        }
        if (value.isDictionary()) {
            std::string out = "<<";
            for (auto& [key, item] : value.getDictAsMap())
                if (key != "/Parent" || !page_names.count(value.getObjGen()))
                    out += " " + key + " " + text(item, false);
            return out + " >>";
        }
        return value.unparseResolved();
    };
    std::vector<std::string> out;
    for (auto& page : pages) out.push_back(text(page, true));
    out.push_back("form " + text(doc->getRoot().getKey("/AcroForm"), false));
    return out;
}

}  // namespace

// Parts of many pages are made in the object model alone, other parts by PDFium's
// copy mended after: both give the same parts. PDFium copies the protected source.
TEST(SplitAndExtract, PartsOfManyPagesAreTheSameWhicheverWayTheyAreMade) {
    // Fields, a radio group across the parts, links by name and to pages in and out
    // of the parts, values held through references, and plain pages.
    Bytes plain = tavotest::make_text_pdf({"A", "B", "C", "D", "E"});
    plain = insert_pages_from(plain, three_page_form(), 1);
    plain = insert_pages_from(plain, linked_annotations(), 5);
    plain = insert_pages_from(plain, values_held_indirectly(), 9);
    ASSERT_EQ(tavotest::open_qpdf(plain)->getAllPages().size(), 12u);
    const auto locked = tavotest::qpdf_encrypt(plain, tavotest::Legacy::Aes256, "", "owner");
    struct Case {
        const char* name;
        std::function<std::vector<Bytes>(const Bytes&)> parts;
    };
    const Case cases[] = {
        {"parts of four pages", [](const Bytes& pdf) { return split_every(pdf, 4); }},
        {"parts of five pages", [](const Bytes& pdf) { return split_every(pdf, 5); }},
        {"one part", [](const Bytes& pdf) { return split_every(pdf, 12); }},
        {"eight pages extracted",
         [](const Bytes& pdf) {
             return std::vector<Bytes>{pages::extract_pages(pdf, {1, 2, 3, 5, 6, 7, 9, 10})};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ours = c.parts(plain), pdfiums = c.parts(locked);
        ASSERT_EQ(ours.size(), pdfiums.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE("part " + std::to_string(i + 1));
            EXPECT_EQ(document_values(ours[i]), document_values(pdfiums[i]));
            EXPECT_EQ(part_form(ours[i]), part_form(pdfiums[i]));
            EXPECT_EQ(page_markers(ours[i]), page_markers(pdfiums[i]));
            EXPECT_THAT(tavotest::reference_faults(ours[i]), testing::IsEmpty());
            auto check = tavotest::qpdf_cli(ours[i], "--check");
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
}

// The window draws pages through PDFium while a split is made: parts made in the
// object model don't wait for it.
TEST(SplitAndExtract, PartsOfManyPagesAreMadeWithoutHoldingPdfium) {
    const auto pdf = tavotest::make_text_pdf({"A", "B", "C", "D", "E", "F"});
    merge::PageSource source(pdf, 6);
    ASSERT_EQ(source.pages_to_copy(), std::optional<std::size_t>(6));
    std::promise<void> held, made;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        auto access = library::pdfium();
        held.set_value();
        // Let go in the end anyway: a part that waits for PDFium fails, not hangs.
        made.get_future().wait_for(std::chrono::seconds(20));
        released = true;
    });
    held.get_future().wait();
    const auto part = merge::model_part(source, {1, 2, 3, 4});
    const bool while_held = !released;
    made.set_value();
    holder.join();
    EXPECT_TRUE(while_held);
    EXPECT_EQ(page_markers(part), (std::vector<std::string>{"B", "C", "D", "E"}));
}

namespace {

// Four pages whose values name pages outside their annotations: the first opens by
// going to the second and closes going to the fourth, and an application's data on
// it names both; the second and the third open going by name to the first; the
// second and the fourth hold the beads of one article.
Bytes pages_naming_pages() {
    auto pdf = tavotest::open_qpdf(tavotest::make_text_pdf({"A", "B", "C", "D"}));
    auto pages = pdf->getAllPages();
    auto page = [&](int index) { return FormDoc::ref(pages.at(static_cast<std::size_t>(index))); };
    auto parse = [&](const std::string& syntax) { return QPDFObjectHandle::parse(pdf.get(), syntax); };
    auto go_to = [&](const std::string& target) { return "<< /S /GoTo /D " + target + " >>"; };
    pages[0].replaceKey(
        "/AA", parse("<< /O " + go_to("[" + page(1) + " /Fit]") + " /C " + go_to("[" + page(3) + " /Fit]") + " >>"));
    pages[0].replaceKey("/PieceInfo", parse("<< /App << /LastModified (D:2026) /Private << /Next " + page(1) +
                                            " /Far " + page(3) + " >> >> >>"));
    for (int index : {1, 2}) pages[index].replaceKey("/AA", parse("<< /O " + go_to("(start)") + " >>"));
    auto thread = pdf->makeIndirectObject(parse("<< /Type /Thread >>"));
    auto bead = [&](int on) {
        return pdf->makeIndirectObject(
            parse("<< /Type /Bead /T " + FormDoc::ref(thread) + " /P " + page(on) + " /R [0 0 9 9] >>"));
    };
    auto first = bead(1), last = bead(3);
    for (auto [one, other] : {std::pair(first, last), std::pair(last, first)}) {
        one.replaceKey("/N", other);
        one.replaceKey("/V", other);
    }
    thread.replaceKey("/F", first);
    pages[1].replaceKey("/B", QPDFObjectHandle::newArray({first}));
    pages[3].replaceKey("/B", QPDFObjectHandle::newArray({last}));
    pdf->getRoot().replaceKey("/Threads", QPDFObjectHandle::newArray({thread}));
    pdf->getRoot().replaceKey("/Names", parse("<< /Dests << /Names [(start) [" + page(0) + " /XYZ 0 792 0]] >> >>"));
    return tavotest::write_qpdf(*pdf);
}

// For each page of a part, the page each of those values leads to there ("AA/O 1",
// "Next 0", "bead 1"; "AA/O ?" where it leads nowhere the part holds) and the data's
// text; then how many beads the part holds.
std::vector<std::vector<std::string>> pages_named(const Bytes& part) {
    auto pdf = tavotest::open_qpdf(part);
    auto pages = pdf->getAllPages();
    auto place = [&](QPDFObjectHandle value) -> std::string {
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (value.isIndirect() && pages[i].getObjGen() == value.getObjGen()) return std::to_string(i);
        return "?";
    };
    std::vector<std::vector<std::string>> out;
    for (auto& page : pages) {
        auto& named = out.emplace_back();
        auto actions = page.getKey("/AA");
        for (const char* key : {"/O", "/C"}) {
            auto target = actions.getKey(key).getKey("/D");
            if (actions.hasKey(key))
                named.push_back(std::string("AA") + key + " " +
                                (target.isArray() ? place(target.getArrayItem(0)) : "?"));
        }
        auto app = page.getKey("/PieceInfo").getKey("/App");
        for (const char* key : {"/Next", "/Far"})
            if (app.getKey("/Private").hasKey(key))
                named.push_back(std::string(key + 1) + " " + place(app.getKey("/Private").getKey(key)));
        if (app.hasKey("/LastModified")) named.push_back("LastModified " + app.getKey("/LastModified").getUTF8Value());
        for (auto bead : page.getKey("/B").aitems()) named.push_back("bead " + place(bead.getKey("/P")));
    }
    int beads = 0;
    for (auto& object : pdf->getAllObjects())
        if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Bead")) ++beads;
    out.push_back({"beads " + std::to_string(beads)});
    return out;
}

}  // namespace

// PDFium's copy of a page drops each value naming a page outside its annotations;
// parts of few pages, made by that copy, are made again so as to keep them, from a
// protected source too.
TEST(SplitAndExtract, PagesKeepWhatTheyNameOfTheirPartOutsideTheirAnnotations) {
    const auto plain = pages_naming_pages();
    const auto locked = tavotest::qpdf_encrypt(plain, tavotest::Legacy::Aes256, "", "owner");
    using Named = std::vector<std::vector<std::string>>;
    const std::string data = "LastModified D:2026";
    struct Case {
        const char* name;
        std::function<Bytes(const Bytes&)> part;
        Named named;
    };
    const Case cases[] = {
        {"first two pages",
         [](const Bytes& pdf) {
             return pages::extract_pages(pdf, {0, 1});
         },
         {{"AA/O 1", "Next 1", data}, {"AA/O 0", "bead 1"}, {"beads 1"}}},
        {"first and last page",
         [](const Bytes& pdf) {
             return pages::extract_pages(pdf, {0, 3});
         },
         {{"AA/C 1", "Far 1", data}, {"bead 1"}, {"beads 1"}}},
        {"first and third page",
         [](const Bytes& pdf) {
             return pages::extract_pages(pdf, {0, 2});
         },
         {{data}, {"AA/O 0"}, {"beads 0"}}},
        {"second page alone", [](const Bytes& pdf) { return split_every(pdf, 1).at(1); }, {{"bead 0"}, {"beads 1"}}},
        // Only a name leads out of it.
        {"third page alone", [](const Bytes& pdf) { return split_every(pdf, 1).at(2); }, {{}, {"beads 0"}}},
        {"one part of every page",
         [](const Bytes& pdf) { return split_every(pdf, 4).at(0); },
         {{"AA/O 1", "AA/C 3", "Next 1", "Far 3", data}, {"AA/O 0", "bead 1"}, {"AA/O 0"}, {"bead 3"}, {"beads 2"}}},
    };
    for (const auto& c : cases) {
        for (const auto* source : {&plain, &locked}) {
            SCOPED_TRACE(std::string(c.name) + (source == &locked ? ", protected" : ""));
            const auto part = c.part(*source);
            EXPECT_EQ(pages_named(part), c.named);
            EXPECT_EQ(page_markers(part), page_markers(c.part(plain)));
            EXPECT_THAT(tavotest::reference_faults(part), testing::IsEmpty());
            auto check = tavotest::qpdf_cli(part, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
}

// A page holding null for what its tree lends (or naming an object that isn't
// there), or a node above it holding one, takes the value of the node further up
// that lends it, as readers but PDFium read it; PDFium's copy kept the null.
TEST(SplitAndExtract, APageHoldingNullForWhatItsTreeLendsTakesTheTreesValue) {
    struct Case {
        const char* key;
        bool on_node;             // held by the page's node, else by the page
        const char* placeholder;  // written first, then turned into the value below
        const char* value;
    };
    const Case cases[] = {
        {"/Rotate", false, "1234", "null"},
        {"/MediaBox", false, "1234", "null"},
        {"/CropBox", false, "1234", "null"},
        {"/Resources", false, "123456789", "99999 0 R"},
        {"/Rotate", true, "1234", "null"},
        {"/MediaBox", true, "1234", "null"},
        {"/Resources", true, "123456789", "99999 0 R"},
    };
    // Resources by the fonts they name: their objects are numbered apart.
    auto shown = [](QPDFObjectHandle value) {
        if (!value.isDictionary()) return value.unparseResolved();
        std::string fonts = "fonts";
        for (const auto& name : value.getKey("/Font").getKeys()) fonts += " " + name;
        return fonts;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.on_node ? " on the node" : " on the page"));
        // The page sits under a node turning its pages a quarter, under the root,
        // which lends a half turn, a crop box, a media box and resources.
        auto made = tavotest::open_qpdf(tavotest::make_nested_pdf());
        auto root = made->getRoot().getKey("/Pages");
        root.replaceKey("/Rotate", QPDFObjectHandle::newInteger(180));
        root.replaceKey("/CropBox", QPDFObjectHandle::parse("[10 10 290 390]"));
        auto first = made->getAllPages().at(0);
        (c.on_node ? first.getKey("/Parent") : first).replaceKey(c.key, QPDFObjectHandle::parse(c.placeholder));
        tavotest::WriteOptions options;
        options.compress = false;
        const auto written = tavotest::write_qpdf(*made, options);
        std::string text(written.begin(), written.end());
        const std::string entry = std::string(c.key) + " " + c.placeholder;
        const auto at = text.find(entry);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(text.find(entry, at + 1), std::string::npos);
        text.replace(at + std::strlen(c.key) + 1, std::strlen(c.placeholder), c.value);
        const Bytes pdf(text.begin(), text.end());
        auto source = tavotest::open_qpdf(pdf);
        auto tree_value = QPDFPageObjectHelper(source->getAllPages().at(0)).getAttribute(c.key, false);
        ASSERT_FALSE(tree_value.isNull());
        for (const auto& part : {pages::extract_pages(pdf, {0}), split_every(pdf, 1).at(0)}) {
            auto copy = tavotest::open_qpdf(part);
            auto page = copy->getAllPages().at(0);
            EXPECT_EQ(shown(page.getKey(c.key)), shown(tree_value));
            EXPECT_EQ(page_markers(part), std::vector<std::string>{"A"});
            auto check = tavotest::qpdf_cli(part, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
}

// PDFium's copy of a page without /Type takes what its tree lends only once PDFium
// has looked the page up, which a document opened for the copy alone hasn't.
TEST(SplitAndExtract, APageWithoutATypeTakesWhatItsTreeLendsHoweverTheSourceWasOpened) {
    // Through the kids: QPDF's list of pages would give the page its /Type back.
    auto first_page = [](QPDF& pdf) {
        return pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayItem(0).getKey("/Kids").getArrayItem(0);
    };
    auto made = tavotest::open_qpdf(tavotest::make_nested_pdf());
    first_page(*made).removeKey("/Type");
    const auto pdf = tavotest::write_qpdf(*made);
    ASSERT_FALSE(first_page(*tavotest::open_qpdf(pdf)).hasKey("/Type"));
    // The first call opens the source itself; the later ones find it kept.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        for (const auto& part : {pages::extract_pages(pdf, {0}), split_every(pdf, 1).at(0)}) {
            EXPECT_EQ(tavotest::quarter_turns(part), std::vector<int>{1});
            auto copy = tavotest::open_qpdf(part);
            auto copied = copy->getAllPages().at(0);
            EXPECT_EQ(copied.getKey("/MediaBox").unparse(), "[ 0 0 300 400 ]");
            EXPECT_TRUE(copied.getKey("/Resources").getKey("/Font").hasKey("/F1"));
        }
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
         {"Link->1", "Link->2", "Link->2"},
         std::nullopt},
        {"split", [&] { return split_every(source, 1).at(0); }, 0, {"Link->1", "Link", "Link"}, std::nullopt},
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
    for (auto& field : forms::form_fields(typed)) {
        if (field.name == "person.name") {
            EXPECT_EQ(field.value, "Bo");
        }
    }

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
