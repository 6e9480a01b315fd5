// The bookmarks sidebar as the user works it: dragging rows with the drop line,
// a new bookmark inside folded chapters, going to a bookmark, long titles.
#include "display/TavoPDFView.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "window/BookmarksModel.hpp"
#include "window/OutlineSidebar.hpp"

#include <QApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using fixtures::Session;

// One bookmark of a test outline. Nesting is told by level alone, in document order: B at level 0
// followed by B1 at level 1 makes B1 the child of B. Pages count from 0, so page 3 is the one
// called "Page 4".
struct Mark {
    const char* title;
    int level;
    int page;
    // False folds the bookmark, which hides its descendants from the list until it is unfolded.
    bool open = true;
};

// Builds the flat list that the bookmarks model takes. Fields a Mark does not carry, such as the
// destination's top, keep the defaults of OutlineItem.
std::vector<OutlineItem> outline(std::initializer_list<Mark> marks) {
    std::vector<OutlineItem> items;
    for (const Mark& mark : marks) {
        OutlineItem item;
        item.title = QString::fromUtf8(mark.title);
        item.level = mark.level;
        item.page = mark.page;
        item.open = mark.open;
        items.push_back(item);
    }
    return items;
}

// Gives each bookmark as its title directly followed by its level, so "B11" is B1 at level 1 and
// "Page 20" is "Page 2" at level 0.
constexpr auto shape = fixtures::outlineShape;

// A document with its view and the bookmarks sidebar on screen.
struct Sidebar {
    // Declared first because the sidebar holds a pointer to its model: members are destroyed in
    // reverse order, so the session outlives both widgets.
    Session session;
    TavoPDFView view;
    OutlineSidebar sidebar;
    Sidebar(int pages, const std::vector<OutlineItem>& items, QSize size = {240, 400})
        : session(fixtures::makePdf(pages)), sidebar(&session.model) {
        view.resize(500, 400);
        view.setDocument(session.document->pdf());
        DocumentView::wirePageView(view, session.model);
        // The bookmarks are put in as an ordinary edit, which leaves one step on the undo stack.
        // Tests therefore compare counts from after this point, or include it in the total.
        EXPECT_TRUE(bookmarks().changeOutline(QStringLiteral("Add Bookmark"), [items](auto, PageMap&) { return items; }));
        // Waits until the edit has landed and its outline is read, so the rows are there when the
        // constructor returns.
        EXPECT_TRUE(fixtures::landEditsAndBookmarks(bookmarks()));
        sidebar.resize(size);
        sidebar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    }
    BookmarksModel& bookmarks() { return session.model.feature<BookmarksModel>(); }
    QListView* list() { return sidebar.list(); }
    // In the viewport's coordinates, as visualRect gives them, so mouse and drop events must go to
    // the list's viewport and not to the list itself.
    QPoint rowCentre(int row) { return list()->visualRect(list()->model()->index(row, 0)).center(); }
    int rowTop(int row) { return list()->visualRect(list()->model()->index(row, 0)).top(); }
};

// Delivers at once, so the event can live on the caller's stack and its effect can be checked on
// the next line.
void send(QWidget* to, QEvent* event) { QApplication::sendEvent(to, event); }

// The leftmost pixel of the row of pixels at y that has the highlight colour, or -1
// (the line drawn from y - 1 to y; the selected row above may reach y - 1).
int highlightStart(QWidget* viewport, int y) {
    const QImage image = viewport->grab().toImage();
    const QColor highlight = viewport->palette().color(QPalette::Highlight);
    // The grabbed image has more pixels than the widget has units on a scaled screen: at a scale
    // of 2, x = 10 is read from pixel 20.
    const double scale = image.width() / double(viewport->width());
    for (int x = 0; x < viewport->width(); ++x) {
        const QColor pixel = image.pixelColor(int(x * scale), int(y * scale));
        // Each channel may be off by up to 23 of 255, so a line blended a little with its
        // background still counts.
        if (std::abs(pixel.red() - highlight.red()) < 24 && std::abs(pixel.green() - highlight.green()) < 24 &&
            std::abs(pixel.blue() - highlight.blue()) < 24)
            return x;
    }
    return -1;
}

}  // namespace

