#pragma once
// Reading and replacing the document outline (bookmarks) as a flat list.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
// name tree of the catalog's /Names, then the older /Dests dictionary. A key of the
// tree given as a name stands for the name's text (QPDF's tree helper refuses the
// whole tree for one); an entry without a key and a value is skipped.
class NamedDestinations {
public:
    explicit NamedDestinations(QPDF& pdf) : root_(pdf.getRoot()) {}
    // What the name (a string or a name) stands for, or null.
    QPDFObjectHandle find(QPDFObjectHandle name);

private:
    QPDFObjectHandle root_;
    std::optional<std::map<std::string, QPDFObjectHandle>> tree_;
};

// Replaces the outline of a loaded document with entries whose levels and pages
// were checked. An entry whose id names a present item starts from a copy of it;
// otherwise from `starts[i]` when that is a dictionary, else from an empty one.
void replace(incremental::Document& doc, const std::vector<OutlineEntry>& entries,
             const std::vector<QPDFObjectHandle>& starts = {});

}  // namespace tavocore::outline
