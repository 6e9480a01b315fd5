#pragma once
// Pure operations on the flat bookmark list, in which every bookmark is directly
// followed by its descendants and `level` gives the depth. Each returns a new list.
#include "session/ApplicationRecords.hpp"

#include <utility>
#include <vector>

namespace OutlineEditing {

// [first, end) of the item and its descendants; the index must be inside the list.
std::pair<int, int> subtree(int index, const std::vector<OutlineItem>& items);
// Levels made well-formed: the first 0, each at most one deeper than the one before.
std::vector<OutlineItem> normalized(std::vector<OutlineItem> items);
// The item's subtree moved to a position counted before the move (the count is
// the end), as the sibling of the item it lands before; unchanged when the
// position lies inside or right after the subtree.
std::vector<OutlineItem> moving(const std::vector<OutlineItem>& items, int from, int to);
std::vector<OutlineItem> indenting(std::vector<OutlineItem> items, int index);
std::vector<OutlineItem> outdenting(std::vector<OutlineItem> items, int index);

}  // namespace OutlineEditing
