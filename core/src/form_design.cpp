/*
 * Adds, changes, moves and deletes the fields of a PDF form and sets the tab order of a page. The
 * public operations load the file, look fields up in what forms::collect returns, edit the
 * dictionaries and end with an incremental save; add_field alone works on a document its caller
 * has open. A FoundField is a snapshot, so code that needs the state after an edit calls find
 * again before redraw. New fields need ensure_form first, because fields_mut accepts only the
 * direct /Fields array it leaves behind.
 */
#include "form_design.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "annotations.hpp"
#include "forms/objects.hpp"
#include "loading.hpp"
#include "security.hpp"

namespace tavocore::form_design {

namespace {

using forms::dict_mut;
using forms::n;

constexpr std::int64_t kRadioFlags = 49152;      // NoToggleToOff and Radio
// The flag bits a FieldDesign decides. update_form_field rewrites just these and keeps the others,
// which is why the radio bits aren't among them.
constexpr std::int64_t kManagedFlags =
    forms::kReadOnly | forms::kRequired | forms::kMultiline | forms::kCombo | forms::kEdit | forms::kMultiSelect;
// The walk through parents stops as deep as the field tree may be read.
constexpr int kDeepest = 32;

CoreError invalid(std::string message) { return CoreError::invalid_input(std::move(message)); }

std::string number(std::uint64_t value) { return std::to_string(value); }

QPDFObjectHandle name_object(const std::string& name) { return QPDFObjectHandle::newName("/" + name); }

// The far corner is tested too, since two finite floats can add up to infinity, and rect_array
// writes exactly these sums.
bool finite_box(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.x + r.width) &&
           std::isfinite(r.y + r.height);
}

// At least 2 points each way; a box with a NaN or infinite member is no box.
void check_box(const Rect& rect) {
    // The comparisons are negated on purpose: NaN >= 2 is false, so a NaN size is refused along
    // with a small one. A side of exactly 2 passes.
    if (!(rect.width >= 2) || !(rect.height >= 2) || !finite_box(rect))
        throw invalid("a form field needs a box at least 2 points each way");
}

// An unsigned signature field, one with an empty value, may still be changed.
void refuse_unchangeable(const FoundField& found) {
    if (found.field.kind == FieldKind::Signature && !found.field.value.empty())
        throw invalid("a signed signature field can't be changed");
    if (found.field.kind == FieldKind::PushButton) throw invalid("push buttons can't be changed here");
}

// Removes every reference to `id` from an array; true when the array changed.
bool remove_references(QPDFObjectHandle array, QPDFObjGen id) {
    bool changed = false;
    // Runs backwards so that erasing an item doesn't shift those still to be looked at. Repeated
    // references to the same object all go.
    for (int i = array.getArrayNItems() - 1; i >= 0; --i) {
        auto item = array.getArrayItem(i);
        if (item.isIndirect() && item.getObjGen() == id) {
            array.eraseItem(i);
            changed = true;
        }
    }
    return changed;
}

// The array under `key` of a dictionary being changed, ready for changes itself:
// held directly, or the referenced array (marked as changed).
std::optional<QPDFObjectHandle> array_mut(incremental::Document& doc, QPDFObjectHandle dict, const char* key) {
    // Gives nothing when the key is absent or holds something else, and callers decide what that
    // means. A direct array is part of its dictionary, so the dictionary itself must come from
    // dict_mut for the change to be recorded.
    auto array = dict.getKey(key);
    if (!array.isArray()) return std::nullopt;
    if (array.isIndirect()) doc.touch(array);
    return array;
}

// The object's content becomes null, and the null is marked as changed so that the save includes
// it. References left elsewhere then read as null.
void delete_object(incremental::Document& doc, QPDFObjGen id) {
    doc.pdf().replaceObject(id, QPDFObjectHandle::newNull());
    doc.touch(doc.pdf().getObject(id));
}

std::string trimmed(std::string_view text) { return annotations::trimmed(text); }

}  // namespace

// ---- The form and widget dictionaries ----

