/*
 * Opens a real window on a 1200-page PDF and checks how its toolbar is laid out and where typed
 * keys go. Each test gets its own window from the fixture, whose helpers turn the page or resize
 * and then run the event loop, so geometry is read after the layout has settled. Positions are
 * compared in window coordinates, whatever widget they come from.
 */
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentToolbar.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

namespace {

// A window on a document long enough for four-digit page numbers.
class LongDocumentWindow : public ::testing::Test {
protected:
    ShellFixture shell;
    DocumentView* view = nullptr;
    DocumentWindow* window = nullptr;

    void SetUp() override {
        // Static, so the 1200 pages are built once and shared by the tests of a run.
        static const QByteArray pdf = fixtures::makePdf(1200);
        view = showInNewWindow(pdf, 967, 744);
        // A fatal failure in SetUp keeps the test body from running, so the tests use both
        // pointers unchecked.
        ASSERT_NE(view, nullptr);
        window = qobject_cast<DocumentWindow*>(view->window());
        ASSERT_NE(window, nullptr);
    }
    void turnTo(int page) {
        // The index counts from zero: 999 shows as "Page 1000 of 1200".
        view->model()->goToPage(page);
        QApplication::processEvents();
    }
    void resizeTo(int width) {
        window->resize(width, 744);
        QApplication::processEvents();
    }
    // Where a widget of the window stands, in the window's coordinates.
    QRect placed(const QWidget* widget) const { return QRect(widget->mapTo(window, QPoint()), widget->size()); }
};

TEST_F(LongDocumentWindow, SearchFieldStaysInTheToolbarAtEveryWidthAndNothingMovesAsPagesTurn) {
    DocumentToolbar* toolbar = window->toolbar();
    QLineEdit* search = toolbar->searchField();
    QToolButton* zoomOut = toolbar->button(QStringLiteral("Zoom Out (Ctrl+\u2212)"));
    ASSERT_TRUE(zoomOut);
    const int narrowest = window->minimumSizeHint().width();
    for (const int width : {narrowest, 720, 967, 1400}) {
        resizeTo(width);
        for (const int page : {0, 999}) {
            turnTo(page);
            const auto where = std::to_string(width) + " px, page " + std::to_string(page + 1);
            ASSERT_TRUE(search->isVisible()) << where;
            const QRect field = placed(search);
            EXPECT_TRUE(window->rect().contains(field)) << where;
            // Not under another item nor the overflow button.
            for (const QWidget* other : toolbar->findChildren<QWidget*>())
                if (other->isVisible() && other->parentWidget() == toolbar && other != search)
                    EXPECT_FALSE(placed(other).intersects(field)) << where << " " << other->metaObject()->className();
        }
    }
    // The indicator keeps the width of its longest text: the items after it stay put.
    resizeTo(1400);
    turnTo(0);
    const QRect zoomAtFirst = placed(zoomOut);
    const int indicatorAtFirst = toolbar->pageIndicator()->width();
    turnTo(999);
    EXPECT_EQ(toolbar->pageIndicator()->text(), "Page 1000 of 1200");
    EXPECT_EQ(placed(zoomOut), zoomAtFirst);
    EXPECT_EQ(toolbar->pageIndicator()->width(), indicatorAtFirst);
    // A constant width alone could still cut the text off, so it must also cover the size hint at
    // four digits.
    EXPECT_GE(toolbar->pageIndicator()->width(), toolbar->pageIndicator()->sizeHint().width());
}

TEST_F(LongDocumentWindow, TypingAfterFindSearchesAndNeverPicksAToolOrEdits) {
    resizeTo(967);
    turnTo(999);
    QApplication::setActiveWindow(window);
    // Without an active window there may be no focus widget to send the keys to.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    DocumentViewModel* model = view->model();
    const int steps = view->history()->count();
    // Keys go to whichever widget has focus, looked up anew for each call, so the test follows the
    // real focus instead of assuming the field has it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* search = window->toolbar()->searchField();
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(QApplication::focusWidget(), "the");
    EXPECT_EQ(search->text(), "the");
    EXPECT_EQ(model->tool(), AnnotationTool::select);
    // Select all, then a word: the field's text, not a markup over the page's text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    // Typing replaces the selection; had Ctrl+A missed the field, its text would be "theword".
    QTest::keyClicks(QApplication::focusWidget(), "word");
    EXPECT_EQ(search->text(), "word");
    EXPECT_EQ(model->tool(), AnnotationTool::select);
    EXPECT_EQ(view->history()->count(), steps);
}

}  // namespace
