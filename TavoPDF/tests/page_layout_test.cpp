// Commands asked for while earlier changes are still queued: the pages they name are
// those the window showed, found again wherever the changes landing first move them;
// only a page that is gone makes a command refuse.
#include "annotate/AnnotationModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

namespace {

using fixtures::ParsedInTheBackground;
using fixtures::Session;

// Reads the document as it stands now, so changes still queued don't show; the tests land them
// first.
QStringList pageTexts(const Session& s) { return fixtures::pageTexts(*s.document); }

// The pages carrying annotations, by their texts.
QStringList annotatedPages(const Session& s) {
    // Identifies pages by text rather than index, so that the result still names the right page
    // after others were moved or deleted.
    QStringList pages;
    for (int i = 0; i < s.document->pdf()->pageCount(); ++i)
        if (!s.document->pdf()->annotations(i).empty()) pages << DisplayDocument::plainText(s.document->pdf()->pageText(i));
    return pages;
}

std::vector<int> rotations(const Session& s) {
    std::vector<int> result;
    for (int i = 0; i < s.document->pdf()->pageCount(); ++i) result.push_back(s.document->pdf()->pageRotation(i));
    return result;
}

// Builds the expected texts from the numbers the pages were made with, 0 standing for a blank
// page: {1, 0, 3} gives "Page 1", "" and "Page 3".
QStringList pages(std::initializer_list<int> numbers) {
    QStringList texts;
    for (int n : numbers) texts << (n ? QStringLiteral("Page %1").arg(n) : QString());
    return texts;
}

// Takes a zero-based index into the pages the window shows, so before any change lands index 1 is
// "Page 2".
void select(Session& s, int page) { s.model.setSelectedPages({page}); }

AnnotationModel& annotations(Session& s) { return s.model.feature<AnnotationModel>(); }

// The tail of the alert, to be put after the command's title, hence the leading space. The page
// number counts from 1, in the numbering the command was asked in.
QString gone(int pageNumber) { return QStringLiteral(" didn't work. Page %1 is no longer in the document.").arg(pageNumber); }

// The functions run in the order of the fields, with edits landed after the first and after the
// last, but not between queued and asked. The lists below them describe the document at the end.
struct QueuedCase {
    const char* name;
    // Lands before anything is queued, so it sets the numbering the window shows: after a blank
    // page is inserted behind "Page 2", index 3 is "Page 3".
    std::function<void(Session&)> landedBefore;  // may be empty
    std::function<void(Session&)> queued;        // moves the pages
    std::function<void(Session&)> asked;         // names pages as the window shows them
    QStringList texts;
    std::vector<int> rotations;
    // Left out, this expects no alert, as the list below expects no annotated page.
    QStringList errors = {};
    QStringList annotated = {};
};

}  // namespace

