/*
 * Shows the outline as a foldable list whose bookmarks can be opened, renamed, re-levelled,
 * dragged and deleted. The outline is read from BookmarksModel; refresh copies it into OutlineRows
 * with the indexes that visible leaves in sight, and the delegate and the list draw from that
 * copy. Edits go to the model, whose signals bring refresh back. Rows and list indexes differ once
 * something is folded, so a row is translated through `shown` before the model is asked. A reset
 * of the rows takes the rename field away, so refresh saves what is typed before it.
 */
#include "window/OutlineSidebar.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/BookmarksModel.hpp"
#include "window/NavigationModel.hpp"
#include "window/OutlineEditing.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// Painting, the chevron's hit test, row heights, the drop line and the rename field share these
// two widths; a separate number in one place would pull them apart.
constexpr int kIndent = 14;
constexpr int kChevron = 12;
const char* const kRowMime = "application/x-tavopdf-bookmark-row";

// One look ahead is enough, because descendants directly follow their parent.
bool hasChildren(const std::vector<OutlineItem>& items, int i) {
    return i + 1 < int(items.size()) && items[size_t(i + 1)].level > items[size_t(i)].level;
}

}  // namespace

// The shown rows: each row stands for an index into the full list.
class OutlineRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The whole outline as refresh last handed it over, folded items included.
    std::vector<OutlineItem> items;
    // Indexes into `items`, rising, one for each row. Levels 0, 1, 0 with the first item folded
    // give 0 and 2.
    std::vector<int> shown;

    // Both lists change inside one reset, as a view asking between the two would pair rows with
    // the wrong items. The reset also loses the view's current row and the rename field, which
    // refresh puts back.
    void set(std::vector<OutlineItem> all, std::vector<int> rows) {
        beginResetModel();
        items = std::move(all);
        shown = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(shown.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || index.row() >= int(shown.size())) return {};
        const QString& title = items[size_t(shown[size_t(index.row())])].title;
        return title.isEmpty() ? QStringLiteral("Untitled") : title;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Only the space outside the rows takes drops: a bookmark lands between rows, not on one.
        if (!index.isValid()) return Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {QString::fromLatin1(kRowMime)}; }
    // The row, tagged with the list it came from: a row number of another
    // window's bookmarks means nothing here.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        auto* data = new QMimeData;
        if (!indexes.isEmpty()) data->setData(QString::fromLatin1(kRowMime), tag() + QByteArray::number(indexes.front().row()));
        return data;
    }
    // The shown row a drag of this list carries, or none.
    std::optional<int> draggedRow(const QMimeData* data) const {
        const QByteArray bytes = data ? data->data(QString::fromLatin1(kRowMime)) : QByteArray();
        // A drag without this format gives empty bytes, which don't start with the tag either, so
        // foreign drags end here too.
        if (!bytes.startsWith(tag())) return std::nullopt;
        bool ok = false;
        const int row = bytes.mid(tag().size()).toInt(&ok);
        // Rows may have been folded away or removed since the drag began, so the number is checked
        // against the rows of now.
        if (!ok || row < 0 || row >= int(shown.size())) return std::nullopt;
        return row;
    }

private:
    // The object's address tells the lists of this process apart. The colon ends it, so that one
    // address can't pass as the beginning of a longer one.
    QByteArray tag() const { return QByteArray::number(quintptr(this)) + ':'; }
};

namespace {

// Paints a row as chevron, title and page number, and turns a press on the chevron into a fold.
// sizeHint and paint must go on using the same titleFont, titleWidth and titleLines, or a title
// could wrap to more lines than its row has room for.
class BookmarkDelegate : public QStyledItemDelegate {
public:
    BookmarkDelegate(OutlineSidebar* sidebar, OutlineRows* rows, DocumentViewModel* model)
        : QStyledItemDelegate(sidebar), sidebar_(sidebar), rows_(rows), model_(model) {}

    // Spans the row's full height, so a press above or below the icon folds as well. At level 2 it
    // begins 32 pixels from the row's left edge and is 12 wide.
    static QRect chevronRect(const QRect& row, qint64 level) {
        return QRect(row.left() + 4 + int(level) * kIndent, row.top(), kChevron, row.height());
    }

