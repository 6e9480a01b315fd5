#include "window/BookmarksModel.hpp"

#include "display/PageViewport.hpp"
#include "session/CoreBridge.hpp"
#include "window/NavigationModel.hpp"
#include "window/OutlineEditing.hpp"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace {

// Bytes that are the same buffer compare at once.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

}  // namespace

BookmarksModel::BookmarksModel(DocumentViewModel& session) : FeatureModel(session) {}

std::vector<OutlineItem> BookmarksModel::outline() const {
    const PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) return {};
    const QByteArray& data = document->data();
    if (outlineCache_ && sameBytes(outlineCache_->data, data)) return outlineCache_->items;
    OutlineCache read{data, {}, false};
    try {
        read.items = CoreBridge::outline(data);
    } catch (...) {
        read.failed = true;
    }
    outlineCache_ = std::move(read);
    return outlineCache_->items;
}

bool BookmarksModel::outlineUnreadable() const {
    outline();
    const PDFFileDocument* document = session().document();
    return outlineCache_ && outlineCache_->failed && document && sameBytes(outlineCache_->data, document->data());
}

std::optional<int> BookmarksModel::currentBookmarkIndex() const {
    const std::vector<OutlineItem> items = outline();
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const auto& page = items[size_t(i)].page;
        if (page && *page <= session().currentPageIndex()) return i;
    }
    return std::nullopt;
}

void BookmarksModel::goTo(const OutlineItem& item) {
    if (!item.page) return;
    PageViewport* view = session().viewport();
    const DisplayDocument* shown = session().shownDocument();
    if (!view || !shown || *item.page < 0 || *item.page >= shown->pageCount()) return;
    const int page = int(*item.page);
    if (item.top)
        view->goToPoint(page, QPointF(shown->pageBounds(page, DisplayDocument::Box::Crop).center().x(), *item.top));
    else session().goToPage(page);
}

namespace {

// The height of the view's top centre on a page of the shown document, in page space.
std::optional<double> viewTop(const DocumentViewModel& session, int page, bool clamped) {
    const PageViewport* view = session.viewport();
    const DisplayDocument* shown = session.shownDocument();
    if (!view || !shown || page < 0 || page >= shown->pageCount()) return std::nullopt;
    const QPointF point = view->topCentre(page);
    if (!clamped) return point.y();
    const QRectF box = shown->pageBounds(page, DisplayDocument::Box::Crop);
    return std::clamp(point.y(), box.top(), box.bottom());  // y up: top() is the lower edge
}

}  // namespace

void BookmarksModel::addBookmark() {
    const int page = session().currentPageIndex();
    const PageViewport* view = session().viewport();
    const DisplayDocument* shown = session().shownDocument();
    QString title;
    if (view && shown && !view->currentSelection().isEmpty()) title = view->currentSelection().string(*shown);
    // Line breaks of any kind (the page text has CR LF) become one space.
    title = title.trimmed().replace(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")), QStringLiteral(" "));
    title = title.isEmpty() ? QStringLiteral("Page %1").arg(page + 1) : firstCharacters(title, 80);

    std::vector<OutlineItem> items = outline();
    int at = 0;
    qint64 level = 0;
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const auto& target = items[size_t(i)].page;
        if (!target || *target <= page) {
            at = OutlineEditing::subtree(i, items).second;
            level = items[size_t(i)].level;
            break;
        }
    }
    OutlineItem item;
    item.title = title;
    item.level = level;
    item.page = page;
    item.top = viewTop(session(), page, true);
    items.insert(items.begin() + at, item);
    setOutline(OutlineEditing::normalized(std::move(items)), QStringLiteral("Add Bookmark"), [this, at] {
        session().feature<NavigationModel>().showSidebarIn(SidebarMode::outline);
        setRenamingBookmark(at);
    });
}

void BookmarksModel::renameBookmark(int index, const QString& title) {
    std::vector<OutlineItem> items = outline();
    const QString trimmed = title.trimmed();
    if (index < 0 || index >= int(items.size()) || trimmed.isEmpty() || trimmed == items[size_t(index)].title) return;
    items[size_t(index)].title = trimmed;
    setOutline(items, QStringLiteral("Rename Bookmark"));
}

void BookmarksModel::deleteBookmark(int index) {
    std::vector<OutlineItem> items = outline();
    if (index < 0 || index >= int(items.size())) return;
    const auto [first, end] = OutlineEditing::subtree(index, items);
    items.erase(items.begin() + first, items.begin() + end);
    setOutline(OutlineEditing::normalized(std::move(items)),
               end - first == 1 ? QStringLiteral("Delete Bookmark") : QStringLiteral("Delete Bookmarks"));
}

void BookmarksModel::setBookmarkToCurrentPage(int index) {
    std::vector<OutlineItem> items = outline();
    if (index < 0 || index >= int(items.size())) return;
    OutlineItem& item = items[size_t(index)];
    const int page = session().currentPageIndex();
    item.page = page;
    if (const auto top = viewTop(session(), page, false)) item.top = top;
    setOutline(items, QStringLiteral("Change Bookmark"));
}

bool BookmarksModel::setOutline(const std::vector<OutlineItem>& items, const QString& actionName,
                                std::function<void()> then) {
    if (outlineUnreadable()) {
        // Rewriting the outline from an empty read would delete every bookmark.
        session().presentError(actionName + QStringLiteral(" didn't work. ") +
                     QStringLiteral("The document's bookmarks couldn't be read, so they can't be changed."));
        return false;
    }
    // The list was made from the bookmarks the window shows. A change asked for
    // earlier that lands first and moves them would be undone by writing it: refused.
    // So is one that moves the pages the list names.
    const PDFFileDocument* document = session().document();
    const QByteArray base = document ? document->data() : QByteArray();
    return session().edit(
        actionName, DocumentViewModel::EditKind::Pages, session().pagesAsShown(),
        [items, base, shown = outline()](const QByteArray& pdf) {
            if (pdf != base && CoreBridge::outline(pdf) != shown)
                throw std::runtime_error("The bookmarks changed while this was being asked for. Please try again.");
            return CoreBridge::setOutline(items, pdf);
        },
        whenApplied(std::move(then)));
}

std::optional<int> BookmarksModel::renamingBookmark() const {
    // A rename belongs to the bytes it started on: after undo or another edit the
    // index would name another bookmark.
    const PDFFileDocument* document = session().document();
    if (!renamingBookmark_ || !document || !sameBytes(renamingFor_, document->data())) return std::nullopt;
    return renamingBookmark_;
}

void BookmarksModel::setRenamingBookmark(std::optional<int> index) {
    renamingBookmark_ = index;
    renamingFor_ = session().document() ? session().document()->data() : QByteArray();
    emit renamingBookmarkChanged();
}
