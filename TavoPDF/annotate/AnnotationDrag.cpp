// Moving, resizing, rotating and nudging the selected annotation in the PDF view.
// The geometry of handles and drags follows the page as seen on the screen, in a
// y-up space made from the viewport's coordinates; the document changes once, when
// the drag ends.
#include "annotate/AnnotationDrag.hpp"

#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationOverlay.hpp"
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"

#include <QScrollBar>

#include <cmath>

namespace {

// In viewport units, so handles keep their size on the screen at every zoom.
constexpr double kHandleSize = 8;
constexpr double kMinimumSize = 6;   // page points
constexpr qint64 kSnapshotPixels = 4'000'000;
constexpr double kSnapshotScale = 4;

// The viewport's y runs down; the drag's arithmetic runs with y up, as on the page.
QPointF up(const QPointF& p) { return QPointF(p.x(), -p.y()); }
// The lower screen edge becomes the rectangle's y: a span from 10 to 30 turns into -30 to -10. In
// this space Qt's top() is thus the lowest edge and bottom() the highest, which matters in
// atLeast.
QRectF up(const QRectF& r) { return QRectF(r.x(), -r.bottom(), r.width(), r.height()); }
// A drag past the opposite edge leaves a negative width or height, so the rectangle is normalized
// before it is flipped back.
QRectF down(const QRectF& r) {
    const QRectF n = r.normalized();
    return QRectF(n.x(), -n.bottom(), n.width(), n.height());
}

}  // namespace

// Each pair gives the side on x and y: -1 is left or bottom, 1 is right or top, 0 is the middle.
// Corners come first, then the edges.
const std::vector<AnnotationDrag::Handle>& AnnotationDrag::Handle::all() {
    static const std::vector<Handle> handles = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    return handles;
}

// Moves only the edges the handle holds. The bottom left handle with dx 10 and dy 5 turns (0, 0,
// 100, 50) into (10, 5, 90, 45), leaving right and top in place. The size can become negative when
// an edge is pulled past its opposite.
QRectF AnnotationDrag::Handle::movingEdges(const QRectF& r, double dx, double dy) const {
    double left = r.x(), bottom = r.y(), w = r.width(), h = r.height();
    if (x < 0) {
        left += dx;
        w -= dx;
    } else if (x > 0) {
        w += dx;
    }
    if (y < 0) {
        bottom += dy;
        h -= dy;
    } else if (y > 0) {
        h += dy;
    }
    return QRectF(left, bottom, w, h);
}

// Holds width and height to at least m while the edge opposite the handle stays put. With m 6, a
// left edge dragged from 0 to 97 against a right edge at 100 would leave 3, so it is set to 94.
// Sizes are compared without sign, so a rectangle pulled well past its opposite edge stays
// mirrored.
QRectF AnnotationDrag::Handle::atLeast(const QRectF& moved, const QRectF& original, double m) const {
    QRectF r = moved;
    if (std::abs(r.width()) < m) {
        r.setWidth(m);
        if (x < 0) r.moveLeft(original.right() - m);
    }
    if (std::abs(r.height()) < m) {
        r.setHeight(m);
        if (y < 0) r.moveTop(original.bottom() - m);
    }
    return r;
}

// Keeps a click or a tiny movement from becoming an edit. Rotation is compared in degrees,
// otherwise each edge in page coordinates, normalized so that a mirrored rectangle compares by its
// real edges.
bool AnnotationDrag::changed() const {
    if (rotation) return std::abs(rotation->to - rotation->from) > 0.05;
    const QRectF a = original.normalized(), b = current.normalized();
    return std::abs(a.left() - b.left()) > 0.5 || std::abs(a.top() - b.top()) > 0.5 ||
           std::abs(a.right() - b.right()) > 0.5 || std::abs(a.bottom() - b.bottom()) > 0.5;
}

double AnnotationDrag::snapped(double degrees, bool steps) {
    // fmod leaves a value between -360 and 360, so one correction brings it above -180 and up to
    // 180: 270 becomes -90 and -190 becomes 170.
    double a = std::fmod(degrees, 360.0);
    if (a > 180) a -= 360;
    if (a <= -180) a += 360;
    // With steps, 52 goes to 45 and 53 to 60. Without them, only angles within half a degree of a
    // quarter turn are pulled to it: 89.7 becomes 90, 89.4 stays.
    if (steps) return std::round(a / 15) * 15;
    const double right = std::round(a / 90) * 90;
    return std::abs(a - right) < 0.5 ? right : a;
}

QString AnnotationDrag::angleLabel(double degrees) {
    // Catches small negative angles too, which would otherwise be shown as "-0°".
    if (std::abs(degrees) < 0.05) return QStringLiteral("0°");
    QString text = QString::number(degrees, 'f', 1) + QStringLiteral("°");
    text.replace(QStringLiteral(".0°"), QStringLiteral("°"));
    return text;
}