    // The title's room in a row of the given width: after the chevron, before the page number.
    static int titleWidth(int rowWidth, const OutlineItem& item) {
        // In a row 200 wide at level 1, the left side takes 4 + 14 + 12 + 3 and the right side 4,
        // which leaves 163 before the page number is taken off.
        int width = rowWidth - (4 + int(item.level) * kIndent + kChevron + 3) - 4;
        if (item.page) {
            const QFontMetrics number(ThemeStore::shared().font(10));
            width -= number.horizontalAdvance(QString::number(*item.page + 1)) + 4;
        }
        // Deep levels in a narrow sidebar can bring the width below zero; the floor leaves the
        // line breaking something to work with.
        return std::max(width, 24);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const OutlineItem& item = rows_->items[size_t(rows_->shown[size_t(index.row())])];
        const int rowWidth = sidebar_->list()->viewport()->width();
        const QStringList lines =
            OutlineSidebar::titleLines(index.data().toString(), titleFont(option.font, index), titleWidth(rowWidth, item));
        // The 8 extra pixels are the 4 above and 4 below that paint keeps free.
        return QSize(rowWidth, QFontMetrics(titleFont(option.font, index)).lineSpacing() * int(lines.size()) + 8);
    }

    QFont titleFont(const QFont& base, const QModelIndex& index) const {
        QFont font = base;
        const int i = rows_->shown[size_t(index.row())];
        // The bookmark's index in the full list is compared, not the row. The heavier weight can
        // wrap a title differently, which is why sizeHint takes its font from here too.
        if (model_ && model_->feature<BookmarksModel>().currentBookmarkIndex() == i) font.setWeight(QFont::DemiBold);
        return font;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row's background and selection, without the model's text.
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
        // Cleared after initStyleOption, which fills the title in; otherwise the style would draw
        // it underneath the one painted below.
        base.text.clear();
        QStyle* style = base.widget ? base.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
        const int i = rows_->shown[size_t(index.row())];
        const OutlineItem& item = rows_->items[size_t(i)];
        painter->save();
        const QRect chevron = chevronRect(option.rect, item.level);
        if (hasChildren(rows_->items, i)) {
            const int size = ThemeStore::shared().font(9).pixelSize() + 3;
            const QIcon icon = symbolIcon(sidebar_->isExpanded(item) ? "chevron.down" : "chevron.right");
            icon.paint(painter, QRect(chevron.center() - QPoint(size / 2, size / 2), QSize(size, size)));
        }
        // Starts after the chevron's column even when there is no chevron, so titles of one level
        // line up.
        QRect text = option.rect.adjusted(chevron.right() + 4 - option.rect.left(), 4, -4, -4);
        if (item.page) {
            painter->setFont(ThemeStore::shared().font(10));
            painter->setPen(option.palette.color(QPalette::PlaceholderText));
            const QString number = QString::number(*item.page + 1);
            painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, number);
        }
        // Narrowed only now, as the page number above needed the full width to sit at the row's
        // right edge.
        text.setWidth(titleWidth(option.rect.width(), item));
        const QFont title = titleFont(option.font, index);
        painter->setFont(title);
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
        const QStringList lines = OutlineSidebar::titleLines(index.data().toString(), title, text.width());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, lines.join(QLatin1Char('\n')));
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        // Returning false leaves the press to the view, which selects the row. Returning true ends
        // it here, so folding a chapter doesn't also go to its page.
        if (event->type() != QEvent::MouseButtonPress) return false;
        const int i = rows_->shown[size_t(index.row())];
        const OutlineItem& item = rows_->items[size_t(i)];
        if (!hasChildren(rows_->items, i)) return false;
        if (!chevronRect(option.rect, item.level).contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            return false;
        // This replaces the rows, after which `item` and `index` no longer stand for the pressed
        // row; neither may be used past this line.
        sidebar_->setExpanded(item, !sidebar_->isExpanded(item));
        return true;
    }

private:
    OutlineSidebar* sidebar_;
    OutlineRows* rows_;
    QPointer<DocumentViewModel> model_;
};

