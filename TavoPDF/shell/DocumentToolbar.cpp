/*
 * Keeps one toolbar for the window and points it at whichever document view setView() last
 * received. Clicks and typing go out to that view or its model. The view's stateChanged signal and
 * the navigation and search signals come back and make refresh() recompute tooltips, visibility,
 * badge and page text. The mode widget in the centre is built separately by refreshCentre(), and
 * the theme by applyTheme(). The guarded pointers to view and model may be null at any time, so
 * each handler checks before acting.
 */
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

#include <algorithm>

namespace {

// An expanding empty widget soaks up spare width. One on each side of the centre widget shares the
// slack and pushes the groups apart.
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
    // In a QMainWindow a right click on a toolbar offers a menu that can hide it; preventing the
    // context menu keeps both bars out of reach of that.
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
    // A toolbar keeps at least its first item, and overflows the others from its end.
    searchBar_ = new QToolBar(QStringLiteral("Search"), parent);
    searchBar_->setObjectName(QStringLiteral("searchToolbar"));
    searchBar_->setMovable(false);
    searchBar_->setFloatable(false);
    searchBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    searchBar_->addWidget(search_);

    // Only the model changes here. The new state comes back through the view's stateChanged, and
    // refresh() then swaps the tooltip.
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
    // Wraps a page view method as a click handler. The view is looked up at click time, not at
    // connection time, so the same button serves whatever document is shown then.
    auto onView = [this](void (TavoPDFView::*act)()) {
        return [this, act] {
            if (view_) (view_->pageView()->*act)();
        };
    };
    connect(zoomOut, &QToolButton::clicked, this, onView(&TavoPDFView::zoomOut));
    connect(zoomIn, &QToolButton::clicked, this, onView(&TavoPDFView::zoomIn));
    connect(zoomFit, &QToolButton::clicked, this, [this] {
        if (view_) view_->pageView()->setAutoScales(true);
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
    // Goes last because it runs refresh() and refreshCentre(), which touch widgets made above.
    // With no view it hides every item until a document is set.
    setView(nullptr);
}

// Records the action that addWidget() returns in items_, so refresh() can show and hide the button
// with the rest. The toolbar takes ownership of the button.
QToolButton* DocumentToolbar::addButton(const char* symbol, const QString& help) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol));
    button->setToolTip(help);
    items_ << addWidget(button);
    return button;
}

// Compares whole tooltips, so for the sidebar and form buttons the match depends on the text
// refresh() last set. Returns null when nothing matches.
QToolButton* DocumentToolbar::button(const QString& help) const {
    for (QToolButton* b : findChildren<QToolButton*>())
        if (b->toolTip() == help) return b;
    return nullptr;
}

// Protection and restrictions are judged apart: an unprotected document gets no badge, and
// restrictions only pick between the two symbols and texts. The method name is read from the
// document just for its original protection; any other kind is shown as AES-256.
std::optional<DocumentToolbar::Badge> DocumentToolbar::badge(const PDFFileDocument& document) {
    using Kind = PDFFileDocument::Protection::Kind;
    const auto& protection = document.protection();
    if (protection.kind == Kind::None) return std::nullopt;
    const QString method = protection.kind == Kind::Original ? protection.method : QStringLiteral("AES-256");
    if (!document.restrictions()) return Badge{"lock.fill", QStringLiteral("Password-protected (%1)").arg(method)};
    return Badge{"lock.badge.clock", QStringLiteral("Protected (%1); its owner restricts changes").arg(method)};
}

// Drops the connections to the previous view before making new ones; otherwise a document in
// another tab would go on changing this toolbar. Null is allowed and leaves the bar empty.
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
            // Typing in the field changes the model, which reports back here. Setting equal text
            // again would move the cursor to the end in the middle of typing. setText() does not
            // emit textEdited, so no loop arises.
            if (search_->text() != text) search_->setText(text);
        });
        connections_ << connect(&model->feature<SearchModel>(), &SearchModel::focusSearchChanged, this, [this] {
            // A hidden widget cannot take the focus, so the bar is shown first.
            if (searchBar_->isHidden()) searchBar_->show();
            search_->setFocus(Qt::ShortcutFocusReason);
            search_->selectAll();
        });
        // Signals report later changes only, so the query this document already holds is copied
        // over by hand.
        search_->setText(model->feature<SearchModel>().searchText());
    }
    refreshCentre();
    refresh();
}

