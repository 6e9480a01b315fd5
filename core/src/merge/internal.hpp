#pragma once
// What the page-copy sources share: the reading of the source, the copier and the
// small predicates they all ask; not part of the module's interface.
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "drawn_resources.hpp"
#include "incremental.hpp"
#include "merge.hpp"
#include "outline.hpp"

namespace tavocore::merge {

using Handle = QPDFObjectHandle;

inline bool is_page_node(Handle value) {
    if (!value.isDictionary()) return false;
    auto type = value.getKey("/Type");
    return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages");
}

// An annotation as readers know one: its /Type is optional, its subtype and
// rectangle are not.
inline bool is_annotation(Handle value) {
    if (!value.isDictionary()) return false;
    return value.getKey("/Type").isNameAndEquals("/Annot") ||
           (value.getKey("/Subtype").isName() && value.hasKey("/Rect"));
}

inline bool is_widget(Handle value) {
    return value.isDictionary() && value.getKey("/Subtype").isNameAndEquals("/Widget");
}

inline bool is_goto(Handle action) { return action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"); }

// PDFium's page copy leaves the references under these keys numbered as in the
// source, where they name whatever the copy holds under that number.
inline bool left_by_pdfium(const std::string& key) { return key == "/Parent" || key == "/Prev" || key == "/First"; }

// The states a button widget shows besides Off.
inline std::set<std::string> on_states(Handle widget) {
    std::set<std::string> states;
    auto normal = widget.getKey("/AP").getKey("/N");
    if (normal.isDictionary())
        for (const auto& key : normal.getKeys())
            if (key != "/Off") states.insert(key);
    return states;
}

// Whether a value is or may hold a reference: numbers, names and strings are skipped
// by the walks below.
inline bool holds_references(Handle value) { return value.isIndirect() || value.isArray() || value.isDictionary(); }

// A value PDFium's copy leaves numbered as in the source: under those keys, a
// reference or a value that may hold one.
inline bool left_numbered(const std::string& key, Handle item) { return left_by_pdfium(key) && holds_references(item); }

// Every dictionary reachable from the values in `starts`, each once, not entering
// pages; `visit` answers false to stop.
inline void for_each_dictionary(std::vector<Handle> starts, const std::function<bool(Handle)>& is_page,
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
inline std::vector<Handle> page_values(const std::vector<Handle>& pages, bool annotations) {
    std::vector<Handle> values;
    for (auto page : pages)
        for (auto& [key, item] : incremental::entries(page))
            if (key != "/Parent" && (annotations || key != "/Annots")) values.push_back(item);
    return values;
}

// Resource dictionaries pages draw with, each cut to what they show with it.
struct CutResources {
    std::map<QPDFObjGen, std::size_t> of_page;  // a source page, and the dictionary it draws with
    std::vector<Handle> cut;                    // direct dictionaries of the source's values
};

struct PageSource::Reading {
    // `read`: the bytes as QPDF already read them, or null.
    Reading(ByteSpan bytes, std::optional<std::uint32_t> pdfium_pages, loading::HeldReading read = {});

    std::shared_ptr<const Bytes> held;  // what `read` held the bytes by; declared first: outlives `pdf`
    std::unique_ptr<QPDF> pdf;          // null when the object model can't read the source
    std::optional<CoreError> failure;
    std::size_t page_count = 0;
    Handle form;                   // the source's /AcroForm, when a dictionary
    Handle layers;                 // its /OCProperties, when a dictionary
    std::size_t pages_copied = 0;  // by all the copies to be made, as far as known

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
    // The lists of layers of the source's properties of layers (/OCGs; each
    // configuration's /ON, /OFF, /Locked, /Order with its nested lists, /RBGroups with
    // its groups; each usage's layers), read once: a copy takes those of its own
    // layers without walking every list again.
    struct LayerLists {
        // Declared: clang 14 takes a nested class with member initializers for one it
        // can't make until the class holding it is complete.
        LayerLists() {}
        struct Item {
            std::optional<QPDFObjGen> layer;  // a layer, else
            std::optional<std::size_t> list;  // a nested list, else a label
            Handle label;
        };
        std::vector<std::vector<Item>> lists;
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> up;  // each list's list and place in it
        std::map<QPDFObjGen, std::vector<std::pair<std::size_t, std::size_t>>> places;  // each layer's
        // By configuration (-1 for /D, else its place in /Configs) and key; a usage's
        // layers by configuration and the usage's place in /AS.
        std::map<std::pair<int, std::string>, std::size_t> of;
        std::map<std::pair<int, int>, std::size_t> uses;
        std::size_t all = 0;  // /OCGs
    };
    const LayerLists& layer_lists();
    // Whether anything reached from the value (not entering pages) is a layer, which
    // the document's properties of layers show or hide. Answered once for an object.
    bool reaches_layer(Handle value);
    // The resource dictionaries the pages draw with that pages left out draw with too
    // (or with a dictionary of resources one of them holds), each cut to what the
    // pages show with it; one stays whole where that can't be read or holds no more.
    CutResources cut_resources(const std::vector<Handle>& pages);
    // How many of the source's warnings reading pages' contents and what they draw with gave.
    std::size_t content_warnings() const;

private:
    std::optional<Handle> counted_page(std::size_t index);
    const std::vector<long long>& kid_ends(Handle node, Handle kids);
    void read_fields();

    std::set<QPDFObjGen> page_ids;  // the pages looked up so far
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
    std::map<QPDFObjGen, bool> layering;
    std::optional<LayerLists> layer_lists_;
    std::optional<drawn_resources::NameReader> names;
    std::optional<std::map<QPDFObjGen, std::size_t>> resource_users;  // pages drawing with each, once counted
    drawn_resources::Dictionaries dictionaries;
    std::optional<std::pair<std::vector<QPDFObjGen>, CutResources>> last_cut;  // by its pages
    std::size_t drawing_warnings = 0;

    // Whether nothing reached from the value holds a dictionary `holds` finds, nor,
    // with `pages_found`, names a page; answers kept in `known`.
    bool reaches_none(Handle value, std::map<QPDFObjGen, bool>& known, bool pages_found,
                      const std::function<bool(Handle)>& holds);
    CutResources cuts_of(const std::vector<Handle>& pages);
    // `resources` (identified by `id`) cut to what the pages show with it, or nothing.
    std::optional<Handle> cut_of(Handle resources, QPDFObjGen id, const std::vector<Handle>& pages);
};

using Reading = PageSource::Reading;

// A configuration of layers as PDFium reads one: a dictionary, or a stream's.
inline Handle configuration_of(Handle held) { return held.isStream() ? held.getDict() : held; }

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
    // The pages made draw with these cut dictionaries instead of their resources.
    void draw_with(CutResources cut) {
        cut_ = std::move(cut);
        cut_copies_.assign(cut_.cut.size(), std::nullopt);
    }
    // The copied fields' roots join the target's form (`doc`'s), which takes the
    // source form's resources and settings it lacks.
    void join_form(incremental::Document& doc);
    // The target's properties of layers take the source's, naming only the layers
    // copied: the source's own where the target has none, else joined to the target's.
    void carry_layers(incremental::Document& doc);
    // The source's layers, copied, join the target's `have`; `carried` is the source's
    // properties cut to them.
    void join_layers(incremental::Document& doc, Handle have, Handle carried);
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
    // Pairs what lies under the clean objects paired so far with its copies.
    void pair_deferred();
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
    CutResources cut_;
    std::vector<std::optional<Handle>> cut_copies_;
};

}  // namespace tavocore::merge
