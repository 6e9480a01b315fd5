/*
 * Builds one window's menu bar and keeps its items in step with the selected document. The build
 * steps create actions and enter them in a table by command key, each with a condition for when it
 * is enabled. A triggered action looks up the window's current view at that moment and calls the
 * view or one of its feature models. State flows back through refresh, which takes a CommandState
 * snapshot from the view, applies the conditions, then sets the items and titles that have rules
 * of their own. Watermark and header removal follow a separate path, because their state may still
 * have to be read.
 */
#include "shell/Menus.hpp"

#include "annotate/AnnotationModel.hpp"
#include "compose/BatchWindow.hpp"
#include "compose/ComposeView.hpp"
#include "forms/FormBuilderView.hpp"
#include "forms/FormsModel.hpp"

#include "display/TavoPDFView.hpp"
#include "library/LibraryModel.hpp"
#include "library/SignatureLibrary.hpp"
#include "marking/MarkingModel.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/SettingsWindow.hpp"
#include "shell/UpdateCommand.hpp"
#include "shell/WindowSlots.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/PDFFromImages.hpp"
#include "tools/RecognitionModel.hpp"
#include "ui/DeleteTarget.hpp"
#include "ui/ThemeStore.hpp"
#include "window/BookmarksModel.hpp"
#include "window/NavigationModel.hpp"
#include "window/SplitPane.hpp"
#include "window/SearchModel.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <tuple>

namespace {

// Shorthand for a feature model that many commands read. It dereferences the view, so it may be
// called only where a view is known to exist, as inside the handlers that add() wraps.
NavigationModel& navigation(DocumentView* v) { return v->model()->feature<NavigationModel>(); }

}  // namespace

// Rich text for the About box. QStringLiteral accepts only a string literal, so TAVOPDF_VERSION
// has to be defined as a quoted string, not as a bare number.
QString aboutText() {
    return QStringLiteral("<b>TavoPDF</b><p>Version %1</p><p>A PDF editor for the desktop.</p>")
        .arg(QStringLiteral(TAVOPDF_VERSION));
}

// Runs while the window is still being constructed: the build steps and the final refresh ask for
// the current view, so the window must already have its tab widget. The menus come first because
// refresh dereferences the actions it looks up without a check. As a child of the window, this
// object is deleted with it.
AppCommands::AppCommands(DocumentWindow* window) : QObject(window), window_(window) {
    buildFile();
    buildEdit();
    buildView();
    buildAnnotate();
    buildPage();
    buildHelp();
    // The window emits this both when another tab is selected and when the current view's state
    // changes. Refreshing only as a menu opens would not be enough, since a disabled action's
    // shortcut does not fire and a stale state would block or allow keys wrongly.
    connect(window_, &DocumentWindow::currentViewChanged, this, [this] { refresh(); });
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, [this] {
        // The theme settings are shared by the windows, so a choice made in one has to move the
        // check marks in the others too.
        for (auto& refreshPicker : pickerRefreshers_) refreshPicker();
    });
    // Runs after the build steps, so it reaches the submenus that registered themselves in menus_
    // as well as the top-level menus. Opening a menu thereby catches a state change that nobody
    // announced.
    for (auto& [title, menu] : menus_) connect(menu, &QMenu::aboutToShow, this, [this] { refresh(); });
    // Paste follows what the clipboard holds.
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { refresh(); });
    // At this point the window has no tabs, so this sets the state of an empty window.
    refresh();
}

// Despite its name this gives the view, not its DocumentViewModel; it is null while the window is
// empty. It is asked anew each time, so no command keeps a pointer to a view whose tab has since
// closed.
DocumentView* AppCommands::model() const { return window_->currentView(); }

// Null for a key that was never registered. The refresh methods use the result unchecked, so a
// command they name must be added during construction.
QAction* AppCommands::action(MenuCommand key) const {
    auto found = commands_.find(key);
    return found == commands_.end() ? nullptr : found->second.action;
}

QMenu* AppCommands::menu(MenuId id) const {
    auto found = menus_.find(id);
    return found == menus_.end() ? nullptr : found->second;
}

// Adds a command that needs a document. The title goes through literalTitle so that an ampersand,
// as in "Header & Footer…", appears as text, while the top-level menus use a bare "&" to mark
// their access key. The handler receives a view that is never null.
QAction* AppCommands::add(QMenu* menu, MenuCommand id, const QString& title, QKeySequence shortcut,
                          Condition condition, std::function<void(DocumentView*)> run) {
    auto* action = menu->addAction(literalTitle(title));
    action->setShortcut(shortcut);
    // Each window has its own copy of these actions with the same keys. Window scope lets only the
    // active window's copy answer; application scope would make the keys ambiguous as soon as two
    // windows are open.
    action->setShortcutContext(Qt::WindowShortcut);
    // Every action reads the current document again and does nothing without one.
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        if (DocumentView* view = model()) run(view);
    });
    // A key holds one entry: adding a second action under the same key would replace the first
    // here, and refresh would no longer reach the first.
    commands_[id] = {action, condition};
    return action;
}

