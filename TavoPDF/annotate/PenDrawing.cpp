// Pen drawing: strokes gather in the annotation model's draft, each an undo step of
// its own, and are written as one ink annotation (or added to the drawing made
// just before) in one "Draw" step that replaces the per-stroke steps.
#include "annotate/PenDrawing.hpp"

#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationModel.hpp"
#include "session/CoreBridge.hpp"

#include <algorithm>

namespace {

using Kind = DocumentViewModel::EditKind;

constexpr double kJoinReach = 36;  // points around a stroke within which it joins a drawing

}  // namespace

PenStrokeCommand::PenStrokeCommand(AnnotationModel* model, std::vector<QPointF> stroke, int draft)
    : EditStep(QStringLiteral("Draw")), model_(model), draft_(draft), stroke_(std::move(stroke)) {}

const AnnotationModel* PenStrokeCommand::model() const { return model_; }

void PenStrokeCommand::undo() {
    if (model_) model_->undoPenStroke();
}

void PenStrokeCommand::redo() {
    if (model_) model_->redoPenStroke(stroke_);
}

QRectF AnnotationModel::box(const std::vector<QPointF>& points) {
    if (points.empty()) return {};
    double left = points[0].x(), right = left, bottom = points[0].y(), top = bottom;
    for (const QPointF& p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        bottom = std::min(bottom, p.y());
        top = std::max(top, p.y());
    }
    return QRectF(left, bottom, right - left, top - bottom);
}

