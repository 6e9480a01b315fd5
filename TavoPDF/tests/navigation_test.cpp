// The document window's navigation: layout rules, thumbnails, page actions, go to
// page, search, bookmarks, split view and the toolbar's badge.
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentToolbar.hpp"
#include "shell/DocumentView.hpp"
#include "shell/WindowSlots.hpp"
#include "support/app_fixtures.hpp"
#include "window/BookmarksModel.hpp"
#include "window/GoToPageSheet.hpp"
#include "window/NavigationModel.hpp"
#include "window/OutlineEditing.hpp"
#include "window/PageActions.hpp"
#include "window/PageSidebar.hpp"
#include "window/Sidebar.hpp"
#include "window/SplitPane.hpp"
#include "window/SplitPaneView.hpp"
#include "window/SearchModel.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using fixtures::Session;

// Puts a session's document into a real page view and wires that view to the session's model, so a
// test can read off the view which page a model command reached. The session is held by reference
// and must be declared before this and outlive it.
struct WithView {
    Session& session;
    TavoPDFView view;
    explicit WithView(Session& s) : session(s) {
        view.resize(500, 400);
        view.setDocument(s.document->pdf());
        DocumentView::wirePageView(view, s.model);
    }
};

// Makes outline items from title and level pairs, leaving the other fields at their defaults.
// Levels are copied as given, even negative ones or ones that skip a step, because normalizing
// needs such input.
std::vector<OutlineItem> levels(std::initializer_list<std::pair<const char*, int>> items) {
    std::vector<OutlineItem> out;
    for (auto [title, level] : items) {
        OutlineItem item;
        item.title = QString::fromUtf8(title);
        item.level = level;
        out.push_back(item);
    }
    return out;
}

// Each item becomes its title followed directly by its level: "A0" is A at level 0, and a bookmark
// titled "Page 4" at level 0 reads "Page 40".
constexpr auto shape = fixtures::outlineShape;

}  // namespace

