#pragma once
// Interactive form fields: reading the field tree with its widgets and Tab order,
// filling fields in, drawing the appearances of variable-text fields, and the PDF
// text strings every module reads and writes. Flattening, header and footer
// settings, the form builder and form design share this header. No PDFium here:
// it runs on background threads too.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "geometry.hpp"
#include "incremental.hpp"
#include "loading.hpp"
#include "lib/types.hpp"

namespace tavocore::forms {

using Rect = geometry::Rect;

// ---- Text strings ----

// A string object as UTF-8 text: UTF-16BE after the mark FE FF (unpaired surrogates
// become U+FFFD, an odd last byte is dropped), else one character per byte in
// PDFDocEncoding. Anything but a direct string object, a reference included, gives
// nothing.
std::optional<std::string> decode_text(QPDFObjectHandle object);
// A literal string of the bytes when the text is all ASCII, else a hexadecimal
// string of FE FF and the text in UTF-16BE. Invalid UTF-8 becomes U+FFFD.
QPDFObjectHandle text_string(std::string_view utf8);

// ---- Records ----

enum class FieldKind { Text, Checkbox, Radio, Choice, PushButton, Signature };

struct FieldWidget {
    std::uint32_t page_index = 0;
    Rect rect;
    std::optional<std::string> on_state;
    std::vector<Rect> highlights;
    std::uint32_t tab_index = 0;
    bool operator==(const FieldWidget&) const = default;
};

struct FormField {
    std::string name;
    FieldKind kind = FieldKind::Text;
    std::string value;
    // Choice fields: the display texts; check boxes and radio groups: the on states.
    std::vector<std::string> options;
    std::vector<FieldWidget> widgets;
    bool read_only = false;
    bool multiline = false;
    bool editable = false;
    bool multi_select = false;
    std::vector<std::string> selected;
    bool required = false;
    float font_size = 0;
    bool dropdown = false;
    bool bordered = false;
    bool operator==(const FormField&) const = default;
};

// The cases of FieldValue, in wire-tag order.
struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
};
struct Checked {
    bool on = false;
    bool operator==(const Checked&) const = default;
};
struct Option {
    std::string name;
    bool operator==(const Option&) const = default;
};
struct Options {
    std::vector<std::string> names;
    bool operator==(const Options&) const = default;
};
using FieldValue = std::variant<Text, Checked, Option, Options>;

// The case name ("Text", "PushButton", ...).
std::string kind_name(FieldKind kind);
// The value as messages show it: Checked { on: true }, Text { value: "a" },
// Options { names: ["a", "b"] }.
std::string debug_text(const FieldValue& value);

// One widget as the walk read it.
struct WidgetRef {
    QPDFObjGen id;
    Rect rect;
};

// One terminal field with what the engine's own edits need beyond the record.
struct FoundField {
    FormField field;
    // Entry i describes field.widgets[i].
    std::vector<WidgetRef> widget_refs;
    // (export value, display text) of a choice field's options; empty otherwise.
    std::vector<std::pair<std::string, std::string>> choices;
    QPDFObjGen id;
    std::size_t top_index = 0;
    bool combo = false;
    // The effective Ff: the field's own, else the nearest ancestor's.
    std::int64_t flags = 0;
};

// ---- Reading ----

// Every terminal field of the document's form in tree order, with each page's widgets
// numbered for Tab. A document without a form gives an empty list; a field tree
// deeper than 33 levels (a Kids cycle) is Pdf "form field tree is too deep".
std::vector<FoundField> collect(QPDF& pdf);

// The row rule: items by top edge, highest first; an item more than 3 points below
// the first item of the current row starts a new row; each row left to right. Sorts
// are stable and compare floats in IEEE total order.
inline std::int32_t total_order_key(float value) {
    auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

template <typename Item, typename Top, typename Left>
std::vector<Item> in_rows(std::vector<Item> items, Top top, Left left) {
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        return total_order_key(top(a)) > total_order_key(top(b));
    });
    auto by_left = [&](const Item& a, const Item& b) { return total_order_key(left(a)) < total_order_key(left(b)); };
    auto row_start = items.begin();
    float row_top = 0;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it == row_start) {
            row_top = top(*it);
        } else if (!(row_top - top(*it) <= 3.0f)) {
            std::stable_sort(row_start, it, by_left);
            row_start = it;
            row_top = top(*it);
        }
    }
    std::stable_sort(row_start, items.end(), by_left);
    return items;
}

// ---- Drawing ----

// A new normal appearance for one widget of a text field or combo box showing
// `text`, from the widget's default appearance; the widget's AP becomes { N }. A
// comb field shows a character a cell, with lines between the cells when the widget
// has a border; `keeps_frame` keeps instead what its appearance drew around the
// text (its frame and cell lines).
void draw_text_appearance(incremental::Document& doc, const FoundField& field, QPDFObjGen widget, const Rect& rect,
                          std::string_view text, bool multiline, bool keeps_frame = false);
// A new normal appearance for one widget of a list box: the rows that fit from the
// top index on, the selected ones on a light blue band. Writes the field's TI when
// the list scrolls.
void draw_list_appearance(incremental::Document& doc, const FoundField& field, QPDFObjGen widget, const Rect& rect,
                          const std::vector<std::size_t>& selected);

// ---- PDFium's form-fill layer ----

// What to hand PDFium's form-fill layer instead of the bytes, or null for the bytes
// themselves: a copy in which no Kids or Fields entry names a node reached before
// (PDFium walks every path, so repeats take it exponential time), and without fields
// when the tree is beyond any real form's size.
std::shared_ptr<const Bytes> form_fill_copy(ByteSpan pdf);
// The kept document to draw the pages of `pdf` from with the form-fill layer: the
// bytes', or their copy's above, worked out once per kept document. The call draws
// page `page` only (see loading::open_shared_for_forms).
loading::SharedDocument open_for_drawing(const library::PdfiumAccess& access, ByteSpan pdf, std::uint32_t page);

// ---- Operations ----

std::vector<FormField> form_fields(ByteSpan pdf);
Bytes set_field_value(ByteSpan pdf, const std::string& name, const FieldValue& value);

}  // namespace tavocore::forms
