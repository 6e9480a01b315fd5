/*
 * Shows a long list of source pages while keeping widgets only for the rows near the viewport.
 * SourceListModel holds the sources; its signals, like scrolling and resizing, lead SourceList to
 * let go of stale rows and make missing ones. A new SourceRow asks SourceThumbnails for its
 * picture: on a miss the request joins a queue shared with a worker loop, and the result returns
 * to the main thread, enters the cache and is then announced to the rows. Page choices, removals
 * and drags only emit signals; the rows change when setSources is called.
 */
#include "compose/SourceList.hpp"

#include "display/DisplayDocument.hpp"
#include "marking/MarkingControls.hpp"
#include "ui/Symbols.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QDataStream>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <deque>
#include <mutex>

namespace {

// The picture label, the scaling and the measured row height all use this size, so they change
// together.
constexpr QSize kThumbnail{28, 38};
// About two thousand pictures.
constexpr qsizetype kPicturesBytes = 8 * 1024 * 1024;
const char* const kRowsMime = "application/x-tavopdf-compose-rows";
// Rows made beyond each edge of the list, so a small scroll finds them ready.
constexpr int kRowsAround = 2;

// The page at twice the frame's size, white behind it, with a light border, fitted
// into the frame.
QImage framedThumbnail(const DisplayDocument& document, int page) {
    // Letter paper, 612 by 792, is fitted into 56 by 76: the width decides, giving 56 by 72, and
    // the last step halves that to 28 by 36.
    const QImage picture = document.thumbnail(page, kThumbnail * 2);
    if (picture.isNull()) return {};
    QImage framed(picture.size(), QImage::Format_ARGB32_Premultiplied);
    framed.fill(Qt::white);
    QPainter painter(&framed);
    painter.drawImage(0, 0, picture);
    painter.setPen(QColor(128, 128, 128, 77));
    // A one pixel pen draws the right and bottom edges just outside the rectangle given, so it is
    // taken in by one to keep them within the image.
    painter.drawRect(framed.rect().adjusted(0, 0, -1, -1));
    painter.end();
    return framed.scaled(kThumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The row's text column: its name and, for a document of several pages, the page chooser.
QVBoxLayout* textColumn(QLabel* name, Marking::Stepper* page) {
    // The column has no parent yet. Adding it to a row's layout gives it, and the widgets in it,
    // their owner.
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(name, 0, Qt::AlignLeft);
    if (page) {
        QFont small = page->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        page->setFont(small);
        text->addWidget(page, 0, Qt::AlignLeft);
    }
    return text;
}

// Used by the real rows and by the probe in rowHeight(), so the measured margins and spacing are
// those of the rows shown.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(8);
    return layout;
}

// The height every row gets: that of a row with a page chooser and a picture.
int rowHeight() {
    // Never shown, only asked for its size hint; it owns the layout and the widgets put in it,
    // which go with it on return.
    QWidget probe;
    QHBoxLayout* layout = rowLayout(&probe);
    auto* picture = new QLabel;
    picture->setFixedSize(kThumbnail);
    layout->addWidget(picture);
    layout->addLayout(textColumn(new QLabel(QStringLiteral("Name")),
                                 new Marking::Stepper([](double) { return SourceRow::pageText(0, 2); })));
    return probe.sizeHint().height();
}

// Rows draw only their background and selection; the row widgets lie above.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    // As wide as the list: the row widgets fit its width, never the other way round.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {1, height_}; }
    // Only the item panel is drawn, not the whole item, so the name does not appear a second time
    // beneath the row widget.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        item.text.clear();
        const QStyle* style = item.widget ? item.widget->style() : nullptr;
        if (style) style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, item.widget);
    }

private:
    int height_;
};

}  // namespace

// -- Thumbnails

struct SourceThumbnails::Queue {
    // Guards the three fields below. The worker loop holds the queue by its own shared pointer, so
    // the queue outlives the SourceThumbnails that made it if a picture is still being rendered.
    std::mutex mutex;
    std::deque<std::pair<Key, std::shared_ptr<DisplayDocument>>> wanted;  // the last asked at the back
    // A worker loop is active. It is set and cleared under the lock that guards `wanted`, so a
    // request either finds the loop still going or starts a new one.
    bool running = false;
    bool stopped = false;
};

