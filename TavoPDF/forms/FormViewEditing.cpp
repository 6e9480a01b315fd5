/*
 * Lets the user design and fill in form fields on the pages of a TavoPDFView. In design mode a
 * press starts a drag held in drag_, moves update it, and the release hands the model one finished
 * change. Otherwise a click toggles a box, opens a menu, or puts a FieldEditor over a text widget,
 * and finishEditing sends the typed value. At most one editor is current, so whatever opens the
 * next must finish the last first. Fields change through FormsModel alone, whose formStateChanged
 * brings a repaint. Widget rectangles are in page points with y up and are mapped to the viewport
 * when needed.
 */
#include "forms/FormViewEditing.hpp"

#include "annotate/AnnotationInteraction.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FormWidgets.hpp"
#include "forms/FormsModel.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QActionGroup>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace {

constexpr double kHandleSize = 8;     // view points, at any zoom
constexpr double kHandleReach = 2;    // how far handles outside a small widget reach in
constexpr double kMinimumSide = 6;    // page points of a resized widget
constexpr double kClickSize = 4;      // page points: a smaller drawing is a click
constexpr double kHitSlack = 2;
// Page points kept clear around a widget that is scrolled into sight for editing.
constexpr double kEditorScrollMargin = 40;
constexpr double kBadgeHeight = 13;

// The viewport's y runs down; drags are worked with y up, as on the page.
QPointF up(const QPointF& p) { return QPointF(p.x(), -p.y()); }
// The edge lowest on screen has the largest y, so it becomes the smallest: y from 10 to 30 turns
// into -30 to -10. In the result, top() is the visually lower edge.
QRectF up(const QRectF& r) { return QRectF(r.x(), -r.bottom(), r.width(), r.height()); }
// The way back from up(). A resize can turn a rectangle inside out, so it is normalized before its
// edges are swapped.
QRectF down(const QRectF& r) {
    const QRectF n = r.normalized();
    return QRectF(n.x(), -n.bottom(), n.width(), n.height());
}

// These kinds stay square: they are drawn and resized with equal sides and have corner handles
// only.
bool squareKind(FormFieldInfo::Kind kind) {
    return kind == FormFieldInfo::Kind::checkbox || kind == FormFieldInfo::Kind::radio;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

QColor accent() { return ThemeStore::shared().accent(); }

// Badges are both measured and drawn with this font, so their widths fit the numbers.
QFont badgeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(8.5);
    font.setBold(true);
    return font;
}

}  // namespace

// An edge has to move by more than half a page point to count. A press that shakes the widget by
// 0.4 is therefore no edit, while 0.6 is.
bool FieldDrag::changed() const {
    const QRectF a = original.normalized(), b = current.normalized();
    return std::abs(a.left() - b.left()) > 0.5 || std::abs(a.top() - b.top()) > 0.5 ||
           std::abs(a.right() - b.right()) > 0.5 || std::abs(a.bottom() - b.bottom()) > 0.5;
}

// The model may be null. The object is then still registered with the view, but no signals are
// connected and its handlers do nothing.
FormViewEditing::FormViewEditing(TavoPDFView* view, DocumentViewModel* model)
    : QObject(view), view_(view), model_(model ? &model->feature<FormsModel>() : nullptr) {
    view->addInteraction(this);
    view->viewport()->installEventFilter(this);
    if (!model) return;
    // An edit commits what the open editor holds first, as an edit of its own.
    connect(model, &DocumentViewModel::aboutToEdit, this, [this] { finishEditing(FieldEditor::Movement::none); });
    // A half-typed value belongs to the version being replaced, unless the editor
    // was opened after the change that made the new one was asked for (the value
    // committed on Tab, landing while the next field is typed in); when that change
    // turned pages the value typed is committed rather than left over a moved field.
    connect(model, &DocumentViewModel::aboutToDisplay, this, [this, model] {
        // Of the answers, stay leaves an open editor alone, keep closes it and commits its text,
        // and anything else closes it and drops the text.
        const auto over = model->openEditorOverShown(editorOpenedAfter_);
        if (editor_ && over == DocumentViewModel::OpenEditor::stay) return;
        finishEditing(FieldEditor::Movement::none, over != DocumentViewModel::OpenEditor::keep);
    });
    // Reactions come after the change has been announced, never inside it.
    connect(model_, &FormsModel::formStateChanged, this, &FormViewEditing::followState, Qt::QueuedConnection);
}

FormViewEditing::~FormViewEditing() {
    // An open editor is the view's child: it goes (unsaved) with this, not later.
    delete editor_.data();
    view_->viewport()->removeEventFilter(this);
    view_->removeInteraction(this);
}

// The mode is read from the session's NavigationModel each time, so there is no copy here to fall
// out of step.
bool FormViewEditing::designing() const {
    FormsModel* model = model_;
    return model && model->session().feature<NavigationModel>().designingForm();
}

// The tool can change while the pointer rests, so the cursor is worked out from where the pointer
// is now instead of at the next move.
void FormViewEditing::followState() {
    if (AnnotationInteraction* interaction = AnnotationInteraction::of(view_)) interaction->followState();
    if (designing()) updateDesignCursor(view_->viewport()->mapFromGlobal(QCursor::pos()));
    refresh();
}

