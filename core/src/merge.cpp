#include "merge.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "forms.hpp"
#include "forms/objects.hpp"
#include "incremental.hpp"
#include "loading.hpp"
#include "outline.hpp"
#include "security.hpp"

namespace tavocore::merge {

using Handle = QPDFObjectHandle;

namespace {

bool is_page_node(Handle value) {
    if (!value.isDictionary()) return false;
    auto type = value.getKey("/Type");
    return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages");
}

// An annotation as readers know one: its /Type is optional, its subtype and
// rectangle are not.
bool is_annotation(Handle value) {
    if (!value.isDictionary()) return false;
    return value.getKey("/Type").isNameAndEquals("/Annot") ||
           (value.getKey("/Subtype").isName() && value.hasKey("/Rect"));
}

bool is_widget(Handle value) { return value.isDictionary() && value.getKey("/Subtype").isNameAndEquals("/Widget"); }

bool is_goto(Handle action) { return action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"); }

// PDFium's page copy leaves the references under these keys numbered as in the
// source, where they name whatever the copy holds under that number.
bool left_by_pdfium(const std::string& key) { return key == "/Parent" || key == "/Prev" || key == "/First"; }

// The states a button widget shows besides Off.
std::set<std::string> on_states(Handle widget) {
    std::set<std::string> states;
    auto normal = widget.getKey("/AP").getKey("/N");
    if (normal.isDictionary())
        for (const auto& key : normal.getKeys())
            if (key != "/Off") states.insert(key);
    return states;
}

// Whether a value is or may hold a reference: numbers, names and strings are skipped
// by the walks below.
bool holds_references(Handle value) { return value.isIndirect() || value.isArray() || value.isDictionary(); }

// A value PDFium's copy leaves numbered as in the source: under those keys, a
// reference or a value that may hold one.
bool left_numbered(const std::string& key, Handle item) { return left_by_pdfium(key) && holds_references(item); }

// Every dictionary reachable from the values in `starts`, each once, not entering
// pages; `visit` answers false to stop.
void for_each_dictionary(std::vector<Handle> starts, const std::function<bool(Handle)>& is_page,
                         const std::function<bool(Handle)>& visit) {
    std::set<QPDFObjGen> seen;
    while (!starts.empty()) {
        auto value = starts.back();
        starts.pop_back();
        if (value.isIndirect() && (is_page(value) || !seen.insert(value.getObjGen()).second)) continue;
        if (value.isStream()) value = value.getDict();
        if (value.isDictionary()) {
            if (!visit(value)) return;
            for (auto& [key, item] : incremental::entries(value))
                if (holds_references(item)) starts.push_back(item);
        } else if (value.isArray()) {
            for (auto& item : value.getArrayAsVector())
                if (holds_references(item)) starts.push_back(item);
        }
    }
}

// The values of the pages to walk: all but their places in the tree and, unless
// asked for, their annotations.
std::vector<Handle> page_values(const std::vector<Handle>& pages, bool annotations) {
    std::vector<Handle> values;
    for (auto page : pages)
        for (auto& [key, item] : incremental::entries(page))
            if (key != "/Parent" && (annotations || key != "/Annots")) values.push_back(item);
    return values;
}

}  // namespace

struct PageSource::Reading {
    // `read`: the bytes as QPDF already read them, or null.
    Reading(ByteSpan bytes, std::optional<std::uint32_t> pdfium_pages, loading::HeldReading read = {});

    std::shared_ptr<const Bytes> held;  // what `read` held the bytes by; declared first: outlives `pdf`
    std::unique_ptr<QPDF> pdf;          // null when the object model can't read the source
    std::optional<CoreError> failure;
    std::size_t page_count = 0;
    Handle form;  // the source's /AcroForm, when a dictionary

    // Page `index` as PDFium reads it, or nothing.
    std::optional<Handle> page(std::size_t index);

    bool is_page(Handle value) const {
        return (value.isIndirect() && page_ids.count(value.getObjGen())) || is_page_node(value);
    }
    // A dictionary that may be a node of a field tree.
    bool is_node(Handle value) const {
        return value.isDictionary() && value.isIndirect() && !is_page(value) &&
               (is_widget(value) || !is_annotation(value));
    }
    bool in_tree(Handle value) {
        read_fields();
        return value.isIndirect() && tree.count(value.getObjGen());
    }
    // A field node's parent: its /Parent, else the node whose /Kids lists it, unless
    // /Fields lists it; a loop is cut where it closes.
    std::optional<Handle> parent(Handle node);
    Handle inherited(Handle node, const char* key);
    // Every node reached from /Fields through /Kids.
    const std::vector<Handle>& tree_nodes() {
        read_fields();
        return tree_order;
    }
    std::optional<std::size_t> listed_at(Handle node) {
        read_fields();
        auto found = listed.find(node.getObjGen());
        return found == listed.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    }
    // The explicit destination a named one stands for, or null.
    Handle named(Handle name);
    // Where `kid` stands in the node's /Kids, or nothing.
    std::optional<int> kid_place(Handle node, Handle kid);
    // The states the node's button widgets show besides Off, its own included.
    const std::set<std::string>& states_below(Handle node);
    // Whether nothing reached from the value (not entering pages) holds a reference
    // PDFium's copy leaves numbered as in the source. Answered once for an object:
    // the resources pages share are walked once, not once for every part.
    bool clean(Handle value);
    // Whether nothing reached from the value names a page or a destination by name,
    // which PDFium's copy drops. Answered once for an object, as clean().
    bool copied_whole(Handle value);

private:
    std::optional<Handle> counted_page(std::size_t index);
    const std::vector<long long>& kid_ends(Handle node, Handle kids);
    void read_fields();

    std::set<QPDFObjGen> page_ids;             // the pages looked up so far
    std::map<QPDFObjGen, std::vector<long long>> node_ends;
    std::vector<long long> scratch_ends;       // of a node that is no object
    std::optional<std::vector<Handle>> pages;  // every page, once the counts failed

