// The PDF view's side of annotation editing: its link with the window model, the
// overlay, hiding annotations while they are edited, finding annotations under
// the pointer, and the keys: single-letter tools, Tab, Delete, Escape and arrows.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationOverlay.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "library/LibraryModel.hpp"
#include "library/StampLibrary.hpp"
#include "session/DocumentViewModel.hpp"
#include "window/NavigationModel.hpp"

#include <QKeyEvent>
#include <QPainter>

// The overlay exists before the view learns of this object, and the model is observed last, when
// the members its reactions use are in place.
AnnotationInteraction::AnnotationInteraction(TavoPDFView* view, DocumentViewModel* model)
    : QObject(view), view_(view), model_(model), overlay_(std::make_unique<AnnotationOverlay>(view, this)) {
    connect(view, &TavoPDFView::scaleChanged, this, [this] {
        // Field editing ends before anything is moved to the new scale; an open text box stays and
        // is repositioned by pagesMoved().
        view_->finishFieldEditing();
        pagesMoved();
    });
    view->addInteraction(this);
    observeModel();
}

AnnotationInteraction::~AnnotationInteraction() {
    // An open text box is the view's child: it goes (uncommitted) with this, not later.
    delete textBoxEditor_.data();
    // Undoes the constructor's addInteraction(), so the view does not keep a pointer to a
    // destroyed object.
    view_->removeInteraction(this);
}

AnnotationInteraction* AnnotationInteraction::of(const TavoPDFView* view) {
    return view ? view->findInteraction<AnnotationInteraction>() : nullptr;
}

void AnnotationInteraction::paint(QPainter& painter) {
    if (overlay_) overlay_->paint(painter);
}

void AnnotationInteraction::pagesMoved() {
    if (overlay_) overlay_->repaintAll();
    // The box keeps the size of the zoom it was started at; only its place follows.
    const auto& document = view_->document();
    // The page check matters when the shown document has become shorter than the one the box was
    // opened on. The position is the page's place in the view plus the point within the page:
    // (100, 20) and (30.4, 50.2) give (130, 70) after rounding.
    if (TextBoxEditor* editor = textBoxEditor(); editor && document && editor->page() < document->pageCount())
        editor->move((view_->mapping(editor->page()).toView(editor->topLeft()) + view_->pageRect(editor->page()).topLeft())
                         .toPoint());
}

DocumentViewModel* AnnotationInteraction::model() const { return model_; }

// Dropping the old connections first makes a repeated call harmless; otherwise each signal would
// run its reaction twice.
void AnnotationInteraction::observeModel() {
    for (const auto& connection : subscriptions_) disconnect(connection);
    subscriptions_.clear();
    if (!model_) return;
    DocumentViewModel* model = model_;
    AnnotationModel& annotations = this->annotations();
    // Reactions come after the change has been announced, never inside it.
    auto later = [this](auto* sender, auto signal, auto slot) {
        subscriptions_.push_back(connect(sender, signal, this, slot, Qt::QueuedConnection));
    };
    later(model, &DocumentViewModel::annotationSelectionChanged, [this] { refresh(); });
    later(&annotations, &AnnotationModel::inkChanged, [this] { refresh(); });
    later(&libraryModel(), &LibraryModel::panelsChanged, [this] { refresh(); });
    later(model, &DocumentViewModel::displayed, [this] {
        if (overlay_) overlay_->repaintAll();
    });
    later(&model_->feature<NavigationModel>(), &NavigationModel::sidePanelChanged, [this] { refresh(); });
    later(model, &DocumentViewModel::annotationToolChanged, [this] {
        // The tool can change without the mouse moving, so the cursor is worked out from where the
        // pointer is now.
        updateCursor(view_->viewport()->mapFromGlobal(QCursor::pos()));
        refresh();
    });
    // The models' requests of the page view and the open text box, answered at once.
    auto now = [this](auto* sender, auto signal, auto slot) {
        // A direct connection, in contrast to the queued ones above: the sender goes on with its
        // edit or display as soon as the signal returns, so the text box must be dealt with by
        // then.
        subscriptions_.push_back(connect(sender, signal, this, slot));
    };
    now(model, &DocumentViewModel::aboutToEdit, [this] { endTextBoxEditing(); });
    // A new text box begun after the change that made the new version was asked for
    // stays open over it, keeping what is typed; one whose page that change turned
    // is written where it was put.
    now(model, &DocumentViewModel::aboutToDisplay, [this] {
        using OpenEditor = DocumentViewModel::OpenEditor;
        // With the model gone the answer is drop, which cancels the box.
        const OpenEditor over = model_ ? model_->openEditorOverShown(textBoxOpenedAfter_) : OpenEditor::drop;
        // Staying open is for new boxes; an editor on an existing annotation is cancelled here
        // even when the answer is stay, and is written just for keep.
        if (textBoxEditor_ && !textBoxEditor_->existing() && over == OpenEditor::stay) return;
        if (over == OpenEditor::keep) endTextBoxEditing();
        else cancelTextBoxEditing();
    });
    now(&annotations, &AnnotationModel::annotationHidden,
        [this](int page, const QString& name, bool hide) { view_->hideAnnotation(page, name, hide); });
    now(&annotations, &AnnotationModel::editorRestyled, [this](const TextStyle& style) { restyleTextBoxEditor(style); });
    // This callback is not among subscriptions_ and may outlive this object, hence the guarded
    // pointer: once the object is gone the call returns false.
    annotations.markupSelectedText = [tools = QPointer<AnnotationInteraction>(this)](AnnotationSpec::Markup kind) {
        return tools && tools->markupSelection(kind);
    };
}