SourceThumbnails::SourceThumbnails(QObject* parent) : QObject(parent), queue_(std::make_shared<Queue>()) {
    // The cost is counted in bytes, as take() gives it: a 28 by 36 picture at four bytes a pixel
    // costs 4032.
    done_.setMaxCost(kPicturesBytes);
}

SourceThumbnails::~SourceThumbnails() {
    // The picture being made is not waited for (it may wait its turn at PDFium behind
    // a long read): it finishes on its own and reaches nobody.
    std::lock_guard lock(queue_->mutex);
    queue_->stopped = true;
    // Each entry holds its document, so clearing releases them now and not when the worker lets go
    // of the queue.
    queue_->wanted.clear();
}

// Answers from the cache, or else puts the page in the queue once and starts the worker loop if
// none is active. The caller hears of the picture through rendered() and then asks again.
std::optional<QImage> SourceThumbnails::image(const std::shared_ptr<DisplayDocument>& document, qint64 page) {
    const Key key{document.get(), page};
    if (const Done* found = done_.object(key)) {
        // The key is only an address. If another document now lives there, the weak pointer of the
        // old one has expired and does not match, so the entry is removed and the picture asked
        // for anew.
        if (found->document.lock() == document) return found->image;
        done_.remove(key);
    }
    std::lock_guard lock(queue_->mutex);
    auto& wanted = queue_->wanted;
    // A request already waiting keeps its place; asking again does not move it to the back.
    if (std::none_of(wanted.begin(), wanted.end(), [&](const auto& entry) { return entry.first == key; }))
        wanted.emplace_back(key, document);
    if (queue_->running) return std::nullopt;
    queue_->running = true;
    // One picture at a time (the queue runs one loop), off the object, which may go meanwhile.
    Workers::start(Workers::reading, [self = QPointer<SourceThumbnails>(this), queue = queue_] {
        for (;;) {
            std::pair<Key, std::shared_ptr<DisplayDocument>> next;
            {
                // Held only while an entry is taken, not while it is rendered, so image() and
                // forget() on the main thread do not wait for a picture.
                std::lock_guard lock(queue->mutex);
                if (queue->stopped || queue->wanted.empty()) {
                    queue->running = false;
                    return;
                }
                // Taken from the back: when rows 3, 4 and 5 have asked in turn, row 5 is rendered
                // first.
                next = std::move(queue->wanted.back());
                queue->wanted.pop_back();
            }
            // Stays null for a page out of range and is delivered all the same, so that the row
            // waiting for it can hide its frame.
            QImage picture;
            const auto& [key, document] = next;
            if (key.second >= 0 && key.second < document->pageCount()) {
                // Marks this thread as doing background work until the end of the block, where the
                // earlier mark is put back.
                const DisplayDocument::BackgroundWork background;
                picture = framedThumbnail(*document, int(key.second));
            }
            // Delivered unless this object has gone meanwhile.
            QMetaObject::invokeMethod(
                qApp,
                [self, key, weak = std::weak_ptr<DisplayDocument>(document), picture] {
                    // Checked here on the main thread, where the object lives, and not in the
                    // worker, where it could go between the check and the call.
                    if (self) self->take(key, weak, picture);
                },
                Qt::QueuedConnection);
        }
    });
    return std::nullopt;
}

// Takes back a request still waiting; a picture already being rendered arrives and is cached as
// usual. The pointer is only compared, never followed.
void SourceThumbnails::forget(const DisplayDocument* document, qint64 page) {
    std::lock_guard lock(queue_->mutex);
    std::erase_if(queue_->wanted, [&](const auto& entry) { return entry.first == Key{document, page}; });
}

void SourceThumbnails::take(const Key& key, const std::weak_ptr<DisplayDocument>& document, const QImage& image) {
    // A picture that could not be made costs little, but is counted.
    done_.insert(key, new Done{document, image}, std::max<qsizetype>(image.sizeInBytes(), 1));
    // Emitted after the insertion, because the rows answer by calling image() and must find the
    // picture in the cache; the other way round they would ask for it again.
    emit rendered(key.first, key.second);
}