// For commands that must work in an empty window too. The callback gets no view and is called
// without a check, so one that wants the document has to ask model() itself and cope with null.
// The shortcut keeps Qt's default context, which is the window.
QAction* AppCommands::addAlways(QMenu* menu, MenuCommand id, const QString& title, QKeySequence shortcut,
                                std::function<void()> run) {
    auto* action = menu->addAction(literalTitle(title));
    action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, std::move(run));
    commands_[id] = {action, Condition::always};
    return action;
}

// The items down to Compose work without a document and so use addAlways; those after the first
// separator act on the current view, except Quit.
void AppCommands::buildFile() {
    QMenu* file = window_->menuBar()->addMenu(QStringLiteral("&File"));
    menus_[MenuId::file] = file;
    // The handlers capture this reference by reference, which binds them to the shared controller
    // itself and not to the local name, so they remain usable after this method returns.
    auto& documents = DocumentController::shared();
    addAlways(file, MenuCommand::newDocument, QStringLiteral("New"), QKeySequence(Qt::CTRL | Qt::Key_N),
        [&documents] { documents.newDocument(); });
    addAlways(file, MenuCommand::open, QStringLiteral("Open…"), QKeySequence(Qt::CTRL | Qt::Key_O),
        [&documents] { documents.openDocumentWithPanel(); });
    addAlways(file, MenuCommand::openInNewWindow, QStringLiteral("Open in New Window…"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O), [] { DocumentWindows::openInNewWindow(); });
    // -- Document tools
    addAlways(file, MenuCommand::newPDFFromImages, QStringLiteral("New PDF from Images…"), QKeySequence(),
        [] { PDFFromImages::newFromImages(); });
    // -- Forms
    addAlways(file, MenuCommand::newForm, QStringLiteral("New Form…"), QKeySequence(),
        [] { FormBuilderView::showNewFormWindow(); });
    // -- Batch and compose
    addAlways(file, MenuCommand::batch, QStringLiteral("Batch…"), QKeySequence(), [] { BatchWindow::openWindow(); });
    // The same window as Batch. The action is stored before the window opens because openWindow
    // takes no argument that could carry it.
    addAlways(file, MenuCommand::batesNumberFiles, QStringLiteral("Bates Number Files…"), QKeySequence(), [] {
        setStoredBatchAction(BatchAction::bates);
        BatchWindow::openWindow();
    });
    // Registered with addAlways although it prefers a document: add() would do nothing in an empty
    // window, and the second branch below would never be reached.
    addAlways(file, MenuCommand::compose, QStringLiteral("Compose…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
              [this] {
                  // The focused window's sheet; with no document, the window of its own.
                  if (DocumentView* view = model()) view->model()->setShowCompose(true);
                  else ComposeDialog::openWindow();
              });
    file->addSeparator();
    // Open to a locked document too, since closing needs no password. The result can be dropped:
    // when changes are still landing, closeView returns false but arranges to try again itself.
    add(file, MenuCommand::close, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W),
        Condition::documentWindow,
        [this](DocumentView* view) { window_->closeView(view); });
    // Uses saveAfterEdits and not the plain save that closeView calls: closeView has already made
    // sure that no edit is under way, while the menu has made no such check.
    add(file, MenuCommand::save, QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S), Condition::documentWindow,
        [&documents](DocumentView* view) { documents.saveAfterEdits(view); });
    add(file, MenuCommand::saveAs, QStringLiteral("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
        Condition::documentWindow,
        [&documents](DocumentView* view) { documents.saveAfterEdits(view, true); });
    file->addSeparator();
    add(file, MenuCommand::setPassword, QStringLiteral("Set Password…"), QKeySequence(), Condition::unlockedDocument,
        [](DocumentView* view) { view->setPassword(); });
    // Has its own rule because an unlocked document is not enough: refresh enables it only if the
    // document will also be written with a password.
    add(file, MenuCommand::removePassword, QStringLiteral("Remove Password"), QKeySequence(), Condition::ownRule,
        [](DocumentView* view) { view->removePassword(); });
    // -- Document tools
    add(file, MenuCommand::sendProtectedCopy, QStringLiteral("Send Protected Copy…"), QKeySequence(),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowSheet(Sheet::sendProtectedCopy, true); });
    file->addSeparator();
    add(file, MenuCommand::exportPages, QStringLiteral("Export Pages…"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowSheet(Sheet::exportPages, true); });
    // Opens the same sheet as Export Pages. The format has to be stored before the sheet is shown,
    // so that it is in place when the sheet comes up.
    add(file, MenuCommand::exportAsWord, QStringLiteral("Export as Word Document…"), QKeySequence(),
        Condition::unlockedDocument,
        [](DocumentView* v) {
            ExportSheet::storeFormat(PageExport::Format::word);
            v->model()->setShowSheet(Sheet::exportPages, true);
        });
    add(file, MenuCommand::compress, QStringLiteral("Compress…"), QKeySequence(), Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowSheet(Sheet::compress, true); });
    add(file, MenuCommand::flatten, QStringLiteral("Flatten…"), QKeySequence(), Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowSheet(Sheet::flatten, true); });
    file->addSeparator();
    add(file, MenuCommand::print, QStringLiteral("Print…"), QKeySequence(Qt::CTRL | Qt::Key_P),
        Condition::unlockedDocument,
        [](DocumentView* view) { view->print(); });
    file->addSeparator();
    auto* quit = addAlways(file, MenuCommand::quit, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        [] { quitApplication(); });
    // On macOS the role moves the item to the application menu, where users expect it; the same
    // goes for the roles of Settings and About.
    quit->setMenuRole(QAction::QuitRole);
}

