/*
 * Builds one document's tab: the document, its edit history, its model and the page view, with
 * sidebar, split pane, side panel and sheets around them. User actions go to the model; its
 * signals return here to show or hide parts, and are also gathered into one stateChanged signal
 * for the surroundings. A stacked layout switches between the unlock view and the pages. Widths
 * are settled in one place, layOutWidths(), after each change of window, sidebar or panel.
 * Construction and destruction both depend on order, because the parts hold pointers to one
 * another.
 */
#include "shell/DocumentView.hpp"

#include "annotate/AnnotationInteraction.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FormViewEditing.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditHistory.hpp"
#include "session/EditRunner.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "shell/Printing.hpp"
#include "shell/SessionHooks.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/RecognitionModel.hpp"
#include "tools/SplitSheet.hpp"
#include "ui/BusySign.hpp"
#include "ui/SheetParts.hpp"
#include "ui/ThemeStore.hpp"
#include "window/DropUtil.hpp"
#include "window/NavigationModel.hpp"
#include "window/PageActions.hpp"
#include "window/SearchModel.hpp"
#include "window/Sidebar.hpp"
#include "window/SplitPane.hpp"
#include "window/SplitPaneView.hpp"
#include "window/UnlockView.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMimeData>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>

#include <algorithm>
#include <set>
#include <vector>

namespace {

const char* const kSidebarWidthKey = "sidebarWidth";
// Applies until a width has been stored in the settings.
constexpr double kDefaultSidebarWidth = 190;
constexpr int kMinimumWidth = 720;
constexpr int kMinimumHeight = 520;
constexpr int kPageViewMinimumWidth = 280;

}  // namespace

namespace {

// Every document view, so untitled ones can be numbered apart.
std::vector<const DocumentView*>& allViews() {
    // Holds plain pointers without owning them. The constructor adds a view and the destructor
    // removes it, so no entry outlives its view.
    static std::vector<const DocumentView*> views;
    return views;
}

}  // namespace

// The path is made absolute, so it stays valid if the working directory changes later.
std::unique_ptr<DocumentView> DocumentView::read(const QString& path) {
    return std::make_unique<DocumentView>(PDFFileDocument::readFile(path), QFileInfo(path).absoluteFilePath());
}

// The empty path passed on marks the view as untitled and makes the constructor give it a number.
std::unique_ptr<DocumentView> DocumentView::untitled(const QByteArray& bytes) {
    auto pdf = DisplayDocument::display(bytes);
    // Bytes the display cannot show (or that wait for a password) are no new document.
    if (!pdf || pdf->isLocked()) return nullptr;
    return std::make_unique<DocumentView>(std::make_unique<PDFFileDocument>(bytes, std::move(pdf)), QString());
}

