#pragma once
// The transparent layer over the PDF view's pages that paints every piece of editing
// feedback: selection and group outlines, handles and the rotation knob, the picture
// of an annotation being dragged or turned with its angle, the marquee, previews of
// what is being drawn, pending pen strokes and the eraser. It draws on the view's
// overlay and keeps no state but the extent it last drew.
#include "annotate/AnnotationInteraction.hpp"

#include <QRect>

class QPainter;
class TavoPDFView;

class AnnotationOverlay {
public:
    // Shows what the interaction on the view is doing.
    AnnotationOverlay(TavoPDFView* view, const AnnotationInteraction* tools);

    // Repaints what changed: the feedback's extent before and after.
    void refresh();
    // Repaints all of it (the pages moved under it).
    void repaintAll();
    void paint(QPainter& p) const;

private:
    void paintSelection(QPainter& p) const;
    void paintEditing(QPainter& p) const;
    void paintRotation(QPainter& p) const;
    void paintInkInProgress(QPainter& p) const;
    void paintGesture(QPainter& p, const AnnotationInteraction::Gesture& gesture, AnnotationTool tool) const;
    // Everything the overlay would paint now, in its coordinates.
    QRect feedbackBounds() const;

    TavoPDFView* view_;
    const AnnotationInteraction* tools_;
    QRect painted_;
};
