/*
 * Covers document passwords from storage to dialogs. A password store keeps entries by account,
 * and the model looks them up when a locked or restricted document is attached, then updates or
 * drops them as protection changes. UnlockView takes a typed password for a locked document, and
 * SetPasswordSheet sets, changes or removes protection. The session supplies an in-memory store
 * and an engine whose functions can be replaced, so failures and missing document IDs can be
 * produced at will. The choice to remember passwords lives in QSettings and outlasts a single
 * test, so tests that depend on it write it first.
 */
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "ui/ThemeStore.hpp"
#include "window/PasswordSheet.hpp"
#include "window/UnlockView.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

namespace {

const PDFPermissions kPrintOnly{true, true, false, false, false, false, false};

// With attach set to false the model isn't attached yet, so a test can fill the store or replace
// engine functions before attach() looks for passwords.
struct Session : fixtures::Session {
    explicit Session(const QByteArray& bytes, const QString& path = "/tmp/Report.pdf", bool attach = true)
        : fixtures::Session(bytes, path, attach) {}
    // The optional is dereferenced unchecked, so call this only while the document has an ID or a
    // path to make an account from.
    QString account(DocumentViewModel::PasswordKind kind) { return *model.passwordAccount(kind); }
};

// The password "open" is for reading and "owner" is the one that also lifts the limits of
// kPrintOnly.
QByteArray lockedFile() { return fixtures::encrypt(fixtures::makePdf(1), "open", "owner", kPrintOnly); }

}  // namespace

TEST(MemoryPasswords, KeepsOnePasswordPerAccount) {
    MemoryPasswords store;
    EXPECT_FALSE(store.password("open x"));
    store.save("one", "open x", "label");
    // The account alone is the key: "two" replaces "one" even though the label differs.
    store.save("two", "open x", "other label");
    EXPECT_EQ(store.items.size(), 1u);
    EXPECT_EQ(store.password("open x"), "two");
    store.forget("open x");
    // This account was never saved; forgetting it must do no harm.
    store.forget("open y");
    EXPECT_TRUE(store.items.empty());
}

TEST(RememberedPasswords, AccountsUseTheDocumentIdThenThePath) {
    Session s(fixtures::makePdf(1));
    const auto id = CoreBridge::engine().documentId(s.document->data());
    ASSERT_TRUE(id);
    // An account is the kind, a space and the document ID, so the same file keeps its account when
    // it moves to another path.
    EXPECT_EQ(s.account(DocumentViewModel::PasswordKind::Open), "open " + *id);
    // With no ID from the engine the path takes its place in the account.
    s.engine.engine().documentId = [](const QByteArray&) { return std::optional<QString>(); };
    EXPECT_EQ(s.account(DocumentViewModel::PasswordKind::Owner), "owner /tmp/Report.pdf");
    // Neither an ID nor a path is left, so there is no account, and remember() has to store
    // nothing instead of filing the password under a bare kind.
    s.model.attach(s.document.get(), &s.undo, QString());
    EXPECT_FALSE(s.model.passwordAccount(DocumentViewModel::PasswordKind::Open));
    s.model.remember("secret", DocumentViewModel::PasswordKind::Open);
    EXPECT_TRUE(s.store->items.empty());
    EXPECT_EQ(DocumentViewModel::passwordKind("owner"), DocumentViewModel::PasswordKind::Owner);
    // Kind names are matched with their case: "owner" is known, "Owner" is not.
    EXPECT_FALSE(DocumentViewModel::passwordKind("Owner"));
}

TEST(RememberedPasswords, LockedDocumentOpensWithItsRememberedPasswords) {
    Session s(lockedFile(), "/tmp/Report.pdf", false);
    // Without a document ID the accounts are made from the path.
    s.engine.engine().documentId = [](const QByteArray&) { return std::optional<QString>(); };
    s.store->items = {{"open /tmp/Report.pdf", "open"}, {"owner /tmp/Report.pdf", "owner"}};
    // Attaching alone does the work: "open" unlocks the document, "owner" lifts its restrictions,
    // and both entries stay in the store because both were right.
    s.model.attach(s.document.get(), &s.undo, "/tmp/Report.pdf");
    EXPECT_FALSE(s.document->isLocked());
    EXPECT_FALSE(s.document->restrictions());
    EXPECT_EQ(s.store->items.size(), 2u);
}

