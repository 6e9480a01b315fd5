#pragma once
// The one place where page space (PDF points, y up, origin at the lower left of the
// page's user space) meets view space (Qt pixels, y down, origin at the top left of
// the page as displayed, after its rotation). Everything that turns page
// coordinates into widget coordinates or back goes through here.
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

class PageMapping {
public:
    // box: the displayed box (crop box) in page space; rotation: the page's
    // clockwise display rotation in degrees (0, 90, 180, 270); scale: view pixels
    // per point.
    PageMapping(const QRectF& box, int rotation, double scale);

    // Size of the displayed page in view pixels (sides swapped at 90 and 270).
    QSizeF viewSize() const;

    QPointF toView(const QPointF& pagePoint) const;
    QPointF toPage(const QPointF& viewPoint) const;
    // Rectangles map to the bounding rectangle of their mapped corners.
    QRectF toView(const QRectF& pageRect) const;
    QRectF toPage(const QRectF& viewRect) const;

    const QTransform& pageToView() const { return toView_; }

private:
    QTransform toView_;
    QTransform toPage_;
    QSizeF viewSize_;
};