std::vector<std::pair<AnnotationDrag::Handle, QRectF>> AnnotationInteraction::handles(const AnnotationRef& ref) const {
    std::vector<std::pair<AnnotationDrag::Handle, QRectF>> out;
    if (!model_) return out;
    const auto can = annotations().editability(ref);
    const auto bounds = viewBounds(ref);
    if (!can.resizable || !bounds) return out;
    const QRectF b = *bounds;
    for (const AnnotationDrag::Handle& h : AnnotationDrag::Handle::all()) {
        // With a fixed aspect only corners are offered, as an edge handle would change one side
        // alone.
        if (can.keepsAspect && (h.x == 0 || h.y == 0)) continue;
        const double x = h.x < 0 ? b.left() : h.x > 0 ? b.right() : b.center().x();
        // These bounds have y running down, so the bottom handle sits at the larger y, unlike in
        // the drag's own space.
        const double y = h.y < 0 ? b.bottom() : h.y > 0 ? b.top() : b.center().y();
        out.emplace_back(h, QRectF(x - kHandleSize / 2, y - kHandleSize / 2, kHandleSize, kHandleSize));
    }
    return out;
}

std::optional<QRectF> AnnotationInteraction::knob(const AnnotationRef& ref) const {
    if (!model_ || !annotations().canRotate(ref)) return std::nullopt;
    const auto b = viewBounds(ref);
    if (!b) return std::nullopt;
    // A 10-point circle 22 points above the frame's top middle.
    return QRectF(b->center().x() - 5, b->top() - 27, 10, 10);
}

// Without a handle the whole annotation is moved, with one it is resized; each needs its own
// permission. Nothing starts if the page or the annotation is not there.
void AnnotationInteraction::beginAnnotationDrag(const AnnotationRef& ref, const std::optional<AnnotationDrag::Handle>& handle,
                                      const QPointF& viewPoint) {
    if (!model_ || !view_->document() || ref.page < 0 || ref.page >= view_->document()->pageCount()) return;
    const auto a = annotations().annotation(ref);
    if (!a) return;
    const auto can = annotations().editability(ref);
    if (handle ? !can.resizable : !can.movable) return;
    AnnotationDrag drag;
    drag.ref = ref;
    drag.handle = handle;
    // The start is kept in page coordinates, so it stays on the same spot of the page when the
    // view scrolls during the drag.
    drag.start = view_->viewportToPage(ref.page, viewPoint);
    drag.original = drag.current = a->rect;
    drag.keepsAspect = can.keepsAspect;
    // On a turned page the annotation stays visible and only the outline moves.
    if (view_->document()->pageRotation(ref.page) == 0) {
        drag.snapshot = view_->document()->renderAnnotation(ref.page, ref.id, kSnapshotScale, kSnapshotPixels);
        // Hidden only once there is a picture to show in its place; otherwise the annotation would
        // vanish while it is dragged.
        if (!drag.snapshot.isNull()) view_->hideAnnotation(ref.page, ref.id, true);
    }
    editDrag_ = std::move(drag);
    refresh();
}

void AnnotationInteraction::beginRotation(const AnnotationRef& ref, const QPointF& viewPoint) {
    if (!model_ || !view_->document() || ref.page < 0 || ref.page >= view_->document()->pageCount()) return;
    const auto a = annotations().annotation(ref);
    if (!a) return;
    AnnotationDrag drag;
    drag.ref = ref;
    drag.start = view_->viewportToPage(ref.page, viewPoint);
    drag.original = drag.current = a->rect;
    drag.keepsAspect = annotations().editability(ref).keepsAspect;
    const double angle = annotations().rotationAngle(ref);
    // Both angles start equal, so changed() stays false until the pointer has turned the
    // annotation.
    drag.rotation = AnnotationDrag::Rotation{angle, angle};
    if (view_->document()->pageRotation(ref.page) == 0) {
        drag.snapshot = view_->document()->renderAnnotation(ref.page, ref.id, kSnapshotScale, kSnapshotPixels);
        if (!drag.snapshot.isNull()) view_->hideAnnotation(ref.page, ref.id, true);
    }
    editDrag_ = std::move(drag);
    refresh();
}