void AppCommands::buildEdit() {
    QMenu* edit = window_->menuBar()->addMenu(QStringLiteral("&Edit"));
    menus_[MenuId::edit] = edit;
    // Undo and redo follow the current document's history and carry its action names
    // (refresh()); a change counts from the moment it is asked for.
    QAction* undo = new QAction(QStringLiteral("Undo"), this);
    // These two are made by hand instead of through add(), so they set their own shortcuts, check
    // for a view in their own handlers and are entered in the table below.
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    QAction* redo = new QAction(QStringLiteral("Redo"), this);
    // Redo answers to both customary keys, Ctrl+Shift+Z and Ctrl+Y.
    redo->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    connect(undo, &QAction::triggered, this, [this] {
        if (DocumentView* v = window_->currentView()) v->model()->undo();
    });
    connect(redo, &QAction::triggered, this, [this] {
        if (DocumentView* v = window_->currentView()) v->model()->redo();
    });
    edit->addAction(undo);
    edit->addAction(redo);
    // Entered with ownRule since a document alone does not enable them: refresh follows canUndo
    // and canRedo and rewrites their titles.
    commands_[MenuCommand::undo] = {undo, Condition::ownRule};
    commands_[MenuCommand::redo] = {redo, Condition::ownRule};
    edit->addSeparator();
    // -- Cut, copy and paste of annotations (and copying text)
    add(edit, MenuCommand::cut, QStringLiteral("Cut"), QKeySequence::Cut, Condition::ownRule,
        [](DocumentView* v) { v->pageView()->cutCommand(); });
    // Built from a standard key, the sequence takes the platform's own binding; where a platform
    // has several, only the first is used.
    add(edit, MenuCommand::copy, QStringLiteral("Copy"), QKeySequence::Copy, Condition::ownRule,
        [](DocumentView* v) { v->pageView()->copyCommand(); });
    // Its state depends on canPaste, which can change without any change in the document. That is
    // why the constructor also refreshes on clipboard changes.
    add(edit, MenuCommand::paste, QStringLiteral("Paste"), QKeySequence::Paste, Condition::ownRule,
        [](DocumentView* v) { v->pageView()->pasteCommand(); });
    // -- Delete and find
    add(edit, MenuCommand::deleteSelection, QStringLiteral("Delete"), QKeySequence::Delete, Condition::documentWindow,
        [](DocumentView* v) {
        // A list with the focus (pages, bookmarks) deletes its own selection; else
        // the page's goes: the selected field in form design mode, else the
        // selected annotation.
        DeleteTarget* target = DeleteTarget::focused();
        // The page view is a DeleteTarget as well, but it must not win here: in form design mode
        // the selected field goes, not the page's own selection. With a bookmark list focused, the
        // list deletes its entry even in design mode; with the page focused, control passes on to
        // the next test.
        if (target && !dynamic_cast<TavoPDFView*>(target)) return target->deleteSelection();
        if (navigation(v).designingForm()) {
            // The form designer supplies its deletion through a slot, which may be empty. The
            // return follows in either case, so design mode never falls through to deleting an
            // annotation.
            if (const auto* remove = WindowSlots::formDesignDelete()) (*remove)(*v->model());
            return;
        }
        // With the focus on something that cannot delete, such as a button, the page view still
        // receives the command.
        if (!target) target = v->pageView();
        if (target) target->deleteSelection();
    });
    edit->addSeparator();
    add(edit, MenuCommand::find, QStringLiteral("Find…"), QKeySequence(Qt::CTRL | Qt::Key_F),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->feature<SearchModel>().requestSearchFocus(); });
    // Needs a search text, not just a document, so refresh decides by hasSearchText; the same
    // holds for Find Previous.
    add(edit, MenuCommand::findNext, QStringLiteral("Find Next"), QKeySequence(Qt::CTRL | Qt::Key_G),
        Condition::ownRule,
        [](DocumentView* v) { v->model()->feature<SearchModel>().findNext(); });
    add(edit, MenuCommand::findPrevious, QStringLiteral("Find Previous"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), Condition::ownRule,
        [](DocumentView* v) { v->model()->feature<SearchModel>().findPrevious(); });
    add(edit, MenuCommand::useSelectionForFind, QStringLiteral("Use Selection for Find"),
        QKeySequence(Qt::CTRL | Qt::Key_E), Condition::documentWindow,
        [](DocumentView* v) { v->model()->feature<SearchModel>().useSelectionForFind(); });
    edit->addSeparator();
    auto* settings = addAlways(edit, MenuCommand::settings, QStringLiteral("Settings…"),
        QKeySequence(Qt::CTRL | Qt::Key_Comma),
                               [] { SettingsWindow::showShared(); });
    settings->setMenuRole(QAction::PreferencesRole);
}