QPDFObjGen ensure_form(incremental::Document& doc) {
    // Brings the document's form into the shape the rest of the code expects: an indirect
    // /AcroForm with a direct /Fields array, a /Helv font and a default appearance. Calling it
    // again finds the indirect form and returns the same id, so detach can call it freely.
    QPDF& pdf = doc.pdf();
    return incremental::object_model([&] {
        auto catalog = pdf.getRoot();
        auto entry = catalog.getKey("/AcroForm");
        QPDFObjectHandle form;
        if (entry.isIndirect() && entry.isDictionary()) {
            form = entry;
        } else if (!entry.isIndirect() && entry.isDictionary()) {
            // A form held directly in the catalog has no id of its own. It is copied into a new
            // object so that it can be returned, touched and fetched again by id.
            form = pdf.makeIndirectObject(entry.shallowCopy());
        } else {
            form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        }
        catalog.replaceKey("/AcroForm", form);
        doc.touch(catalog);
        doc.touch(form);

        auto listed = form.getKey("/Fields");
        // The entries go into a new array, which makes /Fields direct even where it was a
        // reference. fields_mut throws on anything else.
        auto fields = listed.isArray() ? QPDFObjectHandle::newArray(listed.getArrayAsVector())
                                       : QPDFObjectHandle::newArray();
        auto resources = forms::resolve_dict(form.getKey("/DR"));
        auto fonts = resources ? forms::resolve_dict(resources->getKey("/Font")) : std::nullopt;
        // New text and choice fields name /Helv in their /DA, so the form's resources must define
        // it. Copies of the resource and font dictionaries are extended, leaving alone any other
        // object that refers to the old ones.
        if (!fonts || !fonts->hasKey("/Helv")) {
            auto new_resources = resources ? resources->shallowCopy() : QPDFObjectHandle::newDictionary();
            auto new_fonts = fonts ? fonts->shallowCopy() : QPDFObjectHandle::newDictionary();
            new_fonts.replaceKey("/Helv", forms::helvetica(pdf));
            new_resources.replaceKey("/Font", new_fonts);
            form.replaceKey("/DR", new_resources);
        }
        form.replaceKey("/Fields", fields);
        if (!form.hasKey("/DA")) form.replaceKey("/DA", QPDFObjectHandle::newString(std::string(forms::fallback_da)));
        // This entry asks viewers to build the appearances themselves. It goes because the
        // appearances are drawn here.
        form.removeKey("/NeedAppearances");
        return form.getObjGen();
    });
}

// Gives a direct dictionary without field entries. The caller adds /T or /Parent and then makes it
// an indirect object.
QPDFObjectHandle widget_dict(QPDF& pdf, QPDFObjGen page, const Rect& rect, bool bordered) {
    auto widget = QPDFObjectHandle::newDictionary();
    widget.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    widget.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    widget.replaceKey("/P", pdf.getObject(page));
    widget.replaceKey("/Rect", rect_array(rect));
    set_border(widget, bordered);
    return widget;
}

// Replaces only the border entries: the other entries of a direct /MK, such as the /CA from
// set_button_marks, are carried over. An /MK that ends up empty is removed rather than written
// out.
void set_border(QPDFObjectHandle widget, bool bordered) {
    auto current = widget.getKey("/MK");
    auto mk = !current.isIndirect() && current.isDictionary() ? current.shallowCopy() : QPDFObjectHandle::newDictionary();
    if (bordered) {
        auto grey = QPDFObjectHandle::newArray();
        for (int i = 0; i < 3; ++i) grey.appendItem(forms::real(0.6f));
        mk.replaceKey("/BC", grey);
        auto style = QPDFObjectHandle::newDictionary();
        style.replaceKey("/W", QPDFObjectHandle::newInteger(1));
        style.replaceKey("/S", QPDFObjectHandle::newName("/S"));
        widget.replaceKey("/BS", style);
    } else {
        mk.removeKey("/BC");
        widget.removeKey("/BS");
    }
    if (mk.getKeys().empty()) {
        widget.removeKey("/MK");
    } else {
        widget.replaceKey("/MK", mk);
    }
}

// Options that don't fit the kind are ignored rather than refused: multiline counts only for text,
// editable only for a dropdown, multi_select only for a list that isn't a dropdown.
std::int64_t flags(const FieldDesign& d) {
    std::int64_t out = 0;
    if (d.read_only) out |= forms::kReadOnly;
    if (d.required) out |= forms::kRequired;
    if (d.kind == FieldKind::Text && d.multiline) out |= forms::kMultiline;
    if (d.kind == FieldKind::Radio) out |= kRadioFlags;
    if (d.kind == FieldKind::Choice && d.dropdown) out |= d.editable ? forms::kCombo | forms::kEdit : forms::kCombo;
    if (d.kind == FieldKind::Choice && !d.dropdown && d.multi_select) out |= forms::kMultiSelect;
    return out;
}

// Builds a default appearance string: the font name, the size, Tf, then the colour operators
// exactly as given. The font is named without its slash.
QPDFObjectHandle da(const std::string& font, const std::string& colour, float size) {
    return QPDFObjectHandle::newString("/" + font + " " + n(size) + " Tf " + colour);
}

// PDF stores two corners rather than a size: x 100, y 50, width 80, height 20 becomes [100 50 180
// 70].
QPDFObjectHandle rect_array(const Rect& r) {
    auto a = QPDFObjectHandle::newArray();
    for (float v : {r.x, r.y, r.x + r.width, r.y + r.height}) a.appendItem(forms::real(v));
    return a;
}

// Stores the options trimmed. It doesn't look for blank ones, so check_design has to run first.
QPDFObjectHandle options_array(const std::vector<std::string>& options) {
    auto a = QPDFObjectHandle::newArray();
    for (const auto& option : options) a.appendItem(forms::text_string(trimmed(option)));
    return a;
}

// ---- Names ----

void check_design(const FieldDesign& design) {
    if (design.kind == FieldKind::Choice)
        for (const auto& option : design.options)
            if (trimmed(option).empty()) throw invalid("a choice can't be empty");
    if (design.kind == FieldKind::PushButton) throw invalid("push buttons can't be made here");
    // Written as a negated range so that NaN fails as well. Both ends are allowed, and 0 stands
    // for fitting the text to the box.
    if (!(design.font_size >= 0 && design.font_size <= 144))
        throw invalid("text size must be between 0 (fit) and 144 points");
}