// A command naming several pages is refused as a whole when one is gone: rotating indexes 1 and 3
// behind a delete of index 1 leaves "Page 4" unrotated as well.
TEST(PageLayout, ACommandActsOnThePagesItNamedWhereverTheChangesBeforeItMovedThem) {
    // In the first case index 1 is queued for deletion, then index 4 is asked for, which is "Page
    // 5" in the window. Once the first delete lands, that page sits at index 3 and must be found
    // there, leaving 1, 3, 4 and 6. Deleting index 4 of the shortened document would have taken
    // "Page 6" instead.
    const std::vector<QueuedCase> cases = {
        {"delete then delete", {}, [](Session& s) { select(s, 1); s.model.deletePages(); },
         [](Session& s) { select(s, 4); s.model.deletePages(); }, pages({1, 3, 4, 6}), {0, 0, 0, 0}},
        {"delete then rotate", {}, [](Session& s) { select(s, 1); s.model.deletePages(); },
         [](Session& s) { select(s, 3); s.model.rotatePages(true); }, pages({1, 3, 4, 5, 6}), {0, 0, 90, 0, 0}},
        {"insert blank page then delete", {}, [](Session& s) { select(s, 1); s.model.insertBlankPage(); },
         [](Session& s) { select(s, 3); s.model.deletePages(); }, pages({1, 2, 0, 3, 5, 6}), {0, 0, 0, 0, 0, 0}},
        {"two blank pages", {}, [](Session& s) { select(s, 1); s.model.insertBlankPage(); },
         [](Session& s) { s.model.insertBlankPage(); }, pages({1, 2, 0, 0, 3, 4, 5, 6}), {0, 0, 0, 0, 0, 0, 0, 0}},
        {"move then delete", {}, [](Session& s) { s.model.movePages({0}, 3); },
         [](Session& s) { select(s, 0); s.model.deletePages(); }, pages({2, 3, 4, 5, 6}), {0, 0, 0, 0, 0}},
        {"delete then move", {}, [](Session& s) { select(s, 0); s.model.deletePages(); },
         [](Session& s) { s.model.movePages({5}, 1); }, pages({6, 2, 3, 4, 5}), {0, 0, 0, 0, 0}},
        {"undo of an insert then delete", [](Session& s) { select(s, 1); s.model.insertBlankPage(); },
         [](Session& s) { s.model.undo(); }, [](Session& s) { select(s, 3); s.model.deletePages(); },
         pages({1, 2, 4, 5, 6}), {0, 0, 0, 0, 0}},
        {"an annotation placed while a delete is queued", {}, [](Session& s) { select(s, 1); s.model.deletePages(); },
         [](Session& s) {
             // Index 3 is "Page 4" as asked; it has moved to index 2 by the time the annotation is
             // added.
             annotations(s).addAnnotation("Rectangle", 3, fixtures::rectangle(QRectF(100, 100, 50, 50)));
         },
         pages({1, 3, 4, 5, 6}), {0, 0, 0, 0, 0}, {}, pages({4})},
        // With nothing chosen since, the pages a queued change leaves selected.
        {"rotate after a queued delete", {}, [](Session& s) { select(s, 1); s.model.deletePages(); },
         [](Session& s) { s.model.rotatePages(true); }, pages({1, 3, 4, 5, 6}), {0, 90, 0, 0, 0}},
        {"delete after a queued undo of an insert", [](Session& s) { select(s, 1); s.model.insertBlankPage(); },
         [](Session& s) { s.model.undo(); }, [](Session& s) { s.model.deletePages(); }, pages({1, 2, 4, 5, 6}),
         {0, 0, 0, 0, 0}},
        // Refused only when a page chosen is gone by its turn, and the alert says so.
        {"rotate pages one of which a queued delete takes out", {},
         [](Session& s) { select(s, 1); s.model.deletePages(); },
         [](Session& s) { s.model.setSelectedPages({1, 3}); s.model.rotatePages(true); }, pages({1, 3, 4, 5, 6}),
         {0, 0, 0, 0, 0}, {"Rotate Clockwise" + gone(2)}},
        {"delete the page a queued undo takes out", [](Session& s) { select(s, 1); s.model.insertBlankPage(); },
         [](Session& s) { select(s, 0); s.model.undo(); }, [](Session& s) { select(s, 2); s.model.deletePages(); },
         pages({1, 2, 3, 4, 5, 6}), {0, 0, 0, 0, 0, 0}, {"Delete Page" + gone(3)}},
    };
    for (const QueuedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the session, so it is in place when the session is made and goes after
        // it.
        ParsedInTheBackground background;
        Session s(fixtures::makePdf(6));
        if (c.landedBefore) {
            c.landedBefore(s);
            // Waiting here makes the window show the new pages before the next commands are given.
            ASSERT_TRUE(fixtures::landEdits());
        }
        // Nothing lands between these two calls, so asked still names its pages in the numbering
        // from before the queued change.
        c.queued(s);
        c.asked(s);
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(pageTexts(s), c.texts);
        EXPECT_EQ(s.errors, c.errors);
        EXPECT_EQ(rotations(s), c.rotations);
        EXPECT_EQ(annotatedPages(s), c.annotated);
    }
}

TEST(PageLayout, AChangeThatAsksForTheOwnerPasswordNamesItsPagesBeforeThePrompt) {
    const PDFPermissions modifyOnly{false, false, true, false, false, false, false};
    Session s(fixtures::encrypt(fixtures::makePdf(3), "", "owner", modifyOnly));
    ASSERT_TRUE(s.document->restrictions());
    select(s, 0);
    // Asked for before the password callback is set, so the prompt answered below belongs to the
    // annotation.
    s.model.deletePages();
    // The delete lands while the owner password is asked for.
    s.model.askForOwnerPassword = [&](const QString&) {
        // Forces the delete to land inside the prompt, between the annotation being asked for and
        // being added.
        s.document->edits().finish();
        return std::optional<PasswordAnswer>(PasswordAnswer{"owner", false});
    };
    // Index 1 is "Page 2" as asked. Were it looked up after the prompt, it would mean "Page 3",
    // since the delete has moved the pages down by one.
    annotations(s).addAnnotation("Rectangle", 1, fixtures::rectangle(QRectF(100, 100, 50, 50)));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(pageTexts(s), pages({2, 3}));
    EXPECT_EQ(annotatedPages(s), pages({2}));
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join('\n').toStdString();
}

