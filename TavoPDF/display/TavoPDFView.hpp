#pragma once
// The scrolling, zooming page view: pages one below the other, rendered off the
// main thread into a bounded cache. A new version of the document replaces the old
// one in place, keeping the reader's zoom and place.
#include "display/DisplayDocument.hpp"
#include "display/PageInteraction.hpp"
#include "display/PageMapping.hpp"
#include "display/PageViewport.hpp"
#include "display/TextSelection.hpp"
#include "ui/DeleteTarget.hpp"
#include "ui/Workers.hpp"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QMenu;
class QTimer;

class TavoPDFView : public QAbstractScrollArea, public DeleteTarget, public PageViewport {
    Q_OBJECT
public:
    explicit TavoPDFView(QWidget* parent = nullptr);
    ~TavoPDFView() override;

    // Shows a document from its top, at the size-to-fit zoom.
    void setDocument(std::shared_ptr<DisplayDocument> document);
    // Shows a new version of the shown document: a view at its size-to-fit zoom
    // keeps fitting, another keeps its zoom; with the same page layout the exact
    // scroll position stays, otherwise the page that was current (or the last
    // page when the document became shorter) is shown.
    void replaceDocument(std::shared_ptr<DisplayDocument> document);
    const std::shared_ptr<DisplayDocument>& document() const { return document_; }

    double scaleFactor() const { return scale_; }
    void setScaleFactor(double scale);  // turns automatic scaling off
    bool autoScales() const { return autoScales_; }
    void setAutoScales(bool on);
    double scaleFactorForSizeToFit() const;
    void zoomIn();
    void zoomOut();

    int currentPageIndex() const { return currentPage_; }
    // Shows the page at the top of the view; an index outside the document is ignored.
    void goToPage(int index);
    // Shows the height of a page point (page space) at the top of the view.
    void goToPoint(int index, const QPointF& pagePoint) override;
    QPointF topCentre(int index) const override;

    QPoint scrollOffset() const;
    void restoreScrollOffset(const QPoint& offset);

    // Page geometry in viewport coordinates (y down).
    QRectF pageRect(int index) const;
    int pageAt(const QPointF& viewportPoint) const;  // -1 outside every page
    // Maps between the page's own space (points, y up) and the viewport.
    PageMapping mapping(int index) const;
    QPointF viewportToPage(int index, const QPointF& viewportPoint) const;
    QRectF pageToViewport(int index, const QRectF& pageRect) const;

    // The selected text: dragged over by the reader (Ctrl+C copies it) or set from
    // code, drawn in its own colour (the find yellow) or the selection colour.
    const TextSelection& currentSelection() const override { return selection_; }
    void setCurrentSelection(const TextSelection& selection, bool animate = true) override;
    void clearSelection();
    // Brings the selection's first line into view, centred, when it is not in view.
    // Its page becomes the current page.
    void scrollSelectionToVisible() override;
    void goToSelection(const TextSelection& selection) override;
    void copy() const;
    // The text position nearest to a viewport point: on the page under it, else on
    // the nearest page; none without pages.
    std::optional<TextPosition> textPositionAt(const QPointF& viewportPoint) const;

    // The page cache's bound and current use, in bytes of rendered pixels.
    void setCacheLimit(qint64 bytes);
    qint64 cacheLimit() const { return cache_.maxCost(); }
    qint64 cachedBytes() const { return cache_.totalCost(); }
    // Whether the page is shown rendered at the current zoom.
    bool isPageRendered(int index) const;

    // The interactions features install, in the order they take input and draw over
    // each other. The view owns them: its destructor deletes them, the last added
    // first, before anything else of the view goes.
    void addInteraction(PageInteraction* interaction);
    // Gives an interaction up without deleting it (one deleted early calls this).
    void removeInteraction(PageInteraction* interaction);
    const std::vector<PageInteraction*>& interactions() const { return interactions_; }
    // The first interaction of a type, or none.
    template <typename T>
    T* findInteraction() const {
        for (PageInteraction* interaction : interactions_)
            if (auto* found = dynamic_cast<T*>(interaction)) return found;
        return nullptr;
    }
    // The transparent layer over the viewport the interactions draw on; it follows the
    // viewport's geometry and takes no pointer input.
    QWidget* overlay() const { return overlay_; }
    // Marks the interactions' feedback for redrawing.
    void refreshOverlay();
    // Commits what the interactions' in-place editors hold, or with cancel drops it.
    void finishEditing(bool cancel = false);
    // The names the session calls them by.
    void endTextBoxEditing() { finishEditing(false); }
    void cancelTextBoxEditing() { finishEditing(true); }
    // Leaves one annotation out of its page's rendering while it is edited, or shows it again.
    void hideAnnotation(int page, const QString& name, bool hide);
    // The page under a view point (none between pages) and the point on it.
    std::optional<std::pair<int, QPointF>> pagePointAt(const QPointF& viewPoint) const;
    // Scrolls towards a pointer dragged out of the viewport.
    void autoscroll(const QPointF& viewPoint);
    // Selected text that is not only white space.
    bool hasSelectedText() const;

