// Pointer handling of the PDF view by tool and mode: every press, drag and release
// first goes to the view's own gestures (drawing, selecting an area, dragging a group
// or the selected annotation, erasing, the form modes); what no tool takes goes on
// to the view's text selection and links.
#include "annotate/AnnotationOverlay.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "library/StampLibrary.hpp"
#include "session/DocumentViewModel.hpp"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include <cmath>

namespace {

constexpr double kKnobReach = 4;      // the knob's square grows by this much for hits
constexpr double kMinimumDrag = 4;    // page points: shorter shapes and lines are no drawing
constexpr double kMinimumSide = 2;    // page points of a shape's side
constexpr double kPenStep = 0.5;      // page points between pen points

bool isMarkupTool(AnnotationTool tool) {
    return tool == AnnotationTool::highlight || tool == AnnotationTool::underline || tool == AnnotationTool::strikeOut;
}

double distance(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

void TavoPDFView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !model_) return platformMousePress(event);
    const QPointF point = event->position();
    finishFieldEditing();
    endTextBoxEditing();
    if (model_->designingForm()) {
        if (forms.designMouseDown) forms.designMouseDown(point);
        return;
    }
    const AnnotationTool tool = model_->tool();
    if ((tool == AnnotationTool::select || isMarkupTool(tool)) && forms.handleFormClick && forms.handleFormClick(point))
        return;
    const auto at = pagePointAt(point);
    switch (tool) {
    case AnnotationTool::select: selectToolPress(point, event); return;
    case AnnotationTool::highlight:
    case AnnotationTool::underline:
    case AnnotationTool::strikeOut:
        platformMousePress(event);
        applyMarkupToSelection();
        return;
    case AnnotationTool::note: addNoteAt(point); return;
    case AnnotationTool::text:
        if (!at) return;
        if (const auto hit = annotationHit(point)) {
            const auto a = model_->annotation(*hit);
            if (a && a->subtype == QLatin1String("FreeText")) {
                beginTextBox(*hit);
                return;
            }
        }
        beginTextBox(at->second, at->first);
        return;
    case AnnotationTool::eraser:
        if (!at || !document_) return;
        setFocus(Qt::MouseFocusReason);
        model_->beginErasing(at->second, at->first, scale_);
        refreshOverlay();
        return;
    case AnnotationTool::selectArea:
        if (!at) return;
        setFocus(Qt::MouseFocusReason);
        marquee_ = Marquee{at->first, at->second, at->second};
        refreshOverlay();
        return;
    default:
        if (!at) return;
        // A new pen stroke holds back the pause that would write the pending ones.
        if (tool == AnnotationTool::pen) model_->stopInkTimer();
        gesture_ = Gesture{at->first, {at->second}};
        refreshOverlay();
        return;
    }
}

void TavoPDFView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && model_ && !model_->designingForm() &&
        model_->tool() == AnnotationTool::select) {
        finishFieldEditing();
        endTextBoxEditing();
        if (const auto hit = annotationHit(event->position()); hit && !(event->modifiers() & Qt::ShiftModifier)) {
            model_->setSelectedAnnotation(*hit);
            const auto a = model_->annotation(*hit);
            if (a && a->subtype == QLatin1String("FreeText")) beginTextBox(*hit);
            else model_->editNote(*hit);
            return;
        }
    }
    // Anything else is one more press.
    mousePressEvent(event);
}

void TavoPDFView::selectToolPress(const QPointF& point, QMouseEvent* event) {
    const auto hit = annotationHit(point);
    if ((event->modifiers() & Qt::ShiftModifier) && hit) {
        model_->toggleSelection(*hit);
        return;
    }
    const auto& group = model_->selectedGroup();
    if (hit && std::find(group.begin(), group.end(), *hit) != group.end() && document_ &&
        hit->page < document_->pageCount()) {
        setFocus(Qt::MouseFocusReason);
        groupDrag_ = GroupDrag{hit->page, viewportToPage(hit->page, point), QSizeF(0, 0)};
        return;
    }
    if (const auto& selected = model_->selectedAnnotation()) {
        if (const auto k = knob(*selected); k && k->adjusted(-kKnobReach, -kKnobReach, kKnobReach, kKnobReach).contains(point)) {
            setFocus(Qt::MouseFocusReason);
            beginRotation(*selected, point);
            return;
        }
        for (const auto& [handle, square] : handles(*selected))
            if (square.contains(point)) {
                setFocus(Qt::MouseFocusReason);
                beginAnnotationDrag(*selected, handle, point);
                return;
            }
    }
    if (hit) {
        model_->setSelectedAnnotation(*hit);
        setFocus(Qt::MouseFocusReason);
        beginAnnotationDrag(*hit, std::nullopt, point);
        return;
    }
    model_->setSelection({});
    platformMousePress(event);
}

