/*
 * Tests that the application menus show the right entries, titles, shortcuts and enabled states,
 * and that their commands act on the right thing. Most cases hand a made-up CommandState to
 * refresh() and read the resulting QActions back by id, so they need no open document. The later
 * ones drive the real objects instead: a document opened through the controller, an edit history,
 * the shared theme store, and a shown window that receives a Delete key. Titles are mostly
 * compared after shown() has removed the mnemonic marks, so expectations read as the user sees
 * them.
 */
#include "display/DisplayDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "ui/ThemeStore.hpp"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QMenu>
#include <QMenuBar>
#include "session/EditHistory.hpp"

#include <set>

#include <gtest/gtest.h>

namespace {

// What Qt shows of a title: "&" marks a mnemonic, "&&" stands for "&".
QString shown(const QString& title) {
    QString out;
    for (qsizetype i = 0; i < title.size(); ++i) {
        // The increment inside the condition steps over the mark, so the character after it is
        // copied unseen: "&File" gives "File" and "A && B" gives "A & B". A lone "&" at the very
        // end leaves i equal to the size, and the loop stops before reading past the string.
        if (title[i] == QLatin1Char('&') && ++i == title.size()) break;
        out += title[i];
    }
    return out;
}

// Flattens one menu level in display order. A submenu appears only as its own title, and each
// separator becomes "-", so grouping is compared along with the wording.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? QStringLiteral("-") : shown(action->text()));
    return out;
}

// Reads the primary shortcut only. PortableText gives the same spelling on every platform and in
// every language, which lets the tests compare against fixed strings.
QString shortcut(AppCommands& commands, MenuCommand id) {
    return commands.action(id)->shortcut().toString(QKeySequence::PortableText);
}

// Members are built in the order declared: the shell environment first, then the window, then a
// reference to that window's commands. Keep that order, since commands is read through window.
// gtest builds a fresh fixture for each test, so refresh() calls in one test do not carry over to
// the next.
class Menus : public ::testing::Test {
protected:
    ShellFixture shell;
    DocumentWindow* window = new DocumentWindow;
    AppCommands& commands = window->commands();
};

TEST_F(Menus, MenuBarHoldsOnlyWorkingMenus) {
    QStringList menus;
    // Reads the raw text, not shown(), so the mnemonic letters of the top-level menus are part of
    // what is checked.
    for (QAction* action : window->menuBar()->actions()) menus << action->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Annotate", "&Page", "&Help"}));
    // These lists are compared whole, so adding, renaming, moving or regrouping an entry means
    // editing the list here too.
    EXPECT_EQ(titles(commands.menu(MenuId::file)),
              (QStringList{"New", "Open…", "Open in New Window…", "New PDF from Images…", "New Form…", "Batch…",
                           "Bates Number Files…", "Compose…", "-", "Close", "Save", "Save As…", "-", "Set Password…",
                           "Remove Password", "Send Protected Copy…", "-", "Export Pages…", "Export as Word Document…",
                           "Compress…", "Flatten…", "-", "Print…", "-",
                           "Quit"}));
    EXPECT_EQ(titles(commands.menu(MenuId::edit)),
              (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Delete", "-", "Find…", "Find Next", "Find Previous",
                           "Use Selection for Find", "-", "Settings…"}));
    EXPECT_EQ(titles(commands.menu(MenuId::view)),
              (QStringList{"Hide Sidebar", "Thumbnails", "Outline", "Split View", "Search Results", "-", "Theme",
                           "Page Appearance", "Text Size", "-", "Zoom In", "Zoom Out", "Zoom to Fit", "-",
                           "Go to Page…"}));
    EXPECT_EQ(titles(commands.menu(MenuId::annotate)),
              (QStringList{"Select", "Highlight", "Underline", "Strikethrough", "Note", "Rectangle", "Ellipse", "Line",
                           "Arrow", "Pen", "Eraser", "Text", "Select Area", "Show Stamps", "Show Signatures",
                           "New Signature…", "-", "Delete Annotation", "-", "Edit Form Fields", "Edit in Form Builder…",
                           "Collect Responses…"}));
    EXPECT_EQ(titles(commands.menu(MenuId::page)),
              (QStringList{"Rotate Clockwise", "Rotate Counterclockwise", "-", "Insert Blank Page",
                           "Insert Pages from File…", "-", "Extract Pages", "Split Document…", "-", "Add Bookmark", "-",
                           "Watermark", "Header & Footer…", "Remove Header & Footer", "-", "Recognize Text",
                           "Recognize Text in Document", "-", "Delete Page"}));
    EXPECT_EQ(titles(commands.menu(MenuId::watermark)), (QStringList{"New Watermark…", "Remove Watermark"}));
    EXPECT_EQ(titles(commands.menu(MenuId::help)), (QStringList{"About TavoPDF", "Check for Updates…"}));
    // "Paper & Ink" matches only if the action text holds "&&". With a single "&", shown() would
    // drop the mark and leave two spaces between the words.
    EXPECT_EQ(titles(commands.menu(MenuId::theme)), (QStringList{"System", "Paper & Ink", "Night Ledger"}));
    EXPECT_EQ(titles(commands.menu(MenuId::pageAppearance)), (QStringList{"Normal", "Sepia", "Night"}));
    EXPECT_EQ(titles(commands.menu(MenuId::textSize)), (QStringList{"Small", "Medium", "Large", "X-Large"}));
}