TEST(RememberedPasswords, OnlyAWrongPasswordIsForgotten) {
    Session s(lockedFile(), "/tmp/Report.pdf", false);
    s.engine.engine().documentId = [](const QByteArray&) { return std::optional<QString>(); };
    s.store->items = {{"open /tmp/Report.pdf", "stale"}, {"owner /tmp/Report.pdf", "owner"}};
    // The password "stale" is refused, so its entry is dropped and the document stays locked. The
    // owner entry has not been proved wrong and must survive.
    s.model.attach(s.document.get(), &s.undo, "/tmp/Report.pdf");
    EXPECT_TRUE(s.document->isLocked());
    EXPECT_EQ(s.store->items.count("open /tmp/Report.pdf"), 0u);
    EXPECT_EQ(s.store->items.count("owner /tmp/Report.pdf"), 1u);  // not tried while locked

    // An engine failure says nothing about the password: it stays.
    auto other = PDFFileDocument::read(lockedFile());
    // The right password goes back in, so the failure that follows can only come from the engine.
    s.store->items["open /tmp/Report.pdf"] = "open";
    s.engine.engine().unlock = [](const QByteArray&, const QString&) -> CoreBridge::Unlocked {
        throw fixtures::EngineFailure();
    };
    DocumentViewModel model;
    // This second model shares the session's store, so an entry it wrongly dropped would be
    // missing from s.store.
    model.passwords = s.store;
    model.attach(other.get(), nullptr, "/tmp/Report.pdf");
    EXPECT_TRUE(other->isLocked());
    EXPECT_EQ(s.store->items.count("open /tmp/Report.pdf"), 1u);
}

TEST(RememberedPasswords, DocumentNeitherLockedNorRestrictedIsLeftAlone) {
    Session s(fixtures::makePdf(1), "/tmp/Report.pdf", false);
    int lookups = 0;
    // Counts lookups and answers each at once with no password. Saving and forgetting do nothing,
    // as only the number of questions matters here.
    struct CountingStore : PasswordStore {
        int* lookups;
        void password(const QString&, Found found) override {
            ++*lookups;
            found(std::nullopt);
        }
        void save(const QString&, const QString&, const QString&) override {}
        void forget(const QString&) override {}
        bool canStore() const override { return true; }
    };
    auto store = std::make_shared<CountingStore>();
    // The store increments through this pointer, so it has to be set before attach() can cause a
    // lookup.
    store->lookups = &lookups;
    s.model.passwords = store;
    s.model.attach(s.document.get(), &s.undo, "/tmp/Report.pdf");
    EXPECT_EQ(lookups, 0);
}

TEST(RememberedPasswords, ProtectionChangesReplaceOnlyPasswordsAlreadyRemembered) {
    Session s(fixtures::makePdf(1));
    const QString open = s.account(DocumentViewModel::PasswordKind::Open);
    const QString owner = s.account(DocumentViewModel::PasswordKind::Owner);
    s.model.setProtection("new", "", kPrintOnly);
    // Setting a password doesn't start remembering it: with no entry for the account beforehand,
    // none is made.
    EXPECT_TRUE(s.store->items.empty());
    EXPECT_EQ(s.undo.undoText(), "Set Password");
    EXPECT_EQ(s.document->protection(), PDFFileDocument::Protection::withPassword("new"));

    // Now both accounts have an entry, so the next change has something to replace and something
    // to forget.
    s.store->items = {{open, "old"}, {owner, "old owner"}};
    s.model.setProtection("newer", "", kPrintOnly);
    EXPECT_EQ(s.store->items[open], "newer");
    EXPECT_EQ(s.store->items.count(owner), 0u);  // owner field empty: forgotten

    s.store->items[owner] = "boss";
    s.model.removePassword();
    EXPECT_EQ(s.undo.undoText(), "Remove Password");
    // Removing protection forgets both kinds, the open password "newer" and the owner password
    // "boss".
    EXPECT_TRUE(s.store->items.empty());
    EXPECT_FALSE(s.model.isProtected());
    // Removal is an ordinary undo step, so undoing it brings the protection back.
    s.undo.undo();
    EXPECT_TRUE(s.model.isProtected());
}

