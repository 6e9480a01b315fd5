/*
 * Shows the document's pages as a list of thumbnails and turns clicks, keys and drops into calls
 * on the model. showDocument() hands one document version to both the picture cache and the row
 * model, so that rows and pictures match. Painting a row asks the cache for its picture; the cache
 * answers at once with what it has and renders the rest on a worker thread, whose result comes
 * back to the cache's thread and triggers a repaint. The selection is mirrored both ways between
 * list and model, with a flag that stops the echo.
 */
#include "window/PageSidebar.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/ThemeStore.hpp"
#include "ui/Workers.hpp"
#include "window/DropUtil.hpp"
#include "window/PageActions.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <cmath>
#include <mutex>

namespace {

// The cache's cost unit is bytes. At four bytes a pixel, a 400 by 528 picture costs 844,800, so
// about 79 of them fit before the least recently used are dropped.
constexpr qint64 kCacheBytes = 64ll * 1024 * 1024;
const char* const kRowsMime = "application/x-tavopdf-page-rows";

}  // namespace

// Which renders are still wanted: none of an older version.
struct ThumbnailCache::RenderState {
    // Guards the version below, which the cache's thread writes and the render tasks read. The
    // tasks share ownership of this state, so they need not reach into the cache for it.
    std::mutex mutex;
    quint64 version = 0;
};

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent), state_(std::make_shared<RenderState>()) {
    cache_.setMaxCost(kCacheBytes);
    // With one thread, thumbnails render one after another.
    pool_.setMaxThreadCount(1);
}

// Raising the version makes a task that has not passed its check return early, clear() drops the
// queued ones, and waitForDone() lets a running one finish while the cache still exists. The lock
// must be released before the wait, or a task waiting for it would never end.
ThumbnailCache::~ThumbnailCache() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->version;
    }
    pool_.clear();
    pool_.waitForDone();
}

// Rounds twice the thumbnail width up to a step of 80, so small changes of the list's width keep
// asking for the same picture size. A width of 150 gives 3.75 steps, rounded to 4, so a box of 320
// by 422.4; a width of 60 gives 160, raised to the minimum of 220.
QSizeF ThumbnailCache::renderBox(double thumbnailWidth) {
    const double width = std::max(std::ceil(2 * thumbnailWidth / 80) * 80, 220.0);
    return {width, 1.32 * width};
}

void ThumbnailCache::setDocument(std::shared_ptr<DisplayDocument> document) {
    if (document == document_) return;
    // Must be compared before document_ is replaced. The answer decides whether image() may show
    // the last version's pictures in the meantime.
    sameLayoutAsBefore_ =
        document_ && DisplayDocument::sameLayout(document_.get(), document.get(), DisplayDocument::Box::Crop);
    document_ = std::move(document);
    ++version_;
    {
        std::lock_guard lock(state_->mutex);
        state_->version = version_;
    }
    pool_.clear();
    // The entries carry no version, so leftovers would make image() believe that the new
    // document's pages are already being rendered.
    pending_.clear();
}

