// Filling in one field: the value checked against the field's kind, V (and AS or I)
// written, and text, combo and list widgets redrawn.
#include "forms/objects.hpp"
#include "security.hpp"

namespace tavocore::forms {

namespace {

// The shared refusal for a choice or button state the field lacks. Callers throw it before their
// first write, so a refused value changes nothing in the document.
CoreError no_option(const std::string& name, const std::string& option) {
    return CoreError::invalid_input(name + " has no option " + option);
}

QPDFObjectHandle state_name(const std::string& state) { return QPDFObjectHandle::newName("/" + state); }

// V is written once on the field, but every widget is redrawn, each with its own rectangle,
// because one field can appear in several places.
void fill_text(incremental::Document& doc, const FoundField& found, const std::string& text) {
    set_v(doc, found.id, text_string(text));
    for (const auto& w : found.widget_refs)
        draw_text_appearance(doc, found, w.id, w.rect, text, found.field.multiline, true);
}

void show_combo(incremental::Document& doc, const FoundField& found, const std::string& text) {
    for (const auto& w : found.widget_refs) draw_text_appearance(doc, found, w.id, w.rect, text, false);
}

// Matches the display text (`second`), not the export value (`first`). The comparison is exact,
// and when two options share a display text the lower index wins.
std::optional<std::size_t> option_shown_as(const FoundField& found, const std::string& text) {
    for (std::size_t i = 0; i < found.choices.size(); ++i)
        if (found.choices[i].second == text) return i;
    return std::nullopt;
}

// The text given is what the user sees, while V gets the export value: with the option pair ("de",
// "Germany"), choosing "Germany" stores "de" and a combo still draws "Germany".
void choose_one(incremental::Document& doc, const FoundField& found, const std::string& name,
                const std::string& text) {
    const auto index = option_shown_as(found, text);
    // Only an editable field accepts text outside its options; that text then goes into V
    // unchanged, and a list is left with no row selected.
    if (!index && !found.field.editable) throw no_option(name, text);
    set_v(doc, found.id, text_string(index ? found.choices[*index].first : text));
    if (found.combo) {
        remove_key(doc, found.id, "I");
        show_combo(doc, found, text);
        return;
    }
    set_list_selection(doc, found, index ? std::vector<std::size_t>{*index} : std::vector<std::size_t>{});
}

void choose_several(incremental::Document& doc, const FoundField& found, const std::string& name,
                    const std::vector<std::string>& texts) {
    // Counts the texts as given, before duplicates are dropped, so naming the same option twice is
    // refused on a single-choice field.
    if (texts.size() >= 2 && !found.field.multi_select)
        throw CoreError::invalid_input("only one option of " + name + " can be chosen");
    std::vector<std::size_t> indices;
    for (const auto& text : texts) {
        const auto index = option_shown_as(found, text);
        if (!index) throw no_option(name, text);
        if (std::find(indices.begin(), indices.end(), *index) == indices.end()) indices.push_back(*index);
    }
    std::sort(indices.begin(), indices.end());
    // V takes three shapes: absent for no choice, a plain string for one, and an array for two or
    // more.
    if (indices.empty()) {
        remove_key(doc, found.id, "V");
    } else if (indices.size() == 1) {
        set_v(doc, found.id, text_string(found.choices[indices.front()].first));
    } else {
        auto values = QPDFObjectHandle::newArray();
        for (auto i : indices) values.appendItem(text_string(found.choices[i].first));
        set_v(doc, found.id, values);
    }
    if (found.combo) {
        remove_key(doc, found.id, "I");
        // A combo shows one line, so the chosen option with the lowest index is drawn, or empty
        // text when nothing is chosen.
        show_combo(doc, found, indices.empty() ? std::string() : found.choices[indices.front()].second);
        return;
    }
    set_list_selection(doc, found, indices);
}

// A widget's own V would hide the field's new value from readers that look there first.
void drop_widget_values(incremental::Document& doc, const FoundField& found) {
    for (const auto& w : found.widget_refs) {
        // A field and its widget can be one dictionary. Its V is then the value just written and
        // must stay.
        if (w.id == found.id) continue;
        auto widget = doc.pdf().getObject(w.id);
        // Checking for V first matters because remove_key marks the dictionary as changed even
        // when the key is missing.
        if (widget.isDictionary() && widget.hasKey("/V")) remove_key(doc, w.id, "V");
    }
}

void set_state_named(incremental::Document& doc, const FoundField& found, const std::string& name,
                     const std::string& state) {
    const auto& on = found.field.options;
    // "Off" is accepted without being listed, since it is the state that clears the button.
    if (state != "Off" && std::find(on.begin(), on.end(), state) == on.end()) throw no_option(name, state);
    set_button_state(doc, found, state);
}

}  // namespace

void set_v(incremental::Document& doc, QPDFObjGen id, QPDFObjectHandle value) {
    dict_mut(doc, id).replaceKey("/V", value);
}

// Sets V on the field and AS on each widget together, so the stored value and the drawn state
// agree. `widgets` and `widget_refs` are read by the same index and must stay parallel.
void set_button_state(incremental::Document& doc, const FoundField& found, const std::string& state) {
    set_v(doc, found.id, state_name(state));
    for (std::size_t i = 0; i < found.widget_refs.size(); ++i) {
        const auto& on = found.field.widgets[i].on_state;
        // A widget shows its on state only if that is the chosen one. Choosing "B" where two
        // widgets have on states "A" and "B" gives them AS Off and B, which clears the earlier
        // choice.
        dict_mut(doc, found.widget_refs[i].id).replaceKey("/AS", state_name(on && *on == state ? state : "Off"));
    }
}

void set_list_selection(incremental::Document& doc, const FoundField& found, const std::vector<std::size_t>& indices) {
    // Only a multiple-choice list needs I; on a single-choice list it is a change a
    // certifying signature does not allow for filling in.
    if (indices.empty() || !found.field.multi_select) {
        remove_key(doc, found.id, "I");
    } else {
        auto array = QPDFObjectHandle::newArray();
        for (auto i : indices) array.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
        dict_mut(doc, found.id).replaceKey("/I", array);
    }
    for (const auto& w : found.widget_refs) draw_list_appearance(doc, found, w.id, w.rect, indices);
}

// Loads the document, changes one field and returns the saved bytes; the input is only read. A
// failed check throws before the save, so no partly filled document gets out.
Bytes set_field_value(ByteSpan pdf, const std::string& name, const FieldValue& value) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        const auto fields = collect(doc.pdf());
        // The name must match in full, and the first field in collected order is used if several
        // share it.
        auto found = std::find_if(fields.begin(), fields.end(), [&](const FoundField& f) { return f.field.name == name; });
        if (found == fields.end()) throw CoreError::invalid_input("no form field named " + name);
        if (found->field.read_only) throw CoreError::invalid_input("field " + name + " is read-only");
        const auto kind = found->field.kind;
        const auto* text = std::get_if<Text>(&value);
        const auto* checked = std::get_if<Checked>(&value);
        const auto* option = std::get_if<Option>(&value);
        const auto* options = std::get_if<Options>(&value);
        // The value's type must suit the field's kind. Push buttons and signatures match no branch
        // and end in the final error, as does a checked value for a radio field, which needs a
        // named state.
        if (kind == FieldKind::Text && text) {
            fill_text(doc, *found, text->value);
        } else if (kind == FieldKind::Checkbox && checked) {
            const auto& on = found->field.options;
            set_button_state(doc, *found, !checked->on ? "Off" : on.empty() ? "Yes" : on.front());
        } else if ((kind == FieldKind::Checkbox || kind == FieldKind::Radio) && option) {
            set_state_named(doc, *found, name, option->name);
        } else if (kind == FieldKind::Choice && (text || option)) {
            choose_one(doc, *found, name, text ? text->value : option->name);
        } else if (kind == FieldKind::Choice && options) {
            choose_several(doc, *found, name, options->names);
        } else {
            throw CoreError::invalid_input("can't set a " + kind_name(kind) + " field to " + debug_text(value));
        }
        // Runs after the new V is in place and before saving, so it covers all kinds of field.
        drop_widget_values(doc, *found);
        return incremental::save(doc);
    });
}

}  // namespace tavocore::forms