// Actions are found by id, so a new or reworded title never leaves a caller without one.
TEST_F(Menus, EveryCommandIdNamesOneAction) {
    std::set<QAction*> found;
    // The loop runs over the numeric ids from 0 up to checkForUpdates, so a command added after
    // that enumerator is not covered until the bound is moved.
    for (int id = 0; id <= int(MenuCommand::checkForUpdates); ++id) {
        QAction* action = commands.action(MenuCommand(id));
        // Must stop the test on failure, because the next line reads the action's text for its
        // message.
        ASSERT_NE(action, nullptr) << id;
        // insert() reports false when the pointer is already in the set, which means two ids lead
        // to the same action.
        EXPECT_TRUE(found.insert(action).second) << shown(action->text()).toStdString();
    }
    // Menus are only checked for existence, with help as the upper bound; two ids sharing a menu
    // would not be noticed here.
    for (int id = 0; id <= int(MenuId::help); ++id) EXPECT_NE(commands.menu(MenuId(id)), nullptr) << id;
}

TEST_F(Menus, ShortcutsFollowTheDesktop) {
    // Expected keys are in Qt's portable spelling. On macOS Qt maps Ctrl to the Command key and
    // Meta to the Control key, so "Meta+Ctrl+N" is Control+Command+N there.
    const std::pair<MenuCommand, const char*> cases[] = {
        {MenuCommand::newDocument, "Ctrl+N"},
        {MenuCommand::open, "Ctrl+O"},
        {MenuCommand::openInNewWindow, "Ctrl+Alt+O"},
        {MenuCommand::close, "Ctrl+W"},
        {MenuCommand::save, "Ctrl+S"},
        {MenuCommand::saveAs, "Ctrl+Shift+S"},
        {MenuCommand::print, "Ctrl+P"},
        {MenuCommand::quit, "Ctrl+Q"},
        {MenuCommand::undo, "Ctrl+Z"},
        {MenuCommand::settings, "Ctrl+,"},
        {MenuCommand::zoomIn, "Ctrl++"},
        {MenuCommand::zoomOut, "Ctrl+-"},
        {MenuCommand::zoomToFit, "Ctrl+0"},
        {MenuCommand::rotateClockwise, "Ctrl+R"},
        {MenuCommand::rotateCounterclockwise, "Ctrl+Shift+R"},
        {MenuCommand::insertBlankPage, "Ctrl+Alt+N"},
        {MenuCommand::insertPagesFromFile, "Ctrl+Alt+I"},
        {MenuCommand::extractPages, "Ctrl+Alt+E"},
        {MenuCommand::exportPages, "Ctrl+Shift+E"},
        {MenuCommand::deletePages, "Ctrl+Backspace"},
        {MenuCommand::deleteSelection, "Del"},
        {MenuCommand::find, "Ctrl+F"},
        {MenuCommand::findNext, "Ctrl+G"},
        {MenuCommand::findPrevious, "Ctrl+Shift+G"},
        {MenuCommand::useSelectionForFind, "Ctrl+E"},
        {MenuCommand::toggleSidebar, "Ctrl+Alt+1"},
        {MenuCommand::thumbnails, "Ctrl+Alt+2"},
        {MenuCommand::outline, "Ctrl+Alt+3"},
        {MenuCommand::searchResults, "Ctrl+Alt+4"},
        {MenuCommand::splitView, "Ctrl+Alt+\\"},
        {MenuCommand::goToPage, "Ctrl+Alt+G"},
        {MenuCommand::addBookmark, "Ctrl+D"},
        {MenuCommand::copy, "Ctrl+C"},
        {MenuCommand::toolSelect, "Meta+Ctrl+0"},
        {MenuCommand::toolNote, "Meta+Ctrl+N"},
        {MenuCommand::toolEllipse, "Meta+Ctrl+E"},
        {MenuCommand::toolRectangle, "Meta+Ctrl+R"},
        {MenuCommand::toolEraser, "Meta+Ctrl+X"},
        {MenuCommand::toolText, "Meta+Ctrl+B"},
        {MenuCommand::toggleStamps, "Meta+Ctrl+T"},
        {MenuCommand::toggleSignatures, "Meta+Ctrl+S"},
        {MenuCommand::editFormFields, "Meta+Ctrl+Alt+F"},
    };
    for (auto [id, keys] : cases)
        EXPECT_EQ(shortcut(commands, id), keys) << shown(commands.action(id)->text()).toStdString();
    // No shortcut is used twice.
    QStringList seen;
    // The search is recursive and covers every action owned somewhere below the window, so it also
    // catches clashes with actions that are missing from the table above.
    for (QAction* action : window->findChildren<QAction*>()) {
        // Goes through all shortcuts of an action, not just the primary one that shortcut() reads,
        // since an alternative key can clash as well.
        for (const QKeySequence& key : action->shortcuts()) {
            EXPECT_FALSE(seen.contains(key.toString())) << key.toString().toStdString();
            seen << key.toString();
        }
    }
}