TEST(UnlockView, WrongPasswordShowsTheStatusAndEmptiesTheField) {
    Session s(lockedFile());
    // This goes to the application's settings and not to the session, so the value stays until
    // another test writes it.
    QSettings().setValue("rememberPasswords", false);
    UnlockView view(&s.model, "Report.pdf");
    EXPECT_FALSE(view.openButton()->isEnabled());
    view.open();  // nothing typed: nothing tried
    EXPECT_FALSE(view.wrong());
    view.passwordField()->setText("nope");
    EXPECT_TRUE(view.openButton()->isEnabled());
    view.open();
    // The wrong state and its message have to outlast the emptying of the field, although that
    // changes the text too. The empty field then disables the button again.
    EXPECT_TRUE(view.wrong());
    EXPECT_EQ(view.statusLine()->text(), "That password doesn't open this document.");
    EXPECT_TRUE(view.passwordField()->text().isEmpty());
    EXPECT_FALSE(view.openButton()->isEnabled());
    EXPECT_TRUE(s.document->isLocked());
}

TEST(UnlockView, RightPasswordUnlocksAndIsRememberedWhenAsked) {
    Session s(lockedFile());
    QSettings().setValue("rememberPasswords", true);
    UnlockView view(&s.model, "Report.pdf");
    EXPECT_TRUE(view.rememberToggle()->isChecked());
    // The owner password is typed in the ordinary field. It unlocks the document and also leaves
    // it without restrictions, which "open" would not do.
    view.passwordField()->setText("owner");
    view.open();
    EXPECT_FALSE(view.wrong());
    EXPECT_FALSE(s.document->isLocked());
    EXPECT_FALSE(s.document->restrictions());
    ASSERT_EQ(s.store->items.size(), 1u);
    // The entry is filed under the open account even though the text was the owner password, so
    // the next attach() finds it while the document is still locked.
    EXPECT_TRUE(s.store->items.begin()->first.startsWith("open "));
    view.rememberToggle()->setChecked(false);
    // Changing the toggle writes the setting at once, with no further attempt to open needed.
    EXPECT_FALSE(QSettings().value("rememberPasswords").toBool());
}

TEST(UnlockView, SaysSoWhenNoPasswordStoreCanKeepThePassword) {
    QSettings().setValue("rememberPasswords", true);
    for (const bool available : {true, false}) {
        Session s(lockedFile());
        s.store->available = available;
        UnlockView view(&s.model, "Report.pdf");
        // A widget counts as visible only when its window is shown, so the check on the note needs
        // this call first.
        view.show();
        EXPECT_EQ(view.storeMissingNote()->isVisible(), !available) << available;
        EXPECT_EQ(view.rememberToggle()->isEnabled(), available) << available;
        view.passwordField()->setText("open");
        // Unlocking has to work with or without a store. Only the saving depends on it: one entry
        // when it is available, none when it isn't, although the setting says to remember.
        view.open();
        EXPECT_FALSE(s.document->isLocked());
        EXPECT_EQ(s.store->items.size(), available ? 1u : 0u) << available;
    }
    // The choice itself is kept for when a store runs again.
    EXPECT_TRUE(QSettings().value("rememberPasswords").toBool());
}

TEST(UnlockView, OtherFailuresAreReportedAndCountAsFailedAttempts) {
    Session s(lockedFile());
    // The typed password is the right one, so wrong() becoming true below comes from the engine's
    // exception alone, which is also passed on to the session's errors.
    s.engine.engine().unlock = [](const QByteArray&, const QString&) -> CoreBridge::Unlocked {
        throw fixtures::EngineFailure();
    };
    UnlockView view(&s.model, "Report.pdf");
    view.passwordField()->setText("open");
    view.open();
    EXPECT_TRUE(view.wrong());
    EXPECT_EQ(s.errors, QStringList{"TavoPDF couldn't open this document. Broken."});
}

