/*
 * Draws a progress bar whose piece is placed by elapsed time alone. A timer only asks for repaints
 * while the bar is shown, and each paint works out the position afresh from the clock, so late or
 * dropped frames never slow the movement.
 */
#include "ui/BusyBar.hpp"

#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// One way across in this time, then back.
constexpr double kCrossingMs = 1200;
constexpr int kFrameMs = 33;

}  // namespace

BusyBar::BusyBar(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 0);
    setTextVisible(false);
    frames_.setInterval(kFrameMs);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

std::pair<int, int> BusyBar::piece(int width, int height, qint64 milliseconds) {
    // A quarter of the width, but at least twice the height and never wider than the bar. For 200
    // by 10 the piece is 50 wide, leaving 150 to travel.
    const int length = std::min(width, std::max(width / 4, 2 * height));
    // At 1800 ms the phase is 1.5, so along is 0.5 on the way back; eased is 0.5 too and the left
    // edge 75.
    const double phase = std::fmod(double(milliseconds), 2 * kCrossingMs) / kCrossingMs;  // 0 ... 2
    const double along = phase <= 1 ? phase : 2 - phase;
    // Eased at the ends, as a thrown piece slows before it turns.
    const double eased = (1 - std::cos(along * std::numbers::pi)) / 2;
    return {int(std::lround(eased * (width - length))), length};
}

void BusyBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    style()->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);
    // The piece in the style's look: a full bar the size of the piece.
    const QRect groove = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const auto [left, length] = piece(groove.width(), groove.height(), clock_.elapsed());
    QStyleOptionProgressBar chunk = option;
    chunk.rect = QRect(groove.left() + left, groove.top(), length, groove.height());
    // A range of 0 to 1 at 1 makes the style fill the whole small rectangle.
    chunk.minimum = 0;
    chunk.maximum = 1;
    chunk.progress = 1;
    style()->drawControl(QStyle::CE_ProgressBarContents, &chunk, &painter, this);
}

void BusyBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    frames_.start();
}

void BusyBar::hideEvent(QHideEvent* event) {
    frames_.stop();
    QProgressBar::hideEvent(event);
}
