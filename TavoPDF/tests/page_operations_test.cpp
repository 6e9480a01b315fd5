/*
 * Exercises page edits on a document model: picking target pages, deleting, inserting, moving,
 * extracting and splitting. Tests build small PDFs in memory, call the model, then look at page
 * order, selection, undo text and the errors the session collected. Results of an edit are checked
 * after fixtures::landEdits(), while refusals are checked straight after the call. Extraction
 * works apart from the edited document, so its outcome shows up in the session's list of opened
 * documents.
 */
#include "session/DocumentViewModel.hpp"
#include "display/TavoPDFView.hpp"
#include "shell/DocumentView.hpp"
#include "support/app_fixtures.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

namespace {

using fixtures::Session;

QStringList pageTexts(const Session& s) { return fixtures::pageTexts(*s.document); }

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    // The QFile closes when it goes out of scope, so the bytes are written out before the caller
    // can use the returned path.
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

}  // namespace

TEST(PageOperations, TargetPagesAreTheSelectionInOrderOrTheCurrentPage) {
    Session s(fixtures::makePdf(5));
    // With nothing selected the target falls back to the current page, index 0 here.
    EXPECT_EQ(s.model.targetPages(), std::vector<int>{0});
    s.model.setSelectedPages({4, 2});
    EXPECT_EQ(s.model.targetPages(), (std::vector<int>{2, 4}));
}

TEST(PageOperations, DeletingEveryPageIsRefused) {
    Session s(fixtures::makePdf(3));
    s.model.setSelectedPages({0, 1, 2});
    s.model.deletePages();
    // There is no landEdits() before this check, so the refusal has to be reported before
    // deletePages() returns, and nothing may reach the undo stack.
    EXPECT_EQ(s.errors, QStringList{"A document needs at least one page."});
    EXPECT_EQ(s.undo.count(), 0);
}

TEST(PageOperations, DeletingTheLastPagesShowsTheNewLastPage) {
    Session s(fixtures::makePdf(5));
    s.model.setSelectedPages({3, 4});
    s.model.deletePages();
    fixtures::landEdits();
    EXPECT_EQ(s.undo.undoText(), "Delete Pages");
    EXPECT_EQ(s.model.pageCount(), 3);
    // Deleting indices 3 and 4 leaves 0 to 2, so the selection has to move to 2 instead of
    // pointing past the end.
    EXPECT_EQ(s.model.selectedPages(), std::set<int>{2});
}

TEST(PageOperations, InsertBlankPageWithoutAViewIsLetterSizedAfterTheTarget) {
    // Both pages are landscape, so a 612 by 792 result can't have been copied from a neighbour.
    // The target is page 0, which puts the new page at index 1.
    Session s(fixtures::makePdf({{{842, 595}, 0, "A"}, {{842, 595}, 0, "B"}}));
    s.model.insertBlankPage();
    fixtures::landEdits();
    EXPECT_EQ(s.undo.undoText(), "Insert Blank Page");
    ASSERT_EQ(s.model.pageCount(), 3);
    EXPECT_EQ(s.document->pdf()->pageBounds(1, DisplayDocument::Box::Media), QRectF(0, 0, 612, 792));
    EXPECT_EQ(s.model.selectedPages(), std::set<int>{1});
}

TEST(PageOperations, InsertBlankPageTakesTheShownPageSizeAndShowsIt) {
    Session s(fixtures::makePdf({{{842, 595}, 0, "A"}, {{842, 595}, 90, "B"}, {{612, 792}, 0, "C"}}));
    TavoPDFView view;
    view.resize(400, 300);
    view.setDocument(s.document->pdf());
    // The view and the model are joined before the edit, because the current page index of both is
    // expected to follow to the new page.
    DocumentView::wirePageView(view, s.model);
    s.model.setSelectedPages({1});
    s.model.insertBlankPage();
    fixtures::landEdits();
    EXPECT_EQ(s.document->pdf()->pageBounds(2, DisplayDocument::Box::Media), QRectF(0, 0, 842, 595));
    // The new page is upright although page B, the target just before it, carries a rotation of
    // 90.
    EXPECT_EQ(s.document->pdf()->pageRotation(2), 0);
    EXPECT_EQ(view.currentPageIndex(), 2);
    EXPECT_EQ(s.model.currentPageIndex(), 2);
}

