#pragma once
// Pen strokes not yet written, and the drawing written last: strokes gather in a
// draft and reach the document as one ink annotation when the pen pauses, the
// tool changes or another change of the document begins.
#include "annotate/AnnotationTools.hpp"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUndoCommand>

#include <optional>
#include <vector>

struct InkDraft {
    int page = 0;
    std::vector<std::vector<QPointF>> strokes;  // page space
    AnnotationColor color = AnnotationColor::blue;
    double lineWidth = 2.5;
    std::optional<AnnotationRef> joining;  // the drawing the strokes will extend
    QRectF bounds;
};

struct LastInk {
    AnnotationRef ref;
    QRectF bounds;
    AnnotationColor color = AnnotationColor::blue;
    double lineWidth = 2.5;
};

class AnnotationModel;

// One stroke of the draft as an undo step; every one of them goes when the
// draft is written.
class PenStrokeCommand : public QUndoCommand {
public:
    PenStrokeCommand(AnnotationModel* model, std::vector<QPointF> stroke);
    void undo() override;
    void redo() override;
    const AnnotationModel* model() const;

private:
    QPointer<AnnotationModel> model_;
    std::vector<QPointF> stroke_;
    bool pushed_ = false;
};
