// Drawing each block of a questionnaire, planning its fields, and flowing the blocks
// over pages.
#include <algorithm>
#include <cmath>

#include "fill_sign.hpp"
#include "form_builder.hpp"
#include "lib/text_format.hpp"

namespace tavocore::form_builder {

namespace {

using text_format::shortest_number;
using forms::FieldKind;

// Blocks flow down each page in PDF coordinates, where y grows upwards and the cursor falls.
// lay_out asks measure how much room a block needs, opens a page or pairs two half-width
// questions, and calls place. That appends text operators to the last page, plans the fields and
// returns the y where the next block may start. One Names object serves the whole form, so field
// names stay unique across pages. The distances in place must agree with those in measure, or page
// breaks are decided on wrong heights.
constexpr Colour kBlack{0, 0, 0};
constexpr Colour kGrey{0.35f, 0.35f, 0.35f};
constexpr Colour kRed{0.75f, 0.1f, 0.1f};

// The margin applies left, right and at the top. The floor is the lowest y a block may reach
// before it moves to a new page, which keeps the footer's strip free.
constexpr float kMargin = 54;
constexpr float kGutter = 18;
constexpr float kFloor = 78;

const char* const kEllipsis = "\xe2\x80\xa6";

// Settings common to all planned fields; place adds the multiline flag, options or export value
// afterwards.
form_design::FieldDesign design(FieldKind kind, std::string name, const FormBlock& block) {
    form_design::FieldDesign d;
    d.kind = kind;
    d.name = std::move(name);
    d.required = block.required;
    d.font_size = 10;
    d.bordered = true;
    d.dropdown = true;
    return d;
}

// The option text, shortened with "…" to fit `room` (regular, 10 pt).
std::string fitted(const std::string& text, float room) {
    if (text_width(text, false, 10) <= room) return text;
    const std::u32string all = fill_sign::to_u32(text);
    // The ellipsis is counted with every character tried, so the result still fits once it is
    // appended. With a 10-point ellipsis, 5.56-point letters and a room of 30, three letters stay
    // (26.68) and a fourth would make 32.24. If not even one character fits, the ellipsis stands
    // alone.
    const std::uint32_t ellipsis = width_units(U"\u2026", false);
    std::uint32_t kept_units = 0;
    std::size_t kept = 0;
    for (; kept < all.size(); ++kept) {
        const std::uint32_t next = kept_units + width_units(std::u32string_view(&all[kept], 1), false);
        if (width_at(next + ellipsis, 10) > room) break;
        kept_units = next;
    }
    return fill_sign::to_utf8(std::u32string_view(all).substr(0, kept)) + kEllipsis;
}

}  // namespace

std::string Names::claim(const std::string& base) {
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = n == 1 ? base : base + " " + std::to_string(n);
        // Compared in lower case but returned as written: after "Name", the label "name" becomes
        // "name 2". A number already taken by another label is skipped, and the returned name is
        // recorded at once.
        if (taken_.insert(text_format::lower_case(candidate)).second) return candidate;
    }
}

// x and y give the start of the baseline. Each call is a complete text object with its own font
// and colour, so the strings can be joined in any order.
std::string text_op(std::string_view text, bool bold, const Colour& colour, float x, float y, float size) {
    return "BT /" + std::string(bold ? "B" : "F") + " " + shortest_number(size) + " Tf " +
           shortest_number(colour.red) + " " + shortest_number(colour.green) + " " + shortest_number(colour.blue) +
           " rg " + shortest_number(x) + " " + shortest_number(y) + " Td (" + fill_sign::winansi_literal(text) +
           ") Tj ET\n";
}

std::string clean(std::string_view text) {
    std::u32string spaced;
    for (char32_t c : fill_sign::to_u32(text)) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        // A dot separates the levels of a PDF field name, so it can't stay inside one. "1. Name:"
        // becomes "1  Name:", then "1 Name:" once the words are rejoined, and finally "1 Name".
        spaced += control || c == U'.' ? U' ' : c;
    }
    std::u32string joined;
    for (std::size_t i = 0; i < spaced.size();) {
        while (i < spaced.size() && text_format::is_white_space(spaced[i])) ++i;
        const std::size_t start = i;
        while (i < spaced.size() && !text_format::is_white_space(spaced[i])) ++i;
        if (i == start) break;
        if (!joined.empty()) joined += U' ';
        joined.append(spaced, start, i - start);
    }
    while (!joined.empty() && (joined.back() == U' ' || joined.back() == U':' || joined.back() == U'?'))
        joined.pop_back();
    // Counts code points, not UTF-8 bytes, so no character is cut in half.
    if (joined.size() > 60) joined.resize(60);
    return fill_sign::to_utf8(joined);
}

