#pragma once
// Questionnaires: measuring and laying out their blocks over pages, building them as
// new fillable PDFs that carry the questionnaire (TavoForm), reading it back, and
// collecting the answers of returned copies into a table and CSV text.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "form_design.hpp"
#include "geometry.hpp"
#include "lib/types.hpp"

namespace tavocore::form_builder {

using Rect = geometry::Rect;

// Cases in wire order.
enum class FormBlockKind {
    title,
    heading,
    text,
    shortAnswer,
    paragraph,
    date,
    number,
    email,
    checkboxes,
    multipleChoice,
    dropdown,
    signature,
    initials,
    address,
    pageBreak,
};

struct FormBlock {
    FormBlockKind kind = FormBlockKind::shortAnswer;
    std::string label;
    std::string help;
    bool required = false;
    std::vector<std::string> options;
    bool half = false;
    std::uint32_t lines = 4;
    bool operator==(const FormBlock&) const = default;
};

struct FormSpec {
    PageSize page;
    std::vector<FormBlock> blocks;
    bool operator==(const FormSpec&) const = default;
};

struct FormBlockPlace {
    std::uint32_t block = 0;
    std::uint32_t page = 0;
    Rect rect;
    bool operator==(const FormBlockPlace&) const = default;
};

struct FormResponseRow {
    std::vector<std::string> values;
    std::string error;
    bool operator==(const FormResponseRow&) const = default;
};

struct FormResponses {
    std::vector<std::string> columns;
    std::vector<FormResponseRow> rows;
    bool operator==(const FormResponses&) const = default;
};

// Whether blocks of the kind ask something (they get fields and answer columns).
bool is_question(FormBlockKind kind);
// The name a kind is stored under in TavoForm ("ShortAnswer", …).
std::string_view kind_name(FormBlockKind kind);

// ---- Measuring ----

// The sum of the characters' advances in Helvetica (or Helvetica-Bold), in
// thousandths of the size.
std::uint32_t width_units(std::u32string_view text, bool bold);
// Width in points of that many thousandths at `size`: size × units ÷ 1000.
float width_at(std::uint32_t units, float size);
float text_width(std::string_view text, bool bold, float size);
// The text broken into lines no wider than `width`: at line feeds, between words, and
// inside words too long for a line. Always at least one line.
std::vector<std::string> wrap(std::string_view text, bool bold, float size, float width);
// A question's label as shown: trimmed, or "Untitled question".
std::string label_text(std::string_view label);
// The height the layout reserves for the block at that width.
float measure(const FormBlock& block, float width);
// The height of a question's answer area.
float answer_height(const FormBlock& block, float width);
// The non-blank options (trimmed) in rows that fit the width: (x offset, text).
using OptionRow = std::vector<std::pair<float, std::string>>;
std::vector<OptionRow> option_rows(const std::vector<std::string>& options, float width);

// ---- Drawing and planning ----

// One form field the layout plans.
struct PlacedField {
    form_design::FieldDesign design;
    std::uint32_t block = 0;
    Rect rect;
    std::uint32_t page = 0;
};

struct Layout {
    std::vector<std::string> pages{std::string()};
    std::vector<PlacedField> fields;
    std::vector<FormBlockPlace> places;
};

// The field names of one form, unique without regard to case, and the count of
// questions placed so far.
class Names {
public:
    // `base`, or "base 2", "base 3", … : the first not given before.
    std::string claim(const std::string& base);
    std::uint32_t questions = 0;

private:
    std::set<std::string> taken_;
};

struct Colour {
    float red = 0, green = 0, blue = 0;
};

// Draws the block at (x, top) on the layout's last page, plans its fields and returns
// how far down it reached.
float place(Layout& layout, Names& names, std::uint32_t index, const FormBlock& block, std::uint32_t page, float x,
            float top, float width);
// The operator that draws one line of text in font F (or B when bold).
std::string text_op(std::string_view text, bool bold, const Colour& colour, float x, float y, float size);
// A field name made of a label: no control characters or dots, single spaces, no
// trailing ":" or "?", at most 60 characters.
std::string clean(std::string_view text);

// ---- Flowing over pages ----

Layout lay_out(const FormSpec& spec);
std::vector<FormBlockPlace> form_layout(const FormSpec& spec);

// ---- Building ----

Bytes build_form(const FormSpec& spec);
// A Type1 font dictionary of a standard font in WinAnsiEncoding.
QPDFObjectHandle font(std::string_view base_font);

// ---- Reading back and collecting ----

struct StoredForm {
    FormSpec spec;
    // The field names of each kept block, in the same order.
    std::vector<std::vector<std::string>> fields;
};

std::optional<StoredForm> stored_form(QPDF& pdf);
std::optional<FormSpec> form_spec(ByteSpan pdf);

// A question with its index among all blocks.
struct Question {
    std::uint32_t index = 0;
    const FormBlock* block = nullptr;
};

FormResponses collect_responses(ByteSpan form, const std::vector<Bytes>& returned,
                                const std::vector<std::string>& names);
std::vector<std::string> answers(ByteSpan copy, const std::vector<Question>& questions,
                                 const std::vector<std::vector<std::string>>& fields);
std::string responses_csv(const FormResponses& responses);

}  // namespace tavocore::form_builder
