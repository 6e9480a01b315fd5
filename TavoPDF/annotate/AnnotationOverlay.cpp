/*
 * Turns the state held by the interaction, the annotation model and the document view into drawing
 * on the view's overlay. A refresh first measures the feedback with feedbackBounds, unites that
 * with the extent measured last time and asks the overlay widget to update the area; paint then
 * draws the feedback from the same state. Measuring and painting therefore have to agree: a shape
 * painted outside the measured extent is cut off or leaves traces behind when it moves. Positions
 * are held in page units and turned into viewport points through the view just before use, so
 * zooming and scrolling need no bookkeeping here.
 */
#include "annotate/AnnotationOverlay.hpp"

#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "library/LibraryModel.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 6;  // beyond the outermost stroke, in view points

// Qt counts dash lengths in pen widths, so dividing by the width keeps dashes at 4 points and gaps
// at 3 for any pen. At width 1.5 the pattern is 2.67 and 2, which multiply back to 4 and 3. The
// width must not be zero.
QPen dashed(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setDashPattern({4 / width, 3 / width});
    pen.setDashOffset(0);
    return pen;
}

QColor accent() { return ThemeStore::shared().accent(); }

// Normalizing comes first because a rectangle dragged up or left has a negative size, and the
// adjustment would then shrink it instead of growing it.
QRectF grown(const QRectF& r, double by) { return r.normalized().adjusted(-by, -by, by, by); }

// A null rectangle (no width and no height) unites with nothing, so the extremes are
// taken point by point.
QRectF pointsBounds(const std::vector<QPointF>& points) {
    // No points give a null rectangle at the origin, which add in feedbackBounds would skip if it
    // were passed on unmapped.
    if (points.empty()) return {};
    QPointF low = points.front(), high = points.front();
    for (const QPointF& p : points) {
        low = QPointF(std::min(low.x(), p.x()), std::min(low.y(), p.y()));
        high = QPointF(std::max(high.x(), p.x()), std::max(high.y(), p.y()));
    }
    // The points (3, 9) and (7, 2) give low (3, 2) and high (7, 9). A single point gives a
    // rectangle of no size that still carries its position.
    return QRectF(low, high);
}

}  // namespace

AnnotationOverlay::AnnotationOverlay(TavoPDFView* view, const AnnotationInteraction* tools)
    : view_(view), tools_(tools) {}

// Repaints the old and the new extent together, so that feedback which moved or vanished is wiped
// from where it was. If the frame moves from x 10 to 40 to x 30 to 60, the update covers 10 to 60.
void AnnotationOverlay::refresh() {
    const QRect now = feedbackBounds();
    const QRect dirty = painted_.united(now);
    painted_ = now;
    // Both extents are empty when nothing was shown and nothing is now, so no paint event is asked
    // for.
    if (!dirty.isEmpty()) view_->overlay()->update(dirty);
}

void AnnotationOverlay::repaintAll() {
    // The extent is still recorded here, because the next refresh has to start from where the
    // feedback lies after the pages moved.
    painted_ = feedbackBounds();
    view_->overlay()->update();
}