std::string clean_name(std::string_view requested) {
    auto name = trimmed(requested);
    if (name.empty()) throw invalid("a field needs a name");
    // Full field names join their levels with dots, so a dot inside one part would read as a
    // parent and a child.
    if (name.find('.') != std::string::npos) throw invalid("a field name can't contain a dot");
    return name;
}

// Reads the names straight from the /Fields entries, including groups that have no value of their
// own. Direct entries, entries without a readable /T and entries that throw are left out.
std::vector<std::string> top_level_names(QPDFObjectHandle fields) {
    std::vector<std::string> out;
    if (!fields.isArray()) return out;
    for (auto entry : fields.aitems()) {
        if (!entry.isIndirect()) continue;
        try {
            if (!entry.isDictionary()) continue;
            if (auto name = forms::decode_text(entry.getKey("/T"))) out.push_back(*name);
        } catch (const std::exception&) {
        }
    }
    return out;
}

// A name is also taken when it is the parent of an existing field: with Home.Street present, Home
// clashes, while Hom doesn't because no dot follows it.
bool name_taken(QPDF& pdf, const std::vector<FoundField>& found, const std::string& name) {
    for (const auto& f : found) {
        const auto& full = f.field.name;
        if (full == name || (full.size() > name.size() && full.compare(0, name.size(), name) == 0 &&
                             full[name.size()] == '.'))
            return true;
    }
    try {
        const auto names = top_level_names(forms::acroform(pdf).getKey("/Fields"));
        return std::find(names.begin(), names.end(), name) != names.end();
    } catch (const std::exception&) {
        // When the form can't be read, the collected fields above have already given the answer.
        return false;
    }
}

std::string made_up_name(QPDF& pdf, const std::vector<FoundField>& found, bool dropdown, FieldKind kind) {
    std::string base;
    switch (kind) {
        case FieldKind::Text: base = "Text"; break;
        case FieldKind::Checkbox: base = "Checkbox"; break;
        case FieldKind::Radio: base = "Group"; break;
        case FieldKind::Choice: base = dropdown ? "Dropdown" : "List"; break;
        case FieldKind::PushButton: base = "Button"; break;
        case FieldKind::Signature: base = "Signature"; break;
    }
    // Takes the lowest free number, gaps included: with Text1 and Text3 present, the next is
    // Text2.
    for (std::uint64_t k = 1;; ++k)
        if (auto name = base + number(k); !name_taken(pdf, found, name)) return name;
}

// Links only downwards, from the group to the button. The button must already carry its /Parent,
// which radio_button sets.
void push_kid(incremental::Document& doc, QPDFObjGen group, QPDFObjGen widget) {
    auto dict = dict_mut(doc, group);
    auto kid = doc.pdf().getObject(widget);
    if (auto kids = array_mut(doc, dict, "/Kids")) {
        kids->appendItem(kid);
    } else {
        dict.replaceKey("/Kids", QPDFObjectHandle::newArray({kid}));
    }
}

// ---- Button states ----

