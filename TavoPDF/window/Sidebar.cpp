/*
 * Builds the sidebar column and the handle that resizes it. A click on a mode button only stores
 * the mode in the NavigationModel, whose sidebarModeChanged signal brings showMode to check the
 * button and swap the panel, so a mode set elsewhere takes the same path. The handle resizes
 * nothing itself: it reports widths through onChange during a drag and onEnd at its end, counting
 * from the width last given to setStartWidth.
 */
#include "window/Sidebar.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"
#include "window/OutlineSidebar.hpp"
#include "window/PageSidebar.hpp"
#include "window/SearchSidebar.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

struct ModeSegment {
    SidebarMode mode;
    const char* symbol;
    const char* help;
};

// The order here is the order of the buttons. Each mode passed to showMode needs an entry, since
// showMode uses the button it looks up without a null check.
const ModeSegment kSegments[] = {
    {SidebarMode::thumbnails, "rectangle.grid.1x2", "Thumbnails (Ctrl+Alt+2)"},
    {SidebarMode::outline, "list.bullet.indent", "Outline (Ctrl+Alt+3)"},
    {SidebarMode::search, "magnifyingglass", "Search results (Ctrl+F)"},
};

QWidget* makePanel(SidebarMode mode, DocumentViewModel* model) {
    switch (mode) {
    case SidebarMode::thumbnails: return new PageSidebar(model);
    case SidebarMode::outline: return new OutlineSidebar(model);
    case SidebarMode::search: return new SearchSidebar(model);
    }
    return new QWidget;
}

}  // namespace

SidebarColumn::SidebarColumn(DocumentViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), modes_(new QButtonGroup(this)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* picker = new QWidget;
    picker->setAccessibleName(QStringLiteral("Sidebar"));
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    row->addStretch();
    for (const ModeSegment& segment : kSegments) {
        auto* button = new QToolButton;
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(symbolIcon(segment.symbol));
        button->setToolTip(QString::fromUtf8(segment.help));
        // The mode's number serves as the button's id: idClicked hands it back, and modeButton and
        // showMode look buttons up by it.
        modes_->addButton(button, int(segment.mode));
        row->addWidget(button);
    }
    row->addStretch();
    modes_->setExclusive(true);
    layout_->addWidget(picker);
    // idClicked comes from clicks and not from setChecked, so showMode checking a button doesn't
    // lead back here.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
        if (model_) model_->feature<NavigationModel>().setSidebarMode(SidebarMode(id));
    });
    NavigationModel& navigation = model->feature<NavigationModel>();
    connect(&navigation, &NavigationModel::sidebarModeChanged, this, &SidebarColumn::showMode);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &SidebarColumn::applyTheme);
    // The signal tells only of later changes, so the mode already set is shown by a direct call.
    showMode(navigation.sidebarMode());
    applyTheme();
}

QAbstractButton* SidebarColumn::modeButton(SidebarMode mode) const { return modes_->button(int(mode)); }

void SidebarColumn::showMode(SidebarMode mode) {
    modes_->button(int(mode))->setChecked(true);
    if (panel_) {
        layout_->removeWidget(panel_);
        // Deletion waits for the event loop, as the mode may have changed from within a handler of
        // the old panel.
        panel_->deleteLater();
    }
    panel_ = makePanel(mode, model_);
    layout_->addWidget(panel_, 1);
}

void SidebarColumn::applyTheme() {
    ThemeStore& themes = ThemeStore::shared();
    themes.themedSidebar(this);
    themes.textSized(this, 13);
}

// From 190, a translation of 12.5 gives 202.5 and so 203; one of -100 gives 90, which is raised to
// 130. Both limits are whole, so the result is too.
double SidebarEdge::dragged(double start, double translation) {
    // std::round takes halves away from zero.
    return std::clamp(std::round(start + translation), smallest, largest);
}

SidebarEdge::SidebarEdge(QWidget* parent) : QWidget(parent) {
    setFixedWidth(5);
    setCursor(Qt::SizeHorCursor);
}

void SidebarEdge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.15);
    painter.fillRect(QRect(0, 0, 1, height()), separator);
    painter.fillRect(QRect(1, 0, 4, height()), ThemeStore::shared().documentBackground());
}

void SidebarEdge::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global coordinates, because the handle can move with the width it reports, which would shift
    // local ones during the drag.
    pressX_ = event->globalPosition().x();
    event->accept();
}

void SidebarEdge::mouseMoveEvent(QMouseEvent* event) {
    if (!pressX_) return QWidget::mouseMoveEvent(event);
    const double translation = event->globalPosition().x() - *pressX_;
    // A drag starts once the pointer has moved one point.
    if (!start_ && std::abs(translation) < 1) return;
    // The start is fixed once per drag: setStartWidth may be called meanwhile, and adding the full
    // translation to an updated width would count it twice. Once set, it also lets moves back to
    // under one point through.
    if (!start_) start_ = width_;
    latest_ = dragged(*start_, translation);
    if (onChange) onChange(*latest_);
    event->accept();
}

void SidebarEdge::mouseReleaseEvent(QMouseEvent* event) {
    // latest_ is empty unless a drag began, so a plain click doesn't call onEnd.
    if (latest_ && onEnd) onEnd(*latest_);
    pressX_.reset();
    start_.reset();
    latest_.reset();
    event->accept();
}