bool AnnotationInteraction::designingForm() const {
    return model_ && model_->feature<NavigationModel>().designingForm();
}

// Does at once what a tool change does through the queue.
void AnnotationInteraction::followState() {
    updateCursor(view_->viewport()->mapFromGlobal(QCursor::pos()));
    refresh();
}

// Dereferences model_ unchecked, as libraryModel() does, so callers test model_ first.
AnnotationModel& AnnotationInteraction::annotations() const { return model_->feature<AnnotationModel>(); }

LibraryModel& AnnotationInteraction::libraryModel() const { return model_->feature<LibraryModel>(); }

void AnnotationInteraction::refresh() {
    if (overlay_) overlay_->refresh();
}

void AnnotationInteraction::finishEditing(bool cancel) {
    if (cancel) cancelTextBoxEditing();
    else endTextBoxEditing();
}

// A reference may outlast its annotation or page; both cases give none, as does a view without a
// document.
std::optional<QRectF> AnnotationInteraction::viewBounds(const AnnotationRef& ref) const {
    const auto& document = view_->document();
    if (!document || ref.page < 0 || ref.page >= document->pageCount()) return std::nullopt;
    const auto a = document->annotation(ref.page, ref.id);
    if (!a) return std::nullopt;
    return view_->pageToViewport(ref.page, a->rect);
}

// Searches from the end of the list, since later annotations lie on top of earlier ones. Pop-ups
// are passed over, so what lies under them can still be hit.
std::optional<AnnotationRef> AnnotationInteraction::annotationHit(const QPointF& viewPoint) const {
    const auto at = view_->pagePointAt(viewPoint);
    const auto& document = view_->document();
    if (!at || !document) return std::nullopt;
    const auto [page, point] = *at;
    const auto list = document->annotations(page);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const PageAnnotation& a = *it;
        if (a.subtype == QLatin1String("Popup")) continue;
        const bool hidden = (a.flags & PageAnnotation::kHiddenFlag) ||
                            (a.name && document->isAnnotationHidden(page, *a.name));
        // Annotations hidden while they are edited are still there to be hit.
        if (hidden && !annotationKinds::drawsItself(a)) continue;
        // The test is against the bounding rectangle in page space, so a point in the empty corner
        // of an ellipse's box is a hit too.
        if (!a.rect.contains(point)) continue;
        // An AnnotationRef needs a name. A nameless annotation still covers those beneath it, so
        // the search ends here instead of picking one the user did not point at.
        if (!a.name) return std::nullopt;
        return AnnotationRef{page, *a.name};
    }
    return std::nullopt;
}

// True means the key was used up. Matching is case-sensitive, so 'h' picks the highlighter and 'H'
// is left to others, as are all letters while a form is being designed.
bool AnnotationInteraction::toolKey(QChar c) {
    if (!model_ || designingForm()) return false;
    const auto tool = toolForKey(c);
    if (!tool) return false;
    annotations().chooseTool(*tool);
    return true;
}

// The line rectangles of each selected page go to the model in one call, so a selection over three
// pages is one request. The selection survives when the model adds nothing, but the result is true
// either way.
bool AnnotationInteraction::markupSelection(AnnotationSpec::Markup kind) {
    if (!model_ || !view_->hasSelectedText()) return false;
    const TextSelection& selection = view_->currentSelection();
    AnnotationModel::MarkupPages pages;
    for (int page : selection.pages()) pages.emplace_back(page, selection.lineRects(*view_->document(), page));
    // Tried or not, one drag over text makes at most one markup.
    if (annotations().addMarkup(kind, pages)) view_->clearSelection();
    return true;
}

