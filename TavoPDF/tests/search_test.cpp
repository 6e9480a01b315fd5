// Search while the pages are read: results that grow, the first match shown at
// once, cancelling, the page a match makes current, and how results are listed.
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "support/app_fixtures.hpp"
#include "window/SearchModel.hpp"
#include "window/SearchSidebar.hpp"

#include <QAccessible>
#include <QButtonGroup>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using fixtures::Session;

// Pages of one line each; "needle" on the given pages.
QByteArray pagesWithNeedle(int count, std::initializer_list<int> needlePages) {
    std::vector<QStringList> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back({std::find(needlePages.begin(), needlePages.end(), i) != needlePages.end()
                             ? QStringLiteral("a needle in the hay")
                             : QStringLiteral("only hay here")});
    return fixtures::makeTextPdf(pages);
}

// A page-text source that takes its time and counts the pages it read.
struct SlowReader {
    std::shared_ptr<std::atomic<int>> read = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> ownerGone = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> readAfterOwnerGone = std::make_shared<std::atomic<bool>>(false);
    std::chrono::milliseconds perPage{20};

    SearchModel::PageTextReader reader() const {
        return [read = read, gone = ownerGone, late = readAfterOwnerGone, wait = perPage](const DisplayDocument& pdf,
                                                                                          int page) {
            if (gone->load()) late->store(true);
            std::this_thread::sleep_for(wait);
            ++*read;
            return pdf.text(page);
        };
    }

    // Starts a results-list search of the word reading pages this slowly.
    void search(SearchModel& model, const QString& word) const {
        model.setPageTextReader(reader());
        model.setSearchText(word);
        model.search();
    }
};

bool waitUntilDone(const SearchModel& search) {
    return QTest::qWaitFor([&] { return !search.isSearching(); }, 20000);
}

struct WithView {
    TavoPDFView view;
    WithView(Session& s, QSize size) {
        view.resize(size);
        view.show();  // the viewport takes its size
        view.setDocument(s.document->pdf());
        DocumentView::wirePageView(view, s.model);
    }
};

}  // namespace

TEST(StreamingSearch, FirstHitsArriveBeforeTheLastPageIsRead) {
    Session s(pagesWithNeedle(40, {0, 39}));
    SearchModel& search = s.model.feature<SearchModel>();
    SlowReader slow;
    slow.search(search, QStringLiteral("needle"));
    // Started, not finished: this document's group is there, empty, at once.
    ASSERT_EQ(search.searchResults().size(), 1u);
    EXPECT_TRUE(search.isSearching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search.searchResults().front().hits.empty(); }, 10000));
    EXPECT_TRUE(search.isSearching());
    EXPECT_LT(slow.read->load(), 40);
    EXPECT_EQ(search.searchResults().front().hits.front().page, 0);

    ASSERT_TRUE(waitUntilDone(search));
    ASSERT_EQ(search.searchResults().front().hits.size(), 2u);
    EXPECT_EQ(search.searchResults().front().hits[1].page, 39);
    EXPECT_EQ(search.searchResults().front().hits[1].id, 1);
}

TEST(StreamingSearch, ARunningSearchSaysSoAndHowFarItHasGotUntilItEnds) {
    Session s(pagesWithNeedle(40, {0, 39}));
    SearchModel& search = s.model.feature<SearchModel>();
    SearchSidebar sidebar(&s.model);
    sidebar.resize(220, 500);
    sidebar.show();
    EXPECT_FALSE(sidebar.progressRow()->isVisible());
    std::vector<int> read;
    QObject::connect(&search, &SearchModel::progressChanged, [&] {
        if (search.isSearching()) read.push_back(search.progress().pagesRead);
    });
    SlowReader slow;
    slow.search(search, QStringLiteral("needle"));
    EXPECT_EQ(search.progress().pageCount, 40);
    // The first hit is listed while the rest is read: the sidebar says the search
    // still runs and how far it has got.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.list()->count() > 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.progress().pagesRead >= 5; }, 10000));
    ASSERT_TRUE(search.isSearching());
    EXPECT_TRUE(sidebar.progressRow()->isVisible());
    const QString text = SearchSidebar::progressText(s.model);
    EXPECT_EQ(text, QStringLiteral("Searching… %1 of 40 pages").arg(search.progress().pagesRead));
    EXPECT_LT(search.progress().pagesRead, 40);
    ASSERT_TRUE(waitUntilDone(search));
    EXPECT_FALSE(sidebar.progressRow()->isVisible());
    EXPECT_EQ(SearchSidebar::progressText(s.model), QString());
    // It told of its reading more than once, always further.
    EXPECT_GE(std::count_if(read.begin(), read.end(), [](int pages) { return pages > 0 && pages < 40; }), 2);
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
}