// Gathers the extent of each piece of feedback, each with a margin for what is drawn around it,
// and clips the sum to the overlay. A new kind of feedback in one of the paint methods needs its
// share added here too.
QRect AnnotationOverlay::feedbackBounds() const {
    const DocumentViewModel* model = tools_->model();
    // Form design mode draws no annotation feedback.
    if (!model || model->feature<NavigationModel>().designingForm()) return {};
    QRectF all;
    auto add = [&all](const QRectF& r, double by) {
        // Only a rectangle with no size that also sits at the origin counts as absent. A dot at
        // (40, 60) has no size either, but with a margin of 8 it becomes the square from (32, 52)
        // to (48, 68).
        if (r.isNull() && r.width() == 0 && r.height() == 0 && r.topLeft().isNull()) return;
        // The first rectangle replaces the null start value; later ones are united with it.
        all = all.isNull() ? grown(r, by) : all.united(grown(r, by));
    };
    // Line widths and the eraser's radius are in page units, so they are multiplied by this before
    // they serve as margins in view points.
    const double scale = view_->scaleFactor();
    if (const auto& ref = model->selectedAnnotation())
        if (const auto b = tools_->viewBounds(*ref)) add(*b, 30);
    for (const AnnotationRef& member : model->selectedGroup())
        if (const auto a = tools_->annotations().annotation(member)) {
            QRectF r = a->rect;
            if (const auto& drag = tools_->groupDrag()) r.translate(drag->offset.width(), drag->offset.height());
            // The moved and the resting place are both added. paintSelection shifts only the
            // members that can be moved, and taking both covers either case without asking for
            // each member's editability.
            add(view_->pageToViewport(member.page, r), 6);
            add(view_->pageToViewport(member.page, a->rect), 6);
        }
    if (const auto& m = tools_->marquee())
        add(view_->pageToViewport(m->page, QRectF(m->start, m->end).normalized()), 3);
    if (const auto& drag = tools_->editDrag()) {
        const QRectF original = view_->pageToViewport(drag->ref.page, drag->original);
        // A turned frame reaches at most its half-diagonal from the centre.
        const double half = std::hypot(original.width(), original.height()) / 2;
        // An original of 60 by 80 has a half-diagonal of 50, so the square is 100 wide around the
        // centre whatever the angle. The margin of 60 leaves room for the angle label that
        // paintRotation puts above the frame.
        add(QRectF(original.center() - QPointF(half, half), QSizeF(2 * half, 2 * half)), 60);
        // This covers moving and resizing. The current rectangle can be inside out when an edge is
        // dragged past its opposite, so it is normalized before mapping.
        add(view_->pageToViewport(drag->ref.page, drag->current.normalized()), 6);
    }
    // Flattens the strokes into one list of points to measure the draft as a whole. A draft
    // without points is left out, as it has no place on the page.
    auto addDraft = [&](const InkDraft& draft) {
        std::vector<QPointF> points;
        for (const auto& stroke : draft.strokes) points.insert(points.end(), stroke.begin(), stroke.end());
        if (!points.empty()) add(view_->pageToViewport(draft.page, pointsBounds(points)), draft.lineWidth * scale + kMargin);
    };
    if (const auto& draft = tools_->annotations().inkDraft()) addDraft(*draft);
    for (const InkDraft& draft : tools_->annotations().inkWriting()) addDraft(draft);
    if (const auto& erasing = tools_->annotations().erasing()) {
        // Only touched drawings are measured, since paintInkInProgress draws no others.
        for (const auto& drawing : erasing->drawings())
            if (erasing->touched().count(drawing.id)) {
                std::vector<QPointF> points;
                for (const auto& stroke : drawing.strokes) points.insert(points.end(), stroke.begin(), stroke.end());
                if (!points.empty())
                    add(view_->pageToViewport(erasing->page(), pointsBounds(points)), drawing.lineWidth * scale + kMargin);
            }
        if (const auto& last = erasing->last()) {
            const double r = scale * erasing->radius();
            // The mapping takes rectangles, so the eraser's point travels as one of no size and
            // the corner of the result is the mapped point.
            const QPointF centre = view_->pageToViewport(erasing->page(), QRectF(*last, QSizeF(0, 0))).topLeft();
            add(QRectF(centre - QPointF(r, r), QSizeF(2 * r, 2 * r)), kMargin);
        }
    }
    // The tool's real line width is not looked up here; 10 page units are allowed instead. A
    // stroke reaches half its width beyond its points, so much wider strokes would need a larger
    // allowance.
    if (const auto& landing = tools_->landingShape())
        add(view_->pageToViewport(landing->page, pointsBounds(landing->points)), 10 * scale + kMargin);
    if (const auto& gesture = tools_->gesture()) {
        const QPointF first = gesture->points.front(), last = gesture->points.back();
        add(view_->pageToViewport(gesture->page, pointsBounds(gesture->points)), 10 * scale + kMargin);
        // The picture's place comes from stampRect and not from the pointer's path, so it is
        // measured separately, with the same call that paintGesture uses.
        if (model->tool() == AnnotationTool::stamp)
            add(view_->pageToViewport(gesture->page, tools_->stampRect(first, last)), kMargin);
        if (model->tool() == AnnotationTool::signature)
            add(view_->pageToViewport(gesture->page, tools_->signatureRect(first, last)), kMargin);
    }
    // Rounding goes outwards to whole points, so an edge at 20.2 reaches 21 and no fraction of a
    // line is left out of the update.
    return all.toAlignedRect().intersected(view_->overlay()->rect());
}

