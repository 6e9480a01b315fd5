// The selection of the window model: one annotation, or a group of annotations of
// one page, made by Shift-clicks or a marquee, and moved, recoloured or deleted
// together as one undo step.
#include "annotate/AnnotationEngine.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"

namespace {

bool isOwnId(const QString& id) { return id.startsWith(QStringLiteral("tavo-")); }

}  // namespace

void DocumentViewModel::setSelectedAnnotation(const std::optional<AnnotationRef>& ref) {
    selectedAnnotation_ = ref;
    if (ref) selectedGroup_.clear();
    emit annotationSelectionChanged();
}

void DocumentViewModel::setSelectedGroup(std::vector<AnnotationRef> group) {
    selectedGroup_ = std::move(group);
    emit annotationSelectionChanged();
}

std::vector<AnnotationRef> DocumentViewModel::selection() const {
    if (!selectedGroup_.empty()) return selectedGroup_;
    if (selectedAnnotation_) return {*selectedAnnotation_};
    return {};
}

void DocumentViewModel::setSelection(std::vector<AnnotationRef> refs) {
    if (refs.size() == 1) {
        setSelectedAnnotation(refs.front());
        return;
    }
    setSelectedAnnotation(std::nullopt);
    setSelectedGroup(std::move(refs));
}

void DocumentViewModel::toggleSelection(const AnnotationRef& ref) {
    std::vector<AnnotationRef> list = selection();
    auto found = std::find(list.begin(), list.end(), ref);
    if (found != list.end()) {
        list.erase(found);
    } else {
        // A group never spans pages.
        if (!list.empty() && list.front().page != ref.page) list.clear();
        list.push_back(ref);
    }
    setSelection(std::move(list));
}

std::vector<AnnotationRef> DocumentViewModel::annotationsIn(const QRectF& rect, int page) const {
    static const QStringList neverTaken = {"Popup", "Widget", "Link", "Highlight", "Underline", "StrikeOut", "Squiggly"};
    const DisplayDocument* shown = pdfView_ ? pdfView_->document().get() : document_ ? document_->pdf().get() : nullptr;
    std::vector<AnnotationRef> refs;
    if (!shown || page < 0 || page >= shown->pageCount()) return refs;
    for (const PageAnnotation& a : shown->annotations(page)) {
        if (neverTaken.contains(a.subtype)) continue;
        const bool shownOnPage = !(a.flags & PageAnnotation::kHiddenFlag) && !shown->isAnnotationHidden(page, a.name.value_or(QString()));
        if (!shownOnPage && !annotationKinds::drawsItself(a)) continue;
        if (!a.rect.intersects(rect) || !a.name) continue;
        refs.push_back(AnnotationRef{page, *a.name});
    }
    return refs;
}

std::optional<QRectF> DocumentViewModel::groupBounds() const {
    std::optional<QRectF> bounds;
    for (const AnnotationRef& ref : selectedGroup_)
        if (const auto a = annotation(ref)) bounds = bounds ? bounds->united(a->rect) : a->rect;
    return bounds;
}

bool DocumentViewModel::moveGroup(const QSizeF& offset) {
    static const QStringList neverMoved = {"Highlight", "Underline", "StrikeOut"};
    std::vector<std::pair<AnnotationRef, QRectF>> moving;
    for (const AnnotationRef& ref : selectedGroup_) {
        if (!isOwnId(ref.id)) continue;
        const auto a = annotation(ref);
        if (!a || neverMoved.contains(a->subtype)) continue;
        moving.emplace_back(ref, a->rect.translated(offset.width(), offset.height()));
    }
    if (moving.empty()) return false;
    const bool done = edit(QStringLiteral("Move"), EditKind::Annotations, [&](const QByteArray& pdf) {
        QByteArray bytes = pdf;
        for (const auto& [ref, rect] : moving)
            bytes = CoreBridge::changeAnnotation(bytes, ref.page, ref.id, {CoreBridge::AnnotationChange::Frame{rect}});
        return bytes;
    });
    if (done) {
        std::vector<AnnotationRef> moved;
        for (const auto& [ref, rect] : moving) moved.push_back(ref);
        setSelection(std::move(moved));
    }
    return done;
}

bool DocumentViewModel::recolorGroup(AnnotationColor colour) {
    std::vector<AnnotationRef> members;
    for (const AnnotationRef& ref : selectedGroup_) {
        if (!isOwnId(ref.id)) continue;
        const auto a = annotation(ref);
        if (a && annotationKinds::isPicture(*a)) continue;
        members.push_back(ref);
    }
    if (members.empty()) return false;
    const std::vector<AnnotationRef> group = selectedGroup_;
    const bool done = edit(QStringLiteral("Change Color"), EditKind::Annotations, [&](const QByteArray& pdf) {
        QByteArray bytes = pdf;
        for (const AnnotationRef& ref : members)
            bytes = CoreBridge::changeAnnotation(bytes, ref.page, ref.id,
                                                 {CoreBridge::AnnotationChange::Color{CoreBridge::rgb(colour)}});
        return bytes;
    });
    if (done) setSelection(group);
    return done;
}

void DocumentViewModel::deleteGroup() {
    if (selectedGroup_.empty()) return;
    const std::vector<AnnotationRef> group = selectedGroup_;
    deleteAnnotations(group, QStringLiteral("Delete %1 Items").arg(group.size()));
    setSelectedAnnotation(std::nullopt);
    setSelectedGroup({});
}