DocumentView::DocumentView(std::unique_ptr<PDFFileDocument> document, const QString& path)
    : document_(std::move(document)),
      filePath_(path),
      history_(new EditHistory(this)),
      model_(new DocumentViewModel(this)),
      pageView_(new TavoPDFView),
      stack_(new QStackedLayout(this)) {
    // Numbered while it has no file, as "Untitled", "Untitled 2", … the lowest free.
    if (filePath_.isEmpty()) untitledNumber_ = freeUntitledNumber();
    // Joins the list after the number is chosen, so the search for a free number does not meet
    // this half-built view.
    allViews().push_back(this);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setAcceptDrops(true);
    // The model asks its questions through these; attaching may already report.
    SessionHooks::install(*model_);
    // The view shows the first version; the model shows every later one.
    pageView_->setDocument(document_->pdf());
    // Wired before attach() below, so a version or page the model announces while attaching
    // already reaches the view.
    wirePageView(*pageView_, *model_);
    // The form side comes first: design mode and presses on fields are its before any tool's.
    new FormViewEditing(pageView_, model_);
    new AnnotationInteraction(pageView_, model_);
    model_->attach(document_.get(), history_, filePath_);
    content_ = makeLayout();
    stack_->addWidget(content_);
    // Bytes made by a feature (extracted pages…) open as a new untitled document.
    model_->openNewDocument = [](const QByteArray& bytes) { DocumentController::shared().openAsNewDocument(bytes); };

    // One shared handler turns many different signals into stateChanged. It carries no detail, so
    // a listener reads again whatever it needs, for instance through commandState().
    auto changed = [this] { emit stateChanged(); };
    connect(history_, &EditHistory::cleanChanged, this, changed);
    connect(history_, &EditHistory::indexChanged, this, changed);
    connect(history_, &EditHistory::undoTextChanged, this, changed);
    connect(history_, &EditHistory::redoTextChanged, this, changed);
    connect(model_, &DocumentViewModel::pageCountChanged, this, changed);
    connect(model_, &DocumentViewModel::selectedPagesChanged, this, changed);
    connect(model_, &DocumentViewModel::currentPageIndexChanged, this, changed);
    connect(model_, &DocumentViewModel::insertWaitingChanged, this, changed);
    connect(&model_->feature<SearchModel>(), &SearchModel::searchTextChanged, this, changed);
    NavigationModel& navigation = model_->feature<NavigationModel>();
    connect(&navigation, &NavigationModel::showSidebarChanged, this, changed);
    connect(&model_->feature<SplitPane>(), &SplitPane::showSplitViewChanged, this, changed);
    connect(model_, &DocumentViewModel::annotationSelectionChanged, this, changed);
    // The built form of a new version is read off the main thread and arrives later.
    connect(&model_->feature<FormsModel>(), &FormsModel::formStateChanged, this, changed);
    connect(&navigation, &NavigationModel::sidePanelChanged, this, changed);
    connect(pageView_, &TavoPDFView::selectionChanged, this, changed);
    connect(document_.get(), &PDFFileDocument::protectionChanged, this, changed);
    connect(document_.get(), &PDFFileDocument::restrictionsChanged, this, changed);
    // The stack is switched before the change is announced, so listeners find the right page
    // already showing.
    connect(document_.get(), &PDFFileDocument::lockedChanged, this, [this] {
        showLockedOrPages();
        emit stateChanged();
    });
    connect(model_, &DocumentViewModel::sheetChanged, this, &DocumentView::showSheet);
    connect(&navigation, &NavigationModel::showSidebarChanged, this, &DocumentView::showSidebarColumn);
    connect(&model_->feature<SplitPane>(), &SplitPane::showSplitViewChanged, this,
            &DocumentView::showSplitPane);
    connect(&navigation, &NavigationModel::sidePanelChanged, this, &DocumentView::showSidePanel);
    // The second pane follows the main view's page (when Scroll Together is on).
    connect(model_, &DocumentViewModel::currentPageIndexChanged, this,
            [this](int index) { model_->feature<SplitPane>().follow(index); });
    // showSidePanel() does not rebuild an unchanged panel, but it styles it again and lays out the
    // widths, which a new theme or text size may alter.
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, [this] {
        applyPageAppearance();
        showSidePanel();
    });
    // The connections above report later changes only, so each handler is run once here to match
    // the state the model already has.
    applyPageAppearance();
    showSidebarColumn(navigation.showSidebar());
    showSidePanel();
    showLockedOrPages();
}

// Ties view and model both ways: the model's versions and page requests drive the view, and the
// view reports back the page it actually landed on. Static and given both objects, so it can serve
// a pair other than this view's own members.
void DocumentView::wirePageView(TavoPDFView& view, DocumentViewModel& model) {
    // Direct, so the model knows the view's page before it announces displayed()
    // and when goToPage() returns.
    QObject::connect(
        &model, &DocumentViewModel::versionShown, &view,
        [&view, &model](const std::shared_ptr<DisplayDocument>& pdf) {
            view.replaceDocument(pdf);
            // Read back from the view rather than assumed, since a replaced document may leave it
            // on another page, for instance when pages were removed.
            model.setCurrentPageIndex(view.currentPageIndex());
        },
        Qt::DirectConnection);
    QObject::connect(
        &model, &DocumentViewModel::pageRequested, &view,
        [&view, &model](int index) {
            view.goToPage(index);
            model.setCurrentPageIndex(view.currentPageIndex());
        },
        Qt::DirectConnection);
    QObject::connect(
        &view, &TavoPDFView::currentPageChanged, &model,
        [&view, &model](int index) {
            // A page change that comes from the view following its layout is reported apart from
            // one that comes from moving through the document.
            if (view.followingLayout()) model.followLayout(index);
            else model.setCurrentPageIndex(index);
        },
        Qt::DirectConnection);
    QObject::connect(&view, &TavoPDFView::pageRendered, &model, &DocumentViewModel::pageDrawn);
    PageViewport* viewport = &view;
    model.setViewport(viewport);
    QObject::connect(
        &view, &TavoPDFView::goingAway, &model,
        [&model, viewport] {
            // Clears the viewport only if it is still this one; another view may have registered
            // itself since. The pointer is captured beforehand and only compared here, not
            // dereferenced.
            if (model.viewport() == viewport) model.setViewport(nullptr);
        },
        Qt::DirectConnection);
}

