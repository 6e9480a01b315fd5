// Files handed to the desktop: when nothing can show them, the user is told where
// they are instead of being told they were shared.
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/Desktop.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/SendProtectedCopySheet.hpp"
#include "tools/SplitSheet.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Returns null while no message box is visible, so it can be polled both for one to appear and for
// one to go.
QMessageBox* shownMessage() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// Compares the whole label and gives null when no button has it.
QPushButton* buttonOf(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return qobject_cast<QPushButton*>(button);
    return nullptr;
}

// Runs three ways of handing over files with a desktop that reports it could show nothing, then
// checks the message, the folder it names and what Copy Path puts on the clipboard.
TEST(Desktop, FilesNoFileManagerCouldShowAreSaidToBeInTheirFolder) {
    QTemporaryDir dir;
    fixtures::RevealedFiles revealed;
    revealed.shown = false;
    fixtures::Session s(fixtures::makePdf(3), dir.filePath("Report.pdf"));
    QWidget window;
    window.show();
    struct Case {
        const char* name;
        std::function<void()> run;  // hands files to the desktop
        std::function<void()> check;
        QString text;
        bool folderCopied;  // several files: the folder's path; one: the file's
    };
    // Kept outside the case so its check can still look at the sheet after the run. Declared after
    // the window, it is destroyed first, so the window can't delete it a second time as its child.
    std::unique_ptr<SendProtectedCopySheet> send;
    const Case cases[] = {
        {"share a protected copy",
         [&] {
             send = std::make_unique<SendProtectedCopySheet>(&s.model, &window);
             send->show();
             send->shareButton()->click();
         },
         [&] {
             // Nothing is shared yet: the sheet does not say so.
             EXPECT_FALSE(send->sent());
             EXPECT_FALSE(send->emailButton()->isHidden());
         },
         "“Report (protected).pdf” is saved, but no file manager could show it.", false},
        {"split",
         [&] {
             auto* sheet = new SplitSheet(&s.model, &window);
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             // Answers in place of the folder dialog, which would otherwise wait for a user.
             sheet->chooseFolder = [&](int) { return dir.path(); };
             sheet->show();
             sheet->splitButton()->click();
         },
         [] {}, "The 3 files are saved, but no file manager could show them.", true},
        {"export",
         [&] {
             // Stored before the sheet is built, so that it starts with PNG; three pages then give
             // three files.
             QSettings().setValue("exportFormat", "PNG");
             auto* sheet = new ExportSheet(&s.model, &window);
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             sheet->chooseDestination = [&](const PageExport&) { return dir.filePath("pictures"); };
             QDir(dir.path()).mkpath("pictures");
             sheet->show();
             sheet->exportButton()->click();
         },
         [] {}, "The 3 files are saved, but no file manager could show them.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls add up over the cases, so each one is measured from here. Several files must
        // still be handed over in a single call.
        const qsizetype before = revealed.calls.size();
        c.run();
        QMessageBox* box = nullptr;
        // The files may be written after the click returns, so the message is waited for. The
        // predicate also stores the box it finds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = shownMessage()) != nullptr; }, 20000));
        ASSERT_EQ(revealed.calls.size(), before + 1);
        const QString first = revealed.calls.back().first();
        // The message and the clipboard use the platform's separators, so the expected path is
        // converted too.
        const QString folder = QDir::toNativeSeparators(QFileInfo(first).absolutePath());
        EXPECT_EQ(box->text(), c.text);
        EXPECT_TRUE(box->informativeText().contains("in the folder “" + folder + "”."))
            << box->informativeText().toStdString();
        c.check();
        QPushButton* copy = buttonOf(box, "Copy Path");
        ASSERT_NE(copy, nullptr);
        copy->click();
        // For one file the path leads to the file itself; for several, to the folder that holds
        // them.
        EXPECT_EQ(QApplication::clipboard()->text(), c.folderCopied ? folder : QDir::toNativeSeparators(first));
        // Gives this message time to go, or the next case could pick it up as its own.
        QTest::qWaitFor([] { return shownMessage() == nullptr; }, 2000);
    }
    // Settings outlive the test, and a format left behind would change what later export sheets
    // start with.
    QSettings().remove("exportFormat");
}

}  // namespace