// Draws from the bottom up: selection frames, the picture and handles, ink, then the shape being
// drawn. It stops under the same condition as feedbackBounds, and the two checks must stay alike.
void AnnotationOverlay::paint(QPainter& p) const {
    const DocumentViewModel* model = tools_->model();
    if (!model || model->feature<NavigationModel>().designingForm()) return;
    paintSelection(p);
    paintEditing(p);
    paintInkInProgress(p);
    // The live gesture is drawn with the model's current tool. The landing shape carries its own
    // tool, so it keeps its form even if the current tool has changed since.
    if (const auto& gesture = tools_->gesture()) paintGesture(p, *gesture, model->tool());
    if (const auto& landing = tools_->landingShape()) paintGesture(p, *landing, landing->tool);
}

void AnnotationOverlay::paintSelection(QPainter& p) const {
    const DocumentViewModel* model = tools_->model();
    p.setBrush(Qt::NoBrush);
    // During an edit drag the resting frame is left out, because paintEditing draws a frame at the
    // dragged place.
    if (const auto& ref = model->selectedAnnotation(); ref && !tools_->editDrag())
        if (const auto b = tools_->viewBounds(*ref)) {
            p.setPen(dashed(accent(), 1.5));
            p.drawRect(grown(*b, 3));
        }
    const auto& drag = tools_->groupDrag();
    for (const AnnotationRef& member : model->selectedGroup()) {
        const auto a = tools_->annotations().annotation(member);
        if (!a) continue;
        QRectF r = a->rect;
        // Members that cannot be moved keep their frame where it is while the others follow the
        // drag. The offset is in page units, so it is applied before mapping.
        if (drag && tools_->annotations().editability(member).movable) r.translate(drag->offset.width(), drag->offset.height());
        p.setPen(dashed(accent(), 1.5));
        p.drawRect(grown(view_->pageToViewport(member.page, r), 3));
    }
    if (const auto& m = tools_->marquee()) {
        const QRectF r = view_->pageToViewport(m->page, QRectF(m->start, m->end).normalized());
        QColor fill = accent();
        fill.setAlphaF(0.12f);
        p.fillRect(r, fill);
        p.setPen(dashed(accent(), 1.0));
        p.drawRect(r);
    }
}

