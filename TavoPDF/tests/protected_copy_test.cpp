/*
 * Tests password-protected copies at two levels. The first tests call ProtectedCopy and ToolsModel
 * directly: drawing a password, naming the copy, encrypting the document's current state and
 * writing it to a private temporary folder. The later ones click the buttons of
 * SendProtectedCopySheet, which drives the same model. Written copies share one base folder on
 * disk, so a test can find a copy left by an earlier one; tests therefore compare folder listings
 * taken before and after, or write a copy of their own first. Desktop email is replaced for a
 * test's length by FakeEmail.
 */
#include "ui/SharedFolder.hpp"
#include "tools/ToolsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/Desktop.hpp"
#include "tools/ProtectedCopy.hpp"
#include "tools/SendProtectedCopySheet.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

namespace {

using fixtures::Session;

// A file that is missing or can't be opened reads as empty bytes, so a later check on its content
// or password fails instead of crashing.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists names rather than a count: a copy that was replaced by another shows up as a changed list
// even though the number of folders stays the same.
QStringList copyFolders() { return QDir(ProtectedCopy::baseFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

// The desktop's e-mail in place of the real one, for the length of a test.
struct FakeEmail {
    // The answer to whether email can be used at all, read at the time of the call, so a test may
    // change it after the sheet is made.
    bool available = true;
    // The result of starting an email. The message is recorded in `sent` even when this is false.
    bool starts = true;
    QList<Desktop::Email> sent;
    // These two initializers run before the constructor's body, so they hold the functions that
    // were in place before the fakes are installed.
    std::function<bool()> previousAvailable = Desktop::emailAvailable();
    std::function<bool(const Desktop::Email&)> previousCompose = Desktop::composeEmail();
    FakeEmail() {
        // Both fakes capture `this`, so the object must stay where it was made and outlive every
        // email the test starts; the destructor puts the earlier functions back.
        Desktop::emailAvailable() = [this] { return available; };
        Desktop::composeEmail() = [this](const Desktop::Email& email) {
            sent << email;
            return starts;
        };
    }
    ~FakeEmail() {
        Desktop::emailAvailable() = previousAvailable;
        Desktop::composeEmail() = previousCompose;
    }
};

}  // namespace

TEST(ProtectedCopy, PasswordsAreFourGroupsOfFiveUniformlyDrawn) {
    const QString alphabet = ProtectedCopy::alphabet();
    ASSERT_EQ(alphabet.size(), 31);
    // The 26 lowercase letters and 10 digits make 36; without i, l, o, 0 and 1 they are the 31
    // expected above.
    for (QChar excluded : QStringLiteral("ilo01ABCXYZ")) EXPECT_FALSE(alphabet.contains(excluded));
    // Rejection sampling: word × 31 below 2^64 mod 31 (16) in its low half is drawn again.
    struct Case {
        uint64_t word;
        std::optional<int> index;
    } cases[] = {{0, std::nullopt}, {1, 0}, {uint64_t(1) << 63, 15}, {~uint64_t(0), 30}};
    // The index is the high 64 bits of word × 31. For 2^63 the product is 15 × 2^64 + 2^63, giving
    // 15; for the largest word it is 31 × 2^64 − 31, giving 30. Word 1 has 31 in its low half,
    // just enough to be kept, while word 0 has 0 there and is refused.
    for (const Case& c : cases) EXPECT_EQ(ProtectedCopy::indexOf(c.word), c.index) << c.word;

    constexpr int kPasswords = 15500;  // 500 expected of each character at each position
    std::map<std::pair<int, QChar>, int> counts;
    for (int n = 0; n < kPasswords; ++n) {
        const QString password = ProtectedCopy::newPassword();
        ASSERT_EQ(password.size(), 23);
        for (int at = 0; at < 23; ++at) {
            // Four groups of five and three hyphens make 23 characters, with the hyphens at 5, 11
            // and 17.
            if (at == 5 || at == 11 || at == 17) {
                ASSERT_EQ(password[at], QLatin1Char('-'));
                continue;
            }
            ASSERT_TRUE(alphabet.contains(password[at])) << password.toStdString();
            ++counts[{at, password[at]}];
        }
    }
    // A character that never came up at some position would have no entry in the map, and the loop
    // below would not notice it; the 20 positions times 31 characters must all be there.
    EXPECT_EQ(counts.size(), 20u * 31u);
    // Each count lies within seven standard deviations (about 22) of 500.
    for (const auto& [key, count] : counts) EXPECT_NEAR(count, 500, 160) << key.first;
}

TEST(ProtectedCopy, NamedAfterTheDocument) {
    // Only the last suffix is dropped, so "Scan.2024.pdf" keeps its ".2024"; a name without a
    // suffix still gets ".pdf", and a document without a path is "Untitled".
    const std::pair<QString, QString> cases[] = {
        {"", "Untitled (protected).pdf"},
        {"/tmp/Report.pdf", "Report (protected).pdf"},
        {"/tmp/Scan.2024.pdf", "Scan.2024 (protected).pdf"},
        {"/tmp/notes", "notes (protected).pdf"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(Session(fixtures::makePdf(1), path).model.feature<ToolsModel>().protectedCopyName(), name);
}

TEST(ProtectedCopy, TheCopyOpensOnlyWithTheNewPasswordAndAllowsEverything) {
    Session s(fixtures::encrypt(fixtures::makePdf(2), "old-pass", "", PDFPermissions::all()), "/tmp/Report.pdf");
    ASSERT_TRUE(s.model.unlock("old-pass", false));
    // The engine's own encryption, read back by QPDF.
    s.engine.engine().protect = CoreBridge::realEngine().protect;
    // Unsaved changes go into the copy; the document keeps its bytes and history.
    s.model.rotatePages(true);
    // The rotation runs asynchronously. It has to land before the bytes are taken, or the
    // comparison below would see the rotation instead of an effect of the copy.
    fixtures::landEdits();
    const QByteArray before = s.document->data();
    const std::optional<QByteArray> copy = s.model.feature<ToolsModel>().protectedCopy("k7mq2-x9abc-def23-ghjk4");
    ASSERT_TRUE(copy);
    EXPECT_EQ(s.document->data(), before);
    // The one entry is the rotation: making a copy adds no undo step.
    EXPECT_EQ(s.undo.count(), 1);
    const fixtures::Opened opened = fixtures::openWith(*copy, "k7mq2-x9abc-def23-ghjk4");
    ASSERT_TRUE(opened.ok);
    EXPECT_TRUE(opened.encrypted);
    EXPECT_EQ(opened.pages, 2);
    EXPECT_EQ(opened.permissions, PDFPermissions::all());
    // Neither no password nor the document's former one opens the copy, so the old protection is
    // replaced and not added to.
    EXPECT_FALSE(fixtures::openWith(*copy, "").ok);
    EXPECT_FALSE(fixtures::openWith(*copy, "old-pass").ok);
}

TEST(ProtectedCopy, NoCopyWithoutTheDocumentOrItsOwner) {
    Session locked(fixtures::encrypt(fixtures::makePdf(1), "open", "owner", PDFPermissions::all()));
    // A document that is still locked gives no copy and asks nothing: the owner's prompt is for
    // documents that are open but restricted.
    EXPECT_FALSE(locked.model.feature<ToolsModel>().protectedCopy("long enough"));
    EXPECT_TRUE(locked.prompts.isEmpty());

    const QStringList before = copyFolders();
    // An empty user password lets the file open unasked, but with no permissions granted, so a
    // copy needs the owner password.
    Session restricted(fixtures::encrypt(fixtures::makePdf(1), "", "owner", PDFPermissions{}));
    EXPECT_FALSE(restricted.model.feature<ToolsModel>().writeProtectedCopy("long enough"));
    EXPECT_EQ(restricted.prompts, QStringList{"Only the document's owner can send a copy with a new password."});
    // The refusal comes before the temporary folder is touched: no new folder is made and an
    // earlier copy isn't cleared away.
    EXPECT_EQ(copyFolders(), before);
    restricted.answer = PasswordAnswer{"owner", false};
    EXPECT_TRUE(restricted.model.feature<ToolsModel>().writeProtectedCopy("long enough"));
}

TEST(ProtectedCopy, EachTemporaryCopyReplacesTheOneBeforeInAPrivateFolder) {
    Session s(fixtures::makePdf(1), "/tmp/Report.pdf");
    const std::optional<QString> first = s.model.feature<ToolsModel>().writeProtectedCopy("first password");
    const std::optional<QString> second = s.model.feature<ToolsModel>().writeProtectedCopy("second password");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(QFileInfo(*second).fileName(), "Report (protected).pdf");
    // Both copies have the same file name, so the separate folders are what keeps their paths
    // apart.
    EXPECT_NE(QFileInfo(*first).absolutePath(), QFileInfo(*second).absolutePath());
    EXPECT_FALSE(QFileInfo::exists(*first));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*first).absolutePath()));
    EXPECT_TRUE(fixtures::openWith(contents(*second), "second password").ok);
    EXPECT_EQ(copyFolders().size(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(ProtectedCopy::baseFolder()).constData(), &info), 0);
    // The mask drops the file type bits from the mode; what remains must be exactly read, write
    // and enter for the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ProtectedCopy, AFolderPlantedInItsPlaceIsLeftAlone) {
    QTemporaryDir elsewhere;

    {
        QFile keep(elsewhere.filePath("keep.txt"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("mine");
    }
    const QString base = ProtectedCopy::baseFolder();
    // The real folder has to go first, since a link can't be made where something already exists.
    QDir(base).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), base));
    // A link in place of the base folder is refused and not followed, so the folder it points to
    // keeps its file.
    EXPECT_THROW(ProtectedCopy::newFolder(), FileError);
    EXPECT_EQ(contents(elsewhere.filePath("keep.txt")), "mine");
    // Removes the link itself, not the folder behind it.
    QFile::remove(base);
    ASSERT_TRUE(QDir().mkdir(base));
    // This makes the mode 0705: a real folder this time, but open to other users, which is refused
    // as well.
    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    EXPECT_THROW(ProtectedCopy::newFolder(), FileError);
    QDir(base).removeRecursively();
    // With nothing in the way the base folder is made anew, which also leaves it usable for the
    // tests that follow.
    EXPECT_NO_THROW(ProtectedCopy::newFolder());
}