// -- Rows

SourceRow::SourceRow(const ComposeSource& source, SourceThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent), remove_(new QToolButton) {
    QHBoxLayout* row = rowLayout(this);
    const int count = source.document ? source.document->pageCount() : 0;
    if (thumbnails && source.pageIndex >= 0 && source.pageIndex < count) {
        thumbnail_ = new QLabel;
        thumbnail_->setFixedSize(kThumbnail);
        thumbnail_->setAlignment(Qt::AlignCenter);
        row->addWidget(thumbnail_);
        // Kept by the connection below, so the document lives at least as long as a row that had
        // to wait for its picture.
        const std::shared_ptr<DisplayDocument> document = source.document;
        const qint64 page = source.pageIndex;
        if (const auto picture = thumbnails->image(document, page)) {
            showPicture(*picture);
        } else {
            QPointer<SourceThumbnails> from(thumbnails);
            connect(thumbnails, &SourceThumbnails::rendered, this,
                    [this, from, document, page](const DisplayDocument* rendered, qint64 renderedPage) {
                        // The signal reaches every row that had to wait, so each one picks out its
                        // own document and page.
                        if (from && rendered == document.get() && renderedPage == page)
                            if (const auto picture = from->image(document, page)) showPicture(*picture);
                    });
            // A row that goes before its picture came asks for it no longer.
            connect(this, &QObject::destroyed, thumbnails, [from, key = document.get(), page] {
                // By the time destroyed() is emitted the SourceRow part is already gone, so this
                // uses only captured values and no member of the row.
                if (from) from->forget(key, page);
            });
        }
    }
    auto* nameLabel = new QLabel;
    const QString title = name(source);
    nameLabel->setToolTip(title);
    // One line, shortened in the middle.
    nameLabel->setText(nameLabel->fontMetrics().elidedText(title, Qt::ElideMiddle, 230));
    if (count >= 2) {
        page_ = new Marking::Stepper([count](double v) { return pageText(qint64(v), count); });
        page_->setRange(0, count - 1);
        // Set before valueChanged is connected, so building a row does not report a page as
        // chosen.
        page_->setValue(double(source.pageIndex));
        const QUuid id = source.id;
        connect(page_, &Marking::Stepper::valueChanged, this, [this, id](double v) { emit pageChosen(id, qint64(v)); });
    }
    row->addLayout(textColumn(nameLabel, page_));
    row->addStretch();
    remove_->setIcon(symbolIcon("xmark.circle.fill"));
    remove_->setAutoRaise(true);
    remove_->setToolTip(QStringLiteral("Remove"));
    remove_->setAccessibleName(QStringLiteral("Remove"));
    // The button carries the source's id and not its row number, which may change while the widget
    // lives.
    const QUuid id = source.id;
    connect(remove_, &QToolButton::clicked, this, [this, id] { emit removeRequested(id); });
    row->addWidget(remove_);
}

// Needs thumbnail_ to exist: it is called only from the constructor's branch that made the label
// and from the connection set up there.
void SourceRow::showPicture(const QImage& picture) {
    // No picture comes back: the row begins with its text.
    if (picture.isNull()) thumbnail_->hide();
    else thumbnail_->setPixmap(QPixmap::fromImage(picture));
}

QString SourceRow::pageText(qint64 pageIndex, int pageCount) {
    // Covers a missing document too, which callers pass as a count of 0.
    if (pageCount < 2) return {};
    return QStringLiteral("Page %1 of %2").arg(pageIndex + 1).arg(pageCount);
}

QString SourceRow::name(const ComposeSource& source) {
    return source.url.isEmpty() ? QStringLiteral("Open Document") : QFileInfo(source.url).fileName();
}

// -- The list's rows

SourceListModel::SourceListModel(QObject* parent) : QAbstractListModel(parent) {}

