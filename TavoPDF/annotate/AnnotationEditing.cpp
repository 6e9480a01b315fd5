// The window model's changes of existing annotations: what may be done with one,
// moving, turning, fading, recolouring, line widths, notes, text boxes, deleting,
// copying and pasting, and what the toolbar shows for the selection.
#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"

#include <QMimeData>

#include <cmath>

namespace {

using Kind = DocumentViewModel::EditKind;

bool isOwnId(const QString& id) { return id.startsWith(QStringLiteral("tavo-")); }

bool isMarkup(const QString& subtype) {
    return subtype == QLatin1String("Highlight") || subtype == QLatin1String("Underline") ||
           subtype == QLatin1String("StrikeOut");
}

const std::set<AnnotationTool>& drawingTools() {
    static const std::set<AnnotationTool> tools = {AnnotationTool::rectangle, AnnotationTool::ellipse,
                                                   AnnotationTool::line, AnnotationTool::arrow, AnnotationTool::pen};
    return tools;
}

}  // namespace

const QString DocumentViewModel::annotationMimeType = QStringLiteral("com.tavo.TavoPDF.annotation");

std::optional<PageAnnotation> DocumentViewModel::annotation(const AnnotationRef& ref) const {
    const DisplayDocument* shown = pdfView_ ? pdfView_->document().get() : document_ ? document_->pdf().get() : nullptr;
    if (!shown) return std::nullopt;
    return shown->annotation(ref.page, ref.id);
}

DocumentViewModel::Editability DocumentViewModel::editability(const AnnotationRef& ref) const {
    if (!isOwnId(ref.id)) return {};
    const auto a = annotation(ref);
    if (!a || isMarkup(a->subtype)) return {};
    if (a->subtype == QLatin1String("Text")) return {true, false, false};
    if (a->subtype == QLatin1String("Stamp")) return {true, true, true};
    return {true, true, false};
}

bool DocumentViewModel::canRotate(const AnnotationRef& ref) const {
    if (!isOwnId(ref.id)) return false;
    const auto a = annotation(ref);
    return a && a->subtype == QLatin1String("Stamp");
}

double DocumentViewModel::rotationAngle(const AnnotationRef& ref) const {
    const auto a = annotation(ref);
    return a && a->angle ? *a->angle : 0.0;
}

double DocumentViewModel::opacity(const AnnotationRef& ref) const {
    const auto a = annotation(ref);
    return a && a->opacity ? *a->opacity : 1.0;
}

bool DocumentViewModel::moveAnnotation(const AnnotationRef& ref, const QRectF& rect, bool resized) {
    const QRectF normal = rect.normalized();
    const bool done = edit(resized ? QStringLiteral("Resize") : QStringLiteral("Move"), Kind::Annotations,
                           [&](const QByteArray& pdf) {
                               return CoreBridge::changeAnnotation(pdf, ref.page, ref.id,
                                                                   {CoreBridge::AnnotationChange::Frame{normal}});
                           });
    if (done) setSelectedAnnotation(ref);
    return done;
}

bool DocumentViewModel::rotate(const AnnotationRef& ref, double degrees, const QString& actionName) {
    const bool done = edit(actionName, Kind::Annotations, [&](const QByteArray& pdf) {
        return CoreBridge::changeAnnotation(pdf, ref.page, ref.id,
                                            {CoreBridge::AnnotationChange::Rotation{float(degrees)}});
    });
    if (done) setSelectedAnnotation(ref);
    return done;
}

bool DocumentViewModel::setOpacity(const AnnotationRef& ref, double value) {
    const bool done = edit(QStringLiteral("Change Opacity"), Kind::Annotations, [&](const QByteArray& pdf) {
        return CoreBridge::changeAnnotation(pdf, ref.page, ref.id,
                                            {CoreBridge::AnnotationChange::Opacity{float(value)}});
    });
    if (done) setSelectedAnnotation(ref);
    return done;
}