TEST(SendProtectedCopySheet, PasswordLengthCountsCharactersAsSeen) {
    Session s(fixtures::makePdf(1), "/tmp/Report.pdf");
    SendProtectedCopySheet sheet(&s.model);
    EXPECT_EQ(sheet.password().size(), 23);
    EXPECT_TRUE(sheet.messageLine()->isHidden());
    EXPECT_TRUE(sheet.saveButton()->isEnabled() && sheet.shareButton()->isEnabled() && sheet.emailButton()->isEnabled());
    EXPECT_EQ(sheet.explanationLabel()->text(),
              "TavoPDF makes a copy of “Report” that opens only with this password. Send the copy by email and the "
              "password another way, such as a text message.");
    // The minimum is 8 characters as a reader sees them, not UTF-16 units. Eight accented letters
    // are 16 units and pass. The family emoji is five code points and 8 units but one character,
    // so with six x's it counts 7 and fails despite its 14 units.
    struct Case {
        QString password;
        bool enough;
    } cases[] = {
        {"1234567", false},
        {"12345678", true},
        {QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), true},
        {QString::fromUtf8("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"), true},
        {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467xxxxxx"), false},
    };
    for (const Case& c : cases) {
        sheet.passwordField()->setText(c.password);
        EXPECT_EQ(sheet.saveButton()->isEnabled(), c.enough) << c.password.toStdString();
        EXPECT_EQ(sheet.emailButton()->isEnabled(), c.enough);
        EXPECT_EQ(sheet.messageLine()->isHidden(), c.enough);
        if (!c.enough) EXPECT_EQ(sheet.messageLine()->text(), "Use at least 8 characters.");
    }
    // The field still holds the last, too short password: copying works regardless of the length
    // rule that disables saving and emailing.
    sheet.copyButton()->click();
    EXPECT_EQ(sheet.copyButton()->text(), "Copied");
    EXPECT_EQ(QApplication::clipboard()->text(), sheet.password());
    sheet.generateButton()->click();
    // The label goes back because the clipboard no longer holds the password shown.
    EXPECT_EQ(sheet.copyButton()->text(), "Copy");
    EXPECT_EQ(sheet.password().size(), 23);
}

