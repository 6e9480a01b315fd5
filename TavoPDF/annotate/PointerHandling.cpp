// Pointer handling of the PDF view by tool and mode: every press, drag and release
// first goes to the view's own gestures (drawing, selecting an area, dragging a group
// or the selected annotation, erasing, the form modes); what no tool takes goes on
// to the view's text selection and links.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationOverlay.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "library/LibraryModel.hpp"
#include "library/StampLibrary.hpp"
#include "session/DocumentViewModel.hpp"

#include <QMouseEvent>

#include <cmath>

namespace {

constexpr double kKnobReach = 4;      // the knob's square grows by this much for hits
// Both limits are in page space, so the zoom does not change what counts as a drawing: a drag from
// (100, 100) to (102, 103) is about 3.6 long and leaves nothing behind.
constexpr double kMinimumDrag = 4;    // page points: shorter shapes and lines are no drawing
constexpr double kMinimumSide = 2;    // page points of a shape's side
constexpr double kPenStep = 0.5;      // page points between pen points

// These tools draw no gesture of their own. They work on the view's text selection, so presses and
// releases must reach the view before the markup is applied.
bool isMarkupTool(AnnotationTool tool) {
    return tool == AnnotationTool::highlight || tool == AnnotationTool::underline || tool == AnnotationTool::strikeOut;
}

double distance(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

// True means the press is used up; false leaves it to the view. Open editors are ended before
// anything is looked up, since ending a text box can write to the document and change what lies
// under the pointer.
bool AnnotationInteraction::mousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !model_) return false;
    const QPointF point = event->position();
    view_->finishFieldEditing();
    endTextBoxEditing();
    // The form design mode took the press before this.
    if (designingForm()) return true;
    // Read only after endTextBoxEditing: committing an existing box can switch the tool to select,
    // and this same press then has to act as a select press.
    const AnnotationTool tool = model_->tool();
    const auto at = view_->pagePointAt(point);
    switch (tool) {
    case AnnotationTool::select: return selectToolPress(point, event);
    case AnnotationTool::highlight:
    case AnnotationTool::underline:
    case AnnotationTool::strikeOut:
        // The view takes the press first, and the markup goes to whatever selection that leaves. A
        // selection made by dragging gets its markup in mouseRelease instead.
        view_->platformMousePress(event);
        applyMarkupToSelection();
        return true;
    case AnnotationTool::note: addNoteAt(point); return true;
    case AnnotationTool::text:
        // With no page under the pointer there is nowhere to put a box, but the press still counts
        // as taken, so this tool never starts a text selection.
        if (!at) return true;
        if (const auto hit = annotationHit(point)) {
            const auto a = annotations().annotation(*hit);
            // Pressing on an existing text box reopens it instead of stacking a second one on top.
            // A hit on another kind of annotation is ignored and a new box starts there.
            if (a && a->subtype == QLatin1String("FreeText")) {
                beginTextBox(*hit);
                return true;
            }
        }
        beginTextBox(at->second, at->first);
        return true;
    case AnnotationTool::eraser:
        if (!at || !view_->document()) return true;
        view_->setFocus(Qt::MouseFocusReason);
        // Opens an erasing pass tied to this page. mouseMove feeds it points and mouseRelease
        // finishes it, so the pass lives in the annotations object and not in a member here.
        annotations().beginErasing(at->second, at->first, view_->scaleFactor());
        refresh();
        return true;
    case AnnotationTool::selectArea:
        if (!at) return true;
        view_->setFocus(Qt::MouseFocusReason);
        marquee_ = Marquee{at->first, at->second, at->second};
        refresh();
        return true;
    default:
        if (!at) return true;
        // A new pen stroke holds back the pause that would write the pending ones.
        if (tool == AnnotationTool::pen) annotations().stopInkTimer();
        // The gesture keeps the page of its first point until release. The pen adds points to the
        // list; other tools hold at most two, the start and the current end.
        gesture_ = Gesture{at->first, {at->second}};
        refresh();
        return true;
    }
}

