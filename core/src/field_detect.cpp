/*
 * Finds places on PDF pages that look like form fields and proposes a kind, rectangle and name for
 * each. detect_form_fields walks the pages; detect_on_page renders one, reduces it to a mask of
 * dark pixels plus a list of words, and analyse looks in these for enclosed light regions, rules
 * to write on and small circles. Pixel rows count downward from the top, while word and field
 * rectangles are in points with y upward, as the page is displayed. Results are turned back into
 * page coordinates before the driver drops overlaps with existing fields and makes names unique.
 */
#include "field_detect.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "fill_sign.hpp"
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"

namespace tavocore::field_detect {

namespace {

// Rectangles are anchored at their lower left corner with y upward, so the top edge is the larger
// y.
float right(const Rect& r) { return r.x + r.width; }
float top(const Rect& r) { return r.y + r.height; }
float area(const Rect& r) { return r.width * r.height; }

// Coordinates are compared through forms::total_order_key, so the sorts and the searches for a
// lowest or highest edge share one order.
bool total_less(float a, float b) { return forms::total_order_key(a) < forms::total_order_key(b); }

// Counts letters and the three Unicode number classes, so a fraction sign such as ½ passes as well
// as a plain digit.
bool is_alphanumeric(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The C0 controls, delete and the C1 controls; page_words treats them as word breaks.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool has_alphanumeric(const std::string& text) {
    const auto u = fill_sign::to_u32(text);
    return std::any_of(u.begin(), u.end(), is_alphanumeric);
}

// Takes labels in order of preference and gives the empty string when none is present. The
// arguments are evaluated before the call, so each lookup runs even if the first one succeeds.
std::string first_of(std::initializer_list<std::optional<std::string>> labels) {
    for (const auto& label : labels)
        if (label) return *label;
    return {};
}

// ---- Pixels ----

bool dark_at(const PageModel& page, std::int64_t column, std::int64_t row) {
    // Outside the bitmap counts as light, so scans may step over an edge without checking first.
    if (column < 0 || row < 0 || column >= page.width || row >= page.height) return false;
    return page.dark[static_cast<std::size_t>(row) * page.width + static_cast<std::size_t>(column)] != 0;
}

// Dark pixels in rows [row_begin, row_end) and columns [column_begin, column_end),
// the window clamped to the bitmap.
std::uint64_t count_dark(const PageModel& page, std::int64_t row_begin, std::int64_t row_end,
                         std::int64_t column_begin, std::int64_t column_end) {
    // A window that lies outside the bitmap or is inverted ends up with no rows or columns and
    // counts 0.
    row_begin = std::max<std::int64_t>(row_begin, 0);
    column_begin = std::max<std::int64_t>(column_begin, 0);
    row_end = std::min<std::int64_t>(row_end, page.height);
    column_end = std::min<std::int64_t>(column_end, page.width);
    std::uint64_t count = 0;
    for (std::int64_t row = row_begin; row < row_end; ++row) {
        const std::uint8_t* line = page.dark.data() + static_cast<std::size_t>(row) * page.width;
        // The mask holds just 0 and 1, so adding the values counts the dark pixels.
        for (std::int64_t column = column_begin; column < column_end; ++column) count += line[column];
    }
    return count;
}

float f(std::int64_t value) { return static_cast<float>(value); }

// A pixel rectangle by its edges as a display rectangle.
Rect display_rect(const PageModel& page, float left, float top_edge, float right_edge, float bottom) {
    // Divides by pixels per point and flips the vertical axis: at scale 2 on a page 792 points
    // high, a bottom edge at row 200 becomes y = 692.
    const float s = page.scale;
    return {left / s, page.display_height - bottom / s, (right_edge - left) / s, (bottom - top_edge) / s};
}

// ---- Round buttons ----

struct Run {
    std::int64_t length = 0;
    std::int64_t end = 0;  // the coordinate of the run's last dark pixel
};

// The dark run met within five pixels of (column, row) going in direction (dc, dr).
Run run_from(const PageModel& page, std::int64_t column, std::int64_t row, int dc, int dr) {
    // Tries the starting pixel and the four after it. The light regions come from the grown mask
    // and so stop short of the real ink; the search has to cross that gap.
    for (int k = 0; k < 5; ++k, column += dc, row += dr) {
        if (column < 0 || row < 0 || column >= page.width || row >= page.height) break;
        if (!dark_at(page, column, row)) continue;
        Run run;
        while (dark_at(page, column, row)) {
            ++run.length;
            run.end = dc != 0 ? column : row;
            column += dc;
            row += dr;
        }
        return run;
    }
    // Length 0 tells the caller that no ink was met.
    return {};
}

// Whether the light region is the inside of an empty, thin, free-standing circle.
bool radio_circle(const PageModel& page, const Blob& b, const Rect& outer) {
    const std::int64_t x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
    const std::int64_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // The middle must be nearly empty: q is 30 % of the shorter side, so a region 20 pixels across
    // is tested in a 13 × 13 window, and six dark pixels there mean it is filled or marked.
    const std::int64_t q = std::max<std::int64_t>(3 * std::min(x1 - x0 + 1, y1 - y0 + 1) / 10, 1);
    if (count_dark(page, cy - q, cy + q + 1, cx - q, cx + q + 1) >= 6) return false;

    // The round inside of a letter such as O passes the shape test, but the text layer has a word
    // at that place.
    for (const Word& word : page.words)
        if (overlaps(word.rect, outer) && has_alphanumeric(word.text)) return false;

    // Measures the outline outward from the middle of each side; a side without ink means the ring
    // is not closed there.
    const Run right_run = run_from(page, x1, cy, 1, 0);
    const Run left_run = run_from(page, x0, cy, -1, 0);
    const Run lower_run = run_from(page, cx, y1, 0, 1);
    const Run upper_run = run_from(page, cx, y0, 0, -1);
    if (!right_run.length || !left_run.length || !lower_run.length || !upper_run.length) return false;

    const float s = page.scale;
    // The runs end on the outermost ink, so this is the full diameter, taken along the wider of
    // the two axes.
    const float outer_extent = f(std::max(right_run.end - left_run.end + 1, lower_run.end - upper_run.end + 1));
    const float mean = f(right_run.length + left_run.length + lower_run.length + upper_run.length) / 4;
    // The outline may be 12 % of the diameter or two points thick, whichever is more: at scale 2 a
    // ring 24 pixels wide may average 4 pixels, since 2.88 is less.
    if (mean > std::max(0.12f * outer_extent, 2 * s)) return false;

    // A strip beside the circle, a quarter of its diameter or at least two points wide, must hold
    // no ink on either side. Circles drawn tightly among other marks are left out this way.
    const auto m = static_cast<std::int64_t>(std::floor(std::max(0.25f * outer_extent, 2 * s)));
    const std::int64_t rows_begin = upper_run.end, rows_end = lower_run.end + 1;
    return count_dark(page, rows_begin, rows_end, right_run.end + 1, right_run.end + 1 + m) == 0 &&
           count_dark(page, rows_begin, rows_end, left_run.end - m, left_run.end) == 0;
}

// ---- Boxes ----

struct Contents {
    // The rows and the column mean something only when count is above 0.
    std::uint64_t count = 0;
    std::int64_t first_row = 0;
    std::int64_t last_row = 0;
    std::int64_t last_column = 0;
};

Contents contents_of(const PageModel& page, const Blob& b) {
    Contents c;
    // Leaves out two pixels along each side of the region, so traces of the border are not taken
    // for contents. With right = 100 the last column looked at is 98.
    const std::int64_t row_end = std::min<std::int64_t>(std::int64_t{b.bottom} - 1, page.height);
    const std::int64_t column_end = std::min<std::int64_t>(std::int64_t{b.right} - 1, page.width);
    for (std::int64_t row = std::int64_t{b.top} + 2; row < row_end; ++row) {
        for (std::int64_t column = std::int64_t{b.left} + 2; column < column_end; ++column) {
            if (!dark_at(page, column, row)) continue;
            // Rows are visited downward, so the first hit fixes first_row and later hits simply
            // overwrite last_row; columns start over in each row and need the maximum.
            if (c.count == 0) c.first_row = row;
            c.last_row = row;
            c.last_column = std::max(c.last_column, column);
            ++c.count;
        }
    }
    return c;
}

// A box whose only contents is a downward triangle at its right end.
bool dropdown(const PageModel& page, const Blob& b) {
    const std::int64_t x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
    // The same two-pixel inset as in contents_of. The caller has checked that the box is large
    // enough for the column scans below.
    const std::int64_t row_begin = y0 + 2, row_end = y1 - 1;
    auto holds = [&](std::int64_t column) { return count_dark(page, row_begin, row_end, column, column + 1) > 0; };

    // Looks from the right end for the last column with ink, which becomes the right side of the
    // supposed arrow.
    std::int64_t r = -1;
    for (std::int64_t column = x1 - 1; column >= x0 + 3; --column)
        if (holds(column)) {
            r = column;
            break;
        }
    if (r < 0) return false;
    // Then goes on left to the first empty column, so the arrow covers columns l + 1 to r. If no
    // gap is found, l stays at the inset and the width limits decide.
    std::int64_t l = x0 + 2;
    for (std::int64_t column = r - 1; column >= x0 + 3; --column)
        if (!holds(column)) {
            l = column;
            break;
        }
    // Ink further left means the box holds text or a drawing as well, not just an arrow.
    if (count_dark(page, row_begin, row_end, x0 + 2, l + 1) > 0) return false;

    const float s = page.scale;
    const float width = f(r - l);
    // The arrow must end within 12 points of the right edge, be at least 3 points wide, and be no
    // wider than the box is high or 8 points, whichever is more.
    if (f((x1 - 1) - r) > 12 * s) return false;
    if (width < 3 * s || width > std::max(f(y1 - y0 + 1), 8 * s)) return false;
    const auto rows = dropdown_arrow(page, row_begin, row_end, l + 1, r);
    // A downward triangle starts wide and ends narrow. For a width of 10, rows of 10, 8, 6, 4 and
    // 2 pass: 10 ≥ 7, 2 ≤ 4.5 and 5 rows ≤ 11; an upward one fails at its first row.
    return rows.size() >= 2 && f(rows.front()) >= 0.7f * width && f(rows.back()) <= 0.45f * width &&
           f(static_cast<std::int64_t>(rows.size())) <= 1.1f * width;
}

// The free part of a box with printed text inside: below the text, or right of it.
std::optional<Candidate> inner_text(const PageModel& page, const Blob& b, const Contents& c, const Rect& outer) {
    const float s = page.scale;
    const float x0 = f(b.left), y0 = f(b.top), x1 = f(b.right), y1 = f(b.bottom);
    const float wpx = x1 - x0 + 1, hpx = y1 - y0 + 1;
    const float ct = f(c.first_row), cb = f(c.last_row), cr = f(c.last_column);
    Rect rect;
    // Text in the upper half leaves the space below it, if 14 points remain after a gap of 4. At
    // scale 2, with box rows 100 to 199 and text rows 104 to 120, (199 − 120 − 8) / 2 = 35.5
    // points remain, and the field spans rows 128 to 201.
    if (hpx >= (cb - ct) * 2.5f && y0 + 0.5f * hpx > cb && (y1 - cb - 4 * s) / s >= 14)
        rect = display_rect(page, x0 - 1, cb + 4 * s, x1 + 2, y1 + 2);
    else if (x0 + 0.6f * wpx > cr && (x1 - cr - 4 * s) / s >= 36)
        rect = display_rect(page, cr + 4 * s, y0 - 1, x1 + 2, y1 + 2);
    else
        return std::nullopt;
    // The printed text itself becomes the label. A free part higher than 36 points takes several
    // lines; the 36.5 points of rows 128 to 201 at scale 2 just do.
    return Candidate{rect, FieldKind::Text, first_of({label_inside(page.words, outer)}), rect.height > 36};
}

// Sorts one enclosed light region into at most one result: circles go to their own list for
// grouping later, the other kinds become candidates. The tests run from small shapes to large
// ones, and each matching size class returns, so a rejected small box is not tried again as a text
// field.
void classify(const PageModel& page, const Blob& b, std::vector<Candidate>& candidates, std::vector<Rect>& circles) {
    const std::int64_t x0 = b.left, y0 = b.top, x1 = b.right, y1 = b.bottom;
    const std::int64_t wpx = x1 - x0 + 1, hpx = y1 - y0 + 1;
    const float s = page.scale;
    const float w = f(wpx) / s, h = f(hpx) / s;
    // The share of its bounding rectangle that the region covers. A circle covers π / 4, about
    // 0.785, and an empty rectangle close to 1, which is what the 0.6 and 0.8 limits below tell
    // apart.
    const float fill = static_cast<float>(b.count) / (f(wpx) * f(hpx));
    // Sizes are in points from here on. Regions above half the page area are taken as frames or
    // table backgrounds rather than fields.
    if (!(w >= 5 && h >= 5 && w * h <= page.display_width * page.display_height / 2)) return;

    // The region lost one pixel on each side to grown(); adding a further point makes `outer` take
    // in the border line, while `inner` below puts back just a single pixel.
    const float p = s + 1;
    const Rect outer = display_rect(page, f(x0) - p, f(y0) - p, f(x1) + 1 + p, f(y1) + 1 + p);
    const Rect inner = display_rect(page, f(x0) - 1, f(y0) - 1, f(x1) + 2, f(y1) + 2);

    if (fill >= 0.6f && fill < 0.8f && w <= 20 && h <= 20 && w / h >= 0.8f && w / h <= 1.25f) {
        if (radio_circle(page, b, outer)) circles.push_back(outer);
        return;
    }
    if (fill < 0.8f) return;

    // Fewer than six dark pixels count as specks, and the box as empty.
    const Contents contents = contents_of(page, b);
    const bool has_contents = contents.count >= 6;
    // Small and roughly square, up to 24 points a side. The label is sought on the right first,
    // where the text of a checkbox mostly stands; a box that already holds something is dropped.
    if (w <= 24 && h <= 24 && w / h >= 0.7f && w / h <= 1.43f) {
        if (!has_contents)
            candidates.push_back({outer, FieldKind::Checkbox,
                                  first_of({label_right(page.words, outer), label_left(page.words, outer)}), false});
        return;
    }
    if (!(w >= 36 && h >= 10 && h <= 400)) return;
    // The position checks make sure that the inset scans in dropdown have something to look at.
    // Boxes above 40 points are not considered for an arrow.
    if (has_contents && h <= 40 && y0 + 4 < y1 - 1 && x0 + 6 < x1 - 1 && dropdown(page, b)) {
        candidates.push_back({inner, FieldKind::Choice,
                              first_of({label_left(page.words, outer), label_above(page.words, outer)}), false});
        return;
    }
    // Printed text inside: the box counts only if inner_text finds enough room beside or below it.
    if (has_contents) {
        if (auto candidate = inner_text(page, b, contents, outer)) candidates.push_back(std::move(*candidate));
        return;
    }
    candidates.push_back({inner, FieldKind::Text,
                          first_of({label_left(page.words, outer), label_above(page.words, outer)}),
                          inner.height > 36});
}

// ---- Words ----

struct PageFrame {
    // The visible box of the page in its own unrotated coordinates: origin, width and height.
    float ox = 0, oy = 0, width = 0, height = 0;
    int quarter = 0;  // clockwise quarter turns
};

// Takes a point relative to the box origin. On a 612 × 792 page turned once clockwise, (100, 700)
// moves to (700, 612 − 100) = (700, 512).
std::pair<float, float> to_display(const PageFrame& frame, float x, float y) {
    switch (frame.quarter) {
        case 1: return {y, frame.width - x};
        case 2: return {frame.width - x, frame.height - y};
        case 3: return {frame.height - y, x};
        default: return {x, y};
    }
}

// The inverse of to_display, with the origin added back: (700, 512) on the same page gives (612 −
// 512, 700) = (100, 700). A change to one switch needs the matching change in the other.
std::pair<float, float> to_page(const PageFrame& frame, float x, float y) {
    switch (frame.quarter) {
        case 1: return {frame.ox + frame.width - y, frame.oy + x};
        case 2: return {frame.ox + frame.width - x, frame.oy + frame.height - y};
        case 3: return {frame.ox + y, frame.oy + frame.height - x};
        default: return {frame.ox + x, frame.oy + y};
    }
}

// Builds a rectangle from two opposite corners in either order, because a rotation can turn the
// lower left corner into another one.
Rect spanned(std::pair<float, float> a, std::pair<float, float> b) {
    return {std::min(a.first, b.first), std::min(a.second, b.second), std::fabs(b.first - a.first),
            std::fabs(b.second - a.second)};
}

Rect united(const Rect& a, const Rect& b) {
    const float x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(right(a), right(b)) - x, std::max(top(a), top(b)) - y};
}

// Joins PDFium's characters into words in the order the text layer lists them. A page whose text
// can't be loaded gives no words, and detection goes on with the pixels alone.
std::vector<Word> page_words(const library::Pdfium& api, FPDF_PAGE page, const PageFrame& frame) {
    std::vector<Word> words;
    library::TextPage text(api.FPDFText_LoadPage(page), {&api});
    if (!text) return words;
    std::u32string current;
    Rect current_rect;
    auto finish = [&] {
        // Does nothing without a word under way, so several breaks in a row produce no empty
        // words.
        if (current.empty()) return;
        words.push_back({fill_sign::to_utf8(current), current_rect});
        current.clear();
    };
    const int count = api.FPDFText_CountChars(text.get());
    for (int i = 0; i < count; ++i) {
        const unsigned code = api.FPDFText_GetUnicode(text.get(), i);
        // Skips surrogates and values past the last code point, which can't be encoded as UTF-8.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
        FS_RECTF box{};
        if (!api.FPDFText_GetLooseCharBox(text.get(), i, &box)) continue;
        const auto c = static_cast<char32_t>(code);
        // Moves the box to the visible origin before turning it, as to_display expects.
        const float x0 = box.left - frame.ox, y0 = box.bottom - frame.oy;
        const float x1 = x0 + std::fabs(box.right - box.left), y1 = y0 + std::fabs(box.top - box.bottom);
        const Rect r = spanned(to_display(frame, x0, y0), to_display(frame, x1, y1));
        if (text_format::is_white_space(c) || is_control(c)) {
            finish();
            continue;
        }
        // A character continues the word if its bottom is within half a character height of the
        // word's and the gap is below 0.6 of its own height: 12 points high allows a gap under
        // 7.2. Heights below 4 points are taken as 4.
        if (!current.empty() && std::fabs(current_rect.y - r.y) < 0.5f * std::max(current_rect.height, r.height) &&
            r.x - right(current_rect) < 0.6f * std::max(r.height, 4.0f)) {
            current += c;
            current_rect = united(current_rect, r);
            continue;
        }
        finish();
        current = c;
        current_rect = r;
    }
    // The last word has no break after it and would be lost without this.
    finish();
    return words;
}

// ---- Labels ----

using WordRefs = std::vector<const Word*>;

// Keeps pointers into `words`, so that vector must outlive the result and stay unchanged; the
// order is kept too.
template <typename Keep>
WordRefs select(const std::vector<Word>& words, Keep keep) {
    WordRefs out;
    for (const Word& w : words)
        if (keep(w.rect)) out.push_back(&w);
    return out;
}

void sort_by_x(WordRefs& refs) {
    std::stable_sort(refs.begin(), refs.end(), [](const Word* a, const Word* b) { return total_less(a->rect.x, b->rect.x); });
}

// The line of candidates nearest above, left to right.
std::optional<std::string> nearest_line_above(WordRefs refs) {
    if (refs.empty()) return std::nullopt;
    // With y upward, the lowest of the words above a field is the one nearest to it; words within
    // 3 points of it form the same line.
    float lowest = refs.front()->rect.y;
    for (const Word* w : refs)
        if (total_less(w->rect.y, lowest)) lowest = w->rect.y;
    std::erase_if(refs, [&](const Word* w) { return !(w->rect.y - lowest < 3); });
    sort_by_x(refs);
    return phrase(refs, false);
}

// The line must start between 2 points under the top edge and 16 points over it. Both reaches are
// measured from the left edge of the rectangle, not one from each side.
std::optional<std::string> above(const std::vector<Word>& words, const Rect& r, float reach_left, float reach_right) {
    return nearest_line_above(select(words, [&](const Rect& w) {
        return top(r) - 2 <= w.y && w.y <= top(r) + 16 && right(w) > r.x - reach_left && w.x < r.x + reach_right;
    }));
}

// ---- Rules ----

std::vector<Blob> merged(std::vector<Blob> kept, float s) {
    // The order by top and then left puts the pieces of a broken rule next to each other, so
    // comparing with the last result is enough.
    std::stable_sort(kept.begin(), kept.end(), [](const Blob& a, const Blob& b) {
        return std::pair(a.top, a.left) < std::pair(b.top, b.left);
    });
    std::vector<Blob> out;
    for (const Blob& line : kept) {
        if (!out.empty()) {
            Blob& last = out.back();
            const auto top_gap = std::int64_t{line.top} - std::int64_t{last.top};
            // Joins pieces at most 3 points apart whose tops differ by up to 2 pixels: at scale 2,
            // a piece ending at column 100 joins one starting at 106 but not at 107. The first
            // piece's top stays, so the tolerance doesn't drift along the line.
            if (top_gap >= -2 && top_gap <= 2 && f(std::int64_t{line.left} - std::int64_t{last.right}) <= 3 * s &&
                line.left > last.left) {
                last.right = std::max(last.right, line.right);
                last.bottom = std::max(last.bottom, line.bottom);
                last.count += line.count;
                continue;
            }
        }
        out.push_back(line);
    }
    return out;
}

std::optional<Candidate> underline(const PageModel& page, const Blob& line) {
    const float s = page.scale;
    const std::int64_t x0 = line.left, y0 = line.top, x1 = line.right, y1 = line.bottom;
    const std::int64_t width = x1 + 1 - x0;

    // Counts the rows above the rule that are free to write in, up to 22 points. A row ends the
    // count when more than 3 % of the rule's width is dark, so single specks don't.
    const auto reach = static_cast<std::int64_t>(std::floor(22 * s));
    std::int64_t free_rows = 0;
    for (std::int64_t row = y0 - 1; row >= 0 && free_rows < reach; --row, ++free_rows)
        if (f(static_cast<std::int64_t>(count_dark(page, row, row + 1, x0, x1 + 1))) > 0.03f * f(width)) break;
    if (f(free_rows) / s < 9) return std::nullopt;

    // The field leaves a point of air under the text above it and is at most 18 points high: at
    // scale 2, 44 free rows give min(42, 36) = 36 pixels.
    const float hp = std::min(f(free_rows) - s, 18 * s);
    // The field stands on the rule: its lower edge is the rule's upper edge.
    const Rect rect{f(x0) / s, page.display_height - f(y0) / s, f(width) / s, hp / s};

    const auto floor_of = [](float v) { return static_cast<std::int64_t>(std::floor(v)); };
    // Looks for ink in a band from 150 to 2 points left of the rule, as high as the field, where a
    // printed label would be.
    const bool nothing_left =
        count_dark(page, y0 - floor_of(hp), y1 + 1, x0 - floor_of(150 * s), x0 - floor_of(2 * s)) < 9;
    // The strip from 2 to 14 points under the rule, where a caption such as a signature line's
    // would stand.
    const bool nothing_below = count_dark(page, y1 + floor_of(2 * s), y1 + floor_of(14 * s), x0, x1 + 1) < 9;
    // A rule with nothing on its left is taken for a separator when it spans more than 85 % of the
    // page or has no caption either.
    if (nothing_left && (f(width) / s > 0.85f * page.display_width || nothing_below)) return std::nullopt;

    // Reaches from about the rule down to 14 points below it, so label_inside can pick up the
    // words of the caption.
    const Rect caption{f(x0) / s, page.display_height - f(y1 + floor_of(14 * s)) / s, f(width) / s,
                       (2 * s + f(floor_of(14 * s)) - f(floor_of(2 * s))) / s};
    std::string label = first_of({label_left(page.words, rect), label_inside(page.words, caption),
                                  label_above(page.words, rect)});
    // The bare word must match in full, so "Design" doesn't make a signature field, while
    // "Signature of applicant" and "Signed by" do.
    const std::string lower = text_format::lower_case(label);
    const bool signature =
        lower == "sign" || lower.find("signature") != std::string::npos || lower.starts_with("signed");
    return Candidate{rect, signature ? FieldKind::Signature : FieldKind::Text, std::move(label), false};
}

// ---- Radio groups ----

bool horizontal(const std::vector<Rect>& group) {
    // A group of one passes both this test and vertical(), so its second member decides whether it
    // becomes a row or a column.
    return std::all_of(group.begin(), group.end(), [&](const Rect& m) {
        return std::fabs(m.y - group.front().y) < 0.6f * group.front().height;
    });
}

bool vertical(const std::vector<Rect>& group) {
    return std::all_of(group.begin(), group.end(),
                       [&](const Rect& m) { return std::fabs(m.x - group.front().x) <= 4; });
}

}  // namespace

// ---- Masks and regions ----

std::vector<std::uint8_t> grown(std::span<const std::uint8_t> dark, std::uint32_t width, std::uint32_t height) {
    const std::size_t n = std::size_t{width} * height;
    // An undersized mask gives an empty result, in which blobs then finds no regions.
    if (dark.size() < n) return {};
    // A 3 × 3 dilation done as a row pass and a column pass.
    std::vector<std::uint8_t> across(n, 0), out(n, 0);
    // Thickening the ink by a pixel on each side closes breaks of up to two pixels in a border,
    // through which a light region would otherwise leak out. Each pass writes to a separate
    // buffer, because growing in place would spread the new pixels further.
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* in = dark.data() + row * width;
        std::uint8_t* line = across.data() + row * width;
        for (std::size_t column = 0; column < width; ++column) {
            if (!in[column]) continue;
            line[column] = 1;
            if (column > 0) line[column - 1] = 1;
            if (column + 1 < width) line[column + 1] = 1;
        }
    }
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* line = across.data() + row * width;
        for (std::size_t column = 0; column < width; ++column) {
            if (!line[column]) continue;
            out[row * width + column] = 1;
            if (row > 0) out[(row - 1) * width + column] = 1;
            if (row + 1 < height) out[(row + 1) * width + column] = 1;
        }
    }
    return out;
}