TEST(SendProtectedCopySheet, SavesSharesAndEmailsTheCopy) {
    QTemporaryDir dir;
    fixtures::RevealedFiles revealed;
    FakeEmail mail;
    Session s(fixtures::makePdf(1), "/tmp/Report.pdf");
    SendProtectedCopySheet sheet(&s.model);
    QString proposed;
    sheet.chooseFile = [&](const QString& name) {
        proposed = name;
        // An empty name stands for a cancelled file dialog; the sheet then stays as it was, with
        // nothing sent.
        return QString();
    };
    sheet.saveButton()->click();
    EXPECT_EQ(proposed, "Report (protected).pdf");
    EXPECT_FALSE(sheet.sent());

    const QString target = dir.filePath("For Ann.pdf");
    sheet.chooseFile = [&](const QString&) { return target; };
    sheet.passwordField()->setText("first-password");
    sheet.saveButton()->click();
    EXPECT_EQ(sheet.sent(), "Saved “For Ann.pdf”.");
    EXPECT_TRUE(sheet.explanationLabel()->text().startsWith("Saved “For Ann.pdf”. Now send the password another way"));
    EXPECT_TRUE(fixtures::openWith(contents(target), "first-password").ok);
    EXPECT_TRUE(sheet.cancelButton()->isHidden());
    EXPECT_TRUE(sheet.emailButton()->isHidden());
    EXPECT_FALSE(sheet.doneButton()->isHidden());
    // Once a copy is out, a new password can't be generated by a click, though the field can still
    // be edited by hand.
    EXPECT_FALSE(sheet.generateButton()->isEnabled());
    // Still editable after sending; the next copy uses the edited password.
    sheet.passwordField()->setText("second-password");
    sheet.shareButton()->click();
    EXPECT_EQ(sheet.sent(), "The copy is ready to share.");
    ASSERT_EQ(revealed.calls.size(), 1);
    const QString shared = revealed.calls[0].first();
    EXPECT_TRUE(fixtures::openWith(contents(shared), "second-password").ok);

    SendProtectedCopySheet mailing(&s.model);
    mailing.emailButton()->click();
    ASSERT_EQ(mail.sent.size(), 1);
    EXPECT_EQ(mail.sent[0].subject, "Report");
    EXPECT_EQ(mail.sent[0].body, "Here's “Report”. It opens with a password, which I'll send you separately.");
    EXPECT_TRUE(fixtures::openWith(contents(mail.sent[0].attachment), mailing.password()).ok);
    // The copy made for the email replaced the one shared before, as both go through the temporary
    // folder. The shared file's content therefore had to be checked before this sheet was used.
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_EQ(mailing.sent(), "The copy is in a new email.");
}