TEST(StreamingSearch, SubmittingShowsTheFirstMatchWhileTheRestIsRead) {
    Session s(pagesWithNeedle(40, {2, 30}));
    WithView v(s, {500, 400});
    SearchModel& search = s.model.feature<SearchModel>();
    SlowReader slow;
    search.setPageTextReader(slow.reader());
    search.setSearchText(QStringLiteral("needle"));
    search.submitSearch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !v.view.currentSelection().isEmpty(); }, 10000));
    EXPECT_TRUE(search.isSearching());
    EXPECT_EQ(v.view.currentSelection().pages(), std::vector<int>{2});
    EXPECT_EQ(v.view.currentPageIndex(), 2);

    // Return again before the next match is found: the step waits for the search
    // instead of reading the pages on the window's thread.
    search.submitSearch();
    EXPECT_TRUE(search.isSearching());
    EXPECT_LT(slow.read->load(), 30);
    EXPECT_EQ(v.view.currentSelection().pages(), std::vector<int>{2});
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.view.currentSelection().pages() == std::vector<int>{30}; }, 10000));
    // Once every page is read, a step wraps to the first match.
    ASSERT_TRUE(waitUntilDone(search));
    EXPECT_EQ(v.view.currentSelection().pages(), std::vector<int>{30});
    search.submitSearch();
    EXPECT_EQ(v.view.currentSelection().pages(), std::vector<int>{2});
}

TEST(StreamingSearch, ANewSearchCancelsTheOneRunning) {
    Session s(pagesWithNeedle(40, {0, 39}));
    SearchModel& search = s.model.feature<SearchModel>();
    SlowReader slow;
    slow.search(search, QStringLiteral("needle"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.read->load() >= 3; }, 10000));
    search.setSearchText(QStringLiteral("hay"));
    search.search();
    ASSERT_TRUE(waitUntilDone(search));
    // Only the new query's hits, and the old search stopped early.
    ASSERT_EQ(search.searchResults().size(), 1u);
    EXPECT_EQ(search.searchResults().front().hits.size(), 40u);
    for (const SearchHit& hit : search.searchResults().front().hits) EXPECT_EQ(hit.match, "hay");
    EXPECT_LT(slow.read->load(), 70);
}

TEST(StreamingSearch, ClosingTheWindowCancelsAndWaitsForTheWorker) {
    auto s = std::make_unique<Session>(pagesWithNeedle(200, {0}));
    SlowReader slow;
    slow.search(s->model.feature<SearchModel>(), QStringLiteral("needle"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow.read->load() >= 2; }, 10000));
    s.reset();
    slow.ownerGone->store(true);
    QTest::qWait(100);
    EXPECT_FALSE(slow.readAfterOwnerGone->load());
    EXPECT_LT(slow.read->load(), 200);
}

TEST(StreamingSearch, AllOpenGroupsArriveInOrderAsTheyAreRead) {
    const QByteArray pdf = fixtures::makeTextPdf({{"needle"}});
    Session b(pdf, "/tmp/Beta.pdf");
    Session none(fixtures::makeTextPdf({{"hay"}}), "/tmp/Alpha.pdf");
    Session c(pdf, "/tmp/Gamma.pdf");
    SearchModel& search = b.model.feature<SearchModel>();
    search.setSearchScope(SearchScope::allOpen);
    search.setSearchText(QStringLiteral("needle"));
    search.search();
    ASSERT_TRUE(waitUntilDone(search));
    QStringList names;
    for (const SearchGroup& group : search.searchResults()) names << group.name + QString::number(group.hits.size());
    EXPECT_EQ(names, (QStringList{"Beta1", "Gamma1"}));
}

// Going to a match scrolls as far as the view can; the match's page is current even
// when another page's bottom is still at the top.
TEST(SearchNavigation, GoingToAMatchMakesItsPageCurrent) {
    enum class Way { chooseHit, findNext, submit };
    for (Way way : {Way::chooseHit, Way::findNext, Way::submit}) {
        std::vector<QStringList> pages{{"first"}, {"second"}, {}};
        QStringList last;
        for (int i = 0; i < 60; ++i) last << (i == 59 ? QStringLiteral("the lonely word") : QStringLiteral("x"));
        pages[2] = last;
        Session s(fixtures::makeTextPdf(pages));
        // Taller than a page: the last page cannot reach the top.
        WithView v(s, {500, 700});
        SearchModel& search = s.model.feature<SearchModel>();
        search.setSearchText(QStringLiteral("lonely"));
        if (way == Way::chooseHit) {
            search.search();
            ASSERT_TRUE(waitUntilDone(search));
            ASSERT_EQ(search.searchResults().front().hits.size(), 1u);
            search.select(search.searchResults().front().hits.front());
        } else if (way == Way::findNext) {
            search.findNext();
        } else {
            search.submitSearch();
            ASSERT_TRUE(waitUntilDone(search));
        }
        ASSERT_EQ(v.view.currentSelection().pages(), std::vector<int>{2}) << int(way);
        // Page 2's bottom is still seen above page 3.
        EXPECT_GT(v.view.pageRect(1).bottom(), 0) << int(way);
        EXPECT_EQ(v.view.currentPageIndex(), 2) << int(way);
        EXPECT_EQ(s.model.currentPageIndex(), 2) << int(way);
    }
}