void TavoPDFView::addNoteAt(const QPointF& point) {
    const auto at = pagePointAt(point);
    if (!at || !document_) return;
    const std::optional<QString> text = model_->askForNoteText(QStringLiteral("Add Note"), QString());
    if (!text || text->isEmpty()) return;
    model_->addAnnotation(QStringLiteral("Add Note"), at->first, AnnotationSpec{AnnotationSpec::Note{at->second, *text}});
}

void TavoPDFView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        platformMouseMove(event);
        updateCursor(point);
        return;
    }
    if (forms.designDragging && forms.designDragging()) {
        if (forms.designMouseDragged) forms.designMouseDragged(point, event);
        return;
    }
    if (editDrag_) {
        continueAnnotationDrag(point, event->modifiers() & Qt::ShiftModifier);
        return;
    }
    if (marquee_) {
        marquee_->end = viewportToPage(marquee_->page, point);
        autoscroll(point);
        refreshOverlay();
        return;
    }
    if (groupDrag_) {
        const QPointF now = viewportToPage(groupDrag_->page, point);
        groupDrag_->offset = QSizeF(now.x() - groupDrag_->start.x(), now.y() - groupDrag_->start.y());
        autoscroll(point);
        refreshOverlay();
        return;
    }
    if (model_ && model_->erasing() && document_ && model_->erasing()->page() < document_->pageCount()) {
        model_->eraseAlong(viewportToPage(model_->erasing()->page(), point));
        autoscroll(point);
        refreshOverlay();
        return;
    }
    if (gesture_) {
        const QPointF now = viewportToPage(gesture_->page, point);
        if (model_ && model_->tool() == AnnotationTool::pen) {
            if (distance(now, gesture_->points.back()) < kPenStep) return;
            gesture_->points.push_back(now);
        } else {
            gesture_->points = {gesture_->points.front(), now};
        }
        autoscroll(point);
        refreshOverlay();
        return;
    }
    platformMouseMove(event);
}

void TavoPDFView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return platformMouseRelease(event);
    if (forms.designDragging && forms.designDragging()) {
        if (forms.designMouseUp) forms.designMouseUp();
        return;
    }
    if (editDrag_) {
        endAnnotationDrag();
        return;
    }
    if (marquee_) {
        const Marquee m = *marquee_;
        marquee_.reset();
        refreshOverlay();
        if (!document_ || !model_) return;
        const QRectF area = QRectF(m.start, m.end).normalized().adjusted(-1, -1, 1, 1);
        const auto taken = model_->annotationsIn(area, m.page);
        model_->setTool(AnnotationTool::select);
        model_->setSelection(taken);
        return;
    }
    if (groupDrag_) {
        const GroupDrag drag = *groupDrag_;
        groupDrag_.reset();
        refreshOverlay();
        if (model_ && std::hypot(drag.offset.width(), drag.offset.height()) > 0.5) model_->moveGroup(drag.offset);
        return;
    }
    if (model_ && model_->erasing()) {
        model_->finishErasing();
        refreshOverlay();
        return;
    }
    if (gesture_) {
        const Gesture g = std::move(*gesture_);
        gesture_.reset();
        refreshOverlay();
        finish(g);
        return;
    }
    platformMouseRelease(event);
    if (model_ && isMarkupTool(model_->tool())) applyMarkupToSelection();
}

