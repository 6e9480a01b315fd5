/*
 * Takes PDFs through round trips: bytes go in through read, change through apply or setProtection,
 * and come out of snapshot().fileBytes(), which the tests open again with several passwords to see
 * what a reader of the file gets. An untouched document must give back the bytes it was read from,
 * while an edited one is encrypted again under the protection it holds at that moment. Undo must
 * restore the data, the parsed pages and the protection alike. The last test stands apart and
 * checks the life of a temporary folder.
 */
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "support/app_fixtures.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The flags are positional, with the first and the fourth set, so reordering the members of
// PDFPermissions changes what this means. The mix of true and false keeps a result of everything
// allowed or everything denied from passing as equal.
const PDFPermissions kPrintAndCopy{true, false, false, true, false, false, false};

// Turns only page index 0, by a quarter clockwise, so callers can recognise the edit later as a
// pageRotation(0) of 90.
QByteArray rotated(const QByteArray& pdf) { return CoreBridge::engine().rotatePages(pdf, {0}, true); }

class PDFFileDocumentTest : public ::testing::Test {
protected:
    // Some tests replace an engine function with one that throws and don't put it back. They rely
    // on gtest building a new fixture object, and so a new FakeEngine, for each test.
    fixtures::FakeEngine engine;
};

}  // namespace

TEST_F(PDFFileDocumentTest, PlainFileOpensUnprotectedAndWritesItsBytes) {
    const QByteArray plain = fixtures::makePdf(2);
    auto document = PDFFileDocument::read(plain);
    EXPECT_FALSE(document->isLocked());
    EXPECT_EQ(document->protection(), PDFFileDocument::Protection::none());
    EXPECT_FALSE(document->restrictions());
    EXPECT_EQ(document->pdf()->pageCount(), 2);
    EXPECT_EQ(document->snapshot().fileBytes(), plain);
    EXPECT_EQ(engine.calls, 0);  // a plain file needs no engine call
}

TEST_F(PDFFileDocumentTest, UnreadableBytesFailWithTheCorruptFileError) {
    EXPECT_THROW(PDFFileDocument::read(QByteArray("not a pdf")), PDFFileDocument::CorruptFileError);
    // A path that can't be read gives the same error type as bytes that can't be parsed, so
    // callers need one handler for both.
    EXPECT_THROW(PDFFileDocument::readFile("/nonexistent/file.pdf"), PDFFileDocument::CorruptFileError);
}

TEST_F(PDFFileDocumentTest, OwnerRestrictedFileOpensUnlockedWithRestrictionsAndSavesAsRead) {
    // The empty open password lets anyone open the file without a prompt. Only the owner password,
    // which differs from it, lifts the permissions.
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(2), "", "owner", kPrintAndCopy);
    auto document = PDFFileDocument::read(file);
    EXPECT_FALSE(document->isLocked());
    ASSERT_TRUE(document->restrictions());
    EXPECT_EQ(*document->restrictions(), kPrintAndCopy);
    EXPECT_EQ(document->protection().kind, PDFFileDocument::Protection::Kind::Original);
    EXPECT_EQ(document->protection().method, "AES-256");
    EXPECT_EQ(document->pdf()->pageCount(), 2);
    // The pages come from a decrypted copy, while protection() still remembers how the file was
    // encrypted.
    EXPECT_FALSE(document->pdf()->isEncrypted());

    // Unchanged: the file exactly as read, without asking the engine.
    engine.calls = 0;
    EXPECT_EQ(document->snapshot().fileBytes(), file);
    // Counted from the reset above, so calls made while opening the file don't matter.
    EXPECT_EQ(engine.calls, 0);

    // Edited and saved: the same passwords and permissions as before.
    EditHistory undo;
    document->apply(rotated(document->data()), "Rotate Clockwise", &undo);
    const QByteArray saved = document->snapshot().fileBytes();
    EXPECT_NE(saved, file);
    const auto anyone = fixtures::openWith(saved, "");
    EXPECT_TRUE(anyone.ok);
    EXPECT_TRUE(anyone.encrypted);
    // The empty password must still give no owner rights. If the save had used it for both roles,
    // anyone could lift the restrictions.
    EXPECT_FALSE(anyone.owner);
    EXPECT_EQ(anyone.permissions, kPrintAndCopy);
    EXPECT_TRUE(fixtures::openWith(saved, "owner").owner);
    // Decrypts the saved file and looks for the turned page, which shows that the edit itself was
    // written and not just the old protection.
    auto reopened = DisplayDocument::display(CoreBridge::engine().unlock(saved, "").pdf);
    EXPECT_EQ(reopened->pageRotation(0), 90);

    // Undone back to the state as read: written exactly as read again.
    undo.undo();
    // Equal to the last byte means the file as read is handed back, not encrypted anew: AES-256
    // encryption in PDF draws random salts, so a second pass would give other bytes.
    EXPECT_EQ(document->snapshot().fileBytes(), file);
}