// Tries the cheaper changes first, because a reset makes the view drop every row widget.
void SourceListModel::setSources(const std::vector<ComposeSource>& sources) {
    const size_t before = sources_.size();
    // The size test comes first, so that std::equal never reads past the new sources. Going from 3
    // to 5 sources inserts rows 3 to 4; an empty list that gets sources also counts as growing.
    const bool grows = sources.size() > before && std::equal(sources_.begin(), sources_.end(), sources.begin(),
                                                             [](const ComposeSource& a, const ComposeSource& b) {
                                                                 // The page is compared as well, since an insertion
                                                                 // tells the view nothing about earlier rows. Growth
                                                                 // together with a changed page ends in a reset.
                                                                 return a.id == b.id && a.pageIndex == b.pageIndex;
                                                             });
    if (grows) {
        beginInsertRows(QModelIndex(), int(before), int(sources.size()) - 1);
        sources_ = sources;
        endInsertRows();
        return;
    }
    const bool sameRows = sources.size() == before && std::equal(sources_.begin(), sources_.end(), sources.begin(),
                                                                 [](const ComposeSource& a, const ComposeSource& b) {
                                                                     return a.id == b.id;
                                                                 });
    if (sameRows) {
        for (size_t row = 0; row < before; ++row) {
            if (sources_[row].pageIndex == sources[row].pageIndex) continue;
            sources_[row] = sources[row];
            // SourceList answers by comparing the page each widget was made for, and remakes the
            // row if it is in sight.
            emit dataChanged(index(int(row)), index(int(row)));
        }
        return;
    }
    beginResetModel();
    sources_ = sources;
    endResetModel();
}

int SourceListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(sources_.size()); }

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(sources_.size())) return {};
    const ComposeSource& source = sources_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return SourceRow::name(source);
    case Qt::AccessibleTextRole: {
        // Read out as "report.pdf, Page 2 of 10", or the name alone when there is no page to
        // choose.
        const QString page = SourceRow::pageText(source.pageIndex, source.document ? source.document->pageCount() : 0);
        return page.isEmpty() ? SourceRow::name(source) : SourceRow::name(source) + QStringLiteral(", ") + page;
    }
    case Qt::UserRole: return source.id;
    default: return {};
    }
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex& index) const {
    // Drops land between rows, never on one.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// Copy is offered beside move because dropEvent() ends a drag within the list as a copy.
Qt::DropActions SourceListModel::supportedDropActions() const { return Qt::MoveAction | Qt::CopyAction; }

QStringList SourceListModel::mimeTypes() const { return {QString::fromLatin1(kRowsMime)}; }

QMimeData* SourceListModel::mimeData(const QModelIndexList& indexes) const {
    QByteArray encoded;
    QDataStream out(&encoded, QIODevice::WriteOnly);
    // The order and widths must match what draggedRows() reads: the model's address, the count,
    // then the rows. Rows 2 and 5 take 8 + 4 + 4 + 4 = 20 bytes. The address marks the drag as
    // this model's own.
    out << quint64(quintptr(this)) << qint32(indexes.size());
    for (const QModelIndex& index : indexes) out << qint32(index.row());
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kRowsMime), encoded);
    return data;
}

std::optional<std::vector<int>> SourceListModel::draggedRows(const QMimeData* data) const {
    if (!data || !data->hasFormat(QString::fromLatin1(kRowsMime))) return std::nullopt;
    QDataStream in(data->data(QString::fromLatin1(kRowsMime)));
    quint64 owner = 0;
    qint32 count = 0;
    in >> owner >> count;
    // A drag from another compose list has the same format but another model's address, and its
    // row numbers would mean nothing here.
    if (owner != quint64(quintptr(this)) || count < 0) return std::nullopt;
    std::vector<int> rows;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 row = -1;
        in >> row;
        if (row >= 0 && row < rowCount()) rows.push_back(row);
    }
    return rows;
}

// -- The list

SourceList::SourceList(QWidget* parent)
    : QListView(parent), model_(new SourceListModel(this)), thumbnails_(new SourceThumbnails(this)), rowHeight_(rowHeight()) {
    // Set before the connections below, so on a reset the view's own handler runs first and made_
    // is cleared after the widgets have been let go.
    setModel(model_);
    setItemDelegate(new RowDelegate(rowHeight_, this));
    // Every row is as high as the others: the list places thousands without measuring them.
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    // Makes the scroll bar's value an offset in pixels, which makeRowsFor() relies on when it
    // divides by the row height.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(rowHeight_ / 2);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SourceList::makeRowsInSight);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &SourceList::makeRowsInSight);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        made_.clear();  // the list let go of the row widgets
        makeRowsInSight();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, &SourceList::makeRowsInSight);
    connect(model_, &QAbstractItemModel::dataChanged, this, &SourceList::makeRowsInSight);
}

