#include "shell/DocumentController.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/shell_fixtures.hpp"
#include "ui/ThemeStore.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QUndoCommand>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

// What Qt shows of a title: "&" marks a mnemonic, "&&" stands for "&".
QString shown(const QString& title) {
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&') && ++i == title.size()) break;
        out += title[i];
    }
    return out;
}

QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : shown(action->text()));
    return out;
}

QString shortcut(AppCommands& commands, const QString& title) {
    return commands.action(title)->shortcut().toString(QKeySequence::PortableText);
}

class Menus : public ::testing::Test {
protected:
    ShellFixture shell;
    DocumentWindow* window = new DocumentWindow;
    AppCommands& commands = window->commands();
};

TEST_F(Menus, MenuBarHoldsOnlyWorkingMenus) {
    QStringList menus;
    for (QAction* action : window->menuBar()->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Annotate", "&Page", "&Help"}));
    EXPECT_EQ(titles(commands.menu("File")),
              (QStringList{"New", "Open…", "Open in New Window…", "New PDF from Images…", "New Form…", "Batch…",
                           "Bates Number Files…", "Compose…", "-", "Close", "Save", "Save As…", "-", "Set Password…",
                           "Remove Password", "Send Protected Copy…", "-", "Export Pages…", "Export as Word Document…",
                           "Compress…", "Flatten…", "-", "Print…", "-",
                           "Quit"}));
    EXPECT_EQ(titles(commands.menu("Edit")),
              (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Delete", "-", "Find…", "Find Next", "Find Previous",
                           "Use Selection for Find", "-", "Settings…"}));
    EXPECT_EQ(titles(commands.menu("View")),
              (QStringList{"Hide Sidebar", "Thumbnails", "Outline", "Split View", "Search Results", "-", "Theme",
                           "Page Appearance", "Text Size", "-", "Zoom In", "Zoom Out", "Zoom to Fit", "-",
                           "Go to Page…"}));
    EXPECT_EQ(titles(commands.menu("Annotate")),
              (QStringList{"Select", "Highlight", "Underline", "Strikethrough", "Note", "Rectangle", "Ellipse", "Line",
                           "Arrow", "Pen", "Eraser", "Text", "Select Area", "Show Stamps", "Show Signatures",
                           "New Signature…", "-", "Delete Annotation", "-", "Edit Form Fields", "Edit in Form Builder…",
                           "Collect Responses…"}));
    EXPECT_EQ(titles(commands.menu("Page")),
              (QStringList{"Rotate Clockwise", "Rotate Counterclockwise", "-", "Insert Blank Page",
                           "Insert Pages from File…", "-", "Extract Pages", "Split Document…", "-", "Add Bookmark", "-",
                           "Watermark", "Header & Footer…", "Remove Header & Footer", "-", "Recognize Text",
                           "Recognize Text in Document", "-", "Delete Page"}));
    EXPECT_EQ(titles(commands.menu("Watermark")), (QStringList{"New Watermark…", "Remove Watermark"}));
    EXPECT_EQ(titles(commands.menu("Help")), (QStringList{"About TavoPDF", "Check for Updates…"}));
    EXPECT_EQ(titles(commands.menu("Theme")), (QStringList{"System", "Paper & Ink", "Night Ledger"}));
    EXPECT_EQ(titles(commands.menu("Page Appearance")), (QStringList{"Normal", "Sepia", "Night"}));
    EXPECT_EQ(titles(commands.menu("Text Size")), (QStringList{"Small", "Medium", "Large", "X-Large"}));
}