TEST(WindowLayout, SidebarWidthRuleAndPanelWidths) {
    struct Case {
        double stored, width, panel;
        int shown;
    };
    // Columns are stored width, window width, side panel width and expected result. The rows fit
    // min(stored, max(130, window - 400 - panel)): 900 - 400 leaves 500 of a stored 600, while 70
    // is raised to 130. The 130 bounds the available room, not the stored value, so a stored 100
    // stays 100.
    const Case cases[] = {
        {190, 720, 250, 130},  // the form field panel at medium: W - 400 - P = 70
        {600, 900, 0, 500},    {600, 1000, 0, 600}, {190, 590, 0, 190}, {100, 720, 0, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentView::sidebarWidth(c.stored, c.width, c.panel), c.shown) << c.stored << " " << c.width;
    using WindowSlots::SidePanel;
    // The expected widths scale with the text size and round to whole pixels: 250 at medium
    // becomes 287.5 at 1.15 times, shown as 288, and 325 at 1.3 times.
    EXPECT_EQ(WindowSlots::sidePanelWidth(SidePanel::formFields, TextSize::medium), 250);
    EXPECT_EQ(WindowSlots::sidePanelWidth(SidePanel::formFields, TextSize::large), 288);
    EXPECT_EQ(WindowSlots::sidePanelWidth(SidePanel::stamps, TextSize::large), 265);
    EXPECT_EQ(WindowSlots::sidePanelWidth(SidePanel::formFields, TextSize::xlarge), 325);
    EXPECT_EQ(WindowSlots::sidePanelWidth(SidePanel::signatures, TextSize::xlarge), 299);
    EXPECT_EQ(WindowSlots::sidePanelWidth(SidePanel::signatures, TextSize::small), 207);
}

TEST(WindowLayout, EdgeDragsRoundAndStayWithinLimits) {
    // The drag distance is added to the starting width and the sum rounded: 200.5 gives 201 and
    // 200.4 gives 200. 190 - 60 lands exactly on 130, while 190 + 900 = 1090 is held at 640.
    EXPECT_EQ(SidebarEdge::dragged(190, 10.5), 201);
    EXPECT_EQ(SidebarEdge::dragged(190, 10.4), 200);
    EXPECT_EQ(SidebarEdge::dragged(190, -60), 130);
    EXPECT_EQ(SidebarEdge::dragged(190, 900), 640);
}

TEST(Thumbnails, RenderSizesFollowTheWidthInStepsAndNeverShrink) {
    // The box is 1.32 times as high as wide. Its widths fit twice the thumbnail width taken up to
    // the next step: 142 needs 284 and gets 320, 60 needs 120 and gets 220, 252 needs 504 and gets
    // 560.
    EXPECT_EQ(ThumbnailCache::renderBox(142), QSizeF(320, 1.32 * 320));
    EXPECT_EQ(ThumbnailCache::renderBox(60).width(), 220);
    EXPECT_EQ(ThumbnailCache::renderBox(252).width(), 560);
    // Both results fit the sidebar width less 48, but at least 60: 190 gives 142, and 100 would
    // give 52, so 60 is used.
    EXPECT_EQ(PageSidebar::thumbnailWidth(190), 142);
    EXPECT_EQ(PageSidebar::thumbnailWidth(100), 60);

    ThumbnailCache cache;
    cache.setDocument(DisplayDocument::display(fixtures::makePdf(2)));
    // Pictures are rendered in the background, so the first request starts the work, the wait runs
    // the event loop until the cache is idle, and the second request fetches the finished picture.
    auto picture = [&](double width) {
        QImage image = cache.image(0, width);
        EXPECT_TRUE(QTest::qWaitFor([&] { return cache.idle(); }, 5000));
        return cache.image(0, width);
    };
    // The page is fitted inside the 320 by 422.4 box with its proportions kept. Here the width is
    // the limit, so the height stays below the box's.
    EXPECT_EQ(picture(142).size(), QSize(320, 414));
    EXPECT_EQ(cache.renders(), 1);
    // 150 needs 300 pixels, which the 320 picture already covers, so the count stays at 1. At 161
    // the need is 322, and the 400 step has to be rendered.
    picture(150);
    EXPECT_EQ(cache.renders(), 1);
    EXPECT_EQ(picture(161).width(), 400);
    EXPECT_EQ(cache.renders(), 2);
    EXPECT_EQ(picture(142).width(), 400);  // a larger picture serves a narrower list
    EXPECT_EQ(cache.renders(), 2);

    // A new version renders again; a tall narrow page is reused through its height.
    cache.setDocument(DisplayDocument::display(fixtures::makePdf({{{100, 1000}, 0, ""}})));
    const QImage tall = picture(142);
    // A 100 by 1000 page is limited by the box height: 422.4 / 1000 scales its width to about 42.
    // Judged by width alone, 42 would never satisfy a need of 284 and each request would render
    // again. The count runs on across documents, so this one render takes it from 2 to 3.
    EXPECT_EQ(tall.height(), 422);
    EXPECT_NEAR(tall.width(), 42, 1);
    picture(142);
    EXPECT_EQ(cache.renders(), 3);
}

TEST(PageActions, LabelsCountTheMenuPagesAndCommandsAdoptThem) {
    Session s(fixtures::makePdf(6));
    EXPECT_EQ(PageActions::deleteTitle(s.model, {}), "Delete Page");  // the current page
    s.model.setSelectedPages({1, 2});
    // Pages passed in take precedence over the selection, so one page gives the singular although
    // two are selected. An empty set falls back to the selection, or to the current page when
    // nothing is selected.
    EXPECT_EQ(PageActions::deleteTitle(s.model, {4}), "Delete Page");
    EXPECT_EQ(PageActions::deleteTitle(s.model, {}), "Delete Pages");

    QMenu menu;
    // The menu is filled for page index 4 while 1 and 2 are still selected, as when a thumbnail
    // outside the selection is clicked.
    PageActions::fill(&menu, &s.model, {4});
    QStringList titles;
    for (QAction* a : menu.actions()) titles << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles, (QStringList{"Rotate Clockwise", "Rotate Counterclockwise", "-", "Insert Blank Page",
                                   "Insert Pages from File…", "-", "Extract Pages", "-", "Delete Page"}));
    menu.actions().front()->trigger();
    fixtures::landEdits();
    // Running the command made the menu's page the selection before rotating. Page index 1,
    // selected until then, must therefore keep its rotation of 0.
    EXPECT_EQ(s.model.selectedPages(), std::set<int>{4});
    EXPECT_EQ(s.undo.undoText(), "Rotate Clockwise");
    EXPECT_EQ(s.document->pdf()->pageRotation(4), 90);
    EXPECT_EQ(s.document->pdf()->pageRotation(1), 0);

    // Cancelling the file chooser changes nothing but the selection already adopted.
    s.model.choosePdfToInsert = [] { return QString(); };
    QMenu again;
    PageActions::fill(&again, &s.model, {0, 3});
    // Separators count as actions: two rotations, a separator and Insert Blank Page come first, so
    // index 4 is Insert Pages from File. The chooser's empty path stands for a cancel.
    again.actions()[4]->trigger();
    fixtures::landEdits();
    EXPECT_EQ(s.model.selectedPages(), (std::set<int>{0, 3}));
    EXPECT_EQ(s.model.pageCount(), 6);
}

