#pragma once
// The object and content-stream helpers that reading, filling, drawing and form
// design share.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "forms.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"

namespace tavocore::forms {

// ---- Objects ----

// The catalog's AcroForm dictionary (followed when it is a reference); Pdf when the
// catalog has none or it is not a dictionary.
QPDFObjectHandle acroform(QPDF& pdf);
// The dictionary the object is or refers to, for reading; nothing for any other object.
std::optional<QPDFObjectHandle> resolve_dict(QPDFObjectHandle object);
// The indirect dictionary `id`, marked as changed; Pdf when it is not a dictionary.
QPDFObjectHandle dict_mut(incremental::Document& doc, QPDFObjGen id);
// Removes one key from the dictionary `id`; a missing key is no error.
void remove_key(incremental::Document& doc, QPDFObjGen id, std::string_view key);
// The object model's failure as the engine reports it.
CoreError object_model_error(const std::exception& error);
// Pdf "object n g: expected type Dictionary, found ..." for an object that is not one.
CoreError not_a_dictionary(QPDFObjGen id, QPDFObjectHandle found);

// A name (with its slash, as the object model gives names and keys) as text.
std::string name_text(const std::string& name);
// The integer and real elements of an array, as 32-bit floats.
std::vector<float> numbers_of(QPDFObjectHandle array);
// A real object written as the shortest decimal of the float; non-finite as 0.
QPDFObjectHandle real(float value);
// An XObject of type Form with BBox [0 0 w h] and these resources, added to the document.
QPDFObjectHandle form_xobject(QPDF& pdf, float width, float height, QPDFObjectHandle resources,
                              const std::string& content);

// ---- Content streams ----

// Three decimals at most, no trailing zeros or point, negative zero as 0.
std::string n(float value);
// The body of a literal string: ( ) \ escaped, U+00A0..U+00FF as octal, anything
// else outside printable ASCII as "?".
std::string escape(std::string_view utf8);
// A closed circle path of four Bézier curves, without a painting operator.
std::string circle(float cx, float cy, float r);

// ---- Reading ----

// Field flags (Ff bits 1, 2, 13, 14, 16, 17, 18, 19, 21, 22, 25 and 26).
inline constexpr std::int64_t kReadOnly = 1, kRequired = 2, kMultiline = 1 << 12, kPassword = 1 << 13, kRadio = 1 << 15,
                              kPushButton = 1 << 16, kCombo = 1 << 17, kEdit = 1 << 18, kFileSelect = 1 << 20,
                              kMultiSelect = 1 << 21, kComb = 1 << 24, kRadiosInUnison = 1 << 25;

using PageMap = std::map<QPDFObjGen, std::uint32_t>;

struct Inherited {
    std::optional<QPDFObjectHandle> value;
    std::optional<QPDFObjectHandle> options;
    std::optional<std::string> field_type;
    std::int64_t flags = 0;
    std::size_t top_index = 0;
};

// The nodes a walk has entered, so a node that several Kids name is read once, and
// those on the path to the current node, so naming one of them again is a cycle.
struct Visited {
    std::set<QPDFObjGen> entered;
    std::set<QPDFObjGen> path;
};

// Reads the node `id` and the fields below it, appending one FoundField per terminal
// field in tree order; a node entered before is skipped.
void walk(QPDF& pdf, QPDFObjGen id, const std::string& parent_name, const Inherited& inherited,
          const PageMap& page_of, std::vector<FoundField>& found, int depth, Visited& visited);
// The (export value, display text) pairs of a choice field's Opt.
std::vector<std::pair<std::string, std::string>> choice_options(QPDFObjectHandle opt);
// The widget's background (MK BG) and border (MK BC, BS W) painted for a box of
// width × height, as a circle when `circular`; empty when it has neither.
std::string widget_frame(QPDF& pdf, QPDFObjGen widget, float width, float height, bool circular);

// ---- Default appearance ----

struct DefaultAppearance {
    std::string font = "Helv";
    // 0 or less: fit to the box. Never NaN or infinite.
    float size = 0;
    std::string color = "0 g";
};

inline constexpr std::string_view fallback_da = "/Helv 0 Tf 0 g";

// The DA of the widget, else of the field, else of the form, else the fallback.
std::string default_appearance(QPDF& pdf, QPDFObjGen field, QPDFObjGen widget);
DefaultAppearance parse_da(std::string_view da);
// The font object the form's DR names `font`, else a new Helvetica font object.
QPDFObjectHandle form_font(QPDF& pdf, const std::string& font);
// A new Type1 Helvetica font object in WinAnsi encoding.
QPDFObjectHandle helvetica(QPDF& pdf);

// ---- List boxes ----

// How a list widget of `height` with `count` options shows: row height, text size,
// visible rows and top row, scrolled so the first selected index is visible.
struct ListLayout {
    float row_height = 13.2f;
    float text_size = 11;
    std::size_t rows = 1;
    std::size_t top = 0;
};
ListLayout list_layout(float font_size, float height, std::size_t top_index, std::size_t count,
                       const std::vector<std::size_t>& selected);
// The indices of the first choices whose display texts are the selected texts.
std::vector<std::size_t> selected_indices(const FoundField& field);

// ---- Filling ----

void set_v(incremental::Document& doc, QPDFObjGen id, QPDFObjectHandle value);
void set_button_state(incremental::Document& doc, const FoundField& field, const std::string& state);
void set_list_selection(incremental::Document& doc, const FoundField& field, const std::vector<std::size_t>& indices);

}  // namespace tavocore::forms
