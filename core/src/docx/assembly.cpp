/*
 * Turns chosen PDF pages into the bytes of a Word document. word_document opens a flattened copy
 * when one can be made, reads each page into lines and pictures, lets Layout::make group them into
 * blocks, sections and heading sizes, then has BodyWriter write the XML that package wraps up.
 * Blocks hold pointers into the PageContent list, so that list must be complete before the layout
 * is made and must outlive it. Fonts and Media are shared by all the page reads, and the body
 * refers to their entries by index. Coordinates are in points with y growing downwards.
 */
#include "docx/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <map>
#include <set>

#include "docx.hpp"
#include "docx/reading.hpp"
#include "fill_sign.hpp"
#include "flatten.hpp"
#include "library.hpp"
#include "loading.hpp"

namespace tavocore::docx {

namespace {

// Boxes and margins start from infinity, so the first real value replaces it, and one that is
// still infinite means nothing was measured.
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Minimum and maximum where a NaN operand is ignored.
float lesser(float a, float b) { return std::fmin(a, b); }
float greater(float a, float b) { return std::fmax(a, b); }
float limited(float v, float lo, float hi) { return lesser(greater(v, lo), hi); }

// Measures as integers: rounded half away from zero, then saturated.
std::int64_t saturated(float v, double lo, double hi) {
    // std::clamp would pass NaN through, and converting NaN to an integer is undefined, so it is
    // caught first.
    if (std::isnan(v)) return 0;
    // Widened to double because a float can't hold the 32-bit limits exactly; 2147483647 would
    // become 2147483648.
    const double r = std::round(static_cast<double>(v));
    return static_cast<std::int64_t>(std::clamp(r, lo, hi));
}
// 20 twips to the point: a page 612 points wide gives 12240.
std::int64_t twips(float points) {
    return saturated(points * 20.0f, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
std::int64_t whole(float v) {
    return saturated(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
// 12700 EMU to the point, so 72 points give 914400. The bounds are the largest doubles inside the
// 64-bit range; 2^63 itself would overflow the cast.
std::int64_t emu(float points) {
    return saturated(points * 12700.0f, -9.2233720368547748e18, 9.2233720368547748e18);
}
// Sizes are compared and counted in half points, so 11.9 and 12.1 both become 24 and count as one
// size. Negative sizes become 0.
std::uint32_t half_points(float points) {
    return static_cast<std::uint32_t>(saturated(points * 2.0f, 0, 4294967295.0));
}

// A total order even with NaN, which plain < doesn't give; std::stable_sort needs a consistent
// order.
bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }

// The mean distance between baselines: 100, 114 and 128 give 14. Needs at least two lines, as one
// would divide by zero.
float pitch(const Paragraph& p) {
    return (p.back()->baseline - p.front()->baseline) / static_cast<float>(p.size() - 1);
}

std::uint32_t chars_of(const Paragraph& p) {
    std::uint32_t n = 0;
    for (const Line* line : p) n += line->chars;
    return n;
}

// --- Paragraphs ------------------------------------------------------------------------

// The right edge of each line's column: the furthest x1 of the lines that start within
// 1.5 of its sizes of it. Sorted by x0 those lines are one run (the difference grows
// with x0), whose furthest x1 a sparse table gives, so a page of many lines is not
// compared line by line; a line with a start or size out of range is.
std::vector<float> column_rights(const std::vector<Line>& lines) {
    std::vector<float> out(lines.size());
    std::vector<std::size_t> order;
    // A NaN among the starts would break the sort and the halving searches below, so such lines
    // stay out of the table.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (std::isfinite(lines[i].x0)) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].x0 < lines[b].x0; });
    // furthest[l][k] is the furthest x1 of the 2^l sorted lines from k on; level 0 holds the
    // single lines.
    std::vector<std::vector<float>> furthest{{}};
    for (const std::size_t i : order) furthest[0].push_back(lines[i].x1);
    // Each level joins two neighbouring spans of the level below. Five lines give levels of 5, 4
    // and 2 entries.
    for (std::size_t width = 1; 2 * width <= order.size(); width *= 2) {
        // This reference into furthest is only good until the push_back below, which may move the
        // levels; the new level is therefore filled first.
        const auto& below = furthest.back();
        std::vector<float> level(order.size() - 2 * width + 1);
        for (std::size_t k = 0; k < level.size(); ++k) level[k] = greater(below[k], below[k + width]);
        furthest.push_back(std::move(level));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const float x = lines[i].x0, reach = 1.5f * lines[i].size;
        out[i] = lines[i].x1;
        // An infinite reach takes in the other lines as the comparison allows, and a NaN start
        // matches none, which leaves the line its own x1.
        if (!std::isfinite(x) || !std::isfinite(reach)) {
            for (const Line& other : lines)
                if (std::fabs(other.x0 - x) <= reach) out[i] = greater(out[i], other.x1);
            continue;
        }
        // The run is bounded by the same subtraction as the direct comparison above, so both paths
        // round alike.
        const auto begin =
            std::partition_point(order.begin(), order.end(), [&](std::size_t k) { return lines[k].x0 - x < -reach; });
        const auto end =
            std::partition_point(begin, order.end(), [&](std::size_t k) { return lines[k].x0 - x <= reach; });
        // A negative size gives a negative reach and an empty run; the line then keeps its own x1.
        if (begin == end) continue;
        const auto from = static_cast<std::size_t>(begin - order.begin());
        const auto count = static_cast<std::size_t>(end - begin);
        // Finds the largest power of two within count. For 5 lines the level is 2 and the width 4,
        // and the spans from the first and the second line together cover all five. Their overlap
        // doesn't matter to a maximum.
        std::size_t level = 0;
        while (std::size_t{2} << level <= count) ++level;
        const std::size_t width = std::size_t{1} << level;
        out[i] = greater(out[i], greater(furthest[level][from], furthest[level][from + count - width]));
    }
    return out;
}

// One pass in page order: each line either joins the open paragraph or starts the next one, judged
// against the line before it and the pitch and indent of the paragraph so far.
std::vector<Paragraph> paragraphs_of(const PageContent& page) {
    const auto& lines = page.lines;
    // Serves the word-fit test at the end of the loop. With a column edge at 500, the previous
    // line ending at 440, size 10 and a first word 30 wide, the 60 left over exceeds 3 + 30 + 2,
    // so the break was deliberate and a paragraph starts.
    const std::vector<float> column_right = column_rights(lines);
    std::vector<Paragraph> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& cur = lines[i];
        if (i == 0) {
            out.push_back({&cur});
            continue;
        }
        const Line& prev = lines[i - 1];
        Paragraph& para = out.back();
        const float m = greater(prev.size, cur.size);
        const float gap = cur.baseline - prev.baseline;
        // The allowance grows with the size: from 12 to 14 points the limit is 2.35 and the lines
        // stay together, from 12 to 15 it is 2.5 and they part.
        bool starts = std::fabs(cur.size - prev.size) > 0.15f * m + 0.25f;
        starts = starts || prev.bold != cur.bold || cur.bullet;
        // At 12 points the baseline must move down by 7.2 to 24. A jump back up, as to the top of
        // the next column, gives a negative gap and also starts a paragraph.
        starts = starts || gap < 0.6f * m || gap > 2 * m;
        // From the third line on there is a pitch and an indent to hold to. The indent leaves out
        // the first line, which may be indented or hang.
        if (!starts && para.size() >= 2) {
            const float average = pitch(para);
            float indent = kInfinity;
            for (std::size_t k = 1; k < para.size(); ++k) indent = lesser(indent, para[k]->x0);
            starts = std::fabs(gap - average) > 0.15f * greater(average, m) || std::fabs(cur.x0 - indent) > 0.6f * m;
        } else if (!starts) {
            // The second line has no pitch to compare with, so fixed limits apply. It may start
            // well to the left, as after a first-line indent (up to 72 points at size 12), but to
            // the right by more than 7.2 only under a bullet.
            const float d = cur.x0 - prev.x0;
            starts = gap > 1.6f * m || (d > 0.6f * m && !prev.bullet) || d < -6 * m;
        }
        // The first word of cur would have fitted at the end of prev.
        starts = starts || column_right[i - 1] - prev.x1 > 0.3f * m + (cur.first_word_end - cur.x0) + 2;
        if (starts)
            out.push_back({&cur});
        else
            para.push_back(&cur);
    }
    return out;
}

// Starts inside out, so the first line sets all four edges; a NaN edge is passed over.
Area paragraph_area(const Paragraph& p) {
    Area a{kInfinity, kInfinity, -kInfinity, -kInfinity};
    for (const Line* line : p)
        a = {lesser(a.x0, line->x0), lesser(a.y0, line->y0), greater(a.x1, line->x1), greater(a.y1, line->y1)};
    return a;
}

}  // namespace

float paragraph_size(const Paragraph& paragraph) {
    std::map<float, std::uint64_t> tally;
    for (const Line* line : paragraph) tally[line->size] += line->chars;
    // Stands only for a paragraph without lines; the flag lets a size with no characters at all
    // still beat it.
    float best = 12;
    std::uint64_t most = 0;
    bool any = false;
    for (const auto& [size, n] : tally)
        if (!any || n >= most) best = size, most = n, any = true;  // ascending: ties go to the larger
    return best;
}

Area block_area(const Block& block) {
    if (block.text()) return paragraph_area(block.lines);
    Area a{kInfinity, kInfinity, -kInfinity, -kInfinity};
    for (const Picture* p : block.pictures)
        a = {lesser(a.x0, p->x0), lesser(a.y0, p->y0), greater(a.x1, p->x1), greater(a.y1, p->y1)};
    return a;
}

// Each picture row gets a place, the number of paragraphs that go before it, and the rows are then
// merged into the paragraphs by it.
std::vector<Block> blocks(const PageContent& page) {
    const std::vector<Paragraph> paragraphs = paragraphs_of(page);
    std::vector<Area> areas;
    for (const auto& p : paragraphs) areas.push_back(paragraph_area(p));

    std::vector<const Picture*> pictures;
    for (const Picture& p : page.pictures) pictures.push_back(&p);
    // Top first, then left: joining looks at the newest row alone, so pictures side by side have
    // to come close together here.
    std::stable_sort(pictures.begin(), pictures.end(), [](const Picture* a, const Picture* b) {
        if (const auto c = std::strong_order(a->y0, b->y0); c != 0) return c < 0;
        return total_less(a->x0, b->x0);
    });

    struct Row {
        std::size_t place;
        std::vector<const Picture*> pictures;
    };
    // The lowest top of the paragraphs from each on: the last paragraph starting above
    // a picture is found by halving, and only paragraphs up to it are tried for one
    // beside it too.
    std::vector<float> lowest_top(areas.size() + 1, kInfinity);
    // Filled from the end, which makes the values ascend even where the tops don't, as halving
    // requires. Tops of 50, 300 and 100 give 50, 100, 100 and infinity.
    for (std::size_t k = areas.size(); k-- > 0;) lowest_top[k] = lesser(areas[k].y0, lowest_top[k + 1]);
    std::vector<Row> rows;
    // A row's pictures go left to right once it is complete (stably, as they came).
    auto order_row = [](Row& row) {
        std::stable_sort(row.pictures.begin(), row.pictures.end(),
                         [](const Picture* a, const Picture* b) { return total_less(a->x0, b->x0); });
    };
    for (const Picture* picture : pictures) {
        // One past the last paragraph that starts above the picture. With the tops 50, 300 and
        // 100, a picture at 200 gives 3 and one at 80 gives 1. The closing infinity is left out of
        // the search.
        const std::size_t above =
            static_cast<std::size_t>(std::partition_point(lowest_top.begin(), lowest_top.end() - 1,
                                                          [&](float top) { return top < picture->y0; }) -
                                     lowest_top.begin());
        std::size_t place = 0;
        // Looks back for the last such paragraph that also overlaps the picture sideways, so a
        // picture in the left column follows that column's text and not the right column's.
        for (std::size_t k = above; k-- > 0;)
            if (areas[k].y0 < picture->y0 && areas[k].x0 < picture->x1 && picture->x0 < areas[k].x1) {
                place = k + 1;
                break;
            }
        // A match gives at least 1, so 0 means no paragraph overlaps. If none starts above either,
        // the place stays 0 and the row leads the page.
        if (place == 0) place = above;
        const float h = picture->y1 - picture->y0;
        // The pictures that came last are the likeliest to share its height.
        const bool joins =
            !rows.empty() && rows.back().place == place &&
            std::any_of(rows.back().pictures.rbegin(), rows.back().pictures.rend(), [&](const Picture* o) {
                // More than half of the smaller height must be shared: for pictures 100 and 40
                // high, over 20.
                const float overlap = lesser(o->y1, picture->y1) - greater(o->y0, picture->y0);
                return overlap > 0.5f * lesser(o->y1 - o->y0, h);
            });
        if (joins) {
            rows.back().pictures.push_back(picture);
        } else {
            // Sorted only once the row is closed, since the pictures arrive by their tops; the
            // last row is closed after the loop.
            if (!rows.empty()) order_row(rows.back());
            rows.push_back({place, {picture}});
        }
    }
    if (!rows.empty()) order_row(rows.back());

    std::vector<Block> out;
    // Places needn't ascend from row to row, as a lower picture may belong to an earlier column.
    // Every row is therefore tried before each paragraph and marked when used.
    std::vector<bool> placed(rows.size(), false);
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (!placed[r] && rows[r].place <= k) {
                out.push_back({{}, rows[r].pictures});
                placed[r] = true;
            }
        out.push_back({paragraphs[k], {}});
    }
    // What is left belongs after the last paragraph, or is the whole content of a page without
    // text.
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (!placed[r]) out.push_back({{}, rows[r].pictures});
    return out;
}

// --- The layout ------------------------------------------------------------------------

Layout Layout::make(const std::vector<PageContent>& pages) {
    Layout layout;
    // Characters vote for the body size, so long text outweighs a few large lines. With no
    // characters the default of 24 half points stands.
    std::map<std::uint32_t, std::uint64_t> votes;
    for (const PageContent& page : pages)
        for (const Line& line : page.lines) votes[half_points(line.size)] += line.chars;
    std::uint64_t most = 0;
    for (const auto& [size, n] : votes)
        if (n > most) layout.body_half_points = size, most = n;  // ascending: ties go to the smaller

    for (const PageContent& page : pages) {
        PageLayout& out = layout.pages.emplace_back();
        out.blocks = blocks(page);
        // Compared with the page that opened the section, not the one before, so small differences
        // can't add up: widths of 600, 600.6 and 601.2 put the third page in a new section.
        if (layout.sections.empty() || std::fabs(page.width - layout.sections.back().width) >= 1 ||
            std::fabs(page.height - layout.sections.back().height) >= 1)
            layout.sections.push_back({page.width, page.height, kInfinity, kInfinity, kInfinity, kInfinity});
        out.section = layout.sections.size() - 1;
        // A blank page has no say in the margins. If a whole section is blank they stay infinite
        // and get the default below.
        if (out.blocks.empty()) continue;
        Area all{kInfinity, kInfinity, -kInfinity, -kInfinity};
        for (const Block& b : out.blocks) {
            const Area a = block_area(b);
            all = {lesser(all.x0, a.x0), lesser(all.y0, a.y0), greater(all.x1, a.x1), greater(all.y1, a.y1)};
        }
        Section& s = layout.sections.back();
        // The smallest distance over the section's pages, so the page that reaches furthest out
        // still fits.
        s.left = lesser(s.left, all.x0);
        s.right = lesser(s.right, page.width - all.x1);
        s.top = lesser(s.top, all.y0);
        s.bottom = lesser(s.bottom, page.height - all.y1);
    }
    for (Section& s : layout.sections) {
        // Caps margins at 0.3 of the shorter side, so small pages keep room for text. A page of
        // 612 by 792 allows 18 to 108 with 72 as default; one of 200 by 100 allows 18 to 30.
        const float side = 0.3f * lesser(s.width, s.height);
        const float lo = lesser(side, 18), hi = lesser(side, 108);
        auto margin = [&](float a, float b) {
            const float v = lesser(a, b);
            return std::isinf(v) ? lesser(side, 72) : limited(v, lo, hi);
        };
        // Both sides take the smaller distance: 90 on the left and 40 on the right give 40 for
        // both. Ragged line ends thus don't widen the right margin.
        const float horizontal = margin(s.left, s.right);
        const float vertical = margin(s.top, s.bottom);
        s.left = s.right = horizontal;
        s.top = s.bottom = vertical;
    }

    std::set<std::uint32_t, std::greater<>> sizes;
    for (const PageLayout& page : layout.pages)
        for (const Block& b : page.blocks) {
            // The limits of 3 lines and 200 characters are repeated in BodyWriter::text_paragraph
            // and must agree with it, or sizes would be kept here that no paragraph uses.
            if (!b.text() || b.lines.size() > 3 || chars_of(b.lines) > 200) continue;
            const std::uint32_t size = half_points(paragraph_size(b.lines));
            // With a body of 24 half points the bound is 30.8, so headings begin at 31, or 15.5
            // points.
            if (static_cast<float>(size) >= static_cast<float>(layout.body_half_points) * 1.2f + 2) sizes.insert(size);
        }
    // The set runs from the largest down, so the first size becomes Heading1; a fourth size stays
    // ordinary text.
    for (const std::uint32_t size : sizes)
        if (layout.headings.size() < 3) layout.headings.push_back(size);
    return layout;
}

std::uint32_t Layout::default_font() const {
    std::map<std::uint32_t, std::uint64_t> bytes;
    for (const PageLayout& page : pages)
        for (const Block& b : page.blocks)
            for (const Line* line : b.lines)
                for (const Run& run : line->runs) bytes[run.style.font] += run.text.size();
    // Also the answer when there are no runs.
    std::uint32_t best = 0;
    std::uint64_t most = 0;
    bool any = false;
    for (const auto& [font, n] : bytes)
        if (!any || n > most) best = font, most = n, any = true;  // ascending: ties go to the smaller
    return best;
}

// --- The body ------------------------------------------------------------------------

namespace {

std::string attr(const char* name, std::int64_t value) {
    return std::string(" ") + name + "=\"" + std::to_string(value) + "\"";
}

// Word ends a section with these properties: inside the last paragraph of each earlier section,
// and at the end of the body for the final one.
std::string section_properties(const Section& s) {
    std::string x = "<w:sectPr><w:pgSz" + attr("w:w", twips(s.width)) + attr("w:h", twips(s.height));
    if (s.width > s.height) x += " w:orient=\"landscape\"";
    x += "/><w:pgMar" + attr("w:top", twips(s.top)) + attr("w:right", twips(s.right)) +
         attr("w:bottom", twips(s.bottom)) + attr("w:left", twips(s.left)) +
         " w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>";
    return x;
}

// Block edges: the top is the smallest y0, the bottom the largest y1.
float top_of(const Block& b) { return block_area(b).y0; }
float bottom_of(const Block& b) { return block_area(b).y1; }

// A single line has no pitch to measure, so 1.15 times its size stands in: 13.8 at 12 points.
// text_paragraph takes the same factor for normal spacing.
float line_pitch(const Paragraph& p) { return p.size() >= 2 ? pitch(p) : 1.15f * p.front()->size; }

// Appends to one Body as it walks the pages. It keeps references to the layout and fonts, and
// write moves the body out, so an instance serves for one call.
class BodyWriter {
public:
    BodyWriter(const Layout& layout, const Fonts& fonts) : layout_(layout), fonts_(fonts) {}