namespace {

// Makes a text usable as a PDF name for a button state: white space and the characters PDF syntax
// reserves become underscores, so "A/B (x)" gives A_B__x_. Other bytes are copied as they are,
// including malformed UTF-8.
std::string cleaned_state(std::string_view requested) {
    const auto text = trimmed(requested);
    std::string out;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        const auto start = i;
        UChar32 c = 0;
        // Moves i past one whole character and gives a negative c for a malformed sequence. start
        // keeps the first byte so that the untouched bytes can be copied below.
        U8_NEXT(data, i, length, c);
        if (c >= 0 && (u_isUWhiteSpace(c) || (c < 0x80 && std::string_view("/()<>[]{}%#").find(static_cast<char>(c)) !=
                                                             std::string_view::npos))) {
            out += '_';
        } else {
            out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string first_free(const std::vector<std::string>& existing, const std::string& base) {
    for (std::uint64_t k = 1;; ++k)
        if (auto name = base + number(k); !has(existing, name)) return name;
}

}  // namespace

// Off is the name of the unselected state, so a button can't use it for being on. An empty or Off
// request gives the fallback, which is returned without being cleaned.
std::string clean_state(std::string_view requested, const std::string& fallback) {
    auto state = cleaned_state(requested);
    return state.empty() || state == "Off" ? fallback : state;
}

// Unlike clean_state, this also keeps the buttons of one group apart: a second Red becomes Red1,
// and an empty or Off request becomes Choice1 or the next free number.
std::string radio_state(const std::vector<std::string>& existing, std::string_view requested) {
    auto state = cleaned_state(requested);
    if (state.empty() || state == "Off") return first_free(existing, "Choice");
    return has(existing, state) ? first_free(existing, state) : state;
}

// Draws both looks of a button, the frame alone for Off and the frame with its mark for the on
// state, and replaces the whole /AP, so states under an old name disappear. It leaves /AS alone;
// the caller has to set that to one of the two names.
void draw_button(incremental::Document& doc, QPDFObjGen widget, const std::string& on, bool radio, float width,
                 float height) {
    QPDF& pdf = doc.pdf();
    // Sides below 1 point, or NaN, are drawn as 1 so that the appearance has a usable size.
    const float w = width >= 1 ? width : 1.0f;
    const float h = height >= 1 ? height : 1.0f;
    const float s = std::min(w, h);
    const auto frame = forms::widget_frame(pdf, widget, w, h, radio);
    std::string mark;
    if (radio) {
        mark = "q 0 g " + forms::circle(w / 2, h / 2, 0.27f * s) + " f Q\n";
    } else {
        // The mark is laid out in a square of the shorter side and centred. In a box of 30 by 20,
        // s is 20, dx 5 and dy 0, so the point (0.8, 0.74) lands at 21, 14.8.
        const float dx = (w - s) / 2;
        const float dy = (h - s) / 2;
        auto point = [&](float x, float y) { return n(x * s + dx) + " " + n(y * s + dy); };
        mark = "q 0 G " + n(0.12f * s) + " w 1 J 1 j " + point(0.22f, 0.52f) + " m " + point(0.42f, 0.28f) + " l " +
               point(0.8f, 0.74f) + " l S Q\n";
    }
    auto on_stream = forms::form_xobject(pdf, w, h, QPDFObjectHandle::newDictionary(), frame + mark);
    auto off_stream = forms::form_xobject(pdf, w, h, QPDFObjectHandle::newDictionary(), frame);
    auto normal = QPDFObjectHandle::newDictionary();
    normal.replaceKey("/" + on, on_stream);
    normal.replaceKey("/Off", off_stream);
    auto ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", normal);
    dict_mut(doc, widget).replaceKey("/AP", ap);
}

// Sets the caption a viewer may use if it rebuilds the button itself; the mark on the page comes
// from draw_button. Other entries of a direct /MK, such as the border colour, are kept.
void set_button_marks(QPDFObjectHandle widget, bool radio) {
    auto current = widget.getKey("/MK");
    auto mk = !current.isIndirect() && current.isDictionary() ? current.shallowCopy() : QPDFObjectHandle::newDictionary();
    mk.replaceKey("/CA", QPDFObjectHandle::newString(radio ? "l" : "4"));
    widget.replaceKey("/MK", mk);
}

// Redraws one widget under a new state name and points /AS at it, since an /AS naming a state
// missing from /AP would show nothing. The field's /V isn't touched: when the button is selected,
// the caller follows with set_value_name.
void rename_state(incremental::Document& doc, const FoundField& field, std::size_t index, const std::string& on,
                  bool selected) {
    const auto& ref = field.widget_refs.at(index);
    draw_button(doc, ref.id, on, field.field.kind == FieldKind::Radio, ref.rect.width, ref.rect.height);
    dict_mut(doc, ref.id).replaceKey("/AS", name_object(selected ? on : "Off"));
}

void set_value_name(incremental::Document& doc, QPDFObjGen field, const std::string& state) {
    dict_mut(doc, field).replaceKey("/V", name_object(state));
}

// ---- Lookup and redraw ----

FoundField find(QPDF& pdf, const std::string& name) {
    auto found = forms::collect(pdf);
    for (auto& f : found)
        if (f.field.name == name) return std::move(f);
    throw invalid("no form field named " + name);
}

// Returns the form's own array, so appending to it or erasing from it changes the form directly.
// The check enforces that ensure_form ran before.
QPDFObjectHandle fields_mut(incremental::Document& doc, QPDFObjGen form) {
    auto dict = dict_mut(doc, form);
    auto fields = dict.getKey("/Fields");
    if (fields.isIndirect() || !fields.isArray())
        throw forms::object_model_error(std::runtime_error(
            "object " + form.unparse(' ') + ": Fields: expected a direct Array, found " + fields.getTypeName()));
    return fields;
}

// Draws one widget from the values held in found, not from the document, so found must be
// collected after the last change. An index past the widgets does nothing.
void redraw(incremental::Document& doc, const FoundField& found, std::size_t index) {
    if (index >= found.widget_refs.size()) return;
    const auto& ref = found.widget_refs[index];
    const auto& field = found.field;
    switch (field.kind) {
        case FieldKind::Text:
            forms::draw_text_appearance(doc, found, ref.id, ref.rect, field.value, field.multiline);
            return;
        case FieldKind::Checkbox:
        case FieldKind::Radio:
            // A widget without a readable on state gets one named Yes, the same default new
            // checkboxes use.
            draw_button(doc, ref.id, field.widgets[index].on_state.value_or("Yes"), field.kind == FieldKind::Radio,
                        ref.rect.width, ref.rect.height);
            return;
        case FieldKind::Choice:
            // A dropdown shows only its current value, drawn as a single line of text. A list
            // shows its options with the selected ones marked.
            if (found.combo) {
                forms::draw_text_appearance(doc, found, ref.id, ref.rect, field.value, false);
            } else {
                forms::draw_list_appearance(doc, found, ref.id, ref.rect, forms::selected_indices(found));
            }
            return;
        case FieldKind::PushButton: return;
        case FieldKind::Signature: {
            const float w = ref.rect.width >= 1 ? ref.rect.width : 1.0f;
            const float h = ref.rect.height >= 1 ? ref.rect.height : 1.0f;
            // Only the frame is drawn. Signed fields don't get this far, because the callers that
            // change existing fields refuse them first.
            auto stream = forms::form_xobject(doc.pdf(), w, h, QPDFObjectHandle::newDictionary(),
                                              forms::widget_frame(doc.pdf(), ref.id, w, h, false));
            auto ap = QPDFObjectHandle::newDictionary();
            ap.replaceKey("/N", stream);
            dict_mut(doc, ref.id).replaceKey("/AP", ap);
            return;
        }
    }
}

// ---- Adding ----

namespace {

// Makes field and widget as one dictionary, so the same object later goes into both /Fields and
// the page's annotations. The default case is the signature: check_design has refused push
// buttons, and add_field builds radio buttons elsewhere.
QPDFObjectHandle new_field(incremental::Document& doc, QPDFObjGen page, const Rect& rect, const FieldDesign& design,
                           const std::string& name) {
    auto widget = widget_dict(doc.pdf(), page, rect, design.bordered);
    widget.replaceKey("/T", forms::text_string(name));
    widget.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags(design)));
    switch (design.kind) {
        case FieldKind::Text:
            widget.replaceKey("/FT", QPDFObjectHandle::newName("/Tx"));
            widget.replaceKey("/DA", da("Helv", "0 g", design.font_size));
            break;
        case FieldKind::Checkbox:
            widget.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
            widget.replaceKey("/V", name_object("Off"));
            // /AS chooses the look that is shown and /V holds the value, so both start as Off. The
            // looks themselves are drawn later, once the widget has an id.
            widget.replaceKey("/AS", name_object("Off"));
            set_button_marks(widget, false);
            break;
        case FieldKind::Choice:
            widget.replaceKey("/FT", QPDFObjectHandle::newName("/Ch"));
            widget.replaceKey("/DA", da("Helv", "0 g", design.font_size));
            widget.replaceKey("/Opt", options_array(design.options));
            break;
        default: widget.replaceKey("/FT", QPDFObjectHandle::newName("/Sig")); break;
    }
    return doc.pdf().makeIndirectObject(widget);
}

// A radio button carries no name or type of its own; it takes them from the group through /Parent.
// The group must therefore already be an indirect object.
QPDFObjectHandle radio_button(incremental::Document& doc, QPDFObjGen page, const Rect& rect,
                              const FieldDesign& design, QPDFObjectHandle group) {
    auto widget = widget_dict(doc.pdf(), page, rect, design.bordered);
    widget.replaceKey("/Parent", group);
    set_button_marks(widget, true);
    widget.replaceKey("/AS", name_object("Off"));
    return doc.pdf().makeIndirectObject(widget);
}

}  // namespace