// Builds a submenu with one checkable item per value of an enum, of which one is checked at a
// time. Choosing an item only calls set; the check marks are brought in line by the refreshers,
// which compare get() with each item's value. The caller must run these once after building, as
// refresh does not touch check marks.
template <typename E>
void AppCommands::addPicker(QMenu* parent, MenuCommand id, MenuId menuId, const QString& title,
                            const std::vector<E>& cases, std::function<E()> get, std::function<void(E)> set) {
    QMenu* sub = parent->addMenu(literalTitle(title));
    menus_[menuId] = sub;
    auto* group = new QActionGroup(sub);
    group->setExclusive(true);
    for (E value : cases) {
        // The qualification is needed because the parameter named title hides the free functions.
        // A qualified call is also not looked up by argument type, so the overload for E must be
        // declared in the global namespace before this template.
        QAction* item = sub->addAction(literalTitle(::title(value)));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [set, value] { set(value); });
        // setChecked does not emit triggered, so a refresher cannot call set again and start a
        // loop. When the setting moves from the first value to the second, the first item's
        // comparison turns false and the second's true. The refresher holds a bare pointer, so the
        // item must live as long as the list.
        pickerRefreshers_.push_back([item, get, value] { item->setChecked(get() == value); });
    }
    // The submenu's own action stands for the picker in the table; with the condition always, the
    // picker can be opened in an empty window too.
    commands_[id] = {sub->menuAction(), Condition::always};
}

// The sidebar and split view items change their titles in refresh, so the titles given here are
// those of a window without a document.
void AppCommands::buildView() {
    QMenu* view = window_->menuBar()->addMenu(QStringLiteral("&View"));
    menus_[MenuId::view] = view;
    // -- Sidebar and split view
    add(view, MenuCommand::toggleSidebar, QStringLiteral("Hide Sidebar"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1),
        Condition::documentWindow,
        [](DocumentView* v) { navigation(v).setShowSidebar(!navigation(v).showSidebar()); });
    add(view, MenuCommand::thumbnails, QStringLiteral("Thumbnails"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_2),
        Condition::documentWindow,
        [](DocumentView* v) { navigation(v).showSidebarIn(SidebarMode::thumbnails); });
    add(view, MenuCommand::outline, QStringLiteral("Outline"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_3),
        Condition::documentWindow,
        [](DocumentView* v) { navigation(v).showSidebarIn(SidebarMode::outline); });
    add(view, MenuCommand::splitView, QStringLiteral("Split View"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Backslash),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->feature<SplitPane>().toggleSplitView(); });
    add(view, MenuCommand::searchResults, QStringLiteral("Search Results"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_4), Condition::documentWindow,
        [](DocumentView* v) { navigation(v).showSidebarIn(SidebarMode::search); });
    view->addSeparator();
    ThemeStore& themes = ThemeStore::shared();
    // The three pickers set application-wide choices in ThemeStore and touch no document, so their
    // callbacks take no view.
    addPicker<AppTheme>(view, MenuCommand::theme, MenuId::theme, QStringLiteral("Theme"), allAppThemes(),
        [&themes] { return themes.theme(); },
                        [&themes](AppTheme t) { themes.setTheme(t); });
    addPicker<PageAppearance>(view, MenuCommand::pageAppearance, MenuId::pageAppearance,
        QStringLiteral("Page Appearance"), allPageAppearances(),
                              [&themes] { return themes.pageAppearance(); },
                              [&themes](PageAppearance a) { themes.setPageAppearance(a); });
    addPicker<TextSize>(view, MenuCommand::textSize, MenuId::textSize, QStringLiteral("Text Size"), allTextSizes(),
        [&themes] { return themes.textSize(); },
                        [&themes](TextSize t) { themes.setTextSize(t); });
    // Sets the first check marks. This must follow the last addPicker call, because only
    // refreshers already in the list are run.
    for (auto& refreshPicker : pickerRefreshers_) refreshPicker();
    view->addSeparator();
    // The single shortcut passed here is replaced by the setShortcuts call below, which is why
    // Ctrl++ is named again there.
    QAction* zoomIn = add(view, MenuCommand::zoomIn, QStringLiteral("Zoom In"), QKeySequence(Qt::CTRL | Qt::Key_Plus),
        Condition::documentWindow,
                          [](DocumentView* v) { v->zoomIn(); });
    // Ctrl+= too, so zooming in does not need Shift on keyboards with + above =.
    zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    add(view, MenuCommand::zoomOut, QStringLiteral("Zoom Out"), QKeySequence(Qt::CTRL | Qt::Key_Minus),
        Condition::documentWindow,
        [](DocumentView* v) { v->zoomOut(); });
    add(view, MenuCommand::zoomToFit, QStringLiteral("Zoom to Fit"), QKeySequence(Qt::CTRL | Qt::Key_0),
        Condition::documentWindow,
        [](DocumentView* v) { v->zoomToFit(); });
    view->addSeparator();
    add(view, MenuCommand::goToPage, QStringLiteral("Go to Page…"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowGoToPage(true); });
}