    bool fields_read = false;
    std::map<QPDFObjGen, std::size_t> listed;
    std::map<QPDFObjGen, Handle> lister;
    std::set<QPDFObjGen> tree;
    std::vector<Handle> tree_order;
    std::map<QPDFObjGen, std::optional<Handle>> parents;
    std::optional<outline::NamedDestinations> dests;
    std::map<QPDFObjGen, std::map<QPDFObjGen, int>> kid_places;
    std::map<QPDFObjGen, std::set<std::string>> states;
    std::map<QPDFObjGen, bool> cleanness;
    std::map<QPDFObjGen, bool> wholeness;

    // Whether nothing reached from the value holds a dictionary `holds` finds, nor,
    // with `pages_found`, names a page; answers kept in `known`.
    bool reaches_none(Handle value, std::map<QPDFObjGen, bool>& known, bool pages_found,
                      const std::function<bool(Handle)>& holds);
};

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
    bool found = false;
    for_each_dictionary(
        {value},
        [&](Handle item) {
            if (is_page(item)) {
                found = found || pages_found;
                return true;
            }
            if (auto answer = known.find(item.getObjGen()); answer != known.end() && answer->second) return true;
            reached.push_back(item.getObjGen());
            return false;
        },
        [&](Handle dict) {
            found = found || holds(dict) || ++walked > kLongest;
            return !found;
        });
    // Everything an object that reaches none reaches reaches none either.
    if (!found)
        for (auto og : reached) known[og] = true;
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

PageSource::PageSource(ByteSpan pdf, loading::HeldReading read)
    : reading_(std::make_unique<Reading>(pdf, std::nullopt, std::move(read))) {}
PageSource::PageSource(ByteSpan pdf, std::uint32_t pdfium_pages, loading::HeldReading read)
    : reading_(std::make_unique<Reading>(pdf, pdfium_pages, std::move(read))) {}
PageSource::~PageSource() = default;

namespace {

using Reading = PageSource::Reading;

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
    return found;
}

// Copies objects of the source into the target, where PDFium has copied the given
// pages. A reference to a copied page, annotation or field names its copy; one to a
// page, annotation or field left behind, or to nothing, is dropped with what only
// it made sense of (a destination, a go-to action).
class Copier {
public:
    // `pages`: each source page with the target page holding PDFium's copy of it;
    // `touch` marks a changed indirect object of the target.
    Copier(QPDF& target, Reading& source, std::vector<std::pair<Handle, Handle>> pages,
           std::function<void(Handle)> touch)
        : target_(target), source_(source), pages_(std::move(pages)), touch_(std::move(touch)) {}

    // Remakes the copied pages' annotations, with the fields of their widgets: the
    // source's field trees cut to them, or with `whole_trees` every field of the
    // source. Mends what PDFium left in the pages' other objects.
    void copy_pages(bool whole_trees);
    // The target pages are new objects for copy_pages to fill with copies of their
    // source pages as PDFium's copy makes them, with what they inherit written on
    // them; nothing is then left to pair or mend.
    void make_pages();
    // The copied fields' roots join the target's form (`doc`'s), which takes the
    // source form's resources and settings it lacks.
    void join_form(incremental::Document& doc);
    // A copy of a source value, or nothing when it is dropped.
    std::optional<Handle> copy(Handle value);
    // Whether the target changed.
    bool changed() const { return changed_; }

private:
    struct Fix {
        Handle dict, owner;
        std::string key;
        Handle from;
    };
    struct Step {
        Handle from, to, owner;
    };
    using Copies = std::map<QPDFObjGen, std::optional<QPDFObjGen>>;

    std::optional<Handle> mapped(Handle value) {
        auto found = copy_of(value.getObjGen());
        if (found == map_.end()) return std::nullopt;
        if (!found->second) return Handle::newNull();
        return target_.getObject(*found->second);
    }
    std::optional<Handle> copy_at_depth(Handle value);
    std::optional<Handle> copy_direct(Handle value);
    std::optional<Handle> copy_object(Handle value);
    std::optional<Handle> copy_entry(Handle dict, const std::string& key, Handle item);
    bool names_missing_page(Handle array);
    bool dead_goto(Handle action);
    bool bead_elsewhere(Handle bead);
    void pair_copies();
    void pair(std::vector<Step> pending, bool defer_clean);
    void descend(Step step, std::vector<Step>& pending);
    // The copy of a source object, or end() when it has none yet.
    Copies::iterator copy_of(QPDFObjGen og);
    // The copy's number, taken before its value is made so that references to it
    // can be; the placeholder is no null, which QPDF would drop from a dictionary.
    void reserve(Handle from) {
        auto placeholder = from.isArray() ? Handle::newArray() : Handle::newDictionary();
        map_[from.getObjGen()] = incremental::new_object(target_, placeholder).getObjGen();
    }
    void keep_fields();
    void fill_pages();
    void fill(Handle from, std::optional<Handle> page);
    void fill_field(Handle from, Handle out);
    std::vector<Handle> kept_children(Handle node);