// The list: Delete removes the selected bookmark with its children; a row dragged
// within the list shows where it would land (a line at the level it would take)
// and moves the bookmark with its children when dropped.
class BookmarkList : public QListView, public DeleteTarget {
public:
    // `onDrop` gets the dragged row and the gap, both counted in shown rows; translating them to
    // list indexes is left to the receiver.
    BookmarkList(OutlineRows* rows, std::function<void()> onDelete, std::function<void(int, int)> onDrop)
        : rows_(rows), onDelete_(std::move(onDelete)), onDrop_(std::move(onDrop)) {}
    void deleteSelection() override { onDelete_(); }
    // The drag over the list: the shown row dragged and the gap it would land in.
    struct Drop {
        int dragged;
        int gap;
        bool operator==(const Drop&) const = default;
    };
    std::optional<Drop> drop() const { return drop_; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            deleteSelection();
            return;
        }
        QListView::keyPressEvent(event);
    }

    // The row as it looks, half transparent, held below the pointer so that the
    // drop line stays in sight.
    void startDrag(Qt::DropActions) override {
        const QModelIndexList indexes = selectedIndexes();
        if (indexes.isEmpty()) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(model()->mimeData(indexes));
        // A row can be partly scrolled out, so only its visible part is pictured. With nothing in
        // view the drag goes without a picture.
        const QRect rect = visualRect(indexes.front()).intersected(viewport()->rect());
        if (!rect.isEmpty()) {
            const QPixmap row = viewport()->grab(rect);
            QPixmap faded(row.size());
            // The size above counts device pixels; without the ratio the picture would look too
            // large on a high density screen.
            faded.setDevicePixelRatio(row.devicePixelRatio());
            faded.fill(Qt::transparent);
            QPainter painter(&faded);
            painter.setOpacity(0.7);
            painter.drawPixmap(0, 0, row);
            // Ended before the pixmap is handed over, as one still being painted on must not be
            // copied.
            painter.end();
            drag->setPixmap(faded);
            const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
            // The negative height puts the picture 14 pixels below the pointer. The pointer may
            // have left the row since the press, so its x is held within it.
            drag->setHotSpot(QPoint(std::clamp(pointer.x() - rect.left(), 0, rect.width()), -kDragBelow));
        }
        // Returns when the drag is over, also when it was cancelled, so the line is cleared in
        // either case. The result isn't used: the drop itself has the bookmark moved through the
        // model, and no row is to be removed here.
        drag->exec(Qt::MoveAction, Qt::MoveAction);
        setDrop(std::nullopt);
    }

    void dragEnterEvent(QDragEnterEvent* event) override {
        const std::optional<int> dragged = rows_->draggedRow(event->mimeData());
        if (!dragged) {
            event->ignore();
            return;
        }
        // The base class's handler isn't called, so the state it would set is set here; dropEvent
        // takes it back.
        setState(DraggingState);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        setDrop(Drop{*dragged, gapAt(event->position().toPoint())});
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        QListView::dragMoveEvent(event);  // scrolls near the edges
        const std::optional<int> dragged = rows_->draggedRow(event->mimeData());
        if (!dragged) {
            event->ignore();
            setDrop(std::nullopt);
            return;
        }
        // Accepted whatever the base class decided above, since it judges by the item under the
        // pointer and rows take no drops.
        event->setDropAction(Qt::MoveAction);
        event->accept();
        setDrop(Drop{*dragged, gapAt(event->position().toPoint())});
    }
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        QListView::dragLeaveEvent(event);
        setDrop(std::nullopt);
    }
    void dropEvent(QDropEvent* event) override {
        const std::optional<int> dragged = rows_->draggedRow(event->mimeData());
        const int gap = gapAt(event->position().toPoint());
        setDrop(std::nullopt);
        setState(NoState);
        if (!dragged) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // Comes last, because the callback may change the outline and with it the rows that the
        // gap was measured on.
        onDrop_(*dragged, gap);
    }

    void paintEvent(QPaintEvent* event) override {
        QListView::paintEvent(event);
        if (!drop_) return;
        // Worked out at each paint and not stored, so the line follows the rows when the list
        // scrolls under the pointer.
        const std::optional<QLine> line = dropLine(*drop_);
        if (!line) return;
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = palette().color(QPalette::Highlight);
        painter.setPen(QPen(colour, 2));
        painter.drawLine(line->p1() + QPoint(4, 0), line->p2());
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawEllipse(QPointF(line->p1()) + QPointF(2, 0), 3, 3);
    }

