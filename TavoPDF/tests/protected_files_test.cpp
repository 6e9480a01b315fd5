// Protected files through the real engine: reading, unlocking, editing and writing
// them back with the same protection.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "support/app_fixtures.hpp"

#include "TavoCore.hpp"

#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

namespace {

// The values go by position, with the first and fourth set. Reordering the fields of
// PDFPermissions would change what this grants without a compile error.
const PDFPermissions kPrintAndCopy{true, false, false, true, false, false, false};

}  // namespace

// A wrong password is reported as CoreBridgeError, while other failures keep the engine's
// CoreError, so callers can ask again only when another password could help.
TEST(ProtectedFiles, UnlockTellsAWrongPasswordFromOtherFailures) {
    const QByteArray locked = fixtures::encrypt(fixtures::makePdf(1), "open", "owner", kPrintAndCopy);
    EXPECT_THROW(CoreBridge::unlock(locked, "wrong"), CoreBridgeError);
    try {
        CoreBridge::unlock(QByteArray("not a pdf"), "x");
        // Reached only if nothing was thrown; FAIL records the failure and returns from the test.
        FAIL();
    } catch (const CoreBridgeError&) {
        FAIL() << "an unreadable file is not a wrong password";
    } catch (const TavoCore::CoreError& e) {
        EXPECT_NE(e.kind, TavoCore::CoreError::Kind::WrongPassword);
        // current_exception() refers to the caught error only inside this handler, so the
        // description has to be made here.
        EXPECT_EQ(CoreBridge::describe(std::current_exception()),
                  "Unable to find trailer dictionary while recovering damaged file.")
            << CoreBridge::describe(std::current_exception()).toStdString();
    }
    const auto unlocked = CoreBridge::unlock(locked, "open");
    // "open" is the user password, so the file opens with the owner's limits still in force.
    EXPECT_FALSE(unlocked.owner);
    EXPECT_EQ(unlocked.permissions, kPrintAndCopy);
}

TEST(ProtectedFiles, RestrictedFileRoundTripsThroughTheEngine) {
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(2), "", "owner", kPrintAndCopy);
    auto document = PDFFileDocument::read(file);
    // With an empty user password the file isn't locked, yet it carries restrictions: the two
    // states are separate.
    EXPECT_FALSE(document->isLocked());
    ASSERT_TRUE(document->restrictions());
    EXPECT_EQ(*document->restrictions(), kPrintAndCopy);
    EXPECT_FALSE(document->protection().method.isEmpty());
    // Before any edit the snapshot is the original file byte for byte, not a newly encrypted one.
    EXPECT_EQ(document->snapshot().fileBytes(), file);

    // Rotating needs assemble or modify, which the owner withheld: the owner
    // password is asked for.
    EditHistory undo;
    DocumentViewModel model;
    model.passwords = std::make_shared<MemoryPasswords>();
    QStringList errors;
    model.presentError = [&](const QString& m) { errors << m; };
    model.askForOwnerPassword = [](const QString&) { return std::optional<PasswordAnswer>(PasswordAnswer{"owner", false}); };
    model.attach(document.get(), &undo, QString());
    model.rotatePages(true);
    // The rotation lands asynchronously; errors, undo text and page rotation are only final after
    // this.
    fixtures::landEdits();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
    EXPECT_EQ(undo.undoText(), "Rotate Clockwise");
    EXPECT_EQ(document->pdf()->pageRotation(0), 90);

    // After the edit the file is written anew. It must still open without a password under the
    // same limits, and still accept the owner password.
    const QByteArray saved = document->snapshot().fileBytes();
    const auto anyone = fixtures::openWith(saved, "");
    EXPECT_TRUE(anyone.ok);
    EXPECT_TRUE(anyone.encrypted);
    EXPECT_EQ(anyone.permissions, kPrintAndCopy);
    EXPECT_TRUE(fixtures::openWith(saved, "owner").owner);
    auto reopened = PDFFileDocument::read(saved);
    // Giving the owner password lifted the limits for that session only; a fresh read of the saved
    // file is restricted again.
    ASSERT_TRUE(reopened->restrictions());
    EXPECT_EQ(reopened->pdf()->pageRotation(0), 90);
}

TEST(ProtectedFiles, LockedFileOpensWithItsPasswordAndKeepsItWhenSaved) {
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(2), "open", "owner", kPrintAndCopy);
    auto document = PDFFileDocument::read(file);
    ASSERT_TRUE(document->isLocked());
    EXPECT_FALSE(document->unlock("nope"));
    ASSERT_TRUE(document->unlock("open"));
    EXPECT_EQ(document->pdf()->pageCount(), 2);
    // Applied straight to the document, not through a view model, so no owner password is asked
    // for although the file was opened with the user password.
    document->apply(CoreBridge::engine().deletePages(document->data(), {1}), "Delete Page", nullptr);
    const QByteArray saved = document->snapshot().fileBytes();
    EXPECT_FALSE(fixtures::openWith(saved, "").ok);
    EXPECT_EQ(fixtures::openWith(saved, "open").pages, 1);
    EXPECT_EQ(fixtures::openWith(saved, "open").permissions, kPrintAndCopy);
    // The owner password was never entered in this test, yet it still opens the saved file as
    // owner: saving has to carry over both passwords, not just the one used to unlock.
    EXPECT_TRUE(fixtures::openWith(saved, "owner").owner);
}

