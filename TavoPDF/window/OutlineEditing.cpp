/*
 * Moves and re-levels bookmarks in a flat list whose tree lies only in the levels. Each edit takes
 * an item's whole run from subtree and shifts it by one amount, which keeps its inner shape;
 * moving and outdenting then pass through normalized, which closes gaps in depth.
 */
#include "window/OutlineEditing.hpp"

#include <algorithm>

namespace OutlineEditing {

std::pair<int, int> subtree(int index, const std::vector<OutlineItem>& items) {
    int end = index + 1;
    while (end < int(items.size()) && items[size_t(end)].level > items[size_t(index)].level) ++end;
    return {index, end};
}

// Goes front to back against levels already corrected: 2, 5, 5 becomes 0, 1, 2.
std::vector<OutlineItem> normalized(std::vector<OutlineItem> items) {
    for (size_t i = 0; i < items.size(); ++i)
        items[i].level = i == 0 ? 0 : std::max<qint64>(0, std::min(items[i - 1].level + 1, items[i].level));
    return items;
}

std::vector<OutlineItem> moving(const std::vector<OutlineItem>& items, int from, int to) {
    const auto [lo, hi] = subtree(from, items);
    if (to >= lo && to <= hi) return items;
    std::vector<OutlineItem> block(items.begin() + lo, items.begin() + hi);
    std::vector<OutlineItem> rest(items.begin(), items.begin() + lo);
    rest.insert(rest.end(), items.begin() + hi, items.end());
    // `to` counts with the block still in place, so a move down loses the block's length: items 1
    // and 2 moved to 5 land at 3.
    const int at = to < lo ? to : to - (hi - lo);
    qint64 base = 0;
    if (at < int(rest.size())) base = rest[size_t(at)].level;
    else if (!rest.empty()) base = rest.back().level;
    const qint64 shift = base - block.front().level;
    for (OutlineItem& item : block) item.level += shift;
    rest.insert(rest.begin() + at, block.begin(), block.end());
    return normalized(std::move(rest));
}

std::vector<OutlineItem> indenting(std::vector<OutlineItem> items, int index) {
    if (index <= 0) return items;
    // Already the child of the item before it.
    if (items[size_t(index - 1)].level < items[size_t(index)].level) return items;
    const auto [lo, hi] = subtree(index, items);
    for (int i = lo; i < hi; ++i) ++items[size_t(i)].level;
    return items;
}

std::vector<OutlineItem> outdenting(std::vector<OutlineItem> items, int index) {
    if (items[size_t(index)].level == 0) return items;
    const auto [lo, hi] = subtree(index, items);
    for (int i = lo; i < hi; ++i) --items[size_t(i)].level;
    // Later siblings keep their level and become children of the outdented item: levels 0, 1, 1
    // with index 1 give 0, 0, 1.
    return normalized(std::move(items));
}

}  // namespace OutlineEditing
