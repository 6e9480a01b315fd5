#pragma once
// What the window's models ask of the page view showing their document: the
// selected text and the reader's place. The view implements it and the shell hands
// it to the session, so a model reaches the view without knowing the widget.
// Points are in page space (y up).
#include "display/TextSelection.hpp"

#include <QPointF>

class PageViewport {
public:
    virtual ~PageViewport() = default;

    virtual const TextSelection& currentSelection() const = 0;
    virtual void setCurrentSelection(const TextSelection& selection, bool animate = true) = 0;
    // Brings the selection's first line into view when it is not; its page becomes current.
    virtual void scrollSelectionToVisible() = 0;
    virtual void goToSelection(const TextSelection& selection) = 0;
    // Shows the height of a page point at the top of the view.
    virtual void goToPoint(int index, const QPointF& pagePoint) = 0;
    // The point of a page under the top centre of the view.
    virtual QPointF topCentre(int index) const = 0;
};