// Handles one of three states: a turn, a move or resize, or a selection at rest with its handles.
// The first two return early, so handles are not drawn during a drag.
void AnnotationOverlay::paintEditing(QPainter& p) const {
    const DocumentViewModel* model = tools_->model();
    const auto& drag = tools_->editDrag();
    if (drag && drag->rotation) {
        paintRotation(p);
        return;
    }
    if (drag) {
        const QRectF r = view_->pageToViewport(drag->ref.page, drag->current.normalized());
        // Without a snapshot only the frame follows the pointer. With one, the picture is
        // stretched to the current rectangle, which previews a resize as well as a move. The
        // opacity goes back to 1 because later steps share the painter.
        if (!drag->snapshot.isNull()) {
            p.setOpacity(0.85);
            p.drawImage(r, drag->snapshot);
            p.setOpacity(1);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(dashed(accent(), 1.0));
        p.drawRect(grown(r, 2));
        return;
    }
    const auto& ref = model->selectedAnnotation();
    // While a text box editor is open the handles and the knob stay hidden.
    if (!ref || tools_->textBoxEditor()) return;
    if (const auto knob = tools_->knob(*ref)) {
        p.setPen(QPen(accent(), 1.0));
        // The stem runs from 14 points below the knob up to its lower edge, and the knob is drawn
        // after it.
        p.drawLine(QPointF(knob->center().x(), knob->bottom() + 14), QPointF(knob->center().x(), knob->bottom()));
        p.setPen(QPen(accent(), 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(*knob);
    }
    p.setPen(QPen(accent(), 1.5));
    p.setBrush(Qt::white);
    for (const auto& [handle, square] : tools_->handles(*ref)) p.drawRect(square);
}

// Needs an edit drag with a rotation, which paintEditing has checked. The picture keeps its
// original rectangle, and only the painter is turned.
void AnnotationOverlay::paintRotation(QPainter& p) const {
    const AnnotationDrag& drag = *tools_->editDrag();
    const QRectF r = view_->pageToViewport(drag.ref.page, drag.original);
    p.save();
    // Angles turn counter-clockwise on the page; the painter's y runs down.
    p.translate(r.center());
    // A turn from 10 to 40 degrees rotates the painter by -30, which shows as 30 degrees
    // counter-clockwise. The translations on either side make the centre the pivot.
    p.rotate(-(drag.rotation->to - drag.rotation->from));
    p.translate(-r.center());
    if (!drag.snapshot.isNull()) {
        p.setOpacity(0.85);
        p.drawImage(r, drag.snapshot);
        p.setOpacity(1);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(dashed(accent(), 1.0));
    p.drawRect(grown(r, 2));
    // Restoring here takes the turn off again, so the label below stays upright.
    p.restore();

    // The label shows the angle reached, not the amount turned in this drag.
    const QString label = QStringLiteral(" ") + AnnotationDrag::angleLabel(drag.rotation->to) + QStringLiteral(" ");
    QFont font = p.font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    // The box is placed from the unturned rectangle: its lower edge is 16 points above the top and
    // its left edge 10 right of the centre, so it stays put while the frame turns.
    const QRectF box(QPointF(r.center().x() + 10, r.top() - 16 - metrics.height()),
                     QSizeF(metrics.horizontalAdvance(label), metrics.height()));
    p.fillRect(box, accent());
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, label);
}

void AnnotationOverlay::paintInkInProgress(QPainter& p) const {
    const AnnotationModel& annotations = tools_->annotations();
    const double scale = view_->scaleFactor();
    auto strokePath = [&](int page, const std::vector<std::vector<QPointF>>& strokes, const QColor& color, double width) {
        p.save();
        p.setPen(QPen(color, scale * width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // Mapping takes two steps: the page's own mapping, then the offset of the page's corner in
        // the view. The pen width is scaled separately above.
        const PageMapping map = view_->mapping(page);
        const QPointF origin = view_->pageRect(page).topLeft();
        for (const auto& stroke : strokes) {
            if (stroke.empty()) continue;
            QPainterPath path(map.toView(stroke.front()) + origin);
            // One point is a dot, which the round caps draw.
            if (stroke.size() == 1) path.lineTo(map.toView(stroke.front()) + origin);
            for (size_t i = 1; i < stroke.size(); ++i) path.lineTo(map.toView(stroke[i]) + origin);
            p.drawPath(path);
        }
        p.restore();
    };
    // Page numbers start at zero and are checked against the open document before the view is
    // asked for a mapping, so a draft for a page the document does not have is skipped.
    const auto document = view_->document();
    for (const InkDraft& draft : annotations.inkWriting())
        if (document && draft.page < document->pageCount())
            strokePath(draft.page, draft.strokes, color(draft.color), draft.lineWidth);
    if (const auto& draft = annotations.inkDraft(); draft && document && draft->page < document->pageCount())
        strokePath(draft->page, draft->strokes, color(draft->color), draft->lineWidth);
    const auto& erasing = annotations.erasing();
    if (!erasing || !document || erasing->page() >= document->pageCount()) return;
    for (const auto& drawing : erasing->drawings()) {
        if (!erasing->touched().count(drawing.id)) continue;
        QColor c = drawing.color;
        // The drawing's opacity is carried in the colour's alpha, so the painter's own opacity
        // stays as it was.
        c.setAlphaF(float(drawing.opacity));
        strokePath(erasing->page(), drawing.strokes, c, drawing.lineWidth);
    }
    if (const auto& last = erasing->last()) {
        const QPointF centre = view_->mapping(erasing->page()).toView(*last) + view_->pageRect(erasing->page()).topLeft();
        const double r = scale * erasing->radius();
        p.save();
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.35f));
        p.setPen(QPen(Qt::gray, 1));
        p.drawEllipse(centre, r, r);
        p.restore();
    }
}

void AnnotationOverlay::paintGesture(QPainter& p, const AnnotationInteraction::Gesture& shown,
                                     AnnotationTool tool) const {
    const AnnotationInteraction::Gesture* gesture = &shown;
    // This check has to come before front and back, which are undefined on an empty list.
    if (gesture->points.empty()) return;
    const PageMapping map = view_->mapping(gesture->page);
    const QPointF origin = view_->pageRect(gesture->page).topLeft();
    const QPointF first = gesture->points.front(), last = gesture->points.back();
    const QPointF p0 = map.toView(first) + origin, p1 = map.toView(last) + origin;
    const double scale = view_->scaleFactor();
    QColor c = color(tools_->annotations().currentColor());
    double width = 2.0;
    // The pen previews at its stored width, or 2.5 if none is stored, in the full colour. The
    // other tools use a width of 2 and a slightly transparent colour.
    if (tool == AnnotationTool::pen) {
        auto found = tools_->annotations().toolLineWidths().find(AnnotationTool::pen);
        width = found == tools_->annotations().toolLineWidths().end() ? 2.5 : found->second;
    } else {
        c.setAlphaF(0.8f);
    }
    p.setPen(QPen(c, scale * width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (tool) {
    case AnnotationTool::rectangle: p.drawRect(QRectF(p0, p1).normalized()); break;
    case AnnotationTool::ellipse: p.drawEllipse(QRectF(p0, p1).normalized()); break;
    case AnnotationTool::line:
    case AnnotationTool::arrow: p.drawLine(p0, p1); break;
    case AnnotationTool::pen: {
        QPainterPath path(p0);
        for (const QPointF& point : gesture->points) path.lineTo(map.toView(point) + origin);
        p.drawPath(path);
        break;
    }
    case AnnotationTool::stamp:
        // A stamp shows only when one is pending and its preview image is at hand; otherwise
        // nothing is drawn for it.
        if (const auto& design = tools_->libraryModel().pendingStamp()) {
            if (const auto preview = StampPreviews::shared().image(*design, 96, StampLibrary::shared())) {
                p.setOpacity(0.7);
                p.drawImage(view_->pageToViewport(gesture->page, tools_->stampRect(first, last)), *preview);
                p.setOpacity(1);
            }
        }
        break;
    case AnnotationTool::signature:
        if (const auto& signature = tools_->libraryModel().pendingSignature()) {
            p.setOpacity(0.6);
            p.drawImage(view_->pageToViewport(gesture->page, tools_->signatureRect(first, last)), signature->image);
            p.setOpacity(1);
        }
        break;
    // Tools not listed above have no preview of their own here.
    default: break;
    }
}