SourceRow* SourceList::row(int index) const {
    return qobject_cast<SourceRow*>(indexWidget(model_->index(index)));
}

void SourceList::makeRowsInSight() {
    // Placing a row may move the scroll bar: rows are then made again for the new place.
    if (making_) {
        // Only noted here: the outer call is in the middle of changing made_, and makes another
        // pass once it is done.
        again_ = true;
        return;
    }
    const QScopedValueRollback<bool> making(making_, true);
    do {
        again_ = false;
        // The scroll position is read afresh on each pass, as the last one may have moved it.
        makeRowsFor(verticalScrollBar()->value());
    } while (again_);
}

// First lets go of widgets that are out of range or made for another source or page, then makes
// the missing ones. With rows 40 high, a top of 400 and a viewport of 300, rows 8 to 19 are kept:
// 10 - 2 to 17 + 2. An empty list gives a last row of -1, so nothing is made.
void SourceList::makeRowsFor(int top) {
    const auto& sources = model_->sources();
    const int count = int(sources.size());
    // From the scroll position and the one row height, not from the list's own
    // layout, which may not have caught up with the rows yet.
    const int first = std::max(0, top / std::max(rowHeight_, 1) - kRowsAround);
    const int last = std::min(count - 1, (top + viewport()->height()) / std::max(rowHeight_, 1) + kRowsAround);
    for (auto it = made_.begin(); it != made_.end();) {
        const int r = it->first;
        const bool current = r >= first && r <= last && r < count && sources[size_t(r)].id == it->second.first &&
                             sources[size_t(r)].pageIndex == it->second.second;
        if (current) {
            ++it;
            continue;
        }
        if (r < count) {
            const QModelIndex index = model_->index(r);
            if (QWidget* widget = indexWidget(index)) {
                setIndexWidget(index, nullptr);
                // Deleted later and not at once, since a signal from this very row, such as a page
                // being chosen, may have led here and still be running.
                widget->deleteLater();
            }
        }
        it = made_.erase(it);
    }
    for (int r = first; r <= last; ++r) {
        if (made_.count(r)) continue;
        const ComposeSource& source = sources[size_t(r)];
        auto* widget = new SourceRow(source, thumbnails_);
        connect(widget, &SourceRow::pageChosen, this, &SourceList::pageChosen);
        connect(widget, &SourceRow::removeRequested, this, &SourceList::removeRequested);
        setIndexWidget(model_->index(r), widget);
        // Noted with the page as well as the id, so that a new page for the same source makes the
        // widget out of date.
        made_[r] = {source.id, source.pageIndex};
    }
}

void SourceList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // A taller viewport can show more rows without the scroll position changing.
    makeRowsInSight();
}

bool SourceList::dropRows(const QMimeData* data, const QPoint& at) {
    const auto rows = model_->draggedRows(data);
    if (!rows) return false;
    const QModelIndex over = indexAt(at);
    // The lower half of a row means after it. If row 3 covers 120 to 159, a drop at 150 gives 4
    // and one at 125 gives 3; below the last row it is the end. Positions count the dragged rows
    // where they still are.
    const int to = over.isValid() ? over.row() + (at.y() > visualRect(over).center().y() ? 1 : 0) : model_->rowCount();
    // Moved once the drag is over, out of the event that ends it.
    QMetaObject::invokeMethod(this, [this, moved = *rows, to] { emit moveRequested(moved, to); }, Qt::QueuedConnection);
    return true;
}

void SourceList::dropEvent(QDropEvent* event) {
    if (!dropRows(event->mimeData(), event->position().toPoint())) return QListView::dropEvent(event);
    // The rows are moved here: the drag itself removes nothing.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The base class's handler is passed over for the list's own rows, so the dragging state it
    // would end is ended here.
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
}
