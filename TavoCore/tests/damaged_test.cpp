// Damaged and oddly protected documents through the whole interface: what other
// readers repair opens here too, and nothing takes the process down.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"

namespace {

using TavoCore::CoreError;
using TavoCore::Data;
using Texts = std::vector<std::string>;

Data bytes(const std::vector<std::uint8_t>& raw) { return Data(raw.begin(), raw.end()); }

Texts texts(const Data& pdf) {
    std::vector<uint32_t> all;
    const std::string path = ::testing::TempDir() + "tavocore_" + std::to_string(::getpid()) + "_damaged.pdf";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
    const auto info = TavoCore::documentInfo(path);
    std::remove(path.c_str());
    for (uint32_t i = 0; i < info.pageCount; ++i) all.push_back(i);
    return TavoCore::pageTexts(pdf, all);
}

}  // namespace

TEST(Damaged, AKidThatDoesNotResolveIsDroppedBeforeThePageTreeIsEdited) {
    // /Kids [9 0 R 3 0 R] /Count 1 with no object 9: the edits used to crash PDFium.
    const Data pdf = bytes(tavotest::missing_kid_pdf());
    EXPECT_EQ(texts(pdf), Texts{"Three"});
    EXPECT_EQ(texts(TavoCore::insertBlankPage(pdf, 1, 100, 100)), (Texts{"Three", ""}));
    EXPECT_EQ(texts(TavoCore::insertPagesFrom(pdf, bytes(tavotest::make_text_pdf({"New"})), 0)), (Texts{"New", "Three"}));
    const CoreError last = coreErrorOf([&] { TavoCore::deletePages(pdf, {0}); });
    EXPECT_EQ(last.message, "invalid input: a document needs at least one page");
}

TEST(Damaged, ACountAboveTheRealPagesReadsAsThePagesThatExist) {
    const Data pdf = bytes(tavotest::false_count_pdf());
    EXPECT_EQ(texts(pdf), (Texts{"Three", "Four"}));
    EXPECT_EQ(TavoCore::splitEvery(pdf, 1).size(), 2u);
    EXPECT_EQ(texts(TavoCore::deletePages(pdf, {1})), Texts{"Three"});
}

TEST(Damaged, ALoopInKidsIsBrokenInWhatTheEditsWrite) {
    const Data pdf = bytes(tavotest::kids_loop_pdf());
    for (const Data& edited : {TavoCore::rotatePages(pdf, {1}, true), TavoCore::deletePages(pdf, {0}),
                               TavoCore::insertBlankPage(pdf, 0, 100, 100)}) {
        // The object model refuses a loop in the tree; the written tree has none.
        std::vector<uint32_t> order(texts(edited).size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        EXPECT_NO_THROW(TavoCore::reorderPages(edited, order));
        auto check = tavotest::qpdf_cli(std::vector<std::uint8_t>(edited.begin(), edited.end()), "--check");
        EXPECT_EQ(check.status, 0) << check.output;
    }
    EXPECT_EQ(texts(TavoCore::rotatePages(pdf, {1}, true)), (Texts{"Three", "Four"}));
}

TEST(Damaged, ABrokenCrossReferenceThatQpdfRepairsOpensEverywhere) {
    // 2 KiB of junk in front: PDFium finds no header, every offset is wrong.
    const Data pdf = bytes(tavotest::junk_prefixed_pdf());
    EXPECT_EQ(texts(pdf), (Texts{"Three", "Four", "Five"}));
    const Data picture = TavoCore::exportPageImage(pdf, 2, 36, TavoCore::ExportFormat::png());
    EXPECT_EQ(Data(picture.begin(), picture.begin() + 4), (Data{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(texts(TavoCore::rotatePages(pdf, {0}, true)), (Texts{"Three", "Four", "Five"}));
    // The caller's bytes stay what they were: the repair lives in the engine only.
    EXPECT_EQ(pdf, bytes(tavotest::junk_prefixed_pdf()));
    // Bytes beyond repair are still a Pdf error.
    const Data cut(pdf.begin(), pdf.end() - 300);
    EXPECT_EQ(coreErrorOf([&] { TavoCore::pageTexts(cut, {0}); }).kind, CoreError::Kind::Pdf);
}

TEST(Damaged, RC4PasswordsWithAccentsOpenAsTheyWereSet) {
    // Revisions 2 to 4 keep passwords in PDFDocEncoding: ô is F4, â is E2.
    const auto plain = tavotest::make_text_pdf({"One"});
    for (auto method : {tavotest::Legacy::Rc4_40, tavotest::Legacy::Rc4_128, tavotest::Legacy::Aes128}) {
        SCOPED_TRACE(static_cast<int>(method));
        const Data locked = bytes(tavotest::qpdf_encrypt(plain, method, "h\xf4tel", "\xe2ge"));
        EXPECT_TRUE(TavoCore::securityInfo(locked).needsPassword);
        EXPECT_FALSE(TavoCore::unlock(locked, "h\xc3\xb4tel").owner);
        EXPECT_TRUE(TavoCore::unlock(locked, "\xc3\xa2ge").owner);
        EXPECT_EQ(coreErrorOf([&] { TavoCore::unlock(locked, "hotel"); }).kind, CoreError::Kind::WrongPassword);
        const Data unlocked = TavoCore::unlock(locked, "h\xc3\xb4tel").pdf;
        const Data again = TavoCore::protectLike(unlocked, locked, "\xc3\xa2ge");
        EXPECT_TRUE(TavoCore::unlock(again, "h\xc3\xb4tel").pdf.size() > 0);
    }
    // AES-256 keeps UTF-8: the Latin-1 bytes of the same text are another password.
    const Data modern = bytes(tavotest::qpdf_encrypt(plain, tavotest::Legacy::Aes256, "h\xc3\xb4tel", "x"));
    EXPECT_FALSE(TavoCore::unlock(modern, "h\xc3\xb4tel").owner);
}

TEST(Damaged, AnEmptyOpenPasswordOpensForThePdfiumOperationsAsItDoesForUnlock) {
    const auto plain = tavotest::make_text_pdf({"One", "Two"});
    for (const auto& [user, owner] : {std::pair<std::string, std::string>{"", "owner"}, {"user", ""}}) {
        const Data pdf = bytes(tavotest::qpdf_encrypt(plain, tavotest::Legacy::Aes256, user, owner));
        ASSERT_FALSE(TavoCore::securityInfo(pdf).needsPassword);
        EXPECT_EQ(TavoCore::pageTexts(pdf, {1}), Texts{"Two"});
        EXPECT_EQ(texts(TavoCore::rotatePages(pdf, {0}, true)), (Texts{"One", "Two"}));
        EXPECT_NO_THROW(TavoCore::exportPageImage(pdf, 0, 36, TavoCore::ExportFormat::jpeg(80)));
        EXPECT_NO_THROW(TavoCore::unlock(pdf, ""));
    }
}
