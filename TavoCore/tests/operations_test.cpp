// The operations end to end, through the real engine library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"

namespace {

using TavoCore::CoreError;
using TavoCore::Data;

// Width and height of a PNG from its header.
std::pair<uint32_t, uint32_t> pngSize(const Data& png) {
    // Reads four bytes with the most significant first. Each shifted byte is widened to uint32_t
    // beforehand, because it would otherwise be promoted to a signed int, which a shift by 24 can
    // overflow. at() throws if the data is too short.
    auto be32 = [&](std::size_t at) {
        return uint32_t{png.at(at)} << 24 | uint32_t{png.at(at + 1)} << 16 | uint32_t{png.at(at + 2)} << 8 | png.at(at + 3);
    };
    EXPECT_EQ(Data(png.begin(), png.begin() + 4), (Data{0x89, 'P', 'N', 'G'}));
    // An eight-byte signature, a four-byte chunk length and the chunk type come first, so the
    // width starts at byte 16 and the height at byte 20.
    return {be32(16), be32(20)};
}

TEST(Operations, EngineRefusalsArriveAsCoreErrorsWithTheirPrefix) {
    const Data pdf = TavoCore::blankDocument(612, 792);
    // An empty selection is refused rather than treated as the whole document.
    CoreError noPages = coreErrorOf([&] { TavoCore::rotatePages(pdf, {}, true); });
    EXPECT_EQ(noPages.kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(noPages.message, "invalid input: no pages selected");
    EXPECT_EQ(noPages.description(), "TavoCore.CoreError.InvalidInput(message: \"invalid input: no pages selected\")");

    CoreError badSize = coreErrorOf([] { TavoCore::blankDocument(0, 792); });
    EXPECT_EQ(badSize.kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(badSize.message, "invalid input: page size 0 x 792 pt isn't valid");

    CoreError notAPdf = coreErrorOf([] { TavoCore::pageTexts({'n', 'o'}, {0}); });
    EXPECT_EQ(notAPdf.kind, CoreError::Kind::Pdf);
    // rfind with position 0 can match at the start alone, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(notAPdf.message.rfind("PDF error: ", 0), 0u);
}

TEST(Operations, PagesCrossBothWays) {
    const Data one = TavoCore::blankDocument(612, 792);
    // The inner call appends the 200 x 300 page, then the outer one puts 595 x 842 in front. The
    // order is therefore 595 x 842, 612 x 792, 200 x 300.
    const Data three = TavoCore::insertBlankPage(TavoCore::insertBlankPage(one, 1, 200, 300), 0, 595, 842);
    // The process ID keeps test processes that run side by side from writing to the same file.
    const std::string path = ::testing::TempDir() + "tavocore_" + std::to_string(::getpid()) + "_operations_three.pdf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine opens it by path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(three.data()), static_cast<std::streamsize>(three.size()));

    const TavoCore::DocumentInfo info = TavoCore::documentInfo(path);
    EXPECT_EQ(info, (TavoCore::DocumentInfo{3, {{595, 842}, {612, 792}, {200, 300}}}));
    // Texts follow the request and not the document: a page asked for twice gives two entries.
    EXPECT_EQ(TavoCore::pageTexts(three, {2, 0, 2}).size(), 3u);
    // Three pages in groups of two make one part of two pages and one of a single page.
    EXPECT_EQ(TavoCore::splitEvery(three, 2).size(), 2u);
    // A page without content reports its full area instead of an empty rectangle.
    EXPECT_EQ(TavoCore::contentBounds(path, 1), (TavoCore::Rect{0, 0, 612, 792}));
    // The 1000 becomes the height of this upright page. The width is 612 * 1000 / 792 = 772.7,
    // with the fraction dropped.
    EXPECT_EQ(pngSize(TavoCore::renderPagePng(path, 1, 1000)), std::make_pair(772u, 1000u));
    std::remove(path.c_str());
}

TEST(Operations, ReorderPagesTakesAPermutation) {
    const Data one = TavoCore::blankDocument(612, 792);
    const Data three = TavoCore::insertBlankPage(TavoCore::insertBlankPage(one, 1, 200, 300), 0, 595, 842);
    // Entry i names the old page that moves to position i, so old page 2 (200 x 300) comes first.
    // Reading the list the other way round would put 612 x 792 first, so the check below tells the
    // two apart.
    const Data reordered = TavoCore::reorderPages(three, {2, 0, 1});
    const std::string path = ::testing::TempDir() + "tavocore_" + std::to_string(::getpid()) + "_operations_reordered.pdf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(reordered.data()), static_cast<std::streamsize>(reordered.size()));
    EXPECT_EQ(TavoCore::documentInfo(path).pageSizes,
              (std::vector<TavoCore::PageSize>{{200, 300}, {595, 842}, {612, 792}}));
    std::remove(path.c_str());
    // The list has the right length, but page 0 appears twice and page 2 is missing.
    EXPECT_EQ(coreErrorOf([&] { TavoCore::reorderPages(three, {0, 0, 1}); }).message,
              "invalid input: new page order must list every page exactly once");
}

TEST(Operations, InsertPagesFromBringsEveryPageOfTheOther) {
    const Data one = TavoCore::blankDocument(612, 792);
    const Data two = TavoCore::insertBlankPage(TavoCore::blankDocument(200, 300), 1, 595, 842);
    const Data three = TavoCore::insertPagesFrom(one, two, 0);
    EXPECT_EQ(TavoCore::pageTexts(three, {0, 1, 2}).size(), 3u);
    EXPECT_EQ(TavoCore::splitEvery(three, 1).size(), 3u);
    // The target has one page, so index 2 lies beyond even its end; the message counts it from one
    // as page 3.
    EXPECT_EQ(coreErrorOf([&] { TavoCore::insertPagesFrom(one, two, 2); }).message,
              "invalid input: can't insert at page 3");
}

TEST(Operations, ExportPageImageMakesPicturesOfTheRequestedSize) {
    const Data letter = TavoCore::blankDocument(612, 792);
    // Pixels are points * dpi / 72: 612 * 150 / 72 = 1275 and 792 * 150 / 72 = 1650.
    EXPECT_EQ(pngSize(TavoCore::exportPageImage(letter, 0, 150, TavoCore::ExportFormat::png())),
              std::make_pair(1275u, 1650u));
    const Data jpeg = TavoCore::exportPageImage(letter, 0, 72, TavoCore::ExportFormat::jpeg(0));
    // FF D8 is the marker that starts a JPEG file.
    EXPECT_EQ(Data(jpeg.begin(), jpeg.begin() + 2), (Data{0xFF, 0xD8}));
    EXPECT_EQ(coreErrorOf([&] { TavoCore::exportPageImage(letter, 0, 17.5f, TavoCore::ExportFormat::png()); }).message,
              "invalid input: 17.5 dpi is out of range (18\xE2\x80\x93" "1200)");
}

TEST(Operations, LicenseNoticesAreTheEnginesText) {
    const std::string notices = TavoCore::licenseNotices();
    EXPECT_GT(notices.size(), 1000u);
}

}  // namespace
