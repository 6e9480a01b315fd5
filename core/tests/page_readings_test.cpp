// Documents whose pages QPDF and PDFium read differently: every operation reads the
// same pages, edits land on them, and what is written reads back cleanly.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <functional>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "docx.hpp"
#include "export.hpp"
#include "form_design.hpp"
#include "header_footer.hpp"
#include "pages.hpp"
#include "loading.hpp"
#include "watermark.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/xref_fixtures.hpp"

using namespace tavocore;
using tavotest::error_of;

namespace {

// The pages QPDF reads in written bytes, each page's number of annotations, and
// whether it warned about anything.
struct ReadBack {
    std::vector<int> annotations;
    std::vector<std::string> warnings;
};

ReadBack read_back(const Bytes& pdf) {
    ReadBack out;
    const auto reading = tavotest::read_everything(pdf, [&](QPDF& q) {
        for (auto page : q.getAllPages()) {
            auto annots = page.getKey("/Annots");
            out.annotations.push_back(annots.isArray() ? annots.getArrayNItems() : 0);
        }
    });
    EXPECT_EQ(reading.error, "");
    for (const auto& warning : reading.warnings) out.warnings.push_back(warning.what());
    return out;
}

annotations::NewAnnotation note_on(std::uint32_t page) {
    return {page, annotations::Note{{100, 600}, "here"}, {1, 0, 0}, 1, "Tester"};
}

struct Edit {
    std::string name;
    std::function<Bytes(const Bytes&, std::uint32_t page)> run;
};

// Edits that put one annotation (a field's widget is one) on the page.
const std::vector<Edit> kAnnotatingEdits = {
    {"addAnnotation", [](const Bytes& pdf, std::uint32_t page) { return annotations::add_annotation(pdf, note_on(page)).pdf; }},
    {"addFormField",
     [](const Bytes& pdf, std::uint32_t page) {
         return form_design::add_form_field(pdf, page, {100, 600, 150, 20}, {}).pdf;
     }},
};

}  // namespace

TEST(PageReadings, AnnotationsLandOnAPageWrittenIntoKids) {
    const auto pdf = tavotest::direct_page_pdf();
    ASSERT_EQ(tavotest::page_markers(pdf), (std::vector<std::string>{"A", "B"}));
    for (const auto& edit : kAnnotatingEdits) {
        SCOPED_TRACE(edit.name);
        Bytes edited;
        ASSERT_EQ(error_of([&] { edited = edit.run(pdf, 1); }), "no error");
        const auto back = read_back(edited);
        EXPECT_EQ(back.annotations, (std::vector<int>{0, 1}));
        EXPECT_EQ(back.warnings, std::vector<std::string>{});
        EXPECT_EQ(tavotest::page_markers(edited), (std::vector<std::string>{"A", "B"}));
    }
}

// QPDF reads no page of these while PDFium reads one: every call reads PDFium's page.
struct OnlyPdfiumReads {
    std::string name;
    Bytes pdf;
    std::string text;  // what the page shows
};

std::vector<OnlyPdfiumReads> only_pdfium_reads() {
    return {{"a page in an update's object stream", tavotest::page_in_updated_object_stream_pdf(), "Seven"},
            {"a page whose /Contents is a stream written into it", tavotest::inline_stream_page_pdf(), ""}};
}

TEST(PageReadings, EveryCallReadsThePageOnlyPdfiumReads) {
    for (const auto& doc : only_pdfium_reads()) {
        SCOPED_TRACE(doc.name);
        ASSERT_EQ(page_texts(doc.pdf, {0}), std::vector<std::string>{doc.text});

        EXPECT_EQ(error_of([&] { docx::word_document(doc.pdf, {0}); }), "no error");

        watermark::Watermark mark;
        mark.text = "DRAFT";
        Bytes marked;
        ASSERT_EQ(error_of([&] { marked = watermark::add_watermark(doc.pdf, mark, {}); }), "no error");
        EXPECT_EQ(watermark::watermarked_pages(marked), 1u);
        EXPECT_EQ(read_back(marked).warnings, std::vector<std::string>{});

        header_footer::HeaderFooter settings;
        settings.bottom_center = "Footer";
        Bytes numbered;
        ASSERT_EQ(error_of([&] { numbered = header_footer::add_header_footer(doc.pdf, settings); }), "no error");
        const auto settings_back = header_footer::header_footer(numbered);
        ASSERT_TRUE(settings_back.has_value());
        EXPECT_EQ(settings_back->bottom_center, "Footer");

        for (const auto& edit : kAnnotatingEdits) {
            SCOPED_TRACE(edit.name);
            Bytes edited;
            ASSERT_EQ(error_of([&] { edited = edit.run(doc.pdf, 0); }), "no error");
            const auto back = read_back(edited);
            EXPECT_EQ(back.annotations, std::vector<int>{1});
            EXPECT_EQ(back.warnings, std::vector<std::string>{});
            EXPECT_EQ(page_texts(edited, {0}), std::vector<std::string>{doc.text});
        }

        Bytes turned;
        ASSERT_EQ(error_of([&] { turned = rotate_pages(doc.pdf, {0}, true); }), "no error");
        EXPECT_EQ(tavotest::quarter_turns(turned), std::vector<int>{1});
        EXPECT_EQ(read_back(turned).warnings, std::vector<std::string>{});
    }
}