void AppCommands::buildAnnotate() {
    QMenu* annotate = window_->menuBar()->addMenu(QStringLiteral("&Annotate"));
    menus_[MenuId::annotate] = annotate;
    // Control-Command letters: Ctrl+Meta here, apart from the Ctrl+Alt and Ctrl+Shift ones.
    const std::tuple<AnnotationTool, MenuCommand, Qt::Key> tools[] = {
        {AnnotationTool::select, MenuCommand::toolSelect, Qt::Key_0},
        {AnnotationTool::highlight, MenuCommand::toolHighlight, Qt::Key_H},
        {AnnotationTool::underline, MenuCommand::toolUnderline, Qt::Key_U},
        {AnnotationTool::strikeOut, MenuCommand::toolStrikeOut, Qt::Key_K},
        {AnnotationTool::note, MenuCommand::toolNote, Qt::Key_N},
        {AnnotationTool::rectangle, MenuCommand::toolRectangle, Qt::Key_R},
        {AnnotationTool::ellipse, MenuCommand::toolEllipse, Qt::Key_E},
        {AnnotationTool::line, MenuCommand::toolLine, Qt::Key_L},
        {AnnotationTool::arrow, MenuCommand::toolArrow, Qt::Key_A},
        {AnnotationTool::pen, MenuCommand::toolPen, Qt::Key_P},
        {AnnotationTool::eraser, MenuCommand::toolEraser, Qt::Key_X},
        {AnnotationTool::text, MenuCommand::toolText, Qt::Key_B},
        {AnnotationTool::selectArea, MenuCommand::toolSelectArea, Qt::Key_M},
    };
    // Each row of the table becomes one command; the highlight row, for example, gives
    // Ctrl+Meta+H. The tool is copied into the handler because the table is a local array that is
    // gone once this method returns.
    for (const auto& [tool, id, key] : tools)
        add(annotate, id, title(tool), QKeySequence(Qt::CTRL | Qt::META | key), Condition::documentWindow,
            [tool](DocumentView* v) { v->model()->feature<AnnotationModel>().chooseTool(tool); });
    // -- Signatures and stamps
    add(annotate, MenuCommand::toggleStamps, QStringLiteral("Show Stamps"),
        QKeySequence(Qt::CTRL | Qt::META | Qt::Key_T),
        Condition::documentWindow,
        [](DocumentView* v) { v->model()->feature<LibraryModel>().setStampsShown(!navigation(v).showStamps()); });
    // As with the stamps, the present state is read from NavigationModel but changed through
    // LibraryModel. The title follows when refresh next sees the new CommandState.
    add(annotate, MenuCommand::toggleSignatures, QStringLiteral("Show Signatures"),
        QKeySequence(Qt::CTRL | Qt::META | Qt::Key_S),
        Condition::documentWindow, [](DocumentView* v) {
            v->model()->feature<LibraryModel>().setSignaturesShown(!navigation(v).showSignatures(),
                                                                   &SignatureLibrary::shared());
        });
    add(annotate, MenuCommand::newSignature, QStringLiteral("New Signature…"), QKeySequence(),
        Condition::documentWindow,
        [](DocumentView* v) { v->model()->setShowNewSignature(true); });
    annotate->addSeparator();
    // Has no shortcut because the Delete key belongs to the Edit menu's Delete; Qt treats a key
    // shared by two enabled actions as ambiguous and triggers neither.
    add(annotate, MenuCommand::deleteAnnotation, QStringLiteral("Delete Annotation"), QKeySequence(),
        Condition::ownRule,
        [](DocumentView* v) { v->model()->feature<AnnotationModel>().deleteSelectedAnnotation(); });
    // -- Forms
    annotate->addSeparator();
    // Turns design mode on or off. While it is on, the Edit menu's Delete acts on form fields, and
    // refresh titles this item "Stop Editing Form Fields".
    add(annotate, MenuCommand::editFormFields, QStringLiteral("Edit Form Fields"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_F),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->feature<FormsModel>().setDesigningForm(!navigation(v).designingForm()); });
    // This and Collect Responses apply only to a document that the form builder made, so refresh
    // enables them by hasBuiltForm.
    add(annotate, MenuCommand::editInFormBuilder, QStringLiteral("Edit in Form Builder…"), QKeySequence(),
        Condition::ownRule,
        [](DocumentView* v) { v->model()->setShowFormBuilder(true); });
    add(annotate, MenuCommand::collectResponses, QStringLiteral("Collect Responses…"), QKeySequence(),
        Condition::ownRule,
        [](DocumentView* v) { v->model()->setShowResponses(true); });
}