// Adds one field to an open document without saving, so a caller can add several before one save.
// The design and box are checked before anything is changed. The pdf member of the result stays
// empty; add_form_field fills it.
AddedField add_field(incremental::Document& doc, std::uint32_t page_index, const Rect& rect,
                     const FieldDesign& design) {
    QPDF& q = doc.pdf();
    const auto page = annotations::page_id(doc, page_index);
    check_design(design);
    check_box(rect);
    return incremental::object_model([&] {
        const auto found = forms::collect(q);
        const auto name = trimmed(design.name).empty() ? made_up_name(q, found, design.dropdown, design.kind)
                                                       : clean_name(design.name);
        const auto form = ensure_form(doc);
        auto same = std::find_if(found.begin(), found.end(), [&](const FoundField& f) { return f.field.name == name; });
        // An existing name is allowed in one case: a radio button named after a radio group
        // becomes another button of that group. Any other match is refused below.
        const bool joins = same != found.end() && design.kind == FieldKind::Radio && same->field.kind == FieldKind::Radio;
        if (!joins && (same != found.end() || name_taken(q, found, name)))
            throw invalid("a field named " + name + " already exists");

        AddedField out;
        out.name = name;
        QPDFObjectHandle widget;
        if (joins) {
            const auto on = radio_state(same->field.options, design.export_value);
            widget = radio_button(doc, page, rect, design, q.getObject(same->id));
            push_kid(doc, same->id, widget.getObjGen());
            draw_button(doc, widget.getObjGen(), on, true, rect.width, rect.height);
            // The widgets were counted before the new button was added, so the count is its index:
            // a group of two gets index 2.
            out.widget_index = static_cast<std::uint32_t>(same->widget_refs.size());
        } else if (design.kind == FieldKind::Radio) {
            const auto on = radio_state({}, design.export_value);
            auto group = QPDFObjectHandle::newDictionary();
            group.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
            group.replaceKey("/T", forms::text_string(name));
            group.replaceKey("/Ff", QPDFObjectHandle::newInteger(flags(design)));
            group.replaceKey("/V", name_object("Off"));
            group.replaceKey("/Kids", QPDFObjectHandle::newArray());
            // The group becomes an indirect object before its button is made, so that /Parent can
            // be a reference. /Kids therefore starts empty and is filled right after.
            group = q.makeIndirectObject(group);
            widget = radio_button(doc, page, rect, design, group);
            group.getKey("/Kids").appendItem(widget);
            // Only the group is listed among the form's fields. Its button is reached through
            // /Kids and, on the page, through the annotations.
            fields_mut(doc, form).appendItem(group);
            draw_button(doc, widget.getObjGen(), on, true, rect.width, rect.height);
        } else {
            widget = new_field(doc, page, rect, design, name);
            fields_mut(doc, form).appendItem(widget);
            if (design.kind == FieldKind::Checkbox) {
                draw_button(doc, widget.getObjGen(), clean_state(design.export_value, "Yes"), false, rect.width,
                            rect.height);
            }
        }
        // The form's field list alone doesn't put a widget on the page; it also has to be among
        // the page's annotations.
        annotations::annots_mut(doc, page).appendItem(widget);
        // Text, choice and signature fields are drawn from a FoundField, so the new field is read
        // back first. Radio buttons and checkboxes were already drawn above.
        if (!joins && design.kind != FieldKind::Radio && design.kind != FieldKind::Checkbox)
            redraw(doc, find(q, name), 0);
        return out;
    });
}

