#include "shell/DocumentToolbar.hpp"

#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentView.hpp"
#include "shell/WindowSlots.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"
#include "window/SearchModel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

QWidget* spacer() {
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

}  // namespace

DocumentToolbar::DocumentToolbar(QWidget* parent) : QToolBar(QStringLiteral("Document"), parent) {
    setObjectName(QStringLiteral("documentToolbar"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);

    sidebar_ = addButton("sidebar.left", QStringLiteral("Hide Sidebar (Ctrl+Alt+1)"));
    compose_ = addButton("square.split.1x2", QStringLiteral("Compose — combine PDFs onto shared pages (Ctrl+Shift+C)"));
    form_ = addButton("rectangle.and.pencil.and.ellipsis", QStringLiteral("Edit Form Fields — add, move and change fields"));
    items_ << addWidget(spacer());
    centre_ = new QWidget;
    auto* centreLayout = new QHBoxLayout(centre_);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    items_ << addWidget(centre_);
    items_ << addWidget(spacer());

    badge_ = new QLabel;
    badge_->setForegroundRole(QPalette::PlaceholderText);
    items_ << addWidget(badge_);
    page_ = new QPushButton;
    page_->setFlat(true);
    page_->setToolTip(QStringLiteral("Go to Page… (Ctrl+Alt+G)"));
    page_->setForegroundRole(QPalette::PlaceholderText);
    items_ << addWidget(page_);
    QToolButton* zoomOut = addButton("minus.magnifyingglass", QStringLiteral("Zoom Out (Ctrl+\u2212)"));
    QToolButton* zoomFit = addButton("arrow.up.left.and.arrow.down.right", QStringLiteral("Zoom to Fit (Ctrl+0)"));
    QToolButton* zoomIn = addButton("plus.magnifyingglass", QStringLiteral("Zoom In (Ctrl++)"));
    QToolButton* rotateLeft = addButton("rotate.left", QStringLiteral("Rotate Counterclockwise (Ctrl+Shift+R)"));
    QToolButton* rotateRight = addButton("rotate.right", QStringLiteral("Rotate Clockwise (Ctrl+R)"));
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setClearButtonEnabled(true);
    items_ << addWidget(search_);

    connect(sidebar_, &QToolButton::clicked, this, [this] {
        if (!model_) return;
        NavigationModel& navigation = model_->feature<NavigationModel>();
        navigation.setShowSidebar(!navigation.showSidebar());
    });
    connect(compose_, &QToolButton::clicked, this, [this] {
        if (model_) model_->setShowSheet(Sheet::compose, true);
    });
    connect(form_, &QToolButton::clicked, this, [this] {
        if (const auto* toggle = WindowSlots::formModeToggle(); toggle && model_)
            (*toggle)(*model_, !model_->feature<NavigationModel>().designingForm());
    });
    connect(page_, &QPushButton::clicked, this, [this] {
        if (model_) model_->setShowGoToPage(true);
    });
    auto onView = [this](void (TavoPDFView::*act)()) {
        return [this, act] {
            if (model_ && model_->pdfView()) (model_->pdfView()->*act)();
        };
    };
    connect(zoomOut, &QToolButton::clicked, this, onView(&TavoPDFView::zoomOut));
    connect(zoomIn, &QToolButton::clicked, this, onView(&TavoPDFView::zoomIn));
    connect(zoomFit, &QToolButton::clicked, this, [this] {
        if (model_ && model_->pdfView()) model_->pdfView()->setAutoScales(true);
    });
    connect(rotateLeft, &QToolButton::clicked, this, [this] {
        if (model_) model_->rotatePages(false);
    });
    connect(rotateRight, &QToolButton::clicked, this, [this] {
        if (model_) model_->rotatePages(true);
    });
    // Typing only edits the query; Return searches.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (model_) model_->feature<SearchModel>().setSearchText(text);
    });
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        if (model_) model_->feature<SearchModel>().submitSearch();
    });
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &DocumentToolbar::applyTheme);
    applyTheme();
    setView(nullptr);
}

QToolButton* DocumentToolbar::addButton(const char* symbol, const QString& help) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol));
    button->setToolTip(help);
    items_ << addWidget(button);
    return button;
}