void AppCommands::buildPage() {
    QMenu* page = window_->menuBar()->addMenu(QStringLiteral("&Page"));
    menus_[MenuId::page] = page;
    add(page, MenuCommand::rotateClockwise, QStringLiteral("Rotate Clockwise"), QKeySequence(Qt::CTRL | Qt::Key_R),
        Condition::documentWindow,
        [](DocumentView* v) { v->rotatePages(true); });
    add(page, MenuCommand::rotateCounterclockwise, QStringLiteral("Rotate Counterclockwise"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
        Condition::documentWindow, [](DocumentView* v) { v->rotatePages(false); });
    page->addSeparator();
    add(page, MenuCommand::insertBlankPage, QStringLiteral("Insert Blank Page"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N),
        Condition::documentWindow, [](DocumentView* v) { v->insertBlankPage(); });
    add(page, MenuCommand::insertPagesFromFile, QStringLiteral("Insert Pages from File…"),
        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I),
        Condition::documentWindow, [](DocumentView* v) { v->chooseFileAndInsertPages(); });
    page->addSeparator();
    add(page, MenuCommand::extractPages, QStringLiteral("Extract Pages"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E),
        Condition::documentWindow,
        [](DocumentView* v) { v->extractPages(); });
    add(page, MenuCommand::splitDocument, QStringLiteral("Split Document…"), QKeySequence(),
        Condition::documentWindow, [](DocumentView* v) { v->model()->setShowSheet(Sheet::split, true); });
    page->addSeparator();
    // -- Bookmarks
    add(page, MenuCommand::addBookmark, QStringLiteral("Add Bookmark"), QKeySequence(Qt::CTRL | Qt::Key_D),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->feature<BookmarksModel>().addBookmark(); });
    page->addSeparator();
    // The call's position decides where the marking items stand: between the bookmark item and
    // text recognition, with a separator on either side.
    buildMarking(page);
    page->addSeparator();
    // -- Text recognition
    add(page, MenuCommand::recognizeText, QStringLiteral("Recognize Text"), QKeySequence(), Condition::ownRule,
        [](DocumentView* v) {
            v->model()->feature<RecognitionModel>().startRecognition(v->model()->targetPages());
        });
    add(page, MenuCommand::recognizeTextInDocument, QStringLiteral("Recognize Text in Document"), QKeySequence(),
        Condition::ownRule, [](DocumentView* v) {
        // Lists the whole document as zero-based page numbers, so three pages give 0, 1, 2. The
        // lower bound of 0 matters because a negative count converted to size_t would ask for an
        // enormous vector.
        std::vector<int> pages(std::size_t(std::max(v->model()->pageCount(), 0)));
        for (std::size_t page = 0; page < pages.size(); ++page) pages[page] = int(page);
        v->model()->feature<RecognitionModel>().startRecognition(pages);
    });
    page->addSeparator();
    // Refresh enables this from two pages on and words the title by the number of target pages.
    add(page, MenuCommand::deletePages, QStringLiteral("Delete Page"), QKeySequence(Qt::CTRL | Qt::Key_Backspace),
        Condition::ownRule,
        [](DocumentView* v) { v->deletePages(); });
}