// Opens the annotation for editing: the box editor for FreeText, editNote for the rest. A double
// click on nothing, or one with Shift held, returns false, though open editors have been ended by
// then.
bool AnnotationInteraction::mouseDoubleClick(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && model_ && !designingForm() &&
        model_->tool() == AnnotationTool::select) {
        view_->finishFieldEditing();
        endTextBoxEditing();
        if (const auto hit = annotationHit(event->position()); hit && !(event->modifiers() & Qt::ShiftModifier)) {
            model_->setSelectedAnnotation(*hit);
            const auto a = annotations().annotation(*hit);
            if (a && a->subtype == QLatin1String("FreeText")) beginTextBox(*hit);
            else annotations().editNote(*hit);
            return true;
        }
    }
    return false;
}

// Tries its targets in a fixed order: Shift toggle, group member, knob, handles, plain hit, empty
// page. Moving one of these steps changes which target wins where they overlap.
bool AnnotationInteraction::selectToolPress(const QPointF& point, QMouseEvent* event) {
    const auto hit = annotationHit(point);
    if ((event->modifiers() & Qt::ShiftModifier) && hit) {
        model_->toggleSelection(*hit);
        return true;
    }
    const auto& group = model_->selectedGroup();
    // Comes before the plain hit so that pressing one member drags the whole group; the later
    // branch would reduce the selection to that one annotation. The page is checked against the
    // document because a hit can only be converted on a page that exists.
    if (hit && std::find(group.begin(), group.end(), *hit) != group.end() && view_->document() &&
        hit->page < view_->document()->pageCount()) {
        view_->setFocus(Qt::MouseFocusReason);
        groupDrag_ = GroupDrag{hit->page, view_->viewportToPage(hit->page, point), QSizeF(0, 0)};
        return true;
    }
    // The knob and handles of the selected annotation go before the plain hit, so a handle lying
    // over another annotation is still grabbed and the selection does not jump.
    if (const auto& selected = model_->selectedAnnotation()) {
        // Tested in viewport pixels. A knob 10 pixels wide takes hits over 18, the reach being
        // added on both sides.
        if (const auto k = knob(*selected); k && k->adjusted(-kKnobReach, -kKnobReach, kKnobReach, kKnobReach).contains(point)) {
            view_->setFocus(Qt::MouseFocusReason);
            beginRotation(*selected, point);
            return true;
        }
        for (const auto& [handle, square] : handles(*selected))
            if (square.contains(point)) {
                view_->setFocus(Qt::MouseFocusReason);
                beginAnnotationDrag(*selected, handle, point);
                return true;
            }
    }
    if (hit) {
        // Selecting and starting the drag in one press lets an unselected annotation be moved
        // without a click beforehand. No handle is given, unlike in the loop above.
        model_->setSelectedAnnotation(*hit);
        view_->setFocus(Qt::MouseFocusReason);
        beginAnnotationDrag(*hit, std::nullopt, point);
        return true;
    }
    // Empty page: the selection is dropped and false lets the view start a text selection or
    // follow a link.
    model_->setSelection({});
    return false;
}

void AnnotationInteraction::addNoteAt(const QPointF& point) {
    // The page point is fixed before the text is asked for, so scrolling meanwhile cannot shift
    // the note. No answer or an empty one adds nothing.
    const auto at = view_->pagePointAt(point);
    if (!at || !view_->document()) return;
    const std::optional<QString> text = annotations().askForNoteText(QStringLiteral("Add Note"), QString());
    if (!text || text->isEmpty()) return;
    annotations().addAnnotation(QStringLiteral("Add Note"), at->first, AnnotationSpec{AnnotationSpec::Note{at->second, *text}});
}