bool DocumentViewModel::recolor(const AnnotationRef& ref, AnnotationColor colour) {
    // The next annotation of the same kind gets the colour too.
    if (const auto a = annotation(ref))
        if (const auto tool = annotationKinds::making(*a)) setToolColor(*tool, colour);
    const bool done = edit(QStringLiteral("Change Color"), Kind::Annotations, [&](const QByteArray& pdf) {
        return CoreBridge::changeAnnotation(pdf, ref.page, ref.id,
                                            {CoreBridge::AnnotationChange::Color{CoreBridge::rgb(colour)}});
    });
    if (done) setSelectedAnnotation(ref);
    return done;
}

void DocumentViewModel::editNote(const AnnotationRef& ref) {
    const auto a = annotation(ref);
    const QString old = a ? a->contents : QString();
    const std::optional<QString> text =
        askForNoteText(old.isEmpty() ? QStringLiteral("Add Note") : QStringLiteral("Edit Note"), old);
    if (text) setNote(ref, *text);
}

bool DocumentViewModel::setNote(const AnnotationRef& ref, const QString& text) {
    const auto a = annotation(ref);
    const QString old = a ? a->contents : QString();
    if (text == old) return false;
    const bool done = edit(old.isEmpty() ? QStringLiteral("Add Note") : QStringLiteral("Edit Note"), Kind::Annotations,
                           [&](const QByteArray& pdf) {
                               return CoreBridge::changeAnnotation(pdf, ref.page, ref.id,
                                                                   {CoreBridge::AnnotationChange::Note{text}});
                           });
    if (done) setSelectedAnnotation(ref);
    return done;
}

bool DocumentViewModel::editTextBox(const AnnotationRef& ref, const QString& text, const std::optional<TextStyle>& style) {
    const auto a = annotation(ref);
    if (!a) return false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        deleteSelectedAnnotation(ref);
        return false;
    }
    const TextStyle old = TextStyle::of(*a).value_or(TextStyle{textFont_, textSize_});
    const TextStyle wanted{style ? style->font : old.font, style ? style->size : old.size};
    const bool sameText = a->contents == trimmed;
    if (sameText && wanted == old) return false;

    // The new box keeps its top-left corner; a restyled text is wrapped as much wider
    // or narrower as the font makes it, but no nearer than 18 points to the page edge.
    const QRectF b = a->rect;
    double wrap = b.width();
    if (!(wanted == old)) {
        const double w0 = CoreBridge::measureTextBox(trimmed, 0, old).width();
        const double w1 = CoreBridge::measureTextBox(trimmed, 0, wanted).width();
        const double scaled = b.width() * w1 / std::max(1.0, w0);
        const DisplayDocument* shown = pdfView_ ? pdfView_->document().get() : document_ ? document_->pdf().get() : nullptr;
        if (shown && ref.page >= 0 && ref.page < shown->pageCount()) {
            const QRectF media = shown->pageBounds(ref.page, DisplayDocument::Box::Media);
            wrap = std::min(scaled, std::max(b.width(), media.right() - 18 - b.left()));
        } else {
            wrap = scaled;
        }
    }
    const QSizeF measured = CoreBridge::measureTextBox(trimmed, wrap, wanted);
    const QRectF rect(b.left(), b.bottom() - measured.height(), std::max(wrap, measured.width()), measured.height());
    const QString action = sameText ? QStringLiteral("Change Text Style") : QStringLiteral("Edit Text");
    const bool done = edit(action, Kind::Annotations, [&](const QByteArray& pdf) {
        return CoreBridge::changeAnnotation(
            pdf, ref.page, ref.id,
            {CoreBridge::AnnotationChange::TextBox{trimmed, CoreBridge::textBoxStyle(wanted, trimmed), rect}});
    });
    if (done) setSelectedAnnotation(ref);
    return done;
}

void DocumentViewModel::deleteSelectedAnnotation(const std::optional<AnnotationRef>& given,
                                                 const std::optional<QString>& actionName) {
    const std::optional<AnnotationRef> ref = given ? given : selectedAnnotation_;
    if (!ref) return;
    QString action;
    if (actionName) action = *actionName;
    else if (const auto a = annotation(*ref)) action = annotationKinds::removalTitle(*a);
    else action = QStringLiteral("Delete Annotation");
    edit(action, Kind::Annotations,
         [&](const QByteArray& pdf) { return CoreBridge::deleteAnnotation(pdf, ref->page, ref->id); });
    setSelectedAnnotation(std::nullopt);
}