// Adds the watermark submenu and the header and footer items to the Page menu. The two Remove
// items have their own rule, which refreshMarks applies and refresh leaves alone.
void AppCommands::buildMarking(QMenu* page) {
    QMenu* watermark = page->addMenu(QStringLiteral("Watermark"));
    menus_[MenuId::watermark] = watermark;
    // Registering the submenu's own action disables the whole submenu for a missing or locked
    // document. This also covers the saved designs, which are not in the command table.
    commands_[MenuCommand::watermark] = {watermark->menuAction(), Condition::unlockedDocument};
    add(watermark, MenuCommand::newWatermark, QStringLiteral("New Watermark…"), QKeySequence(),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowWatermark(true); });
    add(watermark, MenuCommand::removeWatermark, QStringLiteral("Remove Watermark"), QKeySequence(),
        Condition::ownRule, [](DocumentView* v) {
        MarkingModel& marking = v->model()->feature<MarkingModel>();
        // Asked again at the click because the item was enabled from an earlier reading. An empty
        // result means the marks are not known yet, and then nothing is removed.
        if (const auto marks = marking.marks(); marks && marks->watermark) marking.removeWatermark();
    });
    add(page, MenuCommand::headerFooter, QStringLiteral("Header & Footer…"), QKeySequence(),
        Condition::unlockedDocument,
        [](DocumentView* v) { v->model()->setShowHeaderFooter(true); });
    add(page, MenuCommand::removeHeaderFooter, QStringLiteral("Remove Header & Footer"), QKeySequence(),
        Condition::ownRule, [](DocumentView* v) {
        MarkingModel& marking = v->model()->feature<MarkingModel>();
        if (const auto marks = marking.marks(); marks && marks->headerFooter) marking.removeHeaderFooter();
    });
    // The Remove items have no shortcuts, so their state matters only while a menu is open;
    // bringing it up to date as either menu opens is enough.
    connect(page, &QMenu::aboutToShow, this, &AppCommands::refreshMarks);
    connect(watermark, &QMenu::aboutToShow, this, &AppCommands::refreshMarks);
    // The library is shared, so a design saved or deleted in one window changes the submenu in the
    // others.
    connect(&WatermarkLibrary::shared(), &WatermarkLibrary::savedChanged, this, &AppCommands::rebuildSavedWatermarks);
    // Both calls look up actions by key and must stay below the add() calls above: the saved
    // designs are placed relative to New Watermark, and refreshMarks dereferences both Remove
    // items.
    rebuildSavedWatermarks();
    refreshMarks();
}

// Replaces the saved designs at the top of the submenu. Designs A and B give: A, B, separator, New
// Watermark…, Remove Watermark. It can run any number of times, since it first removes what it
// added before.
void AppCommands::rebuildSavedWatermarks() {
    QMenu* watermark = menu(MenuId::watermark);
    // Deleting an action also takes it out of the menu. The list is cleared right after so that no
    // dead pointer is deleted on the next run; it holds the separator too, which goes along with
    // the designs.
    for (QAction* item : savedWatermarks_) delete item;
    savedWatermarks_.clear();
    QAction* newWatermark = action(MenuCommand::newWatermark);
    for (const WatermarkDesign& design : WatermarkLibrary::shared().saved()) {
        // Shown as it stands: a tab is no shortcut column either.
        QString title = design.title();
        title.replace(QLatin1Char('\t'), QLatin1Char(' '));
        auto* item = new QAction(literalTitle(title), watermark);
        // The design is copied into the handler, so the item stays valid when the library's list
        // changes.
        connect(item, &QAction::triggered, this, [this, design] {
            if (DocumentView* view = model())
                view->model()->feature<MarkingModel>().applySavedWatermark(design, WatermarkLibrary::shared());
        });
        // Inserting each item before the same fixed action keeps the library's order.
        watermark->insertAction(newWatermark, item);
        savedWatermarks_.push_back(item);
    }
    // Added only when there are designs, as the submenu would otherwise begin with a separator.
    if (!savedWatermarks_.empty()) savedWatermarks_.push_back(watermark->insertSeparator(newWatermark));
}

// Enables the two Remove items by what the current document carries. Without a document, or as
// long as its marks are unknown, both are disabled.
void AppCommands::refreshMarks() {
    DocumentView* view = model();
    MarkingModel* marking = view ? &view->model()->feature<MarkingModel>() : nullptr;
    // Not known yet: read on a worker, and the items follow when it lands.
    const auto marks = marking ? marking->marks() : std::nullopt;
    // The unique connection keeps signals from piling up when the menu is opened repeatedly before
    // the marks arrive; Qt supports it for member functions but not for lambdas. A signal from a
    // document that is no longer current does no harm, because the method asks for the current
    // view again.
    if (marking && !marks)
        connect(marking, &MarkingModel::marksRead, this, &AppCommands::refreshMarks, Qt::UniqueConnection);
    action(MenuCommand::removeWatermark)->setEnabled(marks && marks->watermark);
    // The view needs no null check, since marks can hold a value only if there is a view. This
    // item stands directly in the Page menu and so tests the lock itself; Remove Watermark is
    // covered by its disabled submenu.
    action(MenuCommand::removeHeaderFooter)
        ->setEnabled(marks && !view->document()->isLocked() && marks->headerFooter);
}

void AppCommands::buildHelp() {
    QMenu* help = window_->menuBar()->addMenu(QStringLiteral("&Help"));
    menus_[MenuId::help] = help;
    // Qt menus do not show the tooltips of their actions unless told to.
    help->setToolTipsVisible(true);
    auto* about = addAlways(help, MenuCommand::about, QStringLiteral("About TavoPDF"), QKeySequence(), [this] {
        QMessageBox::about(window_, QStringLiteral("About TavoPDF"), aboutText());
    });
    about->setMenuRole(QAction::AboutRole);
    // The update command stands right after the item about the application.
    auto* updates = new CheckForUpdatesCommand(UpdateController::shared(), this);
    help->addAction(updates->action());
    // The update command owns its action and its state. It is entered with ownRule, and refresh
    // has no rule for it, so nothing here overrides that state.
    commands_[MenuCommand::checkForUpdates] = {updates->action(), Condition::ownRule};
}