TEST_F(PDFFileDocumentTest, LockedFileOpensLockedAndUnlocksWithItsPassword) {
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(3), "open", "owner", kPrintAndCopy);
    auto document = PDFFileDocument::read(file);
    EXPECT_TRUE(document->isLocked());
    EXPECT_EQ(document->data(), file);
    // While locked, the document reports no protection and no restrictions although its bytes are
    // encrypted. Check isLocked() before reading either of them as a statement about the file.
    EXPECT_EQ(document->protection(), PDFFileDocument::Protection::none());
    EXPECT_FALSE(document->restrictions());
    // Saved while locked: the encrypted bytes as they are.
    EXPECT_EQ(document->snapshot().fileBytes(), file);

    // Connected after read, so it counts only what unlock emits: nothing for a wrong password, one
    // signal for the right one.
    QSignalSpy pdfChanged(document.get(), &PDFFileDocument::pdfChanged);
    EXPECT_FALSE(document->unlock("wrong"));
    EXPECT_TRUE(document->isLocked());
    EXPECT_EQ(pdfChanged.count(), 0);

    EXPECT_TRUE(document->unlock("open"));
    EXPECT_FALSE(document->isLocked());
    EXPECT_EQ(pdfChanged.count(), 1);
    EXPECT_EQ(document->pdf()->pageCount(), 3);
    ASSERT_TRUE(document->restrictions());
    EXPECT_EQ(*document->restrictions(), kPrintAndCopy);
    EXPECT_EQ(document->protection().password, "open");
    // The encrypted bytes stay with the protection after unlocking.
    EXPECT_EQ(document->protection().file, file);
    EXPECT_TRUE(document->unlock("anything"));  // no longer locked

    // The owner password typed instead opens without restrictions.
    auto asOwner = PDFFileDocument::read(file);
    EXPECT_TRUE(asOwner->unlock("owner"));
    // The password that was typed decides the restrictions: the same file has them with "open" and
    // none with "owner".
    EXPECT_FALSE(asOwner->restrictions());
}

TEST_F(PDFFileDocumentTest, UnlockAsOwnerLiftsRestrictionsAndLaterWritesUseTheOwnerPassword) {
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(1), "open", "owner", kPrintAndCopy);
    auto document = PDFFileDocument::read(file);
    ASSERT_TRUE(document->unlock("open"));
    // The open password is valid for the file but not for this call, which returns false and
    // leaves the restrictions in place.
    EXPECT_FALSE(document->unlockAsOwner("open"));
    EXPECT_TRUE(document->restrictions());
    EXPECT_TRUE(document->unlockAsOwner("owner"));
    EXPECT_FALSE(document->restrictions());
    // The owner password replaces "open" as the remembered one, since the next write needs it to
    // encrypt the file with its old settings.
    EXPECT_EQ(document->protection().password, "owner");

    document->apply(rotated(document->data()), "Rotate Clockwise", nullptr);
    const QByteArray saved = document->snapshot().fileBytes();
    EXPECT_TRUE(fixtures::openWith(saved, "open").ok);
    // Lifting the restrictions holds for the open document only. The saved file still treats a
    // reader with "open" as a restricted user and still refuses the empty password.
    EXPECT_FALSE(fixtures::openWith(saved, "open").owner);
    EXPECT_FALSE(fixtures::openWith(saved, "").ok);

    auto plain = PDFFileDocument::read(fixtures::makePdf(1));
    // A file without encryption has no owner password to match, so the answer is false for any
    // text.
    EXPECT_FALSE(plain->unlockAsOwner("owner"));
}