// Collects the connected regions of one mask value with their bounds, pixel count and whether they
// touch the bitmap's edge. `diagonal` also joins pixels that meet at a corner. An explicit stack
// takes the place of recursion, so a region as large as the page doesn't exhaust the call stack.
std::vector<Blob> blobs(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                        std::uint8_t value, bool diagonal) {
    std::vector<Blob> out;
    const std::uint64_t n = std::uint64_t{width} * height;
    if (n == 0 || mask.size() < n) return out;
    std::vector<std::uint8_t> visited(static_cast<std::size_t>(n), 0);
    auto open = [&](std::size_t at) { return !visited[at] && mask[at] == value; };
    // Scanline filling: each popped seed takes its whole run of the row, then seeds
    // the runs it touches in the rows above and below.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t column = 0; column < width; ++column) {
            if (!open(std::size_t{row} * width + column)) continue;
            Blob blob{column, row, column, row, 0, false};
            stack.emplace_back(column, row);
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                const std::size_t line = std::size_t{y} * width;
                // The same run can be seeded from several neighbours; the first seed fills it and
                // later ones stop here.
                if (!open(line + x)) continue;
                std::uint32_t left = x, right = x;
                while (left > 0 && open(line + left - 1)) --left;
                while (right + 1 < width && open(line + right + 1)) ++right;
                // Marked before its neighbours are seeded, so they can't lead back into this run.
                std::fill(visited.begin() + static_cast<std::ptrdiff_t>(line + left),
                          visited.begin() + static_cast<std::ptrdiff_t>(line + right + 1), 1);
                blob.left = std::min(blob.left, left);
                blob.right = std::max(blob.right, right);
                blob.top = std::min(blob.top, y);
                blob.bottom = std::max(blob.bottom, y);
                blob.count += right - left + 1;
                if (y == 0 || y + 1 == height || left == 0 || right + 1 == width) blob.edge = true;
                // Corner contact reaches one column past the run on either side, limited to the
                // bitmap.
                const std::uint32_t from = diagonal && left > 0 ? left - 1 : left;
                const std::uint32_t to = diagonal && right + 1 < width ? right + 1 : right;
                for (std::uint32_t next_row : {y - 1, y + 1}) {
                    if (next_row >= height) continue;  // also the row above row 0
                    const std::size_t next_line = std::size_t{next_row} * width;
                    bool in_run = false;
                    for (std::uint32_t c = from; c <= to; ++c) {
                        const bool here = open(next_line + c);
                        // One seed at the start of each open run is enough, since popping it fills
                        // that run in both directions.
                        if (here && !in_run) stack.emplace_back(c, next_row);
                        in_run = here;
                    }
                }
            }
            out.push_back(blob);
        }
    }
    return out;
}