TEST_F(Menus, ShortcutsFollowTheDesktop) {
    const std::pair<const char*, const char*> cases[] = {
        {"New", "Ctrl+N"},
        {"Open…", "Ctrl+O"},
        {"Open in New Window…", "Ctrl+Alt+O"},
        {"Close", "Ctrl+W"},
        {"Save", "Ctrl+S"},
        {"Save As…", "Ctrl+Shift+S"},
        {"Print…", "Ctrl+P"},
        {"Quit", "Ctrl+Q"},
        {"Undo", "Ctrl+Z"},
        {"Settings…", "Ctrl+,"},
        {"Zoom In", "Ctrl++"},
        {"Zoom Out", "Ctrl+-"},
        {"Zoom to Fit", "Ctrl+0"},
        {"Rotate Clockwise", "Ctrl+R"},
        {"Rotate Counterclockwise", "Ctrl+Shift+R"},
        {"Insert Blank Page", "Ctrl+Alt+N"},
        {"Insert Pages from File…", "Ctrl+Alt+I"},
        {"Extract Pages", "Ctrl+Alt+E"},
        {"Export Pages…", "Ctrl+Shift+E"},
        {"Delete Page", "Ctrl+Backspace"},
        {"Delete", "Del"},
        {"Find…", "Ctrl+F"},
        {"Find Next", "Ctrl+G"},
        {"Find Previous", "Ctrl+Shift+G"},
        {"Use Selection for Find", "Ctrl+E"},
        {"Hide Sidebar", "Ctrl+Alt+1"},
        {"Thumbnails", "Ctrl+Alt+2"},
        {"Outline", "Ctrl+Alt+3"},
        {"Search Results", "Ctrl+Alt+4"},
        {"Split View", "Ctrl+Alt+\\"},
        {"Go to Page…", "Ctrl+Alt+G"},
        {"Add Bookmark", "Ctrl+D"},
        {"Copy", "Ctrl+C"},
        {"Select", "Meta+Ctrl+0"},
        {"Note", "Meta+Ctrl+N"},
        {"Ellipse", "Meta+Ctrl+E"},
        {"Rectangle", "Meta+Ctrl+R"},
        {"Eraser", "Meta+Ctrl+X"},
        {"Text", "Meta+Ctrl+B"},
        {"Show Stamps", "Meta+Ctrl+T"},
        {"Show Signatures", "Meta+Ctrl+S"},
        {"Edit Form Fields", "Meta+Ctrl+Alt+F"},
    };
    for (auto [title, keys] : cases) EXPECT_EQ(shortcut(commands, title), keys) << title;
    // No shortcut is used twice.
    QStringList seen;
    for (QAction* action : window->findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            EXPECT_FALSE(seen.contains(key.toString())) << key.toString().toStdString();
            seen << key.toString();
        }
    }
}

TEST_F(Menus, EnabledStatesFollowTheCurrentDocument) {
    // Titles per condition, as the commands carry them.
    const QStringList always{"New", "Open…", "Open in New Window…", "New PDF from Images…", "New Form…", "Quit", "Settings…", "Theme", "Page Appearance",
                             "Text Size", "About TavoPDF"};
    const QStringList documentWindow{"Close", "Save", "Save As…", "Zoom In", "Zoom Out", "Zoom to Fit",
                                     "Rotate Clockwise", "Rotate Counterclockwise", "Insert Blank Page",
                                     "Insert Pages from File…", "Extract Pages", "Split Document…", "Recognize Text",
                                     "Recognize Text in Document", "Use Selection for Find", "Hide Sidebar",
                                     "Thumbnails", "Outline", "Search Results", "Delete"};
    const QStringList unlocked{"Print…",      "Set Password…", "Find…",         "Split View",      "Go to Page…",
                               "Add Bookmark", "Watermark",     "New Watermark…", "Header & Footer…",
                               "Edit Form Fields", "Send Protected Copy…", "Export Pages…", "Export as Word Document…",
                               "Compress…", "Flatten…"};
    struct Case {
        const char* name;
        CommandState state;
        bool documentItems;
        bool unlockedItems;
    };
    const Case cases[] = {
        {"no document", CommandState{}, false, false},
        {"locked document", CommandState{true, true, false, 0, 0}, true, false},
        {"open document", CommandState{true, false, false, 3, 1}, true, true},
    };
    for (const Case& c : cases) {
        commands.refresh(c.state);
        for (const QString& t : always) EXPECT_TRUE(commands.action(t)->isEnabled()) << c.name << " " << t.toStdString();
        for (const QString& t : documentWindow)
            EXPECT_EQ(commands.action(t)->isEnabled(), c.documentItems) << c.name << " " << t.toStdString();
        for (const QString& t : unlocked)
            EXPECT_EQ(commands.action(t)->isEnabled(), c.unlockedItems) << c.name << " " << t.toStdString();
        EXPECT_FALSE(commands.action("Check for Updates…")->isEnabled()) << c.name;
        // Nothing to remove from an unprotected document, no text to find.
        EXPECT_FALSE(commands.action("Remove Password")->isEnabled()) << c.name;
        EXPECT_FALSE(commands.action("Find Next")->isEnabled()) << c.name;
        EXPECT_FALSE(commands.action("Find Previous")->isEnabled()) << c.name;
    }
}

