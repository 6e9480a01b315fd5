// Every save reads back whole in QPDF, whatever cross-reference layout the input
// had: the last section a table, a stream or both, packed objects, object numbers
// past 16 bits and near the largest PDFium reads, a signed prefix.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "pages.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/signed_fixtures.hpp"
#include "support/xref_fixtures.hpp"

using namespace tavocore;
using Layout = tavotest::XrefLayout;

namespace {

// What one pass over a file yields. An empty error and no warnings mean the file read cleanly, so
// the tests compare both with the empty string.
struct Read {
    std::vector<std::string> warnings;
    std::size_t pages = 0;
    std::set<QPDFObjGen> objects;  // reached from the trailer, cross-reference and object streams aside
    std::string error;
};

// Walks depth first and records indirect objects by number and generation. Direct arrays and
// dictionaries are not recorded but are still descended into, since they may hold references.
void reach(QPDFObjectHandle item, std::set<QPDFObjGen>& seen) {
    if (item.isIndirect()) {
        // Marking before descending ends cycles: a page names its /Parent, whose /Kids names the
        // page again.
        if (!seen.insert(item.getObjGen()).second) return;
        // QPDF does not count a stream as a dictionary, so without this swap the references in a
        // stream's dictionary would be missed.
        if (item.isStream()) item = item.getDict();
    }
    if (item.isArray()) {
        for (auto element : item.aitems()) reach(element, seen);
    } else if (item.isDictionary()) {
        for (auto& [key, element] : item.ditems()) reach(element, seen);
    }
}

// The walk starts at the catalog, so an object reached only through another trailer key, such as
// /Info, is not in the set. It runs inside the callback, while the QPDF is open, and keeps only
// plain values.
Read read(const Bytes& pdf) {
    Read out;
    auto reading = tavotest::read_everything(pdf, [&](QPDF& q) {
        out.pages = QPDFPageDocumentHelper(q).getAllPages().size();
        reach(q.getTrailer().getKey("/Root"), out.objects);
    });
    out.error = std::move(reading.error);
    for (const auto& warning : reading.warnings) out.warnings.push_back(warning.what());
    return out;
}

// Comparing this text with "" makes a failed check print the warnings themselves, not just their
// number.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// page_change is added to the source's page count; a negative value also turns off the check that
// every object survives.
struct Save {
    const char* name;
    std::function<Bytes(ByteSpan)> run;
    int page_change;
};

// The page lists assume a source of three pages: {2, 1, 0} names each of them once. A layout with
// another count needs other arguments here.
std::vector<Save> saves() {
    return {{"annotate",
             [](ByteSpan pdf) {
                 annotations::NewAnnotation note;
                 note.kind = annotations::Note{{10, 10}, "x"};
                 return annotations::add_annotation(pdf, note).pdf;
             },
             0},
            {"reorder", [](ByteSpan pdf) { return reorder_pages(pdf, {2, 1, 0}); }, 0},
            {"rotate", [](ByteSpan pdf) { return rotate_pages(pdf, {0}, false); }, 0},
            {"delete", [](ByteSpan pdf) { return delete_pages(pdf, {1}); }, -1},
            {"insert blank", [](ByteSpan pdf) { return insert_blank_page(pdf, 3, 100, 100); }, 1},
            {"insert pages", [](ByteSpan pdf) { return insert_pages_from(pdf, tavotest::make_text_pdf({"Other"}), 1); },
             1}};
}

// 65530 lies six below 65536, the first number that does not fit in two bytes. Every layout has
// three pages, as saves() expects.
std::vector<Layout> layouts() {
    using L = Layout::Last;
    return {{L::table, 1, 1, false, 3},         {L::stream, 1, 1, false, 3},
            {L::stream, 1, 1, true, 3},         {L::hybrid, 1, 1, true, 3},
            {L::stream, 156300, 1, true, 3},    {L::table, 70000, 3, false, 3},
            {L::hybrid, 65530, 1, true, 3},     {L::stream, 4194000, 7, true, 3}};
}

}  // namespace