TEST(SendProtectedCopySheet, FailuresAreSaidInRed) {
    fixtures::RevealedFiles revealed;
    FakeEmail mail;
    Session s(fixtures::makePdf(1));
    {
        mail.available = false;
        // Puts one known copy in the folder. If the unavailable email wrote a copy anyway, this
        // one would be replaced and the listing would change.
        s.model.feature<ToolsModel>().writeProtectedCopy("clear the folder");
        const QStringList before = copyFolders();
        SendProtectedCopySheet sheet(&s.model);
        sheet.emailButton()->click();
        EXPECT_EQ(sheet.messageLine()->text(), "Email isn't available. Use Share… or Save… instead.");
        EXPECT_EQ(copyFolders(), before);
        mail.available = true;
        // Now email is available but fails to start, which gets a message of its own and doesn't
        // count as sent.
        mail.starts = false;
        sheet.emailButton()->click();
        EXPECT_EQ(sheet.messageLine()->text(), "Email isn't set up on this computer. Use Share… or Save… instead.");
        EXPECT_FALSE(sheet.sent());
    }
    {
        QTemporaryDir dir;
        SendProtectedCopySheet sheet(&s.model);
        // The folder "missing" doesn't exist, so the copy is made but can't be written.
        sheet.chooseFile = [&](const QString&) { return dir.filePath("missing/copy.pdf"); };
        sheet.saveButton()->click();
        EXPECT_TRUE(sheet.messageLine()->text().startsWith("TavoPDF couldn't save the copy. The file “copy.pdf”"))
            << sheet.messageLine()->text().toStdString();
        // Here making the copy fails, before there is a file to reveal; the engine's own message
        // ends the sentence shown.
        s.engine.engine().protect = [](const QByteArray&, const QString&, const QString&,
                                        const PDFPermissions&) -> QByteArray { throw fixtures::EngineFailure(); };
        sheet.shareButton()->click();
        EXPECT_EQ(sheet.messageLine()->text(), "TavoPDF couldn't make the copy. Broken.");
        EXPECT_TRUE(revealed.calls.isEmpty());
    }
    {
        Session restricted(fixtures::encrypt(fixtures::makePdf(1), "", "owner", PDFPermissions{}));
        SendProtectedCopySheet sheet(&restricted.model);
        sheet.shareButton()->click();
        EXPECT_EQ(restricted.prompts.size(), 1);
        // Not getting past the owner's prompt is no failure: the sheet shows no message and simply
        // stays unsent.
        EXPECT_TRUE(sheet.messageLine()->isHidden());
        EXPECT_FALSE(sheet.sent());
        EXPECT_TRUE(revealed.calls.isEmpty());
    }
}
