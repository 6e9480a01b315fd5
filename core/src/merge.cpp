#include "merge.hpp"

#include <set>

#include "incremental.hpp"
#include "outline.hpp"
#include "security.hpp"

namespace tavocore::merge {
namespace {

// The inserted document is read as it is; it was opened without a password to copy
// its pages, so one that opens with the empty password is read the same way.
std::unique_ptr<QPDF> open_other(ByteSpan other) {
    return incremental::object_model([&] {
        auto pdf = std::make_unique<QPDF>();
        incremental::load(*pdf, other, "other document");
        pdf->getRoot();
        return pdf;
    });
}

// QPDF doesn't copy pages reached from a copied object (a damaged field whose
// /Parent is the page tree) and leaves empty handles in their place, which crash
// QPDF later: they become nulls.
void fill_empty_handles(QPDFObjectHandle value, std::set<QPDFObjGen>& seen) {
    if (value.isIndirect() && !seen.insert(value.getObjGen()).second) return;
    if (value.isArray()) {
        const int count = value.getArrayNItems();
        for (int i = 0; i < count; ++i) {
            auto item = value.getArrayItem(i);
            if (!item.isInitialized())
                value.setArrayItem(i, QPDFObjectHandle::newNull());
            else
                fill_empty_handles(item, seen);
        }
    } else if (value.isDictionary() || value.isStream()) {
        auto dict = value.isStream() ? value.getDict() : value;
        for (auto& [key, item] : dict.ditems()) {
            if (!item.isInitialized())
                dict.replaceKey(key, QPDFObjectHandle::newNull());
            else
                fill_empty_handles(item, seen);
        }
    }
}

// A copy of a value of the other document that belongs to `pdf`.
QPDFObjectHandle copy_into(QPDF& pdf, QPDFObjectHandle value) {
    if (value.isIndirect()) {
        auto copy = pdf.copyForeignObject(value);
        if (!copy.isInitialized()) return QPDFObjectHandle::newNull();
        std::set<QPDFObjGen> seen;
        fill_empty_handles(copy, seen);
        return copy;
    }
    if (value.isArray()) {
        auto copy = QPDFObjectHandle::newArray();
        for (auto item : value.aitems()) copy.appendItem(copy_into(pdf, item));
        return copy;
    }
    if (value.isDictionary()) {
        auto copy = QPDFObjectHandle::newDictionary();
        for (auto& [key, item] : value.ditems()) copy.replaceKey(key, copy_into(pdf, item));
        return copy;
    }
    return QPDFObjectHandle::parse(value.unparse());
}

// The dictionary under `key`, made when absent; changes to it are recorded on the
// indirect object that holds them.
QPDFObjectHandle dictionary_at(incremental::Document& doc, QPDFObjectHandle holder, QPDFObjectHandle owner,
                               const char* key) {
    auto value = holder.getKey(key);
    if (!value.isDictionary()) {
        value = QPDFObjectHandle::newDictionary();
        holder.replaceKey(key, value);
        doc.touch(owner);
    }
    return value;
}

bool is_widget(QPDFObjectHandle annotation) {
    return annotation.isDictionary() && annotation.isIndirect() &&
           annotation.getKey("/Subtype").isNameAndEquals("/Widget");
}

// Every node of the other document's field trees, each once.
std::vector<QPDFObjectHandle> field_nodes(QPDFObjectHandle fields) {
    std::vector<QPDFObjectHandle> nodes;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> pending;
    if (fields.isArray())
        for (auto field : fields.aitems()) pending.push_back(field);
    while (!pending.empty()) {
        auto node = pending.back();
        pending.pop_back();
        if (!node.isDictionary() || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) continue;
        nodes.push_back(node);
        auto kids = node.getKey("/Kids");
        if (kids.isArray())
            for (auto kid : kids.aitems()) pending.push_back(kid);
    }
    return nodes;
}

// Copying pages leaves the widgets' /Parent links behind, so the widgets on the
// inserted pages are replaced by copies made with their whole field trees, and the
// top-level fields join this document's form.
bool carry_fields(incremental::Document& doc, QPDF& other, std::size_t first, std::size_t count) {
    QPDF& pdf = doc.pdf();
    auto other_form = other.getRoot().getKey("/AcroForm");
    if (!other_form.isDictionary()) return false;
    auto other_fields = other_form.getKey("/Fields");
    auto nodes = field_nodes(other_fields);
    if (nodes.empty()) return false;
    // Their page links would drag the other document's pages along; each copied
    // widget gets the page it now sits on instead.
    for (auto& node : nodes) node.removeKey("/P");

    auto pages = pdf.getAllPages();
    auto other_pages = other.getAllPages();
    for (std::size_t i = 0; i < count && i < other_pages.size() && first + i < pages.size(); ++i) {
        auto page = pages[first + i];
        auto theirs = other_pages[i].getKey("/Annots");
        auto mine = page.getKey("/Annots");
        if (!theirs.isArray() || !mine.isArray() || theirs.getArrayNItems() != mine.getArrayNItems()) continue;
        for (int j = 0; j < theirs.getArrayNItems(); ++j) {
            auto widget = theirs.getArrayItem(j);
            if (!is_widget(widget) || !is_widget(mine.getArrayItem(j))) continue;
            auto copy = copy_into(pdf, widget);
            copy.replaceKey("/P", page);
            mine.setArrayItem(j, copy);
            doc.touch(mine.isIndirect() ? mine : page);
        }
    }

    auto root = pdf.getRoot();
    auto form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/AcroForm", form);
        doc.touch(root);
    }
    auto form_owner = form.isIndirect() ? form : root;
    doc.touch(form_owner);
    auto list = form.getKey("/Fields");
    if (!list.isArray()) {
        list = QPDFObjectHandle::newArray();
        form.replaceKey("/Fields", list);
    }
    if (list.isIndirect()) doc.touch(list);
    for (auto field : other_fields.aitems())
        if (field.isIndirect() && field.isDictionary()) list.appendItem(copy_into(pdf, field));