TEST(OutlineSidebar, PressingARowAndMovingDragsItInsteadOfSelectingOtherRows) {
    Sidebar s(4, outline({{"A", 0, 0}, {"B", 0, 1}, {"C", 0, 2}, {"D", 0, 3}}));
    QWidget* viewport = s.list()->viewport();
    // The press selects D and goes to its page, which gives the row and the page that the moves
    // must leave alone.
    QTest::mousePress(viewport, Qt::LeftButton, {}, s.rowCentre(3));
    ASSERT_EQ(s.list()->currentIndex().row(), 3);
    // A drag starts on the second move (and ends at once: the test platform has no drops).
    for (int row : {2, 1}) {
        // A move is caused by no button, hence NoButton, but the left one is still held down.
        // Without it among the held buttons this would be plain hovering and no drag.
        QMouseEvent move(QEvent::MouseMove, s.rowCentre(row), viewport->mapToGlobal(s.rowCentre(row)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        send(viewport, &move);
    }
    // Had the moves selected the rows they passed, the current row and page would have ended at 1.
    EXPECT_EQ(s.list()->currentIndex().row(), 3);
    EXPECT_EQ(s.session.model.currentPageIndex(), 3);
}

TEST(OutlineSidebar, ADropShowsTheLineAtTheLandingLevelAndMovesTheSubtreeInOneStep) {
    // Rows shown: A, B, B1, C, D (D is dragged).
    const std::vector<OutlineItem> items =
        outline({{"A", 0, 0}, {"B", 0, 1}, {"B1", 1, 1}, {"C", 0, 2}, {"D", 0, 3}});
    struct Case {
        // Both count shown rows from 0. Gap n lies above row n, so with five rows gap 5 is the one
        // below the last.
        int dragged, gap;
        int lineLevel;  // -1: the drop changes nothing and shows no line
        // The shape of the outline after the drop. It stays empty where nothing should change,
        // since those cases are done before it is compared.
        QStringList after;
    };
    const Case cases[] = {
        {4, 1, 0, {"A0", "D0", "B0", "B11", "C0"}},
        {4, 2, 1, {"A0", "B0", "D1", "B11", "C0"}},  // before B1: B's child
        {1, 4, 0, {"A0", "C0", "B0", "B11", "D0"}},  // B carries B1 along
        {4, 4, -1, {}},                              // its own place
        {4, 5, -1, {}},                              // right below itself
        {1, 2, -1, {}},                              // into its own subtree
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("drag %1 to %2").arg(c.dragged).arg(c.gap).toStdString());
        // A new document for each case, so that every drag starts from the same rows and the same
        // undo stack.
        Sidebar s(4, items);
        const int steps = s.session.undo.count();
        QWidget* viewport = s.list()->viewport();
        // The caller owns what mimeData returns, and the drag events below keep just a pointer to
        // it, so it must live until the drop is handled.
        std::unique_ptr<QMimeData> data(s.list()->model()->mimeData({s.list()->model()->index(c.dragged, 0)}));
        const int rows = s.list()->model()->rowCount();
        // The last gap has no row beneath it to give its position, so its line is at the bottom of
        // the last row, that is, its top plus its height.
        const int y = c.gap < rows ? s.rowTop(c.gap) : s.rowTop(rows - 1) + s.list()->visualRect(s.list()->model()->index(rows - 1, 0)).height();
        // Just above the gap's line, in the lower half of the row before it.
        const QPoint at(60, c.gap < rows ? y + 3 : y - 3);
        // The events come in the order of a real drag: enter, move, then drop. The line is looked
        // for between the move and the drop, while it should be on screen.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        send(viewport, &enter);
        QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        send(viewport, &move);
        // Expected in the cases that change nothing too: there the missing line tells the user,
        // not a refused move.
        EXPECT_TRUE(move.isAccepted());
        const int start = highlightStart(viewport, y);
        // The line starts at 15 for level 0 and at 29 for level 1. The tolerance of 3 is well
        // under the 14 between levels, so a line at the wrong level fails.
        if (c.lineLevel < 0) EXPECT_EQ(start, -1);
        else EXPECT_NEAR(start, 4 + 14 * c.lineLevel + 12 - 1, 3);

        QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        send(viewport, &drop);
        fixtures::landEditsAndBookmarks(s.bookmarks());
        if (c.lineLevel < 0) {
            EXPECT_EQ(s.session.undo.count(), steps);
            continue;
        }
        EXPECT_EQ(shape(s.bookmarks().outline()), c.after);
        // One step even where B takes B1 along, so a single undo brings back the whole subtree.
        EXPECT_EQ(s.session.undo.count(), steps + 1);
        EXPECT_EQ(s.session.undo.undoText(), "Move Bookmark");
        EXPECT_EQ(highlightStart(viewport, y), -1);  // the line goes with the drop
    }
}

TEST(OutlineSidebar, ARowOfAnotherListIsNotDroppedHere) {
    const auto items = outline({{"A", 0, 0}, {"B", 0, 1}, {"C", 0, 2}});
    // Both sidebars hold the same bookmarks, so row 2 of the other would be a valid row here as
    // well, and the drag can be told apart just by the list it comes from.
    Sidebar here(3, items);
    Sidebar other(3, items);
    std::unique_ptr<QMimeData> data(other.list()->model()->mimeData({other.list()->model()->index(2, 0)}));
    const int steps = here.session.undo.count();
    QDropEvent drop(here.rowCentre(0) - QPoint(0, 4), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    send(here.list()->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(here.session.undo.count(), steps);
}

TEST(OutlineSidebar, ANewBookmarkInsideFoldedChaptersUnfoldsThemAndComesIntoView) {
    // Two folded levels at the top, then enough chapters to scroll.
    std::vector<OutlineItem> items =
        outline({{"Chapter", 0, 0, false}, {"Section", 1, 1, false}, {"Detail", 2, 2}});
    // These go to pages 10 to 39 at the top level, leaving a gap after Detail's page 2 for the
    // bookmark added on page 5.
    for (int i = 0; i < 30; ++i) {
        OutlineItem more;
        more.title = QStringLiteral("Later %1").arg(i);
        more.page = 10 + i;
        items.push_back(more);
    }
    Sidebar s(40, items, {240, 200});
    ASSERT_EQ(s.list()->model()->rowCount(), 31);  // Chapter and the later ones
    // Scrolled to the end, the new row near the top is out of view, so it can be seen below only
    // if the list scrolls back to it.
    s.list()->verticalScrollBar()->setValue(s.list()->verticalScrollBar()->maximum());
    s.session.model.goToPage(5);
    s.bookmarks().addBookmark();  // lands after Detail, at its level
    fixtures::landEditsAndBookmarks(s.bookmarks());
    // The place in the whole outline, counted from 0: after Chapter, Section and Detail.
    ASSERT_EQ(s.bookmarks().renamingBookmark(), 3);
    // Lets the event loop run, so that the list can lay out the unfolded rows and bring the field
    // into view before it is measured.
    QTest::qWait(20);

    QLineEdit* field = s.sidebar.renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Page 6");
    EXPECT_TRUE(field->isVisible());
    // The 31 rows from before plus Section, Detail and the new bookmark.
    EXPECT_EQ(s.list()->model()->rowCount(), 34);  // both levels unfolded
    // The field's own coordinates are relative to its parent, so its corner is mapped to the
    // viewport before the two rectangles are compared.
    const QRect shown(field->mapTo(s.list()->viewport(), QPoint(0, 0)), field->size());
    EXPECT_TRUE(s.list()->viewport()->rect().contains(shown)) << shown.y();
}

TEST(Bookmarks, GoingToABookmarkMakesItsPageCurrentAlsoWhenThePageBeforeStillShows) {
    Sidebar s(4, outline({{"A", 0, 0}, {"B", 0, 2}}));
    // A copy to change freely: goTo takes the item as given, so the destination can be moved
    // without writing it into the document.
    std::vector<OutlineItem> items = s.bookmarks().outline();
    // A destination a little above its page's top edge: the page before shows.
    items[1].top = 792 + 30;
    s.bookmarks().goTo(items[1]);
    // Page 2 starts below the top of the viewport, so the end of page 1 is still showing. Taking
    // the topmost visible page as the current one would give 1 here.
    EXPECT_GT(s.view.pageRect(2).top(), 0);
    EXPECT_EQ(s.view.currentPageIndex(), 2);
    EXPECT_EQ(s.session.model.currentPageIndex(), 2);
}

TEST(OutlineSidebar, TheBookmarksAreReadOnAWorkerWhileTheListShowsTheLastOnes) {
    Sidebar s(4, outline({{"A", 0, 0}, {"B", 0, 1}}));
    ASSERT_EQ(s.list()->model()->rowCount(), 2);
    // The outline reads are held, as a long document's take a second, until let go.
    std::promise<void> release;
    // A shared future can be copied into the read function below and waited on by each call of it,
    // where a plain future could be neither copied nor read twice.
    std::shared_future<void> released = release.get_future().share();
    // This and onMain are set on the thread that reads and checked on the test's own, so they are
    // atomic.
    std::atomic<int> reads{0};
    std::atomic<bool> onMain{false};
    static constexpr auto held = std::chrono::seconds(3);
    auto& read = s.session.engine.engine().outline;
    // The original function is copied into real before the assignment replaces it. The wrapper
    // refers to reads and onMain on this stack, so a read in progress must end before the test
    // does.
    read = [real = read, released, &reads, &onMain](const QByteArray& pdf) {
        // Stays true once set, so one read on the main thread is enough to fail the check,
        // whatever later ones do.
        onMain = onMain || QThread::currentThread() == QCoreApplication::instance()->thread();
        ++reads;
        released.wait_for(held);  // bounded: a read on the main thread would wait for ever
        return real(pdf);
    };
    const std::vector<OutlineItem> three = outline({{"A", 0, 0}, {"B", 0, 1}, {"C", 0, 2}});
    QElapsedTimer waited;
    waited.start();
    // Writes the outline as a change of pages, past the bookmarks model, which can then learn of C
    // just by reading the new bytes.
    ASSERT_TRUE(s.session.model.edit(QStringLiteral("Add Bookmarks"), DocumentViewModel::EditKind::Pages,
                                     [three](const QByteArray& pdf) { return CoreBridge::setOutline(three, pdf); }));
    // Waits for the edit alone, since the read that follows it is still being held.
    ASSERT_TRUE(fixtures::landEdits());
    // The sidebar refreshed for the new bytes, and one opened now, without waiting.
    OutlineSidebar opened(&s.session.model);
    // Had the refresh or the constructor of the second sidebar waited for the read, at least the
    // three seconds it is held would have passed.
    EXPECT_LT(waited.elapsed(), std::chrono::milliseconds(held).count());
    EXPECT_TRUE(QTest::qWaitFor([&] { return reads > 0; }, 2000));
    EXPECT_FALSE(onMain);
    EXPECT_TRUE(s.bookmarks().outlineReading());
    // While the read is on its way the model goes on giving the last outline it read, and both
    // lists show its two rows.
    EXPECT_EQ(shape(s.bookmarks().outline()), (QStringList{"A0", "B0"}));
    EXPECT_EQ(s.list()->model()->rowCount(), 2);
    EXPECT_EQ(opened.list()->model()->rowCount(), 2);

    release.set_value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.list()->model()->rowCount() == 3; }, 5000));
    EXPECT_EQ(s.list()->model()->rowCount(), 3);
    EXPECT_FALSE(s.bookmarks().outlineReading());
    EXPECT_EQ(shape(s.bookmarks().outline()), (QStringList{"A0", "B0", "C0"}));
    EXPECT_EQ(reads, 1);  // once for this version, for both lists
}