// An empty window uses a default CommandState, whose hasModel is false, so the same rules also
// serve the case without a document.
void AppCommands::refresh() {
    DocumentView* view = model();
    refresh(view ? view->commandState() : CommandState{});
}

// Works in two passes: first the general conditions over the whole table, then the commands with
// rules or changing titles of their own. The own rules test hasModel as well, so a state without a
// document disables those commands whatever its other fields say.
void AppCommands::refresh(const CommandState& state) {
    // A locked document still counts as a document: Close and zooming stay enabled while Export
    // Pages and Print do not.
    const bool unlocked = state.hasModel && !state.locked;
    for (auto& [key, command] : commands_) {
        switch (command.condition) {
        case Condition::always: command.action->setEnabled(true); break;
        case Condition::documentWindow: command.action->setEnabled(state.hasModel); break;
        case Condition::unlockedDocument: command.action->setEnabled(unlocked); break;
        case Condition::ownRule: break;
        }
    }
    action(MenuCommand::removePassword)->setEnabled(unlocked && state.isProtected);
    // The action names are data ("Remove Header & Footer"): shown as they stand.
    QAction* undo = action(MenuCommand::undo);
    // With no action name the title is the bare word; an undoText of "Rotate" would give "Undo
    // Rotate".
    undo->setText(literalTitle(state.undoText.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + state.undoText));
    undo->setEnabled(state.hasModel && state.canUndo);
    QAction* redo = action(MenuCommand::redo);
    redo->setText(literalTitle(state.redoText.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + state.redoText));
    redo->setEnabled(state.hasModel && state.canRedo);
    // -- Annotation editing
    action(MenuCommand::cut)->setEnabled(state.hasModel && state.canCut);
    action(MenuCommand::copy)->setEnabled(state.hasModel && state.canCopy);
    action(MenuCommand::paste)->setEnabled(state.hasModel && state.canPaste);
    action(MenuCommand::deleteAnnotation)->setEnabled(state.hasModel && state.hasSelectedAnnotation);
    // -- Signatures and stamps
    action(MenuCommand::toggleStamps)
        ->setText(state.hasModel && state.showStamps ? QStringLiteral("Hide Stamps") : QStringLiteral("Show Stamps"));
    // The titles that switch test hasModel first, so an empty window returns to the wording given
    // when the menus were built.
    action(MenuCommand::toggleSignatures)
        ->setText(state.hasModel && state.showSignatures ? QStringLiteral("Hide Signatures")
                                                         : QStringLiteral("Show Signatures"));
    // -- Forms
    action(MenuCommand::editFormFields)
        ->setText(state.hasModel && state.designingForm ? QStringLiteral("Stop Editing Form Fields")
                                                        : QStringLiteral("Edit Form Fields"));
    action(MenuCommand::editInFormBuilder)->setEnabled(state.hasModel && state.hasBuiltForm);
    action(MenuCommand::collectResponses)->setEnabled(state.hasModel && state.hasBuiltForm);
    // -- Text recognition
    action(MenuCommand::recognizeText)->setEnabled(state.hasModel && !state.recognizing);
    // Both recognition commands are off while a run shows progress, so a second run cannot be
    // started from the menu.
    action(MenuCommand::recognizeTextInDocument)->setEnabled(state.hasModel && !state.recognizing);
    action(MenuCommand::findNext)->setEnabled(state.hasModel && state.hasSearchText);
    action(MenuCommand::findPrevious)->setEnabled(state.hasModel && state.hasSearchText);
    // The test is turned round here because the sidebar is shown by default: only a document with
    // a hidden sidebar gives "Show Sidebar".
    action(MenuCommand::toggleSidebar)
        ->setText(state.hasModel && !state.showSidebar ? QStringLiteral("Show Sidebar") : QStringLiteral("Hide Sidebar"));
    action(MenuCommand::splitView)
        ->setText(state.hasModel && state.showSplitView ? QStringLiteral("Close Split View") : QStringLiteral("Split View"));
    // A one-page document keeps its page; the title counts the pages it acts on.
    QAction* deletePages = action(MenuCommand::deletePages);
    deletePages->setEnabled(state.hasModel && state.pageCount >= 2);
    // Only a count of exactly one gives the singular, so 0 or 3 target pages read "Delete Pages";
    // an empty window keeps "Delete Page".
    deletePages->setText(state.hasModel && state.targetPageCount != 1 ? QStringLiteral("Delete Pages")
                                                                      : QStringLiteral("Delete Page"));
}