bool DocumentViewModel::deleteAnnotations(const std::vector<AnnotationRef>& refs, const QString& actionName) {
    return edit(actionName, Kind::Annotations, [&](const QByteArray& pdf) {
        QByteArray bytes = pdf;
        for (const AnnotationRef& ref : refs) bytes = CoreBridge::deleteAnnotation(bytes, ref.page, ref.id);
        return bytes;
    });
}

namespace {

// The annotation the toolbar's colour stands for: the selection, else the group's
// first member that takes colours.
bool takesColor(const DocumentViewModel& model, const AnnotationRef& ref) {
    if (!isOwnId(ref.id)) return false;
    const auto a = model.annotation(ref);
    return !a || !annotationKinds::isPicture(*a);
}

}  // namespace

QColor DocumentViewModel::shownColor() const {
    std::optional<AnnotationRef> ref = selectedAnnotation_;
    if (!ref)
        for (const AnnotationRef& member : selectedGroup_)
            if (takesColor(*this, member)) {
                ref = member;
                break;
            }
    if (ref)
        if (const auto a = annotation(*ref))
            if (auto c = annotationKinds::displayColor(*a)) {
                c->setAlphaF(1);
                return *c;
            }
    return tool_ == AnnotationTool::select ? QColor(Qt::gray) : color(currentColor());
}

bool DocumentViewModel::colorMenuEnabled() const {
    if (!selectedGroup_.empty())
        return std::any_of(selectedGroup_.begin(), selectedGroup_.end(),
                           [this](const AnnotationRef& r) { return takesColor(*this, r); });
    if (selectedAnnotation_) return takesColor(*this, *selectedAnnotation_);
    return tool_ != AnnotationTool::select && tool_ != AnnotationTool::selectArea && tool_ != AnnotationTool::eraser;
}

void DocumentViewModel::chooseColor(AnnotationColor colour) {
    if (std::any_of(selectedGroup_.begin(), selectedGroup_.end(),
                    [this](const AnnotationRef& r) { return takesColor(*this, r); })) {
        recolorGroup(colour);
        return;
    }
    if (selectedAnnotation_ && takesColor(*this, *selectedAnnotation_)) {
        recolor(*selectedAnnotation_, colour);
        return;
    }
    setCurrentColor(colour);
}

namespace {

std::optional<AnnotationRef> selectedOfType(const DocumentViewModel& model, const QStringList& types) {
    const auto& ref = model.selectedAnnotation();
    if (!ref || !isOwnId(ref->id)) return std::nullopt;
    const auto a = model.annotation(*ref);
    if (!a || !types.contains(a->subtype)) return std::nullopt;
    return ref;
}

std::optional<AnnotationRef> selectedDrawing(const DocumentViewModel& model) {
    return selectedOfType(model, {"Square", "Circle", "Line", "Ink"});
}

std::optional<AnnotationRef> selectedTextBox(const DocumentViewModel& model) {
    return selectedOfType(model, {"FreeText"});
}

}  // namespace

double DocumentViewModel::shownLineWidth() const {
    if (const auto ref = selectedDrawing(*this))
        if (const auto a = annotation(*ref); a && a->borderWidth) return *a->borderWidth;
    auto found = toolLineWidths_.find(tool_);
    return found == toolLineWidths_.end() ? 2.0 : found->second;
}

bool DocumentViewModel::lineWidthMenuEnabled() const {
    if (selectedAnnotation_) return selectedDrawing(*this).has_value();
    return drawingTools().count(tool_) > 0;
}