TEST(SetPasswordSheet, ProblemLineAndDefaultButtonFollowTheFields) {
    Session s(fixtures::makePdf(1));
    SetPasswordSheet sheet(&s.model);
    EXPECT_EQ(sheet.defaultButton()->text(), "Set Password");
    // The document has no protection yet, so the sheet has no remove button and this is a null
    // pointer.
    EXPECT_EQ(sheet.removeButton(), nullptr);
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    // With nothing to report the problem text is a single space, not an empty string, so isEmpty()
    // can't be used to test for it.
    EXPECT_EQ(sheet.problem(), " ");

    sheet.passwordField()->setText("a");
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    // A mismatch isn't reported while the verify field is still empty; the button is merely
    // disabled. Once "b" is typed there, the message appears.
    EXPECT_EQ(sheet.problem(), " ");
    sheet.verifyField()->setText("b");
    EXPECT_EQ(sheet.problem(), "The passwords don't match.");
    sheet.verifyField()->setText("a");
    EXPECT_TRUE(sheet.defaultButton()->isEnabled());
    sheet.passwordField()->setText(QString::fromUtf8("e\xCC\x81"));  // e and a combining accent
    sheet.verifyField()->setText(QString::fromUtf8("\xC3\xA9"));      // the precomposed letter
    // The two spellings differ in code points but are canonically equivalent in Unicode, so the
    // comparison must normalize them first.
    EXPECT_TRUE(sheet.openOK());
    sheet.passwordField()->setText("a");
    sheet.verifyField()->setText("a");

    sheet.restrictToggle()->setChecked(true);
    // Restricting asks for an owner password as well, so valid open passwords are no longer
    // enough.
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
    sheet.ownerField()->setText("a");
    // The owner password equals the open password "a". That is reported even before its own verify
    // field has been filled in.
    EXPECT_EQ(sheet.problem(), "The owner password must be different, or anyone who can open it can change it.");
    sheet.ownerField()->setText("b");
    sheet.verifyOwnerField()->setText("c");
    EXPECT_EQ(sheet.problem(), "The owner passwords don't match.");
    sheet.verifyOwnerField()->setText("b");
    EXPECT_EQ(sheet.problem(), " ");
    EXPECT_TRUE(sheet.defaultButton()->isEnabled());

    sheet.requireOpenToggle()->setChecked(false);
    sheet.restrictToggle()->setChecked(false);
    // With both options off there is nothing to set, so the button is disabled even though the
    // fields still hold matching text.
    EXPECT_FALSE(sheet.defaultButton()->isEnabled());
}

TEST(SetPasswordSheet, PermissionTogglesAndTheResultingProtection) {
    Session s(fixtures::makePdf(1));
    SetPasswordSheet sheet(&s.model);
    EXPECT_EQ(sheet.permissions(), (PDFPermissions{true, true, false, true, false, true, false}));
    // Allowing notes includes filling in forms, so the forms toggle is locked while this one is
    // on. Switching it off again hands the forms toggle back, still checked.
    sheet.permissionToggle("Add notes and markup")->click();
    EXPECT_TRUE(sheet.permissions().annotate);
    EXPECT_FALSE(sheet.permissionToggle("Fill in forms")->isEnabled());
    sheet.permissionToggle("Add notes and markup")->click();
    EXPECT_TRUE(sheet.permissionToggle("Fill in forms")->isEnabled());
    EXPECT_TRUE(sheet.permissions().fillForms);
    // High-quality printing depends on printing, so turning off Print clears both flags.
    sheet.permissionToggle("Print")->click();
    EXPECT_FALSE(sheet.permissions().print);
    EXPECT_FALSE(sheet.permissions().printHighQuality);

    sheet.requireOpenToggle()->setChecked(false);
    sheet.restrictToggle()->setChecked(true);
    sheet.ownerField()->setText("boss");
    sheet.verifyOwnerField()->setText("boss");
    sheet.submit();
    // No open password is required here, so the protection has an empty one and only "boss" guards
    // the permissions chosen above.
    EXPECT_EQ(s.document->protection(), PDFFileDocument::Protection::restricted("", "boss", sheet.permissions()));

    // The button text and the remove button depend on whether the document is protected, so a new
    // sheet is made after the submit.
    SetPasswordSheet again(&s.model);
    EXPECT_EQ(again.defaultButton()->text(), "Change Password");
    ASSERT_NE(again.removeButton(), nullptr);
}

