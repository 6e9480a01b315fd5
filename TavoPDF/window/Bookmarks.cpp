#include "window/BookmarksModel.hpp"

#include "display/PageViewport.hpp"
#include "session/CoreBridge.hpp"
#include "ui/Workers.hpp"
#include "window/NavigationModel.hpp"
#include "window/OutlineEditing.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace {

// Bytes that are the same buffer compare at once.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

const char* const kUnreadable = "The document's bookmarks couldn't be read, so they can't be changed.";

std::runtime_error gone(const QString& title) {
    return std::runtime_error("The bookmark \u201C" + title.toStdString() + "\u201D is no longer in the document.");
}

// A bookmark last known at `index` (-1: nowhere): there while `same` holds for the
// one there, else the first one it holds for or, with `nearest`, the nearest.
template <typename Same>
std::optional<int> locate(const std::vector<OutlineItem>& items, int index, Same same, bool nearest) {
    if (index >= 0 && index < int(items.size()) && same(items[size_t(index)])) return index;
    std::optional<int> found;
    for (int i = 0; i < int(items.size()); ++i)
        if (same(items[size_t(i)]) && (!found || (nearest && std::abs(i - index) < std::abs(*found - index))))
            found = i;
    return found;
}

// A bookmark being added: where its add (or a later change of it) put it, or, when
// changes since moved it, the nearest one of the same title and level; nothing when
// it is not in the list.
std::optional<int> placedAt(const std::vector<OutlineItem>& items, BookmarksModel::Placed& placed) {
    std::lock_guard lock(placed.mutex);
    if (!placed.index) return std::nullopt;
    const OutlineItem& item = placed.item;
    return locate(
        items, *placed.index,
        [&item](const OutlineItem& other) { return other.title == item.title && other.level == item.level; }, true);
}