// Returns whether the press was used. In design mode each left press is, blank page included; when
// filling in, only one that lands on a form widget.
bool FormViewEditing::mousePress(QMouseEvent* event) {
    FormsModel* model = model_;
    if (event->button() != Qt::LeftButton || !model) return false;
    const AnnotationTool tool = model->session().tool();
    const bool markup = tool == AnnotationTool::highlight || tool == AnnotationTool::underline ||
                        tool == AnnotationTool::strikeOut;
    // Fields can be filled in with the select tool and with the three text markup tools. With any
    // other tool the press is declined before an open editor is touched.
    if (!designing() && tool != AnnotationTool::select && !markup) return false;
    // A press commits what every in-place editor holds first.
    view_->finishFieldEditing();
    view_->finishEditing();
    if (designing()) {
        mouseDown(event->position());
        return true;
    }
    return handleFormClick(event->position());
}

// Without the left button this is hovering: the cursor is updated, but the move is not claimed.
// With it, the move is claimed only when a press here began a drag.
bool FormViewEditing::mouseMove(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        if (designing()) updateDesignCursor(event->position());
        return false;
    }
    if (!drag_) return false;
    mouseDragged(event->position(), event);
    return true;
}

bool FormViewEditing::mouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag_) return false;
    mouseUp();
    return true;
}

// Design keys come first. keyDown does not take Tab, so Tab reaches the text fields in both modes.
bool FormViewEditing::keyPress(QKeyEvent* event) {
    if (!model_) return false;
    if (designing() && keyDown(event)) return true;
    if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) return false;
    // Shift+Tab can arrive as Backtab or as Tab with the modifier; both go backwards.
    return beginTabEditing((event->modifiers() & Qt::ShiftModifier) || event->key() == Qt::Key_Backtab);
}

// Outside design mode the key is declined, so letters keep their other uses.
bool FormViewEditing::toolKey(QChar key) {
    FormsModel* model = model_;
    if (!model || !designing()) return false;
    const auto tool = formToolForKey(key);
    if (!tool) return false;
    model->setFormTool(*tool);
    return true;
}

void FormViewEditing::paint(QPainter& painter) {
    if (!model_) return;
    // Drawn in both modes, and first, so that frames, badges and names lie over the tinted rows.
    drawListSelections(painter);
    if (designing()) drawFormDesign(painter);
    else drawFieldHighlights(painter);
}

// Its drawing's extent is not tracked: all of the overlay is drawn again.
void FormViewEditing::refresh() { view_->overlay()->update(); }

// Only the editor is a real widget with a place of its own. Everything painted is mapped from page
// space at each paint.
void FormViewEditing::pagesMoved() { placeEditor(); }

void FormViewEditing::finishFieldEditing(bool cancel) { finishEditing(FieldEditor::Movement::none, cancel); }

bool FormViewEditing::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::Leave)
        return QObject::eventFilter(watched, event);
    // Stays empty for a Leave event or a move off the fields, which is how the hover is cleared.
    // The event itself is passed on in any case.
    std::optional<FieldRef> under;
    FormsModel* model = model_;
    // Hovering never waits for a new version's fields.
    if (designing() && event->type() == QEvent::MouseMove && view_->document() && model->formRead())
        if (const auto at = view_->pagePointAt(static_cast<QMouseEvent*>(event)->position()))
            under = model->designHit(at->second, at->first);
    // Moves come in quick succession, so the overlay is repainted only when another widget, or
    // none, comes under the pointer.
    if (under != hovered_) {
        hovered_ = under;
        view_->refreshOverlay();
    }
    return QObject::eventFilter(watched, event);
}

FormViewEditing* FormViewEditing::of(const TavoPDFView* view) {
    return view ? view->findInteraction<FormViewEditing>() : nullptr;
}

// A widget's page number is checked against the shown document before it is narrowed to int and
// mapped.
bool FormViewEditing::onPage(qint64 page) const {
    const auto& document = view_->document();
    return document && page >= 0 && page < document->pageCount();
}

// -- Design mode

void FormViewEditing::updateDesignCursor(const QPointF& viewPoint) {
    FormsModel* model = model_;
    if (!model) return;
    // With a field tool the crosshair shows, the arrow over fields.
    if (model->formTool() == FormTool::select) view_->viewport()->unsetCursor();
    else view_->viewport()->setCursor(isOnField(viewPoint) ? Qt::ArrowCursor : Qt::CrossCursor);
}

// The widget's rectangle in page points. A reference is a field name and an index, so one kept
// across a change may no longer match; it then gives nothing.
std::optional<QRectF> FormViewEditing::fieldRect(const FieldRef& ref) const {
    FormsModel* model = model_;
    if (!model) return std::nullopt;
    const auto field = model->fieldInfo(ref);
    if (!field || ref.widget < 0 || ref.widget >= qint64(field->widgets.size())) return std::nullopt;
    return field->widgets[size_t(ref.widget)].rect;
}