AddedField add_form_field(ByteSpan pdf, std::uint32_t page_index, const Rect& rect, const FieldDesign& design) {
    auto doc = security::load_plain(pdf);
    AddedField out = add_field(doc, page_index, rect, design);
    out.pdf = incremental::save(doc);
    return out;
}

// ---- Changing ----

namespace {

// The field's new full name after a rename, or its present one.
std::string renamed(incremental::Document& doc, const FoundField& found, const std::string& requested) {
    // Only the last part of a name can change, and a different parent in the request is ignored.
    // For Person.Name, both Surname and Other.Surname give Person.Surname. A blank request keeps
    // the name.
    const auto wanted = trimmed(requested);
    const auto& full = found.field.name;
    if (wanted.empty()) return full;
    const auto dot = wanted.rfind('.');
    const auto part = clean_name(dot == std::string::npos ? wanted : wanted.substr(dot + 1));
    const auto split = full.rfind('.');
    const auto present = split == std::string::npos ? full : full.substr(split + 1);
    if (part == present) return full;
    const auto new_name = split == std::string::npos ? part : full.substr(0, split) + "." + part;
    auto others = forms::collect(doc.pdf());
    std::erase_if(others, [&](const FoundField& f) { return f.id == found.id; });
    if (name_taken(doc.pdf(), others, new_name)) throw invalid("a field named " + new_name + " already exists");
    // /T holds only the field's own part; the parents in front come from the tree.
    dict_mut(doc, found.id).replaceKey("/T", forms::text_string(part));
    return new_name;
}

// Changes the size and keeps the font and colour each widget's appearance string names. A size of
// 0 is passed on unchanged.
void resize_text(incremental::Document& doc, const FoundField& found, float size) {
    for (const auto& w : found.widget_refs) {
        const auto current = forms::parse_da(forms::default_appearance(doc.pdf(), found.id, w.id));
        const auto value = da(current.font, current.color, size);
        // A separate widget's own /DA would override the field's, so it is updated where present.
        // A widget without one keeps inheriting. When field and widget are one object, the write
        // below covers both.
        if (w.id != found.id) {
            auto widget = doc.pdf().getObject(w.id);
            if (widget.isDictionary() && widget.hasKey("/DA")) dict_mut(doc, w.id).replaceKey("/DA", value);
        }
        dict_mut(doc, found.id).replaceKey("/DA", value);
    }
}

void change_checkbox(incremental::Document& doc, const FoundField& found, const FieldDesign& design) {
    const auto& field = found.field;
    const auto present = field.options.empty() ? std::string("Yes") : field.options.front();
    const auto wanted = clean_state(design.export_value, "Yes");
    if (wanted == present) return;
    // Decided against the old state name, before any renaming. The widgets are then renamed
    // together, and /V follows only if the box was ticked; otherwise it stays as it is.
    const bool on = field.value == present;
    for (std::size_t i = 0; i < found.widget_refs.size(); ++i) rename_state(doc, found, i, wanted, on);
    if (on) set_value_name(doc, found.id, wanted);
}

// Renames the on state of one button and leaves the others in the group alone. A blank export
// value falls back to the present name, which means no change.
void change_radio(incremental::Document& doc, const FoundField& found, const std::string& name,
                  std::uint32_t widget_index, const FieldDesign& design) {
    const auto& widgets = found.field.widgets;
    if (widget_index >= widgets.size() || !widgets[widget_index].on_state)
        throw invalid(name + " has no button " + number(widget_index));
    const auto present = *widgets[widget_index].on_state;
    const auto wanted = clean_state(design.export_value, present);
    if (wanted == present) return;
    // Two buttons with the same state couldn't be told apart by /V. Here a clash is an error,
    // whereas adding a button makes the name unique with a number.
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (i != widget_index && widgets[i].on_state == wanted) throw invalid(name + " already has an option " + wanted);
    const bool on = found.field.value == present;
    rename_state(doc, found, widget_index, wanted, on);
    if (on) set_value_name(doc, found.id, wanted);
}

// Replaces the options and then decides whether the value can stay: it does when the selected
// entries are still offered, or when the field is an editable dropdown with some text in it. With
// nothing selected the test passes and /V is left alone.
void change_choice(incremental::Document& doc, const FoundField& found, const FieldDesign& design) {
    auto dict = dict_mut(doc, found.id);
    dict.replaceKey("/Opt", options_array(design.options));
    const auto& options = design.options;
    const bool fits = std::all_of(found.field.selected.begin(), found.field.selected.end(), [&](const std::string& s) {
        return std::find(options.begin(), options.end(), s) != options.end();
    });
    const bool typed = design.dropdown && design.editable && !found.field.value.empty();
    if (!fits && !typed) dict.removeKey("/V");
    // /I holds positions in the option list and /TI the first visible row. Both refer to the old
    // list, so they go.
    dict.removeKey("/I");
    dict.removeKey("/TI");
}

}  // namespace