    Body write() {
        const auto& pages = layout_.pages;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const Section& section = layout_.sections[pages[p].section];
            const bool same_section = p > 0 && pages[p - 1].section == pages[p].section;
            const bool section_end = p + 1 < pages.size() && pages[p + 1].section != pages[p].section;
            const auto& list = pages[p].blocks;
            if (list.empty()) {
                // The section break before it, or the start of the document, already gives this
                // blank page its own sheet, so an empty paragraph is enough.
                if (!same_section && !section_end) {
                    body_.xml += "<w:p/>";
                    continue;
                }
                // A blank page still needs a paragraph here to carry the page break, the end of
                // its section or both.
                body_.xml += "<w:p><w:pPr>";
                if (same_section) body_.xml += "<w:pageBreakBefore/>";
                if (section_end) body_.xml += section_properties(section);
                body_.xml += "</w:pPr></w:p>";
                continue;
            }
            for (std::size_t i = 0; i < list.size(); ++i) {
                // A section break starts a new page by default, so the first block asks for a page
                // break only when the section goes on; otherwise an extra blank page could appear.
                Place place{section, i == 0 && same_section, i + 1 == list.size() && section_end,
                            space_before(section, list, i)};
                if (list[i].text())
                    text_paragraph(list[i].lines, place);
                else
                    picture_row(list[i].pictures, place);
            }
        }
        // Relies on at least one section, and so at least one page; word_document refuses an empty
        // selection.
        body_.xml += section_properties(layout_.sections.back());
        return std::move(body_);
    }

private:
    struct Place {
        const Section& section;
        bool page_break;
        bool section_end;
        float before;
    };