// The same lookup in viewport coordinates, which also needs the widget's page to be in the shown
// document.
std::optional<QRectF> FormViewEditing::fieldViewRect(const FieldRef& ref) const {
    FormsModel* model = model_;
    if (!model) return std::nullopt;
    const auto field = model->fieldInfo(ref);
    if (!field || ref.widget < 0 || ref.widget >= qint64(field->widgets.size())) return std::nullopt;
    const auto& widget = field->widgets[size_t(ref.widget)];
    if (!onPage(widget.page)) return std::nullopt;
    return view_->pageToViewport(int(widget.page), widget.rect.normalized());
}

std::vector<std::pair<AnnotationDrag::Handle, QRectF>> FormViewEditing::fieldHandles(const FieldRef& ref) const {
    std::vector<std::pair<AnnotationDrag::Handle, QRectF>> out;
    const auto r = fieldViewRect(ref);
    const auto field = r ? model_->fieldInfo(ref) : std::nullopt;
    if (!field) return out;
    const bool cornersOnly = squareKind(field->kind);
    // Handles of a widget too small to show between them sit outside its edges
    // (reaching 2 points in, so that a press on the corner still takes them), and
    // a small check box stays in sight when selected.
    const double outX = r->width() < 3 * kHandleSize ? kHandleSize / 2 - kHandleReach : 0;
    // A widget 12 high is below the limit of 24, so its handles are centred 2 points outside: each
    // runs from 6 outside the edge to 2 inside, which leaves 8 clear between them. From 24 up they
    // are centred on the edge.
    const double outY = r->height() < 3 * kHandleSize ? kHandleSize / 2 - kHandleReach : 0;
    for (const AnnotationDrag::Handle& h : AnnotationDrag::Handle::all()) {
        // A handle in the middle of an edge would pull one side alone, so square kinds get corners
        // only.
        if (cornersOnly && (h.x == 0 || h.y == 0)) continue;
        // The page's minimum y is the viewport's bottom.
        const double x = h.x < 0 ? r->left() - outX : h.x > 0 ? r->right() + outX : r->center().x();
        const double y = h.y < 0 ? r->bottom() + outY : h.y > 0 ? r->top() - outY : r->center().y();
        out.emplace_back(h, QRectF(x - kHandleSize / 2, y - kHandleSize / 2, kHandleSize, kHandleSize));
    }
    return out;
}

// What a press takes is tried in a fixed order: a handle of the selected widget, then any field
// under the pointer, then a new field if a field tool is on. Pressing an existing field with a
// field tool therefore selects it instead of drawing over it. With the select tool, blank page
// clears the selection.
void FormViewEditing::mouseDown(const QPointF& v) {
    FormsModel* model = model_;
    if (!model) return;
    view_->setFocus(Qt::MouseFocusReason);
    const auto at = view_->pagePointAt(v);
    if (!at || !view_->document()) {
        // A press beside the pages clears the selection too.
        model->setSelectedField(std::nullopt);
        return;
    }
    const auto [pageIndex, p] = *at;
    auto squareOf = [model](const FieldRef& ref) {
        const auto field = model->fieldInfo(ref);
        return field && squareKind(field->kind);
    };
    if (const auto& selected = model->selectedField()) {
        if (const auto rect = fieldRect(*selected)) {
            // Handles are tried before other fields because they can stick out of their widget and
            // lie over a neighbour. They are tested in viewport points, while the drag keeps its
            // start in page points.
            for (const auto& [handle, square] : fieldHandles(*selected)) {
                if (!square.contains(v)) continue;
                drag_ = FieldDrag{pageIndex, *selected, std::nullopt, handle, p, *rect, *rect, squareOf(*selected)};
                return;
            }
        }
    }
    if (const auto hit = model->designHit(p, pageIndex)) {
        if (const auto rect = fieldRect(*hit)) {
            model->setSelectedField(*hit);
            drag_ = FieldDrag{pageIndex, *hit, std::nullopt, std::nullopt, p, *rect, *rect, squareOf(*hit)};
            return;
        }
    }
    const FormTool tool = model->formTool();
    if (tool != FormTool::select) {
        const bool square = tool == FormTool::checkbox || tool == FormTool::radio;
        // A new field has a tool and no reference, where the drags above have a reference and no
        // tool; mouseDragged and mouseUp tell them apart by that. The rectangle starts empty, so a
        // press without a drag reaches mouseUp as a click.
        drag_ = FieldDrag{pageIndex, std::nullopt, tool, std::nullopt, p, QRectF(p, QSizeF(0, 0)),
                          QRectF(p, QSizeF(0, 0)), square};
        view_->refreshOverlay();
        return;
    }
    model->setSelectedField(std::nullopt);
}

