#pragma once
// The page list of the sidebar: a thumbnail and number per page. Selecting rows
// selects pages; one selected page is shown; the current page is framed and kept
// in view; rows are dragged to reorder pages, PDFs dropped between rows are
// inserted there, Delete deletes the target pages, and the context menu offers
// the page actions.
#include "display/DisplayDocument.hpp"
#include "ui/DeleteTarget.hpp"
#include "ui/Workers.hpp"

#include <QCache>
#include <QImage>
#include <QListView>
#include <QPointer>

#include <memory>
#include <set>

class DocumentViewModel;
class PageListModel;

// Page pictures for the list, rendered off the main thread at twice the point
// size in steps of 80 pixels, into a bounded cache keyed by document version and
// page index. A larger picture serves any narrower list.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The box a picture is rendered to fit: W = max(ceil(2 w / 80) * 80, 220), H = 1.32 W.
    static QSizeF renderBox(double thumbnailWidth);
    // A new version of the document: its pages are rendered again, and until then
    // the previous version's picture stands in when the page layout is the same.
    void setDocument(std::shared_ptr<DisplayDocument> document);
    // The page's picture when one at least W - 1 wide or H - 1 high is cached; else
    // a render starts and the best picture at hand (or a null one) is returned.
    QImage image(int page, double thumbnailWidth);
    // Renders started so far, and whether none is running.
    int renders() const { return renders_; }
    bool idle() const { return pending_.empty(); }

signals:
    void rendered(int page);

private:
    struct RenderState;
    std::shared_ptr<DisplayDocument> document_;
    quint64 version_ = 0;
    bool sameLayoutAsBefore_ = false;
    QCache<QPair<quint64, int>, QImage> cache_;
    std::set<std::pair<int, int>> pending_;  // (page, render width)
    int renders_ = 0;
    std::shared_ptr<RenderState> state_;
    Workers::OwnPool pool_;
};

class PageSidebar : public QListView, public DeleteTarget {
    Q_OBJECT
public:
    explicit PageSidebar(DocumentViewModel* model, QWidget* parent = nullptr);

    ThumbnailCache& thumbnails() { return *thumbnails_; }
    // The thumbnail width for the list's width: less 48 points, at least 60.
    static double thumbnailWidth(double listWidth);
    double thumbnailWidth() const;
    // The pages the context menu is for when opened at a row (none: empty space).
    std::set<int> menuPages(int clickedRow) const;
    void deleteSelection() override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showSelection();
    void takeSelection();
    void showDocument();

    QPointer<DocumentViewModel> model_;
    PageListModel* rows_;
    ThumbnailCache* thumbnails_;
    bool syncing_ = false;
};