// Writing the outline takes a while, as on a long document.
void slowWrites(Sidebar& s) {
    // A reference to the engine's own function, so the assignment changes what later writes call.
    // The session must exist already, and the bookmarks put in by the Sidebar constructor are
    // written at full speed.
    auto& write = s.session.engine.engine().setOutline;
    write = [real = write](const QByteArray& pdf, const std::vector<OutlineItem>& items) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return real(pdf, items);
    };
}

TEST(OutlineSidebar, ANameTypedRightAfterAddingIsTheNewBookmarks) {
    // On a long document the new bookmark lands, and the list holding it is read,
    // seconds after Ctrl+D; what is typed meanwhile names it.
    Sidebar s(4, outline({{"A", 0, 0}, {"B", 0, 2}}));
    slowWrites(s);
    auto& read = s.session.engine.engine().outline;
    read = [real = read](const QByteArray& pdf) {
        // Together with the slow write this leaves time for the first keys to be typed while the
        // bookmark is neither written nor read back.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return real(pdf);
    };
    // Page 1 lies between A on page 0 and B on page 2, so the new bookmark belongs between them.
    s.session.model.goToPage(1);
    s.bookmarks().addBookmark();
    // At once, where it will go, before it has landed.
    QLineEdit* field = s.sidebar.renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Page 2");
    EXPECT_EQ(shape(s.bookmarks().outline()), (QStringList{"A0", "Page 20", "B0"}));
    // The suggested name is replaced, not added to: "Page 2" becomes "Int".
    QTest::keyClicks(field, "Int");
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(s.bookmarks()));
    QTest::qWait(20);
    // Landed and read: the field on the bookmark's own row goes on with what was typed.
    field = s.sidebar.renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Int");
    // The text carried over must not be selected again, or these keys would replace "Int" and
    // leave "ro".
    QTest::keyClicks(field, "ro");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(s.bookmarks()));
    EXPECT_EQ(shape(s.bookmarks().outline()), (QStringList{"A0", "Intro0", "B0"}));
    // The bookmarks put in at the start, the add and the rename. Typing itself makes no steps.
    EXPECT_EQ(s.session.undo.count(), 3);
    EXPECT_TRUE(s.session.errors.isEmpty()) << s.session.errors.join('\n').toStdString();
}