private:
    static constexpr int kDragBelow = 14;

    // The gap between shown rows nearest to a point: 0 above the first row, the
    // number of shown rows below the last.
    int gapAt(const QPoint& point) const {
        const int count = int(rows_->shown.size());
        for (int row = 0; row < count; ++row) {
            const QRect rect = visualRect(rows_->index(row));
            // A row's upper half means the gap above it, its lower half the one below. With rows
            // 20 high and no scrolling, y 25 gives gap 1 and y 35 gives gap 2.
            if (point.y() < rect.center().y()) return row;
        }
        return count;
    }

    // Where the drop line goes: across the gap, from the indent of the level the
    // bookmark would take; none when the drop would change nothing.
    std::optional<QLine> dropLine(const Drop& drop) const {
        const std::vector<OutlineItem>& items = rows_->items;
        const std::vector<int>& shown = rows_->shown;
        // The rows can have been refreshed since the drop was recorded, so both numbers are
        // checked again.
        if (drop.dragged >= int(shown.size()) || drop.gap > int(shown.size())) return std::nullopt;
        const int from = shown[size_t(drop.dragged)];
        const int gap = drop.gap;
        // A gap stands for the index of the row below it. With rows 0 and 3 shown, gap 1 means 3,
        // which is behind the folded items 1 and 2.
        const int target = gap < int(shown.size()) ? shown[size_t(gap)] : int(items.size());
        const std::vector<OutlineItem> moved = OutlineEditing::moving(items, from, target);
        if (moved == items) return std::nullopt;
        const auto [first, end] = OutlineEditing::subtree(from, items);
        // The same arithmetic as in `moving`: a place below the subtree moves up by the subtree's
        // length once that is taken out.
        const int landed = target < first ? target : target - (end - first);
        const qint64 level = moved[size_t(landed)].level;
        int y = 0;
        if (gap < int(shown.size())) y = visualRect(rows_->index(gap)).top();
        else if (!shown.empty()) y = visualRect(rows_->index(int(shown.size()) - 1)).bottom() + 1;
        const int left = 4 + int(level) * kIndent + kChevron;
        return QLine(left, y, viewport()->width() - 4, y);
    }

    // Move events come in for the same gap again and again; the list is repainted only when the
    // row or the gap differs.
    void setDrop(std::optional<Drop> drop) {
        if (drop == drop_) return;
        drop_ = drop;
        viewport()->update();
    }

    OutlineRows* rows_;
    std::function<void()> onDelete_;
    std::function<void(int, int)> onDrop_;
    // Holds a value only for a drag of this list's own rows; paintEvent draws the line from it.
    std::optional<Drop> drop_;
};

// Return renames, Escape gives up; losing the focus does neither. The rename
// ending any other way gives the name typed (OutlineSidebar::commitRename).
class RenameField : public QLineEdit {
public:
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && onEscape) {
            // QLineEdit would let Escape through to the parent widgets; the return keeps it here.
            // It also leaves the field alone after a call that can end its rename.
            onEscape();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

}  // namespace