    // Field resources: what the other document's fields name and this one lacks.
    auto other_resources = other_form.getKey("/DR");
    if (other_resources.isDictionary()) {
        auto resources = dictionary_at(doc, form, form_owner, "/DR");
        auto resources_owner = resources.isIndirect() ? resources : form_owner;
        for (auto& [category, entries] : other_resources.ditems()) {
            if (!entries.isDictionary()) {
                if (!resources.hasKey(category)) {
                    resources.replaceKey(category, copy_into(pdf, entries));
                    doc.touch(resources_owner);
                }
                continue;
            }
            auto mine = dictionary_at(doc, resources, resources_owner, category.c_str());
            auto mine_owner = mine.isIndirect() ? mine : resources_owner;
            for (auto& [name, resource] : entries.ditems()) {
                if (mine.hasKey(name)) continue;
                mine.replaceKey(name, copy_into(pdf, resource));
                doc.touch(mine_owner);
            }
        }
    }
    if (!form.hasKey("/DA") && other_form.getKey("/DA").isString())
        form.replaceKey("/DA", copy_into(pdf, other_form.getKey("/DA")));
    auto needs = other_form.getKey("/NeedAppearances");
    if (needs.isBool() && needs.getBoolValue()) form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    return true;
}

// The other document's bookmarks follow this one's, pointing at the inserted pages.
bool carry_bookmarks(incremental::Document& doc, QPDF& other, std::size_t first, std::size_t count) {
    auto theirs = outline::read(other);
    if (theirs.empty()) return false;
    QPDF& pdf = doc.pdf();
    auto page_count = pdf.getAllPages().size();
    std::vector<outline::OutlineEntry> entries;
    std::vector<QPDFObjectHandle> starts;
    for (auto& item : outline::read(pdf)) {
        entries.push_back(item.entry);
        starts.push_back(QPDFObjectHandle::newNull());
    }
    for (auto& item : theirs) {
        auto entry = item.entry;
        entry.id.clear();
        if (entry.page_index && *entry.page_index < count && first + *entry.page_index < page_count)
            entry.page_index = static_cast<std::uint32_t>(first + *entry.page_index);
        else
            entry.page_index.reset();
        // Colour, style and web links carry over; page destinations are made anew.
        auto start = QPDFObjectHandle::newDictionary();
        for (const char* key : {"/C", "/F"})
            if (item.object.hasKey(key)) start.replaceKey(key, copy_into(pdf, item.object.getKey(key)));
        auto action = item.object.getKey("/A");
        if (!entry.page_index && action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI"))
            start.replaceKey("/A", copy_into(pdf, action));
        entries.push_back(entry);
        starts.push_back(start);
    }
    outline::replace(doc, entries, starts);
    return true;
}

}  // namespace

Bytes carry_over(ByteSpan merged, ByteSpan other, std::uint32_t at_index) {
    auto doc = security::load_plain(merged);
    auto source = open_other(other);
    return incremental::object_model([&] {
        auto count = source->getAllPages().size();
        bool fields = carry_fields(doc, *source, at_index, count);
        bool bookmarks = carry_bookmarks(doc, *source, at_index, count);
        if (!fields && !bookmarks) return Bytes(merged.begin(), merged.end());
        return incremental::save(doc);
    });
}

}  // namespace tavocore::merge