// Gives the ink width of each row that has any, from the top. A width runs from the first to the
// last dark pixel, so a hollow outline measures like a filled arrow; column_last is included,
// while row_end is not.
std::vector<std::uint32_t> dropdown_arrow(const PageModel& page, std::int64_t row_begin, std::int64_t row_end,
                                          std::int64_t column_first, std::int64_t column_last) {
    std::vector<std::uint32_t> widths;
    row_begin = std::max<std::int64_t>(row_begin, 0);
    row_end = std::min<std::int64_t>(row_end, page.height);
    for (std::int64_t row = row_begin; row < row_end; ++row) {
        std::int64_t first = -1, last = -1;
        for (std::int64_t column = column_first; column <= column_last; ++column)
            if (dark_at(page, column, row)) {
                if (first < 0) first = column;
                last = column;
            }
        if (first >= 0) widths.push_back(static_cast<std::uint32_t>(last - first + 1));
    }
    return widths;
}

// ---- Page analysis ----

std::vector<Blob> lines(const std::vector<Blob>& dark_blobs, float scale) {
    std::vector<Blob> out;
    for (const Blob& b : dark_blobs) {
        const float wpx = f(std::int64_t{b.right} - b.left + 1), hpx = f(std::int64_t{b.bottom} - b.top + 1);
        // A rule is at most 4 points thick, ten times as long as thick, 30 points long and 60 %
        // filled. At scale 2, 200 × 2 pixels pass as 100 points by 1; a slanted stroke fills too
        // little of its rectangle.
        if (hpx / scale <= 4 && wpx >= 10 * hpx && wpx / scale >= 30 && f(b.count) >= 0.6f * wpx * hpx)
            out.push_back(b);
    }
    return out;
}