float place(Layout& layout, Names& names, std::uint32_t index, const FormBlock& block, std::uint32_t page, float x,
            float top, float width) {
    // Stays valid throughout, because pages are added only by lay_out. `page` must be the index of
    // this last page, or fields and drawing would part.
    std::string& content = layout.pages.back();
    float y = top;
    auto draw = [&](std::string_view text, bool bold, const Colour& colour, float size, float at_x, float at_y) {
        content += text_op(text, bold, colour, at_x, at_y, size);
    };
    // `before` is the drop from a line's top to its baseline and `after` the rest of its height;
    // their sum is the line height measure uses, such as 20 + 4 = 24 for a title.
    auto lines = [&](std::string_view text, bool bold, float size, const Colour& colour, float before, float after) {
        for (const auto& line : wrap(text, bold, size, width)) {
            y -= before;
            draw(line, bold, colour, size, x, y);
            y -= after;
        }
    };
    switch (block.kind) {
        case FormBlockKind::title:
            lines(block.label, true, 20, kBlack, 20, 4);
            return y - 10;
        case FormBlockKind::heading:
            lines(block.label, true, 13, kBlack, 13, 3);
            // The rule lies 2 points below the last line's lower edge. The q and Q around it keep
            // its grey and line width from affecting later drawing.
            content += "q 0.6 G 0.75 w " + shortest_number(x) + " " + shortest_number(y - 2) + " m " +
                       shortest_number(x + width) + " " + shortest_number(y - 2) + " l S Q\n";
            return y - 12;
        case FormBlockKind::text:
            lines(block.label, false, 10, kGrey, 10, 3.5f);
            return y - 10;
        case FormBlockKind::pageBreak: return top;
        default: break;
    }

    const std::string label = label_text(block.label);
    const auto label_lines = wrap(label, true, 10, width);
    for (std::size_t i = 0; i < label_lines.size(); ++i) {
        y -= 10;
        draw(label_lines[i], true, kBlack, 10, x, y);
        // The star follows the last line of a wrapped label only.
        if (block.required && i + 1 == label_lines.size())
            draw(" *", true, kRed, 10, x + text_width(label_lines[i], true, 10), y);
        y -= 3;
    }
    if (!text_format::trimmed(block.help).empty()) lines(block.help, false, 8.5f, kGrey, 8.5f, 2.5f);

    // Counts labelled questions too, so a third question without a usable label is named "Question
    // 3" even when the first two have names of their own.
    ++names.questions;
    std::string base = clean(label);
    if (base.empty() || base == "Untitled question") base = "Question " + std::to_string(names.questions);
    // The same function measure calls, so the area left free here is the one reserved there.
    const float h = answer_height(block, width);
    y -= 4;

    // Rectangles start at their lower left corner, hence the height taken off y in the calls
    // below. The block index lets build_form file the field's name under its question.
    auto plan = [&](form_design::FieldDesign d, const Rect& rect) {
        layout.fields.push_back({std::move(d), index, rect, page});
    };
    switch (block.kind) {
        case FormBlockKind::shortAnswer:
        case FormBlockKind::email:
            plan(design(FieldKind::Text, names.claim(base), block), {x, y - 22, width, 22});
            break;
        case FormBlockKind::date:
        case FormBlockKind::number:
            plan(design(FieldKind::Text, names.claim(base), block), {x, y - 22, std::fmin(width, 170.0f), 22});
            break;
        case FormBlockKind::paragraph: {
            auto d = design(FieldKind::Text, names.claim(base), block);
            d.multiline = true;
            plan(std::move(d), {x, y - h, width, h});
            break;
        }
        case FormBlockKind::signature:
            plan(design(FieldKind::Signature, names.claim(base), block), {x, y - 36, std::fmin(width, 260.0f), 36});
            break;
        case FormBlockKind::initials:
            plan(design(FieldKind::Signature, names.claim(base), block), {x, y - 28, 70, 28});
            break;
        case FormBlockKind::dropdown: {
            auto d = design(FieldKind::Choice, names.claim(base), block);
            float widest = 0;
            for (const auto& option : block.options) {
                std::string item = text_format::trimmed(option);
                if (item.empty()) continue;
                widest = std::fmax(widest, text_width(item, false, 10));
                d.options.push_back(std::move(item));
            }
            // A dropdown with only blank options still gets one entry to show.
            if (d.options.empty()) d.options.push_back("Choose\xe2\x80\xa6");
            // 40 points are added to the widest option, with at least 140 and at most the column:
            // 80 gives 140, 200 gives 240, and 220 in a 243-point column gives 243.
            plan(std::move(d), {x, y - 22, std::fmin(std::fmax(widest + 40, 140.0f), width), 22});
            break;
        }
        case FormBlockKind::checkboxes:
        case FormBlockKind::multipleChoice: {
            const bool radio = block.kind == FormBlockKind::multipleChoice;
            // Radio buttons form one field, so the name is claimed once for the group and the
            // export value tells the options apart. Each checkbox claims its own name, made of
            // question and option.
            const std::string group = radio ? names.claim(base) : std::string();
            float row_top = y;
            for (const auto& row : option_rows(block.options, width)) {
                for (const auto& [offset, option] : row) {
                    // Only the drawn text is shortened; the name and export value are made from
                    // the full option. The text starts 16 points in, 5 beyond the 11-point box.
                    draw(fitted(option, width - 16), false, kBlack, 10, x + offset + 16, row_top - 12);
                    auto d = radio ? design(FieldKind::Radio, group, block)
                                   : design(FieldKind::Checkbox, names.claim(base + " - " + clean(option)), block);
                    d.export_value = radio ? option : "Yes";
                    plan(std::move(d), {x + offset, row_top - 14, 11, 11});
                }
                row_top -= 18;
            }
            break;
        }
        case FormBlockKind::address: {
            struct Item {
                float x, width;
                const char* caption;
                const char* suffix;
            };
            // City takes what state, ZIP and two 8-point gaps leave. A width of 504 gives 60, 90
            // and 338; a half column of 243 gives 40, 64 and 123.
            const float state = std::clamp(0.12f * width, 40.0f, 60.0f);
            const float zip = std::clamp(0.18f * width, 64.0f, 90.0f);
            const float city = width - state - zip - 16;
            const std::vector<std::pair<float, std::vector<Item>>> rows{
                {y, {{x, width, "Street address", "Street"}}},
                {y - 40,
                 {{x, city, "City", "City"},
                  {x + city + 8, state, "State", "State"},
                  {x + city + 8 + state + 8, zip, "ZIP code", "ZIP"}}}};
            for (const auto& [row_top, items] : rows)
                for (const Item& item : items) {
                    draw(item.caption, false, kGrey, 8.5f, item.x, row_top - 32);
                    plan(design(FieldKind::Text, names.claim(base + " - " + item.suffix), block),
                         {item.x, row_top - 22, item.width, 22});
                }
            break;
        }
        default: break;
    }
    return y - h - 14;
}

