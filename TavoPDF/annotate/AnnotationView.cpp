// The PDF view's side of annotation editing: its link with the window model, the
// overlay, hiding annotations while they are edited, finding annotations under
// the pointer, and the keys: single-letter tools, Tab, Delete, Escape and arrows.
#include "annotate/AnnotationOverlay.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FormViewEditing.hpp"
#include "library/StampLibrary.hpp"
#include "session/DocumentViewModel.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

// Offers the window's key presses to its PDF view's tool keys before any widget
// sees them.
class ToolKeyFilter : public QObject {
public:
    explicit ToolKeyFilter(TavoPDFView* view) : QObject(view), view_(view) { qApp->installEventFilter(this); }
    ~ToolKeyFilter() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto* target = static_cast<QWidget*>(watched);
        if (!view_->isVisible() || target->window() != view_->window()) return false;
        return view_->handleToolKey(static_cast<QKeyEvent*>(event));
    }

private:
    TavoPDFView* view_;
};

namespace {

bool isTextInput(const QWidget* widget) {
    if (!widget) return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    return false;
}

}  // namespace

void TavoPDFView::setUpAnnotationEditing() {
    overlay_ = new AnnotationOverlay(this);
    toolKeys_ = new ToolKeyFilter(this);
    new FormViewEditing(this);
    viewport()->setMouseTracking(true);
    connect(this, &TavoPDFView::scaleChanged, this, [this] {
        finishFieldEditing();
        followPagesForEditing();
    });
}

void TavoPDFView::followPagesForEditing() {
    if (overlay_) overlay_->repaintAll();
    if (forms.followPages) forms.followPages();
    // The box keeps the size of the zoom it was started at; only its place follows.
    if (TextBoxEditor* editor = textBoxEditor(); editor && document_ && editor->page() < document_->pageCount())
        editor->move((mapping(editor->page()).toView(editor->topLeft()) + pageRect(editor->page()).topLeft()).toPoint());
}

DocumentViewModel* TavoPDFView::model() const { return model_; }

void TavoPDFView::setModel(DocumentViewModel* model) {
    model_ = model;
    observeModel();
}

void TavoPDFView::observeModel() {
    for (const auto& connection : subscriptions_) disconnect(connection);
    subscriptions_.clear();
    if (!model_) return;
    // Reactions come after the change has been announced, never inside it.
    auto later = [this](auto signal, auto slot) {
        subscriptions_.push_back(connect(model_, signal, this, slot, Qt::QueuedConnection));
    };
    later(&DocumentViewModel::annotationSelectionChanged, [this] { refreshOverlay(); });
    later(&DocumentViewModel::inkChanged, [this] { refreshOverlay(); });
    later(&DocumentViewModel::annotationPanelsChanged, [this] { refreshOverlay(); });
    later(&DocumentViewModel::displayed, [this] {
        if (overlay_) overlay_->repaintAll();
    });
    later(&DocumentViewModel::formStateChanged, [this] {
        updateCursor(viewport()->mapFromGlobal(QCursor::pos()));
        refreshOverlay();
    });
    later(&DocumentViewModel::sidePanelChanged, [this] { refreshOverlay(); });
    later(&DocumentViewModel::annotationToolChanged, [this] {
        updateCursor(viewport()->mapFromGlobal(QCursor::pos()));
        refreshOverlay();
    });
}

void TavoPDFView::refreshOverlay() {
    if (overlay_) overlay_->refresh();
}

void TavoPDFView::hideAnnotation(int page, const QString& name, bool hide) {
    if (!document_ || page < 0 || page >= document_->pageCount()) return;
    if (document_->isAnnotationHidden(page, name) == hide) return;
    document_->setAnnotationHidden(page, name, hide);
    redrawPage(page);
}

std::optional<QRectF> TavoPDFView::viewBounds(const AnnotationRef& ref) const {
    if (!document_ || ref.page < 0 || ref.page >= document_->pageCount()) return std::nullopt;
    const auto a = document_->annotation(ref.page, ref.id);
    if (!a) return std::nullopt;
    return pageToViewport(ref.page, a->rect);
}

std::optional<std::pair<int, QPointF>> TavoPDFView::pagePointAt(const QPointF& viewPoint) const {
    const int page = pageAt(viewPoint);
    if (page < 0) return std::nullopt;
    return std::make_pair(page, viewportToPage(page, viewPoint));
}

