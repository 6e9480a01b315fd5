// The annotation model's changes of existing annotations: what may be done with
// one, moving, turning, fading, recolouring, line widths, notes, text boxes,
// deleting, copying and pasting, and what the toolbar shows for the selection.
#include "annotate/AnnotationModel.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "library/LibraryModel.hpp"
#include "session/CoreBridge.hpp"

#include <QMimeData>

#include <cmath>

namespace {

using Kind = DocumentViewModel::EditKind;

// The queries below use this id prefix, matched case-sensitively, to decide whether an annotation
// may be moved, turned, recoloured or copied from the interface. It looks at the id alone, so the
// answer needs no document.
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

const QString AnnotationModel::annotationMimeType = QStringLiteral("com.tavo.TavoPDF.annotation");

// Looks the reference up afresh in the shown document on each call. The result is empty without a
// shown document or when the lookup finds nothing, so callers here test it before reading a field.
std::optional<PageAnnotation> AnnotationModel::annotation(const AnnotationRef& ref) const {
    const DisplayDocument* shown = session().shownDocument();
    if (!shown) return std::nullopt;
    return shown->annotation(ref.page, ref.id);
}

// The braces fill movable, resizable and keepsAspect in that order. A foreign id, a failed lookup
// and text markup get all three false, a Text note can move but has no size to change, and a Stamp
// resizes with its aspect kept.
AnnotationModel::Editability AnnotationModel::editability(const AnnotationRef& ref) const {
    if (!isOwnId(ref.id)) return {};
    const auto a = annotation(ref);
    if (!a || isMarkup(a->subtype)) return {};
    if (a->subtype == QLatin1String("Text")) return {true, false, false};
    if (a->subtype == QLatin1String("Stamp")) return {true, true, true};
    return {true, true, false};
}

bool AnnotationModel::canRotate(const AnnotationRef& ref) const {
    if (!isOwnId(ref.id)) return false;
    const auto a = annotation(ref);
    return a && a->subtype == QLatin1String("Stamp");
}

double AnnotationModel::rotationAngle(const AnnotationRef& ref) const {
    const auto a = annotation(ref);
    return a && a->angle ? *a->angle : 0.0;
}

// An annotation that can't be found or carries no opacity value counts as fully opaque.
double AnnotationModel::opacity(const AnnotationRef& ref) const {
    const auto a = annotation(ref);
    return a && a->opacity ? *a->opacity : 1.0;
}

// The common path of the single-annotation changes in this file. The work is handed to the
// session's edit as two callbacks, one producing the new bytes and one run when the change is
// applied, so what they need is captured by value and not by reference to the caller's variables.
bool AnnotationModel::changeAnnotation(const QString& actionName, const AnnotationRef& ref,
                                       CoreBridge::AnnotationChange change) {
    // Shared by both callbacks: the edit writes the page it really worked on, and the applied step
    // selects the annotation there. Two separate copies would leave the selection on the old page
    // number.
    auto landedOn = std::make_shared<AnnotationRef>(ref);
    return session().edit(
        actionName, Kind::Annotations,
        [ref, landedOn, change = std::move(change)](const QByteArray& pdf, PageMap& pages) {
            // The index is translated when the edit runs, because changes ahead of it may have
            // shifted the pages. If ref.page is 4 and the map answers 3, the change is made on
            // page 3 and page 3 is also what gets selected.
            landedOn->page = pages(ref.page);
            return CoreBridge::changeAnnotation(pdf, landedOn->page, ref.id, change);
        },
        whenApplied([this, landedOn] { session().setSelectedAnnotation(*landedOn); }));
}

// A resize dragged past the opposite edge yields a negative size, which normalized() turns round:
// x 100 with width -30 becomes x 70 with width 30. The resized flag only picks the action's name.
bool AnnotationModel::moveAnnotation(const AnnotationRef& ref, const QRectF& rect, bool resized) {
    return changeAnnotation(resized ? QStringLiteral("Resize") : QStringLiteral("Move"), ref,
                            {CoreBridge::AnnotationChange::Frame{rect.normalized()}});
}

bool AnnotationModel::rotate(const AnnotationRef& ref, double degrees, const QString& actionName) {
    return changeAnnotation(actionName, ref, {CoreBridge::AnnotationChange::Rotation{float(degrees)}});
}

bool AnnotationModel::setOpacity(const AnnotationRef& ref, double value) {
    return changeAnnotation(QStringLiteral("Change Opacity"), ref, {CoreBridge::AnnotationChange::Opacity{float(value)}});
}

bool AnnotationModel::recolor(const AnnotationRef& ref, AnnotationColor colour) {
    // The next annotation of the same kind gets the colour too.
    if (const auto a = annotation(ref))
        if (const auto tool = annotationKinds::making(*a)) setToolColor(*tool, colour);
    return changeAnnotation(QStringLiteral("Change Color"), ref,
                            {CoreBridge::AnnotationChange::Color{CoreBridge::rgb(colour)}});
}

// An empty optional means the dialog was cancelled and leaves the note alone, while an empty
// string is a real answer that clears an existing note.
void AnnotationModel::editNote(const AnnotationRef& ref) {
    const auto a = annotation(ref);
    const QString old = a ? a->contents : QString();
    const std::optional<QString> text =
        askForNoteText(old.isEmpty() ? QStringLiteral("Add Note") : QStringLiteral("Edit Note"), old);
    if (text) setNote(ref, *text);
}

bool AnnotationModel::setNote(const AnnotationRef& ref, const QString& text) {
    const auto a = annotation(ref);
    const QString old = a ? a->contents : QString();
    // Unchanged text returns before the edit, so it adds no undo step. False therefore also covers
    // the case where there was nothing to do.
    if (text == old) return false;
    return changeAnnotation(old.isEmpty() ? QStringLiteral("Add Note") : QStringLiteral("Edit Note"), ref,
                            {CoreBridge::AnnotationChange::Note{text}});
}

// Takes new text, a new style or both. The steps build on each other: settle the style, derive a
// wrap width from it, measure the text at that width, then place the measured box against the old
// top-left corner.
bool AnnotationModel::editTextBox(const AnnotationRef& ref, const QString& text, const std::optional<TextStyle>& style) {
    const auto a = annotation(ref);
    if (!a) return false;
    const QString trimmed = text.trimmed();
    // Whitespace alone counts as blank. The deletion names this reference explicitly, so it
    // doesn't depend on the selection, though it clears the selection. False is returned here as
    // well as for an unchanged box.
    if (trimmed.isEmpty()) {
        deleteSelectedAnnotation(ref);
        return false;
    }
    // A box whose style can't be read is compared against the toolbar's current text style.
    const TextStyle old = TextStyle::of(*a).value_or(TextStyle{textFont_, textSize_});
    const TextStyle wanted{style ? style->font : old.font, style ? style->size : old.size};
    const bool sameText = a->contents == trimmed;
    if (sameText && wanted == old) return false;

    // The new box keeps its top-left corner; a restyled text is wrapped as much wider
    // or narrower as the font makes it, but no nearer than 18 points to the page edge.
    const QRectF b = a->rect;
    // A change of text alone keeps the old width, so only the height follows the new wording.
    double wrap = b.width();
    if (!(wanted == old)) {
        // Wrap width 0 means no wrapping, so these are the natural widths in both styles and their
        // ratio is the scale. With b.width() 200, w0 180 and w1 360, scaled is 400. The floor of
        // 1.0 keeps a zero width out of the division.
        const double w0 = CoreBridge::measureTextBox(trimmed, 0, old).width();
        const double w1 = CoreBridge::measureTextBox(trimmed, 0, wanted).width();
        const double scaled = b.width() * w1 / std::max(1.0, w0);
        const DisplayDocument* shown = session().shownDocument();
        if (shown && ref.page >= 0 && ref.page < shown->pageCount()) {
            const QRectF media = shown->pageBounds(ref.page, DisplayDocument::Box::Media);
            // With left 100 and a media right edge of 612 the room is 612 - 18 - 100 = 494, so a
            // scaled width of 400 stands and 600 is cut to 494. Taking the larger of room and old
            // width means a box already past the margin isn't narrowed by the limit: at left 450
            // and width 150 the room is 144, but the limit stays 150.
            wrap = std::min(scaled, std::max(b.width(), media.right() - 18 - b.left()));
        } else {
            wrap = scaled;
        }
    }
    const QSizeF measured = CoreBridge::measureTextBox(trimmed, wrap, wanted);
    // Page space grows upwards, so QRectF's bottom(), which is y plus height, is the visible top
    // edge. A box with y 600 and height 40 has its top at 640; at a measured height of 60 the new
    // y is 580 and the top is still 640. The width grows past the wrap when the measured text is
    // wider.
    const QRectF rect(b.left(), b.bottom() - measured.height(), std::max(wrap, measured.width()), measured.height());
    const QString action = sameText ? QStringLiteral("Change Text Style") : QStringLiteral("Edit Text");
    return changeAnnotation(
        action, ref, {CoreBridge::AnnotationChange::TextBox{trimmed, CoreBridge::textBoxStyle(wanted, trimmed), rect}});
}

void AnnotationModel::deleteSelectedAnnotation(const std::optional<AnnotationRef>& given,
                                                 const std::optional<QString>& actionName) {
    // An explicit reference wins over the selection; with neither there is nothing to delete and
    // no edit is started.
    const std::optional<AnnotationRef> ref = given ? given : session().selectedAnnotation();
    if (!ref) return;
    QString action;
    if (actionName) action = *actionName;
    else if (const auto a = annotation(*ref)) action = annotationKinds::removalTitle(*a);
    else action = QStringLiteral("Delete Annotation");
    session().edit(action, Kind::Annotations, [ref = *ref](const QByteArray& pdf, PageMap& pages) {
        return CoreBridge::deleteAnnotation(pdf, pages(ref.page), ref.id);
    });
    // Cleared whatever the outcome.
    session().setSelectedAnnotation(std::nullopt);
}

bool AnnotationModel::deleteAnnotations(const std::vector<AnnotationRef>& refs, const QString& actionName) {
    return session().edit(actionName, Kind::Annotations, [refs](const QByteArray& pdf, PageMap& pages) {
        QByteArray bytes = pdf;
        // Each deletion works on the bytes the previous one returned, so the whole list becomes
        // one edit. An exception leaves the loop before anything is returned, so no half-finished
        // result comes out. An empty list returns the input bytes.
        for (const AnnotationRef& ref : refs) bytes = CoreBridge::deleteAnnotation(bytes, pages(ref.page), ref.id);
        return bytes;
    });
}

namespace {

// The annotation the toolbar's colour stands for: the selection, else the group's
// first member that takes colours.
bool takesColor(const AnnotationModel& model, const AnnotationRef& ref) {
    if (!isOwnId(ref.id)) return false;
    const auto a = model.annotation(ref);
    // A reference whose annotation can't be found still counts as taking colours; only one known
    // to be a picture is turned down.
    return !a || !annotationKinds::isPicture(*a);
}

}  // namespace

QColor AnnotationModel::shownColor() const {
    std::optional<AnnotationRef> ref = session().selectedAnnotation();
    if (!ref)
        for (const AnnotationRef& member : session().selectedGroup())
            if (takesColor(*this, member)) {
                ref = member;
                break;
            }
    if (ref)
        if (const auto a = annotation(*ref))
            if (auto c = annotationKinds::displayColor(*a)) {
                // The swatch shows the pure colour, so any transparency in the display colour is
                // dropped from this copy.
                c->setAlphaF(1);
                return *c;
            }
    // Reached without a usable reference and also when the chosen annotation has no display
    // colour; later group members aren't tried then. The select tool shows neutral gray, other
    // tools their current colour.
    return session().tool() == AnnotationTool::select ? QColor(Qt::gray) : color(currentColor());
}

bool AnnotationModel::colorMenuEnabled() const {
    // A group, when there is one, decides alone, then a single selection, and only without either
    // does the tool count.
    const std::vector<AnnotationRef>& group = session().selectedGroup();
    if (!group.empty())
        return std::any_of(group.begin(), group.end(),
                           [this](const AnnotationRef& r) { return takesColor(*this, r); });
    if (const auto& selected = session().selectedAnnotation()) return takesColor(*this, *selected);
    const AnnotationTool tool = session().tool();
    return tool != AnnotationTool::select && tool != AnnotationTool::selectArea && tool != AnnotationTool::eraser;
}

// The colour goes to the first target that accepts it: the group, the selected annotation, then
// the current tool. An empty group fails any_of, so a lone selection is reached without a separate
// check.
void AnnotationModel::chooseColor(AnnotationColor colour) {
    const std::vector<AnnotationRef>& group = session().selectedGroup();
    if (std::any_of(group.begin(), group.end(),
                    [this](const AnnotationRef& r) { return takesColor(*this, r); })) {
        recolorGroup(colour);
        return;
    }
    const std::optional<AnnotationRef> selected = session().selectedAnnotation();
    if (selected && takesColor(*this, *selected)) {
        recolor(*selected, colour);
        return;
    }
    setCurrentColor(colour);
}

namespace {

std::optional<AnnotationRef> selectedOfType(const AnnotationModel& model, const QStringList& types) {
    const auto& ref = model.session().selectedAnnotation();
    if (!ref || !isOwnId(ref->id)) return std::nullopt;
    const auto a = model.annotation(*ref);
    if (!a || !types.contains(a->subtype)) return std::nullopt;
    return ref;
}

std::optional<AnnotationRef> selectedDrawing(const AnnotationModel& model) {
    // These are the PDF subtypes with an adjustable line width here. PDF has no arrow subtype of
    // its own, since an arrow is a Line with an ending, hence four names beside five drawing
    // tools.
    return selectedOfType(model, {"Square", "Circle", "Line", "Ink"});
}

std::optional<AnnotationRef> selectedTextBox(const AnnotationModel& model) {
    return selectedOfType(model, {"FreeText"});
}

}  // namespace

double AnnotationModel::shownLineWidth() const {
    // A selected drawing without a stored border width falls through to the tool's width, and a
    // tool with no setting to 2.0.
    if (const auto ref = selectedDrawing(*this))
        if (const auto a = annotation(*ref); a && a->borderWidth) return *a->borderWidth;
    auto found = toolLineWidths_.find(session().tool());
    return found == toolLineWidths_.end() ? 2.0 : found->second;
}

bool AnnotationModel::lineWidthMenuEnabled() const {
    // A selection settles the answer even when a drawing tool is active, so a selected text box
    // disables the menu.
    if (session().selectedAnnotation()) return selectedDrawing(*this).has_value();
    return drawingTools().count(session().tool()) > 0;
}

void AnnotationModel::chooseLineWidth(double width) {
    const auto ref = selectedDrawing(*this);
    if (!ref) {
        setToolLineWidth(session().tool(), width);
        return;
    }
    // The tool that makes this kind of drawing remembers the width too, so the next one drawn
    // matches.
    if (const auto a = annotation(*ref))
        if (const auto tool = annotationKinds::making(*a)) setToolLineWidth(*tool, width);
    changeAnnotation(QStringLiteral("Change Line Width"), *ref, {CoreBridge::AnnotationChange::LineWidth{float(width)}});
}

TextStyle AnnotationModel::shownTextStyle() const {
    // An open editor comes first, because its style may not yet be written to the annotation.
    if (editorTextStyle_) return *editorTextStyle_;
    if (const auto ref = selectedTextBox(*this))
        if (const auto a = annotation(*ref))
            if (const auto style = TextStyle::of(*a)) return *style;
    return TextStyle{textFont_, textSize_};
}

bool AnnotationModel::textMenuEnabled() const {
    if (editorTextStyle_) return true;
    if (session().selectedAnnotation()) return selectedTextBox(*this).has_value();
    return session().tool() == AnnotationTool::text;
}

void AnnotationModel::chooseTextStyle(std::optional<TextBoxFont> font, std::optional<double> size) {
    // Read before setTextStyle, since it can fall back to the very settings that call replaces. It
    // supplies whichever part wasn't chosen: picking only size 18 keeps the shown font.
    const TextStyle shown = shownTextStyle();
    const TextStyle style{font.value_or(shown.font), size.value_or(shown.size)};
    setTextStyle(style.font, style.size);
    // While an editor is open the style goes to it by signal and the stored annotation isn't
    // rewritten here.
    if (editorTextStyle_) {
        emit editorRestyled(style);
        return;
    }
    if (const auto ref = selectedTextBox(*this))
        if (const auto a = annotation(*ref)) editTextBox(*ref, a->contents, style);
}

bool AnnotationModel::canCopyAnnotation() const {
    const auto& selected = session().selectedAnnotation();
    if (!selected || !isOwnId(selected->id)) return false;
    const auto a = annotation(*selected);
    return a && !a->subtype.isEmpty() && !isMarkup(a->subtype) && a->subtype != QLatin1String("Squiggly");
}

bool AnnotationModel::canPasteAnnotation(const QMimeData* clipboard) const {
    const PDFFileDocument* document = session().document();
    return document && !document->isLocked() && clipboard && clipboard->hasFormat(annotationMimeType);
}

bool AnnotationModel::copyAnnotation(QMimeData* clipboard) {
    if (!canCopyAnnotation() || !session().selectedAnnotation() || !session().document() || !clipboard) return false;
    // The reference and the bytes are copied before mayExport() is asked, so a selection changed
    // during that call can't redirect the copy.
    const AnnotationRef ref = *session().selectedAnnotation();
    const QByteArray pdf = session().document()->data();
    if (!session().mayExport()) return false;
    try {
        const QByteArray clip = CoreBridge::copyAnnotation(pdf, ref.page, ref.id);
        // Cleared only once the engine has produced the clip, so a failed copy leaves the
        // clipboard's earlier content in place.
        clipboard->clear();
        clipboard->setData(annotationMimeType, clip);
        return true;
    } catch (...) {
        session().presentError(QStringLiteral("Couldn't copy it. ") + CoreBridge::describe(std::current_exception()));
        return false;
    }
}

void AnnotationModel::pasteAnnotation(const QMimeData* clipboard, std::optional<int> page) {
    if (!clipboard || !clipboard->hasFormat(annotationMimeType)) return;
    const QByteArray clip = clipboard->data(annotationMimeType);
    // Pending input is committed before the current page is read and the paste is requested, so
    // the paste comes after it. The clip has already been taken out of the clipboard object, which
    // the edit no longer needs.
    session().commitPendingInput();
    const int target = page.value_or(session().currentPageIndex());
    // The new id is known only after the engine has run, so it starts empty; the edit fills in id
    // and translated page, and the applied step selects the result through the same object.
    auto pasted = std::make_shared<AnnotationRef>(AnnotationRef{target, QString()});
    session().edit(
        QStringLiteral("Paste"), Kind::Annotations,
        [target, clip, pasted](const QByteArray& pdf, PageMap& pages) {
            pasted->page = pages(target);
            const CoreBridge::AddedAnnotation added = CoreBridge::pasteAnnotation(pdf, pasted->page, clip);
            pasted->id = added.id;
            return added.pdf;
        },
        whenApplied([this, pasted] {
            LibraryModel& library = session().feature<LibraryModel>();
            // A signature or stamp waiting to be placed is dropped and the select tool chosen
            // before the pasted annotation is selected, so the next click doesn't place another
            // item.
            library.setPendingSignature(std::nullopt);
            library.setPendingStamp(std::nullopt);
            session().setTool(AnnotationTool::select);
            session().setSelectedAnnotation(*pasted);
        }));
}