std::vector<Candidate> underlines(const PageModel& page) {
    std::vector<Candidate> out;
    // Works on the ungrown mask and joins corners, so a slightly skewed rule stays whole. The
    // length test runs before merging, so the dashes of a finely dashed line are dropped one by
    // one and never add up.
    for (const Blob& line : merged(lines(blobs(page.dark, page.width, page.height, 1, true), page.scale), page.scale))
        if (auto candidate = underline(page, line)) out.push_back(std::move(*candidate));
    return out;
}

std::vector<Spot> radio_groups(const std::vector<Rect>& circles, const std::vector<Word>& words) {
    std::vector<Rect> sorted = circles;
    // From the top down and then left to right, so that the last member of a group is the nearest
    // one for the next circle to join.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Rect& a, const Rect& b) {
        if (top(a) != top(b)) return total_less(top(b), top(a));
        return total_less(a.x, b.x);
    });
    std::vector<std::vector<Rect>> groups;
    for (const Rect& c : sorted) {
        std::vector<Rect>* joined = nullptr;
        for (auto& group : groups) {
            const Rect& l = group.back();
            // A row takes the circle if their centres are level within 0.6 of the height and the
            // gap is at most 160 points. Rows are tried across the groups before columns are.
            if (horizontal(group) &&
                std::fabs((l.y + 0.5f * l.height) - (c.y + 0.5f * c.height)) < 0.6f * l.height && right(l) < c.x &&
                c.x - right(l) <= 160) {
                joined = &group;
                break;
            }
        }
        if (!joined)
            for (auto& group : groups) {
                const Rect& l = group.back();
                // A column takes it if it is within 4 points of the first circle's x and follows
                // closely below: circles 10 points high may be up to 2.5 × 10 + 12 = 37 points
                // apart.
                if (vertical(group) && std::fabs(group.front().x - c.x) <= 4 && top(c) <= l.y &&
                    l.y - top(c) <= 2.5f * l.height + 12) {
                    joined = &group;
                    break;
                }
            }
        if (joined)
            joined->push_back(c);
        else
            groups.push_back({c});
    }

    std::vector<Spot> spots;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        const Rect& first = group.front();
        // One circle alone offers no choice between options, so it is proposed as a checkbox.
        if (group.size() == 1) {
            spots.push_back({std::nullopt, first_of({label_right(words, first), label_left(words, first)}), "", first,
                             false, FieldKind::Checkbox});
            continue;
        }
        // A column asks its question above the buttons; a row mostly on its left.
        const bool column = std::fabs(group[1].y - first.y) >= 0.6f * first.height;
        // The second position is the fallback: a column then looks to the left, a row above.
        std::optional<std::string> label = column ? question_above(words, first) : label_left(words, first);
        if (!label) label = column ? label_left(words, first) : label_above(words, first);
        const std::string name = label.value_or("Choice");
        std::set<std::string> used;
        for (std::size_t i = 0; i < group.size(); ++i) {
            const std::string number = std::to_string(i + 1);
            std::string option = label_right(words, group[i]).value_or("Choice" + number);
            // Options must differ within the group, ignoring case: two buttons labelled "Yes"
            // become "Yes" and "Yes 2". A button without a label is called "Choice" and its
            // number.
            if (used.contains(text_format::lower_case(option))) option += " " + number;
            used.insert(text_format::lower_case(option));
            // The group number counts within this page alone; detect_form_fields maps it to a name
            // that is unique in the document.
            spots.push_back({static_cast<std::uint32_t>(g), name, option, group[i], false, FieldKind::Radio});
        }
    }
    return spots;
}