std::optional<AnnotationRef> TavoPDFView::annotationHit(const QPointF& viewPoint) const {
    const auto at = pagePointAt(viewPoint);
    if (!at || !document_) return std::nullopt;
    const auto [page, point] = *at;
    const auto list = document_->annotations(page);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const PageAnnotation& a = *it;
        if (a.subtype == QLatin1String("Popup")) continue;
        const bool hidden = (a.flags & PageAnnotation::kHiddenFlag) ||
                            (a.name && document_->isAnnotationHidden(page, *a.name));
        // Annotations hidden while they are edited are still there to be hit.
        if (hidden && !annotationKinds::drawsItself(a)) continue;
        if (!a.rect.contains(point)) continue;
        if (!a.name) return std::nullopt;
        return AnnotationRef{page, *a.name};
    }
    return std::nullopt;
}

bool TavoPDFView::handleToolKey(QKeyEvent* event) {
    if (!model_ || !window()) return false;
    if (QApplication::activeModalWidget()) return false;
    const Qt::KeyboardModifiers blocking = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                                           Qt::MetaModifier | Qt::GroupSwitchModifier;
    if (event->modifiers() & blocking) return false;
    if (isTextInput(QApplication::focusWidget())) return false;
    const QString text = event->text().toLower();
    if (text.isEmpty()) return false;
    const QChar c = text.front();
    if (model_->designingForm()) return forms.formToolKey && forms.formToolKey(c);
    const auto tool = toolForKey(c);
    if (!tool) return false;
    model_->chooseTool(*tool);
    return true;
}

bool TavoPDFView::markupSelection(AnnotationSpec::Markup kind) {
    if (!model_ || !hasSelectedText()) return false;
    DocumentViewModel::MarkupPages pages;
    for (int page : selection_.pages()) pages.emplace_back(page, selection_.lineRects(*document_, page));
    // Tried or not, one drag over text makes at most one markup.
    if (model_->addMarkup(kind, pages)) clearSelection();
    return true;
}

void TavoPDFView::cancelGestures() {
    gesture_.reset();
    marquee_.reset();
    groupDrag_.reset();
}

void TavoPDFView::keyPressEvent(QKeyEvent* event) {
    if (!model_) return platformKeyPress(event);
    if (model_->designingForm() && forms.designKeyDown && forms.designKeyDown(event)) return;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (forms.beginTabEditing && forms.beginTabEditing(shift || event->key() == Qt::Key_Backtab)) return;
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (model_->selectedAnnotation()) {
            model_->deleteSelectedAnnotation();
            return;
        }
        if (!model_->selectedGroup().empty()) {
            model_->deleteGroup();
            return;
        }
        break;
    case Qt::Key_Escape: {
        const bool idle = model_->tool() == AnnotationTool::select && !gesture_ && !groupDrag_;
        cancelGestures();
        model_->cancelErasing();
        model_->setPendingSignature(std::nullopt);
        model_->setPendingStamp(std::nullopt);
        if (idle) model_->setSelection({});
        else model_->setTool(AnnotationTool::select);
        refreshOverlay();
        return;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool alt = event->modifiers() & Qt::AltModifier;
        if (alt && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
            if (rotateSelectedPicture(event->key(), shift)) return;
            break;
        }
        if (nudgeSelectedAnnotation(event->key(), shift)) return;
        break;
    }
    default: break;
    }
    platformKeyPress(event);
}

QRectF TavoPDFView::stampRect(const QPointF& from, const QPointF& to) const {
    QSizeF natural(150, 36);
    if (model_ && model_->pendingStamp()) natural = model_->naturalSize(*model_->pendingStamp(), StampLibrary::shared());
    const double dx = std::abs(to.x() - from.x());
    if (dx < 20) return QRectF(from.x() - natural.width() / 2, from.y() - natural.height() / 2, natural.width(), natural.height());
    const double height = natural.width() > 1 ? natural.height() * dx / natural.width() : natural.height() * dx;
    // Hangs down from the higher of the two points.
    return QRectF(std::min(from.x(), to.x()), std::max(from.y(), to.y()) - height, dx, height);
}

QRectF TavoPDFView::signatureRect(const QPointF& from, const QPointF& to) const {
    double aspect = 3.0;
    double defaultWidth = 150;
    if (model_ && model_->pendingSignature()) {
        const SavedSignature& signature = *model_->pendingSignature();
        if (signature.image.height() > 0) aspect = double(signature.image.width()) / signature.image.height();
        if (signature.isInitials()) defaultWidth = 60;
    }
    aspect = std::max(aspect, 0.1);
    const double dx = std::abs(to.x() - from.x());
    if (dx >= 20) {
        const double height = dx / aspect;
        return QRectF(std::min(from.x(), to.x()), std::max(from.y(), to.y()) - height, dx, height);
    }
    const double height = defaultWidth / aspect;
    return QRectF(from.x() - defaultWidth / 2, from.y() - height / 2, defaultWidth, height);
}
