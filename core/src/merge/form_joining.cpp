// The copied fields joining the target's form.
#include "forms.hpp"
#include "forms/objects.hpp"
#include "merge/internal.hpp"

namespace tavocore::merge {

namespace {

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

}  // namespace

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

}  // namespace tavocore::merge