// Each call works from the original rectangle and the start point, not from the previous result.
// Limits and snapping therefore leave no trace when the pointer goes back, and rounding does not
// add up.
void AnnotationInteraction::continueAnnotationDrag(const QPointF& viewPoint, bool shift) {
    if (!editDrag_) return;
    AnnotationDrag& drag = *editDrag_;
    const int page = drag.ref.page;
    const QRectF r = up(view_->pageToViewport(page, drag.original));
    // The mapping works relative to the page's corner, so the page's position in the viewport is
    // added here and taken off again before toPage.
    const QPointF p = up(view_->mapping(page).toView(drag.start) + view_->pageRect(page).topLeft());
    const QPointF to = up(viewPoint);
    if (drag.rotation) {
        const QPointF c = r.center();
        const double a1 = std::atan2(to.y() - c.y(), to.x() - c.x());
        const double a0 = std::atan2(p.y() - c.y(), p.x() - c.x());
        // With y up, counterclockwise is positive. A pointer going from straight above the centre
        // (90°) to its right (0°) turns the annotation by -90 from its starting angle.
        drag.rotation->to = AnnotationDrag::snapped(drag.rotation->from + (a1 - a0) * 180 / M_PI, shift);
        refresh();
        return;
    }
    const double dx = to.x() - p.x(), dy = to.y() - p.y();
    QRectF moved;
    if (!drag.handle) {
        moved = r.translated(dx, dy);
    } else {
        const AnnotationDrag::Handle h = *drag.handle;
        // The minimum is in page points and the drag in view units: at scale 2 it is 12.
        const double m = kMinimumSize * view_->scaleFactor();
        moved = h.movingEdges(r, dx, dy);
        if (drag.keepsAspect && r.height() > 0) {
            // The width rules the height.
            const double w = std::max(std::abs(moved.width()), m);
            // A 100 by 50 picture widened to 160 becomes 80 high. The width is taken without sign,
            // so such a picture is never mirrored.
            const double ht = r.height() * w / r.width();
            moved = QRectF(h.x < 0 ? r.right() - w : moved.x(), h.y < 0 ? r.bottom() - ht : moved.y(), w, ht);
        }
        // The edge opposite the handle stays where it was.
        moved = h.atLeast(moved, r, m);
    }
    drag.current = view_->mapping(page).toPage(down(moved).translated(-view_->pageRect(page).topLeft()));
    // Scrolling moves the page under the pointer; the next call maps the start and the original
    // again, so the drag stays right.
    view_->autoscroll(viewPoint);
    refresh();
}

void AnnotationInteraction::endAnnotationDrag() {
    if (!editDrag_) return;
    // A copy, because editDrag_ is cleared below while its values are still needed.
    const AnnotationDrag drag = *editDrag_;
    // Remembered to tell afterwards whether the edit has put a new document in the view.
    const std::shared_ptr<DisplayDocument> shown = view_->document();
    // The annotation stays where it was dropped while its edit runs (the pointer waits).
    if (drag.changed() && model_) {
        if (drag.rotation) annotations().rotate(drag.ref, drag.rotation->to, QStringLiteral("Rotate"));
        else annotations().moveAnnotation(drag.ref, drag.current, drag.handle.has_value());
    }
    editDrag_.reset();
    // A new version shows it anew; the old one shows it again where it was.
    if (!drag.snapshot.isNull() && view_->document() == shown) view_->hideAnnotation(drag.ref.page, drag.ref.id, false);
    refresh();
}

// Returns true when the key was used. A selected group goes before a single annotation.
bool AnnotationInteraction::nudgeSelectedAnnotation(int key, bool shift) {
    if (!model_) return false;
    // One page point, or ten with shift, expressed in view units.
    const double d = view_->scaleFactor() * (shift ? 10 : 1);
    // In viewport coordinates: up on the screen is towards smaller y.
    QPointF offset(0, -d);
    if (key == Qt::Key_Left) offset = QPointF(-d, 0);
    else if (key == Qt::Key_Right) offset = QPointF(d, 0);
    else if (key == Qt::Key_Down) offset = QPointF(0, d);
    const auto& group = model_->selectedGroup();
    if (const auto bounds = annotations().groupBounds(); bounds && !group.empty() && view_->document() &&
                                                   group.front().page < view_->document()->pageCount()) {
        const int page = group.front().page;
        // The offset is applied on the screen and then mapped back, so an arrow key moves in the
        // direction seen even on a turned page.
        const QRectF moved = view_->mapping(page).toPage(
            view_->pageToViewport(page, *bounds).translated(offset).translated(-view_->pageRect(page).topLeft()));
        // The group is given only the shift of its bounds' corner, in page coordinates.
        annotations().moveGroup(QSizeF(moved.left() - bounds->left(), moved.top() - bounds->top()));
        return true;
    }
    const auto& ref = model_->selectedAnnotation();
    if (!ref || !annotations().editability(*ref).movable) return false;
    const auto bounds = viewBounds(*ref);
    if (!bounds) return false;
    const QRectF moved = view_->mapping(ref->page).toPage(bounds->translated(offset).translated(-view_->pageRect(ref->page).topLeft()));
    annotations().moveAnnotation(*ref, moved, false);
    return true;
}

// The left arrow turns counterclockwise, the same sense as in a drag, and any other key turns the
// other way.
bool AnnotationInteraction::rotateSelectedPicture(int key, bool shift) {
    if (!model_) return false;
    const auto ref = model_->selectedAnnotation();
    if (!ref || !annotations().canRotate(*ref)) return false;
    const double step = shift ? 5 : 1;
    // Brings the sum back into range. Steps are larger than the half degree of snapping, so an
    // annotation at 90 can still leave it.
    const double angle =
        AnnotationDrag::snapped(annotations().rotationAngle(*ref) + (key == Qt::Key_Left ? step : -step), false);
    annotations().rotate(*ref, angle, QStringLiteral("Rotate"));
    return true;
}