TEST(PageLayout, ExtractTakesThePagesOnceTheChangesAskedBeforeHaveLanded) {
    Session s(fixtures::makePdf(3));
    select(s, 1);
    s.model.rotatePages(true);
    // Asked with the rotation still queued; the extracted page must carry its 90 degrees, which
    // shows that the bytes were taken after the rotation landed.
    s.model.extractPages();
    ASSERT_TRUE(fixtures::landEdits());
    // The extracted document is handed over apart from the edits' landing, so it is waited for
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.opened.isEmpty(); }, 10000));
    ASSERT_EQ(s.opened.size(), 1);
    auto extracted = DisplayDocument::display(s.opened[0]);
    ASSERT_EQ(extracted->pageCount(), 1);
    EXPECT_EQ(DisplayDocument::plainText(extracted->pageText(0)), "Page 2");
    EXPECT_EQ(extracted->pageRotation(0), 90);
    EXPECT_TRUE(s.errors.isEmpty());
}

TEST(PageLayout, CommandsWhosePagesStayWhereTheyWereGoThrough) {
    const QString rectangle = QStringLiteral("Rectangle");
    const QRectF box(100, 100, 50, 50);
    {
        // Behind a change that keeps the pages where they are.
        Session s(fixtures::makePdf(3));
        // The rotation that follows moves no page, so index 0 still means "Page 1" and neither
        // command may be refused.
        annotations(s).addAnnotation(rectangle, 0, fixtures::rectangle(box));
        select(s, 1);
        s.model.rotatePages(true);
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(annotatedPages(s), pages({1}));
        EXPECT_EQ(rotations(s), (std::vector<int>{0, 90, 0}));
        EXPECT_TRUE(s.errors.isEmpty());
    }
    {
        // Asked once its predecessor has landed.
        Session s(fixtures::makePdf(6));
        select(s, 1);
        s.model.deletePages();
        ASSERT_TRUE(fixtures::landEdits());
        // The deletion has landed, so index 3 counts in 1, 3, 4, 5, 6 and means "Page 5".
        select(s, 3);
        s.model.deletePages();
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(pageTexts(s), pages({1, 3, 4, 6}));
        EXPECT_TRUE(s.errors.isEmpty());
    }
    {
        // Queued by what follows a change that moved the pages, in their new numbering.
        Session s(fixtures::makePdf(6));
        s.model.edit(
            "Delete Page", DocumentViewModel::EditKind::Pages,
            [](const QByteArray& pdf) { return CoreBridge::engine().deletePages(pdf, {1}); },
            [&](bool applied) {
                ASSERT_TRUE(applied);
                // By the time the callback runs the model already uses the new numbering: index 3
                // is "Page 5", so the 90 is expected fourth. Read in the old numbering it would
                // have turned "Page 4", the third.
                select(s, 3);
                s.model.rotatePages(true);
            });
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(pageTexts(s), pages({1, 3, 4, 5, 6}));
        EXPECT_EQ(rotations(s), (std::vector<int>{0, 0, 0, 90, 0}));
        EXPECT_TRUE(s.errors.isEmpty());
    }
    {
        // What the page view holds is committed ahead of the page command, in the
        // numbering both were asked in.
        Session s(fixtures::makePdf(4));
        bool committed = false;
        QObject::connect(&s.model, &DocumentViewModel::aboutToEdit, &s.model, [&] {
            // Adding the annotation is an edit too and can raise this signal again. The flag is
            // set before the annotation is added, so a nested call returns at once.
            if (std::exchange(committed, true)) return;
            annotations(s).addAnnotation(rectangle, 2, fixtures::rectangle(box));
        });
        select(s, 1);
        s.model.deletePages();
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(pageTexts(s), pages({1, 3, 4}));
        // Index 2 meant "Page 3" when both were asked. An annotation placed in the numbering after
        // the delete would have landed on "Page 4".
        EXPECT_EQ(annotatedPages(s), pages({3}));
        EXPECT_TRUE(s.errors.isEmpty());
    }
    {
        // A change that moved pages and failed leaves the numbering as it was.
        Session s(fixtures::makePdf(3));
        select(s, 0);
        // The work throws when its turn comes, so no page moves and the rotation queued behind it
        // still finds "Page 1" at index 0.
        s.model.edit(
            "Delete Page", DocumentViewModel::EditKind::Pages,
            [](const QByteArray&) -> QByteArray { throw std::runtime_error("refused"); });
        s.model.rotatePages(true);
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(rotations(s), (std::vector<int>{90, 0, 0}));
        // The exception's text goes into the alert as a sentence, with a capital and a full stop
        // added. The failure concerns this change alone; the rotation after it went through.
        EXPECT_EQ(s.errors, QStringList{"Delete Page didn't work. Refused."});
    }
}

