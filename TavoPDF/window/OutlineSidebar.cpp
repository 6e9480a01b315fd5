#include "window/OutlineSidebar.hpp"

#include "session/DocumentViewModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"
#include "window/BookmarksModel.hpp"
#include "window/OutlineEditing.hpp"

#include <QAbstractListModel>
#include <QApplication>
#include <QContextMenuEvent>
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
#include <QVBoxLayout>

namespace {

constexpr int kIndent = 14;
constexpr int kChevron = 12;
const char* const kRowMime = "application/x-tavopdf-bookmark-row";

bool hasChildren(const std::vector<OutlineItem>& items, int i) {
    return i + 1 < int(items.size()) && items[size_t(i + 1)].level > items[size_t(i)].level;
}

}  // namespace

// The shown rows: each row stands for an index into the full list.
class OutlineRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    std::vector<OutlineItem> items;
    std::vector<int> shown;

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
        if (!index.isValid()) return Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {QString::fromLatin1(kRowMime)}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        auto* data = new QMimeData;
        if (!indexes.isEmpty()) data->setData(QString::fromLatin1(kRowMime), QByteArray::number(indexes.front().row()));
        return data;
    }
    std::function<void(int dragged, int destination)> onDrop;
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) override {
        if (!data->hasFormat(QString::fromLatin1(kRowMime)) || !onDrop) return false;
        const int at = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount({});
        onDrop(data->data(QString::fromLatin1(kRowMime)).toInt(), at);
        return false;
    }
};

namespace {

class BookmarkDelegate : public QStyledItemDelegate {
public:
    BookmarkDelegate(OutlineSidebar* sidebar, OutlineRows* rows, DocumentViewModel* model)
        : QStyledItemDelegate(sidebar), sidebar_(sidebar), rows_(rows), model_(model) {}

    static QRect chevronRect(const QRect& row, qint64 level) {
        return QRect(row.left() + 4 + int(level) * kIndent, row.top(), kChevron, row.height());
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int i = rows_->shown[size_t(index.row())];
        const QFontMetrics metrics(option.font);
        const int textWidth = std::max(40, option.rect.width() - 60 - int(rows_->items[size_t(i)].level) * kIndent);
        const QRect bounds = metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap,
                                                  index.data().toString());
        return QSize(option.rect.width(), std::min(bounds.height(), metrics.lineSpacing() * 2) + 8);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The row's background and selection, without the model's text.
        QStyleOptionViewItem base = option;
        initStyleOption(&base, index);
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
        QRect text = option.rect.adjusted(chevron.right() + 4 - option.rect.left(), 4, -4, -4);
        if (item.page) {
            painter->setFont(ThemeStore::shared().font(10));
            painter->setPen(option.palette.color(QPalette::PlaceholderText));
            const QString number = QString::number(*item.page + 1);
            painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter, number);
            text.setRight(text.right() - painter->fontMetrics().horizontalAdvance(number) - 4);
        }
        QFont title = option.font;
        if (model_ && model_->feature<BookmarksModel>().currentBookmarkIndex() == i) title.setWeight(QFont::DemiBold);
        painter->setFont(title);
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                    : QPalette::Text));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, index.data().toString());
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonPress) return false;
        const int i = rows_->shown[size_t(index.row())];
        const OutlineItem& item = rows_->items[size_t(i)];
        if (!hasChildren(rows_->items, i)) return false;
        if (!chevronRect(option.rect, item.level).contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            return false;
        sidebar_->setExpanded(item, !sidebar_->isExpanded(item));
        return true;
    }

private:
    OutlineSidebar* sidebar_;
    OutlineRows* rows_;
    QPointer<DocumentViewModel> model_;
};