// Leaves the list of views first, so its untitled number is free from here on. The document itself
// is a member and is destroyed after this body, so the panes and the model deleted below can still
// reach it while they go.
DocumentView::~DocumentView() {
    std::erase(allViews(), this);
    // Clearing the history on the way out is no change of state to report.
    disconnect(history_, nullptr, this, nullptr);
    // The sheets were made for the window, not for this view, so they are deleted here by hand. A
    // sheet that has already closed has left a null pointer behind.
    for (auto& [sheet, dialog] : sheets_)
        if (dialog) delete dialog.data();
    // The panes and the model go before the document they follow.
    delete content_;
    delete model_;
}

// Builds one row: sidebar, drag edge, splitter with the pages, divider. The side panel is appended
// after the divider by showSidePanel(), and the second pane joins the splitter in showSplitPane().
QWidget* DocumentView::makeLayout() {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    sidebar_ = new SidebarColumn(model_);
    edge_ = new SidebarEdge;
    // Runs while the edge is being dragged, so the width is kept in memory and applied at once.
    edge_->onChange = [this](double width) {
        liveSidebarWidth_ = width;
        layOutWidths();
    };
    // Written to the settings at the end of a drag only, not at every step. The key is shared, so
    // views that have not been dragged themselves read it at their next layout.
    edge_->onEnd = [](double width) { QSettings().setValue(QString::fromLatin1(kSidebarWidthKey), width); };
    row->addWidget(sidebar_);
    row->addWidget(edge_);

    // The page view with the banner laid over its top edge.
    auto* pages = new QWidget;
    auto* overlay = new QGridLayout(pages);
    overlay->setContentsMargins(0, 0, 0, 0);
    // Page view, banner and busy sign share one grid cell. Widgets added later lie above earlier
    // ones, so the page view has to come first.
    overlay->addWidget(pageView_, 0, 0);
    if (const auto* banner = WindowSlots::banner())
        overlay->addWidget((*banner)(*model_), 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    // A change under way shows here after a short while (its runner says when).
    busySign_ = new BusySign;
    overlay->addWidget(busySign_, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
    EditRunner& edits = document_->edits();
    // The sign is the connection's context, so the connection ends with it. The work's name is set
    // before the sign appears, so it does not show with an old name.
    connect(&edits, &EditRunner::busyIndicatorChanged, busySign_, [sign = busySign_, &edits](bool shown) {
        sign->setWork(edits.runningName());
        sign->setVisible(shown);
    });
    connect(&edits, &EditRunner::runningChanged, busySign_, &BusySign::setWork);
    pages->setMinimumWidth(kPageViewMinimumWidth);

    splitter_ = new QSplitter(Qt::Horizontal);
    // Dragging the splitter handle stops at a pane's minimum width instead of folding the pane
    // away.
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(pages);
    // Stretch 1 gives the splitter all the width that the fixed sidebar and panel leave.
    row->addWidget(splitter_, 1);

    panelDivider_ = new QFrame;
    panelDivider_->setFrameShape(QFrame::VLine);
    panelDivider_->setFrameShadow(QFrame::Plain);
    panelDivider_->hide();
    row->addWidget(panelDivider_);
    return content;
}

// Keeps 400 for the pages next to the side panel, but does not push the sidebar below 130 for it.
// A stored 190 in a 720 wide view stays 190 without a panel (720 - 400 = 320). With a 260 wide
// panel only 60 would be left, so the floor gives 130. A stored width under 130 is kept as it is.
int DocumentView::sidebarWidth(double stored, double contentWidth, double panelWidth) {
    return int(std::round(std::min(stored, std::max(130.0, contentWidth - 400 - panelWidth))));
}

// A width dragged in this view wins over the stored one, so drags in other views do not move this
// sidebar.
double DocumentView::storedSidebarWidth() const {
    if (liveSidebarWidth_) return *liveSidebarWidth_;
    return QSettings().value(QString::fromLatin1(kSidebarWidthKey), kDefaultSidebarWidth).toDouble();
}

// The stored width is only limited for display, not overwritten, so the sidebar grows back once
// the window is wide enough.
int DocumentView::shownSidebarWidth() const {
    return sidebarWidth(storedSidebarWidth(), width(), shownPanelWidth());
}

// Worked out from the panel kind and the text size rather than measured, so it is right even
// before the panel has been laid out. It is 0 without a panel.
int DocumentView::shownPanelWidth() const {
    return panelShown_ ? WindowSlots::sidePanelWidth(*panelShown_, ThemeStore::shared().textSize()) : 0;
}

void DocumentView::layOutWidths() {
    const int sidebar = shownSidebarWidth();
    sidebar_->setFixedWidth(sidebar);
    // The edge starts its next drag from the width on screen, not from a larger stored width that
    // did not fit.
    edge_->setStartWidth(sidebar);
    if (panel_) panel_->setFixedWidth(shownPanelWidth());
}

void DocumentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutWidths();
}

// Hiding only marks the column as dropped; the new one is built at the next showing. Calling this
// with true while the sidebar is showing keeps the existing column and just lays out again.
void DocumentView::showSidebarColumn(bool show) {
    // A hidden sidebar keeps no panel: showing it again starts afresh.
    if (!show) {
        sidebar_->hide();
        edge_->hide();
        sidebarDropped_ = true;
        return;
    }
    auto* row = static_cast<QHBoxLayout*>(content_->layout());
    if (sidebarDropped_) {
        sidebarDropped_ = false;
        // The position is taken before the old column leaves the row, so the new one lands in the
        // same place, left of its edge.
        const int at = row->indexOf(sidebar_);
        row->removeWidget(sidebar_);
        sidebar_->deleteLater();
        sidebar_ = new SidebarColumn(model_);
        row->insertWidget(at, sidebar_);
    }
    sidebar_->show();
    edge_->show();
    layOutWidths();
}

// Built at the first showing and only hidden afterwards, so unlike the sidebar the second pane
// keeps its state between showings.
void DocumentView::showSplitPane(bool show) {
    if (show && !splitPane_) {
        splitPane_ = new SplitPaneView(model_);
        splitter_->addWidget(splitPane_);
    }
    if (splitPane_) splitPane_->setVisible(show);
}

// Brings the panel in line with what the model asks for. A wanted panel that has no factory counts
// as none. It is rebuilt only when the kind differs, so repeated calls keep the panel and what was
// entered in it.
void DocumentView::showSidePanel() {
    const auto wanted = WindowSlots::shownPanel(*model_);
    const WindowSlots::PanelFactory* make = wanted ? WindowSlots::sidePanel(*wanted) : nullptr;
    const auto shown = make ? wanted : std::nullopt;
    if (shown != panelShown_) {
        if (panel_) {
            // Taken out of the layout at once but deleted from the event loop, since the request
            // to close may come from the panel itself.
            content_->layout()->removeWidget(panel_);
            panel_->deleteLater();
            panel_ = nullptr;
        }
        // Set before layOutWidths() at the end, which reads it for the panel's width and so for
        // the room left to the sidebar.
        panelShown_ = shown;
        if (shown) {
            panel_ = (*make)(*model_);
            content_->layout()->addWidget(panel_);
        }
    }
    panelDivider_->setVisible(panel_ != nullptr);
    // Runs for a kept panel as well as a new one, which is how a theme change reaches a panel that
    // is already open.
    if (panel_) {
        ThemeStore::shared().themedSidebar(panel_);
        ThemeStore::shared().textSized(panel_, 13);
    }
    layOutWidths();
}

// The unlock view is made only when needed and put on top of the stack. The content was built by
// the constructor either way, so unlocking only has to switch back to it.
void DocumentView::showLockedOrPages() {
    if (document_->isLocked()) {
        if (!unlockView_) {
            unlockView_ = new UnlockView(model_, displayName(), this);
            stack_->addWidget(unlockView_);
        }
        stack_->setCurrentWidget(unlockView_);
        return;
    }
    stack_->setCurrentWidget(content_);
    if (unlockView_) {
        unlockView_->deleteLater();
        // Takes the keyboard only when this view is on screen, so a document unlocked in a
        // background tab does not steal the focus.
        if (isVisible()) focusPages();
    }
}

void DocumentView::focusPages() {
    // The unlock view puts the keyboard into its password field itself.
    if (!document_->isLocked()) pageView_->setFocus(Qt::OtherFocusReason);
}

// The map entry outlives its dialog, but the guarded pointer in it turns null on deletion, so a
// closed sheet reads as not presented.
QDialog* DocumentView::presentedSheet(Sheet sheet) const {
    auto found = sheets_.find(sheet);
    return found == sheets_.end() ? nullptr : found->second.data();
}

// Follows the model's flag for a sheet. The flag is also cleared on every path that ends without a
// dialog; left set, it would claim a sheet that is not there, and asking again might change
// nothing.
void DocumentView::showSheet(Sheet sheet, bool show) {
    QPointer<QDialog> open = presentedSheet(sheet);
    if (!show) {
        // Closing ends in the finished signal, which clears the flag through the connection made
        // below.
        if (open) open->close();
        return;
    }
    if (open) return;
    const WindowSlots::SheetFactory* make = WindowSlots::sheet(sheet);
    if (!make) {
        // Nothing fills this sheet (yet): there is nothing to show.
        model_->setShowSheet(sheet, false);
        return;
    }
    // Built afresh for each showing; however it closes, the flag is cleared. A
    // sheet with nothing to show for this document is not shown.
    QDialog* dialog = (*make)(*model_, window());
    if (!dialog) {
        model_->setShowSheet(sheet, false);
        return;
    }
    // Deletes the dialog when it closes, which empties the entry in sheets_ and lets the next
    // request build a new one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The window's menu shortcuts wait behind the sheet; quitting does not. While
    // the sheet waits for its change, the window's own Undo, Redo, Save and Close
    // reach it too, each queued behind that change.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), dialog), &QShortcut::activated, this, [] {
        // Deferred to the event loop, so quitting starts after the shortcut's own handler has
        // returned; the dialog that owns the shortcut may be deleted on the way.
        QTimer::singleShot(0, qApp, &quitApplication);
    });
    if (auto* owner = qobject_cast<DocumentWindow*>(window()))
        for (const MenuCommand command :
             {MenuCommand::undo, MenuCommand::redo, MenuCommand::save, MenuCommand::close}) {
            QAction* action = owner->commands().action(command);
            // An action may have several key sequences, and each needs a shortcut of its own. The
            // shortcuts belong to the dialog and disappear with it.
            for (const QKeySequence& key : action->shortcuts()) {
                auto* shortcut = new QShortcut(key, dialog);
                SheetParts::whileWaiting(shortcut);
                connect(shortcut, &QShortcut::activated, action, [action, command] {
                    // Closing takes the sheet with it: once the sheet's handler has returned.
                    if (command == MenuCommand::close) QTimer::singleShot(0, action, &QAction::trigger);
                    else action->trigger();
                });
            }
        }
    ThemeStore::shared().themedSheet(dialog);
    // Stored before open(), so presentedSheet() already finds the dialog if anything asks while it
    // is opening.
    sheets_[sheet] = dialog;
    // finished covers both accepting and rejecting. The model is the context as well as guarded,
    // so a dialog that ends after the model has gone does nothing.
    connect(dialog, &QDialog::finished, model_, [model = QPointer<DocumentViewModel>(model_), sheet] {
        if (model) model->setShowSheet(sheet, false);
    });
    dialog->open();
}