TEST(GoToPage, LabelsWinOverNumbersAndOnlyWholeNumbersInRangeGo) {
    // Labels that look like numbers but are offset from the positions.
    Session s(fixtures::withPageLabels(fixtures::makePdf(9), {"i", "ii", "iii", "iv", "1", "2", "3", "4", "5"}));
    WithView v(s);
    v.view.show();
    struct Case {
        const char* typed;
        int page;  // -1: no page
    };
    // Typed text is compared with the labels first, ignoring case and outer spaces, then read as a
    // page number. "1" is the label of index 4, though it is also the number of index 0. No label
    // reads "7", so it means the seventh page, index 6. "10" is past the nine pages.
    const Case cases[] = {
        {"IV", 3}, {" 7 ", 6}, {"+7", 6}, {"007", 6}, {"1", 4}, {"2", 5}, {"8", 7},
        {"0", -1}, {"-3", -1}, {"7.0", -1}, {"7 8", -1}, {"10", -1}, {"   ", -1},
    };
    for (const Case& c : cases) {
        // Starts each case from the first page. Several cases in a row expect index 6, and without
        // the reset a sheet that did nothing would still pass.
        s.model.goToPage(0);
        GoToPageSheet sheet(&s.model);
        sheet.field()->setText(QString::fromUtf8(c.typed));
        sheet.go();
        // Going may finish after go() returns, so the result is read only once the sheet has
        // stopped waiting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.going(); })) << c.typed;
        EXPECT_EQ(sheet.result() == QDialog::Accepted, c.page >= 0) << c.typed;
        if (c.page >= 0) EXPECT_EQ(v.view.currentPageIndex(), c.page) << c.typed;
    }
}

TEST(GoToPage, SheetShowsTheMissingPageAndClosesOnSuccess) {
    Session s(fixtures::makePdf(3));
    WithView v(s);
    // The sheet comes from the slot the window itself uses, rather than from its class directly.
    // It gets no parent, so the pointer here owns it.
    auto sheet = std::unique_ptr<QDialog>((*WindowSlots::sheet(Sheet::goToPage))(s.model, nullptr));
    auto* field = sheet->findChild<QLineEdit*>();
    // A go asked before the labels have been read (on a worker) goes once they are.
    auto answered = [&] { return QTest::qWaitFor([&] { return !qobject_cast<GoToPageSheet*>(sheet.get())->going(); }); };
    sheet->show();
    QTest::keyClicks(field, " 0");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(answered());
    // The message quotes the text as typed, with its leading space, and the sheet stays open for
    // another try.
    EXPECT_EQ(sheet->findChildren<QLabel*>().back()->text(), "There's no page “ 0”.");
    EXPECT_TRUE(sheet->isVisible());
    // Any edit takes the old message away. The space typed first is still in the field, so the
    // next key makes it " 3", which goes to index 2.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(sheet->findChildren<QLabel*>().back()->isHidden());
    QTest::keyClicks(field, "3");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(answered());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(v.view.currentPageIndex(), 2);
}

TEST(Search, SnippetsCutFortyUnitsEachSideAndMarkCuts) {
    // "x" at location 40 has nothing cut before it; at 41 one unit is cut.
    const QString forty(40, QLatin1Char('a'));
    Session s(fixtures::makeTextPdf({{forty + "xq"}, {"b" + forty + "xq"}, {"alpha"}}));
    const SearchMatches found = s.model.feature<SearchModel>().matches("xq");
    ASSERT_EQ(found.hits.size(), 2u);
    // The range reads as page 0, start 40, length 2, with positions counted from the start of the
    // page's text.
    EXPECT_EQ(found.hits[0].range, (TextRange{0, 40, 2}));
    EXPECT_EQ(found.hits[0].before, forty);
    EXPECT_EQ(found.hits[0].after, "");
    // Here 41 units come before the match: the "b" is dropped and an ellipsis takes its place,
    // followed by the nearest 40.
    EXPECT_EQ(found.hits[1].before, "…" + forty);
    EXPECT_EQ(found.hits[1].id, 1);
    EXPECT_FALSE(found.more);
}