Layout lay_out(const FormSpec& spec) {
    // A 612-point page gives a full width of 504 and halves of 243, the right one starting at 54 +
    // 243 + 18 = 315.
    const float full = spec.page.width - 2 * kMargin;
    const float half = (spec.page.width - 2 * kMargin - kGutter) * 0.5f;
    const float right_x = kMargin + half + kGutter;
    const float top = spec.page.height - kMargin;
    auto half_width = [](const FormBlock& b) { return is_question(b.kind) && b.half; };

    Layout layout;
    Names names;
    float y = top;
    // While a left half waits for its partner (`open`), pair_top is the top both share and
    // last_bottom is where the left one ended.
    float last_bottom = top;
    float pair_top = top;
    bool open = false;
    const auto& blocks = spec.blocks;
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
        const FormBlock& block = blocks[i];
        auto page = [&] { return static_cast<std::uint32_t>(layout.pages.size() - 1); };
        if (block.kind == FormBlockKind::pageBreak) {
            // An unpaired left half leaves y at its top, so the cursor must first move below it. A
            // break on a page with nothing placed yet adds no page, so repeated breaks don't pile
            // up.
            if (open) y = last_bottom;
            if (y < top) {
                layout.pages.emplace_back();
                y = top;
            }
            open = false;
            continue;
        }
        const bool is_half = half_width(block);
        if (is_half && open) {
            const float bottom = place(layout, names, i, block, page(), right_x, pair_top, half);
            layout.places.push_back({i, page(), {right_x, bottom, half, pair_top - bottom}});
            // The next block starts below the lower of the two: bottoms at 600 and 580 continue at
            // 580.
            y = std::fmin(last_bottom, bottom);
            open = false;
            continue;
        }

        float base = open ? last_bottom : y;
        const float width = is_half ? half : full;
        const bool heading = block.kind == FormBlockKind::heading;
        float need = measure(block, width) + (heading ? 10.0f : 0.0f);
        if (heading || block.kind == FormBlockKind::text) {
            // Keep a heading or text with what follows, up to the first question.
            for (std::size_t j = i + 1; j < blocks.size() && blocks[j].kind != FormBlockKind::pageBreak; ++j) {
                // A one-line heading (30, plus 10 above), a one-line text (23.5) and a short
                // answer without help (53) need 116.5, so they move to a new page when the cursor
                // is below 194.5.
                need += measure(blocks[j], half_width(blocks[j]) ? half : full);
                if (is_question(blocks[j].kind)) break;
            }
        }
        // At the top of a page a block is placed whatever its height, since another page would
        // offer no more room.
        if (base < top && base - need < kFloor) {
            layout.pages.emplace_back();
            base = top;
        }
        const float block_top = heading && base < top ? base - 10 : base;
        const float bottom = place(layout, names, i, block, page(), kMargin, block_top, width);
        layout.places.push_back({i, page(), {kMargin, bottom, width, block_top - bottom}});
        last_bottom = bottom;
        if (is_half) {
            open = true;
            pair_top = block_top;
            y = block_top;
        } else {
            open = false;
            y = bottom;
        }
    }
    return layout;
}

std::vector<FormBlockPlace> form_layout(const FormSpec& spec) { return lay_out(spec).places; }

}  // namespace tavocore::form_builder