// Builds the list and the "No Bookmarks" page in one stack, between which refresh chooses. Without
// a model no signals are connected and refresh returns at once, so the bare list stays.
OutlineSidebar::OutlineSidebar(DocumentViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), rows_(new OutlineRows(this)) {
    stack_ = new QStackedLayout(this);
    list_ = new BookmarkList(
        rows_,
        [this] {
            // selection_ is already an index into the full list and needs no translation, unlike
            // the rows that a drop gives.
            if (model_ && selection_) model_->feature<BookmarksModel>().deleteBookmark(*selection_);
        },
        [this](int dragged, int destination) { dropRow(dragged, destination); });
    list_->setModel(rows_);
    list_->setItemDelegate(new BookmarkDelegate(this, rows_, model));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Before the drag settings: a static movement turns dragging and drops off.
    list_->setMovement(QListView::Static);
    list_->setDragEnabled(true);
    list_->setAcceptDrops(true);
    list_->setDropIndicatorShown(false);  // the list draws its own line, at the landing level
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setDragDropOverwriteMode(false);
    list_->setWordWrap(true);
    list_->setResizeMode(QListView::Adjust);  // row heights follow the width
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    stack_->addWidget(list_);

    empty_ = new QWidget;
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(10);
    column->addStretch();
    auto* icon = new QLabel;
    const int iconSize = ThemeStore::shared().font(28).pixelSize();
    icon->setPixmap(symbolIcon("bookmark").pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("No Bookmarks"));
    title->setFont(ThemeStore::shared().font(13, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);
    auto* message = new QLabel(QStringLiteral("Add one for the page you're reading."));
    message->setFont(ThemeStore::shared().font(12));
    message->setForegroundRole(QPalette::PlaceholderText);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    auto* add = new QPushButton(QStringLiteral("Add Bookmark"));
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(add, 0, Qt::AlignCenter);
    column->addStretch();
    stack_->addWidget(empty_);

    connect(add, &QPushButton::clicked, this, [this] {
        if (model_) model_->feature<BookmarksModel>().addBookmark();
    });
    // The selection model connected here came with setModel above. Giving the list another model
    // would replace it and lose this connection.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& index) {
        // refresh sets the current row itself; without the flag each refresh would go to the
        // selected bookmark's page again.
        if (refreshing_ || !index.isValid() || index.row() >= int(rows_->shown.size())) return;
        selection_ = rows_->shown[size_t(index.row())];
        if (model_) model_->feature<BookmarksModel>().goTo(rows_->items[size_t(*selection_)]);
    });
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (model_ && index.isValid())
            model_->feature<BookmarksModel>().setRenamingBookmark(rows_->shown[size_t(index.row())]);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        QMenu menu(this);
        fillMenu(&menu, rows_->shown[size_t(index.row())]);
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
    if (model) {
        connect(model, &DocumentViewModel::displayed, this, &OutlineSidebar::refresh);
        connect(&model->feature<BookmarksModel>(), &BookmarksModel::renamingBookmarkChanged, this,
                &OutlineSidebar::refresh);
        connect(&model->feature<BookmarksModel>(), &BookmarksModel::outlineRead, this, &OutlineSidebar::refresh);
        // The current page decides which title is semi-bold, so a page change needs a repaint but
        // no new rows.
        connect(model, &DocumentViewModel::currentPageIndexChanged, list_->viewport(),
                [this] { list_->viewport()->update(); });
        // Another change, a save, a close: the name being typed is given first.
        connect(model, &DocumentViewModel::aboutToEdit, this, &OutlineSidebar::commitRename);
        connect(&model->feature<NavigationModel>(), &NavigationModel::sidebarModeChanged, this,
                [this](SidebarMode mode) {
                    // The field can be seen in the outline only, so switching to another mode
                    // gives the name typed so far.
                    if (mode != SidebarMode::outline) commitRename();
                });
    }
    refresh();
}

// Folding is remembered by level, page and title, as indexes shift when bookmarks come and go.
// Bookmarks equal in all three fold together, and a renamed or re-levelled one leaves its
// remembered state behind. A bookmark on the fifth page at level 1 has a key such as "1|4|Intro";
// one without a page has -1 in the middle.
QString OutlineSidebar::key(const OutlineItem& item) {
    return QString::number(item.level) + QLatin1Char('|') + QString::number(item.page.value_or(-1)) +
           QLatin1Char('|') + item.title;
}

bool OutlineSidebar::isExpanded(const OutlineItem& item) const {
    // The map has entries only for what was folded or unfolded in this sidebar; for the rest the
    // bookmark's own `open` decides.
    auto found = expanded_.find(key(item));
    return found == expanded_.end() ? item.open : found->second;
}

void OutlineSidebar::setExpanded(const OutlineItem& item, bool expanded) {
    expanded_[key(item)] = expanded;
    refresh();
}