    // At least 36 points, so the scaling and the limits built on it don't meet a zero or negative
    // width.
    float text_width(const Section& s) const { return greater(s.width - s.right - s.left, 36); }
    float available(const Section& s) const { return greater(s.height - s.top - s.bottom, 36); }

    // Between two paragraphs the gap is the baseline distance less one line: baselines 30 apart
    // with a pitch of 14 leave 16. Beside a picture row the box edges count, and for the first
    // block the top margin.
    float space_before(const Section& s, const std::vector<Block>& list, std::size_t i) const {
        const Block& b = list[i];
        float space;
        if (i == 0)
            space = top_of(b) - s.top;
        else if (b.text() && list[i - 1].text())
            space = b.lines.front()->baseline - list[i - 1].lines.back()->baseline - line_pitch(b.lines);
        else
            space = top_of(b) - bottom_of(list[i - 1]);
        // A block higher up than the one before it, as in the next column, gives a negative gap
        // and gets 0. The upper limit keeps a gap from using up most of the page.
        return limited(space, 0, 0.6f * available(s));
    }

    // The element is left open so that text_paragraph can add the line spacing; each caller closes
    // it. No space goes after, as the next block's own gap covers it.
    std::string spacing(float before) const {
        return "<w:spacing" + attr("w:before", twips(before)) + " w:after=\"0\"";
    }

