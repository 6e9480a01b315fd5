// Every engine operation, on every damaged file the tests make and every input the
// fuzz target found a fault with, ends in a result or a CoreError within a bound
// (the sanitizer build runs this too, so a memory fault fails it as well).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/damaged_fixtures.hpp"
#include "support/every_operation.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/recovery_fixtures.hpp"

namespace {

struct Fixture {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> all;
    for (auto& doc : tavotest::damaged_page_trees()) all.push_back({doc.name, std::move(doc.bytes)});
    for (auto& doc : tavotest::fuzzed_page_trees()) all.push_back({doc.name, std::move(doc.bytes)});
    all.push_back({"no readable page", tavotest::no_readable_page_pdf()});
    all.push_back({"a page only PDFium reads", tavotest::inline_stream_page_pdf()});
    all.push_back({"a page written into /Kids", tavotest::direct_page_pdf()});
    all.push_back({"a page in an update's object stream", tavotest::page_in_updated_object_stream_pdf()});
    all.push_back({"a damaged font program", tavotest::damaged_font_stream_pdf()});
    all.push_back({"a page misplaced in its object stream", tavotest::misindexed_object_stream_page_pdf()});
    all.push_back({"the largest object number", tavotest::largest_object_number_pdf()});
    all.push_back({"a few streams with a false /Length", tavotest::broken_streams_pdf(5)});
    const auto plain = tavotest::make_text_pdf({"One", "Two"});
    all.push_back({"an empty open password, lost in recovery",
                   tavotest::encryption_lost_in_recovery(
                       tavotest::qpdf_encrypt(plain, tavotest::Legacy::Rc4_128, "", "owner"))});
    all.push_back({"an RC4 password, lost in recovery",
                   tavotest::encryption_lost_in_recovery(
                       tavotest::qpdf_encrypt(plain, tavotest::Legacy::Rc4_40, "h\xf4tel", "\xe2ge"))});
    for (auto& [name, bytes] : tavotest::fuzz_findings()) all.push_back({"fuzz finding " + name, std::move(bytes)});
    all.push_back({"beyond repair: many streams with a false /Length", tavotest::broken_streams_pdf(1500)});
    for (auto& heavy : tavotest::heavy_recovery_pdfs())
        all.push_back({"heavy recovery: " + heavy.name, std::move(heavy.bytes)});
    return all;
}

// Far above what any of these small files needs, sanitizers included; a bound for
// hangs (they took minutes), not a benchmark. Counted in processor time, so a
// loaded machine running other tests beside it doesn't trip it.
constexpr double kBoundSeconds = 60.0;

double processorSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

TEST(DamagedFiles, EveryOperationEndsInAResultOrAnError) {
    int findings = 0;
    for (const auto& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        findings += fixture.name.rfind("fuzz finding ", 0) == 0;
        const double start = processorSeconds();
        EXPECT_EQ(tavotest::run_every_operation(fixture.bytes), "");
        const double took = processorSeconds() - start;
        EXPECT_LT(took, kBoundSeconds);
    }
    EXPECT_GE(findings, 2);  // the folder of findings was found
}