TEST_F(PDFFileDocumentTest, EncryptedFileThatCannotBeExaminedFailsToOpen) {
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(1), "", "owner", kPrintAndCopy);
    // Replaced once the file exists, so that the failure falls into read. The engine's own
    // exception must reach the caller, rather than a document opening with its restrictions
    // unknown.
    engine.engine().securityInfo = [](const QByteArray&) -> CoreBridge::SecurityInfo { throw fixtures::EngineFailure(); };
    EXPECT_THROW(PDFFileDocument::read(file), fixtures::EngineFailure);
}

TEST_F(PDFFileDocumentTest, UndoAndRedoRestoreWholeBytesUnderTheActionName) {
    auto document = PDFFileDocument::read(fixtures::makePdf(2));
    const QByteArray first = document->data();
    const QByteArray second = rotated(first);
    EditHistory undo;
    // apply makes the change itself as well as recording it, so the new bytes are there without a
    // redo.
    document->apply(second, "Rotate Clockwise", &undo);
    EXPECT_EQ(document->data(), second);
    EXPECT_EQ(document->pdf()->pageRotation(0), 90);
    EXPECT_EQ(undo.undoText(), "Rotate Clockwise");

    undo.undo();
    // Undo has to swap both the bytes and the pages parsed from them. If only data() went back,
    // the view would go on showing the turned page.
    EXPECT_EQ(document->data(), first);
    EXPECT_EQ(document->pdf()->pageRotation(0), 0);
    EXPECT_EQ(undo.redoText(), "Rotate Clockwise");
    undo.redo();
    EXPECT_EQ(document->data(), second);
    EXPECT_EQ(document->pdf()->pageRotation(0), 90);
}

TEST_F(PDFFileDocumentTest, ApplyRefusesBytesThatDoNotParseAndChangesNothing) {
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    const QByteArray before = document->data();
    // Kept to compare identity afterwards: a refused change must leave the same parsed document in
    // place, not an equal one parsed again.
    const auto pdfBefore = document->pdf();
    EditHistory undo;
    EXPECT_THROW(document->apply(QByteArray("garbage"), "Rotate Clockwise", &undo), PDFFileDocument::CorruptFileError);
    EXPECT_EQ(document->data(), before);
    EXPECT_EQ(document->pdf(), pdfBefore);
    // The bytes must be parsed before a step is recorded, or a refused edit would leave an undo
    // step with nothing behind it.
    EXPECT_EQ(undo.count(), 0);

    // Without an undo stack the change happens and nothing is registered.
    document->apply(rotated(before), "Rotate Clockwise", nullptr);
    EXPECT_NE(document->data(), before);
}

TEST_F(PDFFileDocumentTest, ProtectionChangesAreUndoableAndDecideHowTheFileIsWritten) {
    const QByteArray file = fixtures::encrypt(fixtures::makePdf(1), "", "owner", kPrintAndCopy);
    auto document = PDFFileDocument::read(file);
    const auto original = document->protection();
    EditHistory undo;
    // Changes no page. Only the way the next snapshot is written differs, which is why the checks
    // look at fileBytes().
    document->setProtection(PDFFileDocument::Protection::none(), "Remove Password", &undo);
    EXPECT_EQ(undo.undoText(), "Remove Password");
    const auto plain = fixtures::openWith(document->snapshot().fileBytes(), "");
    EXPECT_TRUE(plain.ok);
    EXPECT_FALSE(plain.encrypted);
    undo.undo();
    EXPECT_EQ(document->protection(), original);
    EXPECT_EQ(document->snapshot().fileBytes(), file);

    // An open password only: everything allowed, the owner password is the same.
    document->setProtection(PDFFileDocument::Protection::withPassword("secret"), "Set Password", &undo);
    const QByteArray withPassword = document->snapshot().fileBytes();
    EXPECT_FALSE(fixtures::openWith(withPassword, "").ok);
    const auto opened = fixtures::openWith(withPassword, "secret");
    EXPECT_TRUE(opened.owner);
    EXPECT_EQ(opened.permissions, PDFPermissions::all());

    // The arguments are the open password, the owner password and the permissions. With the first
    // one empty the file opens for anyone, but without owner rights.
    document->setProtection(PDFFileDocument::Protection::restricted("", "boss", kPrintAndCopy), "Set Password", &undo);
    const auto restricted = fixtures::openWith(document->snapshot().fileBytes(), "");
    EXPECT_TRUE(restricted.ok);
    EXPECT_FALSE(restricted.owner);
    EXPECT_EQ(restricted.permissions, kPrintAndCopy);
}

