/*
 * Draws the model's current sheet picture with piece outlines over it and turns mouse gestures
 * into new piece rectangles. Painting and hit testing both go through shownPieces(), so what is
 * clicked is what was drawn. Rectangles are held in sheet points with y up and converted by fit()
 * and toView(), while pointer movement is divided by the same scale on the way back. A press
 * records the starting rectangle, moves derive dragging_ from it, and the release hands the result
 * to the model, whose changed signal brings the repaint.
 */
#include "compose/ComposePreview.hpp"

#include "compose/ComposeModel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// In view points, so the handle keeps its size on screen at any scale; kMinimumWidth is in sheet
// points.
constexpr double kHandleSize = 9;
constexpr double kMinimumWidth = 18;

}  // namespace

// Mouse tracking delivers moves with no button held, which the hover outline depends on.
ComposePreview::ComposePreview(ComposeModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    setMouseTracking(true);
    setMinimumSize(120, 120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(model, &ComposeModel::changed, this, qOverload<>(&QWidget::update));
}

// The smaller ratio wins and the spare room is split evenly: a 200 by 100 sheet in a 400 by 300
// view gets scale 2 and origin (0, 50). An empty sheet gives the default scale of 1 at the origin,
// avoiding a division by zero.
ComposePreview::Fit ComposePreview::fit(const QSizeF& view, const QSizeF& sheet) {
    if (sheet.width() <= 0 || sheet.height() <= 0) return {};
    const double s = std::min(view.width() / sheet.width(), view.height() / sheet.height());
    return {s, QPointF((view.width() - sheet.width() * s) / 2, (view.height() - sheet.height() * s) / 2)};
}

QRectF ComposePreview::toView(const QRectF& rect, const Fit& fit, double sheetHeight) {
    // QRectF::bottom() is the larger y: the rectangle's upper edge on the sheet.
    return QRectF(fit.origin.x() + rect.left() * fit.scale, fit.origin.y() + (sheetHeight - rect.bottom()) * fit.scale,
                  rect.width() * fit.scale, rect.height() * fit.scale);
}

QRectF ComposePreview::moved(const QRectF& d, const QPointF& translation, double scale, const QSizeF& sheet) {
    const QRectF r = d.translated(translation.x() / scale, -translation.y() / scale);
    // The inner min holds the far edge and the outer max then wins: a piece 50 wide shifted to 180
    // on a sheet 200 wide lands at 150.
    const double x = std::max(0.0, std::min(r.left(), sheet.width() - r.width()));
    const double y = std::max(0.0, std::min(r.top(), sheet.height() - r.height()));
    return QRectF(x, y, d.width(), d.height());
}

QRectF ComposePreview::resized(const QRectF& d, const QPointF& translation, double scale) {
    const double w = std::max(d.width() + translation.x() / scale, kMinimumWidth);
    // A 100 by 50 piece pulled in to a width of 10 becomes 18 by 9. The 0.001 floor keeps a piece
    // without width from dividing by zero.
    const double h = d.height() * w / std::max(d.width(), 0.001);
    return QRectF(d.left(), d.bottom() - h, w, h);
}

// Centred on the corner, so part of it lies outside the piece; hit tests therefore check it
// separately from the outline.
QRectF ComposePreview::handle(const QRectF& view) {
    return QRectF(view.right() - kHandleSize / 2, view.bottom() - kHandleSize / 2, kHandleSize, kHandleSize);
}

std::vector<ComposePreview::Shown> ComposePreview::shownPieces() const {
    std::vector<Shown> shown;
    if (!model_) return shown;
    const auto& pages = model_->pages();
    const int index = model_->previewPageIndex();
    // The model stores a requested index unclamped until a run lands, so it can lie outside the
    // sheets.
    if (index < 0 || index >= int(pages.size())) return shown;
    const QSizeF sheet = model_->pageSize();
    const Fit f = fit(size(), sheet);
    for (const ComposedPiece& piece : pages[size_t(index)]) {
        QRectF rect = piece.drawn();
        if (dragging_ && dragging_->slot == piece.slot) rect = dragging_->rect;
        // During a drag only the view rectangle follows the pointer; the drawn one remains the
        // model's.
        shown.push_back({piece.slot, piece.drawn(), toView(rect, f, sheet.height())});
    }
    return shown;
}

void ComposePreview::paintEvent(QPaintEvent*) {
    if (!model_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF sheet = model_->pageSize();
    const Fit f = fit(size(), sheet);
    const QRectF sheetRect(f.origin, sheet * f.scale);
    if (!model_->preview().isNull()) {
        // A soft shadow of radius 3 around the sheet.
        for (int i = 3; i >= 1; --i) {
            QPainterPath shadow;
            shadow.addRoundedRect(sheetRect.adjusted(-i, -i, i, i), i, i);
            painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.33 / 3)));
        }
        painter.fillRect(sheetRect, Qt::white);
        painter.drawImage(sheetRect, model_->preview());
    }
    const QColor accent = palette().color(QPalette::Highlight);
    for (const Shown& piece : shownPieces()) {
        const bool dragged = dragging_ && dragging_->slot == piece.slot;
        const bool active = dragged || (hovered_ && *hovered_ == piece.slot);
        const double width = active ? 2 : 1;
        QColor line = accent;
        line.setAlphaF(active ? 1.0 : 0.35);
        if (dragged) {
            QColor fill = accent;
            fill.setAlphaF(0.08);
            painter.fillRect(piece.view, fill);
        }
        QPen pen(line, width);
        // Dash lengths count in pen widths, so dividing keeps 5 on and 3 off in view points at
        // either width.
        pen.setDashPattern({5 / width, 3 / width});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Stroked inside the edge.
        painter.drawRect(piece.view.adjusted(width / 2, width / 2, -width / 2, -width / 2));
        if (active) {
            const QRectF h = handle(piece.view);
            painter.setPen(QPen(accent, 1.5));
            painter.setBrush(Qt::white);
            painter.drawRect(h.adjusted(0.75, 0.75, -0.75, -0.75));
        }
    }
}

