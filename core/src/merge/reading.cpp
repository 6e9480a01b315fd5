// The source document as the object model reads it for every copy of its pages.
#include <algorithm>

#include "loading.hpp"
#include "merge/internal.hpp"

namespace tavocore::merge {

PageSource::Reading::Reading(ByteSpan bytes, std::optional<std::uint32_t> pdfium_pages, loading::HeldReading read)
    : held(std::move(read.bytes)) {
    try {
        auto model = std::move(read.pdf);
        if (!model) {
            model = std::make_unique<QPDF>();
            incremental::load(*model, bytes, "source document");
        }
        auto count = model->getRoot().getKey("/Pages").getKey("/Count");
        if (count.isInteger() && count.getIntValue() >= 0 && (!pdfium_pages || count.getIntValue() == *pdfium_pages)) {
            page_count = static_cast<std::size_t>(count.getIntValue());
        } else {
            pages = loading::page_objects(*model);
            page_count = pages->size();
        }
        if (pdfium_pages && page_count != *pdfium_pages)
            throw CoreError::pdf("the source document's pages read differently");
        auto acro = model->getRoot().getKey("/AcroForm");
        if (acro.isDictionary()) form = acro;
        auto properties = model->getRoot().getKey("/OCProperties");
        if (properties.isDictionary()) layers = properties;
        pdf = std::move(model);
    } catch (const CoreError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = incremental::object_model_error(e);
    }
    if (!pdf) page_count = 0;
}

std::optional<Handle> PageSource::Reading::page(std::size_t index) {
    if (index >= page_count) return std::nullopt;
    if (!pages) {
        if (auto found = counted_page(index)) {
            if (found->isIndirect()) page_ids.insert(found->getObjGen());
            return found;
        }
        pages = loading::page_objects(*pdf);
        for (auto& each : *pages)
            if (each.isIndirect()) page_ids.insert(each.getObjGen());
        if (pages->size() != page_count) {
            page_count = 0;
            return std::nullopt;
        }
    }
    return (*pages)[index];
}

// The page found by the nodes' counts, as PDFium reads a sound tree; nothing when the
// counts don't lead to one.
std::optional<Handle> PageSource::Reading::counted_page(std::size_t index) {
    auto node = pdf->getRoot().getKey("/Pages");
    auto left = static_cast<long long>(index);
    for (int depth = 0; depth < 64; ++depth) {
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) return std::nullopt;
        const auto& ends = kid_ends(node, kids);
        // The first kid whose pages reach past `left`; none past a kid that can't be read.
        const auto at = std::upper_bound(ends.begin(), ends.end(), left) - ends.begin();
        if (at == static_cast<long>(ends.size())) return std::nullopt;
        if (at > 0) left -= ends[at - 1];
        auto next = kids.getArrayItem(static_cast<int>(at));
        if (!next.hasKey("/Kids"))
            return next.getKey("/Type").isNameAndEquals("/Page") ? std::optional(next) : std::nullopt;
        node = next;
    }
    return std::nullopt;
}

// The pages up to and with each kid of the node, for the kids before the first that
// is no dictionary or has no count; each node's are summed once, not once per page
// looked up (a flat tree of thousands of kids would be walked for each).
const std::vector<long long>& PageSource::Reading::kid_ends(Handle node, Handle kids) {
    std::vector<long long>* ends = &scratch_ends;
    if (node.isIndirect()) {
        auto [found, added] = node_ends.try_emplace(node.getObjGen());
        if (!added) return found->second;
        ends = &found->second;
    }
    ends->clear();
    long long total = 0;
    for (auto kid : kids.aitems()) {
        if (!kid.isDictionary()) break;
        auto count = kid.getKey("/Count");
        const long long pages = kid.hasKey("/Kids") ? (count.isInteger() ? count.getIntValue() : -1) : 1;
        if (pages < 0) break;
        // No index reaches past the sum capped here.
        total = std::min<long long>(total + std::min<long long>(pages, LLONG_MAX / 2), LLONG_MAX / 2);
        ends->push_back(total);
    }
    return *ends;
}

void PageSource::Reading::read_fields() {
    if (fields_read) return;
    fields_read = true;
    if (!form.isInitialized()) return;
    auto fields = form.getKey("/Fields");
    if (!fields.isArray()) return;
    std::vector<Handle> pending;
    for (int i = fields.getArrayNItems() - 1; i >= 0; --i) {
        auto field = fields.getArrayItem(i);
        if (!is_node(field)) continue;
        listed[field.getObjGen()] = static_cast<std::size_t>(i);
        pending.push_back(field);
    }
    while (!pending.empty()) {
        auto node = pending.back();
        pending.pop_back();
        if (!tree.insert(node.getObjGen()).second) continue;
        tree_order.push_back(node);
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) continue;
        for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
            auto kid = kids.getArrayItem(i);
            if (!is_node(kid)) continue;
            lister.emplace(kid.getObjGen(), node);
            pending.push_back(kid);
        }
    }
}

