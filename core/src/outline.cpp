/*
 * Reads a document's bookmarks into a flat list of entries with levels, and writes such a list
 * back as a linked tree. Reader walks the items depth first and resolves each target to a page
 * index and top, asking NamedDestinations when the target is a name. set_outline has check
 * validate the list before replace builds the new tree, because replace relies on the levels and
 * page indexes being valid. replace first reads the present outline, so that entries with a known
 * id keep the parts of their item that the list cannot express.
 */
#include "outline.hpp"

#include <cmath>
#include <map>
#include <set>

#include "forms.hpp"
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"
#include "security.hpp"

namespace tavocore::outline {
namespace {

// Bounds both name trees and bookmark nesting, counting the root or top level as 0. Past it, walk
// and Reader skip the deeper nodes, while OrderedTree refuses the whole tree.
constexpr std::uint32_t deepest_level = 64;

struct Destination {
    std::optional<std::uint32_t> page_index;
    std::optional<float> top;
};

// Every entry of a name tree, depth first in the order of the kids, the first entry
// of a key kept; a node met again is not entered, so a loop ends.
std::map<std::string, QPDFObjectHandle> walk(QPDFObjectHandle tree) {
    std::map<std::string, QPDFObjectHandle> entries;
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, std::uint32_t>> pending{{tree, 0}};
    while (!pending.empty()) {
        // Copied out before the pop, because the element is then gone and pushing the kids may
        // move the vector's storage.
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) continue;
        auto names = node.getKey("/Names");
        // A key without a value at the end of an odd array is ignored. Names are accepted as keys
        // besides strings, which OrderedTree refuses.
        for (int i = 0; names.isArray() && i + 1 < names.getArrayNItems(); i += 2) {
            auto entry = names.getArrayItem(i);
            if (entry.isString()) entries.emplace(entry.getUTF8Value(), names.getArrayItem(i + 1));
            else if (entry.isName()) entries.emplace(entry.getName().substr(1), names.getArrayItem(i + 1));
        }
        // Kids go on the stack last to first, so the first kid is taken next; together with
        // emplace this lets the earliest entry of a repeated key win.
        auto kids = node.getKey("/Kids");
        if (depth < deepest_level && kids.isArray())
            for (int i = kids.getArrayNItems() - 1; i >= 0; --i) pending.emplace_back(kids.getArrayItem(i), depth + 1);
    }
    return entries;
}

// The entries of a name tree that QPDF's search reads as a walk does: keys are
// strings rising strictly through the whole tree, every node holds names or kids
// (never both), and a node below the root is an object of its own bounded by /Limits
// that are its first and last key. Nothing for any other tree.
class OrderedTree {
public:
    // Hands its entries over by move, so an object serves for one call.
    std::optional<std::map<std::string, QPDFObjectHandle>> read(QPDFObjectHandle root) {
        if (!node(root, 0)) return std::nullopt;
        return std::move(entries_);
    }

private:
    bool node(QPDFObjectHandle at, std::uint32_t depth) {
        // QPDF warns of a kid that is no object of its own.
        if (depth > deepest_level || !at.isDictionary() || (depth > 0 && !at.isIndirect())) return false;
        if (at.isIndirect() && !seen_.insert(at.getObjGen()).second) return false;
        auto names = at.getKey("/Names"), kids = at.getKey("/Kids");
        // Marks where this node's keys begin in the shared list, so that /Limits can be compared
        // with the first and last key found beneath it.
        const std::size_t first = keys_.size();
        if (names.isArray() && kids.isNull()) {
            const int count = names.getArrayNItems();
            if (count % 2) return false;
            for (int i = 0; i < count; i += 2) {
                auto key = names.getArrayItem(i);
                if (!key.isString()) return false;
                auto text = key.getUTF8Value();
                // keys_ spans all nodes read so far, so order is checked across leaves as well: a
                // leaf with a and c followed by one with b is refused, and so is a repeated key.
                if (!keys_.empty() && !(keys_.back() < text)) return false;
                entries_.emplace(text, names.getArrayItem(i + 1));
                keys_.push_back(std::move(text));
            }
        } else if (kids.isArray() && names.isNull()) {
            for (auto kid : kids.aitems())
                if (!node(kid, depth + 1)) return false;
        } else if (depth > 0 || !names.isNull() || !kids.isNull()) {
            return false;
        }
        // The search reads no limits of the root.
        if (depth == 0) return true;
        auto limits = at.getKey("/Limits");
        // The size test comes first because keys_[first] exists only if this node added a key; a
        // node below the root that adds none is refused.
        return keys_.size() > first && limits.isArray() && limits.getArrayNItems() == 2 &&
               limits.getArrayItem(0).isString() && limits.getArrayItem(1).isString() &&
               limits.getArrayItem(0).getUTF8Value() == keys_[first] &&
               limits.getArrayItem(1).getUTF8Value() == keys_.back();
    }