    void text_paragraph(const Paragraph& lines, const Place& place) {
        const Section& s = place.section;
        const float size = paragraph_size(lines);
        std::string& x = body_.xml;
        // The schema fixes the order of these properties: style, page break, spacing, indent or
        // alignment, then the section. Keep it when adding one.
        x += "<w:p><w:pPr>";
        const std::uint32_t hp = half_points(size);
        if (lines.size() <= 3 && chars_of(lines) <= 200)
            for (std::size_t k = 0; k < layout_.headings.size(); ++k)
                if (layout_.headings[k] == hp) {
                    x += "<w:pStyle w:val=\"Heading" + std::to_string(k + 1) + "\"/>";
                    break;
                }
        if (place.page_break) x += "<w:pageBreakBefore/>";
        x += spacing(place.before);
        if (lines.size() >= 2) {
            // 240 stands for single spacing, taken as 1.15 times the size. At 12 points a pitch of
            // 13.8 gives 240 and one of 18 gives 313.
            const std::int64_t l = whole(pitch(lines) * 240.0f / (size * 1.15f));
            // Differences up to 5 percent are left out as measuring noise; the rest is held
            // between 0.75 and 3 lines.
            if (std::llabs(l - 240) > 12) x += attr("w:line", std::clamp<std::int64_t>(l, 180, 720)) + " w:lineRule=\"auto\"";
        }
        x += "/>";
        x += alignment(lines, s, size);
        if (place.section_end) x += section_properties(s);
        x += "</w:pPr>";
        runs(lines);
        x += "</w:p>";
    }