    // What the view does with the pointer and keys an interaction leaves: links, text
    // selection, copying text, Home and End.
    void platformMousePress(QMouseEvent* event);
    void platformMouseMove(QMouseEvent* event);
    void platformMouseRelease(QMouseEvent* event);
    void platformKeyPress(QKeyEvent* event);
    // The view's own context menu: Copy.
    QMenu* ownContextMenu();

    // Context menu and edit commands, the interaction's first.
    QMenu* contextMenuAt(const QPoint& viewPoint);
    void copyCommand();
    void cutCommand();
    void pasteCommand();
    bool canCut() const;
    bool canCopy() const;
    bool canPaste() const;
    // Edit > Delete while the view has the focus.
    void deleteSelection() override;

    // Commits an open form field's editor, or with cancel drops what was typed.
    void finishFieldEditing(bool cancel = false);

    // While the view lays its pages out anew on its own (their sizes arrived, it was
    // resized): a page change then is no move of the reader's.
    bool followingLayout() const { return followingLayout_ > 0; }

signals:
    // The view is about to be taken apart: nothing may hold on to it past this.
    void goingAway();
    void currentPageChanged(int index);
    void scaleChanged(double scale);
    void pageRendered(int index);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    // Pointer, keys and context menu: the interaction first, then the view's own.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct RenderState;
    class ToolKeys;
    // The one-letter tool keys of the view's window, offered to the interactions in order.
    bool offerToolKey(QObject* target, QKeyEvent* event);
    // Each interaction in order until one takes the call.
    template <typename Call>
    bool firstTaking(Call call) const {
        for (PageInteraction* interaction : interactions_)
            if (call(*interaction)) return true;
        return false;
    }

    // Changes the scale keeping the page point under the anchor (viewport
    // coordinates; the centre when none) where it was; false when unchanged.
    bool applyScale(double scale, std::optional<QPointF> anchor = std::nullopt);
    void setScaleFactor(double scale, std::optional<QPointF> anchor);
    // The page at a viewport point, else the nearest one above or below it; -1 without pages.
    int nearestPage(const QPointF& viewportPoint) const;
    // The reader's keys the scroll area lacks: Home and End (also with Ctrl) go to
    // the start and the end of the document. False for other keys.
    bool scrollForKey(QKeyEvent* event);

    // Renders the page again (after a hidden annotation changed), showing the old
    // pixels until the new ones arrive.
    void redrawPage(int page);
    void textMousePress(QMouseEvent* event);
    void textMouseMove(QMouseEvent* event);
    void textMouseRelease(QMouseEvent* event);

    void relayout();
    // Lays the pages out at the scale, the page point under the anchor (viewport
    // coordinates) kept where it was.
    void relayoutAround(const QPointF& anchor, double scale);
    // Refines the layout as the document's page sizes are read in the background,
    // beyond the `laidOut` first ones the current layout used.
    void followPageSizes(int laidOut);
    void pageSizesArrived();
    void updateScrollBars();
    void updateCurrentPage();
    void setCurrentPage(int index);
    void requestRenders(const std::vector<int>& pages);
    void renderFinished(quint64 generation, int index, QImage image);
    std::vector<int> visiblePages(int extra) const;
    QSize pixelSizeFor(int index) const;
    void resetRendering();
    void scrollToShow(const TextSelection& selection);

    std::shared_ptr<DisplayDocument> document_;
    double scale_ = 1.0;
    bool autoScales_ = true;
    int currentPage_ = 0;
    std::vector<QRectF> pageRects_;  // content coordinates at the current scale
    QSizeF contentSize_;
    QTimer* sizesTimer_;
    int followingLayout_ = 0;
    int sizesLaidOut_ = 0;  // the document's page sizes read when the layout was made

    TextSelection selection_;
    std::optional<TextPosition> dragAnchor_;

    QCache<int, QImage> cache_;
    std::map<int, QImage> stale_;  // the previous version's pages, shown until redrawn
    std::set<std::pair<int, int>> pending_;  // (page, pixel width) being rendered
    std::shared_ptr<RenderState> renderState_;
    Workers::OwnPool pool_;

    std::vector<PageInteraction*> interactions_;
    QWidget* overlay_;
    ToolKeys* toolKeys_ = nullptr;  // while interactions are installed
    bool pressedOnLink_ = false;
};
