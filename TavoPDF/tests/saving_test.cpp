// Saving over a file another program changed since it was read or saved here.
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

using Answer = DocumentController::ChangedFileAnswer;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Set the time apart, as a later save by another program would.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

class Saving : public ::testing::Test {
protected:
    ShellFixture shell;
    QTemporaryDir dir;
    QString path = dir.filePath("report.pdf");
    QByteArray original = fixtures::makePdf(2);
    QDateTime start = QDateTime::currentDateTime().addSecs(-3600);

    DocumentView* openEdited(const QString& folder = QString()) {
        if (!folder.isEmpty()) {
            QDir(dir.path()).mkpath(folder);
            path = QDir(dir.filePath(folder)).filePath("report.pdf");
        }
        put(path, original, start);
        DocumentView* view = DocumentController::shared().openDocument(path);
        if (view) view->rotatePages(true);
        fixtures::landEdits();
        return view;
    }
};

TEST_F(Saving, AFileChangedOnDiskIsNotOverwrittenWithoutAsking) {
    const QByteArray newer = fixtures::makePdf(5);
    struct Case {
        const char* name;
        std::optional<QByteArray> onDisk;  // what another program put there; none: left alone
        Answer answer;
        bool asked;
        bool written;      // our version replaced the file
        bool copyWritten;  // our version went to the Save dialog's file
    };
    const Case cases[] = {
        {"untouched", std::nullopt, Answer::cancel, false, true, false},
        {"same bytes, new time", original, Answer::cancel, false, true, false},
        {"changed, cancel", newer, Answer::cancel, true, false, false},
        {"changed, replace", newer, Answer::replace, true, true, false},
        {"changed, save a copy", newer, Answer::saveCopy, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell.changedFilePrompts.clear();
        shell.changedFileAnswer = c.answer;
        shell.saveAnswer = QDir(dir.filePath(c.name)).filePath("copy.pdf");
        DocumentView* view = openEdited(c.name);
        ASSERT_NE(view, nullptr);
        if (c.onDisk) put(path, *c.onDisk, start.addSecs(60));
        const QByteArray before = contents(path);

        const bool saved = DocumentController::shared().save(view);
        EXPECT_EQ(saved, c.written || c.copyWritten);
        EXPECT_EQ(shell.changedFilePrompts, c.asked ? QStringList{"report.pdf"} : QStringList{});
        EXPECT_EQ(contents(path) != before, c.written);
        EXPECT_EQ(QFile::exists(shell.saveAnswer), c.copyWritten);
        EXPECT_EQ(view->isEdited(), !saved);
    }
}

TEST_F(Saving, OurOwnSaveRaisesNoAlarmOnTheNext) {
    DocumentView* view = openEdited();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(DocumentController::shared().save(view));
    view->rotatePages(true);
    ASSERT_TRUE(DocumentController::shared().save(view));
    EXPECT_TRUE(shell.changedFilePrompts.isEmpty());

    // A copy saved as another file is the file remembered from then on.
    put(path, fixtures::makePdf(3), start.addSecs(120));
    shell.changedFileAnswer = Answer::saveCopy;
    shell.saveAnswer = dir.filePath("mine.pdf");
    view->rotatePages(true);
    ASSERT_TRUE(DocumentController::shared().save(view));
    view->rotatePages(true);
    ASSERT_TRUE(DocumentController::shared().save(view));
    EXPECT_EQ(shell.changedFilePrompts, QStringList{"report.pdf"});
    EXPECT_FALSE(shell.errors.size());
}

// A disk that refuses the bytes (full, or the file too large for it): Save and Save As
// say the system's reason, the file on disk stays as it was and the document stays
// edited.
TEST_F(Saving, ARefusedWriteSaysWhyAndKeepsTheFileAndTheChanges) {
    DocumentView* view = openEdited();
    ASSERT_NE(view, nullptr);
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG)) + ".";
    shell.saveAnswer = dir.filePath("copy.pdf");
    {
        // Files may not grow past a few hundred bytes; a write past that is refused.
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        const rlimit small{256, before.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto signal = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_FALSE(DocumentController::shared().save(view));
        EXPECT_FALSE(DocumentController::shared().saveAs(view));
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal);
    }
    const QString failed = QStringLiteral("The document “report.pdf” could not be saved. ") + reason;
    EXPECT_EQ(shell.errors, (QStringList{failed, failed}));
    EXPECT_EQ(contents(path), original);
    EXPECT_FALSE(QFile::exists(shell.saveAnswer));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.pdf"});
    EXPECT_TRUE(view->isEdited());
}

}  // namespace