    std::string alignment(const Paragraph& lines, const Section& s, float size) const {
        const float left = s.left, right = s.width - s.right;
        const float tw = greater(right - left, 36);
        const float centre = (left + right) / 2;
        // Lines may be off centre by 3 percent of the text width, about 14 points for 468, and by
        // at least 3.
        const float t = greater(0.03f * tw, 3);
        const Line& first = *lines.front();
        // The first line must start well inside the margin; lines that fill the column also have
        // their middle at the centre and would otherwise pass.
        const bool centred = first.x0 > left + 2 * size && std::all_of(lines.begin(), lines.end(), [&](const Line* l) {
                                 return std::fabs((l->x0 + l->x1) / 2 - centre) <= t;
                             });
        if (centred) return "<w:jc w:val=\"center\"/>";
        // Justified lines end at the right margin too, so the first line must also start beyond 30
        // percent of the width.
        const bool flush_right = first.x0 > left + 0.3f * tw && std::all_of(lines.begin(), lines.end(), [&](const Line* l) {
                                     return std::fabs(l->x1 - right) <= 3;
                                 });
        if (flush_right) return "<w:jc w:val=\"right\"/>";
        // The paragraph's indent comes from the lines after the first. A single line is its own
        // measure, which makes d 0.
        float r = first.x0;
        if (lines.size() > 1) {
            r = kInfinity;
            for (std::size_t k = 1; k < lines.size(); ++k) r = lesser(r, lines[k]->x0);
        }
        // Leaves at least 36 points for the text, however far in the lines start.
        const float indent = limited(r - left, 0, tw - 36);
        // Positive is a first-line indent, negative a hanging one. With the margin at 72, a bullet
        // line at 90 and the rest at 108, the indent is 36 and d is -18, written as 720 and 360
        // twips.
        const float d = first.x0 - r;
        std::string attributes;
        if (indent > 1.5f) attributes += attr("w:left", twips(indent));
        if (d > 1.5f) attributes += attr("w:firstLine", twips(d));
        // Limited to the indent, so the first line doesn't start left of the margin.
        if (d < -1.5f) attributes += attr("w:hanging", twips(lesser(-d, indent)));
        return attributes.empty() ? std::string() : "<w:ind" + attributes + "/>";
    }

