#pragma once
// What a feature installs on the page view to take its pointer and key input and draw
// its feedback: the view offers each event to its interactions in the order they were
// added, and does its own part (text selection, links, scrolling keys, copying text)
// with what they all leave. Points are viewport points (y down); the view maps them to
// and from page space (y up).
class QChar;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QPainter;
class QPoint;

class PageInteraction {
public:
    virtual ~PageInteraction() = default;

    // True when the interaction took the event.
    virtual bool mousePress(QMouseEvent*) { return false; }
    virtual bool mouseMove(QMouseEvent*) { return false; }
    virtual bool mouseRelease(QMouseEvent*) { return false; }
    virtual bool mouseDoubleClick(QMouseEvent*) { return false; }
    virtual bool keyPress(QKeyEvent*) { return false; }
    // A one-letter key pressed anywhere in the view's window outside text input; true
    // when it picked a tool.
    virtual bool toolKey(QChar) { return false; }
    // The context menu at a viewport point; none leaves the view's own.
    virtual QMenu* contextMenuAt(const QPoint&) { return nullptr; }

    // The pages moved under it (scrolled or zoomed).
    virtual void pagesMoved() {}
    // Its feedback changed and wants redrawing.
    virtual void refresh() {}
    // Draws its feedback on the view's overlay, over what earlier interactions drew.
    virtual void paint(QPainter&) {}
    // Commits what an in-place editor holds, or with cancel drops it.
    virtual void finishEditing(bool) {}
    // The same for an open form field's editor.
    virtual void finishFieldEditing(bool) {}

    // Edit commands on what the interaction has selected; copy is false when not taken.
    virtual bool canCut() const { return false; }
    virtual bool canCopy() const { return false; }
    virtual bool canPaste() const { return false; }
    virtual bool copy() { return false; }
    virtual void cut() {}
    virtual void paste() {}
    virtual void deleteSelection() {}
};