std::vector<Spot> analyse(const PageModel& page) {
    std::vector<Candidate> candidates;
    std::vector<Rect> circles;
    const auto light = grown(page.dark, page.width, page.height);
    // Looks for light regions joined by their sides only, so they don't slip through a border that
    // meets at corners. A region touching the bitmap's edge is the page background or cut off, and
    // is skipped.
    for (const Blob& region : blobs(light, page.width, page.height, 0, false))
        if (!region.edge) classify(page, region, candidates, circles);
    for (auto& candidate : underlines(page)) candidates.push_back(std::move(candidate));

    std::vector<Spot> spots;
    for (auto& c : candidates)
        spots.push_back({std::nullopt, std::move(c.label), "", c.rect, c.multiline, c.kind});
    for (auto& spot : radio_groups(circles, page.words)) spots.push_back(std::move(spot));

    // The order matters twice: fields come out in reading order, and of two overlapping spots the
    // loop below keeps the earlier one.
    spots = forms::in_rows(std::move(spots), [](const Spot& s) { return top(s.rect); },
                           [](const Spot& s) { return s.rect.x; });
    std::vector<Spot> kept;
    for (auto& spot : spots)
        if (std::none_of(kept.begin(), kept.end(), [&](const Spot& k) { return overlaps(spot.rect, k.rect); }))
            kept.push_back(std::move(spot));
    return kept;
}

