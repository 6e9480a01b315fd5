/*
 * Drives the split sheet against generated PDFs and compares the text it announces, the files it
 * writes and the errors it reports. A `chooseFolder` hook stands in for the folder question, a
 * click on the Split button starts the work, and `running()` turning false marks its end.
 * `RevealedFiles` then holds one list of paths per finished split, which the tests read back from
 * disk. The folder and this record are shared by several splits within a test, so the order of the
 * splits decides which entry belongs to which.
 */
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/Desktop.hpp"
#include "tools/SplitSheet.hpp"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using fixtures::RevealedFiles;
using fixtures::Session;

// Drops the folder part, because the temporary directory has a different path on each run.
QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) out << QFileInfo(path).fileName();
    return out;
}

// A file that can't be opened gives -1, which no expected page count equals, so the comparison
// fails instead of crashing.
int pagesIn(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return fixtures::openWith(file.readAll(), QString()).pages;
}

// Split… and the work it starts off the main thread, until it is over.
void splitAndWait(SplitSheet& sheet) {
    // The click returns while the work is still going on. `qWaitFor` keeps the event loop turning,
    // so results sent to the main thread can arrive; after 20 seconds it gives up and the
    // expectations that follow decide the outcome.
    sheet.splitButton()->click();
    QTest::qWaitFor([&] { return !sheet.running(); }, 20000);
}

}  // namespace

TEST(SplitSheet, SummaryCountsTheFiles) {
    Session ten(fixtures::makePdf(10));
    SplitSheet sheet(&ten.model);
    // The file count is rounded up: 10 pages by 3 make 3 + 3 + 3 + 1, so 4 files.
    struct Case {
        int pagesPerPart;
        QString label;
        QString summary;
    } cases[] = {
        {1, "Every page as its own file", "Makes 10 files from 10 pages. You'll choose a folder next."},
        {3, "3 pages per file", "Makes 4 files from 10 pages. You'll choose a folder next."},
        {10, "10 pages per file", "Makes 1 file from 10 pages. You'll choose a folder next."},
    };
    // One sheet serves all three cases, so both labels have to follow a change of the page count
    // after construction.
    for (const Case& c : cases) {
        sheet.setPagesPerPart(c.pagesPerPart);
        EXPECT_EQ(sheet.stepperLabel()->text(), c.label);
        EXPECT_EQ(sheet.summaryLabel()->text(), c.summary);
    }
    Session one(fixtures::makePdf(1));
    SplitSheet single(&one.model);
    // The stepper can't go past the document's page count, here 1.
    EXPECT_EQ(single.stepper()->maximum(), 1);
    EXPECT_EQ(single.summaryLabel()->text(), "Makes 1 file from 1 pages. You'll choose a folder next.");
}

TEST(SplitSheet, WritesOneFilePerPartAndShowsThem) {
    QTemporaryDir dir;
    RevealedFiles revealed;
    Session s(fixtures::makePdf(10), "/tmp/Report.pdf");
    SplitSheet sheet(&s.model);
    sheet.setPagesPerPart(3);
    int asked = 0;
    // The hook receives the number of files about to be made, and the path it returns is where
    // they go.
    sheet.chooseFolder = [&](int parts) {
        asked = parts;
        return dir.path();
    };
    splitAndWait(sheet);
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(revealed.calls.size(), 1);
    EXPECT_EQ(names(revealed.calls[0]), (QStringList{"Report — part 1.pdf", "Report — part 2.pdf",
                                                     "Report — part 3.pdf", "Report — part 4.pdf"}));
    // Parts are filled from the front, so the last one takes the remainder: 10 - 3 × 3 = 1 page.
    EXPECT_EQ(pagesIn(revealed.calls[0][0]), 3);
    EXPECT_EQ(pagesIn(revealed.calls[0][3]), 1);
    // Splitting reads the document without editing it, so no undo step appears.
    EXPECT_EQ(s.undo.count(), 0);

    // Again into the same folder, one page per file, from an untitled document.
    Session untitled(fixtures::makePdf(2));
    // No page count is set here: the sheet starts at one page per file, and the names then say
    // "page" instead of "part".
    SplitSheet pages(&untitled.model);
    pages.chooseFolder = [&](int) { return dir.path(); };
    splitAndWait(pages);
    // The second run finds the first run's files in place. It keeps them and puts " 2" before the
    // extension of its own.
    splitAndWait(pages);
    ASSERT_EQ(revealed.calls.size(), 3);
    EXPECT_EQ(names(revealed.calls[1]), (QStringList{"Untitled — page 1.pdf", "Untitled — page 2.pdf"}));
    EXPECT_EQ(names(revealed.calls[2]), (QStringList{"Untitled — page 1 2.pdf", "Untitled — page 2 2.pdf"}));
}