    std::vector<std::string> keys_;
    std::map<std::string, QPDFObjectHandle> entries_;
    std::set<QPDFObjGen> seen_;
};

class Reader {
public:
    explicit Reader(QPDF& pdf) : root_(pdf.getRoot()), named_(pdf) {
        std::uint32_t index = 0;
        // Maps page objects to zero-based indexes. An object listed twice keeps its first index,
        // while the count still moves on.
        for (auto& page : loading::page_objects(pdf)) pages_.emplace(page.getObjGen(), index++);
    }

    std::vector<Item> read() {
        auto outlines = root_.getKey("/Outlines");
        if (outlines.isDictionary()) walk(outlines.getKey("/First"), 0);
        // Moves the items out, so a Reader is good for one read.
        return std::move(items_);
    }

private:
    // Depth first: an item, its children, then its next sibling. A repeated item
    // ends its chain, so a loop cannot keep the walk going.
    void walk(QPDFObjectHandle item, std::uint32_t level) {
        // Siblings are handled by this loop and only children by recursion, so a long chain does
        // not deepen the stack. An item held directly ends the chain, as it has no object number
        // to serve as its id.
        while (item.isDictionary() && item.isIndirect()) {
            if (!seen_.insert(item.getObjGen()).second) return;
            // Added before its children, so the list runs parent first, the order in which check
            // and replace read levels.
            items_.push_back({entry_of(item, level), item});
            if (level < deepest_level) walk(item.getKey("/First"), level + 1);
            item = item.getKey("/Next");
        }
    }

    OutlineEntry entry_of(QPDFObjectHandle item, std::uint32_t level) {
        OutlineEntry entry;
        auto og = item.getObjGen();
        // Object and generation number, such as "12 0"; replace finds the existing item again by
        // this text.
        entry.id = std::to_string(og.getObj()) + " " + std::to_string(og.getGen());
        auto title = item.getKey("/Title");
        // A title held by reference is read like a direct one.
        if (title.isString()) entry.title = forms::decode_text(QPDFObjectHandle::newString(title.getStringValue())).value_or("");
        entry.level = level;
        auto count = item.getKey("/Count");
        // A positive /Count means the children are shown. A negative, zero or absent one reads as
        // closed, so an item without children is normally not open.
        entry.open = count.isInteger() && count.getIntValue() > 0;
        // /Dest takes precedence; the action is read only when there is none, and only if it is a
        // GoTo. Other actions leave the page and top unset.
        auto target = item.getKey("/Dest");
        if (target.isNull()) {
            auto action = item.getKey("/A");
            if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) target = action.getKey("/D");
        }
        auto destination = resolve(target);
        entry.page_index = destination.page_index;
        entry.top = destination.top;
        return entry;
    }

    Destination resolve(QPDFObjectHandle target) {
        // A target is unwrapped in steps: a name is looked up, a dictionary gives its /D, and only
        // an array is read as a destination. Whatever does not end as an array of two or more
        // items yields an entry without page or top.
        if (target.isString() || target.isName()) target = named(target);
        if (target.isDictionary()) target = target.getKey("/D");
        Destination out;
        if (!target.isArray() || target.getArrayNItems() < 2) return out;
        auto page = target.getArrayItem(0);
        // Only a reference to one of the document's pages gives an index; a page given as a plain
        // number stays unset.
        if (page.isIndirect()) {
            auto found = pages_.find(page.getObjGen());
            if (found != pages_.end()) out.page_index = found->second;
        }
        auto kind = target.getArrayItem(1);
        // The position of the top coordinate after the page and the kind: /XYZ has left, top,
        // zoom; /FitH and /FitBH have top alone; /FitR has left, bottom, right, top. Other kinds
        // have no top.
        int top_at = kind.isNameAndEquals("/XYZ")                                     ? 3
                     : kind.isNameAndEquals("/FitH") || kind.isNameAndEquals("/FitBH") ? 2
                     : kind.isNameAndEquals("/FitR")                                   ? 5
                                                                                       : -1;
        // A short array or a null in that place leaves the top unset, which is different from a
        // top of 0.
        if (top_at > 0 && top_at < target.getArrayNItems()) {
            auto top = target.getArrayItem(top_at);
            if (top.isNumber()) out.top = static_cast<float>(top.getNumericValue());
        }
        return out;
    }