TEST(SetPasswordSheet, ReturnReachesOnlyTheSetButtonAndEscapeCancels) {
    Session s(fixtures::makePdf(1));
    s.model.setProtection("old", "", PDFPermissions::all());
    // Kept as the reference for the key presses below that must change nothing.
    const auto before = s.document->protection();
    ASSERT_TRUE(s.model.isProtected());

    SetPasswordSheet sheet(&s.model);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    // Keyboard focus depends on the window being active, so the key presses have to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
        if (button == sheet.defaultButton()) continue;
        EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
        // Qt turns on autoDefault for push buttons inside a dialog, and such a button takes over
        // Return when it has focus. It therefore has to be off as well as isDefault().
        EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
    }
    EXPECT_TRUE(sheet.defaultButton()->isDefault());
    // Typing can begin at once; Return with nothing typed changes nothing.
    EXPECT_EQ(QApplication::focusWidget(), sheet.passwordField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(s.document->protection(), before);
    EXPECT_TRUE(sheet.isVisible());
    // Not even on the focused "Remove Password" button.
    sheet.removeButton()->setFocus();
    QTest::keyClick(sheet.removeButton(), Qt::Key_Return);
    EXPECT_EQ(s.document->protection(), before);
    EXPECT_TRUE(sheet.isVisible());

    // Valid passwords: Return is "Change Password".
    QTest::keyClicks(sheet.passwordField(), "new");
    QTest::keyClicks(sheet.verifyField(), "new");
    sheet.verifyField()->setFocus();
    // The key goes to a line edit, so the dialog has to pass it on to its default button, which
    // submits and closes the sheet as accepted.
    QTest::keyClick(sheet.verifyField(), Qt::Key_Return);
    EXPECT_EQ(s.document->protection(), PDFFileDocument::Protection::withPassword("new"));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    SetPasswordSheet again(&s.model);
    again.show();
    QApplication::setActiveWindow(&again);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&again));
    QTest::keyClicks(again.passwordField(), "newer");
    // Escape has to throw away the typed text: the sheet closes as rejected and the protection
    // remains "new" from the first sheet.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(again.isVisible());
    EXPECT_EQ(again.result(), QDialog::Rejected);
    EXPECT_EQ(s.document->protection(), PDFFileDocument::Protection::withPassword("new"));
}

TEST(SetPasswordSheet, EveryControlGetsItsHeightAtEveryTextSize) {
    Session s(fixtures::makePdf(1));
    // A protected document makes the sheet show its remove button too, so that button is measured
    // with the rest.
    s.model.setProtection("old", "", PDFPermissions::all());
    ThemeStore& themes = ThemeStore::shared();
    // The theme store is shared, so the size in use is kept here and restored after the loop.
    const TextSize was = themes.textSize();
    for (TextSize size : allTextSizes()) {
        themes.setTextSize(size);
        SetPasswordSheet sheet(&s.model);
        themes.themedSheet(&sheet);
        sheet.show();
        sheet.restrictToggle()->setChecked(true);
        sheet.passwordField()->setText("same");
        sheet.ownerField()->setText("same");  // the longest problem line
        // Layout changes from the toggle and the new text are handled by posted events, so the
        // sizes read below would be out of date without this.
        QApplication::processEvents();
        for (QWidget* w : sheet.findChildren<QWidget*>()) {
            if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) ||
                                     qobject_cast<QAbstractButton*>(w)))
                continue;
            // Wrapped text needs more height the narrower it gets, so such a widget is asked about
            // its actual width. The others are held to their size hint.
            const int needed = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
            const std::string what = title(size).toStdString() + ": " + w->metaObject()->className() + " " +
                                     w->property("text").toString().toStdString();
            EXPECT_GE(w->height(), needed) << what;
            // Width is checked only where height doesn't depend on it, since wrapping text can
            // make up for a narrow width by growing taller.
            if (!w->hasHeightForWidth()) EXPECT_GE(w->width(), w->minimumSizeHint().width()) << what;
        }
    }
    themes.setTextSize(was);
}