// Each move is worked out from the drag's start and original rectangle, not from the last step, so
// errors don't add up. The drag stays on the page where it began, even when the pointer is over
// another.
void FormViewEditing::mouseDragged(const QPointF& v, QMouseEvent*) {
    if (!drag_ || !onPage(drag_->pageIndex)) return;
    FieldDrag& drag = *drag_;
    const int page = drag.pageIndex;
    if (drag.creating) {
        const QPointF p = view_->viewportToPage(page, v);
        const QPointF s = drag.start;
        double w = std::abs(p.x() - s.x()), h = std::abs(p.y() - s.y());
        QRectF r(std::min(p.x(), s.x()), std::min(p.y(), s.y()), w, h);
        // The longer side wins and the corner pressed first stays put. From (100, 100) to (90,
        // 130) the sides are 10 and 30, so the square is 30 wide and runs from x 70 to 100 and
        // from y 100 to 130.
        if (drag.square) {
            const double side = std::max(w, h);
            r = QRectF(p.x() < s.x() ? s.x() - side : s.x(), p.y() < s.y() ? s.y() - side : s.y(), side, side);
        }
        drag.current = r;
    } else {
        const QRectF vr = up(view_->pageToViewport(page, drag.original));
        // The start is mapped from the page again at each move. If the view has scrolled since the
        // press, the start has moved with the page and the distance still comes out right.
        const QPointF s = up(view_->mapping(page).toView(drag.start) + view_->pageRect(page).topLeft());
        const QPointF to = up(v);
        const double dx = to.x() - s.x(), dy = to.y() - s.y();
        QRectF moved;
        if (!drag.handle) {
            moved = vr.translated(dx, dy);
        } else {
            const AnnotationDrag::Handle h = *drag.handle;
            // The minimum is in page points, so it grows with the zoom: 12 view points at a scale
            // of 2.
            const double m = view_->scaleFactor() * kMinimumSide;
            moved = h.movingEdges(vr, dx, dy);
            // The longer side sets both, and the corner opposite the handle stays in place. Take a
            // square from 0 to 20 both ways, its upper left handle pulled 10 left and 4 up: the
            // sides become 30 and 24, so the result is 30 square, from x -10 to 20 and y 0 to 30.
            if (drag.square) {
                const double w = std::abs(moved.width()), ht = std::abs(moved.height());
                double side = w > ht ? w : ht;
                if (side <= m) side = m;
                moved = QRectF(h.x < 0 ? vr.right() - side : moved.x(), h.y < 0 ? vr.bottom() - side : moved.y(),
                               side, side);
            }
            moved = h.atLeast(moved, vr, m);
        }
        // Undoes the mapping in reverse order: y down again, the page's corner taken off, then
        // back to page points.
        drag.current = view_->mapping(page).toPage(down(moved).translated(-view_->pageRect(page).topLeft()));
    }
    view_->autoscroll(v);
    view_->refreshOverlay();
}

void FormViewEditing::mouseUp() {
    FormsModel* model = model_;
    if (!drag_ || !model) return;
    // The drag is copied and cleared before the model is called, so a repaint that follows shows
    // the widget itself again and not the preview.
    const FieldDrag drag = *drag_;
    drag_.reset();
    view_->refreshOverlay();
    if (drag.ref) {
        // A press that hardly moved has already selected the field in mouseDown and is not made
        // into an edit.
        if (!drag.changed()) return;
        // The last argument tells a resize by a handle from a plain move.
        model->moveField(*drag.ref, drag.current.normalized(), drag.handle.has_value());
        return;
    }
    if (!drag.creating) return;
    QRectF r = drag.current.normalized();
    // Both sides must be small for a click, so a thin drawing of 3 by 40 still counts as drawn. A
    // click gives the tool's default size, hung from the point pressed: page y runs up, so the
    // height is taken off to put the upper left corner there.
    if (r.width() < kClickSize && r.height() < kClickSize) {
        const QSizeF size = defaultSize(*drag.creating);
        r = QRectF(drag.start.x(), drag.start.y() - size.height(), size.width(), size.height());
    }
    // The edges are rounded, not the size, so both sides land on whole points. From 10.4 to 30.6
    // becomes 10 to 31, a width of 21.
    const double x = std::round(r.left()), y = std::round(r.top());
    const QRectF whole(x, y, std::round(r.right()) - x, std::round(r.bottom()) - y);
    model->addField(*drag.creating, whole, drag.pageIndex);
}

bool FormViewEditing::keyDown(QKeyEvent* event) {
    FormsModel* model = model_;
    if (!model) return false;
    // A copy, because deleting or moving the field may change the model's own selection during the
    // call.
    const auto selected = model->selectedField();
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!selected) return false;
        model->deleteField(*selected, false);
        return true;
    case Qt::Key_Escape:
        // Escape goes back one step at a time: first to the select tool, then to no selection.
        if (model->formTool() != FormTool::select) model->setFormTool(FormTool::select);
        else model->setSelectedField(std::nullopt);
        view_->refreshOverlay();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // With nothing selected the arrow keys are declined and stay free for other uses.
        const auto rect = selected ? fieldRect(*selected) : std::nullopt;
        if (!rect) return false;
        // In page points, so a step is the same distance on paper at any zoom.
        const double step = (event->modifiers() & Qt::ShiftModifier) ? 10 : 1;
        QPointF by;
        switch (event->key()) {
        case Qt::Key_Left: by = {-step, 0}; break;
        case Qt::Key_Right: by = {step, 0}; break;
        // Page y runs up, so moving down is negative.
        case Qt::Key_Down: by = {0, -step}; break;
        default: by = {0, step}; break;
        }
        model->moveField(*selected, rect->normalized().translated(by), false);
        return true;
    }
    default: return false;
    }
}

