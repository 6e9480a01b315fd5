// What the page marks (watermark, header and footer, OCR layer) share: the pages they
// read and the content lists they write, on page trees other readers repair.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "header_footer.hpp"
#include "loading.hpp"
#include "ocr.hpp"
#include "pages.hpp"
#include "security.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "watermark.hpp"

using namespace tavocore;

namespace {

watermark::Watermark confidential() {
    watermark::Watermark w;
    w.text = "CONFIDENTIAL";
    w.opacity = 0.3f;
    w.angle = 45;
    w.size = 0.8f;
    return w;
}

header_footer::HeaderFooter footer() {
    header_footer::HeaderFooter s;
    s.bottom_center = "Sheet {page} of {pages}";
    return s;
}

const std::vector<ocr::OcrLine> kWords{{{{"Hello", {72, 700, 50, 12}}}}};

std::string data_of(QPDFObjectHandle stream) {
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// The decoded content items of the first page.
std::vector<std::string> first_page_contents(const Bytes& pdf) {
    auto parsed = tavotest::parse(pdf);
    std::vector<std::string> out;
    for (auto item : parsed.page(0).getKey("/Contents").aitems()) out.push_back(data_of(item));
    return out;
}

std::string stream_object(const std::string& text) {
    return "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
}

// Catalog 1, root node 2 with these kids (pages 3 and 4 showing "Three" and "Four",
// and whatever `more` adds); `update` puts a /ByteRange in the file, so that every
// edit is saved as an update appended to it.
Bytes tree(const std::string& kids, int count, std::map<int, std::string> more = {}, bool update = false) {
    std::map<int, std::string> objects{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>"},
        {3, tavotest::raw_page(2, "13 0 R")},
        {4, tavotest::raw_page(2, "14 0 R")},
        {13, stream_object("BT /F1 24 Tf 72 700 Td (Three) Tj ET")},
        {14, stream_object("BT /F1 24 Tf 72 700 Td (Four) Tj ET")},
        {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    for (auto& [number, text] : more) objects[number] = text;
    if (update) objects[30] = "<< /Type /Sig /ByteRange [0 0 0 0] >>";
    return tavotest::raw_pdf(objects, "/Root 1 0 R");
}

struct TreeCase {
    const char* name;
    std::function<Bytes(bool update)> make;
};

std::vector<TreeCase> odd_trees() {
    return {
        {"a kid listed twice", [](bool u) { return tree("3 0 R 3 0 R 4 0 R", 3, {}, u); }},
        {"a page written into /Kids",
         [](bool u) {
             return tree("3 0 R << /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
                         "/Contents 15 0 R >> 4 0 R",
                         3, {{15, stream_object("BT /F1 24 Tf 72 700 Td (Direct) Tj ET")}}, u);
         }},
        {"a kid that is no dictionary", [](bool u) { return tree("3 0 R 7 0 R 4 0 R", 3, {{7, "42"}}, u); }},
        {"kids leading back to the root",
         [](bool u) { return tree("3 0 R 7 0 R 4 0 R", 3, {{7, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}, u); }},
        {"contents inherited, indirect and shared",
         [](bool u) {
             return tree("3 0 R 4 0 R 5 0 R", 3,
                         {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Contents 13 0 R >>"},
                          {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                          {4, tavotest::raw_page(2, "8 0 R")},
                          {5, tavotest::raw_page(2, "8 0 R")},
                          {8, "[14 0 R]"}},
                         u);
         }},
    };
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A page that has no box anywhere in its tree is shown as US Letter by every reader:
// the marks lay it out as one. The OCR layer still refuses it (its own test).
TEST(PageMarks, PagesWithoutABoxAreMarkedAsUsLetter) {
    for (const char* rotate : {"0", "90"}) {
        SCOPED_TRACE(rotate);
        const Bytes letter = tavotest::with_page_entry(tavotest::make_pdf({{612, 792, ""}}), 0, "/Rotate", rotate);
        const Bytes boxless = tavotest::with_page_entry(letter, 0, "/MediaBox", "null");
        EXPECT_EQ(first_page_contents(watermark::add_watermark(boxless, confidential(), {})),
                  first_page_contents(watermark::add_watermark(letter, confidential(), {})));
        EXPECT_EQ(first_page_contents(header_footer::add_header_footer(boxless, footer())),
                  first_page_contents(header_footer::add_header_footer(letter, footer())));
    }
    const Bytes boxless = tavotest::with_page_entry(tavotest::make_pdf({{612, 792, ""}}), 0, "/MediaBox", "null");
    auto doc = security::load_plain(boxless);
    const auto shown = watermark::PageGeometry::as_shown(doc.pdf(), loading::page_ids(doc.pdf()).at(0));
    EXPECT_EQ(std::tie(shown.x, shown.y, shown.width, shown.height), std::make_tuple(0.0f, 0.0f, 612.0f, 792.0f));
}

// Content items that name a deleted object, or are null or no stream, draw nothing;
// a list the marks write keeps only the streams.
TEST(PageMarks, ContentItemsThatAreNoStreamsAreDropped) {
    const std::vector<std::pair<const char*, std::function<Bytes(const Bytes&)>>> marks = {
        {"watermark", [](const Bytes& pdf) { return watermark::add_watermark(pdf, confidential(), {}); }},
        {"header and footer", [](const Bytes& pdf) { return header_footer::add_header_footer(pdf, footer()); }},
        {"OCR layer", [](const Bytes& pdf) { return ocr::add_text_layer(pdf, 0, kWords); }},
        {"watermark removed",
         [](const Bytes& pdf) { return watermark::remove_watermark(watermark::add_watermark(pdf, confidential(), {})); }},
    };
    for (const char* contents : {"[13 0 R 9 0 R null 20 0 R 16 0 R]", "9 0 R"}) {
        const Bytes pdf = tree("3 0 R", 1,
                               {{3, tavotest::raw_page(2, contents)},
                                {16, "<< /Length 1 >>"}});  // a dictionary, not a stream
        for (const auto& [what, mark] : marks) {
            SCOPED_TRACE(std::string(what) + " on " + contents);
            auto parsed = tavotest::parse(mark(pdf));
            auto list = parsed.page(0).getKey("/Contents");
            ASSERT_TRUE(list.isArray());
            for (auto item : list.aitems()) EXPECT_TRUE(item.isIndirect() && item.isStream()) << item.unparse();
            const auto check = tavotest::qpdf_cli(parsed.bytes, "--check");
            EXPECT_EQ(check.status, 0) << check.output;
        }
    }
}

// The marks read the pages as every other call does (the page count, the texts),
// whether the file is rewritten or an update is appended to it, and find again
// what they just added.
TEST(PageMarks, PagesAreReadAsEveryOtherCallReadsThem) {
    for (const auto& c : odd_trees()) {
        for (bool update : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (update ? ", saved as an update" : ", rewritten"));
            const Bytes pdf = c.make(update);
            const int count = tavotest::page_count(pdf);
            ASSERT_GT(count, 1);
            const auto last = static_cast<std::uint32_t>(count - 1);

            const Bytes one = watermark::add_watermark(pdf, confidential(), {last});
            EXPECT_EQ(tavotest::page_count(one), count);
            EXPECT_EQ(watermark::watermarked_pages(one), 1u);
            EXPECT_TRUE(contains(page_texts(one, {last}).at(0), "CONFIDENTIAL"));
            const Bytes every = watermark::add_watermark(pdf, confidential(), {});
            EXPECT_EQ(watermark::watermarked_pages(every), static_cast<std::uint32_t>(count));
            EXPECT_EQ(watermark::watermarked_pages(watermark::remove_watermark(every)), 0u);

            const Bytes headed = header_footer::add_header_footer(pdf, footer());
            EXPECT_TRUE(header_footer::header_footer(headed).has_value());
            const auto total = std::to_string(count);
            EXPECT_TRUE(contains(page_texts(headed, {last}).at(0), "Sheet " + total + " of " + total));

            const Bytes layer = ocr::add_text_layer(pdf, last, kWords);
            EXPECT_TRUE(contains(page_texts(layer, {last}).at(0), "Hello"));
        }
    }
}

// What the fuzz target found in the marks: each ends in a result or an error.
TEST(PageMarks, FuzzFindingsEndInAResultOrAnError) {
    for (const auto& [name, bytes] : tavotest::fuzz_findings()) {
        SCOPED_TRACE(name);
        tavotest::error_of([&] { watermark::watermarked_pages(watermark::add_watermark(bytes, confidential(), {})); });
        tavotest::error_of([&] { header_footer::header_footer(header_footer::add_header_footer(bytes, footer())); });
        tavotest::error_of([&] { ocr::add_text_layer(bytes, 0, kWords); });
    }
}