// Never waits for a render: it returns the best picture at hand, or a null image, and queues a
// render if the one at hand is missing or too small. It is called for every painted row, so it has
// to be quick.
QImage ThumbnailCache::image(int page, double thumbnailWidth) {
    if (!document_ || page < 0 || page >= document_->pageCount()) return {};
    const QSizeF box = renderBox(thumbnailWidth);
    if (const QImage* cached = cache_.object({version_, page})) {
        // One side reaching the box is enough, as a page of another shape leaves the other side
        // short. The 1 allows for rounding: a box height of 422.4 is cut to 422 pixels, which
        // still passes against 421.4.
        if (cached->width() >= box.width() - 1 || cached->height() >= box.height() - 1) return *cached;
    }
    const QSize pixels(int(box.width()), int(box.height()));
    // Repaints while a render is under way must not queue it again. The width is in the key, so a
    // page that needs a larger picture still gets its own render.
    if (!pending_.count({page, pixels.width()})) {
        pending_.insert({page, pixels.width()});
        ++renders_;
        auto document = document_;
        auto state = state_;
        const quint64 version = version_;
        QPointer<ThumbnailCache> self(this);
        // The task works on copies: the shared pointer keeps the document alive even if the cache
        // moves on to another, and the version tells which document it was queued for.
        Workers::start(pool_, [=] {
            {
                std::lock_guard lock(state->mutex);
                if (state->version != version) return;
            }
            // Beside the page itself and a search, the sidebar's pictures can wait.
            const DisplayDocument::BackgroundWork background;
            QImage picture = document->thumbnail(page, pixels);
            // Posted to the cache's own thread, so cache_ and pending_ are only touched there and
            // need no lock.
            QMetaObject::invokeMethod(
                self.data(),
                [self, version, page, pixels, picture] {
                    // The document changed during the render. The pending entry is left alone,
                    // because one with the same page and width now belongs to the newer version.
                    if (!self || self->version_ != version) return;
                    self->pending_.erase({page, pixels.width()});
                    // The cache takes ownership of the copy, which replaces any picture of another
                    // size under the same key.
                    if (!picture.isNull())
                        self->cache_.insert({version, page}, new QImage(picture), picture.sizeInBytes());
                    emit self->rendered(page);
                },
                Qt::QueuedConnection);
        });
    }
    // Until then: a smaller picture of this version, or the last one's.
    if (const QImage* smaller = cache_.object({version_, page})) return *smaller;
    // Only with an unchanged layout: the picture is stretched into the row's frame and would be
    // distorted if the page's shape had changed.
    if (sameLayoutAsBefore_)
        if (const QImage* previous = cache_.object({version_ - 1, page})) return *previous;
    return {};
}

// One row per page of the displayed document; drags carry row numbers, drops of
// rows move pages, drops of files insert them.
class PageListModel : public QAbstractListModel {
public:
    explicit PageListModel(DocumentViewModel* model, QObject* parent) : QAbstractListModel(parent), model_(model) {}

    // The reset makes the view drop its indexes and its selection, so showDocument() selects the
    // rows again afterwards.
    void setDocument(std::shared_ptr<DisplayDocument> document) {
        beginResetModel();
        document_ = std::move(document);
        endResetModel();
    }
    const std::shared_ptr<DisplayDocument>& document() const { return document_; }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() || !document_ ? 0 : document_->pageCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole) return index.row() + 1;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Only the list itself accepts drops, not its rows, so a drop is aimed at a gap between
        // rows.
        if (!index.isValid()) return Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(kRowsMime), QStringLiteral("text/uri-list")};
    }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QStringList rows;
        for (const QModelIndex& index : indexes) rows << QString::number(index.row());
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(kRowsMime), rows.join(QLatin1Char(',')).toLatin1());
        return data;
    }
    // Works out the row to insert before, then leaves the change to the model; the rows here
    // change only through setDocument(). With 10 pages, a drop in the gap above the fourth row
    // arrives as row 3, and one in the empty space below the last as -1 without a parent, which
    // becomes 10.
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) override {
        if (!model_) return false;
        // Dropped on a row: before it.
        const int at = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount({});
        if (data->hasFormat(QString::fromLatin1(kRowsMime))) {
            // The drag lists rows in selection order; the set sorts them and removes duplicates,
            // so "5,0,2" becomes 0, 2, 5.
            std::set<int> rows;
            for (const QByteArray& part : data->data(QString::fromLatin1(kRowsMime)).split(','))
                if (!part.isEmpty()) rows.insert(part.toInt());
            model_->movePages(rows, at);
            return false;  // the pages moved in the document; no rows are to be removed here
        }
        // The callback holds a guarded pointer, in case the model is gone by the time the paths
        // arrive.
        DropUtil::loadPDFURLs(data, model_, [model = model_, at](const QStringList& paths) {
            if (model) model->insertPages(paths, at);
        });
        return false;
    }

private:
    QPointer<DocumentViewModel> model_;
    std::shared_ptr<DisplayDocument> document_;
};