TEST(Search, GapsCollapseToOneSpace) {
    Session s(fixtures::makeTextPdf({{"alpha", "", "   beta gamma"}}));
    // Between "alpha" and "beta" lie line ends, an empty line and three spaces. The snippet shows
    // them all as the one space ending its first part.
    const SearchMatches found = s.model.feature<SearchModel>().matches("beta");
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].before, "alpha ");
    EXPECT_EQ(found.hits[0].match, "beta");
    EXPECT_EQ(found.hits[0].after, " gamma");
}

TEST(Search, FiveHundredHitsAreDescribedAndMoreIsCounted) {
    // Puts 50 matches on each page, so 750 make 15 pages and 500 make 10. A last, partly filled
    // page is added only if it has lines.
    auto pages = [](int matches) {
        std::vector<QStringList> all;
        QStringList lines;
        for (int i = 0; i < matches; ++i) {
            lines << "zq";
            if (lines.size() == 50) {
                all.push_back(lines);
                lines.clear();
            }
        }
        if (!lines.isEmpty()) all.push_back(lines);
        return fixtures::makeTextPdf(all);
    };
    Session many(pages(750));
    SearchMatches found = many.model.feature<SearchModel>().matches("ZQ");
    EXPECT_EQ(found.hits.size(), 500u);
    // The flag is set when there is a match beyond the 500 described, not when the list is merely
    // full. The run with exactly 500 matches checks that edge.
    EXPECT_TRUE(found.more);
    Session exactly(pages(500));
    found = exactly.model.feature<SearchModel>().matches("zq");
    EXPECT_EQ(found.hits.size(), 500u);
    EXPECT_FALSE(found.more);
}

TEST(Search, AllOpenListsThisDocumentFirstThenOthersInFileManagerOrder) {
    const QByteArray pdf = fixtures::makeTextPdf({{"needle"}});
    Session notes(pdf, "/tmp/Notes.pdf");
    Session report10(pdf, "/tmp/report 10.pdf");
    Session report9(pdf, "/tmp/Report 9.pdf");
    Session alpha(pdf, "/tmp/alpha.pdf");
    Session other(fixtures::makeTextPdf({{"hay"}}), "/tmp/Other.pdf");
    notes.model.feature<SearchModel>().setSearchScope(SearchScope::allOpen);
    notes.model.feature<SearchModel>().setSearchText("  needle ");
    notes.model.feature<SearchModel>().search();
    // Searching all open documents is asynchronous, so the results are read after the event loop
    // has seen it finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.model.feature<SearchModel>().isSearching(); }, 10000));
    QStringList names;
    for (const SearchGroup& group : notes.model.feature<SearchModel>().searchResults()) names << group.name;
    // The searching document leads, whatever its name. The rest sort without regard to case and
    // with digits compared as numbers, so 9 comes before 10. Other has no match and gets no group.
    EXPECT_EQ(names, (QStringList{"Notes", "alpha", "Report 9", "report 10"}));
    EXPECT_EQ(notes.model.feature<SearchModel>().searchedText(), "needle");

    // This document always has its group; submitting the same text again only steps.
    other.model.feature<SearchModel>().setSearchText("needle");
    other.model.feature<SearchModel>().submitSearch();
    // "needle" does not occur in this document, yet its group is there with no hits. Submitting
    // also switches the sidebar to the search results.
    EXPECT_EQ(other.model.feature<SearchModel>().searchResults().size(), 1u);
    EXPECT_TRUE(other.model.feature<SearchModel>().searchResults().front().hits.empty());
    EXPECT_EQ(other.model.feature<NavigationModel>().sidebarMode(), SidebarMode::search);
}