    void runs(const Paragraph& lines) {
        std::vector<Run> joined;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // Lines of a paragraph flow together, so a line end becomes a space in the style of
            // the run before it. After a hyphen none is added: "well-" and "known" give
            // "well-known".
            if (k > 0 && !joined.empty()) {
                std::string& last = joined.back().text;
                // Decoded first because the test is on the last character, which in UTF-8 may take
                // several bytes.
                const std::u32string text = fill_sign::to_u32(last);
                if (!text.empty() && text.back() != U'-' && !is_white(text.back())) last += ' ';
            }
            for (const Run& run : lines[k]->runs) {
                // Neighbouring runs of one style are merged, across line ends too, which keeps the
                // number of XML runs down.
                if (!joined.empty() && joined.back().style == run.style)
                    joined.back().text += run.text;
                else
                    joined.push_back(run);
            }
        }
        for (const Run& run : joined) {
            if (run.text.empty()) continue;
            const std::string font = escape(fonts_.names.at(run.style.font));
            std::string& x = body_.xml;
            x += "<w:r><w:rPr><w:rFonts w:ascii=\"" + font + "\" w:hAnsi=\"" + font + "\" w:eastAsia=\"" + font +
                 "\" w:cs=\"" + font + "\"/>";
            if (run.style.bold) x += "<w:b/><w:bCs/>";
            if (run.style.italic) x += "<w:i/><w:iCs/>";
            if (run.style.color) {
                static constexpr char hex[] = "0123456789ABCDEF";
                std::string value;
                // Two digits for each channel, high half first: 255, 128, 0 gives FF8000.
                for (const std::uint8_t c : *run.style.color) value += {hex[c >> 4], hex[c & 15]};
                x += "<w:color w:val=\"" + value + "\"/>";
            }
            const std::string sz = std::to_string(run.style.half_points);
            x += "<w:sz w:val=\"" + sz + "\"/><w:szCs w:val=\"" + sz + "\"/></w:rPr>";
            std::size_t from = 0;
            // Tabs need an element of their own, so the text is cut at them. After a closing tab,
            // from equals the size; the search then finds nothing and the loop ends without an
            // empty text element.
            while (from <= run.text.size()) {
                const std::size_t tab = run.text.find('\t', from);
                const std::size_t end = tab == std::string::npos ? run.text.size() : tab;
                if (end > from) x += "<w:t xml:space=\"preserve\">" + escape(run.text.substr(from, end - from)) + "</w:t>";
                if (tab == std::string::npos) break;
                x += "<w:tab/>";
                from = tab + 1;
            }
            x += "</w:r>";
        }
    }

