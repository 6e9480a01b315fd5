#pragma once
// Pen strokes not yet written, and the drawing written last: strokes gather in a
// draft and reach the document as one ink annotation when the pen pauses, the
// tool changes or another change of the document begins.
#include "annotate/AnnotationTools.hpp"
#include "session/EditHistory.hpp"
#include "session/PageMap.hpp"

#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

struct InkDraft {
    int page = 0;
    // The pages `page` is numbered among: the window's when the first stroke was drawn.
    std::shared_ptr<const PageIds> pages;
    std::vector<std::vector<QPointF>> strokes;  // page space
    AnnotationColor color = AnnotationColor::blue;
    double lineWidth = 2.5;
    std::optional<AnnotationRef> joining;  // the drawing the strokes will extend
    QRectF bounds;
    int serial = 0;  // tells the draft's stroke steps from a later draft's
    // What the draft became once written (set by its change on the worker), and the
    // same of a draft still being written that these strokes extend.
    std::shared_ptr<std::optional<AnnotationRef>> written;
    std::shared_ptr<std::optional<AnnotationRef>> joinsWritten;
};

struct LastInk {
    AnnotationRef ref;
    QRectF bounds;
    AnnotationColor color = AnnotationColor::blue;
    double lineWidth = 2.5;
};

class AnnotationModel;

// One stroke of the draft as a step of the history; every one of them goes when
// the draft is written.
class PenStrokeCommand : public EditStep {
public:
    PenStrokeCommand(AnnotationModel* model, std::vector<QPointF> stroke, int draft);
    void undo() override;
    void redo() override;
    const AnnotationModel* model() const;
    int draft() const { return draft_; }

private:
    QPointer<AnnotationModel> model_;
    int draft_;
    std::vector<QPointF> stroke_;
};