TEST(SearchResults, InvisibleFormatCharactersAreDroppedFromTheContext) {
    Session s(fixtures::makeTextPdf({{"x"}}));
    SearchModel& search = s.model.feature<SearchModel>();
    // Soft hyphen at a line end, a zero-width space, a joiner, a mark of direction,
    // PDFium's mark of a hyphen at a line end, a language tag (outside the basic plane).
    const std::u32string text =
        U"exam\u00AD\r\nple\u200B with the need\u00ADle\u2060 in it\u200E, indi\u0002vidu\u0002\r\nally \U000E0001end";
    search.setPageTextReader([text](const DisplayDocument&, int) {
        return std::make_shared<const PageText>(
            PageText::fromCharacters(std::vector<char32_t>(text.begin(), text.end())));
    });
    const SearchMatches found = search.matches(QStringLiteral("with"));
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].before, "example ");
    EXPECT_EQ(found.hits[0].match, "with");
    EXPECT_TRUE(found.hits[0].after.startsWith(" the needle in it, individually ")) << found.hits[0].after.toStdString();
}

TEST(SearchResults, RowsHaveAccessibleNamesAndGrowWithoutBeingRebuilt) {
    Session s(pagesWithNeedle(30, {0, 29}));
    SearchSidebar sidebar(&s.model);
    sidebar.resize(220, 500);
    sidebar.show();
    SearchModel& search = s.model.feature<SearchModel>();
    SlowReader slow;
    slow.search(search, QStringLiteral("needle"));
    EXPECT_EQ(sidebar.emptyTitleLabel()->text(), "Searching…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.list()->count() == 2; }, 10000));
    QListWidgetItem* firstRow = sidebar.list()->item(1);
    ASSERT_TRUE(waitUntilDone(search));
    ASSERT_EQ(sidebar.list()->count(), 3);
    EXPECT_EQ(sidebar.list()->item(1), firstRow);  // kept, not made again
    EXPECT_EQ(sidebar.list()->item(0)->text(), SearchSidebar::header(search.searchResults().front()));
    EXPECT_TRUE(sidebar.list()->item(0)->text().endsWith("— 2"));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sidebar.list());
    ASSERT_NE(list, nullptr);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("Page 1: a needle in the hay")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("Page 30: a needle in the hay")) << names.join(" | ").toStdString();

    // Nothing found: the empty state says so once the search ends.
    search.setSearchText(QStringLiteral("absent"));
    search.search();
    ASSERT_TRUE(waitUntilDone(search));
    EXPECT_EQ(sidebar.emptyTitleLabel()->text(), "No Matches");
}

TEST(SearchResults, ScopeButtonsShowTheirWholeText) {
    Session s(fixtures::makeTextPdf({{"x"}}));
    SearchSidebar sidebar(&s.model);
    // The sidebar's default width (the window fixes it), at the default text sizes.
    sidebar.setFixedSize(190, 400);
    sidebar.show();
    for (int pixels : {12, 13}) {
        QFont font = sidebar.font();
        font.setPixelSize(pixels);
        sidebar.setFont(font);
        QTest::qWait(10);
        for (QAbstractButton* button : sidebar.scopes()->buttons()) {
            // What the style puts around a text, measured around a wide one so that
            // its smallest button width does not count.
            QStyleOptionButton option;
            option.initFrom(button);
            const int around =
                button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(1000, 20), button).width() -
                1000;
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + around)
                << button->text().toStdString() << " at " << pixels << " px";
        }
        // Side by side within the sidebar, neither over the other.
        const QList<QAbstractButton*> buttons = sidebar.scopes()->buttons();
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_LT(buttons[0]->geometry().right(), buttons[1]->geometry().left()) << pixels << " px";
        EXPECT_LT(buttons[1]->mapTo(&sidebar, QPoint(buttons[1]->width(), 0)).x(), sidebar.width())
            << pixels << " px";
    }
}