TEST(PageReadings, APagePdfiumAloneLoadsNotIsReadFromTheRewrite) {
    // QPDF reads the page without a warning; PDFium, given the bytes as they are,
    // loads no page. Texts and pictures read it as the edits do.
    const auto pdf = tavotest::misindexed_object_stream_page_pdf();
    EXPECT_EQ(page_texts(pdf, {0}), std::vector<std::string>{"Seven"});
    EXPECT_EQ(error_of([&] { export_::page_image(pdf, 0, 72, export_::Png{}); }), "no error");
    Bytes turned;
    ASSERT_EQ(error_of([&] { turned = rotate_pages(pdf, {0}, true); }), "no error");
    EXPECT_EQ(tavotest::page_markers(turned), std::vector<std::string>{"Seven"});
}

TEST(PageReadings, APagePdfiumMissesPastTheFirstIsReadAndEditedFromTheRewrite) {
    // Page 2's entry names the page tree's place in the object stream. QPDF reads all
    // three pages without a warning; PDFium loads the first and misses the second,
    // and its page inserts and deletes crashed on that kid.
    tavotest::XrefLayout layout;
    layout.packed = true;
    layout.misplaced_page = 1;
    const auto pdf = tavotest::layout_pdf(layout);
    const auto other = tavotest::make_text_pdf({"New"});
    using Markers = std::vector<std::string>;
    const Markers three = {"Page 1", "Page 2", "Page 3"};
    struct Case {
        std::string name;
        std::function<Bytes()> run;
        Markers markers;
    };
    const std::vector<Case> cases = {
        {"insert blank", [&] { return insert_blank_page(pdf, 1, 300, 300); }, {"Page 1", "", "Page 2", "Page 3"}},
        {"insert blank last", [&] { return insert_blank_page(pdf, 3, 300, 300); }, {"Page 1", "Page 2", "Page 3", ""}},
        {"delete first", [&] { return delete_pages(pdf, {0}); }, {"Page 2", "Page 3"}},
        {"delete last", [&] { return delete_pages(pdf, {2}); }, {"Page 1", "Page 2"}},
        {"insert pages", [&] { return insert_pages_from(pdf, other, 3); }, {"Page 1", "Page 2", "Page 3", "New"}},
        {"rotate", [&] { return rotate_pages(pdf, {1}, true); }, three},
        {"extract", [&] { return pages::extract_pages(pdf, {1, 2}); }, {"Page 2", "Page 3"}},
    };
    // Fresh, and after a whole reading of the bytes has been kept for later calls.
    for (bool read_first : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (read_first ? " after a reading" : ""));
            {
                auto access = library::pdfium();
                loading::forget_all(access);
            }
            if (read_first) EXPECT_EQ(page_texts(pdf, {0, 1, 2}), three);
            Bytes edited;
            ASSERT_EQ(error_of([&] { edited = c.run(); }), "no error");
            EXPECT_EQ(tavotest::page_markers(edited), c.markers);
            EXPECT_EQ(read_back(edited).warnings, std::vector<std::string>{});
        }
    }
    std::vector<Bytes> parts;
    ASSERT_EQ(error_of([&] { parts = split_every(pdf, 1); }), "no error");
    ASSERT_EQ(parts.size(), 3u);
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(tavotest::page_markers(parts[i]), Markers{three[i]});
}