TEST(PageLayout, ExtractAndSplitAskedWhilePagesMoveTakeTheDocumentAsItWillBe) {
    Session s(fixtures::makePdf(3));
    select(s, 1);
    s.model.insertBlankPage();
    // No page is selected anew after the insert, so the extraction takes the selection the insert
    // will leave, not "Page 2", which is selected now.
    s.model.extractPages();
    QList<QByteArray> split;
    // The callback writes to a local variable by reference, so the test has to wait for it before
    // returning. A null failure means that the split went through.
    s.model.splitParts(1, [&](const QList<QByteArray>& parts, std::exception_ptr failure) {
        EXPECT_FALSE(failure);
        split = parts;
    });
    ASSERT_TRUE(fixtures::landEdits());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.opened.isEmpty() && !split.isEmpty(); }, 10000));
    // The blank page the insert leaves selected, as if its landing had been waited for.
    auto extracted = DisplayDocument::display(s.opened[0]);
    ASSERT_EQ(extracted->pageCount(), 1);
    EXPECT_EQ(DisplayDocument::plainText(extracted->pageText(0)), "");
    // Parts of one page each: the three original pages and the inserted blank one make four.
    EXPECT_EQ(split.size(), 4);
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_EQ(s.model.pageCount(), 4);
}

TEST(PageLayout, AppendingAfterAQueuedDeletionAppendsAtTheNewEnd) {
    Session s(fixtures::makePdf(4));
    select(s, 1);
    s.model.deletePages();
    // The end is worked out when the append gets its turn. Four pages were shown when it was asked
    // for, but three are left by then, and the new page must come right after "Page 4".
    s.model.appendComposition(fixtures::makePdf({{{612, 792}, 0, "Composed"}}), "Append Composition");
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(pageTexts(s), (QStringList{"Page 1", "Page 3", "Page 4", "Composed"}));
    EXPECT_TRUE(s.errors.isEmpty());
}

TEST(PageLayout, PenStrokesLandOnThePageTheyWereDrawnOn) {
    Session s(fixtures::makePdf(6));
    select(s, 1);
    s.model.deletePages();
    // Drawn on "Page 4" while the deletion is on its way.
    annotations(s).addPenStroke({{100, 100}, {150, 150}}, 3);
    // With the timer stopped, ending the drawing is left to finishInk below, so the stroke is
    // still a draft when the deletion lands.
    annotations(s).stopInkTimer();
    ASSERT_TRUE(fixtures::landEdits());
    annotations(s).finishInk();
    ASSERT_TRUE(fixtures::landEdits());
    // The stroke was begun at index 3; its page has since moved to index 2 and the drawing went
    // with it.
    EXPECT_EQ(annotatedPages(s), pages({4}));
    EXPECT_TRUE(s.errors.isEmpty());

    // Strokes on a page a queued change takes out can never land: refused once,
    // not kept to be tried again.
    select(s, 3);
    // Index 3 is now the page reading "Page 5", since "Page 2" has gone.
    s.model.deletePages();
    annotations(s).addPenStroke({{100, 100}, {150, 150}}, 3);
    annotations(s).finishInk();
    ASSERT_TRUE(fixtures::landEdits());
    // The alert gives the position shown in the window, 4, not the page's text, which is "Page 5".
    EXPECT_EQ(s.errors, QStringList{"Draw" + gone(4)});
    // A draft left behind would be tried again on a page that no longer exists.
    EXPECT_FALSE(annotations(s).inkDraft());
    EXPECT_EQ(pageTexts(s), pages({1, 3, 4, 6}));
    EXPECT_EQ(annotatedPages(s), pages({4}));
}