TEST_F(Menus, EnabledStatesFollowTheCurrentDocument) {
    // Commands per condition.
    using enum MenuCommand;
    // Expected to be enabled in all three states below, even with no document.
    const std::vector<MenuCommand> always{newDocument, open, openInNewWindow, newPDFFromImages, newForm, quit,
                                          settings, theme, pageAppearance, textSize, about};
    // These need a document but not an unlocked one, so the locked case expects them enabled.
    const std::vector<MenuCommand> documentWindow{close, save, saveAs, zoomIn, zoomOut, zoomToFit, rotateClockwise,
                                                  rotateCounterclockwise, insertBlankPage, insertPagesFromFile,
                                                  extractPages, splitDocument, recognizeText, recognizeTextInDocument,
                                                  useSelectionForFind, toggleSidebar, thumbnails, outline,
                                                  searchResults, deleteSelection};
    // These need a document that is also unlocked, so only the last case expects them enabled.
    const std::vector<MenuCommand> unlocked{print, setPassword, find, splitView, goToPage, addBookmark, watermark,
                                            newWatermark, headerFooter, editFormFields, sendProtectedCopy,
                                            exportPages, exportAsWord, compress, flatten};
    struct Case {
        const char* name;
        CommandState state;
        bool documentItems;
        bool unlockedItems;
    };
    // The positional values are hasModel, locked, isProtected, pageCount and targetPageCount; the
    // remaining members keep their defaults. The locked document is given no pages, the open one
    // has three with one targeted.
    const Case cases[] = {
        {"no document", CommandState{}, false, false},
        {"locked document", CommandState{true, true, false, 0, 0}, true, false},
        {"open document", CommandState{true, false, false, 3, 1}, true, true},
    };
    for (const Case& c : cases) {
        // Applies the state directly, so the enabled flags depend on these values and not on what
        // the window holds.
        commands.refresh(c.state);
        auto named = [&](MenuCommand id) { return shown(commands.action(id)->text()).toStdString(); };
        for (MenuCommand id : always) EXPECT_TRUE(commands.action(id)->isEnabled()) << c.name << " " << named(id);
        for (MenuCommand id : documentWindow)
            EXPECT_EQ(commands.action(id)->isEnabled(), c.documentItems) << c.name << " " << named(id);
        for (MenuCommand id : unlocked)
            EXPECT_EQ(commands.action(id)->isEnabled(), c.unlockedItems) << c.name << " " << named(id);
        EXPECT_FALSE(commands.action(MenuCommand::checkForUpdates)->isEnabled()) << c.name;
        // Nothing to remove from an unprotected document, no text to find.
        EXPECT_FALSE(commands.action(MenuCommand::removePassword)->isEnabled()) << c.name;
        EXPECT_FALSE(commands.action(MenuCommand::findNext)->isEnabled()) << c.name;
        EXPECT_FALSE(commands.action(MenuCommand::findPrevious)->isEnabled()) << c.name;
    }
}