TEST_F(PDFFileDocumentTest, ProtectionEqualityComparesCaseAndPayload) {
    using P = PDFFileDocument::Protection;
    EXPECT_EQ(P::withPassword("a"), P::withPassword("a"));
    EXPECT_FALSE(P::withPassword("a") == P::withPassword("b"));
    // Both hold no password text, so the kind has to be compared too. An empty password is not the
    // same as no protection.
    EXPECT_FALSE(P::withPassword("") == P::none());
    EXPECT_FALSE(P::restricted("", "o", PDFPermissions::all()) == P::restricted("", "o", {}));
    EXPECT_EQ(P::original("f", "p", "u", "m"), P::original("f", "p", "u", "m"));
    // Only the third string differs here, and that alone must make the two unequal.
    EXPECT_FALSE(P::original("f", "p", "u", "m") == P::original("f", "p", "u2", "m"));
}

TEST_F(PDFFileDocumentTest, WriteRunsBeforeSnapshotAndReplacesTheFileAtomically) {
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    const QByteArray edited = rotated(document->data());
    // The callback is stored in the document it changes, so it can't outlive it and a plain
    // pointer is enough.
    PDFFileDocument* raw = document.get();
    // The edit happens only inside the callback, so the file can match it only if write runs the
    // callback before it takes the bytes.
    document->beforeSnapshot = [raw, edited] { raw->apply(edited, "Draw", nullptr); };
    QTemporaryDir dir;
    const QString path = dir.filePath("out.pdf");
    document->write(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), edited);
}

TEST_F(PDFFileDocumentTest, NewBlankDocumentIsOneLetterPageOrAnError) {
    auto document = PDFFileDocument::newBlank();
    ASSERT_EQ(document->pdf()->pageCount(), 1);
    // US Letter is 8.5 by 11 inches, and at 72 points to the inch that is 612 by 792.
    EXPECT_EQ(document->pdf()->pageBounds(0, DisplayDocument::Box::Media), QRectF(0, 0, 612, 792));
    // The first blank document has already succeeded, so this also shows that each call asks the
    // engine again and passes its failure on.
    engine.engine().blankDocument = [](float, float) -> QByteArray { throw fixtures::EngineFailure(); };
    EXPECT_THROW(PDFFileDocument::newBlank(), fixtures::EngineFailure);
}

TEST_F(PDFFileDocumentTest, SnapshotAskedForOffTheMainThreadIsTakenOnIt) {
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    std::thread::id ranOn;
    // Records the thread on which the snapshot is taken. The local it writes to must outlive the
    // writer thread, which the join below sees to.
    document->beforeSnapshot = [&] { ranOn = std::this_thread::get_id(); };
    QByteArray written;
    std::thread writer([&] { written = document->snapshot().fileBytes(); });
    // The writer waits for the main thread, which serves it from its event loop.
    QTest::qWaitFor([&] { return !written.isEmpty(); }, 5000);
    // Joining straight away would deadlock, because the writer waits for a snapshot that only this
    // thread's event loop can take.
    writer.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(written, document->data());
}

TEST(TemporaryFolder, IsPrivateNewAndRemovedWithItsFiles) {
    QString path;
    {
        auto first = DocumentViewModel::temporaryFolder();
        // Both folders are alive at the same time, so their paths have to differ.
        auto second = DocumentViewModel::temporaryFolder();
        path = first->path();
        EXPECT_NE(path, second->path());
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("TavoPDF-"));
        EXPECT_TRUE(QDir(path).isEmpty());
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
        // Declared after the folders, so it is destroyed and closed before they are removed. Some
        // platforms refuse to delete a file that is still open.
        QFile file(QDir(path).filePath("copy.pdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("plain bytes");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}