std::vector<Found> detect_on_page(const library::Pdfium& api, FPDF_PAGE page) {
    const Rect box = geometry::visible_box(api, page);
    PageFrame frame{box.x, box.y, box.width, box.height, api.FPDFPage_GetRotation(page)};
    // A rotation outside the four quarter turns is treated as none.
    if (frame.quarter < 0 || frame.quarter > 3) frame.quarter = 0;
    // A page without area has nothing to detect (and no finite scale).
    if (!(frame.width > 0 && frame.height > 0 && std::isfinite(frame.width) && std::isfinite(frame.height)))
        return {};

    PageModel model;
    const bool turned = frame.quarter % 2 == 1;
    model.display_width = turned ? frame.height : frame.width;
    model.display_height = turned ? frame.width : frame.height;
    // Two pixels a point, or fewer on large pages so that the longer side stays near 2600: 612 ×
    // 792 is rendered at 1224 × 1584, while a side of 3370 points gets a zoom of about 0.77.
    const float zoom = std::min(2600.0f / std::max(frame.width, frame.height), 2.0f);
    const auto size = geometry::rounded_size({0, 0, model.display_width, model.display_height}, zoom);
    const auto bitmap = geometry::render_pixels(api, page, size, true);
    model.width = bitmap.width;
    model.height = bitmap.height;
    // Taken from the rendered width rather than from zoom, since rounding to whole pixels changes
    // the scale slightly.
    model.scale = static_cast<float>(bitmap.width) / model.display_width;
    model.dark.resize(std::size_t{bitmap.width} * bitmap.height);
    for (std::size_t i = 0; i < model.dark.size(); ++i) {
        const std::uint8_t* px = bitmap.rgba.data() + i * 4;
        // The usual brightness weights in thousandths, with 500 added to round. Pure red of 200
        // gives (59800 + 500) / 1000 = 60 and is dark; an even grey of 160 stays light.
        const unsigned grey = (299u * px[0] + 587u * px[1] + 114u * px[2] + 500u) / 1000u;
        model.dark[i] = grey < 160 ? 1 : 0;
    }
    model.words = page_words(api, page, frame);

    std::vector<Found> found = analyse(model);
    for (Found& spot : found) {
        const Rect r = spanned(to_page(frame, spot.rect.x, spot.rect.y), to_page(frame, right(spot.rect), top(spot.rect)));
        // The edges are rounded rather than the size, so fields that shared an edge still share
        // it. A spot thinner than the rounding, such as 10.1 to 10.3, would collapse to nothing
        // and is given 1 point.
        const float left = std::round(r.x), bottom = std::round(r.y);
        const float right_edge = std::round(r.x + r.width), top_edge = std::round(r.y + r.height);
        spot.rect = {left, bottom, std::max(right_edge - left, 1.0f), std::max(top_edge - bottom, 1.0f)};
    }
    return found;
}

