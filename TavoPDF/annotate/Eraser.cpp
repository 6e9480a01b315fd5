// The eraser: one drag reads the page's own drawings once, erases them in memory
// along the pointer's path, hides the touched ones from the page while the overlay
// draws them as they now are, and writes them back as one "Erase" step.
#include "annotate/Eraser.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationModel.hpp"

#include <QSettings>

#include <algorithm>

namespace {

using Kind = DocumentViewModel::EditKind;

// Flattens the strokes into one point list for box(), which gives an empty rectangle at the origin
// when there are no points.
QRectF boundsOf(const CoreBridge::Strokes& strokes) {
    std::vector<QPointF> all;
    for (const auto& stroke : strokes) all.insert(all.end(), stroke.begin(), stroke.end());
    return AnnotationModel::box(all);
}

// Edges count, so a rectangle ending at x = 10 meets one starting at x = 10, and a zero-size
// rectangle can still meet another.
bool meet(const QRectF& a, const QRectF& b) {
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

}  // namespace

const std::vector<std::pair<QString, double>>& EraserSettings::sizes() {
    static const std::vector<std::pair<QString, double>> all = {
        {QStringLiteral("Small"), 10}, {QStringLiteral("Medium"), 20}, {QStringLiteral("Large"), 40}};
    return all;
}

EraserSettings EraserSettings::saved() {
    QSettings settings;
    EraserSettings s;
    s.whole = settings.value(QStringLiteral("eraserWholeStrokes"), false).toBool();
    // A missing key reads as 0, which is not an offered size, so it falls back to 20 in the same
    // way as a stored 15 would.
    const double size = settings.value(QStringLiteral("eraserSize"), 0.0).toDouble();
    const auto& offered = sizes();
    s.size = std::any_of(offered.begin(), offered.end(), [size](const auto& entry) { return entry.second == size; })
                 ? size
                 : 20;
    return s;
}

void EraserSettings::save() const {
    QSettings settings;
    settings.setValue(QStringLiteral("eraserWholeStrokes"), whole);
    settings.setValue(QStringLiteral("eraserSize"), size);
}

// Computes for each drawing the rectangle outside which the eraser cannot affect it. reach_ runs
// parallel to drawings_: the same index means the same drawing, so neither may be reordered alone.
EraseSession::EraseSession(int page, bool whole, double radius, std::vector<CoreBridge::InkDrawingInfo> drawings)
    : page_(page), whole_(whole), radius_(radius), drawings_(std::move(drawings)) {
    for (const auto& drawing : drawings_) {
        // The full line width is more than move() needs, so the quick test errs towards checking.
        // With radius 10 and line width 4 the rectangle grows by 14, while strokes are erased
        // within 12.
        const double grow = radius_ + drawing.lineWidth;
        reach_.push_back(boundsOf(drawing.strokes).adjusted(-grow, -grow, grow, grow));
    }
}

std::vector<QString> EraseSession::move(const QPointF& to) {
    // The first call has no previous point, so the segment shrinks to the point itself and erases
    // just there.
    const QPointF from = last_.value_or(to);
    last_ = to;
    // Taking the minimum and maximum keeps the rectangle's size positive when the drag runs left
    // or towards smaller y. From (30, 40) to (10, 50) it spans 10 to 30 and 40 to 50 before the
    // half-point margin.
    const QRectF segment = QRectF(QPointF(std::min(from.x(), to.x()), std::min(from.y(), to.y())),
                                  QPointF(std::max(from.x(), to.x()), std::max(from.y(), to.y())))
                               .adjusted(-0.5, -0.5, 0.5, 0.5);
    std::vector<QString> first;
    for (size_t i = 0; i < drawings_.size(); ++i) {
        if (!meet(reach_[i], segment)) continue;
        auto& drawing = drawings_[i];
        const auto left =
            CoreBridge::eraseStrokes(drawing.strokes, {from, to}, drawing.lineWidth * 0.5 + radius_, whole_);
        // No result means this segment leaves the drawing as it is, so it is not marked as
        // touched.
        if (!left) continue;
        // The next segment works on what is left here, so the erasing adds up over the drag.
        drawing.strokes = *left;
        if (touched_.insert(drawing.id).second) first.push_back(drawing.id);
    }
    return first;
}

void AnnotationModel::setEraser(const EraserSettings& settings) {
    // A drag in progress keeps the radius and mode it was given at its start; new settings apply
    // from the next one.
    eraser_ = settings;
    eraser_.save();
    emit settingsChanged();
}

void AnnotationModel::showHidden(const std::vector<QString>& names, int page) {
    for (const QString& name : names) emit annotationHidden(page, name, false);
}

void AnnotationModel::cancelErasing() {
    if (!erasing_) return;
    // The names and page are copied out first because reset() destroys the session holding them.
    const std::vector<QString> hidden = erasing_->hidden;
    const int page = erasing_->page();
    erasing_.reset();
    showHidden(hidden, page);
    emit inkChanged();
}

void AnnotationModel::beginErasing(const QPointF& at, int page, double scale) {
    // Pending pen strokes are sent off for writing and an unfinished drag is undone on screen
    // before a new one starts.
    finishInk();
    cancelErasing();
    if (!session().document()) return;
    std::vector<CoreBridge::InkDrawingInfo> drawings;
    try {
        drawings = CoreBridge::inkDrawings(page, session().document()->data());
    } catch (...) {
        // With no session begun, the eraseAlong() and finishErasing() calls that follow return at
        // once.
        return;
    }
    // Turns the diameter in view points into a radius in page units: size 20 at scale 2 gives 5.
    // The lower bound on the scale prevents a division by zero.
    const double radius = eraser_.size * 0.5 / std::max(scale, 0.01);
    erasing_.emplace(page, eraser_.whole, radius, std::move(drawings));
    erasing_->pages = session().pagesShown();
    emit inkChanged();
    // Erasing at the starting point lets a click without any movement erase as well.
    eraseAlong(at);
}

void AnnotationModel::eraseAlong(const QPointF& to) {
    if (!erasing_) return;
    for (const QString& id : erasing_->move(to)) {
        // A drawing whose annotation is not shown is still erased and written.
        if (annotation(AnnotationRef{erasing_->page(), id})) {
            emit annotationHidden(erasing_->page(), id, true);
            erasing_->hidden.push_back(id);
        }
    }
    emit inkChanged();
}

void AnnotationModel::finishErasing() {
    if (!erasing_) return;
    // The session is moved out and cleared before the edit is requested, so the edit works on its
    // own data and a new drag can begin meanwhile.
    const EraseSession drag = std::move(*erasing_);
    erasing_.reset();
    std::vector<CoreBridge::InkDrawingInfo> changed;
    for (const auto& drawing : drag.drawings())
        if (drag.touched().count(drawing.id)) changed.push_back(drawing);
    // After a successful edit the hidden ones went with the old version; otherwise
    // they show again.
    auto landed = [self = QPointer<AnnotationModel>(this), hidden = drag.hidden, page = drag.page()](bool applied) {
        // The QPointer covers a model destroyed before the edit reports back.
        if (self && !applied) self->showHidden(hidden, page);
    };
    if (changed.empty()) {
        // Nothing was touched, so no edit is made and no undo step appears.
        landed(false);
    } else {
        session().edit(
            QStringLiteral("Erase"), Kind::Annotations, drag.pages,
            [changed, page = drag.page()](const QByteArray& pdf, PageMap& pages) {
                QByteArray bytes = pdf;
                // The page may have a different number when the edit runs; the map translates it
                // from the numbering recorded at the start of the drag.
                const int now = pages(page);
                // A drawing left without strokes is deleted by the engine.
                for (const auto& drawing : changed) bytes = CoreBridge::setInkStrokes(drawing.strokes, drawing.id, now, bytes);
                return bytes;
            },
            landed);
    }
    emit inkChanged();
}