// Ignoring the event lets a parent widget consider the drag; accepting is also what makes later
// drop events arrive here.
void DocumentView::dragEnterEvent(QDragEnterEvent* event) {
    if (DropUtil::offersFiles(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void DocumentView::dropEvent(QDropEvent* event) {
    // Every dropped PDF opens in the order dropped; one that fails is passed over.
    const bool taken = DropUtil::loadPDFURLs(event->mimeData(), this, [](const QStringList& paths) {
        for (const QString& path : paths)
            DocumentController::shared().openDocument(path, DocumentController::Report::quietly);
    });
    if (taken) event->acceptProposedAction();
    else event->ignore();
}

// The document background goes into the palette's Mid role of the page view, while the look of the
// pages themselves is set on its viewport.
void DocumentView::applyPageAppearance() {
    ThemeStore& themes = ThemeStore::shared();
    QPalette palette = pageView_->palette();
    palette.setColor(QPalette::Mid, themes.documentBackground());
    pageView_->setPalette(palette);
    showPages(pageView_->viewport(), themes.pageAppearance());
}

// Only views without a file count. With "Untitled" and "Untitled 3" open the set is {1, 3} and the
// result is 2. A number is free again once its view has been saved or closed.
int DocumentView::freeUntitledNumber() {
    std::set<int> taken;
    for (const DocumentView* view : allViews())
        if (view->filePath_.isEmpty()) taken.insert(view->untitledNumber_);
    int number = 1;
    while (taken.count(number)) ++number;
    return number;
}

// Number 1 is shown without a figure, so the first untitled document is plain "Untitled".
QString DocumentView::displayName() const {
    if (!filePath_.isEmpty()) return QFileInfo(filePath_).fileName();
    return untitledNumber_ == 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(untitledNumber_);
}

// An insert still waiting for its page count is not in the history yet, so the history alone would
// call the document clean and the insert could be lost unasked.
bool DocumentView::isEdited() const { return !history_->isClean() || model_->insertWaitsForCount(); }

// Gathers, in one value, the state that decides which commands are available. It is a copy taken
// now, so it has to be fetched again after stateChanged.
CommandState DocumentView::commandState() const {
    CommandState state;
    state.hasModel = true;
    state.locked = document_->isLocked();
    state.isProtected = model_->isProtected();
    state.pageCount = model_->pageCount();
    state.targetPageCount = static_cast<int>(model_->targetPages().size());
    state.hasSearchText = !model_->feature<SearchModel>().searchText().isEmpty();
    const NavigationModel& navigation = model_->feature<NavigationModel>();
    state.showSidebar = navigation.showSidebar();
    state.showSplitView = model_->feature<SplitPane>().showSplitView();
    state.hasSelectedAnnotation = model_->selectedAnnotation().has_value();
    state.canCut = pageView_->canCut();
    state.canCopy = pageView_->canCopy();
    state.canPaste = pageView_->canPaste();
    state.showStamps = navigation.showStamps();
    state.showSignatures = navigation.showSignatures();
    state.designingForm = navigation.designingForm();
    state.hasBuiltForm = model_->feature<FormsModel>().hasBuiltFormRead();
    state.recognizing = model_->feature<RecognitionModel>().recognition().has_value();
    // An insert waiting for its count is the last change asked for: Undo takes it back.
    const bool insertWaits = model_->insertWaitsForCount();
    // Undo's text and availability are decided by the same flag, so the menu does not offer one
    // change and take back another.
    state.undoText = insertWaits ? QStringLiteral("Insert Pages") : history_->undoText();
    state.redoText = history_->redoText();
    state.canUndo = insertWaits || history_->canUndo();
    state.canRedo = history_->canRedo();
    return state;
}

QByteArray DocumentView::fileBytes() const { return document_->snapshot().fileBytes(); }

// Adds to the description from askedWork() a check for whether that work is still going on, so a
// question on screen can be dropped once it is pointless.
std::optional<RunningWork> DocumentView::runningWork() const {
    auto work = askedWork();
    if (work)
        work->running = [view = QPointer<const DocumentView>(this), question = work->question] {
            // Compares the question asked then with the one that would be asked now. Finished work
            // gives an empty question and a deleted view gives null, so both read as no longer
            // running.
            return view && view->runningWorkQuestion() == question;
        };
    return work;
}

// Reports one piece of work at most, in a fixed order: recognition, then export, then split. Each
// has its own text because closing has a different effect on what was already done.
std::optional<RunningWork> DocumentView::askedWork() const {
    const QString name = displayName();
    if (model_->feature<RecognitionModel>().recognition())
        return RunningWork{QStringLiteral("Text recognition of \u201C%1\u201D is still running.").arg(name),
                           QStringLiteral("Closing the document stops it, and the text recognized so far is lost.")};
    // The cast gives null when no sheet is open as well as when it is of another type, so one test
    // covers both.
    if (const auto* sheet = qobject_cast<const ExportSheet*>(presentedSheet(Sheet::exportPages));
        sheet && sheet->running()) {
        const QString question = QStringLiteral("Pages of \u201C%1\u201D are still being exported.").arg(name);
        // One file is one engine call, which is not cut short.
        if (sheet->writesOneFile())
            return RunningWork{
                question, QStringLiteral("Closing the document lets the export finish: its file is still written."),
                QStringLiteral("Close")};
        return RunningWork{question, QStringLiteral("Closing the document stops the export before its next page. The "
                                                    "pages already exported stay in the folder.")};
    }
    if (const auto* sheet = qobject_cast<const SplitSheet*>(presentedSheet(Sheet::split)); sheet && sheet->running())
        return RunningWork{
            QStringLiteral("\u201C%1\u201D is still being split.").arg(name),
            QStringLiteral("Closing the document stops the split and removes the files it has written.")};
    return std::nullopt;
}

QString DocumentView::runningWorkQuestion() const {
    const auto work = askedWork();
    return work ? work->question : QString();
}

// Goes through every kind of work, not just the one that askedWork() would name. Sheets that are
// open but idle are left alone.
void DocumentView::stopRunningWork() {
    model_->feature<RecognitionModel>().cancelRecognition();
    // Cancelling a running export stops it before its next picture, a split before its
    // next file, taking back those written; closing drops the sheet.
    for (Sheet kind : {Sheet::exportPages, Sheet::split}) {
        QDialog* sheet = presentedSheet(kind);
        const auto* exporting = qobject_cast<const ExportSheet*>(sheet);
        const auto* splitting = qobject_cast<const SplitSheet*>(sheet);
        if ((exporting && exporting->running()) || (splitting && splitting->running())) {
            sheet->reject();
            // Takes the sheet off the screen even if its reject() keeps it open until the work has
            // stopped.
            sheet->hide();
        }
    }
}

// Gives the view its new file. The path is set before the model is attached again and before
// stateChanged, so whoever reads the name then gets the new one. The clean mark goes to the state
// passed in, not to the history's present position, so a change made after that state still counts
// as unsaved.
void DocumentView::savedTo(const QString& path, const std::shared_ptr<EditStep>& state) {
    filePath_ = QFileInfo(path).absoluteFilePath();
    model_->attach(document_.get(), history_, filePath_);
    history_->setClean(state);
    emit stateChanged();
}

void DocumentView::setPassword() { model_->setShowSetPassword(true); }
void DocumentView::removePassword() { model_->removePassword(); }

void DocumentView::zoomIn() { pageView_->zoomIn(); }
void DocumentView::zoomOut() { pageView_->zoomOut(); }
void DocumentView::zoomToFit() { pageView_->setAutoScales(true); }
void DocumentView::print() {
    // The document as the changes asked for before leave it; the dialog opens from the
    // event loop, not inside the landing of the change before it.
    model_->commitPendingInput();
    // The inner timer has this view as its context, so the dialog is not opened if the view is
    // gone by then.
    model_->afterEdits([this] { QTimer::singleShot(0, this, [this] { printDocument(*model_, window()); }); });
}
void DocumentView::rotatePages(bool clockwise) { model_->rotatePages(clockwise); }
void DocumentView::insertBlankPage() { model_->insertBlankPage(); }
void DocumentView::extractPages() { model_->extractPages(); }
void DocumentView::deletePages() { model_->deletePages(); }

void DocumentView::chooseFileAndInsertPages() { PageActions::chooseFileAndInsertPages(*model_); }
