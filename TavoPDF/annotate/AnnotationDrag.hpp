#pragma once
// A move, resize or rotation of the selected annotation while the pointer is held:
// the frame it would get, with a picture of it shown in its place. The document
// changes once, when the drag ends.
#include "annotate/AnnotationTools.hpp"

#include <QImage>
#include <QRectF>

#include <optional>
#include <vector>

struct AnnotationDrag {
    // A resize handle: column x and row y, each -1, 0 or 1 (left/bottom, middle,
    // right/top as seen on the page, which grows upwards).
    struct Handle {
        int x = 0;
        int y = 0;
        bool operator==(const Handle&) const = default;
        // The eight handles, corners first.
        static const std::vector<Handle>& all();
        // Worked with y up: the rectangle with this handle's edges moved by (dx, dy).
        QRectF movingEdges(const QRectF& r, double dx, double dy) const;
        // Sides shorter than m grown back to m, the edge opposite this handle
        // staying where it was in `original`.
        QRectF atLeast(const QRectF& moved, const QRectF& original, double m) const;
    };
    struct Rotation {
        double from = 0;
        double to = 0;
    };

    AnnotationRef ref;
    std::optional<Handle> handle;  // none for a move or a rotation
    QPointF start;                 // page space
    QRectF original;               // page space
    QRectF current;                // page space; may have a negative size while resizing
    bool keepsAspect = false;
    QImage snapshot;  // the annotation drawn alone, shown while it is hidden
    std::optional<Rotation> rotation;

    // Whether ending now would change the annotation: a turn of more than 0.05
    // degrees, or an edge moved by more than 0.5 page points.
    bool changed() const;

    // The angle normalised into (-180, 180]; with steps rounded to 15 degrees,
    // else put on a multiple of 90 when within 0.5 of it.
    static double snapped(double degrees, bool steps);
    // The label of an angle: "0°" below 0.05, else one decimal without a trailing ".0".
    static QString angleLabel(double degrees);
};
