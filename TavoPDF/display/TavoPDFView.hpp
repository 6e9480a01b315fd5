#pragma once
// The scrolling, zooming page view: pages one below the other, rendered off the
// main thread into a bounded cache. A new version of the document replaces the old
// one in place, keeping the reader's zoom and place.
#include "display/DisplayDocument.hpp"
#include "display/PageMapping.hpp"
#include "display/TextSelection.hpp"

#include <QAbstractScrollArea>
#include <QCache>
#include <QImage>
#include <QThreadPool>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class TavoPDFView : public QAbstractScrollArea {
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
    void goToPoint(int index, const QPointF& pagePoint);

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
    const TextSelection& currentSelection() const { return selection_; }
    void setCurrentSelection(const TextSelection& selection, bool animate = true);
    void clearSelection();
    // Brings the selection's first line into view, centred, when it is not in view.
    void scrollSelectionToVisible();
    void goToSelection(const TextSelection& selection);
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

signals:
    void currentPageChanged(int index);
    void scaleChanged(double scale);
    void pageRendered(int index);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct RenderState;

    // Changes the scale keeping the page point under the anchor (viewport
    // coordinates; the centre when none) where it was; false when unchanged.
    bool applyScale(double scale, std::optional<QPointF> anchor = std::nullopt);
    void setScaleFactor(double scale, std::optional<QPointF> anchor);
    // The page at a viewport point, else the nearest one above or below it; -1 without pages.
    int nearestPage(const QPointF& viewportPoint) const;
    // The reader's keys the scroll area lacks: Home and End (also with Ctrl) go to
    // the start and the end of the document. False for other keys.
    bool scrollForKey(QKeyEvent* event);
    void relayout();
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

    TextSelection selection_;
    std::optional<TextPosition> dragAnchor_;

    QCache<int, QImage> cache_;
    std::map<int, QImage> stale_;  // the previous version's pages, shown until redrawn
    std::set<std::pair<int, int>> pending_;  // (page, pixel width) being rendered
    std::shared_ptr<RenderState> renderState_;
    QThreadPool pool_;
};