TEST_F(Menus, RecognitionWaitsForTheRunningOne) {
    CommandState state{true, true, false, 3, 1};  // locked documents can be recognised too
    // Running comes first and idle second, so the pass also shows that both commands come back
    // once recognition has ended.
    for (bool running : {true, false}) {
        state.recognizing = running;
        commands.refresh(state);
        EXPECT_EQ(commands.action(MenuCommand::recognizeText)->isEnabled(), !running);
        EXPECT_EQ(commands.action(MenuCommand::recognizeTextInDocument)->isEnabled(), !running);
    }
}

TEST_F(Menus, FindStepsNeedSearchTextAndToggledTitlesFollowTheDocument) {
    // The four toggles set below choose the titles: a visible panel offers "Hide" or "Close", a
    // hidden one "Show".
    CommandState state{true, true, false, 3, 1};  // locked: find steps depend on the text only
    state.hasSearchText = true;
    state.showSidebar = false;
    state.showSplitView = true;
    state.showStamps = true;
    state.showSignatures = true;
    commands.refresh(state);
    EXPECT_EQ(commands.action(MenuCommand::toggleStamps)->text(), "Hide Stamps");
    EXPECT_EQ(commands.action(MenuCommand::toggleSignatures)->text(), "Hide Signatures");
    // The state is still locked at this point, so creating a signature is expected not to wait for
    // an unlock.
    EXPECT_TRUE(commands.action(MenuCommand::newSignature)->isEnabled());
    EXPECT_TRUE(commands.action(MenuCommand::findNext)->isEnabled());
    EXPECT_TRUE(commands.action(MenuCommand::findPrevious)->isEnabled());
    EXPECT_EQ(commands.action(MenuCommand::toggleSidebar)->text(), "Show Sidebar");
    EXPECT_EQ(commands.action(MenuCommand::splitView)->text(), "Close Split View");
    // Going back to the default state must restore the titles as well. This would fail if
    // refresh() only changed a title when a flag is set and left the old one standing otherwise.
    commands.refresh(CommandState{});
    EXPECT_EQ(commands.action(MenuCommand::toggleSidebar)->text(), "Hide Sidebar");
    EXPECT_EQ(commands.action(MenuCommand::splitView)->text(), "Split View");
    EXPECT_EQ(commands.action(MenuCommand::toggleStamps)->text(), "Show Stamps");
    EXPECT_EQ(commands.action(MenuCommand::toggleSignatures)->text(), "Show Signatures");
}

TEST_F(Menus, FormCommandsFollowDesignModeAndABuiltForm) {
    // An unlocked one-page document that is neither in design mode nor made by the form builder:
    // the toggle has its plain title and both builder commands are off.
    CommandState state{true, false, false, 1, 1};
    commands.refresh(state);
    EXPECT_EQ(commands.action(MenuCommand::editFormFields)->text(), "Edit Form Fields");
    EXPECT_FALSE(commands.action(MenuCommand::editInFormBuilder)->isEnabled());
    EXPECT_FALSE(commands.action(MenuCommand::collectResponses)->isEnabled());
    // Both flags change together. The checks below tie the title to design mode and the two
    // enabled states to the built form, as the test's name puts it, but do not separate the two
    // causes.
    state.designingForm = true;
    state.hasBuiltForm = true;
    commands.refresh(state);
    EXPECT_EQ(commands.action(MenuCommand::editFormFields)->text(), "Stop Editing Form Fields");
    EXPECT_TRUE(commands.action(MenuCommand::editInFormBuilder)->isEnabled());
    EXPECT_TRUE(commands.action(MenuCommand::collectResponses)->isEnabled());
    commands.refresh(CommandState{});
    EXPECT_EQ(commands.action(MenuCommand::editFormFields)->text(), "Edit Form Fields");
    EXPECT_FALSE(commands.action(MenuCommand::collectResponses)->isEnabled());
}

