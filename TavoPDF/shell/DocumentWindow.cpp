#include "shell/DocumentWindow.hpp"

#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentToolbar.hpp"
#include "shell/DocumentView.hpp"
#include "shell/Menus.hpp"
#include "ui/ThemeStore.hpp"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Document windows, most recently active first.
std::vector<DocumentWindow*>& windowOrder() {
    static std::vector<DocumentWindow*> order;
    return order;
}

void moveToFront(DocumentWindow* window) {
    auto& order = windowOrder();
    order.erase(std::remove(order.begin(), order.end(), window), order.end());
    order.insert(order.begin(), window);
}

}  // namespace

DocumentWindow::DocumentWindow(QWidget* parent)
    : QMainWindow(parent), tabs_(new QTabWidget), empty_(nullptr), toolbar_(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("TavoPDF"));
    moveToFront(this);

    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    tabs_->setTabBarAutoHide(true);
    tabs_->setElideMode(Qt::ElideMiddle);
    empty_ = makeEmptyPlaceholder();
    auto* stack = new QStackedWidget;
    stack->addWidget(empty_);
    stack->addWidget(tabs_);
    setCentralWidget(stack);

    commands_ = new AppCommands(this);

    // One toolbar for the window's tabs; it follows the current one.
    toolbar_ = new DocumentToolbar(this);
    addToolBar(toolbar_);
    addToolBar(toolbar_->searchBar());

    connect(tabs_, &QTabWidget::currentChanged, this, [this, stack] {
        stack->setCurrentWidget(tabs_->count() ? static_cast<QWidget*>(tabs_) : empty_);
        DocumentView* view = currentView();
        toolbar_->setView(view);
        if (view) view->focusPages();
        updateTitle();
        emit currentViewChanged();
    });
    connect(tabs_, &QTabWidget::tabCloseRequested, this,
            [this](int index) { closeView(qobject_cast<DocumentView*>(tabs_->widget(index))); });
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &DocumentWindow::applyTheme);
    applyTheme();
    updateTitle();
}

DocumentWindow::~DocumentWindow() {
    auto& order = windowOrder();
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
}

std::vector<DocumentWindow*> DocumentWindow::all() { return windowOrder(); }

QWidget* DocumentWindow::makeEmptyPlaceholder() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(2);
    auto* heading = new QLabel(QStringLiteral("No document is open"));
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    heading->setFont(font);
    layout->addWidget(heading);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* open = new QPushButton(QStringLiteral("Open…"));
    auto* create = new QPushButton(QStringLiteral("New Document"));
    buttons->addWidget(open);
    buttons->addWidget(create);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch(3);
    connect(open, &QPushButton::clicked, this, [] { DocumentController::shared().openDocumentWithPanel(); });
    connect(create, &QPushButton::clicked, this, [] { DocumentController::shared().newDocument(); });
    return page;
}

DocumentView* DocumentWindow::currentView() const { return qobject_cast<DocumentView*>(tabs_->currentWidget()); }

std::vector<DocumentView*> DocumentWindow::views() const {
    std::vector<DocumentView*> out;
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* view = qobject_cast<DocumentView*>(tabs_->widget(i))) out.push_back(view);
    return out;
}

void DocumentWindow::addView(DocumentView* view) {
    const int index = tabs_->addTab(view, tabTitle(view));
    connect(view, &DocumentView::stateChanged, this, [this, view] {
        const int at = tabs_->indexOf(view);
        if (at >= 0) {
            tabs_->setTabText(at, tabTitle(view));
            tabs_->setTabToolTip(at, view->filePath());
        }
        if (view == currentView()) {
            updateTitle();
            emit currentViewChanged();
        }
    });
    tabs_->setTabToolTip(index, view->filePath());
    tabs_->setCurrentIndex(index);
}

void DocumentWindow::showView(DocumentView* view) { tabs_->setCurrentWidget(view); }

bool DocumentWindow::closeView(DocumentView* view) {
    if (!view) return true;
    // What is still typed or drawn is committed, and the tab closes once the changes
    // asked for have landed; nothing waits here.
    view->model()->commitPendingInput();
    if (view->document()->edits().isBusy()) {
        // Dropped if the window goes first; the tab may go on its own.
        view->document()->edits().after([window = QPointer<DocumentWindow>(this), target = QPointer<DocumentView>(view)] {
            if (window && target) window->closeView(target);
        });
        return false;
    }
    auto& controller = DocumentController::shared();
    // Work running in the background is asked about as unsaved changes are; it goes on
    // until the document really closes.
    if (const auto work = view->runningWork()) {
        showView(view);
        if (!controller.askToStopWork(this, *work)) return false;
    }
    if (view->isEdited()) {
        showView(view);
        switch (controller.askToSave(this, view->displayName())) {
        case DocumentController::SaveAnswer::cancel: return false;
        case DocumentController::SaveAnswer::save:
            if (!controller.save(view)) return false;
            break;
        case DocumentController::SaveAnswer::discard: break;
        }
    }
    view->stopRunningWork();
    tabs_->removeTab(tabs_->indexOf(view));
    view->deleteLater();
    // The last window stays, empty, so the application keeps its menus.
    if (!closing_ && tabs_->count() == 0 && windowOrder().size() > 1) close();
    return true;
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    // The window closes once the changes asked for have landed: the close is tried
    // again then.
    EditRunner* waiting = nullptr;
    for (DocumentView* view : views()) {
        view->model()->commitPendingInput();
        if (!waiting && view->document()->edits().isBusy()) waiting = &view->document()->edits();
    }
    if (waiting) {
        event->ignore();
        // Tried again once the first document's changes have landed (dropped if the
        // window goes first); another that still waits puts it off again.
        waiting->after([window = QPointer<DocumentWindow>(this)] {
            if (window) window->close();
        });
        return;
    }
    closing_ = true;
    for (DocumentView* view : views()) {
        if ((view->isEdited() || view->runningWork()) && !closeView(view)) {
            closing_ = false;
            event->ignore();
            return;
        }
    }
    // A closing window takes no new documents.
    auto& order = windowOrder();
    order.erase(std::remove(order.begin(), order.end(), this), order.end());
    event->accept();
}

void DocumentWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !closing_) moveToFront(this);
    QMainWindow::changeEvent(event);
}

QString DocumentWindow::tabTitle(const DocumentView* view) {
    // Marked as the window title marks an edited document.
    return literalTitle(view->displayName() + (view->isEdited() ? QStringLiteral("*") : QString()));
}

void DocumentWindow::updateTitle() {
    DocumentView* view = currentView();
    // "[*]" in a title marks where the changed mark goes; doubled, a name shows it as it stands.
    QString name = view ? view->displayName() : QString();
    name.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    setWindowTitle(view ? name + QStringLiteral("[*] — TavoPDF") : QStringLiteral("TavoPDF"));
    setWindowModified(view && view->isEdited());
    setWindowFilePath(view ? view->filePath() : QString());
}

void DocumentWindow::applyTheme() {
    ThemeStore& themes = ThemeStore::shared();
    themes.apply(this);
    themes.themed(centralWidget());
    themes.toolbarStyled(toolbar_);
    themes.toolbarStyled(toolbar_->searchBar());
}
