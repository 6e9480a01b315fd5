// Bookmarks of the session model: the outline read once per version of the bytes,
// the bookmark of the current page, and every change as one rewrite of the outline.
#include "display/TavoPDFView.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "window/OutlineEditing.hpp"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Bytes that are the same buffer compare at once.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

}  // namespace

std::vector<OutlineItem> DocumentViewModel::outline() const {
    if (!document_ || document_->isLocked()) return {};
    const QByteArray& data = document_->data();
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

bool DocumentViewModel::outlineUnreadable() const {
    outline();
    return outlineCache_ && outlineCache_->failed && document_ && sameBytes(outlineCache_->data, document_->data());
}

std::optional<int> DocumentViewModel::currentBookmarkIndex() const {
    const std::vector<OutlineItem> items = outline();
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const auto& page = items[size_t(i)].page;
        if (page && *page <= currentPageIndex_) return i;
    }
    return std::nullopt;
}

void DocumentViewModel::goTo(const OutlineItem& item) {
    if (!item.page) return;
    if (!pdfView_ || !pdfView_->document() || *item.page < 0 || *item.page >= pdfView_->document()->pageCount())
        return;
    if (item.top) pdfView_->goToPoint(int(*item.page), QPointF(pdfView_->document()->pageBounds(int(*item.page), DisplayDocument::Box::Crop).center().x(), *item.top));
    else goToPage(int(*item.page));
}

namespace {

// The height of the view's top centre on a page, in page space.
std::optional<double> viewTop(TavoPDFView* view, int page, bool clamped) {
    if (!view || !view->document() || page < 0 || page >= view->document()->pageCount()) return std::nullopt;
    const QPointF point = view->viewportToPage(page, QPointF(view->viewport()->width() / 2.0, 0));
    if (!clamped) return point.y();
    const QRectF box = view->document()->pageBounds(page, DisplayDocument::Box::Crop);
    return std::clamp(point.y(), box.top(), box.bottom());  // y up: top() is the lower edge
}

}  // namespace

void DocumentViewModel::addBookmark() {
    const int page = currentPageIndex_;
    QString title;
    if (pdfView_ && pdfView_->document() && !pdfView_->currentSelection().isEmpty())
        title = pdfView_->currentSelection().string(*pdfView_->document());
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
    item.top = viewTop(pdfView_, page, true);
    items.insert(items.begin() + at, item);
    if (!setOutline(OutlineEditing::normalized(std::move(items)), QStringLiteral("Add Bookmark"))) return;
    showSidebarIn(SidebarMode::outline);
    setRenamingBookmark(at);
}

void DocumentViewModel::renameBookmark(int index, const QString& title) {
    std::vector<OutlineItem> items = outline();
    const QString trimmed = title.trimmed();
    if (index < 0 || index >= int(items.size()) || trimmed.isEmpty() || trimmed == items[size_t(index)].title) return;
    items[size_t(index)].title = trimmed;
    setOutline(items, QStringLiteral("Rename Bookmark"));
}

void DocumentViewModel::deleteBookmark(int index) {
    std::vector<OutlineItem> items = outline();
    if (index < 0 || index >= int(items.size())) return;
    const auto [first, end] = OutlineEditing::subtree(index, items);
    items.erase(items.begin() + first, items.begin() + end);
    setOutline(OutlineEditing::normalized(std::move(items)),
               end - first == 1 ? QStringLiteral("Delete Bookmark") : QStringLiteral("Delete Bookmarks"));
}

void DocumentViewModel::setBookmarkToCurrentPage(int index) {
    std::vector<OutlineItem> items = outline();
    if (index < 0 || index >= int(items.size())) return;
    OutlineItem& item = items[size_t(index)];
    item.page = currentPageIndex_;
    if (const auto top = viewTop(pdfView_, currentPageIndex_, false)) item.top = top;
    setOutline(items, QStringLiteral("Change Bookmark"));
}

bool DocumentViewModel::setOutline(const std::vector<OutlineItem>& items, const QString& actionName) {
    if (outlineUnreadable()) {
        // Rewriting the outline from an empty read would delete every bookmark.
        presentError(actionName + QStringLiteral(" didn't work. ") +
                     QStringLiteral("The document's bookmarks couldn't be read, so they can't be changed."));
        return false;
    }
    return edit(actionName, EditKind::Pages,
                [&](const QByteArray& pdf) { return CoreBridge::setOutline(items, pdf); });
}

std::optional<int> DocumentViewModel::renamingBookmark() const {
    // A rename belongs to the bytes it started on: after undo or another edit the
    // index would name another bookmark.
    if (!renamingBookmark_ || !document_ || !sameBytes(renamingFor_, document_->data())) return std::nullopt;
    return renamingBookmark_;
}

void DocumentViewModel::setRenamingBookmark(std::optional<int> index) {
    renamingBookmark_ = index;
    renamingFor_ = document_ ? document_->data() : QByteArray();
    emit renamingBookmarkChanged();
}