std::optional<Handle> PageSource::Reading::parent(Handle node) {
    read_fields();
    auto candidate = [&](Handle of) -> std::optional<Handle> {
        auto up = of.getKey("/Parent");
        if (is_node(up)) return up;
        if (listed.count(of.getObjGen())) return std::nullopt;
        auto found = lister.find(of.getObjGen());
        if (found != lister.end()) return found->second;
        return std::nullopt;
    };
    // Each node's parent is settled once; one found on the chain walked now closes a
    // loop and is none.
    std::set<QPDFObjGen> chain;
    for (auto at = node; !parents.count(at.getObjGen());) {
        chain.insert(at.getObjGen());
        auto up = candidate(at);
        if (up && chain.count(up->getObjGen())) up.reset();
        parents[at.getObjGen()] = up;
        if (!up) break;
        at = *up;
    }
    return parents[node.getObjGen()];
}

Handle PageSource::Reading::inherited(Handle node, const char* key) {
    for (std::optional<Handle> at = node; at; at = parent(*at))
        if (at->hasKey(key)) return at->getKey(key);
    return Handle::newNull();
}

Handle PageSource::Reading::named(Handle name) {
    if (!dests) dests.emplace(*pdf);
    return dests->find(name);
}

std::optional<int> PageSource::Reading::kid_place(Handle node, Handle kid) {
    auto [places, added] = kid_places.try_emplace(node.getObjGen());
    if (added) {
        auto kids = node.getKey("/Kids");
        if (kids.isArray())
            for (int i = 0; i < kids.getArrayNItems(); ++i) places->second.emplace(kids.getArrayItem(i).getObjGen(), i);
    }
    auto found = places->second.find(kid.getObjGen());
    return found == places->second.end() ? std::nullopt : std::optional<int>(found->second);
}

const std::set<std::string>& PageSource::Reading::states_below(Handle node) {
    auto [shown, added] = states.try_emplace(node.getObjGen());
    if (!added) return shown->second;
    std::set<QPDFObjGen> seen;
    std::vector<Handle> pending{node};
    while (!pending.empty()) {
        auto at = pending.back();
        pending.pop_back();
        if (!seen.insert(at.getObjGen()).second) continue;
        if (is_widget(at)) {
            auto on = on_states(at);
            shown->second.insert(on.begin(), on.end());
        }
        auto kids = at.getKey("/Kids");
        if (kids.isArray())
            for (auto kid : kids.aitems())
                if (is_node(kid)) pending.push_back(kid);
    }
    return shown->second;
}

bool PageSource::Reading::reaches_none(Handle value, std::map<QPDFObjGen, bool>& known, bool pages_found,
                                       const std::function<bool(Handle)>& holds) {
    if (value.isIndirect()) {
        if (auto found = known.find(value.getObjGen()); found != known.end()) return found->second;
    }
    // Past this many values an object counts as holding it: it is then walked beside
    // its copy as any other, and a long chain of objects costs no walk for each of them.
    constexpr std::size_t kLongest = 4096;
    std::vector<QPDFObjGen> reached;
    std::size_t walked = 0;
    bool found = false, longest = false;
    for_each_dictionary(
        {value},
        [&](Handle item) {
            if (is_page(item)) {
                found = found || pages_found;
                return true;
            }
            if (auto answer = known.find(item.getObjGen()); answer != known.end()) {
                // What reaches an object known to hold it holds it too.
                found = found || !answer->second;
                return true;
            }
            reached.push_back(item.getObjGen());
            return false;
        },
        [&](Handle dict) {
            found = found || holds(dict);
            longest = longest || (!found && ++walked > kLongest);
            return !found && !longest;
        });
    // Everything an object that reaches none reaches reaches none either; what a walk
    // too long reached counts as holding it, for the next walk not to go as far.
    if (!found || longest)
        for (auto og : reached) known[og] = !longest;
    found = found || longest;
    if (value.isIndirect()) known[value.getObjGen()] = !found;
    return !found;
}

bool PageSource::Reading::clean(Handle value) {
    return reaches_none(value, cleanness, false, [](Handle dict) {
        for (auto& [key, item] : incremental::entries(dict))
            if (left_numbered(key, item)) return true;
        return false;
    });
}

bool PageSource::Reading::reaches_layer(Handle value) {
    return !reaches_none(value, layering, false,
                         [](Handle dict) { return dict.getKey("/Type").isNameAndEquals("/OCG"); });
}