namespace {

// A row: the page's picture (white while it renders), framed, over its number.
class ThumbnailDelegate : public QStyledItemDelegate {
public:
    ThumbnailDelegate(PageSidebar* list, DocumentViewModel* model, PageListModel* rows)
        : QStyledItemDelegate(list), list_(list), model_(model), rows_(rows) {}

    // Fits the page into a box as wide as the thumbnail and 1.42 times as high. At width 150 the
    // box is 213 high: a 612 by 792 page becomes 150 by 194, while a 300 by 900 page is limited by
    // the height and becomes 71 by 213.
    QSizeF pictureSize(int page) const {
        const double width = list_->thumbnailWidth();
        const auto& document = rows_->document();
        QSizeF shown(612, 792);
        // The size as shown, known without loading the page.
        if (document && page < document->pageCount()) shown = document->pageSize(page);
        if (shown.isEmpty()) shown = QSizeF(612, 792);
        return shown.scaled(width, 1.42 * width, Qt::KeepAspectRatio);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QFontMetrics number(ThemeStore::shared().font(11));
        // Must agree with paint(): the 4 and 8 are spent as 4 above the picture, 4 between picture
        // and number, and 4 below the number.
        return QSize(list_->viewport()->width(), int(std::ceil(pictureSize(index.row()).height())) + 4 + number.height() + 8);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row's background and selection, without the model's text.
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        base.text.clear();
        QStyle* style = base.widget ? base.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);  // the selection highlight
        const int page = index.row();
        const QSizeF size = pictureSize(page);
        const QRectF picture(option.rect.left() + (option.rect.width() - size.width()) / 2, option.rect.top() + 4,
                             size.width(), size.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->fillRect(picture.translated(0, 1), QColor(0, 0, 0, 38));  // the shadow
        painter->fillRect(picture, Qt::white);
        // Asking here is what starts a render, so a page costs nothing until its row is painted.
        const QImage image = list_->thumbnails().image(page, list_->thumbnailWidth());
        if (!image.isNull()) painter->drawImage(picture, image);
        const bool current = model_ && page == model_->currentPageIndex();
        QColor frame;
        switch (ThemeStore::shared().theme()) {
        case AppTheme::paper: frame = QColor(0x2F, 0x64, 0xB8); break;
        case AppTheme::night: frame = QColor(0xE9, 0xAD, 0x57); break;
        case AppTheme::system: frame = ThemeStore::shared().accent(); break;
        }
        // The theme's colour marks the current page only; selected rows are told apart by the
        // highlight drawn earlier.
        if (!current) {
            frame = option.palette.color(QPalette::PlaceholderText);
            frame.setAlphaF(0.3);
        }
        const double lineWidth = current ? 2 : 1;
        painter->setPen(QPen(frame, lineWidth));
        painter->setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so that the stroke stays inside the picture's edge: by 1
        // for the current page, by 0.5 for others.
        painter->drawRoundedRect(picture.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2), 2, 2);
        painter->setFont(ThemeStore::shared().font(11));
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRectF(option.rect.left(), picture.bottom() + 4, option.rect.width(),
                                 option.rect.bottom() - picture.bottom() - 4),
                          Qt::AlignHCenter | Qt::AlignTop, QString::number(page + 1));
        painter->restore();
    }

private:
    PageSidebar* list_;
    QPointer<DocumentViewModel> model_;
    PageListModel* rows_;
};

}  // namespace