    QPDF& target_;
    Reading& source_;
    std::vector<std::pair<Handle, Handle>> pages_;
    std::function<void(Handle)> touch_;
    bool whole_trees_ = false;
    bool changed_ = false;
    bool made_pages_ = false;
    // Values nested deeper than this (a chain of actions made to exhaust the stack)
    // are dropped; documents nest a few levels.
    static constexpr int kDeepest = 256;
    int depth_ = 0;
    // Source objects and their copies; a dropped one maps to nothing.
    Copies map_;
    std::set<QPDFObjGen> paired_;
    std::vector<Step> deferred_;  // clean objects paired, what they hold not yet
    std::vector<Fix> fixes_;
    std::vector<std::pair<Handle, Handle>> placed_;  // annotations with the target page they sit on
    std::set<QPDFObjGen> placed_ids_;
    std::set<QPDFObjGen> kept_;  // field nodes copied
    std::vector<Handle> kept_order_;
    std::map<QPDFObjGen, std::vector<Handle>> children_;
    std::vector<Handle> roots_;
};

std::optional<Handle> Copier::copy(Handle value) {
    if (!value.isInitialized() || depth_ >= kDeepest) return std::nullopt;
    ++depth_;
    auto copied = copy_at_depth(value);
    --depth_;
    return copied;
}

std::optional<Handle> Copier::copy_at_depth(Handle value) {
    if (value.isIndirect()) {
        if (auto found = copy_of(value.getObjGen()); found != map_.end()) {
            if (!found->second) return std::nullopt;
            return target_.getObject(*found->second);
        }
        return copy_object(value);
    }
    return copy_direct(value);
}

std::optional<Handle> Copier::copy_direct(Handle value) {
    if (value.isArray()) {
        if (names_missing_page(value)) return std::nullopt;
        auto out = Handle::newArray();
        for (auto item : value.aitems())
            if (auto copied = copy(item)) out.appendItem(*copied);
        return out;
    }
    if (value.isDictionary()) {
        if (dead_goto(value)) return std::nullopt;
        auto out = Handle::newDictionary();
        for (auto& [key, item] : incremental::entries(value))
            if (auto copied = copy_entry(value, key, item)) out.replaceKey(key, *copied);
        return out;
    }
    return value.shallowCopy();
}

std::optional<Handle> Copier::copy_object(Handle value) {
    const auto og = value.getObjGen();
    if (value.isNull() || source_.is_page(value) || is_annotation(value) || source_.in_tree(value) ||
        (value.isArray() && names_missing_page(value)) ||
        (value.isDictionary() && (dead_goto(value) || bead_elsewhere(value)))) {
        map_[og] = std::nullopt;
        return std::nullopt;
    }
    if (value.isStream()) {
        auto stream = incremental::new_stream(target_);
        map_[og] = stream.getObjGen();
        auto dict = value.getDict();
        for (auto& [key, item] : incremental::entries(dict))
            if (key != "/Length")
                if (auto copied = copy_entry(dict, key, item)) stream.getDict().replaceKey(key, *copied);
        try {
            stream.replaceStreamData(value.getRawStreamData(), stream.getDict().getKey("/Filter"),
                                     stream.getDict().getKey("/DecodeParms"));
        } catch (const std::exception&) {
            // Data that can't be read is not copied; neither is what refers to it later.
            map_[og] = std::nullopt;
            return std::nullopt;
        }
        return stream;
    }
    if (!value.isArray() && !value.isDictionary()) {
        auto made = incremental::new_object(target_, value.shallowCopy());
        map_[og] = made.getObjGen();
        return made;
    }
    reserve(value);
    auto made = *map_[og];
    target_.replaceObject(made, *copy_direct(value));
    return target_.getObject(made);
}

std::optional<Handle> Copier::copy_entry(Handle dict, const std::string& key, Handle item) {
    // A named destination names one of the source's, which the target doesn't share.
    if ((key == "/Dest" || (key == "/D" && is_goto(dict))) && (item.isName() || item.isString())) {
        item = source_.named(item);
        if (item.isDictionary()) item = item.getKey("/D");
        if (!item.isArray()) return std::nullopt;
    }
    return copy(item);
}

// A destination whose page is not copied, or is no object.
bool Copier::names_missing_page(Handle array) {
    if (array.getArrayNItems() == 0) return false;
    auto first = array.getArrayItem(0);
    if (!first.isIndirect()) return false;
    if (source_.is_page(first)) {
        auto found = map_.find(first.getObjGen());
        return found == map_.end() || !found->second;
    }
    auto kind = array.getArrayNItems() > 1 ? array.getArrayItem(1) : Handle::newNull();
    static const std::set<std::string> kinds = {"/XYZ", "/Fit", "/FitH", "/FitV", "/FitR", "/FitB", "/FitBH", "/FitBV"};
    return first.isNull() && kind.isName() && kinds.count(kind.getName());
}

// A bead of an article on a page not copied: the chain of an article's beads runs
// through its pages, and a part holds only the beads on its own.
bool Copier::bead_elsewhere(Handle bead) {
    // A bead's type is optional; its links, page and place are not.
    auto type = bead.getKey("/Type");
    const bool is_bead = type.isNameAndEquals("/Bead") || (type.isNull() && bead.hasKey("/N") && bead.hasKey("/V") &&
                                                           bead.hasKey("/P") && bead.hasKey("/R"));
    if (!is_bead) return false;
    auto page = bead.getKey("/P");
    if (!page.isIndirect()) return true;
    auto found = map_.find(page.getObjGen());
    return found == map_.end() || !found->second;
}

bool Copier::dead_goto(Handle action) {
    if (!is_goto(action)) return false;
    auto target = action.getKey("/D");
    if (target.isName() || target.isString()) target = source_.named(target);
    if (target.isDictionary()) target = target.getKey("/D");
    return !target.isArray() || names_missing_page(target);
}

// Walks the objects of each page (but its annotations) beside PDFium's copy of them:
// each copied object is the copy of its source, and each reference PDFium left
// numbered as in the source is to be mended. What lies under a clean object is
// walked only once a copy of it is asked for.
void Copier::pair_copies() {
    std::vector<Step> pending;
    for (auto& [from, to] : pages_) {
        map_[from.getObjGen()] = to.getObjGen();
        for (auto& [key, item] : incremental::entries(from))
            if (key != "/Parent" && key != "/Annots") pending.push_back({item, to.getKey(key), to});
    }
    pair(std::move(pending), true);
}

// Pairs the values `step` holds, and queues those that may hold references.
void Copier::descend(Step step, std::vector<Step>& pending) {
    auto from_dict = step.from.isStream() ? step.from.getDict() : step.from;
    auto to_dict = step.to.isStream() ? step.to.getDict() : step.to;
    if (from_dict.isDictionary()) {
        for (auto& [key, item] : incremental::entries(from_dict)) {
            // PDFium's copy holds such a key whatever it names, which may be nothing
            // in the part, and so read as missing.
            if (left_numbered(key, item)) fixes_.push_back({to_dict, step.owner, key, item});
            else if (to_dict.hasKey(key) && holds_references(item))
                pending.push_back({item, to_dict.getKey(key), step.owner});
        }
    } else if (step.from.isArray()) {
        auto from_items = step.from.getArrayAsVector();
        auto to_items = step.to.getArrayAsVector();
        if (from_items.size() == to_items.size())
            for (std::size_t i = 0; i < from_items.size(); ++i)
                if (holds_references(from_items[i])) pending.push_back({from_items[i], to_items[i], step.owner});
    }
}

void Copier::pair(std::vector<Step> pending, bool defer_clean) {
    while (!pending.empty()) {
        auto step = pending.back();
        pending.pop_back();
        if (step.from.getTypeCode() != step.to.getTypeCode()) continue;
        if (step.from.isIndirect()) {
            if (!step.to.isIndirect() || source_.is_page(step.from) || !paired_.insert(step.from.getObjGen()).second)
                continue;
            map_.emplace(step.from.getObjGen(), step.to.getObjGen());
            step.owner = step.to;
            if (defer_clean && source_.clean(step.from)) {
                deferred_.push_back(step);
                continue;
            }
        }
        descend(step, pending);
    }
}

Copier::Copies::iterator Copier::copy_of(QPDFObjGen og) {
    auto found = map_.find(og);
    if (found != map_.end() || deferred_.empty()) return found;
    // What lies under the clean objects is paired before anything is copied anew.
    std::vector<Step> pending;
    for (auto& step : deferred_) descend(step, pending);
    deferred_.clear();
    pair(std::move(pending), false);
    return map_.find(og);
}

void Copier::keep_fields() {
    auto keep = [&](Handle node) {
        for (std::optional<Handle> at = node; at; at = source_.parent(*at)) {
            if (!kept_.insert(at->getObjGen()).second) return;
            kept_order_.push_back(*at);
        }
    };
    for (auto& [annotation, page] : placed_)
        if (is_widget(annotation)) keep(annotation);
    if (whole_trees_)
        for (auto& node : source_.tree_nodes()) keep(node);
    std::vector<std::pair<std::size_t, Handle>> listed, unlisted;
    for (auto& node : kept_order_) {
        if (!placed_ids_.count(node.getObjGen())) reserve(node);
        if (auto up = source_.parent(node)) {
            children_[up->getObjGen()].push_back(node);
        } else if (auto at = source_.listed_at(node)) {
            listed.emplace_back(*at, node);
        } else if (node.hasKey("/FT")) {
            unlisted.emplace_back(unlisted.size(), node);
        }
    }
    std::stable_sort(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto* group : {&listed, &unlisted})
        for (auto& [at, node] : *group) roots_.push_back(node);
}

std::vector<Handle> Copier::kept_children(Handle node) {
    auto found = children_.find(node.getObjGen());
    if (found == children_.end()) return {};
    auto at = [&](const Handle& kid) { return source_.kid_place(node, kid).value_or(INT_MAX); };
    auto children = found->second;
    std::stable_sort(children.begin(), children.end(), [&](auto& a, auto& b) { return at(a) < at(b); });
    return children;
}

void Copier::fill(Handle from, std::optional<Handle> page) {
    const bool field = kept_.count(from.getObjGen()) > 0;
    auto out = Handle::newDictionary();
    for (auto& [key, item] : incremental::entries(from)) {
        if (field && (key == "/Parent" || key == "/Kids")) continue;
        if (page && key == "/P") continue;
        if (auto copied = copy_entry(from, key, item)) out.replaceKey(key, *copied);
    }
    if (page && (from.hasKey("/P") || is_widget(from))) out.replaceKey("/P", *page);
    if (field) fill_field(from, out);
    target_.replaceObject(*map_[from.getObjGen()], out);
}

// The tree links of a copied field node, and what they cut: a button's options
// follow its kids, and a value shown by a button left behind is Off.
void Copier::fill_field(Handle from, Handle out) {
    if (auto up = source_.parent(from)) out.replaceKey("/Parent", *mapped(*up));
    auto children = kept_children(from);
    if (!children.empty()) {
        auto kids = Handle::newArray();
        for (auto& child : children) kids.appendItem(*mapped(child));
        out.replaceKey("/Kids", kids);
    }
    if (!source_.inherited(from, "/FT").isNameAndEquals("/Btn")) return;
    auto options = from.getKey("/Opt");
    auto source_kids = from.getKey("/Kids");
    if (options.isArray() && source_kids.isArray() && options.getArrayNItems() == source_kids.getArrayNItems()) {
        auto cut = Handle::newArray();
        bool whole = true;
        for (auto& child : children) {
            auto place = source_.kid_place(from, child);
            if (!place) whole = false;
            else if (auto copied = copy(options.getArrayItem(*place))) cut.appendItem(*copied);
        }
        if (whole && !children.empty()) out.replaceKey("/Opt", cut);
    }
    auto flags = source_.inherited(from, "/Ff");
    const bool push = flags.isInteger() && (flags.getIntValue() & forms::kPushButton) != 0;
    if (whole_trees_ || push) return;
    // The states shown by the copied widgets under the node: the kept nodes form a tree.
    std::set<std::string> here;
    std::vector<Handle> pending{from};
    while (!pending.empty()) {
        auto node = pending.back();
        pending.pop_back();
        if (is_widget(node) && placed_ids_.count(node.getObjGen())) {
            auto states = on_states(node);
            here.insert(states.begin(), states.end());
        }
        for (auto& child : kept_children(node)) pending.push_back(child);
    }
    const auto& shown = source_.states_below(from);
    for (const char* key : {"/V", "/DV"}) {
        auto value = out.getKey(key);
        if (value.isName() && shown.count(value.getName()) && !here.count(value.getName()))
            out.replaceKey(key, Handle::newName("/Off"));
    }
}

void Copier::make_pages() {
    made_pages_ = true;
    // References among the pages name their copies.
    for (auto& [from, to] : pages_) map_[from.getObjGen()] = to.getObjGen();
}

void Copier::fill_pages() {
    for (auto& page : pages_) {
        // Named, not bound: clang 14 lets no lambda capture a structured binding.
        Handle from = page.first, to = page.second;
        for (auto& [key, item] : incremental::entries(from))
            if (key != "/Type" && key != "/Parent" && key != "/Annots")
                if (auto copied = copy_entry(from, key, item)) to.replaceKey(key, *copied);
        // What a page tree node lends the page; a page that has no media box has its
        // crop box's, else a letter page's, and one that has no resources has none.
        auto lent = [&](const char* key) {
            if (to.hasKey(key)) return true;
            auto value = QPDFPageObjectHelper(from).getAttribute(key, false);
            if (!value.isNull())
                if (auto copied = copy(value)) to.replaceKey(key, *copied);
            return to.hasKey(key);
        };
        if (!lent("/MediaBox"))
            to.replaceKey("/MediaBox", lent("/CropBox") ? to.getKey("/CropBox") : Handle::parse("[0 0 612 792]"));
        if (!lent("/Resources")) to.replaceKey("/Resources", Handle::newDictionary());
        lent("/CropBox");
        lent("/Rotate");
        touch_(to);
    }
    changed_ = true;
}

void Copier::copy_pages(bool whole_trees) {
    whole_trees_ = whole_trees;
    if (!made_pages_) pair_copies();
    for (auto& [from, to] : pages_) {
        auto annots = from.getKey("/Annots");
        if (!annots.isArray()) continue;
        for (auto annotation : annots.aitems()) {
            if (!annotation.isDictionary() || !annotation.isIndirect() || source_.is_page(annotation) ||
                !placed_ids_.insert(annotation.getObjGen()).second)
                continue;
            reserve(annotation);
            placed_.emplace_back(annotation, to);
        }
    }
    keep_fields();
    // Once every annotation and field copied has its number, so that what the pages
    // hold names them.
    if (made_pages_) fill_pages();
    // What they name is copied as any other value. By place: copying may walk
    // objects not walked yet, and a fix found there joins the list.
    for (std::size_t i = 0; i < fixes_.size(); ++i) {
        auto fix = fixes_[i];
        if (auto copied = copy(fix.from)) fix.dict.replaceKey(fix.key, *copied);
        else fix.dict.removeKey(fix.key);
        touch_(fix.owner);
        changed_ = true;
    }
    for (auto& [annotation, page] : placed_) fill(annotation, page);
    for (auto& node : kept_order_)
        if (!placed_ids_.count(node.getObjGen())) fill(node, std::nullopt);
    for (auto& [from, to] : pages_) {
        auto annots = from.getKey("/Annots");
        if (!annots.isArray()) {
            if (!to.hasKey("/Annots")) continue;
            to.removeKey("/Annots");
        } else {
            auto list = Handle::newArray();
            for (auto annotation : annots.aitems()) {
                if (!annotation.isDictionary() || source_.is_page(annotation)) continue;
                if (annotation.isIndirect()) {
                    list.appendItem(*mapped(annotation));
                } else if (auto copied = copy_direct(annotation)) {
                    if (copied->hasKey("/P")) copied->replaceKey("/P", to);
                    list.appendItem(*copied);
                }
            }
            to.replaceKey("/Annots", list);
        }
        touch_(to);
        changed_ = true;
    }
}

// Joins copied fields into the target's form so that no two fields share a full name.
// A field meets the one of its partial name among its siblings: two whose kids are
// fields join their kids, two terminal fields of one kind join into one field holding
// the widgets of both, and one that can't join takes a name of its own.
class FieldJoining {
public:
    FieldJoining(QPDF& target, std::function<void(Handle)> touch) : target_(target), touch_(std::move(touch)) {}

