// What every saving path writes reads back with the same meaning: names holding '#'
// keep it, and a trailer the input lacked /Size in gets a true one.
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "compress.hpp"
#include "pages.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"

using namespace tavocore;

namespace {

struct SavingPath {
    const char* name;
    bool signed_source;  // the source holds a /ByteRange, so an update is appended
    std::function<Bytes(ByteSpan)> save;
};

std::vector<SavingPath> saving_paths() {
    auto annotate = [](ByteSpan pdf) {
        annotations::NewAnnotation note;
        note.kind = annotations::Note{{10, 10}, "x"};
        return annotations::add_annotation(pdf, note).pdf;
    };
    return {{"whole rewrite", false, annotate},
            {"incremental update", true, annotate},
            {"compress", false, [](ByteSpan pdf) { return compress::compress(pdf, {}); }}};
}

// One page whose dictionary, font resource and font name hold '#' (written #23),
// showing "Hi" in that font. Without /Size in its trailer when `size` is false.
Bytes names_pdf(bool signed_source, bool size = true) {
    // Long and plain, so compressing it makes the file smaller.
    std::string text = "BT /F#231 12 Tf 10 10 Td (Hi) Tj ET";
    for (int i = 0; i < 400; ++i) text += "\nq Q";
    std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Foo#23Bar /A#23B#20C "
            "/Resources << /Font << /F#231 4 0 R >> >> /Contents 5 0 R >>"},
        {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Hel#23v >>"},
        {5, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream"}};
    if (signed_source) objects[6] = "<< /Type /Sig /ByteRange [0 0 0 0] >>";
    auto bytes = tavotest::raw_pdf(objects, "/Root 1 0 R");
    if (size) return bytes;
    std::string all(bytes.begin(), bytes.end());
    const auto at = all.rfind("/Size ");
    all.erase(at, all.find(' ', at + 6) + 1 - at);
    return Bytes(all.begin(), all.end());
}

// What QPDF reads back: the first warning over the whole document, and the names.
struct ReadBack {
    std::string warning;
    bool trailer_size = false;
    std::string page_value, font_key, base_font;
};

ReadBack read_back(const Bytes& pdf) {
    ReadBack out;
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("saved", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    out.trailer_size = q.getTrailer().getKey("/Size").isInteger();
    for (auto object : q.getAllObjects()) object.unparseResolved();
    auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    if (page.getKey("/Foo#Bar").isName()) out.page_value = page.getKey("/Foo#Bar").getName();
    auto fonts = page.getKey("/Resources").getKey("/Font");
    if (fonts.isDictionary() && !fonts.getKeys().empty()) {
        out.font_key = *fonts.getKeys().begin();
        out.base_font = fonts.getKey(out.font_key).getKey("/BaseFont").getName();
    }
    if (q.anyWarnings()) out.warning = q.getWarnings().front().what();
    return out;
}

// pdfinfo's output and exit status.
std::pair<std::string, int> pdfinfo(const Bytes& pdf) {
    tavotest::TempFile file(pdf);
    std::string out;
    FILE* pipe = popen(("pdfinfo '" + file.path() + "' 2>&1").c_str(), "r");
    if (!pipe) return {"pdfinfo could not run", -1};
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    return {out, pclose(pipe)};
}

}  // namespace

TEST(Saving, NamesHoldingHashKeepTheirMeaningOnEveryPath) {
    for (const auto& path : saving_paths()) {
        SCOPED_TRACE(path.name);
        const auto source = names_pdf(path.signed_source);
        const auto saved = path.save(source);
        if (path.signed_source)
            ASSERT_TRUE(saved.size() > source.size() && std::equal(source.begin(), source.end(), saved.begin()));
        const auto back = read_back(saved);
        EXPECT_EQ(back.warning, "");
        EXPECT_EQ(back.page_value, "/A#B C");
        EXPECT_EQ(back.font_key, "/F#1");
        EXPECT_EQ(back.base_font, "/Hel#v");
        EXPECT_EQ(page_texts(saved, {0}), std::vector<std::string>{"Hi"});
    }
}

TEST(Saving, TrailerWithoutSizeGetsOneOnEveryPath) {
    for (const auto& path : saving_paths()) {
        SCOPED_TRACE(path.name);
        const auto saved = path.save(names_pdf(path.signed_source, false));
        const auto back = read_back(saved);
        EXPECT_TRUE(back.trailer_size);
        EXPECT_EQ(back.warning, "");
        const auto [info, status] = pdfinfo(saved);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("Error"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    }
}

namespace {

// Every warning QPDF gives reading the whole document, without where it was found.
std::set<std::string> qpdf_warnings(const Bytes& pdf) {
    const auto reading = tavotest::read_everything(pdf);
    EXPECT_EQ(reading.error, "");
    std::set<std::string> out;
    for (const auto& warning : reading.warnings) out.insert(warning.getMessageDetail());
    return out;
}

}  // namespace

// A stray '#' (not followed by two hex digits) in the input's names makes QPDF warn
// on the input and on every copy of it: no saving path takes that for a fault of its
// own, and none adds a warning the input didn't give.
TEST(Saving, AStrayHashTheInputAlreadyHadIsNoFaultOfTheSave) {
    std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /PageLabels#zz 7 >>"},
        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Stray /A#zz >>"},
        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}};
    const auto source = tavotest::raw_pdf(objects, "/Root 1 0 R");
    const auto before = qpdf_warnings(source);
    ASSERT_FALSE(before.empty());
    annotations::NewAnnotation note;
    note.kind = annotations::Note{{10, 10}, "x"};
    const std::vector<std::pair<const char*, std::function<Bytes()>>> operations = {
        {"rotate", [&] { return rotate_pages(source, {0}, true); }},
        {"delete", [&] { return delete_pages(source, {1}); }},
        {"insert blank", [&] { return insert_blank_page(source, 0, 100, 100); }},
        {"reorder", [&] { return reorder_pages(source, {1, 0}); }},
        {"annotate", [&] { return annotations::add_annotation(source, note).pdf; }},
        {"compress", [&] { return compress::compress(source, {}); }}};
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        Bytes saved;
        ASSERT_NO_THROW(saved = run());
        for (const auto& warning : qpdf_warnings(saved)) EXPECT_TRUE(before.count(warning)) << warning;
    }
}