    void picture_row(const std::vector<const Picture*>& row, const Place& place) {
        const Section& s = place.section;
        const float left = s.left, tw = text_width(s);
        const float centre = (left + s.width - s.right) / 2;
        float natural = 0, tallest = 0, row_x0 = kInfinity, row_x1 = -kInfinity;
        for (const Picture* p : row) {
            natural += p->x1 - p->x0;
            tallest = greater(tallest, p->y1 - p->y0);
            row_x0 = lesser(row_x0, p->x0);
            row_x1 = greater(row_x1, p->x1);
        }
        // Allows 6 points for the space written between two pictures. The row is never empty, or
        // size() - 1 would wrap.
        natural += 6.0f * static_cast<float>(row.size() - 1);
        // Shrinks but never enlarges. Two pictures 300 wide need 606 points, so a text width of
        // 468 gives 0.77. The height is held to 95 percent of the page's text area, and a zero
        // width or height divides to infinity, which the minimum drops.
        const float scale = lesser(lesser(1, tw / natural), 0.95f * available(s) / tallest);

        std::string& x = body_.xml;
        x += "<w:p><w:pPr>";
        if (place.page_break) x += "<w:pageBreakBefore/>";
        x += spacing(place.before) + "/>";
        // A row that fills the width is centred by nature, so it must also start over 12 points
        // inside the margin.
        if (std::fabs((row_x0 + row_x1) / 2 - centre) < 0.05f * tw && row_x0 > left + 12) {
            x += "<w:jc w:val=\"center\"/>";
        } else {
            // No more than the width the scaled row leaves free, or the indent would push the last
            // picture onto a new line.
            const float indent = lesser(greater(tw - natural * scale, 0), greater(row_x0 - left, 0));
            if (indent > 1.5f) x += "<w:ind" + attr("w:left", twips(indent)) + "/>";
        }
        if (place.section_end) x += section_properties(s);
        x += "</w:pPr>";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) x += "<w:r><w:t xml:space=\"preserve\"> </w:t></w:r>";
            drawing(*row[i], scale);
        }
        x += "</w:p>";
    }

    void drawing(const Picture& p, float scale) {
        // One entry for each drawing, repeats included, so the new count serves as an id that is
        // unique in the body and starts at 1.
        body_.pictures.push_back(p.media);
        const std::string id = std::to_string(body_.pictures.size());
        // Taken from the media index, so drawings of the same picture refer to one stored image.
        // Widened before adding 1 so that the largest index can't wrap to 0.
        const std::string n = std::to_string(std::uint64_t{p.media} + 1);
        const std::string cx = std::to_string(emu((p.x1 - p.x0) * scale));
        const std::string cy = std::to_string(emu((p.y1 - p.y0) * scale));
        // Written for both the inline frame and the shape inside it, which have to agree.
        const std::string extent = "cx=\"" + cx + "\" cy=\"" + cy + "\"";
        const std::string names = "id=\"" + id + "\" name=\"Picture " + id + "\"";
        std::string& x = body_.xml;
        x += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">";
        x += "<wp:extent " + extent + "/><wp:docPr " + names + "/>";
        x += "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>";
        x += "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>";
        x += "<pic:nvPicPr><pic:cNvPr " + names + "/><pic:cNvPicPr/></pic:nvPicPr>";
        x += "<pic:blipFill><a:blip r:embed=\"rIdImage" + n + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>";
        x += "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " + extent + "/></a:xfrm>";
        x += "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>";
        x += "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    }

    const Layout& layout_;
    const Fonts& fonts_;
    Body body_;
};

}  // namespace