TEST(OutlineEditing, NormalizeMoveIndentAndOutdent) {
    std::vector<OutlineItem> list = levels({{"A", 2}, {"B", 5}, {"C", 1}, {"D", 3}});
    // The first item goes to level 0 and each later one may be at most one deeper than the item
    // before it: B drops from 5 to 1, C keeps 1, and D drops from 3 to 2. Negative levels rise to
    // 0.
    EXPECT_EQ(shape(OutlineEditing::normalized(list)), (QStringList{"A0", "B1", "C1", "D2"}));
    EXPECT_EQ(shape(OutlineEditing::normalized(levels({{"A", -1}, {"B", 0}}))), (QStringList{"A0", "B0"}));

    const auto tree = levels({{"A", 0}, {"B", 1}, {"C", 2}, {"D", 2}, {"E", 1}});
    // A subtree is a half-open index range. B at index 1 takes in the deeper C and D and ends at
    // 4, where E is back at B's own level.
    EXPECT_EQ(OutlineEditing::subtree(1, tree), std::make_pair(1, 4));
    EXPECT_EQ(OutlineEditing::subtree(4, tree), std::make_pair(4, 5));

    const auto flat = levels({{"A", 0}, {"B", 1}, {"C", 1}, {"D", 0}});
    // The target is a gap in the list as it stands before the move, so 4 means after D. B joins
    // the top level there. Gaps 1 and 2 lie on either side of B itself, so both leave the list
    // unchanged.
    EXPECT_EQ(shape(OutlineEditing::moving(flat, 1, 4)), (QStringList{"A0", "C1", "D0", "B0"}));
    EXPECT_EQ(OutlineEditing::moving(flat, 1, 1), flat);
    EXPECT_EQ(OutlineEditing::moving(flat, 1, 2), flat);
    // Children travel with their parent and keep their relative depth: B, C and D go from levels
    // 1, 2, 2 to 0, 1, 1.
    EXPECT_EQ(shape(OutlineEditing::moving(tree, 1, 0)), (QStringList{"B0", "C1", "D1", "A0", "E1"}));

    const auto abc = levels({{"A", 0}, {"B", 1}, {"C", 1}});
    // Outdenting B leaves C at level 1, so C becomes a child of B. A is already at the top and
    // stays.
    EXPECT_EQ(shape(OutlineEditing::outdenting(abc, 1)), (QStringList{"A0", "B0", "C1"}));
    EXPECT_EQ(OutlineEditing::outdenting(abc, 0), abc);
    EXPECT_EQ(OutlineEditing::indenting(abc, 0), abc);
    // An item can go only one level below the one before it. B is already there under A, whereas C
    // can still move under B.
    EXPECT_EQ(OutlineEditing::indenting(abc, 1), abc);
    EXPECT_EQ(shape(OutlineEditing::indenting(abc, 2)), (QStringList{"A0", "B1", "C2"}));
}

TEST(Bookmarks, AChangeAskedForBeforeAnotherLandsIsNeverUndoneByIt) {
    // Each change writes the whole list; the second was asked for before the first
    // landed and is made from the list the first leaves.
    Session s(fixtures::makePdf(3));
    BookmarksModel& bookmarks = s.model.feature<BookmarksModel>();
    OutlineItem first, second;
    first.title = "One";
    first.page = 0;
    second.title = "Two";
    second.page = 1;
    // Sets up both bookmarks in a single undo step. The callback receives the current list and
    // returns the one that replaces it.
    ASSERT_TRUE(bookmarks.changeOutline("Add Bookmark", [first, second](auto, PageMap&) { return std::vector<OutlineItem>{first, second}; }));
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(bookmarks));
    bookmarks.renameBookmark(0, "First");
    bookmarks.renameBookmark(1, "Second");
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(bookmarks));
    ASSERT_EQ(bookmarks.outline().size(), 2u);
    // The second rename, asked for while the first was on its way, finds its bookmark
    // in the list the first left.
    EXPECT_EQ(bookmarks.outline()[0].title, "First");
    EXPECT_EQ(bookmarks.outline()[1].title, "Second");
    // One step for the setup and one for each rename; the overlapping renames are not merged.
    EXPECT_EQ(s.undo.count(), 3);
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join('\n').toStdString();
}