// With the left button down, the running drag is found by testing each state in turn. mouseRelease
// tests them in the same order, and the two must stay matched so that the drag being moved is the
// one that gets ended.
bool AnnotationInteraction::mouseMove(QMouseEvent* event) {
    const QPointF point = event->position();
    const auto& document = view_->document();
    if (!(event->buttons() & Qt::LeftButton)) {
        view_->platformMouseMove(event);
        // Set after the view has handled the move, so the tool's cursor has the last word.
        updateCursor(point);
        return true;
    }
    if (editDrag_) {
        continueAnnotationDrag(point, event->modifiers() & Qt::ShiftModifier);
        return true;
    }
    if (marquee_) {
        // Converted on the page where the drag began, even when the pointer is over another one,
        // so both corners share one coordinate space.
        marquee_->end = view_->viewportToPage(marquee_->page, point);
        view_->autoscroll(point);
        refresh();
        return true;
    }
    if (groupDrag_) {
        const QPointF now = view_->viewportToPage(groupDrag_->page, point);
        // Always the whole way from the start, not a sum of steps, so rounding cannot build up:
        // from (100, 200) to (130, 190) gives (30, -10).
        groupDrag_->offset = QSizeF(now.x() - groupDrag_->start.x(), now.y() - groupDrag_->start.y());
        view_->autoscroll(point);
        refresh();
        return true;
    }
    if (model_ && annotations().erasing() && document && annotations().erasing()->page() < document->pageCount()) {
        annotations().eraseAlong(view_->viewportToPage(annotations().erasing()->page(), point));
        view_->autoscroll(point);
        refresh();
        return true;
    }
    if (gesture_) {
        const QPointF now = view_->viewportToPage(gesture_->page, point);
        if (model_ && model_->tool() == AnnotationTool::pen) {
            // Distance is taken from the last point kept, so slow moves still add up: 0.3 away is
            // skipped, but 0.6 away from that same point is kept.
            if (distance(now, gesture_->points.back()) < kPenStep) return true;
            gesture_->points.push_back(now);
        } else {
            // Shapes and lines need only their two ends, so each move replaces the previous end.
            gesture_->points = {gesture_->points.front(), now};
        }
        view_->autoscroll(point);
        refresh();
        return true;
    }
    return false;
}

bool AnnotationInteraction::mouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return false;
    if (editDrag_) {
        endAnnotationDrag();
        return true;
    }
    if (marquee_) {
        const Marquee m = *marquee_;
        marquee_.reset();
        refresh();
        if (!view_->document() || !model_) return true;
        // Normalizing allows a drag in any direction, and the extra point on each side gives a
        // plain click some area: at (50, 50) it searches from (49, 49) to (51, 51).
        const QRectF area = QRectF(m.start, m.end).normalized().adjusted(-1, -1, 1, 1);
        const auto taken = annotations().annotationsIn(area, m.page);
        // Group drags start only under the select tool, so switching to it lets what was caught be
        // moved at once.
        model_->setTool(AnnotationTool::select);
        model_->setSelection(taken);
        return true;
    }
    if (groupDrag_) {
        // What was dragged or drawn stays shown while its edit runs (the pointer waits).
        const GroupDrag drag = *groupDrag_;
        refresh();
        // A click on a member with a little jitter is no move: an offset of (0.3, 0.3) is about
        // 0.42 long and changes nothing.
        if (model_ && std::hypot(drag.offset.width(), drag.offset.height()) > 0.5) annotations().moveGroup(drag.offset);
        groupDrag_.reset();
        refresh();
        return true;
    }
    if (model_ && annotations().erasing()) {
        annotations().finishErasing();
        refresh();
        return true;
    }
    if (gesture_) {
        const Gesture g = *gesture_;
        refresh();
        finish(g);
        // Cleared only after finish, which may have copied the gesture into landing_. The drawing
        // thus passes from one to the other without a frame in which neither shows it.
        gesture_.reset();
        refresh();
        return true;
    }
    // The view completes its text selection first; the markup tools then read it.
    view_->platformMouseRelease(event);
    if (model_ && isMarkupTool(model_->tool())) applyMarkupToSelection();
    return true;
}

