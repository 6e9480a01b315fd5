// The group selection's edits: a group of annotations of one page, made by
// Shift-clicks or a marquee (the selection itself is the window's shared state), is
// moved, recoloured or deleted together as one undo step.
#include "annotate/AnnotationModel.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "session/CoreBridge.hpp"

namespace {

using Kind = DocumentViewModel::EditKind;

// Ownership is judged by the name's prefix alone; moveGroup() and recolorGroup() pass over members
// without it.
bool isOwnId(const QString& id) { return id.startsWith(QStringLiteral("tavo-")); }

}  // namespace

// Collects what a marquee takes, in the order the document lists the annotations. Without a shown
// document, or with a page out of range, the result is empty.
std::vector<AnnotationRef> AnnotationModel::annotationsIn(const QRectF& rect, int page) const {
    static const QStringList neverTaken = {"Popup", "Widget", "Link", "Highlight", "Underline", "StrikeOut", "Squiggly"};
    const DisplayDocument* shown = session().shownDocument();
    std::vector<AnnotationRef> refs;
    if (!shown || page < 0 || page >= shown->pageCount()) return refs;
    for (const PageAnnotation& a : shown->annotations(page)) {
        if (neverTaken.contains(a.subtype)) continue;
        // Both the annotation's own hidden flag and hiding done in the display count here.
        const bool shownOnPage = !(a.flags & PageAnnotation::kHiddenFlag) && !shown->isAnnotationHidden(page, a.name.value_or(QString()));
        // An annotation not shown on the page can still be taken if it is of a kind that draws
        // itself.
        if (!shownOnPage && !annotationKinds::drawsItself(a)) continue;
        // Any overlap is enough, though touching edges are not, and a marquee without width or
        // height takes nothing. An annotation without a name is left out because a reference needs
        // one.
        if (!a.rect.intersects(rect) || !a.name) continue;
        refs.push_back(AnnotationRef{page, *a.name});
    }
    return refs;
}

std::optional<QRectF> AnnotationModel::groupBounds() const {
    std::optional<QRectF> bounds;
    // Starts from the first member found, so no empty rectangle enters the union; members that no
    // longer resolve are skipped. Rectangles spanning 0 to 10 and 20 to 30 across give 0 to 30.
    // With no member found the result stays empty.
    for (const AnnotationRef& ref : session().selectedGroup())
        if (const auto a = annotation(ref)) bounds = bounds ? bounds->united(a->rect) : a->rect;
    return bounds;
}

// Moves the application's own members, except text markups, by the same offset. Returns false
// without an edit when no member qualifies.
bool AnnotationModel::moveGroup(const QSizeF& offset) {
    static const QStringList neverMoved = {"Highlight", "Underline", "StrikeOut"};
    std::vector<std::pair<AnnotationRef, QRectF>> moving;
    for (const AnnotationRef& ref : session().selectedGroup()) {
        if (!isOwnId(ref.id)) continue;
        const auto a = annotation(ref);
        if (!a || neverMoved.contains(a->subtype)) continue;
        // The target frames are fixed now, from the rectangles as shown, so the edit sets absolute
        // positions and does not add up offsets.
        moving.emplace_back(ref, a->rect.translated(offset.width(), offset.height()));
    }
    if (moving.empty()) return false;
    // Shared between the edit, which fills it with the page numbers valid at that time, and the
    // callback, which selects from it afterwards.
    auto moved = std::make_shared<std::vector<AnnotationRef>>();
    return session().edit(
        QStringLiteral("Move"), Kind::Annotations,
        [moving, moved](const QByteArray& pdf, PageMap& pages) {
            QByteArray bytes = pdf;
            // Clearing first keeps the references from doubling if the edit is run again.
            moved->clear();
            for (const auto& [ref, rect] : moving) {
                const AnnotationRef now{pages(ref.page), ref.id};
                // Each change takes the bytes the previous one produced; starting from pdf each
                // time would keep only the last member's move.
                bytes = CoreBridge::changeAnnotation(bytes, now.page, now.id, {CoreBridge::AnnotationChange::Frame{rect}});
                moved->push_back(now);
            }
            return bytes;
        },
        whenApplied([this, moved] { session().setSelection(*moved); }));
}

bool AnnotationModel::recolorGroup(AnnotationColor colour) {
    std::vector<AnnotationRef> members;
    for (const AnnotationRef& ref : session().selectedGroup()) {
        if (!isOwnId(ref.id)) continue;
        const auto a = annotation(ref);
        // Unlike in moveGroup(), a member that cannot be resolved stays in, since no rectangle is
        // needed here; only known pictures are left out.
        if (a && annotationKinds::isPicture(*a)) continue;
        members.push_back(ref);
    }
    if (members.empty()) return false;
    // The whole group is kept apart from the members being recoloured, so that pictures and
    // foreign annotations stay selected after the edit.
    const std::vector<AnnotationRef> shownGroup = session().selectedGroup();
    auto group = std::make_shared<std::vector<AnnotationRef>>(shownGroup);
    return session().edit(
        QStringLiteral("Change Color"), Kind::Annotations,
        [members, colour, shownGroup, group](const QByteArray& pdf, PageMap& pages) {
            QByteArray bytes = pdf;
            for (const AnnotationRef& ref : members)
                bytes = CoreBridge::changeAnnotation(bytes, pages(ref.page), ref.id,
                                                     {CoreBridge::AnnotationChange::Color{CoreBridge::rgb(colour)}});
            group->clear();
            // Renumbers the pages of the whole group, not just of the recoloured members, for the
            // selection made afterwards.
            for (const AnnotationRef& ref : shownGroup) group->push_back({pages(ref.page), ref.id});
            return bytes;
        },
        whenApplied([this, group] { session().setSelection(*group); }));
}

void AnnotationModel::deleteGroup() {
    if (session().selectedGroup().empty()) return;
    // A copy, because the session's own group is emptied below; its size also goes into the step
    // name, as in "Delete 3 Items".
    const std::vector<AnnotationRef> group = session().selectedGroup();
    deleteAnnotations(group, QStringLiteral("Delete %1 Items").arg(group.size()));
    // Both forms of selection are cleared, so neither refers to a deleted annotation.
    session().setSelectedAnnotation(std::nullopt);
    session().setSelectedGroup({});
}