    // Adds a copied field to `list` (of the target's form, held by `owner`), under
    // `parent` when the list is a field's kids.
    void add(Handle list, Handle owner, std::optional<Handle> parent, Handle node, int depth = 0);
    // The field a copied node joined, else the node itself.
    Handle host_of(Handle node) const {
        for (int depth = 0; depth < kDeepest; ++depth) {
            auto found = hosts_.find(node.getObjGen());
            if (found == hosts_.end()) break;
            node = found->second;
        }
        return node;
    }
    // In the object and the values it holds directly, each reference to a node joined
    // into another names the field it joined: everywhere for a node that is gone, and
    // in an action's /Fields for a widget that was its own field.
    void rename(Handle object);
    bool joined() const { return !hosts_.empty(); }
    // The nodes joined into others are gone (after the renaming: QPDF reads no
    // dictionary entry that names a null).
    void drop_joined() {
        for (auto& og : gone_) target_.replaceObject(og, Handle::newNull());
    }
    // Each widget that came to a field holding another value than it showed shows the
    // field's value.
    void redraw(incremental::Document& doc);

private:
    // Keys of a field rather than of its widget.
    static constexpr const char* kFieldKeys[] = {"/FT",  "/T",  "/TU", "/TM",     "/Ff",   "/V",  "/DV",
                                                 "/Opt", "/TI", "/I",  "/MaxLen", "/Lock", "/SV", "/RV"};
    // Triggers of a field's additional actions; the others are its widget's.
    static constexpr const char* kFieldTriggers[] = {"/K", "/F", "/V", "/C"};
    // Deeper field trees are joined no further.
    static constexpr int kDeepest = 32;