void ComposePreview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    const auto pieces = shownPieces();
    // The later piece lies above: it takes the press. A handle counts before the
    // outline under it, whether or not its piece is active.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (handle(it->view).contains(at)) {
            press_ = Press{it->slot, it->drawn, true, at};
            return;
        }
        if (it->view.contains(at)) {
            press_ = Press{it->slot, it->drawn, false, at};
            return;
        }
    }
    press_.reset();
}

void ComposePreview::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (!press_) {
        std::optional<qint64> over;
        const auto pieces = shownPieces();
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
            if (it->view.contains(at) || handle(it->view).contains(at)) {
                over = it->slot;
                break;
            }
        if (over != hovered_) {
            hovered_ = over;
            update();
        }
        return;
    }
    // Measured from the press rather than the last move, so rounding and clamping don't build up
    // over a drag.
    const QPointF t = at - press_->at;
    if (!press_->started) {
        const double threshold = press_->resize ? 1 : 2;
        if (std::hypot(t.x(), t.y()) < threshold) return;
        // Once passed, the threshold no longer applies, so the piece can be brought back to its
        // starting place.
        press_->started = true;
    }
    const double s = fit(size(), model_->pageSize()).scale;
    if (s <= 0) return;
    const QRectF rect = press_->resize ? resized(press_->drawn, t, s) : moved(press_->drawn, t, s, model_->pageSize());
    dragging_ = Dragging{press_->slot, rect};
    update();
}

void ComposePreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    press_.reset();
    // Emptied before the call, because setMoved() emits changed. A click that never passed the
    // threshold leaves dragging_ empty and starts no render.
    if (auto done = std::exchange(dragging_, std::nullopt); done && model_) model_->setMoved(done->slot, done->rect);
    update();
}

void ComposePreview::leaveEvent(QEvent* event) {
    if (!press_ && hovered_) {
        hovered_.reset();
        update();
    }
    QWidget::leaveEvent(event);
}