// The list: Delete removes the selected bookmark with its children.
class BookmarkList : public QListView, public DeleteTarget {
public:
    explicit BookmarkList(std::function<void()> onDelete) : onDelete_(std::move(onDelete)) {}
    void deleteSelection() override { onDelete_(); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            deleteSelection();
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    std::function<void()> onDelete_;
};

// Return renames, Escape gives up; losing the focus does neither.
class RenameField : public QLineEdit {
public:
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && onEscape) {
            onEscape();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

}  // namespace

OutlineSidebar::OutlineSidebar(DocumentViewModel* model, QWidget* parent)
    : QWidget(parent), model_(model), rows_(new OutlineRows(this)) {
    stack_ = new QStackedLayout(this);
    list_ = new BookmarkList([this] {
        if (model_ && selection_) model_->feature<BookmarksModel>().deleteBookmark(*selection_);
    });
    list_->setModel(rows_);
    list_->setItemDelegate(new BookmarkDelegate(this, rows_, model));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setDragEnabled(true);
    list_->setAcceptDrops(true);
    list_->setDropIndicatorShown(true);
    list_->setDragDropMode(QAbstractItemView::DragDrop);
    list_->setDefaultDropAction(Qt::MoveAction);
    list_->setDragDropOverwriteMode(false);
    list_->setMovement(QListView::Static);
    list_->setWordWrap(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    stack_->addWidget(list_);
    rows_->onDrop = [this](int dragged, int destination) { dropRow(dragged, destination); };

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
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& index) {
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
        connect(model, &DocumentViewModel::currentPageIndexChanged, list_->viewport(),
                [this] { list_->viewport()->update(); });
    }
    refresh();
}

QString OutlineSidebar::key(const OutlineItem& item) {
    return QString::number(item.level) + QLatin1Char('|') + QString::number(item.page.value_or(-1)) +
           QLatin1Char('|') + item.title;
}

bool OutlineSidebar::isExpanded(const OutlineItem& item) const {
    auto found = expanded_.find(key(item));
    return found == expanded_.end() ? item.open : found->second;
}

void OutlineSidebar::setExpanded(const OutlineItem& item, bool expanded) {
    expanded_[key(item)] = expanded;
    refresh();
}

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

void OutlineSidebar::refresh() {
    if (!model_) return;
    std::vector<OutlineItem> items = model_->feature<BookmarksModel>().outline();
    if (items.empty()) {
        stack_->setCurrentWidget(empty_);
        return;
    }
    refreshing_ = true;
    const std::vector<int> shown = visible(items);
    rows_->set(std::move(items), shown);
    // The selection is an index into the list: it stays where it was.
    if (selection_) {
        auto row = std::find(shown.begin(), shown.end(), *selection_);
        if (row != shown.end()) list_->setCurrentIndex(rows_->index(int(row - shown.begin())));
    }
    refreshing_ = false;
    stack_->setCurrentWidget(list_);
    startRename();
}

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
    field->setText(rows_->items[size_t(index)].title);
    field->onEscape = [this] {
        if (model_) model_->feature<BookmarksModel>().setRenamingBookmark(std::nullopt);
    };
    connect(field, &QLineEdit::returnPressed, this, [this, field, index] {
        if (!model_) return;
        const QString title = field->text();
        model_->feature<BookmarksModel>().renameBookmark(index, title);
        model_->feature<BookmarksModel>().setRenamingBookmark(std::nullopt);
    });
    list_->setIndexWidget(rows_->index(int(row - rows_->shown.begin())), field);
    renameField_ = field;
    field->setFocus();
    field->selectAll();
}

void OutlineSidebar::fillMenu(QMenu* menu, int index) {
    const std::vector<OutlineItem> items =
        model_ ? model_->feature<BookmarksModel>().outline() : std::vector<OutlineItem>{};
    if (!model_ || index < 0 || index >= int(items.size())) return;
    QPointer<DocumentViewModel> model = model_;
    const OutlineItem item = items[size_t(index)];
    connect(menu->addAction(QStringLiteral("Rename")), &QAction::triggered, this,
            [model, index] { if (model) model->feature<BookmarksModel>().setRenamingBookmark(index); });
    connect(menu->addAction(QStringLiteral("Go to Page")), &QAction::triggered, this,
            [model, item] { if (model) model->feature<BookmarksModel>().goTo(item); });
    connect(menu->addAction(QStringLiteral("Set to Current Page")), &QAction::triggered, this,
            [model, index] { if (model) model->feature<BookmarksModel>().setBookmarkToCurrentPage(index); });
    menu->addSeparator();
    QAction* indent = menu->addAction(QStringLiteral("Indent"));
    indent->setEnabled(!(index == 0 || items[size_t(index - 1)].level < item.level));
    connect(indent, &QAction::triggered, this, [model, index] {
        if (!model) return;
        const auto items = model->feature<BookmarksModel>().outline();
        const auto changed = OutlineEditing::indenting(items, index);
        if (changed != items) model->feature<BookmarksModel>().setOutline(changed, QStringLiteral("Indent Bookmark"));
    });
    QAction* outdent = menu->addAction(QStringLiteral("Outdent"));
    outdent->setEnabled(item.level != 0);
    connect(outdent, &QAction::triggered, this, [model, index] {
        if (!model) return;
        const auto items = model->feature<BookmarksModel>().outline();
        const auto changed = OutlineEditing::outdenting(items, index);
        if (changed != items) model->feature<BookmarksModel>().setOutline(changed, QStringLiteral("Outdent Bookmark"));
    });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Add Bookmark")), &QAction::triggered, this,
            [model] { if (model) model->feature<BookmarksModel>().addBookmark(); });
    const QString remove = hasChildren(items, index) ? QStringLiteral("Delete Bookmark and Its Children")
                                                     : QStringLiteral("Delete Bookmark");
    connect(menu->addAction(remove), &QAction::triggered, this,
            [model, index] { if (model) model->feature<BookmarksModel>().deleteBookmark(index); });
}

void OutlineSidebar::dropRow(int dragged, int destination) {
    if (!model_) return;
    const std::vector<OutlineItem> items = model_->feature<BookmarksModel>().outline();
    const std::vector<int> shown = visible(items);
    if (dragged < 0 || dragged >= int(shown.size())) return;
    const int target = destination < int(shown.size()) ? shown[size_t(std::max(0, destination))] : int(items.size());
    const auto moved = OutlineEditing::moving(items, shown[size_t(dragged)], target);
    if (moved != items) model_->feature<BookmarksModel>().setOutline(moved, QStringLiteral("Move Bookmark"));
}