TEST(OutlineSidebar, ANameGivenBeforeTheNewBookmarkLandedIsItsName) {
    Sidebar s(4, outline({{"A", 0, 0}, {"B", 0, 2}}));
    slowWrites(s);
    s.session.model.goToPage(1);
    s.bookmarks().addBookmark();
    QLineEdit* field = s.sidebar.renameField();
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "Intro");
    // The write of the add is still sleeping, so there is no landed bookmark to rename yet and the
    // name has to be kept for it.
    QTest::keyClick(field, Qt::Key_Return);
    // Named while on its way, then another added on a later page.
    s.session.model.goToPage(3);
    s.bookmarks().addBookmark();
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(s.bookmarks()));
    // The name stays with the first bookmark although a second add was asked after it. The last
    // entry is "Page 4" at level 0.
    EXPECT_EQ(shape(s.bookmarks().outline()), (QStringList{"A0", "Intro0", "B0", "Page 40"}));
    EXPECT_TRUE(s.session.errors.isEmpty()) << s.session.errors.join('\n').toStdString();
}

TEST(OutlineSidebar, ANewBookmarkUndoneWhileItsNameIsTypedEndsTheNaming) {
    Sidebar s(4, outline({{"A", 0, 0}, {"B", 0, 2}}));
    // The reads are held until the add has landed and been undone.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto& read = s.session.engine.engine().outline;
    read = [real = read, released](const QByteArray& pdf) {
        // Bounded, so that a failed check before the release cannot leave a read waiting for good.
        released.wait_for(std::chrono::seconds(5));
        return real(pdf);
    };
    s.session.model.goToPage(1);
    s.bookmarks().addBookmark();
    ASSERT_NE(s.sidebar.renameField(), nullptr);
    QTest::keyClicks(s.sidebar.renameField(), "Int");
    // Both the add and its undo land while the reads are held, so the first outline read
    // afterwards no longer has the bookmark being named.
    ASSERT_TRUE(fixtures::landEdits());
    s.session.undo.undo();
    ASSERT_TRUE(fixtures::landEdits());
    release.set_value();
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(s.bookmarks()));
    QTest::qWait(20);
    EXPECT_EQ(shape(s.bookmarks().outline()), (QStringList{"A0", "B0"}));
    // Not the bookmark now at its place.
    EXPECT_FALSE(s.bookmarks().renamingBookmark());
    EXPECT_EQ(s.sidebar.renameField(), nullptr);
}