// Looks in the same places as mouseDown, handles first and then fields, so the arrow shows just
// where a press would pick something up instead of drawing. Fields not yet read count as no field.
bool FormViewEditing::isOnField(const QPointF& v) const {
    FormsModel* model = model_;
    if (!model || !model->formRead()) return false;
    if (const auto& selected = model->selectedField())
        for (const auto& [handle, square] : fieldHandles(*selected))
            if (square.contains(v)) return true;
    const auto at = view_->pagePointAt(v);
    if (!at || !view_->document()) return false;
    return model->designHit(at->second, at->first).has_value();
}

QRectF FormViewEditing::tabBadgeRect(const QRectF& r, double textWidth) {
    // d is the badge's width; the upright placement measures with it, not with the height.
    const double d = std::max(kBadgeHeight, textWidth + 6);
    // The badge goes inside when the widget is at least two and a half badges wide, otherwise to
    // its left with a gap of 2. A text width of 5 gives d = 13, so the limit is 32.5.
    const double x = r.width() >= 2.5 * d ? r.left() + 2 : r.left() - d - 2;
    // Worked with y up from the page's view: the badge's lower edge d + 1.5 below
    // the widget's top, or d/2 below its middle.
    const double bottomBelowTop = r.height() >= d + 2 ? d + 1.5 : r.height() / 2 + d / 2;
    // With d = 13, a widget 20 high passes the limit of 15: the badge ends 14.5 below its top and
    // so starts 1.5 below it. One 12 high gives 6 + 6.5 = 12.5, which centres the badge on the
    // widget's middle.
    return QRectF(x, r.top() + bottomBelowTop - kBadgeHeight, d, kBadgeHeight);
}