const PageSource::Reading::LayerLists& PageSource::Reading::layer_lists() {
    if (layer_lists_) return *layer_lists_;
    auto& out = layer_lists_.emplace();
    std::set<QPDFObjGen> read;  // of the list being read: each nested list is read once
    std::function<std::size_t(Handle, std::optional<std::pair<std::size_t, std::size_t>>, int)> add =
        [&](Handle array, std::optional<std::pair<std::size_t, std::size_t>> up, int depth) {
            const auto at = out.lists.size();
            out.lists.emplace_back();
            out.up.push_back(up);
            if (!array.isArray() || depth > 64 || (array.isIndirect() && !read.insert(array.getObjGen()).second))
                return at;
            for (auto item : array.aitems()) {
                LayerLists::Item entry;
                const auto place = out.lists[at].size();
                if (item.isArray()) entry.list = add(item, std::pair{at, place}, depth + 1);
                else if (item.isString()) entry.label = item;
                else if (item.isIndirect()) entry.layer = item.getObjGen();
                else continue;
                if (entry.layer) out.places[*entry.layer].emplace_back(at, place);
                out.lists[at].push_back(entry);
            }
            return at;
        };
    auto top = [&](Handle array) {
        read.clear();
        return add(array, std::nullopt, 0);
    };
    if (!layers.isInitialized()) return out;
    out.all = top(layers.getKey("/OCGs"));
    auto configuration = [&](Handle held, int which) {
        auto config = configuration_of(held);
        if (!config.isDictionary()) return;
        for (const char* key : {"/ON", "/OFF", "/Locked", "/Order", "/RBGroups"})
            if (auto list = config.getKey(key); list.isArray()) out.of[{which, key}] = top(list);
        if (auto uses = config.getKey("/AS"); uses.isArray())
            for (int i = 0; i < uses.getArrayNItems(); ++i)
                if (auto use = uses.getArrayItem(i); use.isDictionary())
                    out.uses[{which, i}] = top(use.getKey("/OCGs"));
    };
    configuration(layers.getKey("/D"), -1);
    if (auto configs = layers.getKey("/Configs"); configs.isArray())
        for (int i = 0; i < configs.getArrayNItems(); ++i) configuration(configs.getArrayItem(i), i);
    return out;
}

bool PageSource::Reading::copied_whole(Handle value) {
    return reaches_none(value, wholeness, true, [&](Handle dict) {
        for (auto& [key, item] : incremental::entries(dict)) {
            if ((key == "/Dest" || (key == "/D" && is_goto(dict))) && (item.isName() || item.isString())) return true;
            // Seen here, not when the walk reaches it after all it reaches first (an
            // article's every bead).
            if (item.isIndirect() && is_page(item)) return true;
        }
        return false;
    });
}