// Forgets the drags in progress without applying them. Erasing and pending stamps or signatures
// are the models' state and are cancelled separately in keyPress().
void AnnotationInteraction::cancelGestures() {
    gesture_.reset();
    marquee_.reset();
    groupDrag_.reset();
}

// Returns true when the key was used and false to leave it to the caller.
bool AnnotationInteraction::keyPress(QKeyEvent* event) {
    if (!model_) return false;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // A single selected annotation takes precedence over a group; with neither, the key is not
        // consumed.
        if (model_->selectedAnnotation()) {
            annotations().deleteSelectedAnnotation();
            return true;
        }
        if (!model_->selectedGroup().empty()) {
            annotations().deleteGroup();
            return true;
        }
        break;
    case Qt::Key_Escape: {
        // Must be read before cancelGestures(), which would make an interrupted drag look idle.
        // Escape thus works in steps: with the pen chosen, the first press returns to the select
        // tool and the second clears the selection.
        const bool idle = model_->tool() == AnnotationTool::select && !gesture_ && !groupDrag_;
        cancelGestures();
        annotations().cancelErasing();
        libraryModel().setPendingSignature(std::nullopt);
        libraryModel().setPendingStamp(std::nullopt);
        if (idle) model_->setSelection({});
        else model_->setTool(AnnotationTool::select);
        refresh();
        return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool alt = event->modifiers() & Qt::AltModifier;
        // Alt with Left or Right is for rotation and does not fall back to nudging when nothing
        // can be rotated. Alt with Up or Down still nudges.
        if (alt && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
            if (rotateSelectedPicture(event->key(), shift)) return true;
            break;
        }
        if (nudgeSelectedAnnotation(event->key(), shift)) return true;
        break;
    }
    default: break;
    }
    return false;
}

// Page space has y upwards, so the rectangle's y is its lower edge. The height follows from the
// width, and the vertical part of a drag affects just the position.
QRectF AnnotationInteraction::stampRect(const QPointF& from, const QPointF& to) const {
    QSizeF natural(150, 36);
    if (model_)
        if (const auto& pending = libraryModel().pendingStamp())
            natural = libraryModel().naturalSize(*pending, StampLibrary::shared());
    const double dx = std::abs(to.x() - from.x());
    // A sideways move under 20 counts as a click and centres the natural size on the start point:
    // a click at (200, 300) with 150 by 36 gives a lower left corner of (125, 282).
    if (dx < 20) return QRectF(from.x() - natural.width() / 2, from.y() - natural.height() / 2, natural.width(), natural.height());
    // Dragging from (100, 400) to (175, 380) with 150 by 36 gives a width of 75, a height of 18
    // and a lower edge at 382. Natural widths up to 1 are taken as 1, which avoids dividing by
    // zero.
    const double height = natural.width() > 1 ? natural.height() * dx / natural.width() : natural.height() * dx;
    // Hangs down from the higher of the two points.
    return QRectF(std::min(from.x(), to.x()), std::max(from.y(), to.y()) - height, dx, height);
}

// Works like stampRect(), but the proportions come from the pending signature's image. Without
// one, a click gives 150 by 50.
QRectF AnnotationInteraction::signatureRect(const QPointF& from, const QPointF& to) const {
    double aspect = 3.0;
    double defaultWidth = 150;
    if (model_ && libraryModel().pendingSignature()) {
        const SavedSignature& signature = *libraryModel().pendingSignature();
        // An empty image has height 0; the check keeps the default proportion of 3 and avoids the
        // division.
        if (signature.image.height() > 0) aspect = double(signature.image.width()) / signature.image.height();
        if (signature.isInitials()) defaultWidth = 60;
    }
    // Limits the height to ten times the width, so a very narrow image cannot produce an enormous
    // box.
    aspect = std::max(aspect, 0.1);
    const double dx = std::abs(to.x() - from.x());
    if (dx >= 20) {
        const double height = dx / aspect;
        return QRectF(std::min(from.x(), to.x()), std::max(from.y(), to.y()) - height, dx, height);
    }
    // Initials start narrower: at a proportion of 3 their box is 60 by 20, centred on the point.
    const double height = defaultWidth / aspect;
    return QRectF(from.x() - defaultWidth / 2, from.y() - height / 2, defaultWidth, height);
}