QToolButton* DocumentToolbar::button(const QString& help) const {
    for (QToolButton* b : findChildren<QToolButton*>())
        if (b->toolTip() == help) return b;
    return nullptr;
}

std::optional<DocumentToolbar::Badge> DocumentToolbar::badge(const PDFFileDocument& document) {
    using Kind = PDFFileDocument::Protection::Kind;
    const auto& protection = document.protection();
    if (protection.kind == Kind::None) return std::nullopt;
    const QString method = protection.kind == Kind::Original ? protection.method : QStringLiteral("AES-256");
    if (!document.restrictions()) return Badge{"lock.fill", QStringLiteral("Password-protected (%1)").arg(method)};
    return Badge{"lock.badge.clock", QStringLiteral("Protected (%1); its owner restricts changes").arg(method)};
}

void DocumentToolbar::setView(DocumentView* view) {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    view_ = view;
    model_ = view ? view->model() : nullptr;
    if (view) {
        DocumentViewModel* model = view->model();
        auto update = [this] { refresh(); };
        connections_ << connect(view, &DocumentView::stateChanged, this, update);
        connections_ << connect(&model->feature<NavigationModel>(), &NavigationModel::sidePanelChanged, this, [this] {
            refresh();
            refreshCentre();
        });
        connections_ << connect(&model->feature<SearchModel>(), &SearchModel::searchTextChanged, this,
                                [this](const QString& text) {
            if (search_->text() != text) search_->setText(text);
        });
        connections_ << connect(&model->feature<SearchModel>(), &SearchModel::focusSearchChanged, this, [this] {
            search_->setFocus(Qt::ShortcutFocusReason);
            search_->selectAll();
        });
        search_->setText(model->feature<SearchModel>().searchText());
    }
    refreshCentre();
    refresh();
}

void DocumentToolbar::refresh() {
    const bool unlocked = view_ && !view_->document()->isLocked();
    // A locked document's window has an empty toolbar.
    for (QAction* item : items_) item->setVisible(unlocked);
    if (!unlocked) return;
    const NavigationModel& navigation = model_->feature<NavigationModel>();
    sidebar_->setToolTip(navigation.showSidebar() ? QStringLiteral("Hide Sidebar (Ctrl+Alt+1)")
                                                  : QStringLiteral("Show Sidebar (Ctrl+Alt+1)"));
    form_->setToolTip(navigation.designingForm() ? QStringLiteral("Leave Form mode")
                                                 : QStringLiteral("Edit Form Fields — add, move and change fields"));
    // The compose and form buttons show once their features are there.
    for (QAction* item : actions()) {
        if (widgetForAction(item) == compose_) item->setVisible(WindowSlots::sheet(Sheet::compose) != nullptr);
        if (widgetForAction(item) == form_) item->setVisible(WindowSlots::formModeToggle() != nullptr);
    }
    const auto shown = badge(*view_->document());
    for (QAction* item : actions())
        if (widgetForAction(item) == badge_) item->setVisible(shown.has_value());
    if (shown) {
        const int size = ThemeStore::shared().font(15).pixelSize();
        badge_->setPixmap(symbolIcon(shown->symbol).pixmap(size, size));
        badge_->setToolTip(shown->help);
    }
    page_->setText(QStringLiteral("Page %1 of %2").arg(model_->currentPageIndex() + 1).arg(model_->pageCount()));
}

void DocumentToolbar::refreshCentre() {
    if (centreContent_) {
        centre_->layout()->removeWidget(centreContent_);
        centreContent_->deleteLater();
        centreContent_ = nullptr;
    }
    if (const auto* make = WindowSlots::centreToolbar(); make && model_) {
        centreContent_ = (*make)(*model_);
        centre_->layout()->addWidget(centreContent_);
    }
}

void DocumentToolbar::applyTheme() {
    ThemeStore& themes = ThemeStore::shared();
    themes.toolbarStyled(this);
    page_->setFont(themes.font(12.5));
    search_->setFixedWidth(ThemeStore::scaledSize(180, themes.textSize()));
    setIconSize(QSize(22, 22));
}
