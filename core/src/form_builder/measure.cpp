// Text widths in the two standard fonts of a built form, line breaking, and the
// heights the layout reserves for each block.
#include <algorithm>
#include <cmath>

#include "fill_sign.hpp"
#include "form_builder.hpp"
#include "lib/text_format.hpp"

namespace tavocore::form_builder {

// The layout learns here how wide a text is and how tall a block will be. Widths are summed as
// whole thousandths and become points only when compared with a limit. wrap turns them into lines,
// option_rows into rows of choices, and measure adds up lines, answer area and gaps. place draws
// with the same wrap, answer_height and option_rows but has its own line distances, so a height
// changed in measure needs the same change there.
std::uint32_t width_units(std::u32string_view text, bool bold) {
    std::uint32_t sum = 0;
    for (char32_t c : text) sum += fill_sign::helvetica_units(c, bold);
    return sum;
}

float width_at(std::uint32_t units, float size) { return size * static_cast<float>(units) / 1000; }

bool is_question(FormBlockKind kind) {
    switch (kind) {
        case FormBlockKind::title:
        case FormBlockKind::heading:
        case FormBlockKind::text:
        case FormBlockKind::pageBreak: return false;
        // A new kind counts as a question unless it is listed above.
        default: return true;
    }
}

std::string_view kind_name(FormBlockKind kind) {
    // Indexed by the enum's value, so the order must follow FormBlockKind exactly. build_form
    // stores these names in the PDF.
    static constexpr std::string_view names[] = {
        "Title",  "Heading",    "Text",           "ShortAnswer", "Paragraph", "Date",     "Number",   "Email",
        "Checkboxes", "MultipleChoice", "Dropdown", "Signature", "Initials", "Address", "PageBreak"};
    return names[static_cast<int>(kind)];
}

float text_width(std::string_view text, bool bold, float size) {
    return width_at(width_units(fill_sign::to_u32(text), bold), size);
}

std::vector<std::string> wrap(std::string_view text, bool bold, float size, float width) {
    std::vector<std::string> out;
    const std::u32string all = fill_sign::to_u32(text);
    const std::uint32_t space = fill_sign::helvetica_units(U' ', bold);
    auto emit = [&](std::u32string_view line) { out.push_back(fill_sign::to_utf8(line)); };
    std::size_t piece_start = 0;
    while (true) {
        // Without a further line feed, find returns npos and the minimum makes this the last
        // piece.
        const std::size_t piece_end = std::min(all.find(U'\n', piece_start), all.size());
        const std::u32string_view piece(all.data() + piece_start, piece_end - piece_start);
        // Running sums of thousandths keep the widths exact and the breaking linear.
        std::u32string line;
        std::uint32_t line_units = 0;
        std::size_t i = 0;
        while (i < piece.size()) {
            while (i < piece.size() && text_format::is_white_space(piece[i])) ++i;
            const std::size_t start = i;
            while (i < piece.size() && !text_format::is_white_space(piece[i])) ++i;
            if (i == start) break;
            const std::u32string_view word = piece.substr(start, i - start);
            const std::uint32_t word_units = width_units(word, bold);
            // A space counts only between two words, so runs of white space shrink to one and none
            // is left at the edges of a line.
            const std::uint32_t candidate = line.empty() ? word_units : line_units + space + word_units;
            if (width_at(candidate, size) <= width) {
                if (!line.empty()) line += U' ';
                line += word;
                line_units = candidate;
                continue;
            }
            if (!line.empty()) emit(line);
            line.clear();
            line_units = 0;
            // The word starts a fresh line and is cut only if it exceeds a whole one. At size 10
            // with 5.56-point letters and a width of 50, twenty letters split into 8, 8 and 4, and
            // the last four stay open for the next word.
            for (char32_t c : word) {
                const std::uint32_t next = line_units + fill_sign::helvetica_units(c, bold);
                // A character wider than the line is still taken when the line is empty, so no
                // empty line is emitted before it.
                if (width_at(next, size) > width && !line.empty()) {
                    emit(line);
                    line.assign(1, c);
                    line_units = fill_sign::helvetica_units(c, bold);
                } else {
                    line += c;
                    line_units = next;
                }
            }
        }
        // Emitted even when empty, which keeps blank lines and gives empty text its one line.
        emit(line);
        if (piece_end == all.size()) break;
        piece_start = piece_end + 1;
    }
    return out;
}

std::string label_text(std::string_view label) {
    std::string trimmed = text_format::trimmed(label);
    return trimmed.empty() ? std::string("Untitled question") : trimmed;
}

float answer_height(const FormBlock& block, float width) {
    switch (block.kind) {
        case FormBlockKind::paragraph:
            // 4 lines give 64 points; 0 counts as 2 and gives 36, and 50 counts as 20 and gives
            // 288.
            return 14 * static_cast<float>(std::clamp<std::uint32_t>(block.lines, 2, 20)) + 8;
        case FormBlockKind::checkboxes:
        case FormBlockKind::multipleChoice:
            // One row's height is kept even when no option has text.
            return std::fmax(18 * static_cast<float>(option_rows(block.options, width).size()), 18.0f);
        case FormBlockKind::signature: return 36;
        case FormBlockKind::initials: return 28;
        // The second row starts 40 points down and its captions have their baseline at 72.
        case FormBlockKind::address: return 74;
        default: return 22;
    }
}

float measure(const FormBlock& block, float width) {
    auto lines = [&](std::string_view text, bool bold, float size) {
        return static_cast<float>(wrap(text, bold, size, width).size());
    };
    switch (block.kind) {
        case FormBlockKind::title: return 24 * lines(block.label, true, 20) + 10;
        case FormBlockKind::heading: return 16 * lines(block.label, true, 13) + 14;
        case FormBlockKind::text: return 13.5f * lines(block.label, false, 10) + 10;
        case FormBlockKind::pageBreak: return 0;
        default: break;
    }
    const float help = text_format::trimmed(block.help).empty() ? 0 : 11 * lines(block.help, false, 8.5f);
    // A one-line short answer without help takes 13 + 0 + 4 + 22 + 14 = 53.
    return 13 * lines(label_text(block.label), true, 10) + help + 4 + answer_height(block, width) + 14;
}

std::vector<OptionRow> option_rows(const std::vector<std::string>& options, float width) {
    std::vector<OptionRow> rows;
    float x = 0;
    for (const auto& option : options) {
        std::string item = text_format::trimmed(option);
        if (item.empty()) continue;
        // The 16 points are the box and the gap before its text. An option too long for a row is
        // capped here and shortened when drawn.
        const float w = std::fmin(text_width(item, false, 10), width - 16);
        const float advance = w + 34;
        // The 18 points after an option separate it from the next, so they don't count at the end
        // of a row. In a width of 243, options 60 wide start at 0 and 94; a third at 188 would end
        // at 264 and opens a new row.
        if (rows.empty() || x + advance - 18 > width) {
            rows.emplace_back();
            x = 0;
        }
        rows.back().emplace_back(x, std::move(item));
        x += advance;
    }
    return rows;
}

}  // namespace tavocore::form_builder
