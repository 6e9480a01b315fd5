// Pages copied in and parts copied out: which way each is made, and what is carried
// along (fields, bookmarks).
#include <array>

#include "loading.hpp"
#include "merge/internal.hpp"
#include "security.hpp"

namespace tavocore::merge {

namespace {

// What PDFium's copy of these source pages needs to be whole.
enum class Mending {
    none,
    // The pages have annotations, or their other objects hold references PDFium left
    // numbered as in the source.
    some,
    // Their other objects hold what PDFium's copy drops: a reference to a page (a
    // page's open action, a bead, an application's data), a destination by name.
    // Or a page, or a node above it, holds null for what the tree lends, which
    // PDFium's copy keeps as the page's value where other readers take the tree's.
    // Or they show layers, which the part is to show or hide as the source does.
    remake,
};

// Whether the page or a node above it holds null (or a reference to nothing) for
// what a node further up lends: PDFium takes the first node holding the key, null or
// not, where other readers read on past it.
bool null_for_lent(Handle page) {
    static const std::array<const char*, 4> keys = {"/MediaBox", "/CropBox", "/Resources", "/Rotate"};
    std::array<bool, keys.size()> null_met{}, settled{};
    std::set<QPDFObjGen> seen;
    for (auto node = page; node.isDictionary(); node = node.getKey("/Parent")) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        auto held = node.getDictAsMap();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            auto found = held.find(keys[i]);
            if (settled[i] || found == held.end()) continue;
            if (found->second.isNull()) null_met[i] = true;
            else if (null_met[i]) return true;
            else settled[i] = true;
        }
    }
    return false;
}

Mending mending(Reading& source, const std::vector<Handle>& pages) {
    auto found = Mending::none;
    for (auto page : pages) {
        if (null_for_lent(page)) return Mending::remake;
        auto annots = page.getKey("/Annots");
        if (annots.isArray() && annots.getArrayNItems() > 0) found = Mending::some;
    }
    for (auto& value : page_values(pages, false)) {
        if (!source.copied_whole(value)) return Mending::remake;
        if (!source.clean(value)) found = Mending::some;
    }
    if (source.layers.isInitialized())
        for (auto& value : page_values(pages, true))
            if (source.reaches_layer(value)) return Mending::remake;
    return found;
}

// The other document's bookmarks follow this one's, pointing at the inserted pages.
bool carry_bookmarks(incremental::Document& doc, QPDF& other, Copier& copier, std::size_t first, std::size_t count) {
    auto theirs = outline::read(other);
    if (theirs.empty()) return false;
    QPDF& pdf = doc.pdf();
    auto page_count = pdf.getAllPages().size();
    std::vector<outline::OutlineEntry> entries;
    std::vector<Handle> starts;
    for (auto& item : outline::read(pdf)) {
        entries.push_back(item.entry);
        starts.push_back(Handle::newNull());
    }
    for (auto& item : theirs) {
        auto entry = item.entry;
        entry.id.clear();
        if (entry.page_index && *entry.page_index < count && first + *entry.page_index < page_count)
            entry.page_index = static_cast<std::uint32_t>(first + *entry.page_index);
        else entry.page_index.reset();
        // Colour, style and web links carry over; page destinations are made anew.
        auto start = Handle::newDictionary();
        for (const char* key : {"/C", "/F"})
            if (item.object.hasKey(key))
                if (auto copied = copier.copy(item.object.getKey(key))) start.replaceKey(key, *copied);
        auto action = item.object.getKey("/A");
        if (!entry.page_index && action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
            if (auto copied = copier.copy(action)) start.replaceKey("/A", *copied);
        entries.push_back(entry);
        starts.push_back(start);
    }
    outline::replace(doc, entries, starts);
    return true;
}

// The part with every reference PDFium's copy left numbered as in the source
// dropped: for a source the object model can't pair with the part's pages.
Bytes without_left_references(Bytes part) {
    auto doc = security::load_plain(part);
    return incremental::object_model([&] {
        bool changed = false;
        // The pages' shared resources are walked once, not once for every page.
        for_each_dictionary(
            page_values(doc.pdf().getAllPages(), true), [&](Handle value) { return is_page_node(value); },
            [&](Handle dict) {
                for (const auto& key : dict.getKeys())
                    if (left_numbered(key, dict.getKey(key))) {
                        dict.removeKey(key);
                        changed = true;
                    }
                return true;
            });
        return changed ? incremental::write(doc.pdf()) : std::move(part);
    });
}

// The fields and bookmarks of the source pages `pairs` copies, carried over to
// `doc` as pages `at_index` on; `made`: the copies are new pages to fill first.
// Whether anything changed.
bool carry(incremental::Document& doc, Reading& reading, std::vector<std::pair<Handle, Handle>> pairs,
           std::uint32_t at_index, bool made) {
    std::vector<Handle> copied;
    for (auto& pair : pairs) copied.push_back(pair.first);
    Copier copier(doc.pdf(), reading, std::move(pairs), [&](Handle changed) { doc.touch(changed); });
    if (made) copier.make_pages();
    if (made || mending(reading, copied) != Mending::none || !reading.tree_nodes().empty()) copier.copy_pages(true);
    copier.join_form(doc);
    copier.carry_layers(doc);
    const bool bookmarks = carry_bookmarks(doc, *reading.pdf, copier, at_index, reading.page_count);
    return copier.changed() || bookmarks;
}

}  // namespace