// Applies a design to an existing field in a fixed order: checks, name, flags, text size, the
// parts special to its kind, borders, and the redraw last. widget_index matters only for radio
// groups, where it picks the button to rename; flags and borders apply to the whole field.
Bytes update_form_field(ByteSpan pdf, const std::string& name, std::uint32_t widget_index,
                        const FieldDesign& design) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        const auto found = find(doc.pdf(), name);
        refuse_unchangeable(found);
        check_design(design);
        const auto kind = found.field.kind;
        if (design.kind != kind)
            throw invalid(name + " is a " + forms::kind_name(kind) + " field; make a new one to change its type");
        const auto new_name = renamed(doc, found, design.name);

        // The field's own Ff starts from its effective flags, so bits an ancestor
        // sets (a radio group's Radio bit) survive.
        const auto ff = (found.flags & ~kManagedFlags) | (flags(design) & kManagedFlags);
        dict_mut(doc, found.id).replaceKey("/Ff", QPDFObjectHandle::newInteger(ff));
        if (kind == FieldKind::Text || kind == FieldKind::Choice) resize_text(doc, found, design.font_size);

        switch (kind) {
            case FieldKind::Checkbox: change_checkbox(doc, found, design); break;
            case FieldKind::Radio: change_radio(doc, found, name, widget_index, design); break;
            case FieldKind::Choice: change_choice(doc, found, design); break;
            default: break;
        }
        for (const auto& w : found.widget_refs) set_border(dict_mut(doc, w.id), design.bordered);

        // found still has the old name, states and value. Drawing from it would bring the old
        // state names back into /AP, so the field is collected again under its new name.
        const auto changed = find(doc.pdf(), new_name);
        for (std::size_t i = 0; i < changed.widget_refs.size(); ++i) redraw(doc, changed, i);
        return incremental::save(doc);
    });
}

// ---- Deleting and moving ----

void unlist_widgets(QPDFObjectHandle annots, const std::set<QPDFObjGen>& widgets) {
    // Backwards, so that erasing doesn't shift the items still ahead. Direct annotations have no
    // id to compare and stay.
    for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
        auto item = annots.getArrayItem(i);
        if (item.isIndirect() && widgets.count(item.getObjGen())) annots.eraseItem(i);
    }
}

// Takes a field out of the tree and climbs while parents become empty. If C is the only child of B
// and B the only child of A, detaching C also detaches B and A and adds both to emptied. The field
// itself isn't added, and nothing is deleted here; delete_form_field does both.
void detach(incremental::Document& doc, QPDFObjGen id, int depth, std::set<QPDFObjGen>& emptied) {
    // Besides very deep trees, this ends the climb when /Parent links run in a circle.
    if (depth > kDeepest) throw CoreError::pdf("form field tree is too deep");
    QPDF& pdf = doc.pdf();
    std::optional<QPDFObjGen> parent;
    try {
        auto dict = pdf.getObject(id);
        if (dict.isDictionary()) {
            // A /Parent naming no dictionary (a missing object) leaves the field at
            // the top, as other readers list it.
            auto p = dict.getKey("/Parent");
            if (p.isIndirect() && p.isDictionary()) parent = p.getObjGen();
        }
    } catch (const std::exception&) {
    }
    if (!parent) {
        const auto form = ensure_form(doc);
        remove_references(fields_mut(doc, form), id);
    } else {
        auto parent_dict = dict_mut(doc, *parent);
        auto kids = array_mut(doc, parent_dict, "/Kids");
        if (kids) remove_references(*kids, id);
        // A parent without /Kids, or with an empty one, has nothing left to hold and goes too. If
        // other children remain, the climb ends here.
        if (!parent_dict.hasKey("/Kids") || (kids && kids->getArrayNItems() == 0)) {
            detach(doc, *parent, depth + 1, emptied);
            emptied.insert(*parent);
        }
    }
    QPDFObjGen form;
    try {
        form = ensure_form(doc);
    } catch (const CoreError&) {
        return;
    }
    // /CO lists the fields to recalculate, in order, and must not go on naming a field that was
    // removed. Parents detached on the way up pass through here as well.
    if (auto co = array_mut(doc, dict_mut(doc, form), "/CO")) remove_references(*co, id);
}