// ---- Driver ----

std::string unique(const std::string& name, std::set<std::string>& taken) {
    // Spots without a label stay nameless and are not recorded, so there may be several of them.
    if (name.empty()) return name;
    for (std::uint64_t n = 1;; ++n) {
        // The first try is the name itself, then "Name 2", "Name 3" and so on, until the
        // lower-cased form is new. The set is updated by the same insert that tests it.
        std::string candidate = n == 1 ? name : name + " " + std::to_string(n);
        if (taken.insert(text_format::lower_case(candidate)).second) return candidate;
    }
}

std::vector<DetectedField> detect_form_fields(ByteSpan pdf, std::span<const std::uint32_t> page_indices) {
    std::vector<forms::FormField> existing;
    try {
        existing = forms::form_fields(pdf);
    } catch (const std::exception&) {
        // Unreadable fields: detect as if the document had none.
    }
    std::set<std::string> taken;
    // Starts from the document's own field names, so a proposed name doesn't clash with an
    // existing field.
    for (const auto& field : existing) taken.insert(text_format::lower_case(field.name));

    const auto access = library::pdfium();
    const auto& api = access.api();
    const auto document = loading::open_shared(access, pdf);
    std::vector<std::uint32_t> pages(page_indices.begin(), page_indices.end());
    // An empty list asks for the whole document.
    if (pages.empty())
        for (int i = 0, count = api.FPDF_GetPageCount(document.get()); i < count; ++i)
            pages.push_back(static_cast<std::uint32_t>(i));

    std::vector<DetectedField> out;
    for (const std::uint32_t index : pages) {
        auto no_page = [&] { return CoreError::invalid_input("no page " + std::to_string(std::uint64_t{index} + 1)); };
        if (index > static_cast<std::uint32_t>(INT_MAX)) throw no_page();
        const auto page = library::load_page(api, document.get(), static_cast<int>(index));
        if (!page) throw no_page();

        // Existing widgets on this page; a spot overlapping one of them is already a field and is
        // left out.
        std::vector<Rect> boxes;
        for (const auto& field : existing)
            for (const auto& widget : field.widgets)
                if (widget.page_index == index) boxes.push_back(widget.rect);
        // Created anew for each page, because group numbers start from 0 on each.
        std::map<std::uint32_t, std::string> group_names;
        for (Found& spot : detect_on_page(api, page.get())) {
            auto hit = [&](const Rect& r) { return overlaps(spot.rect, r); };
            if (std::any_of(boxes.begin(), boxes.end(), hit)) continue;
            // Compares with results from this page index as well, so a page listed twice in the
            // request doesn't yield its fields twice.
            if (std::any_of(out.begin(), out.end(), [&](const DetectedField& d) {
                    return d.page_index == index && hit(d.rect);
                }))
                continue;
            std::string name;
            // A single field gets its own unique name. The buttons of one group must share theirs,
            // so the first button fixes it and the others look it up; calling unique for each
            // would split the group.
            if (!spot.group) {
                name = unique(spot.name, taken);
            } else if (auto known = group_names.find(*spot.group); known != group_names.end()) {
                name = known->second;
            } else {
                name = unique(spot.name, taken);
                group_names.emplace(*spot.group, name);
            }
            out.push_back({index, spot.kind, spot.rect, std::move(name), spot.multiline, std::move(spot.option)});
        }
    }
    return out;
}

