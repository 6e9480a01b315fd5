/*
 * Follows pages by identity while their positions change. Each page gets a number of its own, and
 * a version of the document is a shared list of these numbers in page order. A map translates an
 * index asked against one list into the matching index in another. An operation reports what it
 * inserts, removes or moves, and after() gives the list for the resulting version.
 */
#include "session/PageMap.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

namespace {

// Atomic, so two threads never draw the same number; the first one given is 1.
quint64 nextId() {
    static std::atomic<quint64> last{0};
    return ++last;
}

}  // namespace

PageGone::PageGone(int askedIndex)
    : std::runtime_error("Page " + std::to_string(askedIndex + 1) + " is no longer in the document."),
      askedIndex_(askedIndex) {}

std::shared_ptr<const PageIds> PageMap::fresh(int count) {
    auto ids = std::make_shared<PageIds>();
    // A negative count would turn into a huge size_t; here it gives an empty list.
    ids->reserve(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) ids->push_back(nextId());
    return ids;
}

// Without an asked list the current one serves as both, and find() returns indices unchanged.
PageMap::PageMap(std::shared_ptr<const PageIds> asked, std::shared_ptr<const PageIds> now)
    : asked_(asked ? std::move(asked) : now), now_(std::move(now)) {}

std::optional<int> PageMap::find(int askedIndex) const {
    if (!asked_ || !now_ || asked_ == now_) return askedIndex;
    if (askedIndex < 0 || askedIndex >= int(asked_->size())) {
        // Past the pages asked about (an index the caller made up, such as the end):
        // kept as it stands when the count is the same.
        if (asked_->size() == now_->size()) return askedIndex;
        return std::nullopt;
    }
    // With 7, 8, 9 asked and 8, 9 now, index 2 becomes 1 and index 0 gives nothing.
    const quint64 id = (*asked_)[size_t(askedIndex)];
    // The same place first: pages mostly stay where they were.
    if (askedIndex < int(now_->size()) && (*now_)[size_t(askedIndex)] == id) return askedIndex;
    const auto found = std::find(now_->begin(), now_->end(), id);
    if (found == now_->end()) return std::nullopt;
    return int(found - now_->begin());
}

int PageMap::operator()(int askedIndex) const {
    const std::optional<int> index = find(askedIndex);
    if (!index) throw PageGone(askedIndex);
    return *index;
}

qint64 PageMap::operator()(qint64 askedIndex) const {
    // Values an int cannot hold pass through, since the cast below would change them.
    if (askedIndex < 0 || askedIndex > std::numeric_limits<int>::max()) return askedIndex;
    return (*this)(int(askedIndex));
}

std::vector<int> PageMap::operator()(const std::vector<int>& askedIndices) const {
    std::vector<int> now;
    now.reserve(askedIndices.size());
    // One missing page throws for the whole list.
    for (int index : askedIndices) now.push_back((*this)(index));
    return now;
}

int PageMap::count() const { return now_ ? int(now_->size()) : -1; }

int PageMap::askedCount() const { return asked_ ? int(asked_->size()) : -1; }

PageIds& PageMap::result() {
    // Copied at the first edit, because other versions may share now_.
    if (!result_) result_ = std::make_shared<PageIds>(now_ ? *now_ : PageIds{});
    return *result_;
}

void PageMap::inserted(int at, int count) { inserted(at, *fresh(count)); }

void PageMap::inserted(int at, const PageIds& ids) {
    PageIds& pages = result();
    at = std::clamp(at, 0, int(pages.size()));
    pages.insert(pages.begin() + at, ids.begin(), ids.end());
    moves_ = moves_ || !ids.empty();
}

void PageMap::removed(std::vector<int> indicesNow) {
    PageIds& ids = result();
    std::sort(indicesNow.begin(), indicesNow.end());
    // Repeats must go, or the page that moved into the gap would be erased too. Erasing from the
    // back keeps the smaller indices right.
    indicesNow.erase(std::unique(indicesNow.begin(), indicesNow.end()), indicesNow.end());
    for (auto it = indicesNow.rbegin(); it != indicesNow.rend(); ++it)
        if (*it >= 0 && *it < int(ids.size())) ids.erase(ids.begin() + *it);
    moves_ = moves_ || !indicesNow.empty();
}

void PageMap::reordered(std::vector<int> orderNow) {
    PageIds& ids = result();
    PageIds moved;
    // Each entry names the old place of the page that goes there: 2, 0, 1 turns a, b, c into c, a,
    // b.
    for (int index : orderNow)
        if (index >= 0 && index < int(ids.size())) moved.push_back(ids[size_t(index)]);
    if (moved.size() != ids.size()) return replacedAll();
    moves_ = moves_ || moved != ids;
    ids = std::move(moved);
}

void PageMap::turned() { moves_ = true; }

void PageMap::replacedAll() {
    replaced_ = true;
    moves_ = true;
}

std::shared_ptr<const PageIds> PageMap::after(int resultCount) const {
    // Comes first: once everything was replaced, even an equal count keeps no identity.
    if (replaced_) return fresh(resultCount);
    const std::shared_ptr<const PageIds> ids = result_ ? std::shared_ptr<const PageIds>(result_) : now_;
    // What the operation said must match what it made; a change that said nothing
    // and kept the count keeps every page.
    if (ids && int(ids->size()) == resultCount) return ids;
    return fresh(resultCount);
}