namespace {

// The resources a page draws with as QPDF reads them (a null is read past), their
// identity (the dictionary's, or the page's or node's holding it when it is no
// object) and those of the dictionaries it holds that are objects: pages drawing with
// any of them share it. None when it is no dictionary.
struct Drawn {
    Handle resources;
    std::vector<QPDFObjGen> ids;
};
std::optional<Drawn> drawn_with(Handle page) {
    std::set<QPDFObjGen> seen;
    for (auto node = page; node.isDictionary() && node.isIndirect(); node = node.getKey("/Parent")) {
        if (!seen.insert(node.getObjGen()).second) break;
        auto held = node.getKey("/Resources");
        if (held.isNull()) continue;
        if (!held.isDictionary() || is_page_node(held)) return std::nullopt;
        Drawn drawn{held, {held.isIndirect() ? held.getObjGen() : node.getObjGen()}};
        for (auto& [kind, entries] : incremental::entries(held))
            if (entries.isDictionary() && entries.isIndirect()) drawn.ids.push_back(entries.getObjGen());
        return drawn;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Handle> PageSource::Reading::cut_of(Handle resources, QPDFObjGen id, const std::vector<Handle>& pages) {
    std::set<std::string> shown;
    for (auto& page : pages) {
        auto drawn = drawn_resources::appearances_drawing_with(page);
        if (!drawn) return std::nullopt;
        drawn->insert(drawn->begin(), page);
        for (auto& contents : *drawn) {
            const auto& read = names->names(contents);
            if (!read) return std::nullopt;
            shown.insert(read->begin(), read->end());
        }
    }
    if (!dictionaries.add_names_drawn(*names, resources, shown, id)) return std::nullopt;
    return dictionaries.cut_to(resources, shown, id);
}

CutResources PageSource::Reading::cut_resources(const std::vector<Handle>& pages) {
    if (!pdf) return {};
    // Asked for whether a part is to be made in the object model, then to make it.
    std::vector<QPDFObjGen> ids;
    for (auto& page : pages) ids.push_back(page.getObjGen());
    if (last_cut && last_cut->first == ids) return last_cut->second;
    CutResources cut;
    try {
        cut = cuts_of(pages);
    } catch (const std::exception&) {
        // A source the cut can't read keeps what its pages draw with whole.
    }
    last_cut.emplace(std::move(ids), cut);
    return cut;
}

CutResources PageSource::Reading::cuts_of(const std::vector<Handle>& pages) {
    CutResources out;
    // The dictionaries the pages draw with, each with its pages and the identities its
    // users are counted by.
    struct Unit {
        Handle resources;
        std::vector<QPDFObjGen> ids;
        std::vector<Handle> pages;
        std::optional<Handle> cut;
    };
    std::vector<Unit> units;
    std::map<QPDFObjGen, std::size_t> at, here;
    for (auto& page : pages) {
        auto drawn = drawn_with(page);
        if (!drawn) continue;
        auto [found, added] = at.try_emplace(drawn->ids.front(), units.size());
        if (added) units.push_back({drawn->resources, drawn->ids, {}, {}});
        units[found->second].pages.push_back(page);
        for (auto id : drawn->ids) ++here[id];
    }
    // A page's own dictionary, holding none other any page could share, is its alone.
    std::erase_if(units, [](const Unit& unit) {
        return unit.ids.size() == 1 && unit.pages.size() == 1 && !unit.resources.isIndirect() &&
               unit.ids.front() == unit.pages.front().getObjGen();
    });
    auto count_users = [&] {
        resource_users.emplace();
        for (std::size_t i = 0; i < page_count; ++i)
            if (auto each = page(i))
                if (auto drawn = drawn_with(*each))
                    for (auto id : drawn->ids) ++(*resource_users)[id];
    };
    // Only where pages left out draw with it too: a part of all its users keeps it.
    auto not_shared = [&](const Unit& unit) {
        return std::none_of(unit.ids.begin(), unit.ids.end(), [&](QPDFObjGen id) {
            auto users = resource_users->find(id);
            return users != resource_users->end() && users->second > here[id];
        });
    };
    // Counting each dictionary's users looks up every page of the source, which copies
    // of most of its pages do anyway; else what the pages show is read first, and
    // the users are counted only for the few sources whose pages draw with less than
    // they hold.
    if (!resource_users && 2 * pages_copied >= page_count) count_users();
    if (resource_users) std::erase_if(units, not_shared);
    for (auto& unit : units) {
        if (!names) names.emplace(*pdf);
        // What reading contents and the resources drawn with warns of is no fault of the
        // page tree (pages_read).
        const auto warnings = pdf->numWarnings();
        unit.cut = cut_of(unit.resources, unit.ids.front(), unit.pages);
        drawing_warnings += pdf->numWarnings() - warnings;
    }
    std::erase_if(units, [](const Unit& unit) { return !unit.cut; });
    if (units.empty()) return out;
    if (!resource_users) {
        count_users();
        std::erase_if(units, not_shared);
    }
    for (auto& unit : units) {
        for (auto& page : unit.pages) out.of_page[page.getObjGen()] = out.cut.size();
        out.cut.push_back(*unit.cut);
    }
    return out;
}

std::size_t PageSource::Reading::content_warnings() const { return drawing_warnings; }

PageSource::PageSource(ByteSpan pdf, loading::HeldReading read)
    : reading_(std::make_unique<Reading>(pdf, std::nullopt, std::move(read))) {}
PageSource::PageSource(ByteSpan pdf, std::uint32_t pdfium_pages, loading::HeldReading read)
    : reading_(std::make_unique<Reading>(pdf, pdfium_pages, std::move(read))) {}
PageSource::~PageSource() = default;

void PageSource::copying(std::size_t pages) { reading_->pages_copied = pages; }

std::optional<std::size_t> PageSource::pages_to_copy() {
    if (!reads_as_pdfium() || reading_->pdf->isEncrypted()) return std::nullopt;
    return reading_->page_count;
}

bool PageSource::reads_as_pdfium() {
    if (!reads_as_pdfium_) reads_as_pdfium_ = pages_read();
    return *reads_as_pdfium_;
}

bool PageSource::pages_read() {
    auto& reading = *reading_;
    // What reading the pages' contents warned of is no fault of their tree.
    auto faults = [&] { return reading.pdf->numWarnings() > reading.content_warnings(); };
    if (!reading.pdf || faults() || !loading::tree_sound(*reading.pdf)) return false;
    const auto count = reading.page_count;
    for (std::size_t i = 0; i < count; ++i)
        if (!reading.page(i)) return false;
    // Reading the pages found no fault either, nor other pages than were counted.
    return !faults() && reading.page_count == count;
}

}  // namespace tavocore::merge