    QPDFObjectHandle named(QPDFObjectHandle name) { return named_.find(name); }

    QPDFObjectHandle root_;
    NamedDestinations named_;
    std::map<QPDFObjGen, std::uint32_t> pages_;
    std::set<QPDFObjGen> seen_;
    std::vector<Item> items_;
};

void check(const std::vector<OutlineEntry>& entries, std::size_t page_count) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The first entry must be at level 0, and each later one at most one level below its
        // predecessor; it may rise by any number. Levels 0, 1, 2, 0 pass, while 0, 2 fails.
        bool fits = i == 0 ? entries[i].level == 0 : entries[i].level <= entries[i - 1].level + 1;
        if (!fits)
            throw CoreError::invalid_input("bookmark " + text_format::quoted(entries[i].title) +
                                           " is nested deeper than the one before it allows");
    }
    for (const auto& entry : entries) {
        if (entry.page_index && *entry.page_index >= page_count)
            throw CoreError::invalid_input("bookmark " + text_format::quoted(entry.title) +
                                           " points past the last page");
    }
}

}  // namespace

QPDFObjectHandle NamedDestinations::find(QPDFObjectHandle name) {
    // A string and a name with the same text share one key.
    const auto key = name.isString() ? name.getUTF8Value() : name.getName().substr(1);
    // Misses are remembered too, as nulls, so a missing name is searched for once.
    if (auto known = known_.find(key); known != known_.end()) return known->second;
    return known_[key] = look_up(key);
}

QPDFObjectHandle NamedDestinations::look_up(const std::string& key) {
    // Asking a value that is no dictionary for a key is a warning, which counts as a
    // fault of the file: a catalog without /Names would fail after enough names.
    auto names = root_.getKey("/Names");
    auto tree = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
    if (!walked_ && tree.isDictionary()) {
        // Many lookups (a link on every page) read an ordered tree once instead of
        // searching it each time; the helper compares keys as text made of the name.
        if (++searches_ == kSearchesBeforeReading + 1) ordered_ = OrderedTree().read(tree);
        if (ordered_) {
            auto found = ordered_->find(QPDFObjectHandle::newUnicodeString(key).getUTF8Value());
            if (found != ordered_->end()) return found->second;
        } else {
            try {
                // Made on first use and kept for later names. The false turns off QPDF's automatic
                // repair, so looking up a name does not rewrite the tree.
                if (!helper_) helper_.emplace(tree, pdf_, false);
                QPDFObjectHandle found;
                if (helper_->findObject(key, found)) return found;
            } catch (const std::exception&) {
                // After the first failure the tree is walked in full, and walked_ then answers
                // this name and all later ones without the helper.
                walked_ = walk(tree);
            }
        }
    }
    if (walked_)
        if (auto found = walked_->find(key); found != walked_->end()) return found->second;
    // The older form, a dictionary in the catalog keyed by name. It is reached whenever the name
    // tree is absent or lacks the key.
    auto dests = root_.getKey("/Dests");
    return dests.isDictionary() ? dests.getKey("/" + key) : QPDFObjectHandle::newNull();
}

std::vector<OutlineEntry> outline(ByteSpan pdf) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        std::vector<OutlineEntry> out;
        // Only the plain entries leave the function; the items' object handles belong to the
        // document, which ends with this call.
        for (auto& item : Reader(doc.pdf()).read()) out.push_back(std::move(item.entry));
        return out;
    });
}

// The handles in the items are tied to this QPDF and are of use only while it lives.
std::vector<Item> read(QPDF& pdf) { return Reader(pdf).read(); }

Bytes set_outline(ByteSpan pdf, const std::vector<OutlineEntry>& entries) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        // Must come before replace, which does not check again: with levels 0, 2 it would quietly
        // hang the second entry under the first.
        check(entries, loading::page_objects(doc.pdf()).size());
        replace(doc, entries);
        return incremental::save(doc);
    });
}