TEST(OutlineSidebar, LongTitlesShowTwoLinesEndingInAnEllipsis) {
    const QFont font = QApplication::font();
    // Measured with the font in use, so the cases break in the same places whatever font the
    // machine has. The 2 leaves a little room for rounding.
    const int width = QFontMetrics(font).horizontalAdvance(QStringLiteral("Reading spreadsheets")) + 2;
    struct Case {
        QString title;
        int lines;
        bool cut;
    };
    const Case cases[] = {
        {QStringLiteral("Short"), 1, false},
        {QStringLiteral("Reading Excel spreadsheets"), 2, false},
        {QStringLiteral("Importing from other statistical systems and from several databases"), 2, true},
        {QStringLiteral("Averyveryverylongwordwithoutanyspacesatallthatgoeson"), 2, true},
    };
    for (const Case& c : cases) {
        const QStringList lines = OutlineSidebar::titleLines(c.title, font, width);
        EXPECT_EQ(lines.size(), c.lines) << c.title.toStdString();
        // U+2026 is the single ellipsis character, not three dots. It must be there exactly when
        // the title did not fit in two lines.
        EXPECT_EQ(lines.back().endsWith(QChar(0x2026)), c.cut) << c.title.toStdString();
        for (const QString& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width);
        // Lines break at a space, which belongs to neither line, so joining them with one space
        // gives an uncut title back in full.
        if (!c.cut) EXPECT_EQ(lines.join(QLatin1Char(' ')), c.title);
    }
}

namespace {

// Every write of the outline, and unless told otherwise every read, waits on its
// worker while the gate is shut, as on a long document where each takes seconds.
struct OutlineGate {
    // Copied before the constructor's body replaces the functions. The wrappers call the originals
    // from here, and the destructor puts them back.
    CoreBridge::Engine saved = CoreBridge::engine();
    // This, the condition and the flag are shared with the wrappers, so a worker still inside one
    // can use them after the gate itself is gone.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> opened = std::make_shared<std::condition_variable>();
    std::shared_ptr<bool> open = std::make_shared<bool>(false);

    explicit OutlineGate(bool holdReads = true) {
        auto wait = [mutex = mutex, opened = opened, open = open] {
            std::unique_lock lock(*mutex);
            // Gives up after ten seconds and goes on, so a test that fails with the gate shut ends
            // instead of hanging.
            opened->wait_for(lock, std::chrono::seconds(10), [&] { return *open; });
        };
        CoreBridge::engine().outline = [wait, holdReads, real = saved.outline](const QByteArray& pdf) {
            // With holdReads false just the writes wait, which lets the list be read while an add
            // is still on its way.
            if (holdReads) wait();
            return real(pdf);
        };
        CoreBridge::engine().setOutline = [wait, real = saved.setOutline](const QByteArray& pdf,
                                                                          const std::vector<OutlineItem>& items) {
            wait();
            return real(pdf, items);
        };
    }
    ~OutlineGate() {
        // Opened first, so that workers still waiting go on at once and not after their ten
        // seconds.
        setOpen(true);
        CoreBridge::engine() = saved;
    }
    void setOpen(bool on) {
        {
            // The flag changes under the lock, so a worker between checking it and going to sleep
            // cannot miss the change. A woken worker checks it again, so shutting the gate
            // straight after opening it may catch it once more. Callers let the pending work land
            // in between.
            std::lock_guard lock(*mutex);
            *open = on;
        }
        opened->notify_all();
    }
};

// The titles of a file's bookmarks in document order, each followed by its depth, as QPDF reads them.
QStringList savedOutline(const QString& path) {
    QPDF pdf;
    // The file itself is read, not the model, so the tests check what was really saved.
    pdf.processFile(path.toStdString().c_str());
    QStringList shape;
    // Held in a std::function because the lambda calls itself. It adds a bookmark before its
    // children, which gives document order.
    std::function<void(std::vector<QPDFOutlineObjectHelper>, int)> walk = [&](auto items, int level) {
        for (QPDFOutlineObjectHelper& item : items) {
            // The same form as shape gives, so "A.11" is A.1 at level 1.
            shape << QString::fromStdString(item.getTitle()) + QString::number(level);
            walk(item.getKids(), level + 1);
        }
    };
    QPDFOutlineDocumentHelper outlines(pdf);
    walk(outlines.getTopLevelOutlines(), 0);
    return shape;
}

QByteArray chapters() {
    // Page 3 has no bookmark and falls between A.2 on page 2 and Chapter B on page 5, so one added
    // there goes after A.2 at level 1. Tests build these bytes before they make a gate, so this
    // write does not wait on it.
    return CoreBridge::setOutline(
        outline({{"Chapter A", 0, 0}, {"A.1", 1, 1}, {"A.2", 1, 2}, {"Chapter B", 0, 5}, {"B.1", 1, 6}}),
        fixtures::makePdf(8));
}

// A window on it, active, on page 4, with its bookmarks not read yet (the sidebar
// shows the pages).
struct ChaptersWindow {
    // Declared before view, whose initialiser opens the window, so the fixture is in place by
    // then. View comes before window for the same kind of reason: window is found from it.
    ShellFixture shell;
    QTemporaryDir folder;
    QStringList alerts;  // what the window reported
    DocumentView* view;
    DocumentWindow* window;

