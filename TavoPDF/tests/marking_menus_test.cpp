// The Page menu's watermark and header-and-footer commands in a document window.
#include "marking/MarkingEngine.hpp"
#include "marking/MarkingModel.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Item texts from top to bottom with a dash for a separator, so that a whole menu can be compared
// with one list.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

class MarkingMenus : public ::testing::Test {
protected:
    ShellFixture shell;
    DocumentWindow* window = new DocumentWindow;
    // Set from window, which therefore has to be declared above it.
    AppCommands& commands = window->commands();
    // The library the menus list, shared by the whole program. What a test saves there would show
    // up in the next one, hence the clean-up in TearDown().
    WatermarkLibrary& library = WatermarkLibrary::shared();
    DocumentView* view = nullptr;

    void SetUp() override {
        auto made = DocumentView::untitled(fixtures::makePdf(3));
        ASSERT_TRUE(made);
        // The smart pointer lets go of the view here, so it outlives SetUp() and the tests can go
        // on using the plain pointer.
        view = made.release();
        window->addView(view);
        window->show();
    }
    void TearDown() override {
        // Walks a copy, since removing a design changes the library's own list during the loop.
        for (const WatermarkDesign& design : std::vector<WatermarkDesign>(library.saved())) library.remove(design);
    }
    // Sends the signal a menu gives before it opens, so that its items are brought up to date
    // without a popup on the screen.
    void open(QMenu* menu) { emit menu->aboutToShow(); }
    // What the document carries is read on a worker; the items follow when it lands.
    bool removable(MenuCommand command) {
        // Keeps the event loop running while it waits, so the worker's answer can arrive. False
        // means that the command was still disabled after 5 seconds.
        return QTest::qWaitFor([&] { return commands.action(command)->isEnabled(); }, 5000);
    }
};

}  // namespace

// Follows the submenu from an empty library, which shows no separator, to two saved designs and
// back to one, with a watermark added and removed in between.
TEST_F(MarkingMenus, SavedDesignsAreListedAboveNewWatermark) {
    QMenu* watermark = commands.menu(MenuId::watermark);
    EXPECT_EQ(titles(watermark), (QStringList{"New Watermark…", "Remove Watermark"}));
    WatermarkDesign research;
    research.name = "R&D only";
    library.save(research, std::nullopt);
    fixtures::landEdits();
    WatermarkDesign words;
    words.text = "COPY";
    library.save(words, std::nullopt);
    fixtures::landEdits();
    // Qt reads a single ampersand in an item's text as the mark of a shortcut letter, so the one
    // in the name is doubled. The second design has no name and is listed by its words.
    EXPECT_EQ(titles(watermark), (QStringList{"R&&D only", "COPY", "-", "New Watermark…", "Remove Watermark"}));

    // One click marks every page as one step; then it can be removed.
    open(commands.menu(MenuId::page));
    EXPECT_FALSE(commands.action(MenuCommand::removeWatermark)->isEnabled());
    // Item 0 is "R&&D only", so item 1 is the design that reads COPY.
    watermark->actions()[1]->trigger();
    fixtures::landEdits();
    EXPECT_EQ(view->history()->count(), 1);
    EXPECT_EQ(view->history()->undoText(), "Add Watermark");
    // The document from SetUp() has three pages, and all of them carry the mark.
    EXPECT_EQ(CoreBridge::markingEngine().watermarkedPages(view->document()->data()), 3u);
    open(watermark);
    EXPECT_TRUE(removable(MenuCommand::removeWatermark));
    commands.action(MenuCommand::removeWatermark)->trigger();
    fixtures::landEdits();
    EXPECT_EQ(view->history()->undoText(), "Remove Watermark");
    open(watermark);
    // The command is also disabled while the answer is still on its way. Waiting until the marks
    // are known makes the next check test the answer itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->feature<MarkingModel>().marks().has_value(); }, 5000));
    EXPECT_FALSE(commands.action(MenuCommand::removeWatermark)->isEnabled());

    library.remove(library.saved()[0]);
    fixtures::landEdits();
    EXPECT_EQ(titles(watermark), (QStringList{"COPY", "-", "New Watermark…", "Remove Watermark"}));
}

// The model's flag and the dialog have to agree: the command sets the flag and shows the sheet,
// and rejecting the sheet clears the flag again.
TEST_F(MarkingMenus, CommandsOpenTheSheets) {
    commands.action(MenuCommand::newWatermark)->trigger();
    QDialog* sheet = view->presentedSheet(Sheet::watermark);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(view->model()->showWatermark());
    sheet->reject();
    EXPECT_FALSE(view->model()->showWatermark());

    commands.action(MenuCommand::headerFooter)->trigger();
    sheet = view->presentedSheet(Sheet::headerFooter);
    ASSERT_NE(sheet, nullptr);
    sheet->reject();
    EXPECT_FALSE(view->model()->showHeaderFooter());
}