TEST(Bookmarks, AddRenameDeleteAsOneStepEachAndTheRenameEndsWithTheBytes) {
    Session s(fixtures::makePdf(5));
    WithView v(s);
    // Hides the sidebar so that the checks below can tell that adding a bookmark opens it in
    // outline mode. The new bookmark is also put up for renaming at once.
    s.model.feature<NavigationModel>().setShowSidebar(false);
    s.model.goToPage(3);
    s.model.feature<BookmarksModel>().addBookmark();
    fixtures::landEditsAndBookmarks(s.model.feature<BookmarksModel>());
    ASSERT_EQ(s.model.feature<BookmarksModel>().outline().size(), 1u);
    EXPECT_EQ(s.model.feature<BookmarksModel>().outline()[0].title, "Page 4");
    EXPECT_EQ(s.undo.undoText(), "Add Bookmark");
    EXPECT_TRUE(s.model.feature<NavigationModel>().showSidebar());
    EXPECT_EQ(s.model.feature<NavigationModel>().sidebarMode(), SidebarMode::outline);
    EXPECT_EQ(s.model.feature<BookmarksModel>().renamingBookmark(), 0);
    EXPECT_EQ(s.model.feature<BookmarksModel>().currentBookmarkIndex(), 0);

    // A blank name and an unchanged name are both dropped without an undo step. A real change has
    // its outer spaces trimmed first.
    s.model.feature<BookmarksModel>().renameBookmark(0, "  ");
    fixtures::landEdits();
    s.model.feature<BookmarksModel>().renameBookmark(0, "Page 4");
    fixtures::landEdits();
    EXPECT_EQ(s.undo.count(), 1);  // neither changes anything
    s.model.feature<BookmarksModel>().renameBookmark(0, " Intro ");
    fixtures::landEditsAndBookmarks(s.model.feature<BookmarksModel>());
    EXPECT_EQ(s.model.feature<BookmarksModel>().outline()[0].title, "Intro");
    // The rename was started on the bytes before: it has ended.
    EXPECT_EQ(s.model.feature<BookmarksModel>().renamingBookmark(), std::nullopt);

    s.model.goToPage(1);
    s.model.feature<BookmarksModel>().addBookmark();
    fixtures::landEditsAndBookmarks(s.model.feature<BookmarksModel>());
    EXPECT_EQ(s.model.feature<BookmarksModel>().outline()[0].title, "Page 2");  // before the bookmark of a later page
    // Undo takes away "Page 2" and must also end the renaming that adding it began, since that
    // index would now point at "Intro". The delete that follows then removes "Intro", the only
    // bookmark left.
    s.undo.undo();
    fixtures::landEditsAndBookmarks(s.model.feature<BookmarksModel>());
    EXPECT_EQ(s.model.feature<BookmarksModel>().renamingBookmark(), std::nullopt);
    s.model.feature<BookmarksModel>().deleteBookmark(0);
    fixtures::landEditsAndBookmarks(s.model.feature<BookmarksModel>());
    EXPECT_EQ(s.undo.undoText(), "Delete Bookmark");
    EXPECT_TRUE(s.model.feature<BookmarksModel>().outline().empty());
}

TEST(Bookmarks, AddNameAndAddAgainWhileEachLandsKeepsBoth) {
    // Ctrl+D, a name, Return, Ctrl+D: each asked for while the one before is on its way.
    Session s(fixtures::makePdf(5));
    WithView v(s);
    auto& write = s.engine.engine().setOutline;
    // Slows each outline write by 300 ms so that later requests overlap it. The capture copies the
    // original function before the assignment replaces it, so the wrapper calls that one and not
    // itself.
    write = [real = write](const QByteArray& pdf, const std::vector<OutlineItem>& items) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return real(pdf, items);
    };
    BookmarksModel& bookmarks = s.model.feature<BookmarksModel>();
    s.model.goToPage(1);
    bookmarks.addBookmark();
    // Waits only until the new bookmark can be named. The rename and the second add are then
    // requested with no landing between them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bookmarks.renamingBookmark().has_value(); }, 5000));
    bookmarks.renameBookmark(*bookmarks.renamingBookmark(), "Intro");
    s.model.goToPage(3);
    bookmarks.addBookmark();
    ASSERT_TRUE(fixtures::landEditsAndBookmarks(bookmarks));
    EXPECT_EQ(fixtures::outlineShape(bookmarks.outline()), (QStringList{"Intro0", "Page 40"}));
    EXPECT_EQ(s.undo.count(), 3);
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join('\n').toStdString();
}