// Turns a finished gesture into an edit by tool. Returning early drops the gesture without a
// trace. Pen, stamp and signature have no length test, so a single click with them goes through
// with equal first and last points.
void AnnotationInteraction::finish(const Gesture& g) {
    if (!model_ || !view_->document() || g.points.empty()) return;
    const QPointF first = g.points.front(), last = g.points.back();
    const double d = distance(first, last);
    const QRectF r = QRectF(first, last).normalized();
    const AnnotationTool tool = model_->tool();
    auto width = [this, tool] {
        auto found = annotations().toolLineWidths().find(tool);
        return found == annotations().toolLineWidths().end() ? 2.0 : found->second;
    };
    const QString action = QStringLiteral("Add ") + title(tool);
    switch (tool) {
    case AnnotationTool::rectangle:
    case AnnotationTool::ellipse:
        // Length alone is not enough for a box: a drag 50 wide and 1 high passes the first test
        // but fails on height.
        if (d < kMinimumDrag || r.width() < kMinimumSide || r.height() < kMinimumSide) return;
        annotations().addAnnotation(action, g.page,
                                    AnnotationSpec{AnnotationSpec::ShapeBox{tool == AnnotationTool::ellipse
                                                                                ? AnnotationSpec::Shape::ellipse
                                                                                : AnnotationSpec::Shape::rectangle,
                                                                            r, width(), std::nullopt}},
                                    CoreBridge::rgb(annotations().currentColor()), 1.0, showUntilLanded(g));
        return;
    case AnnotationTool::line:
    case AnnotationTool::arrow:
        // Only the length counts here, since a level or upright line rightly has no height or
        // width.
        if (d < kMinimumDrag) return;
        annotations().addAnnotation(action, g.page,
                                    AnnotationSpec{AnnotationSpec::Line{first, last, width(), tool == AnnotationTool::arrow}},
                                    CoreBridge::rgb(annotations().currentColor()), 1.0, showUntilLanded(g));
        return;
    case AnnotationTool::pen: annotations().addPenStroke(g.points, g.page); return;
    case AnnotationTool::stamp: {
        LibraryModel& library = libraryModel();
        const CoreBridge::RgbColor colour = CoreBridge::rgb(annotations().currentColor());
        if (library.pendingStamp()) library.placeStamp(stampRect(first, last), g.page, StampLibrary::shared(), colour);
        return;
    }
    case AnnotationTool::signature: {
        LibraryModel& library = libraryModel();
        const CoreBridge::RgbColor colour = CoreBridge::rgb(annotations().currentColor());
        if (library.pendingSignature()) library.placeSignature(signatureRect(first, last), g.page, colour);
        return;
    }
    default: return;
    }
}

// Keeps the drawn shape on screen until its edit reports back, then clears it, whether or not the
// edit was applied. The serial protects a later drawing: if shape 2 is drawn before shape 1 lands,
// the callback of 1 finds landings_ at 2 and leaves landing_ alone.
std::function<void(bool applied)> AnnotationInteraction::showUntilLanded(const Gesture& gesture) {
    landing_ = gesture;
    // The tool is stored with the shape because the user may pick another before the edit lands.
    landing_->tool = model_ ? model_->tool() : AnnotationTool::select;
    return [self = QPointer<AnnotationInteraction>(this), serial = ++landings_](bool) {
        if (!self || self->landings_ != serial) return;
        self->landing_.reset();
        self->refresh();
    };
}

void AnnotationInteraction::applyMarkupToSelection() {
    if (!model_) return;
    switch (model_->tool()) {
    case AnnotationTool::highlight: markupSelection(AnnotationSpec::Markup::highlight); return;
    case AnnotationTool::underline: markupSelection(AnnotationSpec::Markup::underline); return;
    case AnnotationTool::strikeOut: markupSelection(AnnotationSpec::Markup::strikeOut); return;
    default: return;
    }
}

void AnnotationInteraction::updateCursor(const QPointF& viewPoint) {
    if (!model_) return;
    // The form design mode sets its own.
    if (designingForm()) return;
    switch (model_->tool()) {
    case AnnotationTool::select:
    case AnnotationTool::highlight:
    case AnnotationTool::underline:
    // Gives the viewport back the cursor it inherits from its parent widget, in place of one set
    // by an earlier tool.
    case AnnotationTool::strikeOut: view_->viewport()->unsetCursor(); return;
    case AnnotationTool::text: view_->viewport()->setCursor(Qt::IBeamCursor); return;
    default: view_->viewport()->setCursor(Qt::CrossCursor); return;
    }
}