// Deletes one widget or the whole field. Links to the objects are removed first, from the pages
// and then from the field tree, and the objects themselves are blanked last.
Bytes delete_form_field(ByteSpan pdf, const std::string& name, std::optional<std::uint32_t> widget_index) {
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    return incremental::object_model([&] {
        const auto found = find(q, name);
        const auto& refs = found.widget_refs;
        // A single widget is removed only when others remain. With one widget left the whole field
        // goes, whatever index was given.
        const bool one = widget_index && refs.size() >= 2;
        if (one && *widget_index >= refs.size()) throw invalid(name + " has no widget " + number(*widget_index));
        std::set<QPDFObjGen> targets;
        if (one) {
            targets.insert(refs[*widget_index].id);
        } else {
            for (const auto& r : refs) targets.insert(r.id);
        }
        // The widgets of one field can sit on different pages, so the pages are all searched.
        // Those without /Annots are passed over before annots_mut is asked for the array.
        for (auto id : loading::page_ids(doc)) {
            auto page = q.getObject(id);
            if (!page.isDictionary() || !page.hasKey("/Annots")) continue;
            unlist_widgets(annotations::annots_mut(doc, id), targets);
        }

        std::set<QPDFObjGen> victims = targets;
        if (one) {
            const auto& on = found.field.widgets[*widget_index].on_state;
            if (auto kids = array_mut(doc, dict_mut(doc, found.id), "/Kids")) remove_references(*kids, *targets.begin());
            // If the removed button was the selected one, /V would name a state that no longer has
            // a button, so the group goes back to Off.
            if (on && *on == found.field.value) set_value_name(doc, found.id, "Off");
        } else {
            // The emptied parents land in victims, to be deleted along with the field and its
            // widgets.
            detach(doc, found.id, 0, victims);
            victims.insert(found.id);
        }
        // Whatever something else still refers to stays in the file.
        const auto still = annotations::referenced(q, victims);
        for (auto id : victims)
            if (!still.count(id)) delete_object(doc, id);
        return incremental::save(doc);
    });
}

// Moves or resizes one widget; other widgets of the field keep their place. The new box obeys the
// same limits as one for a new field.
Bytes set_form_field_rect(ByteSpan pdf, const std::string& name, std::uint32_t widget_index, const Rect& rect) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        const auto found = find(doc.pdf(), name);
        refuse_unchangeable(found);
        check_box(rect);
        if (widget_index >= found.widget_refs.size()) throw invalid(name + " has no widget " + number(widget_index));
        dict_mut(doc, found.widget_refs[widget_index].id).replaceKey("/Rect", rect_array(rect));
        // The field is looked up again because the appearance is drawn to the size in its
        // widget_refs, and the earlier result still has the old box.
        redraw(doc, find(doc.pdf(), name), widget_index);
        return incremental::save(doc);
    });
}

// ---- Tab order ----

Bytes set_tab_order(ByteSpan pdf, std::uint32_t page_index, const std::vector<FieldWidgetRef>& order) {
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    const auto page = annotations::page_id(doc, page_index);
    return incremental::object_model([&] {
        const auto found = forms::collect(q);
        std::vector<QPDFObjGen> listed;
        for (const auto& entry : order) {
            auto field = std::find_if(found.begin(), found.end(),
                                      [&](const FoundField& f) { return f.field.name == entry.name; });
            if (field == found.end()) throw invalid("no form field named " + entry.name);
            if (entry.widget_index >= field->widget_refs.size())
                throw invalid(entry.name + " has no widget " + number(entry.widget_index));
            // Pages count from 0 inside and from 1 in the message. The sum is made in 64 bits so
            // that the largest index can't wrap to 0.
            if (field->field.widgets[entry.widget_index].page_index != page_index)
                throw invalid(entry.name + " isn't on page " + number(std::uint64_t{page_index} + 1));
            const auto id = field->widget_refs[entry.widget_index].id;
            // A widget named twice keeps its first place.
            if (std::find(listed.begin(), listed.end(), id) == listed.end()) listed.push_back(id);
        }
        std::set<QPDFObjGen> page_widgets;
        for (const auto& f : found)
            for (std::size_t w = 0; w < f.widget_refs.size(); ++w)
                if (f.field.widgets[w].page_index == page_index) page_widgets.insert(f.widget_refs[w].id);

        auto annots = annotations::annots_mut(doc, page);
        std::vector<int> slots;
        std::vector<QPDFObjGen> held;
        for (int i = 0; i < annots.getArrayNItems(); ++i) {
            auto item = annots.getArrayItem(i);
            if (item.isIndirect() && page_widgets.count(item.getObjGen())) {
                // slots remembers the positions that may be refilled, held which widgets were
                // there, in their present order.
                slots.push_back(i);
                held.push_back(item.getObjGen());
            }
        }
        // A listed widget the Annots don't hold has no slot and is left out, so no
        // widget of the page is pushed out of its Annots.
        std::erase_if(listed, [&](QPDFObjGen id) { return std::find(held.begin(), held.end(), id) == held.end(); });
        // Listed widgets come first in the requested order, and those not mentioned follow in
        // their present order.
        std::vector<QPDFObjGen> sequence = listed;
        for (auto id : held)
            if (std::find(listed.begin(), listed.end(), id) == listed.end()) sequence.push_back(id);
        // Both bounds are needed: annotations that name the same widget twice give two slots but
        // possibly one entry in sequence. A slot left over keeps its content.
        for (std::size_t k = 0; k < slots.size() && k < sequence.size(); ++k)
            annots.setArrayItem(slots[k], q.getObject(sequence[k]));
        // /Tabs can ask viewers for row, column or structure order, which would take precedence
        // over the order just set.
        dict_mut(doc, page).removeKey("/Tabs");
        return incremental::save(doc);
    });
}

}  // namespace tavocore::form_design