    void changed(Handle object) {
        if (object.isIndirect()) touch_(object);
    }
    static std::optional<std::string> partial_name(Handle node) {
        auto name = node.getKey("/T");
        return name.isString() ? std::optional<std::string>(name.getUTF8Value()) : std::nullopt;
    }
    // A kid that is a field node rather than a widget alone.
    static bool is_field_kid(Handle kid) { return kid.isDictionary() && (kid.hasKey("/T") || !is_widget(kid)); }
    static std::vector<Handle> kids_of(Handle node, bool fields) {
        std::vector<Handle> out;
        auto kids = node.getKey("/Kids");
        if (kids.isArray())
            for (auto kid : kids.aitems())
                if (kid.isDictionary() && is_field_kid(kid) == fields) out.push_back(kid);
        return out;
    }
    static bool terminal(Handle node) { return kids_of(node, true).empty(); }
    static Handle inherited(Handle node, const char* key) {
        std::set<QPDFObjGen> seen;
        for (int depth = 0; node.isDictionary() && depth < kDeepest; ++depth, node = node.getKey("/Parent")) {
            if (node.hasKey(key)) return node.getKey(key);
            if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        }
        return Handle::newNull();
    }
    static long long flags(Handle node) {
        auto value = inherited(node, "/Ff");
        return value.isInteger() ? value.getIntValue() : 0;
    }
    // What two terminal fields must share to join; nothing for one that never joins
    // (a signature holds one signer's value).
    static std::optional<std::string> kind_of(Handle node) {
        auto type = inherited(node, "/FT");
        if (!type.isName() || type.isNameAndEquals("/Sig")) return std::nullopt;
        auto kind = type.getName();
        if (type.isNameAndEquals("/Btn"))
            kind += " " + std::to_string(flags(node) & (forms::kRadio | forms::kPushButton));
        if (type.isNameAndEquals("/Ch"))
            kind += " " + std::to_string(flags(node) & forms::kCombo) + " " + inherited(node, "/Opt").unparseResolved();
        return kind;
    }
    Handle kids_array(Handle node) {
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            kids = Handle::newArray();
            node.replaceKey("/Kids", kids);
        }
        changed(node);
        changed(kids);
        return kids;
    }
    // The place of each partial name among the items of `list`, the kids of `parent`
    // or the top-level fields; kept up to date as items are added.
    std::map<std::string, int>& names_in(Handle list, std::optional<Handle> parent);
    Handle split_widget(Handle list, int index, Handle widget);
    void absorb(Handle host, Handle incoming);
    void show_value(Handle host);
    // The node joined `host`; it is gone once references to it are renamed.
    void merge_away(Handle node, Handle host) {
        hosts_[node.getObjGen()] = host;
        gone_.insert(node.getObjGen());
    }