// ---- Words and labels ----

bool overlaps(const Rect& a, const Rect& b) {
    const float w = std::min(right(a), right(b)) - std::max(a.x, b.x);
    const float h = std::min(top(a), top(b)) - std::max(a.y, b.y);
    const float shared = w > 0 && h > 0 ? w * h : 0;
    // Two rectangles overlap when they share more than a third of the smaller one: 10 × 10 against
    // 30 × 10 needs over 33.3, so a shared strip 4 wide counts and one 3 wide doesn't. Areas below
    // 1 are taken as 1, which keeps the limit above zero.
    return shared > std::max(std::min(area(a), area(b)), 1.0f) / 3;
}

// Collects words level with the field up to 200 points away, ordered from the nearest leftward.
// The nearest must be within 60 points, while the wider reach lets the rest of a long label
// follow.
std::optional<std::string> label_left(const std::vector<Word>& words, const Rect& r) {
    WordRefs refs = select(words, [&](const Rect& w) {
        return w.y < top(r) && w.y + w.height > r.y - 4 && right(w) <= r.x + 3 && r.x - right(w) <= 200;
    });
    std::stable_sort(refs.begin(), refs.end(),
                     [](const Word* a, const Word* b) { return total_less(right(b->rect), right(a->rect)); });
    if (refs.empty() || r.x - right(refs.front()->rect) > 60) return std::nullopt;
    return phrase(refs, true);
}

std::optional<std::string> label_above(const std::vector<Word>& words, const Rect& r) { return above(words, r, 0, r.width); }

std::optional<std::string> question_above(const std::vector<Word>& words, const Rect& r) {
    // A question often starts left of the buttons and runs well past them, hence the wider reach
    // than in label_above.
    return above(words, r, 40, 300);
}

std::optional<std::string> label_right(const std::vector<Word>& words, const Rect& r) {
    auto beside = [&](const Rect& w) { return w.y < top(r) + 3 && w.y + w.height > r.y - 3; };
    // The first word must begin within 30 points of the right edge; a second selection then takes
    // the rest of the line without that limit, and phrase ends it at the first wide gap.
    WordRefs near = select(words, [&](const Rect& w) { return beside(w) && w.x >= right(r) - 2 && w.x - right(r) <= 30; });
    if (near.empty()) return std::nullopt;
    sort_by_x(near);
    const float x1 = near.front()->rect.x;
    WordRefs refs = select(words, [&](const Rect& w) { return beside(w) && w.x >= x1; });
    sort_by_x(refs);
    return phrase(refs, false);
}

std::optional<std::string> label_inside(const std::vector<Word>& words, const Rect& r) {
    WordRefs refs = select(words, [&](const Rect& w) {
        // Goes by the word's centre, so a word that sticks out a little over the border still
        // counts.
        const float cx = w.x + w.width / 2, cy = w.y + w.height / 2;
        return r.x < cx && cx < right(r) && r.y < cy && cy < top(r);
    });
    if (refs.empty()) return std::nullopt;
    // Of several lines inside, only the topmost is used: words whose top is within 3 points of the
    // highest.
    float highest = top(refs.front()->rect);
    for (const Word* w : refs)
        if (total_less(highest, top(w->rect))) highest = top(w->rect);
    std::erase_if(refs, [&](const Word* w) { return !(highest - top(w->rect) < 3); });
    sort_by_x(refs);
    return phrase(refs, false);
}

// Chains words from the first one on, up to six, while the gap to the next lies between −2 and 10
// points. The words must already be sorted in the walking direction; a leftward chain is turned
// round at the end so it reads normally.
std::optional<std::string> phrase(const std::vector<const Word*>& words, bool leftward) {
    if (words.empty()) return std::nullopt;
    std::vector<const Word*> chain{words.front()};
    for (std::size_t i = 1; i < words.size() && chain.size() < 6; ++i) {
        const Rect& p = chain.back()->rect;
        const Rect& q = words[i]->rect;
        const float gap = leftward ? p.x - right(q) : q.x - right(p);
        if (!(gap >= -2 && gap <= 10)) break;
        chain.push_back(words[i]);
    }
    if (leftward) std::reverse(chain.begin(), chain.end());
    std::string joined;
    for (const Word* w : chain) {
        if (!joined.empty()) joined += ' ';
        joined += w->text;
    }
    // May still give nothing, for instance when the words were dots or underscores alone.
    return clean(joined);
}

std::optional<std::string> clean(std::string_view text) {
    std::u32string kept;
    for (char32_t c : fill_sign::to_u32(text)) {
        // Other characters become spaces, and the loop below folds runs of spaces into one: "Name:
        // ____" ends as "Name".
        const bool keep = is_alphanumeric(c) || std::u32string_view(U" -/&#'()").find(c) != std::u32string_view::npos;
        kept += keep ? c : U' ';
    }
    std::u32string joined;
    std::size_t i = 0;
    while (i < kept.size()) {
        while (i < kept.size() && text_format::is_white_space(kept[i])) ++i;
        std::size_t start = i;
        while (i < kept.size() && !text_format::is_white_space(kept[i])) ++i;
        if (i > start) {
            if (!joined.empty()) joined += U' ';
            joined.append(kept, start, i - start);
        }
    }
    // Counted in code points, not bytes. A long label is cut at 40 and then back to its last
    // space, so it doesn't end in half a word; a single word longer than that is simply cut.
    if (joined.size() > 40) {
        joined.resize(40);
        if (const auto space = joined.rfind(U' '); space != std::u32string::npos) joined.resize(space);
    }
    // Dashes and slashes are allowed inside a label but not at its ends: "- City/" becomes "City".
    auto strip = [](char32_t c) { return text_format::is_white_space(c) || c == U'-' || c == U'/'; };
    std::size_t begin = 0, end = joined.size();
    while (begin < end && strip(joined[begin])) ++begin;
    while (end > begin && strip(joined[end - 1])) --end;
    if (begin == end) return std::nullopt;
    return fill_sign::to_utf8(std::u32string_view(joined).substr(begin, end - begin));
}

}  // namespace tavocore::field_detect