namespace {

// Rectangle union and intersection that count zero-size rectangles (a one-point
// stroke) as the point they stand on, where QRectF would ignore them.
QRectF unite(const QRectF& a, const QRectF& b) {
    const double left = std::min(a.left(), b.left()), top = std::min(a.top(), b.top());
    return QRectF(left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top);
}

bool meet(const QRectF& a, const QRectF& b) {
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

// Whether `page`, numbered among `shown`, is the draft's page.
bool samePage(const InkDraft& draft, const std::shared_ptr<const PageIds>& shown, int page) {
    return shown && PageMap(draft.pages, shown).find(draft.page) == page;
}

// Renumbers the draft's page among `shown`; false, leaving the draft as it was, when
// that page is gone.
bool follow(InkDraft& draft, const std::shared_ptr<const PageIds>& shown) {
    const std::optional<int> page = shown ? PageMap(draft.pages, shown).find(draft.page) : std::nullopt;
    if (!page) return false;
    draft.page = *page;
    draft.pages = shown;
    return true;
}

}  // namespace

void AnnotationModel::addPenStroke(const std::vector<QPointF>& points, int page) {
    if (points.empty() || !session().mayEdit(Kind::Annotations)) return;
    const auto width = toolLineWidths_.find(AnnotationTool::pen);
    const double lineWidth = width == toolLineWidths_.end() ? 2.5 : width->second;
    const auto colour = toolColors_.find(AnnotationTool::pen);
    const AnnotationColor penColor = colour == toolColors_.end() ? AnnotationColor::blue : colour->second;
    const QRectF strokeBox = box(points);
    const QRectF near = strokeBox.adjusted(-kJoinReach, -kJoinReach, kJoinReach, kJoinReach);

    const std::shared_ptr<const PageIds> shown = session().pagesShown();
    if (inkDraft_ && !(samePage(*inkDraft_, shown, page) && inkDraft_->color == penColor &&
                       inkDraft_->lineWidth == lineWidth && meet(inkDraft_->bounds, near)))
        finishInk();
    if (inkDraft_ && inkDraft_->pages != shown) {
        // The page moved meanwhile (a change landed): the draft follows it.
        inkDraft_->page = page;
        inkDraft_->pages = shown;
    }
    if (!inkDraft_) {
        InkDraft draft;
        draft.serial = ++inkDrafts_;
        draft.page = page;
        draft.pages = shown;
        draft.color = penColor;
        draft.lineWidth = lineWidth;
        draft.bounds = strokeBox;
        if (lastInk_ && lastInk_->ref.page == page && lastInk_->color == penColor && lastInk_->lineWidth == lineWidth &&
            meet(lastInk_->bounds, near) && annotation(lastInk_->ref)) {
            draft.joining = lastInk_->ref;
            draft.bounds = unite(lastInk_->bounds, strokeBox);
        } else if (!inkWriting_.empty()) {
            // The drawing still being written is joined once its change has made it.
            const InkDraft& last = inkWriting_.back();
            if (samePage(last, shown, page) && last.color == penColor && last.lineWidth == lineWidth &&
                meet(last.bounds, near)) {
                draft.joinsWritten = last.written;
                draft.bounds = unite(last.bounds, strokeBox);
            }
        }
        inkDraft_ = draft;
    }
    inkDraft_->strokes.push_back(points);
    inkDraft_->bounds = unite(inkDraft_->bounds, strokeBox);
    if (EditHistory* history = session().history())
        history->push(std::make_shared<PenStrokeCommand>(this, points, inkDraft_->serial));
    inkTimer_.start();
    emit inkChanged();
}

void AnnotationModel::stopInkTimer() { inkTimer_.stop(); }

void AnnotationModel::undoPenStroke() {
    if (!inkDraft_ || inkDraft_->strokes.empty()) return;
    inkDraft_->strokes.pop_back();
    emit inkChanged();
}

void AnnotationModel::redoPenStroke(const std::vector<QPointF>& stroke) {
    if (!inkDraft_) return;
    inkDraft_->strokes.push_back(stroke);
    emit inkChanged();
}

void AnnotationModel::removePenStrokeSteps(int draft) {
    EditHistory* history = session().history();
    if (!history) return;
    std::vector<const EditStep*> strokes;
    for (int i = 0; i < history->count(); ++i) {
        auto* command = dynamic_cast<const PenStrokeCommand*>(history->step(i));
        if (command && command->model() == this && command->draft() == draft) strokes.push_back(command);
    }
    // Taken out without being undone: the draft keeps its strokes until it is written.
    for (const EditStep* stroke : strokes) history->remove(stroke);
}

void AnnotationModel::followPages() {
    const std::shared_ptr<const PageIds> shown = session().pagesShown();
    // A draft whose page is gone keeps its place until its change is refused.
    if (inkDraft_) follow(*inkDraft_, shown);
    for (InkDraft& draft : inkWriting_) follow(draft, shown);
}

void AnnotationModel::finishInk(std::function<void()> then) {
    inkTimer_.stop();
    if (!inkDraft_ || inkDraft_->strokes.empty()) {
        if (inkDraft_) {
            removePenStrokeSteps(inkDraft_->serial);
            inkDraft_.reset();
            emit inkChanged();
        }
        if (then) session().afterEdits(std::move(then));
        return;
    }
    // Strokes drawn from now on begin a draft of their own; these stay drawn until
    // they land. Their steps go now: the one "Draw" step takes their place when it
    // lands, and an undo asked for meanwhile waits for it.
    InkDraft draft = std::move(*inkDraft_);
    inkDraft_.reset();
    removePenStrokeSteps(draft.serial);
    draft.written = std::make_shared<std::optional<AnnotationRef>>();
    inkWriting_.push_back(draft);
    commitInkDraft(draft, std::move(then));
}

void AnnotationModel::commitInkDraft(const InkDraft& draft, std::function<void()> then) {
    // Once the new bytes parse, the strokes are drawn by the document.
    auto replaceStrokeSteps = [this, serial = draft.serial] {
        std::erase_if(inkWriting_, [serial](const InkDraft& d) { return d.serial == serial; });
    };
    const auto written = draft.written;
    auto landed = [self = QPointer<AnnotationModel>(this), draft, written, then = std::move(then)](bool applied) {
        if (self) self->inkLanded(draft, applied ? *written : std::nullopt, then);
    };
    // The drawing the strokes join: one shown now, else one an earlier draft's change
    // has made by the time this one runs, else a new one.
    std::optional<AnnotationRef> joining;
    if (draft.joining && annotation(*draft.joining)) joining = *draft.joining;
    // The strokes land on the page they were drawn on, wherever the changes before
    // them leave it.
    session().editRecording(
        QStringLiteral("Draw"), Kind::Annotations, draft.pages,
        [draft, joining, author = CoreBridge::userName(), written](const QByteArray& pdf, PageMap& pages) {
            const int page = pages(draft.page);
            std::optional<AnnotationRef> joined = joining;
            if (!joined && draft.joinsWritten) joined = *draft.joinsWritten;
            if (joined) {
                *written = AnnotationRef{page, joined->id};
                return CoreBridge::addInkStrokes(draft.strokes, joined->id, page, pdf);
            }
            const CoreBridge::AddedAnnotation added = CoreBridge::addAnnotation(
                pdf, page, AnnotationSpec{AnnotationSpec::Ink{draft.strokes, draft.lineWidth}},
                CoreBridge::rgb(draft.color), 1.0, author);
            *written = AnnotationRef{page, added.id};
            return added.pdf;
        },
        replaceStrokeSteps, landed);
}

void AnnotationModel::inkLanded(const InkDraft& draft, const std::optional<AnnotationRef>& written,
                                const std::function<void()>& then) {
    const auto found = std::find_if(inkWriting_.begin(), inkWriting_.end(),
                                    [serial = draft.serial](const InkDraft& d) { return d.serial == serial; });
    if (written) {
        // The draft left the list as its step was recorded; a nearby stroke joins it.
        if (const auto a = annotation(*written)) lastInk_ = LastInk{*written, a->rect, draft.color, draft.lineWidth};
    } else if (found != inkWriting_.end()) {
        // A failed write keeps the strokes pending (drawn, undoable one by one) when no
        // newer draft was begun; the next stroke, tool change or edit tries again. Not
        // strokes whose page is gone: they would be refused each time.
        InkDraft failed = std::move(*found);
        inkWriting_.erase(found);
        if (!inkDraft_ && follow(failed, session().pagesShown())) {
            if (EditHistory* history = session().history())
                for (const auto& stroke : failed.strokes)
                    history->push(std::make_shared<PenStrokeCommand>(this, stroke, failed.serial));
            inkDraft_ = std::move(failed);
        }
    }
    emit inkChanged();
    if (then) then();
}