    QPDF& target_;
    std::function<void(Handle)> touch_;
    std::map<QPDFObjGen, Handle> hosts_;
    std::set<QPDFObjGen> gone_;
    std::map<QPDFObjGen, std::vector<QPDFObjGen>> stale_;  // field → widgets showing another value
    std::map<QPDFObjGen, std::map<std::string, int>> names_;
    std::map<std::string, int> scratch_;
};

std::map<std::string, int>& FieldJoining::names_in(Handle list, std::optional<Handle> parent) {
    // The top-level list is keyed by no object; the kids of a direct node by none.
    const bool kept = !parent || parent->isIndirect();
    const auto key = parent ? parent->getObjGen() : QPDFObjGen();
    if (kept && names_.count(key)) return names_[key];
    auto& names = kept ? names_[key] : scratch_;
    names.clear();
    for (int i = 0; i < list.getArrayNItems(); ++i)
        if (auto item = list.getArrayItem(i); item.isDictionary())
            if (auto name = partial_name(item)) names.emplace(*name, i);
    return names;
}

void FieldJoining::add(Handle list, Handle owner, std::optional<Handle> parent, Handle node, int depth) {
    auto& names = names_in(list, parent);
    const auto name = partial_name(node);
    const auto found = name && depth < kDeepest ? names.find(*name) : names.end();
    if (found != names.end()) {
        const int at = found->second;
        auto other = list.getArrayItem(at);
        if (!terminal(other) && !terminal(node)) {
            // Each kid moves under the other, with what it inherited from the node.
            const auto widgets = kids_of(node, false);
            for (auto& kid : kids_of(node, true)) {
                for (const char* key : {"/FT", "/Ff", "/V", "/DV", "/DA", "/Q", "/Opt", "/MaxLen"})
                    if (!kid.hasKey(key) && node.hasKey(key)) kid.replaceKey(key, node.getKey(key));
                add(kids_array(other), other, other, kid, depth + 1);
            }
            for (auto widget : widgets) {
                widget.replaceKey("/Parent", other);
                kids_array(other).appendItem(widget);
            }
            merge_away(node, other);
            return;
        }
        if (terminal(other) && terminal(node) && kind_of(node) && kind_of(node) == kind_of(other)) {
            if (is_widget(other)) other = split_widget(list, at, other);
            changed(owner);
            changed(list);
            absorb(other, node);
            return;
        }
        // The first free name of the form "name+n" among the siblings.
        int n = 1;
        while (names.count(*name + "+" + std::to_string(n))) ++n;
        node.replaceKey("/T", Handle::newUnicodeString(*name + "+" + std::to_string(n)));
    }
    if (parent) node.replaceKey("/Parent", *parent);
    else node.removeKey("/Parent");
    changed(node);
    if (auto own = partial_name(node)) names.emplace(*own, list.getArrayNItems());
    list.appendItem(node);
    changed(owner);
    changed(list);
}

// A field made of a widget that is its own field, holding that widget: the field
// takes its place in the list.
Handle FieldJoining::split_widget(Handle list, int index, Handle widget) {
    auto field = incremental::new_object(target_, Handle::newDictionary());
    for (const char* key : kFieldKeys)
        if (widget.hasKey(key)) {
            field.replaceKey(key, widget.getKey(key));
            widget.removeKey(key);
        }
    for (const char* key : {"/DA", "/Q"})
        if (widget.hasKey(key)) field.replaceKey(key, widget.getKey(key));
    auto actions = widget.getKey("/AA");
    if (actions.isDictionary()) {
        auto mine = Handle::newDictionary();
        auto theirs = actions.shallowCopy();
        for (const char* key : kFieldTriggers)
            if (actions.hasKey(key)) {
                mine.replaceKey(key, actions.getKey(key));
                theirs.removeKey(key);
            }
        if (!mine.getKeys().empty()) {
            field.replaceKey("/AA", mine);
            widget.replaceKey("/AA", theirs);
        }
    }
    if (widget.hasKey("/Parent")) field.replaceKey("/Parent", widget.getKey("/Parent"));
    widget.replaceKey("/Parent", field);
    field.replaceKey("/Kids", Handle::newArray(std::vector<Handle>{widget}));
    changed(widget);
    list.setArrayItem(index, field);
    hosts_[widget.getObjGen()] = field;
    return field;
}

// The widgets of `incoming` become the host's; the host keeps its value unless it
// has none, and a button group shows its value on one widget.
void FieldJoining::absorb(Handle host, Handle incoming) {
    const bool merged = is_widget(incoming);
    const auto widgets = merged ? std::vector<Handle>{incoming} : kids_of(incoming, false);
    auto unset = [](Handle value) {
        return value.isNull() || value.isNameAndEquals("/Off") || (value.isString() && value.getStringValue().empty());
    };
    auto mine = inherited(host, "/V"), theirs = inherited(incoming, "/V");
    for (const char* key : {"/V", "/DV"}) {
        auto their_value = inherited(incoming, key);
        if (unset(inherited(host, key)) && !unset(their_value)) host.replaceKey(key, their_value);
    }
    const bool button = inherited(host, "/FT").isNameAndEquals("/Btn");
    auto host_widgets = kids_of(host, false);
    // Text and choices show their value in the appearance: the widgets of the value
    // not kept are redrawn.
    if (!button && host.isIndirect() && !(unset(mine) && unset(theirs)) &&
        mine.unparseResolved() != theirs.unparseResolved()) {
        auto& stale = stale_[host.getObjGen()];
        for (auto& widget : unset(mine) ? host_widgets : widgets)
            if (widget.isIndirect()) stale.push_back(widget.getObjGen());
    }
    // A button's options follow its widgets: a widget without one stands for its state.
    auto options_of = [](Handle node, const std::vector<Handle>& shown) {
        auto options = node.getKey("/Opt");
        if (options.isArray() && options.getArrayNItems() == static_cast<int>(shown.size()))
            return options.getArrayAsVector();
        std::vector<Handle> out;
        for (auto& widget : shown) {
            auto states = on_states(widget);
            out.push_back(Handle::newUnicodeString(states.empty() ? "" : states.begin()->substr(1)));
        }
        return out;
    };
    if (button && (host.getKey("/Opt").isArray() || inherited(incoming, "/Opt").isArray())) {
        auto options = options_of(host, host_widgets);
        for (auto& option : options_of(merged ? Handle::newDictionary() : incoming, widgets)) options.push_back(option);
        host.replaceKey("/Opt", Handle::newArray(options));
    }
    auto kids = kids_array(host);
    for (auto widget : widgets) {
        if (merged) {
            for (const char* key : kFieldKeys) widget.removeKey(key);
            auto actions = widget.getKey("/AA");
            if (actions.isDictionary())
                for (const char* key : kFieldTriggers) actions.removeKey(key);
        }
        widget.replaceKey("/Parent", host);
        changed(widget);
        kids.appendItem(widget);
    }
    if (merged) hosts_[incoming.getObjGen()] = host;
    else merge_away(incoming, host);
    if (button) show_value(host);
}

// Each widget shows the field's value when it has that state, a radio group (but one
// whose buttons turn on in unison) on its first such widget only.
void FieldJoining::show_value(Handle host) {
    auto value = inherited(host, "/V");
    const auto ff = flags(host);
    const bool one = (ff & forms::kRadio) != 0 && (ff & forms::kRadiosInUnison) == 0;
    bool shown = false;
    for (auto widget : kids_of(host, false)) {
        const bool on = value.isName() && on_states(widget).count(value.getName()) && !(one && shown);
        shown = shown || on;
        const auto state = on ? value.getName() : std::string("/Off");
        if (widget.getKey("/AS").isNameAndEquals(state) || (!on && !widget.hasKey("/AS"))) continue;
        widget.replaceKey("/AS", Handle::newName(state));
        changed(widget);
    }
}

void FieldJoining::rename(Handle object) {
    // Each container with whether its items name fields.
    std::vector<std::pair<Handle, bool>> pending{{object.isStream() ? object.getDict() : object, false}};
    bool renamed = false;
    auto host = [&](Handle item, bool field) -> std::optional<Handle> {
        if (!item.isIndirect()) return std::nullopt;
        const auto og = item.getObjGen();
        if (!gone_.count(og) && !(field && hosts_.count(og))) return std::nullopt;
        renamed = true;
        return host_of(item);
    };
    while (!pending.empty()) {
        auto [value, fields] = pending.back();
        pending.pop_back();
        if (value.isDictionary()) {
            auto kind = value.getKey("/S");
            const bool form_action = kind.isNameAndEquals("/ResetForm") || kind.isNameAndEquals("/SubmitForm");
            std::vector<std::pair<std::string, Handle>> swaps;
            for (auto& [key, item] : incremental::entries(value)) {
                if (auto to = host(item, false)) swaps.emplace_back(key, *to);
                else if (!item.isIndirect() && (item.isArray() || item.isDictionary()))
                    pending.emplace_back(item, form_action && key == "/Fields");
            }
            for (auto& [key, to] : swaps) value.replaceKey(key, to);
        } else if (value.isArray()) {
            for (int i = 0; i < value.getArrayNItems(); ++i) {
                auto item = value.getArrayItem(i);
                if (auto to = host(item, fields)) value.setArrayItem(i, *to);
                else if (!item.isIndirect() && (item.isArray() || item.isDictionary()))
                    pending.emplace_back(item, false);
            }
        }
    }
    if (renamed) changed(object);
}

void FieldJoining::redraw(incremental::Document& doc) {
    if (stale_.empty()) return;
    std::vector<forms::FoundField> fields;
    try {
        fields = forms::collect(doc.pdf());
    } catch (const CoreError&) {
        return;  // a tree the form reader refuses keeps the appearances it had
    }
    for (const auto& found : fields) {
        auto stale = stale_.find(found.id);
        if (stale == stale_.end()) continue;
        const std::set<QPDFObjGen> widgets(stale->second.begin(), stale->second.end());
        const auto& field = found.field;
        for (const auto& ref : found.widget_refs) {
            if (!widgets.count(ref.id)) continue;
            if (field.kind == forms::FieldKind::Text)
                forms::draw_text_appearance(doc, found, ref.id, ref.rect, field.value, field.multiline, true);
            else if (field.kind == forms::FieldKind::Choice && found.combo)
                forms::draw_text_appearance(doc, found, ref.id, ref.rect, field.value, false);
            else if (field.kind == forms::FieldKind::Choice)
                forms::draw_list_appearance(doc, found, ref.id, ref.rect, forms::selected_indices(found));
        }
    }
}

// The dictionary under `key`, made when absent; changes to it are recorded on the
// indirect object that holds them.
Handle dictionary_at(const std::function<void(Handle)>& touch, Handle holder, Handle owner, const char* key) {
    auto value = holder.getKey(key);
    if (!value.isDictionary()) {
        value = Handle::newDictionary();
        holder.replaceKey(key, value);
        touch(owner);
    }
    return value;
}

void Copier::join_form(incremental::Document& doc) {
    auto other_form = source_.form;
    if (!other_form.isInitialized() || roots_.empty()) return;
    changed_ = true;
    auto root = target_.getRoot();
    auto form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        form = incremental::new_object(target_, Handle::newDictionary());
        root.replaceKey("/AcroForm", form);
        touch_(root);
    }
    auto form_owner = form.isIndirect() ? form : root;
    touch_(form_owner);
    auto list_of = [&](const char* key) {
        auto list = form.getKey(key);
        if (!list.isArray()) {
            list = Handle::newArray();
            form.replaceKey(key, list);
        }
        if (list.isIndirect()) touch_(list);
        return list;
    };
    auto fields = list_of("/Fields");
    FieldJoining joining(target_, touch_);
    for (auto& field : roots_) joining.add(fields, form_owner, std::nullopt, *mapped(field));
    // What came along names the fields its own joined.
    if (joining.joined()) {
        for (auto& [from, to] : map_)
            if (to) joining.rename(target_.getObject(*to));
        for (auto& [from, to] : pages_) joining.rename(to);
        joining.drop_joined();
    }
    joining.redraw(doc);
    // The calculation order names the fields that took another's widget, then those
    // that came along.
    auto own_order = form.getKey("/CO");
    if (own_order.isArray())
        for (int i = 0; i < own_order.getArrayNItems(); ++i)
            if (auto field = own_order.getArrayItem(i); joining.host_of(field).getObjGen() != field.getObjGen()) {
                own_order.setArrayItem(i, joining.host_of(field));
                if (own_order.isIndirect()) touch_(own_order);
            }
    auto order = other_form.getKey("/CO");
    if (order.isArray()) {
        std::vector<Handle> calculated;
        for (auto field : order.aitems())
            if (auto copied = field.isIndirect() && kept_.count(field.getObjGen()) ? mapped(field) : std::nullopt)
                calculated.push_back(joining.host_of(*copied));
        if (!calculated.empty()) {
            auto list = list_of("/CO");
            std::set<QPDFObjGen> listed;
            for (auto field : list.aitems()) listed.insert(field.getObjGen());
            for (auto& field : calculated)
                if (listed.insert(field.getObjGen()).second) list.appendItem(field);
        }
    }