TEST(PageOperations, MovePagesReordersLikeAListAndNamesTheStep) {
    Session s(fixtures::makePdf(5));
    // The destination is a gap in the old numbering. Gap 3 lies between Page 3 and Page 4; once
    // Page 1 has left the front, that place is index 2.
    s.model.movePages({0}, 3);
    fixtures::landEdits();
    EXPECT_EQ(s.undo.undoText(), "Move Page");
    EXPECT_EQ(pageTexts(s), (QStringList{"Page 2", "Page 3", "Page 1", "Page 4", "Page 5"}));
    EXPECT_EQ(s.model.selectedPages(), std::set<int>{2});

    const int steps = s.undo.count();
    s.model.movePages({1}, 1);  // back where it came from: no step
    // Gap 2 is the other side of the page at index 1, so this move changes nothing either.
    s.model.movePages({1}, 2);
    EXPECT_EQ(s.undo.count(), steps);
}

TEST(PageOperations, InsertingFilesKeepsTheirOrderAsOneStep) {
    Session s(fixtures::makePdf(4));
    QTemporaryDir dir;
    std::vector<fixtures::PageSpec> three{{{612, 792}, 0, "X1"}, {{612, 792}, 0, "X2"}, {{612, 792}, 0, "X3"}};
    const QString first = writeFile(dir, "three.pdf", fixtures::makePdf(three));
    const QString second = writeFile(dir, "two.pdf", fixtures::makePdf({{{612, 792}, 0, "Y1"}, {{612, 792}, 0, "Y2"}}));
    // Gap 1 puts the five new pages behind Page 1, the three of the first file before the two of
    // the second, and they become the selection, indices 1 to 5.
    s.model.insertPages({first, second}, 1);
    fixtures::landEdits();
    EXPECT_EQ(pageTexts(s), (QStringList{"Page 1", "X1", "X2", "X3", "Y1", "Y2", "Page 2", "Page 3", "Page 4"}));
    EXPECT_EQ(s.model.selectedPages(), (std::set<int>{1, 2, 3, 4, 5}));
    // One undo has to take out the pages of both files, going from 9 back to 4.
    s.undo.undo();
    fixtures::landEdits();
    EXPECT_EQ(s.model.pageCount(), 4);

    s.model.insertPages({dir.filePath("missing.pdf")}, 0);
    fixtures::landEdits();
    // The message names the file without its folder. Comparing the whole list also shows that the
    // earlier insertion and undo reported no errors.
    EXPECT_EQ(s.errors, QStringList{"Couldn't read missing.pdf."});
}

TEST(PageOperations, ExtractOpensANewDocumentAndLeavesThisOneAlone) {
    Session s(fixtures::makePdf(3));
    s.model.setSelectedPages({0, 2});
    const QByteArray before = s.document->data();
    s.model.extractPages();
    // The pages are taken on a worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.opened.isEmpty(); }, 10000));
    ASSERT_EQ(s.opened.size(), 1);
    EXPECT_EQ(DisplayDocument::display(s.opened[0])->pageCount(), 2);
    EXPECT_EQ(s.document->data(), before);
    EXPECT_EQ(s.undo.count(), 0);

    // From here on extraction throws, so the second call has to end in an error message and the
    // list of opened documents has to stay at one.
    s.engine.engine().extractPages = [](const QByteArray&, const std::vector<uint32_t>&) -> QByteArray {
        throw fixtures::EngineFailure();
    };
    s.model.extractPages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.errors.isEmpty(); }, 10000));
    EXPECT_EQ(s.errors, QStringList{"Couldn't extract the pages. Broken."});
    EXPECT_EQ(s.opened.size(), 1);
}

TEST(PageOperations, SplitWithACountThatDoesNotFitFails) {
    Session s(fixtures::makePdf(3));
    std::exception_ptr failure;
    bool done = false;
    // The failure arrives through the callback as an exception_ptr and is not thrown at the
    // caller. The callback has to run before splitParts() returns, since done is checked without
    // waiting.
    s.model.splitParts(-2, [&](const QList<QByteArray>& parts, std::exception_ptr error) {
        EXPECT_TRUE(parts.isEmpty());
        failure = error;
        done = true;
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(CoreBridge::describe(failure), "Page index -2 isn't valid.");
}