TEST_F(Menus, RemovePasswordNeedsAnUnlockedProtectedDocument) {
    struct Case {
        CommandState state;
        bool enabled;
    };
    // Each of the first three rows breaks one condition of the last: no document, still locked,
    // not protected. Only the row meeting all three enables the command.
    const Case cases[] = {
        {CommandState{false, false, true, 0, 0}, false},
        {CommandState{true, true, true, 1, 1}, false},
        {CommandState{true, false, false, 1, 1}, false},
        {CommandState{true, false, true, 1, 1}, true},
    };
    for (const Case& c : cases) {
        commands.refresh(c.state);
        EXPECT_EQ(commands.action(MenuCommand::removePassword)->isEnabled(), c.enabled)
            << c.state.hasModel << c.state.locked << c.state.isProtected;
        // Setting a password ignores protection, so it is expected to be on for both unlocked
        // rows, protected or not, and off for the first two.
        EXPECT_EQ(commands.action(MenuCommand::setPassword)->isEnabled(), c.state.hasModel && !c.state.locked);
    }
}

TEST_F(Menus, DeletePageFollowsThePageCountAndTargets) {
    struct Case {
        CommandState state;
        bool enabled;
        const char* title;
    };
    // The last two numbers are page count and target count. The page count decides the enabled
    // state: 1 page gives disabled, 5 pages enabled. The target count decides the title: 1 of 5
    // reads "Delete Page", 3 of 5 "Delete Pages".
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
        QAction* item = commands.action(MenuCommand::deletePages);
        EXPECT_EQ(item->isEnabled(), c.enabled) << c.state.pageCount << "/" << c.state.targetPageCount;
        EXPECT_EQ(item->text(), c.title) << c.state.pageCount << "/" << c.state.targetPageCount;
    }
}

TEST_F(Menus, EmptyWindowDisablesDocumentCommandsAndADocumentEnablesThem) {
    EXPECT_FALSE(commands.action(MenuCommand::save)->isEnabled());
    EXPECT_FALSE(commands.action(MenuCommand::undo)->isEnabled());
    // No refresh() call from here on: the window itself has to bring its commands up to date when
    // a view is added or closed.
    DocumentController::shared().newDocument();
    // Confirms that the controller put the document into the fixture's window. It has to stop the
    // test on failure, as the steps below use that window's current view.
    ASSERT_EQ(window->views().size(), 1u);
    EXPECT_TRUE(commands.action(MenuCommand::save)->isEnabled());
    EXPECT_TRUE(commands.action(MenuCommand::print)->isEnabled());
    // Closing the only view must leave the window usable, since its commands are read again right
    // after.
    window->closeView(window->currentView());
    EXPECT_FALSE(commands.action(MenuCommand::save)->isEnabled());
}

TEST_F(Menus, TitlesMadeFromDataShowTheirAmpersands) {
    EXPECT_EQ(titles(commands.menu(MenuId::theme)), (QStringList{"System", "Paper & Ink", "Night Ledger"}));
    DocumentView* view = DocumentController::shared().newDocument();
    ASSERT_NE(view, nullptr);
    // The step's name carries a plain "&", which the menu has to double when it builds the title.
    // Otherwise shown() would give "Undo Remove Header  Footer", with two spaces.
    view->history()->push(fixtures::namedStep(QStringLiteral("Remove Header & Footer")));
    EXPECT_EQ(shown(commands.action(MenuCommand::undo)->text()), "Undo Remove Header & Footer");
    // Undone through the history and not the menu, so the titles must follow the history itself.
    // With its one step undone, Redo takes over the name and Undo falls back to its bare title.
    view->history()->undo();
    EXPECT_EQ(shown(commands.action(MenuCommand::redo)->text()), "Redo Remove Header & Footer");
    EXPECT_EQ(shown(commands.action(MenuCommand::undo)->text()), "Undo");
}

TEST_F(Menus, PickersMarkAndSetTheStoredChoice) {
    ThemeStore& themes = ThemeStore::shared();
    // The store is shared by the whole process, so the test starts from a known theme and does not
    // rely on what ran before.
    themes.setTheme(AppTheme::system);
    // Returns the title of the first marked entry, or an empty string when none is marked, which
    // fails the comparison.
    auto checked = [&](MenuId menu) {
        for (QAction* a : commands.menu(menu)->actions())
            if (a->isChecked()) return shown(a->text());
        return QString();
    };
    EXPECT_EQ(checked(MenuId::theme), "System");
    // Picks by position: index 2 is "Night Ledger" in the order System, Paper & Ink, Night Ledger.
    // Reordering the theme menu means changing this index.
    commands.menu(MenuId::theme)->actions()[2]->trigger();
    EXPECT_EQ(themes.theme(), AppTheme::night);
    EXPECT_EQ(checked(MenuId::theme), "Night Ledger");
    // The opposite direction: the store is changed directly and the menu's mark has to follow
    // without any action being triggered.
    themes.setPageAppearance(PageAppearance::sepia);
    EXPECT_EQ(checked(MenuId::pageAppearance), "Sepia");
    // Index 3 is "X-Large", the last of the four text sizes.
    commands.menu(MenuId::textSize)->actions()[3]->trigger();
    EXPECT_EQ(themes.textSize(), TextSize::xlarge);
    EXPECT_EQ(checked(MenuId::textSize), "X-Large");
    // Puts fixed values back so that later tests in the same process do not inherit these choices.
    // The checks above are all EXPECTs, which do not end the test, so a failed one still lets this
    // run.
    themes.setTheme(AppTheme::system);
    themes.setPageAppearance(PageAppearance::normal);
    themes.setTextSize(TextSize::medium);
}

