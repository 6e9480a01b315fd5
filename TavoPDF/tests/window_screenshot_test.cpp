// A document window with each sidebar panel filled: thumbnails, bookmarks and a
// search result. With TAVOPDF_SCREENSHOTS set (run under Xvfb) each is also saved
// there as a PNG for a look.
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "window/BookmarksModel.hpp"
#include "window/NavigationModel.hpp"
#include "window/OutlineSidebar.hpp"
#include "window/PageSidebar.hpp"
#include "window/SearchSidebar.hpp"
#include "window/Sidebar.hpp"
#include "window/SearchModel.hpp"

#include <QDir>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Takes one window with a three-page text document through the thumbnail, outline and search
// panels, checking the number of rows in each before keep grabs the window. The sidebar shows a
// different panel type in each mode, so panel() is fetched and cast again after every switch; a
// null cast means the wrong panel is showing. keep checks on every run that the grab gave an
// image, but writes a file only when the environment variable names a folder.
void keep(QWidget* window, const QString& name) {
    const QImage shot = window->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace

TEST(WindowScreenshot, ThumbnailsBookmarksAndSearchResultsShow) {
    ShellFixture shell;
    DocumentView* shown = showInNewWindow(
        fixtures::makeTextPdf({{"Introduction", "The quick brown fox jumps over the lazy dog."},
                               {"Methods", "A fox and a hound."},
                               {"Results", "No fox was harmed."}}),
        1100, 760);
    ASSERT_TRUE(shown);
    QWidget* window = shown->window();
    DocumentViewModel* model = shown->model();

    auto* thumbnails = qobject_cast<PageSidebar*>(shown->sidebar()->panel());
    ASSERT_NE(thumbnails, nullptr);
    EXPECT_EQ(thumbnails->model()->rowCount(), 3);
    thumbnails->viewport()->repaint();
    // Being idle is not enough, as that could also hold before any work has begun; at least one
    // finished render is required too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return thumbnails->thumbnails().idle() && thumbnails->thumbnails().renders() > 0; }, 5000));
    // Runs the event loop briefly so that pending repaints reach the window before it is grabbed.
    QTest::qWait(50);
    keep(window, QStringLiteral("thumbnails"));

    std::vector<OutlineItem> items(3);
    const char* titles[] = {"Introduction", "Methods", "Results"};
    for (int i = 0; i < 3; ++i) {
        items[size_t(i)].title = QString::fromLatin1(titles[i]);
        items[size_t(i)].page = i;
        // Results is nested under Methods. With every item open no row is folded away, so the list
        // must show all three.
        items[size_t(i)].level = i == 2 ? 1 : 0;
        items[size_t(i)].open = true;
    }
    // The edit ignores the outline it is handed and returns its own copy of the items, leaving the
    // page map untouched.
    ASSERT_TRUE(model->feature<BookmarksModel>().changeOutline(QStringLiteral("Add Bookmark"), [items](auto, PageMap&) { return items; }));
    fixtures::landEditsAndBookmarks(model->feature<BookmarksModel>());
    model->feature<NavigationModel>().showSidebarIn(SidebarMode::outline);
    auto* bookmarks = qobject_cast<OutlineSidebar*>(shown->sidebar()->panel());
    ASSERT_NE(bookmarks, nullptr);
    EXPECT_EQ(bookmarks->list()->model()->rowCount(), 3);
    QTest::qWait(50);
    keep(window, QStringLiteral("bookmarks"));

    model->feature<SearchModel>().setSearchText(QStringLiteral("fox"));
    model->feature<SearchModel>().submitSearch();
    // Nothing switched the sidebar by hand this time: submitting the search must bring up its
    // panel at once, before the results are in.
    auto* results = qobject_cast<SearchSidebar*>(shown->sidebar()->panel());
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->feature<SearchModel>().isSearching(); }, 10000));
    // Each of the three pages contains "fox" once, which gives 1 + 3 = 4 rows.
    EXPECT_EQ(results->list()->count(), 4);  // the header and three hits
    QTest::qWait(50);
    EXPECT_TRUE(results->list()->isVisible());
    keep(window, QStringLiteral("search"));
    closeAllDocumentWindows();
}