// Objects numbered above 65,535 packed into object streams in a small file: the
// rewrite's entries that point into object streams need more than two bytes.
TEST(XrefWriting, FieldsAreAsWideAsTheLargestValueInThem) {
    const Bytes source = tavotest::layout_pdf({Layout::Last::stream, 156300, 1, true, 3});
    // A clean source means that any later warning comes from the save.
    ASSERT_TRUE(read(source).warnings.empty());
    annotations::NewAnnotation note;
    note.kind = annotations::Note{{10, 10}, "x"};
    const Bytes saved = annotations::add_annotation(source, note).pdf;
    // Below this size every byte offset fits in two bytes, so only object numbers call for a
    // third. Cut to two bytes, 156300 would become 25228, which is 156300 - 2 * 65536.
    ASSERT_LT(saved.size(), 65536u);
    const auto back = read(saved);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(joined(back.warnings), "");
    EXPECT_EQ(back.pages, 3u);
    const auto check = tavotest::qpdf_cli(saved, "--check");
    EXPECT_EQ(check.status, 0) << check.output;
}

// A whole rewrite of a file whose last section is a stream leaves that stream out:
// no object of the saved file but its own last section is a cross-reference stream.
TEST(XrefWriting, PageOperationsLeaveTheOldCrossReferenceStreamOut) {
    const Bytes source = tavotest::layout_pdf({Layout::Last::stream, 1, 1, true, 3});
    for (const auto& save : saves()) {
        SCOPED_TRACE(save.name);
        const Bytes saved = save.run(source);
        const std::string text(saved.begin(), saved.end());
        // The last startxref is the one in force; 9 skips the word itself and stoll skips the line
        // break after it.
        const auto last = std::stoll(text.substr(text.rfind("startxref") + 9));
        auto q = tavotest::open_qpdf(saved);
        for (const auto& [og, entry] : q->getXRefTable()) {
            // Type 1 entries are objects at a byte offset. Objects packed in object streams can be
            // passed over, because a stream may not be stored inside another.
            if (entry.getType() != 1 || entry.getOffset() == last) continue;
            auto object = q->getObject(og);
            EXPECT_FALSE(object.isStream() && object.getDict().getKey("/Type").isNameAndEquals("/XRef"))
                << og.getObj() << " " << og.getGen();
        }
    }
}

// Eight layouts, each plain and signed, go through six saves: 96 results.
TEST(XrefWriting, EverySaveOfEveryLayoutReadsBackWhole) {
    for (const auto& layout : layouts()) {
        for (const bool signed_prefix : {false, true}) {
            const Bytes plain = tavotest::layout_pdf(layout);
            const Bytes source = signed_prefix ? tavotest::sign_pdf(plain) : plain;
            // The baseline is taken once per source. Objects are matched by number and generation,
            // so a save that renumbered them would fail.
            const auto before = read(source);
            ASSERT_EQ(before.error, "") << tavotest::layout_name(layout);
            ASSERT_EQ(joined(before.warnings), "") << tavotest::layout_name(layout);
            for (const auto& save : saves()) {
                SCOPED_TRACE(tavotest::layout_name(layout) + (signed_prefix ? ", signed, " : ", ") + save.name);
                Bytes saved;
                ASSERT_NO_THROW(saved = save.run(source));
                const auto back = read(saved);
                EXPECT_EQ(back.error, "");
                EXPECT_EQ(joined(back.warnings), "");
                // Deleting one of three pages must leave 3 - 1 = 2.
                EXPECT_EQ(back.pages, static_cast<std::size_t>(layout.pages + save.page_change));
                const auto check = tavotest::qpdf_cli(saved, "--check");
                EXPECT_EQ(check.status, 0) << check.output;
                if (signed_prefix) {
                    // A signature covers fixed byte ranges, so a save of a signed file has to keep
                    // the source bytes in place and append after them.
                    EXPECT_TRUE(std::equal(source.begin(), source.end(), saved.begin()));
                    EXPECT_TRUE(tavotest::check_signature(saved).holds);
                }
                // Nothing the input reached is lost, deleted pages aside.
                if (save.page_change >= 0)
                    for (const auto og : before.objects)
                        EXPECT_TRUE(back.objects.count(og)) << og.getObj() << " " << og.getGen();
            }
        }
    }
}
