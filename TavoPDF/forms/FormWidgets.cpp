/*
 * Makes themed labels and dividers, scales sizes, shortens dotted names, formats style sheet
 * colours and paints a busy arc. The free functions keep no state of their own. The spinner does:
 * its timer advances an angle and asks for a repaint, which reads it.
 */
#include "forms/FormWidgets.hpp"

#include "ui/ThemeStore.hpp"

#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace Forms {

QLabel* label(const QString& text, double base, QFont::Weight weight, bool secondary) {
    auto* shown = new QLabel(text);
    // Markup characters in the text show as typed instead of being read as rich text.
    shown->setTextFormat(Qt::PlainText);
    shown->setFont(ThemeStore::shared().font(base, weight));
    if (secondary) shown->setForegroundRole(QPalette::PlaceholderText);
    return shown;
}

QFrame* divider(Qt::Orientation orientation) {
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

int scaled(double base) { return ThemeStore::scaledSize(base, ThemeStore::shared().textSize()); }

QString elidedFieldName(const QString& name, const QFontMetricsF& metrics, double width) {
    if (metrics.horizontalAdvance(name) <= width) return name;
    // Drops leading parts one by one, so the first tail that fits is the longest: a.b.c tries
    // …b.c, then …c. A dot at the very end stops the loop, as nothing would follow the ellipsis.
    for (qsizetype dot = name.indexOf(u'.'); dot >= 0 && dot + 1 < name.size(); dot = name.indexOf(u'.', dot + 1)) {
        const QString tail = QChar(0x2026) + name.mid(dot + 1);
        if (metrics.horizontalAdvance(tail) <= width) return tail;
    }
    return metrics.elidedText(name, name.contains(u'.') ? Qt::ElideLeft : Qt::ElideMiddle, width);
}

QString rgba(QColor color, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(int(std::round(alpha * 255)));
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Working…"));
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees, 80 ms apart, make a turn in 960 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
    timer_->start();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::PlaceholderText), std::max(1.5, width() / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(pen.widthF(), pen.widthF(), -pen.widthF(), -pen.widthF());
    // Qt takes sixteenths of a degree, counter-clockwise, so the negated start turns the arc
    // clockwise.
    painter.drawArc(r, -angle_ * 16, 270 * 16);
}

}  // namespace Forms