// Where a bookmark named from the list shown is in it now: on the same row while
// that list shows, else where its change finds it (a new one, where its add put it).
std::optional<int> shownAt(const std::vector<OutlineItem>& items, const BookmarksModel::Target& target) {
    for (int i = 0; i < int(items.size()); ++i)
        if (items[size_t(i)].id == target.shown.id) return i;
    try {
        return BookmarksModel::find(items, target);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

BookmarksModel::BookmarksModel(DocumentViewModel& session) : FeatureModel(session) {}

const QByteArray* BookmarksModel::readableBytes() const {
    const PDFFileDocument* document = session().document();
    return document && !document->isLocked() ? &document->data() : nullptr;
}

std::vector<OutlineItem> BookmarksModel::outline() const {
    const QByteArray* data = readableBytes();
    if (!data) return {};
    if (!outlineCache_ || !sameBytes(outlineCache_->data, *data)) startRead(*data);
    else settleAdded();
    std::vector<OutlineItem> items = outlineCache_ ? outlineCache_->items : std::vector<OutlineItem>{};
    for (const Adding& adding : adding_)
        if (adding.index <= int(items.size())) items.insert(items.begin() + adding.index, adding.item);
    for (const Naming& naming : naming_)
        if (const std::optional<int> at = shownAt(items, naming.target)) items[size_t(*at)].title = naming.title;
    return items;
}

void BookmarksModel::startRead(const QByteArray& data) const {
    if (!readingFor_.isNull()) {
        // Another version's read still running starts this one's when it lands.
        readAgain_ = !sameBytes(readingFor_, data);
        return;
    }
    readingFor_ = data;
    readAgain_ = false;
    // The result always comes back through the event loop, never inside the call
    // that asked (a refresh of the list).
    Workers::run(Workers::engine, [data, copies = CoreBridge::TableCopies::take(),
                                   self = QPointer<BookmarksModel>(const_cast<BookmarksModel*>(this))] {
        OutlineCache read{data, {}, false};
        try {
            CoreBridge::TableCopies::Use use(copies);
            read.items = CoreBridge::outline(data);
        } catch (...) {
            read.failed = true;
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, read = std::move(read)]() mutable {
                if (self) self->landRead(std::move(read));
            },
            Qt::QueuedConnection);
    });
}

// The list of the current bytes is known: bookmarks added that have landed are in it
// now (or were undone); a name being typed for one goes on, on its own row.
void BookmarksModel::settleAdded() const {
    const QByteArray* current = readableBytes();
    if (!current || !outlineCache_ || !sameBytes(outlineCache_->data, *current)) return;
    for (auto it = adding_.begin(); it != adding_.end();) {
        if (!it->landed) {
            ++it;
            continue;
        }
        if (renamingAdd_ == it->serial) {
            // Where its add put it, unless undone meanwhile: the name then names nothing.
            const std::optional<int> there = placedAt(outlineCache_->items, *it->placed);
            renamingAdd_ = 0;
            renamingBookmark_ = there;
            renamingListFor_ = outlineCache_->data;
            if (there) renamingTarget_ = Target{*there, outlineCache_->items[size_t(*there)], {}};
        }
        it = adding_.erase(it);
    }
    std::erase_if(naming_, [](const Naming& naming) { return naming.landed; });
}

void BookmarksModel::landRead(OutlineCache read) {
    readingFor_ = QByteArray();
    const QByteArray* current = readableBytes();
    if (current && sameBytes(*current, read.data)) {
        outlineCache_ = std::move(read);
        settleAdded();
        placeAdded();
        emit outlineRead();
    } else if (current && readAgain_) {
        startRead(*current);
    }
}

bool BookmarksModel::outlineReading() const {
    const QByteArray* data = readableBytes();
    return data && !(outlineCache_ && sameBytes(outlineCache_->data, *data));
}

bool BookmarksModel::outlineUnreadable() const {
    outline();
    const QByteArray* data = readableBytes();
    return data && outlineCache_ && outlineCache_->failed && sameBytes(outlineCache_->data, *data);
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

// Where a new bookmark of the page goes: after the subtree of the last bookmark of
// this page or an earlier one, at its level.
std::pair<int, qint64> placeFor(const std::vector<OutlineItem>& items, int page) {
    for (int i = int(items.size()) - 1; i >= 0; --i) {
        const auto& target = items[size_t(i)].page;
        if (!target || *target <= page) return {OutlineEditing::subtree(i, items).second, items[size_t(i)].level};
    }
    return {0, 0};
}

}  // namespace

// Bookmarks still to be added go where they will, now that the list they join is
// known (one added before it was read was shown at the top).
void BookmarksModel::placeAdded() {
    std::vector<OutlineItem> items = outlineCache_->items;
    for (Adding& adding : adding_) {
        if (!adding.landed) {
            const auto [at, level] = placeFor(items, int(adding.item.page.value_or(0)));
            adding.index = at;
            adding.item.level = level;
            if (renamingAdd_ == adding.serial) renamingBookmark_ = at;
        }
        if (adding.index <= int(items.size())) items.insert(items.begin() + adding.index, adding.item);
    }
}

BookmarksModel::Target BookmarksModel::target(int index) const {
    const std::vector<OutlineItem> items = outline();
    Target target;
    target.index = index;
    if (index < 0 || index >= int(items.size())) return target;
    target.shown = items[size_t(index)];
    for (const Adding& adding : adding_)
        if (adding.item.id == target.shown.id) target.placed = adding.placed;
    return target;
}

void BookmarksModel::track(const Target& target, const std::vector<OutlineItem>& items, int at) {
    if (!target.placed) return;
    std::lock_guard lock(target.placed->mutex);
    target.placed->index = at;
    target.placed->item = items[size_t(at)];
}

int BookmarksModel::find(const std::vector<OutlineItem>& items, const Target& target) {
    if (target.placed) {
        // Not by title and level alone: another bookmark added to the page has the same.
        if (const std::optional<int> at = placedAt(items, *target.placed)) return *at;
        throw gone(target.shown.title);
    }
    const OutlineItem& shown = target.shown;
    auto same = [&shown](bool bySource) {
        return [&shown, bySource](const OutlineItem& item) {
            if (item.title != shown.title) return false;
            return bySource ? item.source == shown.source : item.level == shown.level;
        };
    };
    // Where it was shown, by what the engine calls it, or, for one added since the
    // list was read, by what it is.
    const bool bySource = !shown.source.isEmpty();
    if (const std::optional<int> at = locate(items, target.index, same(bySource), false)) return *at;
    if (bySource)
        if (const std::optional<int> at = locate(items, -1, same(false), false)) return *at;
    throw gone(shown.title);
}

void BookmarksModel::addBookmark() {
    // A name being typed is given first: it belongs to the bookmark it was typed for.
    session().commitPendingInput();
    const int page = session().currentPageIndex();
    const PageViewport* view = session().viewport();
    const DisplayDocument* shown = session().shownDocument();
    QString title;
    if (view && shown && !view->currentSelection().isEmpty()) title = view->currentSelection().string(*shown);
    // Line breaks of any kind (the page text has CR LF) become one space.
    title = title.trimmed().replace(QRegularExpression(QStringLiteral("\\r\\n|\\n|\\r")), QStringLiteral(" "));
    title = title.isEmpty() ? QStringLiteral("Page %1").arg(page + 1) : firstCharacters(title, 80);
    const std::optional<double> top = viewTop(session(), page, true);
    // Shown at once where it will go, its name ready to be typed; placed among the
    // bookmarks as they are when its turn comes.
    const auto [at, level] = placeFor(outline(), page);
    OutlineItem item;
    item.title = title;
    item.level = level;
    item.page = page;
    item.top = top;
    const quint64 serial = ++addings_;
    auto placed = std::make_shared<Placed>();
    adding_.push_back(Adding{serial, at, item, false, placed});
    // Its name field opens once the add is asked for: asking commits what is typed.
    const bool asked = changeOutline(
        QStringLiteral("Add Bookmark"),
        [title, page, top, placed](std::vector<OutlineItem> items, PageMap& pages) {
            const int now = pages(page);
            const auto [at, level] = placeFor(items, now);
            OutlineItem item;
            item.title = title;
            item.level = level;
            item.page = now;
            item.top = top;
            items.insert(items.begin() + at, item);
            items = OutlineEditing::normalized(std::move(items));
            track(Target{at, item, placed}, items, at);
            return items;
        },
        [this, serial](bool applied, int) {
            auto it = std::find_if(adding_.begin(), adding_.end(), [serial](const Adding& a) { return a.serial == serial; });
            if (it == adding_.end()) return;
            if (applied) {
                // Shown as it was until the list holding it has been read.
                it->landed = true;
                outline();
                return;
            }
            if (renamingAdd_ == serial) {
                renamingAdd_ = 0;
                renamingBookmark_.reset();
                ++renamingSerial_;
            }
            adding_.erase(it);
            emit renamingBookmarkChanged();
        });
    if (!asked) return;
    session().feature<NavigationModel>().showSidebarIn(SidebarMode::outline);
    renamingAdd_ = serial;
    renamingBookmark_ = at;
    ++renamingSerial_;
    emit renamingBookmarkChanged();
}

void BookmarksModel::renameBookmark(int index, const QString& title) {
    const std::vector<OutlineItem> items = outline();
    const QString trimmed = title.trimmed();
    if (index < 0 || index >= int(items.size()) || trimmed.isEmpty() || trimmed == items[size_t(index)].title) return;
    // Shown at once, until the list holding it has been read.
    const Target named = target(index);
    const quint64 serial = ++namings_;
    naming_.push_back(Naming{serial, named, trimmed, false});
    changeOutline(
        QStringLiteral("Rename Bookmark"),
        [named, trimmed](std::vector<OutlineItem> now, PageMap&) {
            const int at = find(now, named);
            now[size_t(at)].title = trimmed;
            track(named, now, at);
            return now;
        },
        [this, serial](bool applied, int) {
            auto it =
                std::find_if(naming_.begin(), naming_.end(), [serial](const Naming& n) { return n.serial == serial; });
            if (it == naming_.end()) return;
            if (applied) {
                it->landed = true;
                outline();
                return;
            }
            naming_.erase(it);
            emit outlineRead();
        });
}

void BookmarksModel::deleteBookmark(int index) {
    const std::vector<OutlineItem> items = outline();
    if (index < 0 || index >= int(items.size())) return;
    const auto [first, end] = OutlineEditing::subtree(index, items);
    changeOutline(end - first == 1 ? QStringLiteral("Delete Bookmark") : QStringLiteral("Delete Bookmarks"),
                  [target = target(index)](std::vector<OutlineItem> now, PageMap&) {
                      const auto [from, to] = OutlineEditing::subtree(find(now, target), now);
                      now.erase(now.begin() + from, now.begin() + to);
                      return OutlineEditing::normalized(std::move(now));
                  });
}

void BookmarksModel::setBookmarkToCurrentPage(int index) {
    const std::vector<OutlineItem> items = outline();
    if (index < 0 || index >= int(items.size())) return;
    const int page = session().currentPageIndex();
    const std::optional<double> top = viewTop(session(), page, false);
    changeOutline(QStringLiteral("Change Bookmark"),
                  [target = target(index), page, top](std::vector<OutlineItem> now, PageMap& pages) {
                      const int at = find(now, target);
                      now[size_t(at)].page = pages(page);
                      if (top) now[size_t(at)].top = top;
                      track(target, now, at);
                      return now;
                  });
}

bool BookmarksModel::changeOutline(const QString& actionName, OutlineChange change,
                                   std::function<void(bool applied, int at)> then) {
    if (outlineUnreadable()) {
        // Rewriting the outline from an empty read would delete every bookmark.
        session().presentError(actionName + QStringLiteral(" didn't work. ") + QString::fromUtf8(kUnreadable));
        if (then) then(false, -1);
        return false;
    }
    // Where the change put what it made (a new bookmark), for `then`.
    auto made = std::make_shared<int>(-1);
    return session().edit(
        actionName, DocumentViewModel::EditKind::Pages,
        [change = std::move(change), made](const QByteArray& pdf, PageMap& pages) {
            std::vector<OutlineItem> before;
            try {
                before = CoreBridge::outline(pdf);
            } catch (...) {
                // Asked for before the read of its bytes landed: refused here.
                throw std::runtime_error(kUnreadable);
            }
            const std::vector<OutlineItem> after = change(before, pages);
            // The first place the lists differ: where a bookmark was added.
            *made = 0;
            while (*made < int(std::min(before.size(), after.size())) && before[size_t(*made)] == after[size_t(*made)])
                ++*made;
            return CoreBridge::setOutline(after, pdf);
        },
        [then = std::move(then), made](bool applied) {
            if (then) then(applied, *made);
        });
}

std::optional<int> BookmarksModel::renamingBookmark() const {
    // A bookmark being added is named on its row as the list will be.
    if (renamingAdd_) return renamingBookmark_;
    if (!renamingBookmark_ || !readableBytes()) return std::nullopt;
    // The index names a row of the list shown when the rename started; once another
    // list has been read (a change landed, an undo) it is found again there, and the
    // rename ends when it is gone.
    const std::vector<OutlineItem> items = outline();
    const QByteArray shown = outlineCache_ ? outlineCache_->data : QByteArray();
    if (!sameBytes(shown, renamingListFor_)) {
        renamingBookmark_ = shownAt(items, renamingTarget_);
        renamingListFor_ = shown;
        if (renamingBookmark_) renamingTarget_ = Target{*renamingBookmark_, items[size_t(*renamingBookmark_)], {}};
    }
    if (!renamingBookmark_ || *renamingBookmark_ >= int(items.size())) return std::nullopt;
    return renamingBookmark_;
}

void BookmarksModel::setRenamingBookmark(std::optional<int> index) {
    // Another rename starting gives the name being typed first.
    if (index) session().commitPendingInput();
    renamingAdd_ = 0;
    ++renamingSerial_;
    renamingTarget_ = index ? target(*index) : Target{};
    renamingBookmark_ = index;
    renamingListFor_ = outlineCache_ ? outlineCache_->data : QByteArray();
    emit renamingBookmarkChanged();
}
