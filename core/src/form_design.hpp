#pragma once
// Creating, changing, moving and deleting form fields and ordering a page's fields
// for Tab. Fields the engine makes are top-level; every kind but radio is one merged
// field and widget dictionary, and the engine draws every widget it makes or changes.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forms.hpp"
#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore::form_design {

using forms::FieldKind;
using forms::FoundField;
using Rect = geometry::Rect;

struct FieldDesign {
    FieldKind kind = FieldKind::Text;
    std::string name;
    bool required = false;
    bool read_only = false;
    // 0 fits the text to the box.
    float font_size = 0;
    bool multiline = false;
    std::vector<std::string> options;
    bool dropdown = false;
    bool editable = false;
    bool multi_select = false;
    std::string export_value;
    bool bordered = false;
    bool operator==(const FieldDesign&) const = default;
};

struct AddedField {
    Bytes pdf;
    std::string name;
    std::uint32_t widget_index = 0;
    bool operator==(const AddedField&) const = default;
};

struct FieldWidgetRef {
    std::string name;
    std::uint32_t widget_index = 0;
    bool operator==(const FieldWidgetRef&) const = default;
};

// ---- The form and widget dictionaries ----

// The catalog's AcroForm as an object of its own with a direct Fields array, Helv in
// its resources, a DA, and no NeedAppearances.
QPDFObjGen ensure_form(incremental::Document& doc);
// A new widget annotation on the page (not yet in the document).
QPDFObjectHandle widget_dict(QPDF& pdf, QPDFObjGen page, const Rect& rect, bool bordered);
// A grey 1-point border (MK BC, BS), or none; other MK entries stay.
void set_border(QPDFObjectHandle widget, bool bordered);
std::int64_t flags(const FieldDesign& design);
// The literal string "/font size Tf colour".
QPDFObjectHandle da(const std::string& font, const std::string& colour, float size);
QPDFObjectHandle rect_array(const Rect& rect);
// One text string per option, trimmed.
QPDFObjectHandle options_array(const std::vector<std::string>& options);

// ---- Names ----

// Blank options of a choice, push buttons and text sizes outside 0..144 are refused.
void check_design(const FieldDesign& design);
// The name trimmed; refused when blank or dotted.
std::string clean_name(std::string_view requested);
// Text1, Checkbox1, Group1, Dropdown1, List1, Signature1 ... the first not taken.
std::string made_up_name(QPDF& pdf, const std::vector<FoundField>& found, bool dropdown, FieldKind kind);
// A field has this name or it names a parent of one; top-level fields without
// widgets count too.
bool name_taken(QPDF& pdf, const std::vector<FoundField>& found, const std::string& name);
std::vector<std::string> top_level_names(QPDFObjectHandle fields);
// Appends the widget to the group's Kids (held directly or by reference).
void push_kid(incremental::Document& doc, QPDFObjGen group, QPDFObjGen widget);

// ---- Button states ----

// The requested state trimmed, with white space and / ( ) < > [ ] { } % # as "_";
// `fallback` when that is empty or "Off".
std::string clean_state(std::string_view requested, const std::string& fallback);
// A cleaned state that none of `existing` has: numbered from 1 when taken, and
// Choice1, Choice2 ... for a blank request or "Off".
std::string radio_state(const std::vector<std::string>& existing, std::string_view requested);
// The widget's on and Off appearances: its frame, and a check mark or a dot.
void draw_button(incremental::Document& doc, QPDFObjGen widget, const std::string& on, bool radio, float width,
                 float height);
// The ZapfDingbats mark character viewers use (MK CA): a check or a dot.
void set_button_marks(QPDFObjectHandle widget, bool radio);
// Redraws widget `index` under a new on state and sets its AS.
void rename_state(incremental::Document& doc, const FoundField& field, std::size_t index, const std::string& on,
                  bool selected);
void set_value_name(incremental::Document& doc, QPDFObjGen field, const std::string& state);

// ---- Lookup and redraw ----

// The first field of this full name; "no form field named {}" otherwise.
FoundField find(QPDF& pdf, const std::string& name);
// The AcroForm's direct Fields array, ready for changes.
QPDFObjectHandle fields_mut(incremental::Document& doc, QPDFObjGen form);
// Draws widget `index` again from the field as it stands; past the last does nothing.
void redraw(incremental::Document& doc, const FoundField& field, std::size_t index);

// ---- Deleting ----

// Takes the field out of its parent's Kids (or the form's Fields) and the form's CO;
// parents left without kids go too, and are returned for deletion.
void detach(incremental::Document& doc, QPDFObjGen field, int depth, std::set<QPDFObjGen>& emptied);
// Removes references to these objects from an Annots array; everything else stays.
void unlist_widgets(QPDFObjectHandle annots, const std::set<QPDFObjGen>& widgets);

// ---- Operations ----

AddedField add_form_field(ByteSpan pdf, std::uint32_t page_index, const Rect& rect, const FieldDesign& design);
// The same on a loaded document, left unsaved (`pdf` stays empty), so that one load
// and one save serve many fields.
AddedField add_field(incremental::Document& doc, std::uint32_t page_index, const Rect& rect,
                     const FieldDesign& design);
Bytes update_form_field(ByteSpan pdf, const std::string& name, std::uint32_t widget_index,
                        const FieldDesign& design);
Bytes delete_form_field(ByteSpan pdf, const std::string& name, std::optional<std::uint32_t> widget_index);
Bytes set_form_field_rect(ByteSpan pdf, const std::string& name, std::uint32_t widget_index, const Rect& rect);
Bytes set_tab_order(ByteSpan pdf, std::uint32_t page_index, const std::vector<FieldWidgetRef>& order);

}  // namespace tavocore::form_design