Body write_body(const Layout& layout, const Fonts& fonts) { return BodyWriter(layout, fonts).write(); }

// --- The export --------------------------------------------------------------------------

Bytes word_document(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices) {
    if (page_indices.empty()) throw CoreError::invalid_input("no pages to export");
    // Fields and annotations that show text or pictures are read as part of the page;
    // a document that can't be flattened (encrypted, say) is read as it is.
    std::optional<Bytes> flattened;
    try {
        flattened = flatten::flatten_for_reading(pdf);
    } catch (const CoreError&) {
        flattened.reset();
    }
    // Only a view: flattened is declared before doc, so its bytes outlast the opened document that
    // may read from them.
    const ByteSpan source = flattened ? ByteSpan(*flattened) : pdf;
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    // Flattened bytes are this call's own: not worth keeping for later calls.
    const auto doc = loading::open_own(access, source);
    const int count = api.FPDF_GetPageCount(doc.get());
    // Shared by all the pages, so the indexes in runs and pictures hold for the whole document.
    Fonts fonts;
    Media media;
    std::vector<PageContent> pages;
    pages.reserve(page_indices.size());
    for (const std::uint32_t index : page_indices) {
        // Counted in 64 bits: the last index plus 1 must not wrap to 0.
        const std::string number = std::to_string(std::uint64_t{index} + 1);
        // The first test comes before the cast to int further down, which an index of 2^31 or more
        // wouldn't survive. Messages count from 1, so index 4 reads "no page 5".
        if (index >= 2147483648u || static_cast<std::int64_t>(index) >= count)
            throw CoreError::invalid_input("no page " + number);
        library::Page page = library::load_page(api, doc.get(), static_cast<int>(index));
        if (!page) throw CoreError::invalid_input("no page " + number);
        pages.push_back(read_page(api, doc.get(), page.get(), fonts, media));
    }
    // From here on pages must not change, as the layout's blocks point at its lines and pictures.
    const Layout layout = Layout::make(pages);
    const Body body = write_body(layout, fonts);
    return package({body, fonts, layout.default_font(), layout.body_half_points,
                    static_cast<std::uint32_t>(layout.headings.size()), media});
}

}  // namespace tavocore::docx