    explicit ChaptersWindow(const QByteArray& pdf)
        : view(showInNewWindow(pdf, 900, 700)), window(view ? qobject_cast<DocumentWindow*>(view->window()) : nullptr) {
        shell.saveAnswer = folder.filePath("saved.pdf");
        // Leaves the rest undone when no view was made. Each test asserts view before it uses the
        // other methods, which go through it.
        if (!view) return;
        view->model()->presentError = [this](const QString& message) { alerts << message; };
        // Keys are sent to the focused widget, and there is none until the window is active.
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        view->model()->goToPage(3);
        view->focusPages();
    }
    BookmarksModel& bookmarks() { return view->model()->feature<BookmarksModel>(); }
    OutlineSidebar* sidebar() { return view->findChild<OutlineSidebar*>(); }
    // Where the keys go, as the user's do.
    QWidget* focused() { return QApplication::focusWidget() ? QApplication::focusWidget() : window; }
};

}  // namespace

TEST(OutlineSidebar, ABookmarkAddedBeforeTheListIsReadTakesItsPlaceWhenTheReadLands) {
    const QByteArray pdf = chapters();
    // Reads pass and writes wait, so the list arrives while the add is still held.
    OutlineGate gate(false);
    ChaptersWindow w(pdf);
    ASSERT_NE(w.view, nullptr);
    QTest::keyClick(w.focused(), Qt::Key_D, Qt::ControlModifier);
    QTest::keyClicks(w.focused(), "Int");
    // The add is still on its way; the list it joins is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.bookmarks().outlineReading(); }, 10000));
    QTest::qWait(20);
    // The waiting bookmark has moved to its place in the list just read, at level 1. Its title is
    // still the suggested one, as "Int" has been typed but not given.
    EXPECT_EQ(shape(w.bookmarks().outline()),
              (QStringList{"Chapter A0", "A.11", "A.21", "Page 41", "Chapter B0", "B.11"}));
    EXPECT_EQ(w.bookmarks().renamingBookmark(), 3);
    ASSERT_NE(w.sidebar(), nullptr);
    QLineEdit* field = w.sidebar()->renameField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Int");
    QListView* list = w.sidebar()->list();
    // The field must sit in the row of the new bookmark itself, not just somewhere in the list.
    EXPECT_TRUE(list->indexWidget(list->model()->index(3, 0))->isAncestorOf(field));
    // The window is destroyed before the gate, so the gate's destructor would open it too late for
    // the held add to finish while the window lives.
    gate.setOpen(true);
}