PageSidebar::PageSidebar(DocumentViewModel* model, QWidget* parent)
    : QListView(parent), model_(model), rows_(new PageListModel(model, this)), thumbnails_(new ThumbnailCache(this)) {
    // Comes before selectionModel() is used below, since setting a model gives the view a new
    // selection model.
    setModel(rows_);
    setItemDelegate(new ThumbnailDelegate(this, model, rows_));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Static movement also switches dragging off in Qt, so the drag settings have to follow it.
    setMovement(QListView::Static);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDragDropOverwriteMode(false);
    viewport()->setAutoFillBackground(false);

    showDocument();
    connect(thumbnails_, &ThumbnailCache::rendered, viewport(), [this](int) { viewport()->update(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &PageSidebar::takeSelection);
    connect(this, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        // The lowest of the pages the menu would be for.
        const std::set<int> pages = menuPages(index.row());
        if (model_ && !pages.empty()) model_->goToPage(*pages.begin());
    });
    // Without a model the list stays empty and there is nothing to listen to.
    if (!model) return;
    connect(model, &DocumentViewModel::selectedPagesChanged, this, [this] {
        showSelection();
        // One page chosen that is not shown: show it.
        if (model_->selectedPages().size() == 1 && *model_->selectedPages().begin() != model_->currentPageIndex())
            model_->goToPage(*model_->selectedPages().begin());
    });
    // The repaint moves the frame to the new current page. The index is checked because it may lie
    // outside the version shown here.
    connect(model, &DocumentViewModel::currentPageIndexChanged, this, [this](int page) {
        viewport()->update();
        if (page >= 0 && page < rows_->rowCount({})) scrollTo(rows_->index(page), QAbstractItemView::EnsureVisible);
    });
    connect(model, &DocumentViewModel::displayed, this, &PageSidebar::showDocument);
}

// Leaves 48 pixels beside the picture but never goes below 60: a list 200 wide gives 152, one 90
// wide gives 60 instead of 42.
double PageSidebar::thumbnailWidth(double listWidth) { return std::max(listWidth - 48, 60.0); }

double PageSidebar::thumbnailWidth() const { return thumbnailWidth(width()); }

// The cache comes first, so that rows painted after the reset find pictures of the same document.
// The selection and scroll position come last, because the reset loses the selection and both need
// the new rows.
void PageSidebar::showDocument() {
    const std::shared_ptr<DisplayDocument> document = model_ ? model_->shownVersion() : nullptr;
    thumbnails_->setDocument(document);
    rows_->setDocument(document);
    showSelection();
    if (model_ && model_->currentPageIndex() < rows_->rowCount({}))
        scrollTo(rows_->index(model_->currentPageIndex()), QAbstractItemView::EnsureVisible);
}

// Copies the model's selection into the list. The flag keeps takeSelection() from sending it
// straight back, which matters when selected pages past the last row are skipped: the model would
// lose them.
void PageSidebar::showSelection() {
    if (!model_) return;
    syncing_ = true;
    QItemSelection selection;
    for (int page : model_->selectedPages())
        if (page < rows_->rowCount({})) selection.select(rows_->index(page), rows_->index(page));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
}

void PageSidebar::takeSelection() {
    if (syncing_ || !model_) return;
    std::set<int> pages;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) pages.insert(index.row());
    model_->setSelectedPages(std::move(pages));
}

// A click inside the selection stands for all of it, a click elsewhere for that page alone. With
// pages 2, 5 and 7 selected, row 5 gives all three and row 4 gives just 4. Below the rows the set
// is empty.
std::set<int> PageSidebar::menuPages(int clickedRow) const {
    if (clickedRow < 0 || !model_) return {};
    if (model_->selectedPages().count(clickedRow)) return model_->selectedPages();
    return {clickedRow};
}

void PageSidebar::contextMenuEvent(QContextMenuEvent* event) {
    if (!model_) return;
    const QModelIndex index = indexAt(event->pos());
    QMenu menu(this);
    // An empty set leaves the model's selection as it is, so a menu opened on blank space acts on
    // the model's own target pages.
    PageActions::fill(&menu, model_, menuPages(index.isValid() ? index.row() : -1));
    menu.exec(event->globalPos());
}

void PageSidebar::deleteSelection() {
    if (model_) model_->deletePages();
}

// Both delete keys are consumed here; other keys go to the list, which handles moving and
// selecting.
void PageSidebar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        deleteSelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Narrowing the list keeps using the cached pictures, as larger ones satisfy image(); widening it
// needs new renders only once renderBox() reaches its next step.
void PageSidebar::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Row heights follow the thumbnail width.
    doItemsLayout();
}