void replace(incremental::Document& doc, const std::vector<OutlineEntry>& entries,
             const std::vector<QPDFObjectHandle>& starts) {
    QPDF& qpdf = doc.pdf();
    auto pages = loading::page_objects(qpdf);
    std::map<std::string, Item> present;
    // Taken before anything is changed, so the comparison below sees the outline as it was.
    for (auto& item : Reader(qpdf).read()) present.emplace(item.entry.id, item);

    std::vector<QPDFObjectHandle> items;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        // starts runs parallel to entries and may be shorter; a missing or non-dictionary start
        // gives an empty item. An entry whose id is present ignores its start and uses the
        // existing item.
        auto dict = index < starts.size() ? starts[index] : QPDFObjectHandle::newNull();
        if (!dict.isDictionary()) dict = QPDFObjectHandle::newDictionary();
        bool keep_destination = false;
        if (auto found = present.find(entry.id); found != present.end()) {
            // A copy, so the old item stays as it was and two entries with the same id get an item
            // each. The links and /Count are dropped because they are rebuilt below; other keys,
            // such as a colour, carry over.
            dict = found->second.object.shallowCopy();
            for (const char* key : {"/Parent", "/Prev", "/Next", "/First", "/Last", "/Count"}) dict.removeKey(key);
            const auto& old = found->second.entry;
            // An unchanged page and top keep the original target word for word. That preserves a
            // named destination, a zoom, or an action such as a web link, which reads as no page
            // on both sides.
            keep_destination = old.page_index == entry.page_index && old.top == entry.top;
            if (!keep_destination) {
                dict.removeKey("/Dest");
                dict.removeKey("/A");
            }
        }
        dict.replaceKey("/Title", forms::text_string(entry.title));
        if (!keep_destination && entry.page_index) {
            auto page = pages.at(*entry.page_index);
            auto destination = entry.top ? QPDFObjectHandle::parse("[null /XYZ null 0 null]")
                                         : QPDFObjectHandle::parse("[null /Fit]");
            // The parsed text cannot name the page object, so its place holds null until now.
            destination.setArrayItem(0, page);
            // The shortest decimal that reads back as the same top; a top that is
            // no number leaves it unset.
            if (entry.top && std::isfinite(*entry.top))
                destination.setArrayItem(3, QPDFObjectHandle::newReal(text_format::message_number(*entry.top)));
            else if (entry.top)
                destination.setArrayItem(3, QPDFObjectHandle::newNull());
            dict.replaceKey("/Dest", destination);
        }
        // Every item becomes an object first, because the links below point both backwards and
        // forwards.
        items.push_back(incremental::new_object(qpdf, dict));
    }

    auto root = qpdf.getRoot();
    doc.touch(root);
    // An empty list removes the outline altogether, leaving no empty root behind.
    if (entries.empty()) {
        root.removeKey("/Outlines");
        return;
    }
    auto outlines = incremental::new_object(qpdf, QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    // Parent of each entry: the nearest earlier one a level up, or the outline root.
    std::vector<int> parent(entries.size(), -1);
    std::vector<int> open_parents;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Cutting the stack to the entry's level leaves exactly its ancestors. For levels 0, 1, 1,
        // 0 the third entry cuts it to the first, its parent, and the fourth empties it, which
        // gives -1, the root.
        open_parents.resize(entries[i].level);
        parent[i] = open_parents.empty() ? -1 : open_parents.back();
        open_parents.push_back(static_cast<int>(i));
    }
    auto node = [&](int index) { return index < 0 ? outlines : items[static_cast<std::size_t>(index)]; };
    std::map<int, int> last_child;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto self = items[i];
        auto up = node(parent[i]);
        self.replaceKey("/Parent", up);
        // A parent's first child sets /First; each later one is linked both ways with the sibling
        // before it. /Last is overwritten every time and so ends at the final child.
        if (auto previous = last_child.find(parent[i]); previous != last_child.end()) {
            auto before = node(previous->second);
            before.replaceKey("/Next", self);
            self.replaceKey("/Prev", before);
        } else {
            up.replaceKey("/First", self);
        }
        up.replaceKey("/Last", self);
        last_child[parent[i]] = static_cast<int>(i);
    }
    // Visible descendants, children before parents.
    std::vector<long long> visible(entries.size(), 0);
    std::vector<bool> has_children(entries.size(), false);
    long long top_visible = 0;
    // Parents come before their children in the list, so going backwards each entry's own total is
    // complete when it is added to its parent. With A open, its child B closed and C under B, A
    // gets 1, B gets 1 and the root 2.
    for (std::size_t i = entries.size(); i-- > 0;) {
        auto shown = 1 + (entries[i].open ? visible[i] : 0);
        if (parent[i] < 0) {
            top_visible += shown;
        } else {
            visible[static_cast<std::size_t>(parent[i])] += shown;
            has_children[static_cast<std::size_t>(parent[i])] = true;
        }
    }
    // In that example /Count is 1 for A and -1 for B, the minus sign marking a closed item. An
    // entry without children gets no /Count, so it reads back as closed even if it was marked
    // open.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (has_children[i])
            items[i].replaceKey("/Count", QPDFObjectHandle::newInteger(entries[i].open ? visible[i] : -visible[i]));
    }
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(top_visible));
    root.replaceKey("/Outlines", outlines);
}

}  // namespace tavocore::outline
