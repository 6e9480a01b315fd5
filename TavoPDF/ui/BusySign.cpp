/*
 * Lays out a moving bar beside a text label and paints a rounded panel behind them. The layout's
 * margins and the painted panel share the outer margin, so they must change together.
 */
#include "ui/BusySign.hpp"

#include "ui/BusyBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kOuterMargin = 10;
constexpr double kCornerRadius = 8;
}  // namespace

BusySign::BusySign(QWidget* parent) : QWidget(parent), label_(new QLabel) {
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Clicks pass through to what lies beneath the sign.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kOuterMargin + 12, kOuterMargin + 6, kOuterMargin + 12, kOuterMargin + 6);
    row->setSpacing(10);
    auto* bar = new BusyBar;  // no measure of how far: a piece that moves
    bar->setFixedWidth(80);
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(bar);
    row->addWidget(label_);
    setAccessibleName(QStringLiteral("Busy"));
    // Hidden explicitly, so showing the parent doesn't bring the sign up with it.
    hide();
}

void BusySign::setWork(const QString& name) {
    label_->setText((name.isEmpty() ? QStringLiteral("Working") : name) + QStringLiteral("\u2026"));
    setAccessibleDescription(label_->text());
    // The label's width changed with its text, and the sign has to fit it again.
    adjustSize();
}

QString BusySign::text() const { return label_->text(); }

void BusySign::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The extra half pixel centres the one-pixel outline on pixels, which keeps its straight sides
    // sharp.
    const QRectF panel =
        QRectF(rect()).adjusted(kOuterMargin + 0.5, kOuterMargin + 0.5, -kOuterMargin - 0.5, -kOuterMargin - 0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}