void TavoPDFView::finish(const Gesture& g) {
    if (!model_ || !document_ || g.points.empty()) return;
    const QPointF first = g.points.front(), last = g.points.back();
    const double d = distance(first, last);
    const QRectF r = QRectF(first, last).normalized();
    const AnnotationTool tool = model_->tool();
    auto width = [this, tool] {
        auto found = model_->toolLineWidths().find(tool);
        return found == model_->toolLineWidths().end() ? 2.0 : found->second;
    };
    const QString action = QStringLiteral("Add ") + title(tool);
    switch (tool) {
    case AnnotationTool::rectangle:
    case AnnotationTool::ellipse:
        if (d < kMinimumDrag || r.width() < kMinimumSide || r.height() < kMinimumSide) return;
        model_->addAnnotation(action, g.page,
                              AnnotationSpec{AnnotationSpec::ShapeBox{tool == AnnotationTool::ellipse
                                                                          ? AnnotationSpec::Shape::ellipse
                                                                          : AnnotationSpec::Shape::rectangle,
                                                                      r, width(), std::nullopt}});
        return;
    case AnnotationTool::line:
    case AnnotationTool::arrow:
        if (d < kMinimumDrag) return;
        model_->addAnnotation(action, g.page,
                              AnnotationSpec{AnnotationSpec::Line{first, last, width(), tool == AnnotationTool::arrow}});
        return;
    case AnnotationTool::pen: model_->addPenStroke(g.points, g.page); return;
    case AnnotationTool::stamp:
        if (model_->pendingStamp()) model_->placeStamp(stampRect(first, last), g.page, StampLibrary::shared());
        return;
    case AnnotationTool::signature:
        if (model_->pendingSignature()) model_->placeSignature(signatureRect(first, last), g.page);
        return;
    default: return;
    }
}

void TavoPDFView::applyMarkupToSelection() {
    if (!model_) return;
    switch (model_->tool()) {
    case AnnotationTool::highlight: markupSelection(AnnotationSpec::Markup::highlight); return;
    case AnnotationTool::underline: markupSelection(AnnotationSpec::Markup::underline); return;
    case AnnotationTool::strikeOut: markupSelection(AnnotationSpec::Markup::strikeOut); return;
    default: return;
    }
}

void TavoPDFView::updateCursor(const QPointF& viewPoint) {
    if (!model_) return;
    if (model_->designingForm()) {
        // With a field tool the crosshair shows, the arrow over fields.
        if (model_->formTool() == FormTool::select) viewport()->unsetCursor();
        else if (forms.isOnField) viewport()->setCursor(forms.isOnField(viewPoint) ? Qt::ArrowCursor : Qt::CrossCursor);
        return;
    }
    switch (model_->tool()) {
    case AnnotationTool::select:
    case AnnotationTool::highlight:
    case AnnotationTool::underline:
    case AnnotationTool::strikeOut: viewport()->unsetCursor(); return;
    case AnnotationTool::text: viewport()->setCursor(Qt::IBeamCursor); return;
    default: viewport()->setCursor(Qt::CrossCursor); return;
    }
}

void TavoPDFView::platformMousePress(QMouseEvent* event) {
    pressedOnLink_ = false;
    if (event->button() == Qt::LeftButton && document_)
        if (const auto at = pagePointAt(event->position()); at && document_->linkAt(at->first, at->second)) {
            pressedOnLink_ = true;
            event->accept();
            return;
        }
    textMousePress(event);
}

void TavoPDFView::platformMouseMove(QMouseEvent* event) {
    if (!pressedOnLink_) textMouseMove(event);
}

void TavoPDFView::platformMouseRelease(QMouseEvent* event) {
    if (!pressedOnLink_ || event->button() != Qt::LeftButton || !document_) return textMouseRelease(event);
    pressedOnLink_ = false;
    const auto at = pagePointAt(event->position());
    if (!at) return;
    const auto link = document_->linkAt(at->first, at->second);
    if (!link) return;
    if (link->page >= 0) {
        goToPage(link->page);
        return;
    }
    // Addresses in a document open only in the browser or the e-mail program.
    const QUrl url(link->uri);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                          scheme == QLatin1String("mailto")))
        QDesktopServices::openUrl(url);
}

bool TavoPDFView::hasSelectedText() const {
    return document_ && !selection_.isEmpty() && !selection_.string(*document_).trimmed().isEmpty();
}
