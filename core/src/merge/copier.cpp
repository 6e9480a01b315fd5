// Copies of the source's objects in the target: pages, annotations, the fields of
// their widgets, and what PDFium's copy left numbered as in the source.
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <climits>

#include "forms/objects.hpp"
#include "merge/internal.hpp"

namespace tavocore::merge {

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
    pair_deferred();
    return map_.find(og);
}

void Copier::pair_deferred() {
    // What lies under the clean objects is paired before anything is copied anew.
    std::vector<Step> pending;
    for (auto& step : deferred_) descend(step, pending);
    deferred_.clear();
    pair(std::move(pending), false);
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

void Copier::carry_layers(incremental::Document& doc) {
    auto from = source_.layers;
    if (!from.isInitialized()) return;
    auto copied_of = [&](QPDFObjGen layer) -> std::optional<Handle> {
        auto found = copy_of(layer);
        if (found == map_.end() || !found->second) return std::nullopt;
        return target_.getObject(*found->second);
    };
    // The places of the lists to keep: those of the layers copied, and of the lists
    // holding them, with their labels. From the copies made, a few, not from the
    // source's lists, which may name thousands of layers.
    const auto& lists = source_.layer_lists();
    std::map<std::size_t, std::set<std::size_t>> kept;
    pair_deferred();  // every copy paired with its source
    for (auto& [from, to] : map_) {
        auto places = lists.places.find(from);
        if (!to || places == lists.places.end()) continue;
        for (auto [list, place] : places->second) {
            for (std::optional<std::pair<std::size_t, std::size_t>> at = std::pair{list, place}; at;
                 at = lists.up[at->first]) {
                auto& items = lists.lists[at->first];
                if (!items.empty() && !items[0].layer && !items[0].list) kept[at->first].insert(0);
                if (!kept[at->first].insert(at->second).second) break;
            }
        }
    }
    std::function<Handle(std::size_t)> list_of = [&](std::size_t list) {
        auto out = Handle::newArray();
        auto found = kept.find(list);
        if (found == kept.end()) return out;
        for (auto place : found->second) {
            const auto& item = lists.lists[list][place];
            if (item.layer) {
                if (auto layer = copied_of(*item.layer)) out.appendItem(*layer);
            } else if (item.list) {
                out.appendItem(list_of(*item.list));
            } else if (auto label = copy(item.label)) {
                out.appendItem(*label);
            }
        }
        return out;
    };
    auto configuration = [&](Handle held, int which) {
        auto out = Handle::newDictionary();
        auto config = configuration_of(held);
        if (!config.isDictionary()) return out;
        for (auto& [key, item] : incremental::entries(config)) {
            if (auto list = lists.of.find({which, key}); list != lists.of.end()) {
                out.replaceKey(key, list_of(list->second));
            } else if (key == "/AS" && item.isArray()) {
                auto uses = Handle::newArray();
                for (int i = 0; i < item.getArrayNItems(); ++i) {
                    auto use = item.getArrayItem(i);
                    if (!use.isDictionary()) continue;
                    auto kept_use = Handle::newDictionary();
                    for (auto& [name, value] : incremental::entries(use))
                        if (name != "/OCGs")
                            if (auto copy_made = copy(value)) kept_use.replaceKey(name, *copy_made);
                    auto layers_of = lists.uses.find({which, i});
                    kept_use.replaceKey(
                        "/OCGs", layers_of == lists.uses.end() ? Handle::newArray() : list_of(layers_of->second));
                    uses.appendItem(kept_use);
                }
                out.replaceKey(key, uses);
            } else if (key != "/ON" && key != "/OFF" && key != "/Locked" && key != "/Order" && key != "/RBGroups") {
                // Its name, base state, intents: values naming no layer.
                if (auto copy_made = copy(item)) out.replaceKey(key, *copy_made);
            }
        }
        return out;
    };
    auto layers = list_of(lists.all);
    if (layers.getArrayNItems() == 0) return;
    auto out = Handle::newDictionary();
    out.replaceKey("/OCGs", layers);
    out.replaceKey("/D", configuration(from.getKey("/D"), -1));
    if (auto configs = from.getKey("/Configs"); configs.isArray()) {
        auto kept_configs = Handle::newArray();
        for (int i = 0; i < configs.getArrayNItems(); ++i)
            kept_configs.appendItem(configuration(configs.getArrayItem(i), i));
        out.replaceKey("/Configs", kept_configs);
    }
    auto root = target_.getRoot();
    auto have = root.getKey("/OCProperties");
    if (!have.isDictionary()) {
        root.replaceKey("/OCProperties", out);
        doc.touch(root);
        changed_ = true;
        return;
    }
    join_layers(doc, have, out);
}

namespace {

// A name's text without its slash, or a string's, as PDFium reads either for a word.
std::string word_of(Handle value) {
    return value.isName() ? value.getName().substr(1) : value.isString() ? value.getStringValue() : "";
}

// Whether a configuration of layers is meant for viewing, as PDFium reads its intent.
bool for_viewing(Handle config) {
    auto intent = config.getKey("/Intent");
    for (auto& each : intent.isArray() ? intent.getArrayAsVector() : std::vector<Handle>{intent})
        if (const auto word = word_of(each); word == "View" || word == "All") return true;
    return false;
}

// The configuration PDFium draws with: the first alternate one meant for viewing,
// else the default.
Handle viewing_config(Handle properties) {
    if (auto configs = properties.getKey("/Configs"); configs.isArray())
        for (auto config : configs.aitems())
            if (auto read = configuration_of(config); read.isDictionary() && for_viewing(read)) return read;
    return configuration_of(properties.getKey("/D"));
}

// Whether a configuration shows a layer it doesn't list.
bool shows_unlisted(Handle config) { return !config.isDictionary() || word_of(config.getKey("/BaseState")) != "OFF"; }

// The layers a configuration shows and hides, read once.
struct Shown {
    explicit Shown(Handle config) : base(shows_unlisted(config)) {
        if (!config.isDictionary()) return;
        for (auto [key, into] : {std::pair{"/ON", &on}, std::pair{"/OFF", &off}})
            if (auto items = config.getKey(key); items.isArray())
                for (auto item : items.aitems())
                    if (item.isIndirect()) into->insert(item.getObjGen());
    }
    // PDFium: a layer listed both on and off is off.
    bool shows(QPDFObjGen layer) const { return !off.count(layer) && (base || on.count(layer)); }

    bool base;
    std::set<QPDFObjGen> on, off;
};

}  // namespace

// Pages copied into a document with layers of its own: theirs join, on or off as they
// were, after the document's in its order. Each configuration of the document lists
// them as the source's default does, but the one PDFium draws with, which lists them
// as the source's PDFium drew with does.
void Copier::join_layers(incremental::Document& doc, Handle have, Handle carried) {
    auto from = source_.layers;
    if (!configuration_of(have.getKey("/D")).isDictionary()) have.replaceKey("/D", Handle::newDictionary());
    // Each configuration once (one may be both /D and an alternate; /D comes first), with
    // what to mark changed when it changes, and the source's it lists the layers as.
    const auto target_view = viewing_config(have);
    const Shown source_default(configuration_of(from.getKey("/D"))), source_view(viewing_config(from));
    struct Joined {
        Handle config, owner;
        const Shown* follows;
    };
    std::vector<Joined> configs;
    std::set<QPDFObjGen> seen;
    auto take = [&](Handle held, Handle owner) {
        auto each = configuration_of(held);
        if (!each.isDictionary() || (held.isIndirect() && !seen.insert(held.getObjGen()).second)) return;
        configs.push_back({each, held.isIndirect() ? held : owner,
                           each.isSameObjectAs(target_view) ? &source_view : &source_default});
    };
    const auto properties_owner = have.isIndirect() ? have : target_.getRoot();
    take(have.getKey("/D"), properties_owner);
    if (auto alternates = have.getKey("/Configs"); alternates.isArray())
        for (auto alternate : alternates.aitems())
            take(alternate, alternates.isIndirect() ? alternates : properties_owner);
    // New lists, not the ones held: a list may be held under several keys (the
    // document's /ON being its /OCGs).
    std::map<std::pair<std::size_t, std::string>, std::vector<Handle>> added;  // by configuration (or -1) and key
    constexpr auto kProperties = static_cast<std::size_t>(-1);
    for (auto layer : from.getKey("/OCGs").aitems()) {
        auto copy_made = layer.isIndirect() ? mapped(layer) : std::nullopt;
        if (!copy_made || copy_made->isNull()) continue;
        added[{kProperties, "/OCGs"}].push_back(*copy_made);
        for (std::size_t i = 0; i < configs.size(); ++i) {
            const bool shown = configs[i].follows->shows(layer.getObjGen());
            if (shown != shows_unlisted(configs[i].config)) added[{i, shown ? "/ON" : "/OFF"}].push_back(*copy_made);
        }
    }
    auto carried_default = carried.getKey("/D");
    for (const char* key : {"/Locked", "/RBGroups"})
        if (auto items = carried_default.getKey(key); items.isArray())
            for (auto item : items.aitems()) added[{0, key}].push_back(item);
    // The order readers list layers in: where one side has one, each side's layers
    // follow their own, or come as their side lists them.
    auto own_order = configs.front().config.getKey("/Order"), their_order = carried_default.getKey("/Order");
    if (own_order.isArray() || their_order.isArray()) {
        auto& order = added[{0, "/Order"}];
        if (!own_order.isArray())
            if (auto own = have.getKey("/OCGs"); own.isArray()) order = own.getArrayAsVector();
        const auto& theirs = their_order.isArray() ? their_order.getArrayAsVector() : added[{kProperties, "/OCGs"}];
        order.insert(order.end(), theirs.begin(), theirs.end());
    }
    for (auto& [where, items] : added) {
        auto holder = where.first == kProperties ? have : configs[where.first].config;
        auto held = holder.getKey(where.second);
        auto list = held.isArray() ? held.getArrayAsVector() : std::vector<Handle>{};
        list.insert(list.end(), items.begin(), items.end());
        holder.replaceKey(where.second, Handle::newArray(list));
    }
    doc.touch(properties_owner);
    for (auto& each : configs) doc.touch(each.owner);
    changed_ = true;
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
        auto cut = cut_.of_page.find(from.getObjGen());
        if (cut != cut_.of_page.end()) {
            // One copy for the pages of the part sharing it.
            auto& made = cut_copies_[cut->second];
            if (!made) made = incremental::new_object(target_, *copy_direct(cut_.cut[cut->second]));
            to.replaceKey("/Resources", *made);
        }
        for (auto& [key, item] : incremental::entries(from))
            if (key != "/Type" && key != "/Parent" && key != "/Annots" &&
                (key != "/Resources" || cut == cut_.of_page.end()))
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

}  // namespace tavocore::merge