void DocumentViewModel::chooseLineWidth(double width) {
    const auto ref = selectedDrawing(*this);
    if (!ref) {
        setToolLineWidth(tool_, width);
        return;
    }
    if (const auto a = annotation(*ref))
        if (const auto tool = annotationKinds::making(*a)) setToolLineWidth(*tool, width);
    const bool done = edit(QStringLiteral("Change Line Width"), Kind::Annotations, [&](const QByteArray& pdf) {
        return CoreBridge::changeAnnotation(pdf, ref->page, ref->id,
                                            {CoreBridge::AnnotationChange::LineWidth{float(width)}});
    });
    if (done) setSelectedAnnotation(*ref);
}

TextStyle DocumentViewModel::shownTextStyle() const {
    if (editorTextStyle_) return *editorTextStyle_;
    if (const auto ref = selectedTextBox(*this))
        if (const auto a = annotation(*ref))
            if (const auto style = TextStyle::of(*a)) return *style;
    return TextStyle{textFont_, textSize_};
}

bool DocumentViewModel::textMenuEnabled() const {
    if (editorTextStyle_) return true;
    if (selectedAnnotation_) return selectedTextBox(*this).has_value();
    return tool_ == AnnotationTool::text;
}

void DocumentViewModel::chooseTextStyle(std::optional<TextBoxFont> font, std::optional<double> size) {
    const TextStyle shown = shownTextStyle();
    const TextStyle style{font.value_or(shown.font), size.value_or(shown.size)};
    setTextStyle(style.font, style.size);
    if (editorTextStyle_) {
        if (auto* tools = AnnotationInteraction::of(pdfView_)) tools->restyleTextBoxEditor(style);
        return;
    }
    if (const auto ref = selectedTextBox(*this))
        if (const auto a = annotation(*ref)) editTextBox(*ref, a->contents, style);
}

bool DocumentViewModel::canCopyAnnotation() const {
    if (!selectedAnnotation_ || !isOwnId(selectedAnnotation_->id)) return false;
    const auto a = annotation(*selectedAnnotation_);
    return a && !a->subtype.isEmpty() && !isMarkup(a->subtype) && a->subtype != QLatin1String("Squiggly");
}

bool DocumentViewModel::canPasteAnnotation(const QMimeData* clipboard) const {
    return document_ && !document_->isLocked() && clipboard && clipboard->hasFormat(annotationMimeType);
}

bool DocumentViewModel::mayExport() {
    if (!document_ || document_->isLocked()) return false;
    const auto& restrictions = document_->restrictions();
    if (restrictions && !restrictions->copy)
        return requestOwnerAccess(QStringLiteral("The document's owner doesn't allow copying its content."));
    return true;
}

bool DocumentViewModel::copyAnnotation(QMimeData* clipboard) {
    if (!canCopyAnnotation() || !selectedAnnotation_ || !document_ || !clipboard) return false;
    const AnnotationRef ref = *selectedAnnotation_;
    const QByteArray pdf = document_->data();
    if (!mayExport()) return false;
    try {
        const QByteArray clip = CoreBridge::copyAnnotation(pdf, ref.page, ref.id);
        clipboard->clear();
        clipboard->setData(annotationMimeType, clip);
        return true;
    } catch (...) {
        presentError(QStringLiteral("Couldn't copy it. ") + CoreBridge::describe(std::current_exception()));
        return false;
    }
}

void DocumentViewModel::pasteAnnotation(const QMimeData* clipboard, std::optional<int> page) {
    if (!clipboard || !clipboard->hasFormat(annotationMimeType)) return;
    const QByteArray clip = clipboard->data(annotationMimeType);
    if (pdfView_) pdfView_->endTextBoxEditing();
    const int target = page.value_or(currentPageIndex_);
    QString id;
    const bool done = edit(QStringLiteral("Paste"), Kind::Annotations, [&](const QByteArray& pdf) {
        const CoreBridge::AddedAnnotation added = CoreBridge::pasteAnnotation(pdf, target, clip);
        id = added.id;
        return added.pdf;
    });
    if (!done) return;
    setPendingSignature(std::nullopt);
    setPendingStamp(std::nullopt);
    setTool(AnnotationTool::select);
    setSelectedAnnotation(AnnotationRef{target, id});
}