TEST(Bookmarks, AnUnreadableOutlineRefusesChangesInsteadOfLosingBookmarks) {
    // Known unreadable, the change is refused when asked for; asked for while the
    // read still runs, at its turn.
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "read first" : "asked while reading");
        Session s(fixtures::makePdf(2));
        WithView v(s);
        BookmarksModel& bookmarks = s.model.feature<BookmarksModel>();
        // Replaced before the outline is first asked for, so that every read of it through the
        // engine fails.
        s.engine.engine().outline = [](const QByteArray&) -> std::vector<OutlineItem> {
            throw fixtures::EngineFailure();
        };
        EXPECT_TRUE(bookmarks.outline().empty());
        if (readFirst) ASSERT_TRUE(fixtures::landEditsAndBookmarks(bookmarks));
        // An unreadable outline also shows as an empty list, so this flag is what separates it
        // from a document without bookmarks. It is set only once the read has failed.
        EXPECT_EQ(bookmarks.outlineUnreadable(), readFirst);
        bookmarks.addBookmark();
        // With the failure already known, the error is there as soon as addBookmark returns.
        // Otherwise the change waits its turn behind the read and is refused then.
        if (!readFirst) ASSERT_TRUE(fixtures::landEdits());
        ASSERT_EQ(s.errors.size(), 1);
        EXPECT_TRUE(s.errors[0].startsWith("Add Bookmark didn't work. The document's bookmarks couldn't be read"))
            << s.errors[0].toStdString();
        EXPECT_EQ(s.undo.count(), 0);
    }
}

TEST(SplitView, ThePaneKeepsItsPageIndexClampedWhenItsDocumentChanges) {
    Session first(fixtures::makePdf(10), "/tmp/Long.pdf");
    Session other(fixtures::makePdf(3), "/tmp/Short.pdf");
    SplitPane& pane = first.model.feature<SplitPane>();
    SplitPaneView shown(&first.model);
    TavoPDFView& view = *shown.pageView();
    ASSERT_EQ(view.document(), first.document->pdf());
    view.resize(400, 300);
    view.goToPage(7);
    ASSERT_EQ(view.currentPageIndex(), 7);
    pane.setSource(other.model.serial());
    ASSERT_EQ(view.document(), other.document->pdf());
    // Index 7 does not exist in three pages, so the pane stops at the last one, index 2. The
    // clamped index replaces the old one: going back to the long document stays at 2.
    EXPECT_EQ(view.currentPageIndex(), 2);
    pane.setSource(std::nullopt);
    EXPECT_EQ(view.currentPageIndex(), 2);

    // Scroll Together follows only while on, and never past the pane's last page.
    pane.follow(5);
    EXPECT_EQ(view.currentPageIndex(), 2);
    pane.setTogether(true);
    EXPECT_TRUE(shown.togetherToggle()->isChecked());
    pane.follow(5);
    EXPECT_EQ(view.currentPageIndex(), 5);
    pane.setSource(other.model.serial());
    pane.follow(9);
    // Following to index 9 in the three-page source stops at index 2.
    EXPECT_EQ(view.currentPageIndex(), 2);
    pane.setSource(std::nullopt);

    const std::vector<SplitSource> sources = pane.splitSources();
    ASSERT_GE(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "This document");
    // The document's own entry has no id, matching the empty source that selects it.
    EXPECT_FALSE(sources[0].id);
    pane.setSource(other.model.serial());
    EXPECT_EQ(pane.splitModel(), &other.model);
}

TEST(Toolbar, BadgeNamesTheProtection) {
    Session plain(fixtures::makePdf(1));
    // An unprotected document gives no badge at all, not one with empty text.
    EXPECT_FALSE(DocumentToolbar::badge(*plain.document));
    plain.model.setProtection("open", QString(), PDFPermissions::all());
    const auto badge = DocumentToolbar::badge(*plain.document);
    ASSERT_TRUE(badge);
    EXPECT_STREQ(badge->symbol, "lock.fill");
    EXPECT_EQ(badge->help, "Password-protected (AES-256)");

    PDFPermissions none;
    Session restricted(fixtures::encrypt(fixtures::makePdf(1), QString(), "owner", none));
    const auto limited = DocumentToolbar::badge(*restricted.document);
    ASSERT_TRUE(limited);
    // This document has an owner password but an empty one for opening, so the text speaks of
    // restricted changes instead of a password.
    EXPECT_EQ(limited->help, "Protected (AES-256); its owner restricts changes");
}