// Passes over everything deeper than a folded item until one at its level or above appears. Levels
// 0, 1, 2, 1, 0 give rows 0 and 4 when the first is folded, and 0, 1, 3, 4 when only the second
// is. Folds inside a hidden part aren't looked at, so the outermost one rules.
std::vector<int> OutlineSidebar::visible(const std::vector<OutlineItem>& items) const {
    std::vector<int> shown;
    std::optional<qint64> hidingBelow;
    for (int i = 0; i < int(items.size()); ++i) {
        const OutlineItem& item = items[size_t(i)];
        if (hidingBelow && item.level > *hidingBelow) continue;
        hidingBelow.reset();
        shown.push_back(i);
        if (!isExpanded(item)) hidingBelow = item.level;
    }
    return shown;
}

// Gives one or two lines. sizeHint counts them and paint draws them, so the cut has to depend on
// nothing but the title, the font and the width.
QStringList OutlineSidebar::titleLines(const QString& title, const QFont& font, int width) {
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Has to come before the line's start and length are used, as the width decides where it
        // breaks.
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest, cut with "…" when it does not fit.
            const QString rest = title.mid(line.textStart()).simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << title.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// Going backwards, each item shallower than those taken so far is the next parent. For levels 0,
// 1, 1, 2 and index 3 it takes items 2 and 0 and passes over the sibling at 1. It writes expanded_
// directly, because setExpanded would call refresh, which is the caller.
void OutlineSidebar::unfoldAncestors(const std::vector<OutlineItem>& items, int index) {
    qint64 level = items[size_t(index)].level;
    for (int i = index - 1; i >= 0 && level > 0; --i) {
        const OutlineItem& item = items[size_t(i)];
        if (item.level >= level) continue;
        level = item.level;
        if (!isExpanded(item)) expanded_[key(item)] = true;
    }
}

// Rebuilds the rows from the model's outline, in an order that matters: chapters over a renamed
// bookmark open before the rows are chosen, typed text is saved before the reset, and the
// selection and the field return after it.
void OutlineSidebar::refresh() {
    if (!model_) return;
    std::vector<OutlineItem> items = model_->feature<BookmarksModel>().outline();
    // While the first read runs the list stays (empty): "No Bookmarks" is not known yet.
    if (items.empty() && !model_->feature<BookmarksModel>().outlineReading()) {
        stack_->setCurrentWidget(empty_);
        return;
    }
    // The bookmark being renamed is in sight: the chapters folded over it open.
    const std::optional<int> renaming = model_->feature<BookmarksModel>().renamingBookmark();
    if (renaming && *renaming >= 0 && *renaming < int(items.size())) unfoldAncestors(items, *renaming);
    // A name being typed goes on in the field made again for the same rename: the
    // bookmark just added lands, or finds its place, while its name is typed.
    // Kept while the bookmark's row is not known (its list being read again).
    const quint64 serial = model_->feature<BookmarksModel>().renamingSerial();
    // Another serial means that the saved text belongs to a rename that is over, and it must not
    // turn up in the next one.
    if (typed_ && typed_->serial != serial) typed_.reset();
    if (renameField_ && serial == renameSerial_)
        typed_ = Typed{serial,
                       renameField_->text(),
                       renameField_->cursorPosition(),
                       renameField_->selectionStart(),
                       int(renameField_->selectedText().size()),
                       renameField_->hasFocus()};
    // Covers the reset as well as setCurrentIndex, as both can change the current row without a
    // click.
    refreshing_ = true;
    const std::vector<int> shown = visible(items);
    // `items` is moved away here and must not be read below; `shown` is still searched and goes in
    // as a copy.
    rows_->set(std::move(items), shown);
    // The selection is an index into the list: it stays where it was.
    if (selection_) {
        auto row = std::find(shown.begin(), shown.end(), *selection_);
        // A selected bookmark inside a folded chapter has no row. selection_ keeps it, and its row
        // is marked again once the chapter opens.
        if (row != shown.end()) list_->setCurrentIndex(rows_->index(int(row - shown.begin())));
    }
    refreshing_ = false;
    stack_->setCurrentWidget(list_);
    startRename();
}

// Puts the field on the row of the bookmark being renamed, or forgets the field when there is no
// rename. Each refresh that shows the list ends here, so one rename can go through several fields.
void OutlineSidebar::startRename() {
    const std::optional<int> renaming = model_ ? model_->feature<BookmarksModel>().renamingBookmark() : std::nullopt;
    if (!renaming || *renaming >= int(rows_->items.size())) {
        renameField_ = nullptr;
        return;
    }
    auto row = std::find(rows_->shown.begin(), rows_->shown.end(), *renaming);
    if (row == rows_->shown.end()) return;
    const int index = *renaming;
    auto* field = new RenameField;
    field->setPlaceholderText(QStringLiteral("Bookmark"));
    const std::optional<Typed> typed = typed_;
    // True when the field is made again for a rename under way: text, selection and focus then
    // come from typed_. A new rename starts from the bookmark's title, all selected.
    const bool going = typed && typed->serial == model_->feature<BookmarksModel>().renamingSerial();
    field->setText(going ? typed->text : rows_->items[size_t(index)].title);
    field->onEscape = [this] {
        if (model_) model_->feature<BookmarksModel>().setRenamingBookmark(std::nullopt);
    };
    connect(field, &QLineEdit::returnPressed, this, &OutlineSidebar::commitRename);
    const QModelIndex shownRow = rows_->index(int(row - rows_->shown.begin()));
    // The field takes the title's place, at the bookmark's indent.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(4 + int(rows_->items[size_t(index)].level) * kIndent + kChevron + 4, 0, 4, 0);
    line->addWidget(field);
    // The view owns the holder from here on and removes it, with the field inside, at the next
    // reset.
    list_->setIndexWidget(shownRow, holder);
    renameField_ = field;
    // Ties the field to this rename: refresh takes over its text only while the model gives the
    // same serial.
    renameSerial_ = model_->feature<BookmarksModel>().renamingSerial();
    // Clicking elsewhere leaves the field open without its focus; a refresh gives
    // the focus back only to a field that had it.
    if (!going || typed->focused) field->setFocus();
    if (!going) field->selectAll();
    else if (typed->selectionStart >= 0) field->setSelection(typed->selectionStart, typed->selectionLength);
    else field->setCursorPosition(typed->cursor);
    list_->scrollTo(shownRow, QAbstractItemView::EnsureVisible);
    // A sidebar made for this rename gets its size later: scroll again then.
    QTimer::singleShot(0, list_, [list = list_, persistent = QPersistentModelIndex(shownRow)] {
        // The rows may be reset before the timer fires, which makes the persistent index invalid.
        if (persistent.isValid()) list->scrollTo(persistent, QAbstractItemView::EnsureVisible);
    });
}

// Ends the rename with the name typed. Return, another edit, a change of sidebar mode and hiding
// all lead here, one sometimes during another, so without an open field it does nothing.
void OutlineSidebar::commitRename() {
    if (!model_ || !renameField_) return;
    BookmarksModel& bookmarks = model_->feature<BookmarksModel>();
    // Index and text are read before the rename is ended below, since that clears the one and,
    // through refresh, takes away the other.
    const std::optional<int> index = bookmarks.renamingBookmark();
    const QString title = renameField_->text();
    // Ended first: the rename is an edit, and every edit commits what is typed.
    renameField_ = nullptr;
    typed_.reset();
    bookmarks.setRenamingBookmark(std::nullopt);
    if (!index) return;
    bookmarks.renameBookmark(*index, title);
    refresh();  // the name given shows on its row at once
}

void OutlineSidebar::hideEvent(QHideEvent* event) {
    // Hidden with the sidebar or its document's tab; not with the window minimised,
    // nor with the window closing (which commits first) or being taken down.
    if (!event->spontaneous() && window()->isVisible()) commitRename();
    QWidget::hideEvent(event);
}

namespace {

// A change of one bookmark's place in the tree, made on the list as it is by its turn.
void changeBookmark(DocumentViewModel& model, const QString& actionName, const BookmarksModel::Target& target,
                    std::vector<OutlineItem> (*change)(std::vector<OutlineItem>, int)) {
    const std::vector<OutlineItem> items = model.feature<BookmarksModel>().outline();
    // Tried on the present list first, so a change without effect starts no edit.
    if (change(items, target.index) == items) return;
    model.feature<BookmarksModel>().changeOutline(actionName, [target, change](std::vector<OutlineItem> now, PageMap&) {
        // Looked up in its own statement, because `now` is moved away in the next.
        const int at = BookmarksModel::find(now, target);
        return change(std::move(now), at);
    });
}

}  // namespace

// `index` counts in the full list, and a bad one leaves the menu empty. The actions run when
// chosen, so they hold a guarded pointer to the model and test it then.
void OutlineSidebar::fillMenu(QMenu* menu, int index) {
    const std::vector<OutlineItem> items =
        model_ ? model_->feature<BookmarksModel>().outline() : std::vector<OutlineItem>{};
    if (!model_ || index < 0 || index >= int(items.size())) return;
    QPointer<DocumentViewModel> model = model_;
    const OutlineItem item = items[size_t(index)];
    // Indent and Outdent keep this target, which `find` can look up in a later list; the other
    // actions pass on the index or a copy of the item.
    const BookmarksModel::Target target = model_->feature<BookmarksModel>().target(index);
    connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, this,
            [model, index] { if (model) model->feature<BookmarksModel>().setRenamingBookmark(index); });
    connect(menu->addAction(QStringLiteral("Go to Page")), &QAction::triggered, this,
            [model, item] { if (model) model->feature<BookmarksModel>().goTo(item); });
    connect(menu->addAction(QStringLiteral("Set to Current Page")), &QAction::triggered, this,
            [model, index] { if (model) model->feature<BookmarksModel>().setBookmarkToCurrentPage(index); });
    menu->addSeparator();
    QAction* indent = menu->addAction(QStringLiteral("Indent"));
    // Off in the two cases where `indenting` returns the list unchanged: the first bookmark, and
    // one already deeper than the one before it.
    indent->setEnabled(!(index == 0 || items[size_t(index - 1)].level < item.level));
    connect(indent, &QAction::triggered, this, [model, target] {
        if (model) changeBookmark(*model, QStringLiteral("Indent Bookmark"), target, &OutlineEditing::indenting);
    });
    QAction* outdent = menu->addAction(QStringLiteral("Outdent"));
    outdent->setEnabled(item.level != 0);
    connect(outdent, &QAction::triggered, this, [model, target] {
        if (model) changeBookmark(*model, QStringLiteral("Outdent Bookmark"), target, &OutlineEditing::outdenting);
    });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Add Bookmark")), &QAction::triggered, this,
            [model] { if (model) model->feature<BookmarksModel>().addBookmark(); });
    const QString remove = hasChildren(items, index) ? QStringLiteral("Delete Bookmark and Its Children")
                                                     : QStringLiteral("Delete Bookmark");
    connect(menu->addAction(remove), &QAction::triggered, this,
            [model, index] { if (model) model->feature<BookmarksModel>().deleteBookmark(index); });
}