namespace {

// Shared by designLabels, which measures names, and drawFormDesign, which draws them; with two
// different fonts the text would not fit its ground.
QFont labelFontOf(const QWidget* view) {
    QFont font = view->font();
    font.setPointSizeF(9);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

// Gathers the widgets in sight, in viewport coordinates, with their badges. drawFormDesign draws
// from this list and designLabels places names by it, so both agree on what is shown.
std::vector<FormViewEditing::ShownWidget> FormViewEditing::shownWidgets() const {
    std::vector<ShownWidget> shown;
    FormsModel* model = model_;
    if (!model || !view_->document()) return shown;
    const QFontMetricsF badgeMetrics(badgeFont());
    const QRectF bounds = view_->viewport()->rect();
    const bool draggingExisting = drag_ && drag_->ref;
    for (const FormFieldInfo& field : model->formFields()) {
        const bool radio = field.kind == FormFieldInfo::Kind::radio;
        for (size_t i = 0; i < field.widgets.size(); ++i) {
            const auto& widget = field.widgets[i];
            if (!onPage(widget.page)) continue;
            const QRectF r = view_->pageToViewport(int(widget.page), widget.rect.normalized());
            const FieldRef ref{field.name, qint64(i)};
            // The widget being moved or resized shows as the drag's preview only.
            if (!r.intersects(bounds) || (draggingExisting && *drag_->ref == ref)) continue;
            // tabIndex counts from 0, the badge from 1.
            const QString number = QString::number(widget.tabIndex + 1);
            // The last value says whether the widget may carry its field's name. A radio group is
            // named once, at its first button; widgets of other kinds each are.
            shown.push_back({ref, r, tabBadgeRect(r, badgeMetrics.horizontalAdvance(number)), number, radio,
                             i == 0 || !radio});
        }
    }
    return shown;
}

// Places names in two passes. The selected and hovered widgets get their full name whatever lies
// beneath; the rest get one only where it covers no other widget, badge or earlier label. Fields
// earlier in the list therefore win a contested spot.
std::vector<FormViewEditing::DesignLabel> FormViewEditing::designLabels() const {
    std::vector<DesignLabel> labels;
    FormsModel* model = model_;
    if (!model || !view_->document()) return labels;
    const QFontMetricsF metrics(labelFontOf(view_));
    const std::vector<ShownWidget> shown = shownWidgets();
    const double h = metrics.height();
    // The label ends 1 point above the rectangle. The extra 4 in width is the 2 points of padding
    // on each side that drawFormDesign takes off again.
    auto above = [h](const QRectF& r, double textWidth) { return QRectF(r.left(), r.top() - 1 - h, textWidth + 4, h); };
    // The selected and the hovered widget always say whose they are.
    std::vector<FieldRef> always;
    // During a drag neither is forced, and the dragged widget is not in the list at all.
    if (const auto& selected = model->selectedField(); selected && !drag_) always.push_back(*selected);
    if (hovered_ && !drag_ && (always.empty() || always.front() != *hovered_)) always.push_back(*hovered_);
    for (const FieldRef& ref : always)
        for (const ShownWidget& s : shown) {
            if (s.ref != ref) continue;
            // Above the handles of the selected widget.
            QRectF under = s.rect;
            // The first entry is the hovered widget when nothing is selected, so the selection is
            // checked as well; only a selected widget has handles to clear.
            if (ref == always.front() && model->selectedField() == ref)
                for (const auto& [handle, square] : fieldHandles(ref)) under |= square;
            labels.push_back({above(under, metrics.horizontalAdvance(ref.name)), ref.name});
        }
    for (const ShownWidget& s : shown) {
        if (!s.named || std::find(always.begin(), always.end(), s.ref) != always.end()) continue;
        const QString text = Forms::elidedFieldName(s.ref.name, metrics, std::max(s.rect.width() - 4, 0.0));
        // A name cut to "Ab…" has 3 characters and is left out, while a field really called "No"
        // matches its own name and stays.
        if (text.isEmpty() || (text != s.ref.name && text.size() < 4)) continue;  // at least "Abc…"
        const QRectF rect = above(s.rect, metrics.horizontalAdvance(text));
        auto covers = [&rect](const QRectF& other) { return other.intersects(rect); };
        bool clear = true;
        for (const ShownWidget& other : shown)
            clear = clear && !covers(other.badge) && (other.ref == s.ref || !covers(other.rect));
        for (const DesignLabel& placed : labels) clear = clear && !covers(placed.rect);
        if (clear) labels.push_back({rect, text});
    }
    return labels;
}

// Painted from the bottom up: widgets with their badges, names, the selection's handles, then the
// drag's preview.
void FormViewEditing::drawFormDesign(QPainter& p) const {
    FormsModel* model = model_;
    if (!model || !view_->document()) return;
    const QColor a = accent();
    const QFont badge = badgeFont();
    const auto& selected = model->selectedField();
    // A new version's fields are read on a worker and drawn when they arrive (the
    // overlay follows formStateChanged); a field being drawn shows meanwhile.
    const bool read = model->formRead();
    for (const ShownWidget& shown : read ? shownWidgets() : std::vector<ShownWidget>()) {
        QPainterPath path;
        if (shown.radio) path.addEllipse(shown.rect);
        else path.addRect(shown.rect);
        p.fillPath(path, withAlpha(a, 0.1));
        const bool isSelected = selected && *selected == shown.ref;
        p.strokePath(path, QPen(withAlpha(a, isSelected ? 1.0 : 0.55), isSelected ? 1.5 : 1.0));
        QPainterPath capsule;
        capsule.addRoundedRect(shown.badge, kBadgeHeight / 2, kBadgeHeight / 2);
        p.fillPath(capsule, withAlpha(a, 0.85));
        p.setFont(badge);
        p.setPen(Qt::white);
        p.drawText(shown.badge, Qt::AlignCenter, shown.number);
    }
    // Names on a light ground, so that they read over the page's own text.
    p.setFont(labelFontOf(view_));
    for (const DesignLabel& label : read ? designLabels() : std::vector<DesignLabel>()) {
        QPainterPath ground;
        ground.addRoundedRect(label.rect, 2, 2);
        p.fillPath(ground, QColor(255, 255, 255, 217));
        p.setPen(a);
        p.drawText(label.rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, label.text);
    }
    // Handles are left out during a drag, when the dashed preview stands for the widget.
    if (read && selected && !drag_) {
        for (const auto& [handle, square] : fieldHandles(*selected)) {
            p.fillRect(square, Qt::white);
            p.setPen(QPen(a, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRect(square);
        }
    }
    if (drag_ && onPage(drag_->pageIndex)) {
        const QRectF r = view_->pageToViewport(drag_->pageIndex, drag_->current.normalized());
        p.fillRect(r, withAlpha(a, 0.15));
        QPen dashed(a, 1.5);
        // Dash lengths count in pen widths, so dividing by the width of 1.5 gives dashes of 4
        // points and gaps of 3.
        dashed.setDashPattern({4 / 1.5, 3 / 1.5});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
}

void FormViewEditing::drawFieldHighlights(QPainter& p) const {
    FormsModel* model = model_;
    if (!model || !view_->document()) return;
    const QColor a = accent();
    const QRectF bounds = view_->viewport()->rect();
    for (const FormFieldInfo& field : model->formFieldsRead()) {
        // These are the fields on which a click does nothing in handleFormClick, so they are not
        // marked as ones to fill in.
        if (field.readOnly || field.kind == FormFieldInfo::Kind::pushButton ||
            field.kind == FormFieldInfo::Kind::signature)
            continue;
        for (const auto& widget : field.widgets) {
            if (!onPage(widget.page)) continue;
            const QRectF r = view_->pageToViewport(int(widget.page), widget.rect.normalized());
            if (!r.intersects(bounds)) continue;
            QPainterPath path;
            if (field.kind == FormFieldInfo::Kind::radio) path.addEllipse(r);
            else path.addRect(r);
            p.fillPath(path, withAlpha(a, 0.12));
            p.strokePath(path, QPen(withAlpha(a, 0.45), 1.0));
        }
    }
}

void FormViewEditing::drawListSelections(QPainter& p) const {
    FormsModel* model = model_;
    if (!model || !view_->document()) return;
    // Looks for a list that takes many first, so that a form without one leaves the painter
    // untouched.
    bool any = false;
    for (const FormFieldInfo& field : model->formFieldsRead()) any = any || field.multiSelect;
    if (!any) return;
    // Multiplying tints the white of a row and leaves its black text black. The mode must be
    // restored, or all that paint() draws next would be multiplied as well.
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    const QColor rows = QColor::fromRgbF(0.6f, 0.75f, 0.95f, 1.0f);
    for (const FormFieldInfo& field : model->formFieldsRead()) {
        if (!field.multiSelect) continue;
        for (const auto& widget : field.widgets) {
            if (!onPage(widget.page)) continue;
            for (const QRectF& row : widget.highlights)
                p.fillRect(view_->pageToViewport(int(widget.page), row.normalized()), rows);
        }
    }
    p.restore();
}

// -- Filling in

bool FormViewEditing::handleFormClick(const QPointF& v) {
    FormsModel* model = model_;
    if (!model || !view_->document()) return false;
    const auto at = view_->pagePointAt(v);
    if (!at) return false;
    const auto hit = model->formWidget(at->second, at->first);
    if (!hit) return false;
    // A read-only field still takes the press, so nothing else acts on it. Push buttons and
    // signatures below do the same.
    if (hit->field.readOnly) return true;
    switch (hit->field.kind) {
    case FormFieldInfo::Kind::text: beginEditing(hit->field, hit->widget); break;
    case FormFieldInfo::Kind::checkbox:
    case FormFieldInfo::Kind::radio: model->toggle(hit->field, hit->widget); break;
    case FormFieldInfo::Kind::choice: showChoices(hit->field, hit->widget); break;
    case FormFieldInfo::Kind::pushButton:
    case FormFieldInfo::Kind::signature: break;
    }
    return true;
}

void FormViewEditing::beginEditing(const FormFieldInfo& field, const FormFieldInfo::Widget& widget) {
    // Commits the editor that is open, if any. Movement::none matters: with tab, finishEditing
    // would go on to open the next field, and this call would open another on top.
    finishEditing(FieldEditor::Movement::none);
    if (!onPage(widget.page)) return;
    const int page = int(widget.page);
    const QRectF shown = view_->pageToViewport(page, widget.rect.normalized());
    // The view scrolls only when some part of the widget is out of sight.
    if (!QRectF(view_->viewport()->rect()).contains(shown)) {
        const QRectF around = widget.rect.normalized().adjusted(-kEditorScrollMargin, -kEditorScrollMargin,
                                                                kEditorScrollMargin, kEditorScrollMargin);
        // In page points bottom() is the largest y, so this is the upper left corner of the widget
        // with its margin.
        view_->goToPoint(page, QPointF(around.left(), around.bottom()));
        const QRectF after = view_->pageToViewport(page, around);
        auto* bar = view_->horizontalScrollBar();
        // If the sides are still out of view, the margin's left edge is brought to the viewport's:
        // at -30 the bar goes back by 30, at 500 forward by 500.
        if (after.left() < 0 || after.right() > view_->viewport()->width())
            bar->setValue(bar->value() + int(std::floor(after.left())));
    }
    auto* editor = new FieldEditor(field, widget, view_->viewport());
    // Scaled with the page, so 12-point text is typed at 24 when the scale is 2.
    editor->setFontSize(FieldEditor::pointSize(field, widget) * view_->scaleFactor());
    editor_ = editor;
    // Noted after finishEditing above has sent the last field's value, so that change counts as
    // asked for before this editor opened. The aboutToDisplay handler relies on this to leave the
    // editor open when the value lands.
    if (FormsModel* model = model_) editorOpenedAfter_ = model->session().changesAsked();
    placeEditor();
    connect(editor, &FieldEditor::finished, this, [this, editor](FieldEditor::Movement movement) {
        // An editor that has been replaced is ignored, so a late signal from it can't close its
        // successor.
        if (editor_ == editor) finishEditing(movement);
    });
    connect(editor, &FieldEditor::cancel, this, [this, editor] {
        if (editor_ == editor) finishEditing(FieldEditor::Movement::none, true);
    });
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

void FormViewEditing::placeEditor() {
    if (!editor_ || !onPage(editor_->widget().page)) return;
    // Rounded outwards to whole pixels, so the editor covers the widget completely.
    editor_->setGeometry(
        view_->pageToViewport(int(editor_->widget().page), editor_->widget().rect.normalized()).toAlignedRect());
}

// The one way an editor closes while this object lives. It sends the text unless it was cancelled
// or is unchanged, then opens the next field if the user is tabbing.
void FormViewEditing::finishEditing(FieldEditor::Movement movement, bool cancel) {
    FieldEditor* editor = editor_;
    if (!editor) return;
    // Cleared before anything else, so that a call made while the editor is being closed finds
    // none and returns.
    editor_ = nullptr;
    // The text, field and widget are copied out now, as the editor is on its way out and the reply
    // to setField may come after it has gone.
    const QString text = editor->toPlainText();
    const bool cancelled = cancel || editor->cancelled();
    const FormFieldInfo field = editor->field();
    const FormFieldInfo::Widget widget = editor->widget();
    const bool moving = movement == FieldEditor::Movement::tab || movement == FieldEditor::Movement::backtab;
    const bool backwards = movement == FieldEditor::Movement::backtab;
    const bool hadFocus = editor->hasFocus();
    // Disconnected before it is hidden, as losing the focus could make it report finished a second
    // time.
    editor->disconnect(this);
    editor->hide();
    // Not deleted at once, because this may be running inside one of the editor's own signals.
    editor->deleteLater();
    // Moving on, the focus goes straight to the next field's editor: a key typed
    // meanwhile would reach the page view (where letters pick tools).
    if (hadFocus && !moving) view_->setFocus(Qt::OtherFocusReason);
    FormsModel* model = model_;
    QPointer<FormViewEditing> self(this);
    if (!cancelled && model && text != field.value) {
        // The value queues behind what was asked for before; the next field's editor
        // opens at once and stays open as the value lands.
        model->setField(field, FieldEdit::textValue(text), [self, field, widget, text](bool applied) {
            if (!self || applied) return;
            // What was typed stays in an editor, to be tried again or cancelled; what
            // the editor open meanwhile holds is committed first (beginEditing).
            self->beginEditing(field, widget);
            // beginEditing opens nothing if the widget's page is no longer in the document.
            if (self->editor_) {
                self->editor_->setPlainText(text);
                self->editor_->moveCursor(QTextCursor::End);
            }
        });
    }
    // Comes after setField, so the next editor opens with this value already asked for.
    if (moving) moveToNext(field.name, backwards);
}

// Goes round at the ends. With three fields, forwards from the last is (2 + 1) % 3 = 0 and
// backwards from the first is (0 + 3 - 1) % 3 = 2. A name not in the order starts at the first
// field, or at the last when going backwards.
void FormViewEditing::moveToNext(const QString& name, bool backwards) {
    FormsModel* model = model_;
    if (!model) return;
    const auto order = model->textFieldOrder();
    if (order.empty()) return;
    const qsizetype n = qsizetype(order.size());
    qsizetype next = backwards ? n - 1 : 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (order[size_t(i)].field.name != name) continue;
        next = backwards ? (i + n - 1) % n : (i + 1) % n;
        break;
    }
    beginEditing(order[size_t(next)].field, order[size_t(next)].widget);
}

// Enters the fields from outside, at the first or the last one. Without text fields the key is
// declined.
bool FormViewEditing::beginTabEditing(bool backwards) {
    FormsModel* model = model_;
    if (!model) return false;
    const auto order = model->textFieldOrder();
    if (order.empty()) return false;
    const auto& pick = backwards ? order.back() : order.front();
    beginEditing(pick.field, pick.widget);
    return true;
}

QMenu* FormViewEditing::choiceMenu(const FormFieldInfo& field, const FormFieldInfo::Widget& widget) {
    auto* menu = new QMenu(view_);
    // One choice of several reads as such: the rows are exclusive (round marks),
    // where a list that takes many has a box on each row.
    QActionGroup* one = field.multiSelect ? nullptr : new QActionGroup(menu);
    for (const QString& option : field.options) {
        QAction* item = menu->addAction(option);
        item->setCheckable(true);
        if (one) one->addAction(item);
        item->setChecked(field.multiSelect ? field.selected.contains(option) : option == field.value);
        // The action keeps its own copy of the field, so it doesn't depend on the caller's
        // reference while the menu is open.
        connect(item, &QAction::triggered, this, [this, field, option] { chooseOption(field, option); });
    }
    if (field.editable) {
        if (!field.options.isEmpty()) menu->addSeparator();
        QAction* other = menu->addAction(QStringLiteral("Other…"));
        other->setCheckable(true);
        if (one) one->addAction(other);
        // Ticked when the value was typed in and is none of the options; an empty value ticks
        // nothing here.
        other->setChecked(!field.value.isEmpty() && !field.options.contains(field.value));
        QPointer<FormViewEditing> self(this);
        connect(other, &QAction::triggered, this, [self, field, widget] {
            // Opened once the menu has gone, so the editor keeps the focus.
            QTimer::singleShot(0, self, [self, field, widget] {
                if (self) self->beginEditing(field, widget);
            });
        });
    }
    return menu;
}

void FormViewEditing::showChoices(const FormFieldInfo& field, const FormFieldInfo::Widget& widget) {
    if (!onPage(widget.page)) return;
    // A menu with no rows would have nothing to show.
    if (field.options.isEmpty() && !field.editable) return;
    QMenu* menu = choiceMenu(field, widget);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QRectF r = view_->pageToViewport(int(widget.page), widget.rect.normalized());
    menu->setMinimumWidth(int(std::ceil(r.width())));
    menu->popup(view_->viewport()->mapToGlobal(r.bottomLeft().toPoint()));
}

void FormViewEditing::chooseOption(const FormFieldInfo& field, const QString& option) {
    FormsModel* model = model_;
    if (!model) return;
    if (!field.multiSelect) {
        // Picking the value already set makes no edit.
        if (option != field.value) model->setField(field, FieldEdit::option(option));
        return;
    }
    // For a list that takes many, a pick switches that option on or off and the whole new list is
    // sent. With A and C chosen, picking C leaves A, and picking B gives A, C, B: new picks go to
    // the end, not into the order of the options.
    QStringList chosen = field.selected;
    if (const qsizetype at = chosen.indexOf(option); at >= 0) chosen.removeAt(at);
    else chosen.append(option);
    model->setField(field, FieldEdit::options(chosen));
}