Bytes carry_over(ByteSpan merged, ByteSpan other, std::uint32_t at_index, std::optional<ByteSpan> saved_from,
                 loading::HeldReading other_read) {
    auto doc = security::load_plain(merged);
    PageSource source(other, std::move(other_read));
    auto& reading = source.reading();
    if (reading.failure) throw *reading.failure;
    return incremental::object_model([&] {
        auto pages = doc.pdf().getAllPages();
        std::vector<std::pair<Handle, Handle>> pairs;
        for (std::size_t i = 0; i < reading.page_count && at_index + i < pages.size(); ++i)
            if (auto page = reading.page(i)) pairs.emplace_back(*page, pages[at_index + i]);
        if (!carry(doc, reading, std::move(pairs), at_index, false))
            return saved_from ? incremental::repacked(Bytes(merged.begin(), merged.end()), *saved_from)
                              : Bytes(merged.begin(), merged.end());
        // One rewrite packs what PDFium saved and what the fields and bookmarks changed.
        return saved_from ? incremental::rewrite(doc, *saved_from) : incremental::save(doc);
    });
}

void copy_pages_into(incremental::Document& doc, PageSource& source, const std::vector<Handle>& pages,
                     std::uint32_t at_index) {
    auto& reading = source.reading();
    std::vector<std::pair<Handle, Handle>> pairs;
    for (std::size_t i = 0; i < pages.size() && i < reading.page_count; ++i)
        pairs.emplace_back(*reading.page(i), pages[i]);
    doc.pdf().updateAllPagesCache();
    carry(doc, reading, std::move(pairs), at_index, true);
}

bool made_in_model(PageSource& source, const std::vector<std::uint32_t>& indices) {
    auto& reading = source.reading();
    if (!reading.pdf) return false;
    try {
        std::vector<Handle> pages;
        for (auto index : indices) {
            auto page = reading.page(index);
            if (!page) return false;
            pages.push_back(*page);
        }
        // The pages first: reading the whole source is for the few that need it.
        if (mending(reading, pages) == Mending::remake) return source.reads_as_pdfium();
        // PDFium's copy would hold every resource the pages share with the others, and
        // a part of each page every one of them.
        return !reading.cut_resources(pages).cut.empty() && source.reads_as_pdfium();
    } catch (const std::exception&) {
        return false;
    }
}

Bytes complete_part(Bytes part, PageSource& source, const std::vector<std::uint32_t>& indices) {
    auto& reading = source.reading();
    if (reading.pdf) {
        try {
            std::vector<Handle> copied;
            for (auto index : indices)
                if (auto page = reading.page(index)) copied.push_back(*page);
            if (copied.size() != indices.size()) return without_left_references(std::move(part));
            if (mending(reading, copied) == Mending::none) return part;
            auto doc = security::load_plain(part);
            auto pages = doc.pdf().getAllPages();
            if (pages.size() == copied.size()) {
                std::vector<std::pair<Handle, Handle>> pairs;
                for (std::size_t i = 0; i < pages.size(); ++i) pairs.emplace_back(copied[i], pages[i]);
                Copier copier(doc.pdf(), reading, pairs, [&](Handle changed) { doc.touch(changed); });
                copier.copy_pages(false);
                copier.join_form(doc);
                copier.carry_layers(doc);
                // What PDFium wrote and no mending changed is copied as it stands.
                return incremental::rewrite(doc);
            }
        } catch (const std::exception&) {
            // The source reads apart from what PDFium copied: the part keeps no field.
        }
    }
    return without_left_references(std::move(part));
}

Bytes model_part(PageSource& source, const std::vector<std::uint32_t>& indices) {
    // A document of no pages, as the header PDFium gives a new one; written once.
    static const Bytes empty = [] {
        QPDF pdf;
        pdf.emptyPDF();
        return incremental::write(pdf, "1.7");
    }();
    auto& reading = source.reading();
    return incremental::object_model([&] {
        // Read without asking PDFium how it reads a document of no pages: the parts
        // are made without holding PDFium.
        auto pdf = std::make_unique<QPDF>();
        incremental::load(*pdf, empty, "new document");
        incremental::Document doc(std::move(pdf), empty);
        auto& target = doc.pdf();
        auto node = target.getRoot().getKey("/Pages");
        std::vector<Handle> kids;
        std::vector<std::pair<Handle, Handle>> pairs;
        for (auto index : indices) {
            auto from = reading.page(index);
            if (!from) throw CoreError::pdf("page " + std::to_string(index + 1ull) + " can't be copied");
            auto page = Handle::parse("<< /Type /Page >>");
            page.replaceKey("/Parent", node);
            page = incremental::new_object(target, page);
            kids.push_back(page);
            pairs.emplace_back(*from, page);
        }
        node.replaceKey("/Kids", Handle::newArray(kids));
        node.replaceKey("/Count", Handle::newInteger(static_cast<long long>(kids.size())));
        doc.touch(node);
        target.updateAllPagesCache();
        std::vector<Handle> pages;
        for (auto& pair : pairs) pages.push_back(pair.first);
        Copier copier(target, reading, std::move(pairs), [&](Handle changed) { doc.touch(changed); });
        copier.make_pages();
        // Without what only pages left out draw with from resources they share.
        copier.draw_with(reading.cut_resources(pages));
        copier.copy_pages(false);
        copier.join_form(doc);
        copier.carry_layers(doc);
        return incremental::rewrite(doc);
    });
}

}  // namespace tavocore::merge