// Turns a drop counted in shown rows into a move in the full list. The rows are worked out again
// from the model's outline by `visible`, the same rule that filled the list.
void OutlineSidebar::dropRow(int dragged, int destination) {
    if (!model_) return;
    const std::vector<OutlineItem> items = model_->feature<BookmarksModel>().outline();
    const std::vector<int> shown = visible(items);
    if (dragged < 0 || dragged >= int(shown.size())) return;
    const int target = destination < int(shown.size()) ? shown[size_t(std::max(0, destination))] : int(items.size());
    const int from = shown[size_t(dragged)];
    // A bookmark dropped inside its own subtree or right behind it gives the same list, and no
    // edit is started.
    if (OutlineEditing::moving(items, from, target) == items) return;
    // Before the bookmark it was dropped on (or at the end), as the list is by the change's turn.
    BookmarksModel& bookmarks = model_->feature<BookmarksModel>();
    // No target stands for the end, which is taken from the list's size only when the change runs,
    // so bookmarks added at the end by then stay before the moved one.
    const std::optional<BookmarksModel::Target> before =
        target < int(items.size()) ? std::optional(bookmarks.target(target)) : std::nullopt;
    bookmarks.changeOutline(QStringLiteral("Move Bookmark"),
                            [dragged = bookmarks.target(from), before](std::vector<OutlineItem> now, PageMap&) {
                                const int at = before ? BookmarksModel::find(now, *before) : int(now.size());
                                return OutlineEditing::moving(now, BookmarksModel::find(now, dragged), at);
                            });
}