TEST_F(Menus, RecognitionWaitsForTheRunningOne) {
    CommandState state{true, true, false, 3, 1};  // locked documents can be recognised too
    for (bool running : {true, false}) {
        state.recognizing = running;
        commands.refresh(state);
        EXPECT_EQ(commands.action("Recognize Text")->isEnabled(), !running);
        EXPECT_EQ(commands.action("Recognize Text in Document")->isEnabled(), !running);
    }
}

TEST_F(Menus, FindStepsNeedSearchTextAndToggledTitlesFollowTheDocument) {
    CommandState state{true, true, false, 3, 1};  // locked: find steps depend on the text only
    state.hasSearchText = true;
    state.showSidebar = false;
    state.showSplitView = true;
    state.showStamps = true;
    state.showSignatures = true;
    commands.refresh(state);
    EXPECT_EQ(commands.action("Show Stamps")->text(), "Hide Stamps");
    EXPECT_EQ(commands.action("Show Signatures")->text(), "Hide Signatures");
    EXPECT_TRUE(commands.action("New Signature…")->isEnabled());
    EXPECT_TRUE(commands.action("Find Next")->isEnabled());
    EXPECT_TRUE(commands.action("Find Previous")->isEnabled());
    EXPECT_EQ(commands.action("Hide Sidebar")->text(), "Show Sidebar");
    EXPECT_EQ(commands.action("Split View")->text(), "Close Split View");
    commands.refresh(CommandState{});
    EXPECT_EQ(commands.action("Hide Sidebar")->text(), "Hide Sidebar");
    EXPECT_EQ(commands.action("Split View")->text(), "Split View");
    EXPECT_EQ(commands.action("Show Stamps")->text(), "Show Stamps");
    EXPECT_EQ(commands.action("Show Signatures")->text(), "Show Signatures");
}

TEST_F(Menus, FormCommandsFollowDesignModeAndABuiltForm) {
    CommandState state{true, false, false, 1, 1};
    commands.refresh(state);
    EXPECT_EQ(commands.action("Edit Form Fields")->text(), "Edit Form Fields");
    EXPECT_FALSE(commands.action("Edit in Form Builder…")->isEnabled());
    EXPECT_FALSE(commands.action("Collect Responses…")->isEnabled());
    state.designingForm = true;
    state.hasBuiltForm = true;
    commands.refresh(state);
    EXPECT_EQ(commands.action("Edit Form Fields")->text(), "Stop Editing Form Fields");
    EXPECT_TRUE(commands.action("Edit in Form Builder…")->isEnabled());
    EXPECT_TRUE(commands.action("Collect Responses…")->isEnabled());
    commands.refresh(CommandState{});
    EXPECT_EQ(commands.action("Edit Form Fields")->text(), "Edit Form Fields");
    EXPECT_FALSE(commands.action("Collect Responses…")->isEnabled());
}

