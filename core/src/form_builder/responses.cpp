// Reading the stored questionnaire back, collecting the answers of returned copies,
// and the answers as CSV text.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "form_builder.hpp"
#include "forms.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"
#include "security.hpp"

namespace tavocore::form_builder {

namespace {

// The lookup table for kind_named. A kind left out of it reads back as unknown, and stored_block
// then drops the whole block.
constexpr std::array kKinds{FormBlockKind::title,     FormBlockKind::heading,   FormBlockKind::text,
                            FormBlockKind::shortAnswer, FormBlockKind::paragraph, FormBlockKind::date,
                            FormBlockKind::number,    FormBlockKind::email,     FormBlockKind::checkboxes,
                            FormBlockKind::multipleChoice, FormBlockKind::dropdown, FormBlockKind::signature,
                            FormBlockKind::initials,  FormBlockKind::address,   FormBlockKind::pageBreak};

// qpdf returns names with their leading slash, so the slash is put in front of kind_name before
// comparing. The match is exact, case included.
std::optional<FormBlockKind> kind_named(const std::string& pdf_name) {
    for (FormBlockKind kind : kKinds)
        if (pdf_name == "/" + std::string(kind_name(kind))) return kind;
    return std::nullopt;
}

// The strings of an array, decoded; other items left out.
std::vector<std::string> texts(QPDFObjectHandle array) {
    // Anything but an array, a missing key included, gives an empty list rather than an error.
    std::vector<std::string> out;
    if (!array.isArray()) return out;
    for (auto item : array.aitems())
        if (auto text = forms::decode_text(item)) out.push_back(std::move(*text));
    return out;
}

// A missing key reads as null in qpdf, so an absent flag counts as false, as does a value of
// another type.
bool flag(QPDFObjectHandle value) { return value.isBool() && value.getBoolValue(); }

// Turns one entry of /Blocks into a block and the names of the form fields that belong to it. Only
// a direct dictionary with a known /Kind passes; missing labels, flags and lists fall back to
// empty or false.
std::optional<std::pair<FormBlock, std::vector<std::string>>> stored_block(QPDFObjectHandle item) {
    if (!item.isDictionary() || item.isIndirect()) return std::nullopt;
    auto kind = item.getKey("/Kind");
    if (!kind.isName()) return std::nullopt;
    auto known = kind_named(kind.getName());
    if (!known) return std::nullopt;
    FormBlock block;
    block.kind = *known;
    block.label = forms::decode_text(item.getKey("/Label")).value_or("");
    block.help = forms::decode_text(item.getKey("/Help")).value_or("");
    block.required = flag(item.getKey("/Required"));
    block.options = texts(item.getKey("/Options"));
    block.half = flag(item.getKey("/Half"));
    auto lines = item.getKey("/Lines");
    // Without an integer here a block gets 4 lines. The clamp runs on the wide signed value before
    // the cast, so 35 becomes 20 and -1 becomes 0 instead of wrapping to a huge count.
    block.lines = static_cast<std::uint32_t>(std::clamp<long long>(lines.isInteger() ? lines.getIntValue() : 4, 0, 20));
    return std::pair(std::move(block), texts(item.getKey("/Fields")));
}

// An Ink or Stamp annotation: page index and normalised rectangle.
struct Mark {
    // Counted from 0, so it compares directly with a widget's page_index.
    std::uint32_t page = 0;
    Rect rect;
};

// Gathers what may have been drawn or stamped over a signature box. Errors are caught at three
// levels: an unreadable document gives no marks, a bad page loses its remaining marks, and a bad
// annotation is skipped alone.
std::vector<Mark> marks(ByteSpan copy) {
    std::vector<Mark> out;
    QPDF pdf;
    try {
        incremental::load(pdf, copy, "copy");
    } catch (const std::exception&) {
        return out;
    }
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception&) {
        return out;
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        try {
            auto annots = pages[p].getObjectHandle().getKey("/Annots");
            if (!annots.isArray()) continue;
            for (auto annot : annots.aitems()) {
                try {
                    if (!annot.isDictionary()) continue;
                    auto subtype = annot.getKey("/Subtype");
                    if (!subtype.isName() || (subtype.getName() != "/Ink" && subtype.getName() != "/Stamp")) continue;
                    auto r = annot.getKey("/Rect");
                    if (!r.isArray() || r.getArrayNItems() != 4) continue;
                    std::array<float, 4> v{};
                    bool numbers = true;
                    for (int i = 0; i < 4; ++i) {
                        auto item = r.getArrayItem(i);
                        // Once one item isn't a number this stays false, so the remaining items
                        // are no longer converted and the annotation is dropped below.
                        numbers = numbers && item.isNumber();
                        if (numbers) v[i] = static_cast<float>(item.getNumericValue());
                    }
                    if (!numbers) continue;
                    // A PDF rectangle may name either pair of opposite corners, so the smaller
                    // coordinates become the origin. For example [200 50 100 80] gives x 100, y
                    // 50, width 100, height 30.
                    out.push_back({static_cast<std::uint32_t>(p),
                                   {std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fabs(v[2] - v[0]),
                                    std::fabs(v[3] - v[1])}});
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
    return out;
}

// The comparisons are strict, so boxes that only share an edge don't touch: one spanning 0 to 10
// and another starting at 10 are apart.
bool touching(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: 5" pipe becomes "5"" pipe".
std::string csv_cell(const std::string& cell) {
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Reads /TavoForm from the catalog. A missing or malformed dictionary, page size or block list
// means no stored form at all, while a bad block is only skipped.
std::optional<StoredForm> stored_form(QPDF& pdf) {
    try {
        auto stored = pdf.getRoot().getKey("/TavoForm");
        if (!stored.isDictionary()) return std::nullopt;
        auto page = stored.getKey("/Page");
        if (!page.isArray()) return std::nullopt;
        std::vector<float> size;
        for (auto item : page.aitems())
            if (item.isInteger() || item.isReal()) size.push_back(static_cast<float>(item.getNumericValue()));
        // Items that aren't numbers were passed over above, so exactly two numbers must remain:
        // width, then height.
        if (size.size() != 2) return std::nullopt;
        auto blocks = stored.getKey("/Blocks");
        if (!blocks.isArray()) return std::nullopt;

        StoredForm out;
        out.spec.page = {size[0], size[1]};
        for (auto item : blocks.aitems()) {
            try {
                if (auto block = stored_block(item)) {
                    // Both lists grow together, so fields[i] belongs to spec.blocks[i] even after
                    // a block was skipped. The answers function relies on this through
                    // Question::index.
                    out.spec.blocks.push_back(std::move(block->first));
                    out.fields.push_back(std::move(block->second));
                }
            } catch (const std::exception&) {
            }
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FormSpec> form_spec(ByteSpan pdf) {
    auto doc = security::load_plain(pdf);
    auto stored = stored_form(doc.pdf());
    if (!stored) return std::nullopt;
    return std::move(stored->spec);
}

// Builds the header from the stored questions, then one row per returned copy. The columns made
// here must match, in number and order, the values that answers returns.
FormResponses collect_responses(ByteSpan form, const std::vector<Bytes>& returned,
                                const std::vector<std::string>& names) {
    auto doc = security::load_plain(form);
    const auto stored = stored_form(doc.pdf());
    if (!stored) throw CoreError::invalid_input("this PDF wasn't made with the form builder");

    FormResponses out;
    out.columns.push_back("File");
    std::vector<Question> questions;
    for (std::uint32_t i = 0; i < stored->spec.blocks.size(); ++i) {
        const FormBlock& block = stored->spec.blocks[i];
        if (!is_question(block.kind)) continue;
        // The pointer refers into stored, which is const and lives until the function returns, so
        // it stays valid for the calls to answers below.
        questions.push_back({i, &block});
        std::string title = text_format::trimmed(block.label);
        // The question is already in the list, so the size is its number counted from 1: an
        // unlabelled third question becomes "Question 3".
        if (title.empty()) title = "Question " + std::to_string(questions.size());
        if (block.kind == FormBlockKind::address) {
            for (const char* part : {"Street", "City", "State", "ZIP"}) out.columns.push_back(title + " (" + part + ")");
        } else {
            out.columns.push_back(std::move(title));
        }
    }
    for (std::size_t i = 0; i < returned.size(); ++i) {
        // With fewer names than copies, the rest are named by position, so the second copy becomes
        // "Copy 2".
        const std::string name = i < names.size() ? names[i] : "Copy " + std::to_string(i + 1);
        FormResponseRow row{{name}, {}};
        try {
            for (auto& answer : answers(returned[i], questions, stored->fields)) row.values.push_back(std::move(answer));
        } catch (const CoreError& error) {
            // A copy that fails keeps its place with only its name and the message, and the other
            // copies are still read. Errors of other types leave the function.
            row = {{name}, error.display()};
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

// Returns the values of one copy in question order: four for an address, one for any other kind.
// An unanswered question still adds an empty string, or later answers would slide into the wrong
// columns.
std::vector<std::string> answers(ByteSpan copy, const std::vector<Question>& questions,
                                 const std::vector<std::vector<std::string>>& fields) {
    const auto found = forms::form_fields(copy);
    const auto copy_marks = marks(copy);
    auto field_named = [&](const std::string& name) -> const forms::FormField* {
        for (const auto& field : found)
            if (field.name == name) return &field;
        return nullptr;
    };
    // A field the copy doesn't have reads the same as one left empty.
    auto value_of = [&](const std::string& name) {
        const auto* field = field_named(name);
        return field ? field->value : std::string();
    };

    std::vector<std::string> out;
    static const std::vector<std::string> none;
    for (const Question& q : questions) {
        const auto& names = q.index < fields.size() ? fields[q.index] : none;
        const std::string first = names.empty() ? std::string() : names.front();
        switch (q.block->kind) {
            case FormBlockKind::address:
                for (std::size_t i = 0; i < 4; ++i) out.push_back(i < names.size() ? value_of(names[i]) : "");
                break;
            case FormBlockKind::signature:
            case FormBlockKind::initials: {
                const auto* field = names.empty() ? nullptr : field_named(first);
                // A field value counts as signed. Without one, an ink or stamp mark that overlaps
                // one of the field's widgets on the same page does too.
                bool signed_ = field && !field->value.empty();
                for (std::size_t w = 0; field && !signed_ && w < field->widgets.size(); ++w)
                    for (const Mark& mark : copy_marks)
                        if (mark.page == field->widgets[w].page_index && touching(mark.rect, field->widgets[w].rect))
                            signed_ = true;
                out.push_back(signed_ ? "Signed" : "");
                break;
            }
            case FormBlockKind::checkboxes: {
                std::string ticked;
                std::size_t n = 0;
                for (const auto& option : q.block->options) {
                    const std::string trimmed = text_format::trimmed(option);
                    if (trimmed.empty()) continue;
                    if (n >= names.size()) break;
                    // Blank options have no field, so n moves on only for the others. With options
                    // Red, blank, Blue, the field names at 0 and 1 belong to Red and Blue.
                    const std::string value = value_of(names[n++]);
                    if (value.empty() || value == "Off") continue;
                    if (!ticked.empty()) ticked += "; ";
                    ticked += trimmed;
                }
                out.push_back(std::move(ticked));
                break;
            }
            case FormBlockKind::multipleChoice: {
                const std::string v = names.empty() ? std::string() : value_of(first);
                std::optional<std::string> chosen;
                for (const auto& option : q.block->options) {
                    const std::string trimmed = text_format::trimmed(option);
                    // The copy holds a cleaned state name, so each option is cleaned the same way
                    // to find its wording again: "Yes (maybe)" matches the state Yes__maybe_.
                    if (form_design::clean_state(trimmed, "") == v) {
                        chosen = trimmed;
                        break;
                    }
                }
                // Off means nothing was chosen. Any other state without a matching option is
                // reported as it stands, so the answer isn't lost.
                out.push_back(chosen ? *chosen : v == "Off" ? std::string() : v);
                break;
            }
            default: out.push_back(names.empty() ? std::string() : value_of(first)); break;
        }
    }
    return out;
}

std::string responses_csv(const FormResponses& responses) {
    std::string out;
    auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) out += ',';
            out += csv_cell(cells[i]);
        }
        out += "\r\n";
    };
    line(responses.columns);
    for (const auto& row : responses.rows) {
        std::vector<std::string> cells = row.values;
        // An error row holds only the name, so it is widened to the header first. This puts the
        // message in the last column: with three columns, the name, an empty cell, then the
        // message.
        cells.resize(responses.columns.size());
        if (!row.error.empty() && !cells.empty()) cells.back() = "(couldn't read: " + row.error + ")";
        line(cells);
    }
    return out;
}

}  // namespace tavocore::form_builder