void DocumentToolbar::refresh() {
    const bool unlocked = view_ && !view_->document()->isLocked();
    // A locked document's window has an empty toolbar.
    for (QAction* item : items_) item->setVisible(unlocked);
    searchBar_->setVisible(unlocked);
    // Below this point view_ and model_ are used without checks, which holds because unlocked is
    // false without a view.
    if (!unlocked) return;
    const NavigationModel& navigation = model_->feature<NavigationModel>();
    sidebar_->setToolTip(navigation.showSidebar() ? QStringLiteral("Hide Sidebar (Ctrl+Alt+1)")
                                                  : QStringLiteral("Show Sidebar (Ctrl+Alt+1)"));
    form_->setToolTip(navigation.designingForm() ? QStringLiteral("Leave Form mode")
                                                 : QStringLiteral("Edit Form Fields — add, move and change fields"));
    // The compose and form buttons show once their features are there.
    for (QAction* item : actions()) {
        // Visibility is set on the action, since a toolbar governs its widgets through their
        // actions. This must follow the loop that shows all items, or that loop would undo it.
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
    // Fixed before the text is set, and cheap on most refreshes because an unchanged page count
    // returns at once.
    fixPageIndicatorWidth(model_->pageCount());
    // Page indexes start at 0 and the label at 1: index 4 of 12 pages reads "Page 5 of 12".
    page_->setText(QStringLiteral("Page %1 of %2").arg(model_->currentPageIndex() + 1).arg(model_->pageCount()));
}

QSize DocumentToolbar::sizeHint() const {
    // The line gives its toolbars their size hints in order, the last one the rest.
    QSize hint = QToolBar::sizeHint();
    // QWIDGETSIZE_MAX / 256 is 65535, wider than a real window line yet far below Qt's limit for a
    // widget.
    hint.setWidth(std::max(hint.width(), QWIDGETSIZE_MAX / 256));
    return hint;
}

void DocumentToolbar::fixPageIndicatorWidth(int pageCount) {
    if (pageCount == indicatorPages_) return;
    indicatorPages_ = pageCount;
    // The widest digit in every place, both numbers with as many digits as the count.
    const int digits = int(QString::number(std::max(pageCount, 1)).size());
    // Measured with the button's current font, so a font change calls for a new measurement.
    const QFontMetrics metrics(page_->font());
    QString widest;
    // Digits can differ in width in a proportional font. For 120 pages the candidates run from
    // "Page 000 of 000" to "Page 999 of 999", and the widest one wins.
    for (char16_t digit = u'0'; digit <= u'9'; ++digit) {
        const QString text = QStringLiteral("Page %1 of %1").arg(QString(digits, QChar(digit)));
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
    }
    // The widest text is put in only so that sizeHint() includes the button's own margins, then
    // the shown text returns. The old fixed width is lifted first.
    const QString shown = page_->text();
    page_->setMinimumWidth(0);
    page_->setMaximumWidth(QWIDGETSIZE_MAX);
    page_->setText(widest);
    page_->setFixedWidth(page_->sizeHint().width());
    page_->setText(shown);
}

// Replaces the mode widget rather than updating it. The old one is deleted later, from the event
// loop, as this may run inside one of its own signal handlers.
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
    themes.toolbarStyled(searchBar_);
    page_->setFont(themes.font(12.5));
    // -1 matches no page count, so the next call measures again with the new font even if the
    // count is the same.
    indicatorPages_ = -1;
    if (model_) fixPageIndicatorWidth(model_->pageCount());
    search_->setFixedWidth(ThemeStore::scaledSize(180, themes.textSize()));
    setIconSize(QSize(22, 22));
}