TEST_F(Menus, RemovePasswordNeedsAnUnlockedProtectedDocument) {
    struct Case {
        CommandState state;
        bool enabled;
    };
    const Case cases[] = {
        {CommandState{false, false, true, 0, 0}, false},
        {CommandState{true, true, true, 1, 1}, false},
        {CommandState{true, false, false, 1, 1}, false},
        {CommandState{true, false, true, 1, 1}, true},
    };
    for (const Case& c : cases) {
        commands.refresh(c.state);
        EXPECT_EQ(commands.action("Remove Password")->isEnabled(), c.enabled)
            << c.state.hasModel << c.state.locked << c.state.isProtected;
        EXPECT_EQ(commands.action("Set Password…")->isEnabled(), c.state.hasModel && !c.state.locked);
    }
}

TEST_F(Menus, DeletePageFollowsThePageCountAndTargets) {
    struct Case {
        CommandState state;
        bool enabled;
        const char* title;
    };
    const Case cases[] = {
        {CommandState{}, false, "Delete Page"},
        {CommandState{true, false, false, 1, 1}, false, "Delete Page"},
        {CommandState{true, false, false, 5, 1}, true, "Delete Page"},
        {CommandState{true, false, false, 5, 3}, true, "Delete Pages"},
        // Every page a target: still enabled, the operation itself refuses.
        {CommandState{true, false, false, 2, 2}, true, "Delete Pages"},
    };
    for (const Case& c : cases) {
        commands.refresh(c.state);
        QAction* item = commands.action("Delete Page");
        EXPECT_EQ(item->isEnabled(), c.enabled) << c.state.pageCount << "/" << c.state.targetPageCount;
        EXPECT_EQ(item->text(), c.title) << c.state.pageCount << "/" << c.state.targetPageCount;
    }
}

TEST_F(Menus, EmptyWindowDisablesDocumentCommandsAndADocumentEnablesThem) {
    EXPECT_FALSE(commands.action("Save")->isEnabled());
    EXPECT_FALSE(commands.action("Undo")->isEnabled());
    DocumentController::shared().newDocument();
    ASSERT_EQ(window->views().size(), 1u);
    EXPECT_TRUE(commands.action("Save")->isEnabled());
    EXPECT_TRUE(commands.action("Print…")->isEnabled());
    window->closeView(window->currentView());
    EXPECT_FALSE(commands.action("Save")->isEnabled());
}

TEST_F(Menus, TitlesMadeFromDataShowTheirAmpersands) {
    EXPECT_EQ(titles(commands.menu("Theme")), (QStringList{"System", "Paper & Ink", "Night Ledger"}));
    DocumentView* view = DocumentController::shared().newDocument();
    ASSERT_NE(view, nullptr);
    view->undoStack()->push(new QUndoCommand(QStringLiteral("Remove Header & Footer")));
    EXPECT_EQ(shown(commands.action("Undo")->text()), "Undo Remove Header & Footer");
    view->undoStack()->undo();
    EXPECT_EQ(shown(commands.action("Redo")->text()), "Redo Remove Header & Footer");
    EXPECT_EQ(shown(commands.action("Undo")->text()), "Undo");
}

TEST_F(Menus, PickersMarkAndSetTheStoredChoice) {
    ThemeStore& themes = ThemeStore::shared();
    themes.setTheme(AppTheme::system);
    auto checked = [&](const char* menu) {
        for (QAction* a : commands.menu(menu)->actions())
            if (a->isChecked()) return shown(a->text());
        return QString();
    };
    EXPECT_EQ(checked("Theme"), "System");
    commands.menu("Theme")->actions()[2]->trigger();
    EXPECT_EQ(themes.theme(), AppTheme::night);
    EXPECT_EQ(checked("Theme"), "Night Ledger");
    themes.setPageAppearance(PageAppearance::sepia);
    EXPECT_EQ(checked("Page Appearance"), "Sepia");
    commands.menu("Text Size")->actions()[3]->trigger();
    EXPECT_EQ(themes.textSize(), TextSize::xlarge);
    EXPECT_EQ(checked("Text Size"), "X-Large");
    themes.setTheme(AppTheme::system);
    themes.setPageAppearance(PageAppearance::normal);
    themes.setTextSize(TextSize::medium);
}

}  // namespace
