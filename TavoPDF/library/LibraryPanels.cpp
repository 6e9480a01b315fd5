/*
 * Builds the widgets the signature and stamp panels are made of, and keeps a panel current by
 * emptying it and building it again. A change goes through scheduleRebuild(), which posts one
 * rebuild() to the event loop; that clears the column, lets the subclass's build() fill it and
 * restores the scroll position. The free functions return widgets without a parent, and the layout
 * or scroll area they are put into takes ownership. Fonts and symbol sizes are read from the
 * shared ThemeStore when a widget is made, so a theme change has to end in a rebuild.
 */
#include "library/LibraryPanels.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QUrl>

#include <cmath>

namespace LibraryPanels {

namespace {

constexpr double kCornerRadius = 6;

// The file manager's own service selects the item; without it the folder opens.
void revealThroughDesktop(const QString& path) {
    // A relative path would make no usable file URL for another process, so it is resolved here
    // first.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup ID; the ID is left empty.
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // Blocks the caller for up to 3 seconds. A missing service or a timeout comes back as an error
    // message, not as an exception, and falls through to the folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath()));
}

}  // namespace

// The system theme leaves the switch and takes the palette's highlight at the time of the call.
// The Active group is named so that the border keeps its colour while the window is inactive.
QColor selectionColor(AppTheme theme) {
    switch (theme) {
    case AppTheme::paper: return QColor(47, 100, 184);
    case AppTheme::night: return QColor(233, 173, 87);
    case AppTheme::system: break;
    }
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

int cardHeight(double base, TextSize size) { return ThemeStore::scaledSize(base, size); }

// Plain text keeps a name such as "<b>" from being read as markup.
QLabel* text(const QString& content, double base, QFont::Weight weight, bool secondary) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ThemeStore::shared().font(base, weight));
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QToolButton* symbolButton(const QIcon& icon, const QString& toolTip) {
    auto* button = new QToolButton;
    button->setIcon(icon);
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);  // it shows only a symbol
    return button;
}

QWidget* header(const QString& title, const std::vector<QWidget*>& buttons) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    layout->addWidget(text(title, 13, QFont::DemiBold));
    layout->addStretch(1);
    for (QWidget* button : buttons) layout->addWidget(button);
    return row;
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The Disabled mode supplies the subdued look. The pixmap is rendered once at the current text
// size and does not scale later.
QLabel* symbolLabel(const QIcon& icon, double base) {
    auto* label = new QLabel;
    const int size = ThemeStore::scaledSize(base, ThemeStore::shared().textSize());
    label->setPixmap(icon.pixmap(QSize(size, size), QIcon::Disabled));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// build() is pure virtual and cannot run from here, so the column stays empty until rebuild() or
// scheduleRebuild() is called on the finished object.
Panel::Panel(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &Panel::scheduleRebuild);
}

void Panel::scheduleRebuild() {
    // A card's own click or menu may still be running: build afresh afterwards.
    if (pending_) return;
    // Several changes in one turn of the event loop share a single rebuild. The flag is cleared
    // before rebuild() runs, so a change reported during build() schedules another one.
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        rebuild();
    });
}

void Panel::rebuild() {
    int scrolled = 0;
    if (auto* area = findChild<QScrollArea*>()) scrolled = area->verticalScrollBar()->value();
    // takeAt() hands over the layout item but not its widget, so both are disposed of. build()
    // should add widgets to the column, not bare layouts: widgets inside a nested layout would
    // remain children of the panel.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // Detached at once, so that findChild() and cards() no longer meet the old widgets,
            // but deleted later because one of them may still be handling an event.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    build(column_);
    // The new list's scroll range is known only after layout, hence the wait. setValue() clamps:
    // an old position of 400 in a range that now ends at 250 gives 250. With the area as context,
    // the call is dropped if the area is deleted first.
    if (auto* area = findChild<QScrollArea*>())
        QTimer::singleShot(0, area, [area, scrolled] { area->verticalScrollBar()->setValue(scrolled); });
}

QList<Card*> Panel::cards() const { return findChildren<Card*>(); }

QString Panel::hint() const {
    const auto* label = findChild<QLabel*>(QStringLiteral("hint"));
    return label ? label->text() : QString();
}

// The object name is what hint() searches for; without such a label hint() returns an empty
// string.
QLabel* Panel::hintLine(const QString& content) {
    auto* hint = text(content, 11, QFont::Normal, true);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    return hint;
}

// The content follows the viewport's width, and the permanent vertical bar keeps that width the
// same whether or not the list overflows.
QScrollArea* Panel::scrollingList(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidget(content);
    return area;
}

// Returned by reference to one static, so an assignment through it holds for every later caller.
std::function<void(const QString& path)>& reveal() {
    static std::function<void(const QString&)> current = revealThroughDesktop;
    return current;
}

Card::Card(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Card::setPicture(const std::optional<QImage>& picture, double opacity) {
    picture_ = picture;
    opacity_ = opacity;
    update();
}

void Card::setPadding(int horizontal, int vertical) {
    padX_ = horizontal;
    padY_ = vertical;
}

void Card::setSelected(bool selected, const QColor& selectionColor) {
    selected_ = selected;
    selection_ = selectionColor;
    update();
}

// The vertical policy is Fixed, so the layout takes this height as it is; handing back the present
// height leaves a card sized to 80 at 80.
QSize Card::sizeHint() const { return QSize(120, height() > 0 ? height() : 52); }

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    // White in every theme: the pictures are ink meant for paper.
    painter.fillPath(shape, Qt::white);

    const QRectF content = card.adjusted(padX_, padY_, -padX_, -padY_);
    if (picture_ && !picture_->isNull()) {
        const QSizeF natural = picture_->deviceIndependentSize();
        // A 400 × 100 picture in a 200 × 64 content area is scaled by 0.5, the smaller ratio, to
        // 200 × 50 and centred with 7 free above and below. Small pictures are enlarged the same
        // way.
        const QSizeF fitted = natural.scaled(content.size(), Qt::KeepAspectRatio);
        const QRectF target(content.center().x() - fitted.width() / 2, content.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        // Only the picture is faded; opacity returns to 1 for the badge and the border.
        painter.setOpacity(opacity_);
        painter.drawImage(target, *picture_);
        painter.setOpacity(1);
    } else if (!fallback_.isEmpty()) {
        painter.setPen(Qt::black);
        painter.setFont(font());
        painter.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, fallback_);
    }

    if (!badge_.isEmpty()) {
        QFont small = ThemeStore::shared().font(9, QFont::Medium);
        painter.setFont(small);
        painter.setPen(QColor(142, 142, 147));
        const QRectF corner = card.adjusted(4, 4, -4, -4);
        painter.drawText(corner, Qt::AlignRight | Qt::AlignBottom, badge_);
    }

    // Drawn just inside the edge.
    const double width = selected_ ? 2.5 : 1;
    QColor border = selected_ ? selection_ : QColor(0, 0, 0);
    if (!selected_) border.setAlphaF(float(restingOpacity_));
    painter.setPen(QPen(border, width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path: moving a 2.5 wide border in by 1.25 puts its outer edge on the
    // card's edge, and the radius of 4.75 keeps the outer curve at 6.
    const double inset = width / 2;
    painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset, kCornerRadius - inset);
}

}  // namespace LibraryPanels
