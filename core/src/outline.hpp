#pragma once
// Reading and replacing the document outline (bookmarks) as a flat list.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore::outline {

struct OutlineEntry {
    std::string id;
    std::string title;
    std::uint32_t level = 0;
    std::optional<std::uint32_t> page_index;
    std::optional<float> top;
    bool open = false;
    bool operator==(const OutlineEntry&) const = default;
};

std::vector<OutlineEntry> outline(ByteSpan pdf);
Bytes set_outline(ByteSpan pdf, const std::vector<OutlineEntry>& entries);

// One bookmark as read, with its outline item.
struct Item {
    OutlineEntry entry;
    QPDFObjectHandle object;
};

// The outline of a loaded document, read as `outline` reads it.
std::vector<Item> read(QPDF& pdf);

// The named destinations of a loaded document, read as PDFium reads them: the /Dests
// name tree of the catalog's /Names, then the older /Dests dictionary. QPDF's tree
// helper finds a name until it meets a key given as a name, which it refuses; the
// tree is then read whole, such a key standing for the name's text and an entry
// without a key and a value skipped.
class NamedDestinations {
public:
    explicit NamedDestinations(QPDF& pdf) : pdf_(pdf), root_(pdf.getRoot()) {}
    // What the name (a string or a name) stands for, or null.
    QPDFObjectHandle find(QPDFObjectHandle name);

private:
    QPDFObjectHandle look_up(const std::string& key);

    QPDF& pdf_;
    QPDFObjectHandle root_;
    std::optional<QPDFNameTreeObjectHelper> helper_;
    // After this many searches an ordered tree is read whole, once.
    static constexpr int kSearchesBeforeReading = 64;
    long long searches_ = 0;
    std::optional<std::map<std::string, QPDFObjectHandle>> ordered_;
    std::optional<std::map<std::string, QPDFObjectHandle>> walked_;
    std::map<std::string, QPDFObjectHandle> known_;  // what each name looked up stood for
};

// Replaces the outline of a loaded document with entries whose levels and pages
// were checked. An entry whose id names a present item starts from a copy of it;
// otherwise from `starts[i]` when that is a dictionary, else from an empty one.
void replace(incremental::Document& doc, const std::vector<OutlineEntry>& entries,
             const std::vector<QPDFObjectHandle>& starts = {});

}  // namespace tavocore::outline
