// Protection and outline operations end to end, through the real engine library.
#include <gtest/gtest.h>

#include <string>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"

namespace {

using TavoCore::CoreError;
using TavoCore::Data;

// For an ID, unreadable bytes give an empty optional and no exception, unlike reading page texts
// from them.
TEST(Protection, DocumentIdOfBytesThatAreNoPdfIsAbsent) {
    EXPECT_EQ(TavoCore::documentId({'n', 'o', 't', ' ', 'a', ' ', 'P', 'D', 'F'}), std::nullopt);
}

TEST(Protection, ProtectUnlockAndProtectLikeRoundTrip) {
    const Data plain = TavoCore::blankDocument(612, 792);
    EXPECT_EQ(TavoCore::securityInfo(plain), (TavoCore::SecurityInfo{false, false, ""}));

    const TavoCore::DocumentPermissions permissions{.print = true, .copy = true, .assemble = true};
    // The two passwords differ so that unlock can show which one was given: the owner flag is true
    // for one and false for the other.
    const Data locked = TavoCore::protect(plain, "open", "owner", permissions);
    EXPECT_EQ(TavoCore::securityInfo(locked), (TavoCore::SecurityInfo{true, true, "AES-256"}));

    const TavoCore::Unlocked asOwner = TavoCore::unlock(locked, "owner");
    EXPECT_TRUE(asOwner.owner);
    EXPECT_EQ(asOwner.permissions, permissions);
    const TavoCore::Unlocked asUser = TavoCore::unlock(locked, "open");
    EXPECT_FALSE(asUser.owner);
    // The permissions are reported alike for both passwords; the flag is what separates the two.
    EXPECT_EQ(asUser.permissions, permissions);
    // The returned bytes are unlocked, so they can be read without a password.
    EXPECT_EQ(TavoCore::pageTexts(asUser.pdf, {0}).size(), 1u);

    const CoreError wrong = coreErrorOf([&] { TavoCore::unlock(locked, "guess"); });
    EXPECT_EQ(wrong.kind, CoreError::Kind::WrongPassword);
    EXPECT_EQ(wrong.message, "wrong password: that password doesn't open this document");

    // Starts from the unlocked copy and passes just the opening password. The owner password must
    // work afterwards too, so that protection has to come from the locked original.
    const Data again = TavoCore::protectLike(asUser.pdf, locked, "open");
    EXPECT_EQ(TavoCore::unlock(again, "open").permissions, permissions);
    EXPECT_TRUE(TavoCore::unlock(again, "owner").owner);
    // Unlocking and protecting again must keep the document's ID.
    EXPECT_EQ(TavoCore::documentId(again), TavoCore::documentId(locked));

    // Both passwords are empty and the byte is no PDF; the password rule is the one that answers.
    EXPECT_EQ(coreErrorOf([&] { TavoCore::protect({'x'}, "", "", permissions); }).message,
              "invalid input: a password is required");
}

TEST(Outline, WrittenBookmarksReadBack) {
    const Data pdf = TavoCore::insertBlankPage(TavoCore::blankDocument(612, 792), 1, 612, 792);
    EXPECT_TRUE(TavoCore::outline(pdf).empty());

    // The entries cover a non-ASCII title with quotes, a closed child without a top position, and
    // a bookmark that points to no page.
    std::vector<TavoCore::OutlineEntry> entries = {
        {.id = "", .title = "Caf\xC3\xA9 \"one\"", .level = 0, .pageIndex = 1, .top = 700.5f, .open = true},
        {.id = "", .title = "Child", .level = 1, .pageIndex = 0, .open = false},
        {.id = "", .title = "No destination", .level = 0},
    };
    const Data marked = TavoCore::setOutline(pdf, entries);
    std::vector<TavoCore::OutlineEntry> read = TavoCore::outline(marked);
    // Ends the test on a count mismatch, since the loop indexes both lists together.
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_FALSE(read[i].id.empty());
        // Reading supplies an ID that the written entries left empty. Clearing it lets the
        // remaining members be compared as a whole.
        read[i].id = "";
        EXPECT_EQ(read[i], entries[i]) << i;
    }
    // Setting an empty list removes the bookmarks already there.
    EXPECT_TRUE(TavoCore::outline(TavoCore::setOutline(marked, {})).empty());

    // The levels become 0, 2, 0. A bookmark may go one level deeper than the one before it, and
    // this one skips level 1.
    entries[1].level = 2;
    EXPECT_EQ(coreErrorOf([&] { TavoCore::setOutline(pdf, entries); }).message,
              "invalid input: bookmark \"Child\" is nested deeper than the one before it allows");
}

}  // namespace
