#include "display/PageMapping.hpp"

namespace {

int normalisedRotation(int degrees) {
    int r = degrees % 360;
    if (r < 0) r += 360;
    return (r / 90) * 90;
}

}  // namespace

PageMapping::PageMapping(const QRectF& box, int rotation, double scale) {
    const double x0 = box.left();
    const double y0 = box.top();  // page space: QRectF's top is the smaller y
    const double w = box.width();
    const double h = box.height();
    // u runs right and v runs down across the unrotated page; the rotation then
    // turns (u, v) clockwise on screen.
    QTransform unrotated(1, 0, 0, -1, -x0, y0 + h);  // (x, y) -> (x - x0, y0 + h - y)
    QTransform turn;
    switch (normalisedRotation(rotation)) {
    case 90: turn = QTransform(0, 1, -1, 0, h, 0); viewSize_ = QSizeF(h, w); break;      // (h - v, u)
    case 180: turn = QTransform(-1, 0, 0, -1, w, h); viewSize_ = QSizeF(w, h); break;    // (w - u, h - v)
    case 270: turn = QTransform(0, -1, 1, 0, 0, w); viewSize_ = QSizeF(h, w); break;     // (v, w - u)
    default: viewSize_ = QSizeF(w, h); break;
    }
    toView_ = unrotated * turn * QTransform::fromScale(scale, scale);
    viewSize_ *= scale;
    toPage_ = toView_.inverted();
}

QSizeF PageMapping::viewSize() const { return viewSize_; }

QPointF PageMapping::toView(const QPointF& pagePoint) const { return toView_.map(pagePoint); }

QPointF PageMapping::toPage(const QPointF& viewPoint) const { return toPage_.map(viewPoint); }

QRectF PageMapping::toView(const QRectF& pageRect) const {
    return toView_.mapRect(pageRect.normalized());
}

QRectF PageMapping::toPage(const QRectF& viewRect) const {
    return toPage_.mapRect(viewRect.normalized());
}