TEST(OutlineSidebar, NamesTypedForNewBookmarksOfOnePageStayWithThemHoweverTheChangesLand) {
    // Two bookmarks added to the same page, so both start as "Page 4" at the same
    // level; the window has never shown its bookmarks, so their list is still unread
    // when the first is added.
    const QByteArray pdf = chapters();
    // In the order they are run: the loop counts from add to enter2, so the order here is the
    // order of the keys.
    enum Step { add, intro1, intro2, enter, add2, usage1, usage2, enter2 };
    struct Case {
        const char* name;
        std::vector<Step> landAfter;  // the steps after which every read and change lands
    };
    const Case cases[] = {
        {"all asked before anything lands", {}},
        {"each lands before the next key", {add, intro1, intro2, enter, add2, usage1, usage2, enter2}},
        {"the first add and the list land while its name is typed", {intro1}},
        {"the first pair lands before the second add", {enter}},
        {"the second add lands before its name", {add2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutlineGate gate;
        ChaptersWindow w(pdf);
        ASSERT_NE(w.view, nullptr);
        auto focused = [&w] { return w.focused(); };
        // Every case types the same keys. What differs is just when the held reads and writes may
        // land between them.
        for (int step = add; step <= enter2; ++step) {
            switch (step) {
            case add:
            case add2: QTest::keyClick(focused(), Qt::Key_D, Qt::ControlModifier); break;
            case intro1: QTest::keyClicks(focused(), "Int"); break;
            case intro2: QTest::keyClicks(focused(), "ro"); break;
            case usage1: QTest::keyClicks(focused(), "Usa"); break;
            case usage2: QTest::keyClicks(focused(), "ge"); break;
            case enter:
            case enter2: QTest::keyClick(focused(), Qt::Key_Return); break;
            }
            // A name given shows at once, on its row (at the level guessed while the list is unread).
            if (step == enter2) {
                QStringList added;
                // No chapter points to page 3, so this finds the two new bookmarks and nothing
                // else, whatever level they have for now.
                for (const OutlineItem& item : w.bookmarks().outline())
                    if (item.page == 3) added << item.title;
                EXPECT_EQ(added, (QStringList{"Intro", "Usage"}));
            }
            // Unless the case lands here, the next keys are typed with everything asked so far
            // still waiting.
            if (std::find(c.landAfter.begin(), c.landAfter.end(), step) == c.landAfter.end()) continue;
            gate.setOpen(true);
            ASSERT_TRUE(fixtures::landEditsAndBookmarks(w.bookmarks()));
            // Gives the sidebar time to rebuild its rows and hand the focus back to the name
            // field, where the next keys must go.
            QTest::qWait(20);
            gate.setOpen(false);
        }
        gate.setOpen(true);
        w.window->commands().action(MenuCommand::saveAs)->trigger();
        ASSERT_TRUE(fixtures::landEditsAndBookmarks(w.bookmarks()));
        // Both are at level 1 in the file even where the list was unread when they were added, and
        // each has its own name although they started with the same one.
        EXPECT_EQ(savedOutline(w.shell.saveAnswer),
                  (QStringList{"Chapter A0", "A.11", "A.21", "Intro1", "Usage1", "Chapter B0", "B.11"}));
        EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
        EXPECT_EQ(w.view->history()->undoText().toStdString(), "Rename Bookmark");
    }
}

namespace {

// A double click as the window system delivers it: press, release, press, double click, release.
void doubleClick(QWidget* widget, QPoint at) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    // Built by hand because the click and press before it are sent separately. The position is
    // given both in the widget and on the screen.
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    send(widget, &twice);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

}  // namespace

TEST(OutlineSidebar, ANameBeingTypedIsGivenWhenItsEditingEndsAnyWayButEscape) {
    const QByteArray pdf = chapters();
    using Act = std::function<void(ChaptersWindow&)>;
    // These helpers return a step to be run later. The focus is looked up when the step runs, so
    // the keys go to where the steps before it left the focus.
    auto keys = [](const char* text) { return [text](ChaptersWindow& w) { QTest::keyClicks(w.focused(), text); }; };
    auto key = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        return [key, modifiers](ChaptersWindow& w) { QTest::keyClick(w.focused(), key, modifiers); };
    };
    auto command = [](MenuCommand command) {
        // Triggers the action directly, without keys or a click, so the focus does not move on the
        // way and the command itself has to end the naming.
        return [command](ChaptersWindow& w) { w.window->commands().action(command)->trigger(); };
    };
    auto row = [](ChaptersWindow& w, int row) {
        QListView* list = w.sidebar()->list();
        return list->visualRect(list->model()->index(row, 0)).center();
    };
    // The name field is open with what was typed, with the focus or, after a click
    // elsewhere, without it.
    auto open = [](const char* text, bool focused) {
        return [text, focused](ChaptersWindow& w) {
            QLineEdit* field = w.sidebar()->renameField();
            // A failed assertion leaves just this step; the test goes on with the next one.
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), text);
            EXPECT_EQ(field->hasFocus(), focused);
        };
    };
    // The rows of the sidebar show the names given, at once.
    auto rows = [](QStringList titles) {
        return [titles](ChaptersWindow& w) {
            QAbstractItemModel* shown = w.sidebar()->list()->model();
            QStringList found;
            // Other rows are skipped, so the check is that the given titles are all shown, in this
            // order, whatever stands between them.
            for (int row = 0; row < shown->rowCount(); ++row)
                if (titles.contains(shown->index(row, 0).data().toString()))
                    found << shown->index(row, 0).data().toString();
            EXPECT_EQ(found, titles);
        };
    };
    const Act addIntro = [](ChaptersWindow& w) {
        // Leaves the name typed but not given, which is the state each interruption starts from.
        QTest::keyClick(w.focused(), Qt::Key_D, Qt::ControlModifier);
        QTest::keyClicks(w.focused(), "Intro");
    };
    // Double-clicking A.1 shows its page, the second.
    const Act renameA1 = [row](ChaptersWindow& w) {
        doubleClick(w.sidebar()->list()->viewport(), row(w, 1));
        QTest::keyClicks(w.focused(), "Basics");
    };
    const Act addUsage = [](ChaptersWindow& w) {
        QTest::keyClick(w.focused(), Qt::Key_D, Qt::ControlModifier);
        QTest::keyClicks(w.focused(), "Usage");
        // Gives this name with Return, so that what happened to the interrupted one is the open
        // question.
        QTest::keyClick(w.focused(), Qt::Key_Return);
    };
    // The outline before and after the place of the new bookmark. Cases that rename one of these
    // entries spell out that part themselves.
    const QStringList before{"Chapter A0", "A.11", "A.21"}, after{"Chapter B0", "B.11"};
    struct Case {
        const char* name;
        Act start;
        std::vector<Act> interrupt;
        QStringList saved;
        // Set for saving and for closing. Closing may take the window away, so the loop waits for
        // the file instead of asking the window to save.
        bool saves = false;  // the interruption saves the file itself
    };
    // Each case opens a name field, ends or interrupts the typing, and tells what the file must
    // hold. The new bookmark takes row 3, so row 4 is Chapter B, which becomes "Part B". After a
    // double click on A.1 its page is current, so Usage goes between it and A.2. Escape leaves the
    // suggested name, "Page 4" at level 1.
    const Case cases[] = {
        {"Ctrl+D again",
         addIntro,
         {addUsage, rows({"Intro", "Usage"})},
         before + QStringList{"Intro1", "Usage1"} + after},
        {"a click in the page, then Ctrl+D there",
         addIntro,
         {[](ChaptersWindow& w) {
              QTest::mouseClick(w.view->pageView()->viewport(), Qt::LeftButton, {}, {300, 300});
          },
          open("Intro", false), addUsage},
         before + QStringList{"Intro1", "Usage1"} + after},
        {"a click on another row, then back in the field",
         addIntro,
         {[row](ChaptersWindow& w) {
              // Row 0 is Chapter A. The click takes the focus off the field but must leave it open
              // with its text.
              QTest::mouseClick(w.sidebar()->list()->viewport(), Qt::LeftButton, {}, row(w, 0));
          },
          open("Intro", false),
          [](ChaptersWindow& w) { QTest::mouseClick(w.sidebar()->renameField(), Qt::LeftButton); }, key(Qt::Key_End),
          keys("duction"), key(Qt::Key_Return)},
         before + QStringList{"Introduction1"} + after},
        {"a double click on another bookmark",
         addIntro,
         {[row](ChaptersWindow& w) { doubleClick(w.sidebar()->list()->viewport(), row(w, 4)); }, keys("Part B"),
          key(Qt::Key_Return)},
         before + QStringList{"Intro1", "Part B0", "B.11"}},
        {"another command", addIntro, {key(Qt::Key_R, Qt::ControlModifier)}, before + QStringList{"Intro1"} + after},
        {"the sidebar hidden", addIntro, {command(MenuCommand::toggleSidebar)}, before + QStringList{"Intro1"} + after},
        {"the thumbnails shown", addIntro, {command(MenuCommand::thumbnails)}, before + QStringList{"Intro1"} + after},
        {"saving", addIntro, {command(MenuCommand::saveAs)}, before + QStringList{"Intro1"} + after, true},
        {"closing the window",
         addIntro,
         {[](ChaptersWindow& w) {
             // Answers the question about unsaved changes in place of a dialog, which would wait
             // for a user.
             DocumentController::shared().askToSave = [](QWidget*, const QString&) {
                 return DocumentController::SaveAnswer::save;
             };
             w.window->close();
         }},
         before + QStringList{"Intro1"} + after,
         true},
        {"Escape, which gives the name up", addIntro, {key(Qt::Key_Escape)}, before + QStringList{"Page 41"} + after},
        {"renaming a bookmark, then Ctrl+D",
         renameA1,
         {addUsage, rows({"Basics", "Usage"})},
         QStringList{"Chapter A0", "Basics1", "Usage1", "A.21"} + after},
        {"renaming a bookmark while a change asked before lands",
         [renameA1](ChaptersWindow& w) {
             // Asked while the gate is shut, so this change is still on its way when the double
             // click opens the name field.
             QTest::keyClick(w.focused(), Qt::Key_R, Qt::ControlModifier);
             renameA1(w);
         },
         {open("Basics", true), key(Qt::Key_Return)},
         QStringList{"Chapter A0", "Basics1", "A.21"} + after},
        {"renaming a bookmark, then another command",
         renameA1,
         {key(Qt::Key_R, Qt::ControlModifier)},
         QStringList{"Chapter A0", "Basics1", "A.21"} + after},
    };
    for (const Case& c : cases) {
        // Without landFirst the interruption comes while the change made by the start step is
        // still held. With it that change has landed and been read, and the open field must have
        // survived this.
        for (bool landFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (landFirst ? ", the name typed after its change landed" : ""));
            OutlineGate gate;
            ChaptersWindow w(pdf);
            ASSERT_NE(w.view, nullptr);
            // Becomes null when the window is deleted, which lets the steps below notice that
            // before they use w.
            QPointer<DocumentWindow> window = w.window;
            // The bookmarks shown and read; from now on each change and read waits.
            command(MenuCommand::outline)(w);
            gate.setOpen(true);
            ASSERT_TRUE(fixtures::landEditsAndBookmarks(w.bookmarks()));
            QTest::qWait(20);
            gate.setOpen(false);
            c.start(w);
            if (landFirst) {
                gate.setOpen(true);
                ASSERT_TRUE(fixtures::landEditsAndBookmarks(w.bookmarks()));
                QTest::qWait(20);
                gate.setOpen(false);
            }
            for (const Act& act : c.interrupt) {
                ASSERT_TRUE(window);
                act(w);
            }
            // Opened after the last step, so the changes held until now land in the order they
            // were asked, before or together with the save.
            gate.setOpen(true);
            if (c.saves) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(w.shell.saveAnswer); }, 10000));
            } else {
                ASSERT_TRUE(window);
                w.window->commands().action(MenuCommand::saveAs)->trigger();
            }
            // Waits for the edits alone: the bookmarks are reached through the view, which may be
            // gone with a closed window.
            ASSERT_TRUE(fixtures::landEdits());
            EXPECT_EQ(savedOutline(w.shell.saveAnswer), c.saved);
            EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
        }
    }
}
