// The object model's recovery of damaged files ends within a bound, and a file found
// beyond repair is refused at once the next time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "compress.hpp"
#include "export.hpp"
#include "incremental.hpp"
#include "pages.hpp"
#include "support/errors.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/recovery_fixtures.hpp"

using namespace tavocore;
using tavotest::error_of;

namespace {

// Processor seconds a call took (a loaded machine doesn't count), whether it gave a
// result or a CoreError; any other failure fails the test.
double seconds_of(const std::function<void()>& call) {
    const std::clock_t start = std::clock();
    try {
        call();
    } catch (const CoreError&) {
    }
    return double(std::clock() - start) / CLOCKS_PER_SEC;
}

// Far above what a sound file of this size needs; a bound, not a benchmark.
constexpr double kBound = 5.0;

}  // namespace

TEST(Recovery, HeavyRecoveryEndsWithinABound) {
    annotations::NewAnnotation note;
    note.kind = annotations::Note{{1, 1}, "x"};
    const std::vector<std::pair<const char*, std::function<void(ByteSpan)>>> calls = {
        {"page texts", [](ByteSpan pdf) { page_texts(pdf, {0}); }},
        {"rotate", [](ByteSpan pdf) { rotate_pages(pdf, {0}, true); }},
        {"add annotation", [&](ByteSpan pdf) { annotations::add_annotation(pdf, note); }},
        {"compress", [](ByteSpan pdf) { compress::compress(pdf, {}); }},
        {"page picture", [](ByteSpan pdf) { export_::page_image(pdf, 0, 36, export_::Png{}); }},
    };
    for (const auto& fixture : tavotest::heavy_recovery_pdfs()) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(fixture.name + ", " + name);
            const double took = seconds_of([&] { call(fixture.bytes); });
            if (std::getenv("TAVO_DBG")) std::fprintf(stderr, "%s / %s: %.3f\n", fixture.name.c_str(), name, took);
            EXPECT_LT(took, kBound);
        }
    }
}

TEST(Recovery, FileBeyondRepairIsRefusedAtOnceTheNextTime) {
    // Bytes no other test reads, so none has found them beyond repair yet.
    auto bytes = tavotest::heavy_recovery_pdfs().front().bytes;  // the broken obj headers
    const std::string tail = "% refused once\n";
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    auto compress = [](ByteSpan pdf) { return error_of([&] { compress::compress(pdf, {}); }); };
    const std::string beyond = "qpdf: the file is damaged beyond repair";
    std::string first_error, again;
    const double first = seconds_of([&] { first_error = compress(bytes); });
    EXPECT_NE(first_error.find(beyond), std::string::npos) << first_error;
    const double second = seconds_of([&] { again = compress(bytes); });
    EXPECT_EQ(again, first_error);
    EXPECT_LT(second, first / 4) << first;
    // The same bytes one byte longer are a different file, read afresh.
    bytes.push_back('\n');
    EXPECT_NE(compress(bytes).find(beyond), std::string::npos);
}