TEST(EditDelete, TheKeyAndTheCommandTakeTheSelectedFieldInDesignModeAndTheAnnotationElsewhere) {
    // A plain TEST has no fixture object, so the shell environment is created here, ahead of the
    // window that is shown in it.
    ShellFixture shell;
    QString note;
    // The form supplies the two fields and the rectangle one ordinary annotation on page 0. Its
    // name is written to note and used below to select it and to recognise it.
    const QByteArray pdf = fixtures::add(fixtures::makeFilledForm(), 0, fixtures::rectangle(QRectF(300, 200, 120, 60)), &note);
    DocumentView* view = showInNewWindow(pdf, 900, 700);
    ASSERT_NE(view, nullptr);
    auto* window = qobject_cast<DocumentWindow*>(view->window());
    QApplication::setActiveWindow(window);
    // Key events are sent to the focused widget, so the window must be active and the page view
    // focused before any step runs. Both are asserted, because without them the key steps would
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    view->focusPages();
    ASSERT_EQ(QApplication::focusWidget(), view->pageView());
    DocumentViewModel* model = view->model();
    FormsModel& forms = model->feature<FormsModel>();
    auto fieldNames = [&] {
        QStringList names;
        for (const FormFieldInfo& field : forms.formFields()) names << field.name;
        return names.join(' ').toStdString();
    };
    auto annotationNames = [&] {
        QStringList names;
        // Form fields also occur among a page's annotations, with the subtype Widget. They are
        // left out here, as are unnamed annotations, so that this list and fieldNames() do not
        // overlap.
        for (const PageAnnotation& a : model->document()->pdf()->annotations(0))
            if (a.name && a.subtype != QLatin1String("Widget")) names << *a.name;
        return names.join(' ').toStdString();
    };
    ASSERT_EQ(fieldNames(), "name agree");
    ASSERT_EQ(annotationNames(), note.toStdString());

    // The steps run in order on one document, so each expectation includes the earlier deletions:
    // fields go from "name agree" to "agree" to none while the rectangle stays, then the rectangle
    // goes. Key and command are each used once in design mode; the last step uses the key outside
    // it.
    const struct {
        bool designing;
        std::function<void()> select;
        bool byKey;  // the Delete key, else Edit > Delete
        std::string fields, annotations;
    } steps[] = {
        {true, [&] { forms.setSelectedField(FieldRef{"name", 0}); }, true, "agree", note.toStdString()},
        {true, [&] { forms.setSelectedField(FieldRef{"agree", 0}); }, false, "", note.toStdString()},
        {false, [&] { model->setSelection({AnnotationRef{0, note}}); }, true, "", ""},
    };
    for (const auto& step : steps) {
        forms.setDesigningForm(step.designing);
        step.select();
        // Delivers pending events first, so the key or command meets a window that has reacted to
        // the new mode and selection.
        QApplication::processEvents();
        // The focused widget is looked up anew for each step, as the mode change or an earlier
        // deletion may have moved the focus.
        if (step.byKey) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        else window->commands().action(MenuCommand::deleteSelection)->trigger();
        // Has to come before the checks, which read the fields and the document's annotations as
        // they stand after the deletion.
        fixtures::landEdits();
        EXPECT_EQ(fieldNames(), step.fields) << (step.byKey ? "key" : "command");
        EXPECT_EQ(annotationNames(), step.annotations) << (step.byKey ? "key" : "command");
    }
    // One history entry per deletion, so each of the three can be undone separately and none was
    // recorded twice.
    EXPECT_EQ(view->history()->count(), 3);
}

}  // namespace