TEST(SplitSheet, NothingWrittenKeepsTheSheetOpen) {
    QTemporaryDir dir;
    RevealedFiles revealed;
    {
        Session s(fixtures::makePdf(3));
        SplitSheet sheet(&s.model);
        // An empty path means no folder was chosen. Nothing starts, so the result can be checked
        // right after the click.
        sheet.chooseFolder = [](int) { return QString(); };
        sheet.splitButton()->click();
        // 0 is `QDialog::Rejected` and also the value before a dialog closes, so it shows the
        // sheet was not accepted.
        EXPECT_EQ(sheet.result(), 0);
    }
    {
        // The owner's restrictions hold and no owner password is given: no parts.
        PDFPermissions none;
        Session s(fixtures::encrypt(fixtures::makePdf(3), "", "owner", none));
        SplitSheet sheet(&s.model);
        sheet.chooseFolder = [&](int) { return dir.path(); };
        sheet.splitButton()->click();
        // One prompt appears and goes unanswered; that ends the split quietly, without an error
        // message.
        EXPECT_EQ(s.prompts.size(), 1);
        EXPECT_EQ(sheet.result(), 0);
        EXPECT_TRUE(s.errors.isEmpty());
    }
    {
        Session s(fixtures::makePdf(3));
        // Replaces the split call of this session's engine, so the failure arises in the work
        // itself and has to travel back as a message.
        s.engine.engine().splitEvery = [](const QByteArray&, uint32_t) -> QList<QByteArray> {
            throw fixtures::EngineFailure();
        };
        SplitSheet sheet(&s.model);
        sheet.chooseFolder = [&](int) { return dir.path(); };
        splitAndWait(sheet);
        EXPECT_EQ(s.errors, QStringList{"Couldn't split the document. Broken."});
        EXPECT_EQ(sheet.result(), 0);
    }
    {
        Session s(fixtures::makePdf(3));
        SplitSheet sheet(&s.model);
        // The folder is not created on demand. Saving stops at the first of three files, hence one
        // error naming page 1.
        sheet.chooseFolder = [&](int) { return dir.filePath("no such folder"); };
        splitAndWait(sheet);
        ASSERT_EQ(s.errors.size(), 1);
        EXPECT_TRUE(s.errors[0].startsWith("Couldn't split the document. The file “Untitled — page 1.pdf” couldn't be saved."))
            << s.errors[0].toStdString();
        EXPECT_EQ(sheet.result(), 0);
    }
    // All four attempts share the folder and the record, so one check at the end covers them
    // together.
    EXPECT_TRUE(revealed.calls.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(SplitSheet, CutsThePagesOnceTheChangesAskedBeforeHaveLanded) {
    QTemporaryDir dir;
    RevealedFiles revealed;
    Session s(fixtures::makePdf(2));
    SplitSheet sheet(&s.model);
    sheet.chooseFolder = [&](int) { return dir.path(); };
    // Page indexes start at 0, so this turns the second page. The edit is not waited for: the
    // split has to queue behind it.
    s.model.setSelectedPages({1});
    s.model.rotatePages(true);
    splitAndWait(sheet);
    ASSERT_EQ(revealed.calls.size(), 1);
    ASSERT_EQ(revealed.calls[0].size(), 2);
    QFile second(revealed.calls[0][1]);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    // The second file holds one page, the turned one, now at index 0.
    EXPECT_EQ(DisplayDocument::display(second.readAll())->pageRotation(0), 90);

    // Asked while a deletion is on its way: the document is cut as the deletion leaves it.
    s.model.setSelectedPages({0});
    // This sheet is built while the document still has two pages; the deletion comes afterwards,
    // yet a single file must result.
    SplitSheet again(&s.model);
    again.chooseFolder = [&](int) { return dir.path(); };
    s.model.deletePages();
    splitAndWait(again);
    ASSERT_EQ(revealed.calls.size(), 2);
    ASSERT_EQ(revealed.calls[1].size(), 1);
    QFile only(revealed.calls[1][0]);
    ASSERT_TRUE(only.open(QIODevice::ReadOnly));
    const auto part = DisplayDocument::display(only.readAll());
    // The text tells which page survived, something the file count can't show.
    EXPECT_EQ(DisplayDocument::plainText(part->pageText(0)), "Page 2");
    EXPECT_TRUE(s.errors.isEmpty());
}