TEST(PageLayout, AStrokeDrawnWhileAnUndoIsQueuedLands) {
    ParsedInTheBackground background;
    Session s(fixtures::makePdf(3));
    annotations(s).addAnnotation("Rectangle", 0, fixtures::rectangle(QRectF(100, 100, 50, 50)));
    ASSERT_TRUE(fixtures::landEdits());
    // Queued, not landed: the undo takes the rectangle off "Page 1" while the stroke is being
    // drawn on "Page 2".
    s.model.undo();
    annotations(s).addPenStroke({{100, 100}, {150, 150}}, 1);
    annotations(s).finishInk();
    ASSERT_TRUE(fixtures::landEdits());
    // "Page 1" in this list would mean that the undo was lost, and an empty list that the stroke
    // was.
    EXPECT_EQ(annotatedPages(s), pages({2}));
    EXPECT_TRUE(s.errors.isEmpty());
}

TEST(PageLayout, AChangeRefusedOverAGonePageIsReportedAfterTheCallReturns) {
    // A report shown from inside the call would run a modal loop inside the input
    // handler that asked for it.
    Session s(fixtures::makePdf(3));
    select(s, 1);
    // Keeps the page identities from before the delete; the edit below is asked in that old
    // numbering although the window has moved on.
    const std::shared_ptr<const PageIds> before = s.model.pagesShown();
    s.model.deletePages();
    ASSERT_TRUE(fixtures::landEdits());
    bool landed = false;
    // This form of edit takes the pages it was asked against, and its work looks them up through
    // the page map. Index 1 was "Page 2", which is gone, so the lookup makes the change refuse.
    s.model.edit(
        QStringLiteral("Rotate"), DocumentViewModel::EditKind::Pages, before,
        [](const QByteArray& pdf, PageMap& pages) {
            (void)pages(1);
            return pdf;
        },
        [&](bool) { landed = true; });
    // Neither the callback nor the alert may come before edit has returned; both follow once the
    // queue is run below.
    EXPECT_FALSE(landed);
    EXPECT_TRUE(s.errors.isEmpty());
    ASSERT_TRUE(fixtures::landEdits());
    // The callback comes for a refused change too. Its argument, ignored here, is what tells
    // whether the change was applied.
    EXPECT_TRUE(landed);
    EXPECT_EQ(s.errors, QStringList{"Rotate" + gone(2)});
}

TEST(PageLayout, AnEraserDragLandsOnThePageItWasBegunOn) {
    Session s(fixtures::add(fixtures::makePdf(6), 3, fixtures::ink({{{100, 100}, {200, 200}}})));
    // Counts the strokes at an index of the current document, so the same page is asked for as 3
    // before the delete lands and as 2 after it.
    auto strokesOn = [&s](int page) {
        size_t count = 0;
        for (const auto& drawing : CoreBridge::inkDrawings(page, s.document->data())) count += drawing.strokes.size();
        return count;
    };
    ASSERT_EQ(strokesOn(3), 1u);
    select(s, 1);
    s.model.deletePages();
    // Begins at the middle of the stroke from (100, 100) to (200, 200), on "Page 4", with the
    // delete still queued.
    annotations(s).beginErasing({150, 150}, 3, 1.0);
    annotations(s).eraseAlong({152, 152});
    // The delete lands in the middle of the drag, so finishErasing has to find the page again at
    // its new index.
    ASSERT_TRUE(fixtures::landEdits());
    annotations(s).finishErasing();
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_EQ(pageTexts(s), pages({1, 3, 4, 5, 6}));
    // "Page 4", now the third page, lost its drawing's middle (or all of it).
    EXPECT_NE(strokesOn(2), 1u);
    // Erasing the whole drawing may leave no annotation, so an empty list is accepted as well; an
    // annotation on another page is not.
    EXPECT_TRUE(annotatedPages(s).isEmpty() || annotatedPages(s) == pages({4}));
}