    // Field resources: what the other document's fields name and this one lacks.
    auto other_resources = other_form.getKey("/DR");
    if (other_resources.isDictionary()) {
        auto resources = dictionary_at(touch_, form, form_owner, "/DR");
        auto resources_owner = resources.isIndirect() ? resources : form_owner;
        for (auto& [category, entries] : other_resources.ditems()) {
            if (!entries.isDictionary()) {
                if (!resources.hasKey(category))
                    if (auto copied = copy(entries)) {
                        resources.replaceKey(category, *copied);
                        touch_(resources_owner);
                    }
                continue;
            }
            auto mine = dictionary_at(touch_, resources, resources_owner, category.c_str());
            auto mine_owner = mine.isIndirect() ? mine : resources_owner;
            for (auto& [name, resource] : entries.ditems()) {
                if (mine.hasKey(name)) continue;
                if (auto copied = copy(resource)) {
                    mine.replaceKey(name, *copied);
                    touch_(mine_owner);
                }
            }
        }
    }
    for (const char* key : {"/DA", "/Q"})
        if (!form.hasKey(key) && (other_form.getKey(key).isString() || other_form.getKey(key).isInteger()))
            form.replaceKey(key, other_form.getKey(key).shallowCopy());
    auto needs = other_form.getKey("/NeedAppearances");
    if (needs.isBool() && needs.getBoolValue()) form.replaceKey("/NeedAppearances", Handle::newBool(true));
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
        else
            entry.page_index.reset();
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

}  // namespace

namespace {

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
    if (!reading.pdf || reading.pdf->anyWarnings() || !loading::tree_sound(*reading.pdf)) return false;
    const auto count = reading.page_count;
    for (std::size_t i = 0; i < count; ++i)
        if (!reading.page(i)) return false;
    // Reading the pages found no fault either, nor other pages than were counted.
    return !reading.pdf->anyWarnings() && reading.page_count == count;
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
        return mending(reading, pages) == Mending::remake && source.reads_as_pdfium();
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
        Copier copier(target, reading, std::move(pairs), [&](Handle changed) { doc.touch(changed); });
        copier.make_pages();
        copier.copy_pages(false);
        copier.join_form(doc);
        return incremental::rewrite(doc);
    });
}

}  // namespace tavocore::merge
