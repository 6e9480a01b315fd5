/*
 * Stamps header and footer text onto PDF pages as separate content streams that carry a marker
 * key, and keeps the settings behind the same key in the catalog. Adding first strips earlier
 * marks from the pages, then picks the targets, makes one shared font, draws each target and
 * stores the settings before saving. Reading back needs both a marked stream and the stored
 * settings; removing takes out both. The preview strips and draws a single page in memory and
 * returns its image without saving a document.
 */
#include "header_footer.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "export.hpp"
#include "forms.hpp"
#include "lib/standard_font_metrics.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "pages.hpp"
#include "security.hpp"
#include "watermark.hpp"

namespace tavocore::header_footer {
namespace {

using annotations::n;
using fill_sign::TextFont;

// Used both on the streams and in the catalog, so changing it would leave marks in already stamped
// documents that strip no longer finds.
constexpr const char* kMarker = "/TavoHeaderFooter";
// Held without the slash; the places that use it as a resource key or in the Tf operator put one
// in front.
constexpr const char* kFontResource = "TavoHF";
// Without this cap a stored digit count near 2^32 would ask for billions of padding zeros.
constexpr std::uint32_t kMaxBatesDigits = 12;

QPDFObjectHandle name(const std::string& n) { return QPDFObjectHandle::newName(n); }
// Widened first, so 4294967295 is written as that number and not as a negative one.
QPDFObjectHandle integer(std::uint32_t v) { return QPDFObjectHandle::newInteger(static_cast<long long>(v)); }

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Empty text counts as blank too, since all_of holds for no characters.
bool blank(std::string_view text) {
    const auto chars = fill_sign::to_u32(text);
    return std::all_of(chars.begin(), chars.end(), is_white);
}

bool finite(const HeaderFooter& s) {
    return std::isfinite(s.font_size) && std::isfinite(s.margin_x) && std::isfinite(s.margin_y) &&
           std::isfinite(s.color.red) && std::isfinite(s.color.green) && std::isfinite(s.color.blue);
}

// Checked before loading, because a NaN would pass through the size clamp in place and end up in
// the page's operators.
void require_finite(const HeaderFooter& s) {
    if (!finite(s))
        throw CoreError::invalid_input("the header and footer's size, margins and colour must be finite numbers");
}

const char* base_font(TextFont font) {
    switch (font) {
        case TextFont::times: return "/Times-Roman";
        case TextFont::courier: return "/Courier";
        case TextFont::helvetica: break;
    }
    // Helvetica arrives here through its break, and so would a value outside the enum.
    return "/Helvetica";
}

// Typographic punctuation the standard fonts carry beyond ASCII.
std::optional<float> punctuation(TextFont font, char32_t c) {
    // width answers Courier before asking here, so only Times and Helvetica need telling apart.
    const bool times = font == TextFont::times;
    switch (c) {
        case 0x2014: case 0x2026: case 0x2030: return 1000.0f;
        case 0x2018: case 0x2019: case 0x201A: return times ? 333.0f : 222.0f;
        case 0x201C: case 0x201D: case 0x201E: return times ? 444.0f : 333.0f;
        case 0x2020: case 0x2021: return times ? 500.0f : 556.0f;
        case 0x2022: return 350.0f;
        default: return std::nullopt;
    }
}

// The search resumes behind the inserted value, so a value that contains its own placeholder is
// not expanded again and the loop ends.
std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Lines at line feeds: a carriage return before one belongs to the break, and a final
// line feed starts no further line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines are kept: "a\r\n\nb\n" gives "a", "" and "b", so a gap in the text stays a
        // gap on the page.
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// Trailing white space would count in the measured width and push centred and right-aligned text
// to the left. Leading white space stays.
std::u32string without_trailing_white(std::string_view line) {
    std::u32string chars = fill_sign::to_u32(line);
    while (!chars.empty() && is_white(chars.back())) chars.pop_back();
    return chars;
}

enum class Align { left, center, right };

// The slots point into the caller's settings, so a row must not outlive them. The subtype is
// written after a slash in the artifact's properties.
struct Row {
    const char* subtype;
    bool header;
    std::array<std::pair<const std::string*, Align>, 3> slots;
};

// A reference, a non-integer, -1 or 4294967296 gives nothing, and the caller then uses a default
// or skips the entry.
std::optional<std::uint32_t> unsigned32(QPDFObjectHandle value) {
    if (value.isIndirect() || !value.isInteger()) return std::nullopt;
    const long long v = value.getIntValue();
    if (v < 0 || v > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<float> number(QPDFObjectHandle value) {
    if (value.isIndirect()) return std::nullopt;
    if (auto v = incremental::numeric(value)) return static_cast<float>(*v);
    return std::nullopt;
}

std::string text_of(QPDFObjectHandle value) { return forms::decode_text(value).value_or(""); }

bool has_own_content(QPDF& pdf, QPDFObjGen page) {
    const auto items = watermark::contents(pdf, page);
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return is_ours(pdf, item); });
}

}  // namespace

// ---- Settings in the document ----

QPDFObjectHandle catalog(incremental::Document& doc) {
    // Touches the catalog before handing it out, because an object that already existed is only
    // saved as changed when it has been touched.
    return incremental::object_model([&] {
        auto root = doc.pdf().getTrailer().getKey("/Root");
        if (!root.isIndirect()) throw std::runtime_error("the trailer's /Root is not a reference");
        if (!root.isDictionary()) throw std::runtime_error("the document catalog is not a dictionary");
        doc.touch(root);
        return root;
    });
}

// Stores the settings as given, not as drawn: placeholders stay unexpanded, and a font size of 200
// is kept although place draws it at 72. Reading them back therefore returns what the user
// entered.
void store_settings(incremental::Document& doc, const HeaderFooter& s) {
    QPDF& pdf = doc.pdf();
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/TopLeft", forms::text_string(s.top_left));
    dict.replaceKey("/TopCenter", forms::text_string(s.top_center));
    dict.replaceKey("/TopRight", forms::text_string(s.top_right));
    dict.replaceKey("/BottomLeft", forms::text_string(s.bottom_left));
    dict.replaceKey("/BottomCenter", forms::text_string(s.bottom_center));
    dict.replaceKey("/BottomRight", forms::text_string(s.bottom_right));
    dict.replaceKey("/Font", name(base_font(s.font)));
    dict.replaceKey("/Size", annotations::real(s.font_size));
    dict.replaceKey("/Color", annotations::color_array(s.color));
    dict.replaceKey("/MarginY", annotations::real(s.margin_y));
    dict.replaceKey("/MarginX", annotations::real(s.margin_x));
    auto pages = QPDFObjectHandle::newArray();
    for (auto index : s.pages) pages.appendItem(integer(index));
    dict.replaceKey("/Pages", pages);
    dict.replaceKey("/First", integer(s.first_number));
    dict.replaceKey("/BatesPrefix", forms::text_string(s.bates_prefix));
    dict.replaceKey("/BatesSuffix", forms::text_string(s.bates_suffix));
    dict.replaceKey("/BatesStart", integer(s.bates_start));
    dict.replaceKey("/BatesDigits", integer(s.bates_digits));
    dict.replaceKey("/Date", forms::text_string(s.date));
    dict.replaceKey("/File", forms::text_string(s.file_name));
    auto settings = incremental::new_object(pdf, dict);
    // The catalog entry is replaced by a reference to the new dictionary, so a second add doesn't
    // edit the earlier one.
    catalog(doc).replaceKey(kMarker, settings);
}

std::optional<HeaderFooter> read_settings(QPDFObjectHandle d) {
    HeaderFooter s;
    auto size = number(d.getKey("/Size"));
    auto margin_y = number(d.getKey("/MarginY"));
    auto margin_x = number(d.getKey("/MarginX"));
    // These three have no fallback: if one is missing or not a direct number, the whole dictionary
    // counts as unreadable.
    if (!size || !margin_y || !margin_x) return std::nullopt;
    s.font_size = *size;
    s.margin_y = *margin_y;
    s.margin_x = *margin_x;
    s.top_left = text_of(d.getKey("/TopLeft"));
    s.top_center = text_of(d.getKey("/TopCenter"));
    s.top_right = text_of(d.getKey("/TopRight"));
    s.bottom_left = text_of(d.getKey("/BottomLeft"));
    s.bottom_center = text_of(d.getKey("/BottomCenter"));
    s.bottom_right = text_of(d.getKey("/BottomRight"));
    auto font = d.getKey("/Font");
    if (!font.isIndirect() && font.isName())
        s.font = fill_sign::text_font_from_resource(font.getName()).value_or(TextFont::helvetica);
    auto color = d.getKey("/Color");
    if (!color.isIndirect() && color.isArray()) {
        std::vector<float> c;
        for (auto item : color.aitems())
            if (auto v = number(item)) c.push_back(*v);
        // Any count of numbers other than three leaves the default colour.
        if (c.size() == 3) s.color = {c[0], c[1], c[2]};
    }
    auto pages = d.getKey("/Pages");
    if (!pages.isIndirect() && pages.isArray())
        for (auto item : pages.aitems())
            if (auto v = unsigned32(item)) s.pages.push_back(*v);
    // The fallbacks here and for the Bates fields repeat the defaults in HeaderFooter and should
    // change together with them.
    s.first_number = unsigned32(d.getKey("/First")).value_or(1);
    s.bates_prefix = text_of(d.getKey("/BatesPrefix"));
    s.bates_suffix = text_of(d.getKey("/BatesSuffix"));
    s.bates_start = unsigned32(d.getKey("/BatesStart")).value_or(1);
    s.bates_digits = unsigned32(d.getKey("/BatesDigits")).value_or(6);
    s.date = text_of(d.getKey("/Date"));
    s.file_name = text_of(d.getKey("/File"));
    return s;
}

// Only the presence of the marker counts, not its value. An item that can't be examined is treated
// as foreign, so strip leaves it on the page.
bool is_ours(QPDF&, QPDFObjectHandle item) {
    try {
        return item.isStream() && item.getDict().hasKey(kMarker);
    } catch (const std::exception&) {
        return false;
    }
}

void strip(incremental::Document& doc, QPDFObjGen page) {
    QPDF& pdf = doc.pdf();
    const auto kept =
        watermark::contents_without(pdf, page, [&](QPDFObjectHandle item) { return is_ours(pdf, item); });
    // Nothing of ours was found, so the page is neither changed nor marked for saving.
    if (!kept) return;
    incremental::object_model([&] {
        auto resources = watermark::effective_resources(pdf, page);
        auto fonts = watermark::sub_dictionary(pdf, resources, "Font");
        fonts.removeKey("/" + std::string(kFontResource));
        resources.replaceKey("/Font", fonts);
        // Content and resources are replaced together: the font entry may only go once no stream
        // of ours on this page uses it.
        auto dict = watermark::page_for_writing(doc, page);
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", *kept);
    });
}

std::optional<HeaderFooter> header_footer(ByteSpan pdf) {
    // Loading stays outside the try, so a document that can't be opened raises an error, while one
    // with odd contents merely reports no settings.
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    try {
        const auto pages = loading::page_ids(q);
        // Settings alone are not enough: if the marked streams are gone from the pages, leftover
        // settings in the catalog are ignored.
        if (!std::any_of(pages.begin(), pages.end(), [&](QPDFObjGen page) { return has_own_content(q, page); }))
            return std::nullopt;
        auto root = q.getTrailer().getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary()) return std::nullopt;
        auto value = root.getKey(kMarker);
        if (!value.isDictionary()) return std::nullopt;
        return read_settings(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Bytes remove_header_footer(ByteSpan pdf) {
    auto doc = security::load_plain(pdf);
    // Goes through the whole document instead of the stored page list, so marks are found by their
    // marker even when the settings are missing or wrong.
    for (const auto& page : loading::page_ids(doc)) strip(doc, page);
    auto root = catalog(doc);
    incremental::object_model([&] { root.removeKey(kMarker); });
    return incremental::save(doc);
}

// ---- Drawing ----

float width(TextFont font, char32_t c) {
    using standard_font_metrics::Face;
    if (font == TextFont::courier) return 600;
    const bool times = font == TextFont::times;
    // The table is indexed by the character code itself, so this range check must come first.
    if (c >= 0x20 && c <= 0x7E)
        return standard_font_metrics::widths[static_cast<int>(times ? Face::times_roman : Face::helvetica)][c];
    if (auto p = punctuation(font, c)) return *p;
    // Other characters get one flat width per face, so centring and right alignment can be
    // slightly off for them.
    return times ? 500.0f : 556.0f;
}

// Start 7, index 2 and 6 digits give "000009". The digit count is a minimum, so 1234567 stays
// whole. The sum is 64-bit, so a start of 4294967295 goes on to 4294967296 without wrapping to 0.
std::string bates_text(const HeaderFooter& s, std::uint64_t index) {
    std::string number = std::to_string(std::uint64_t{s.bates_start} + index);
    const std::size_t digits = std::min(s.bates_digits, kMaxBatesDigits);
    if (number.size() < digits) number.insert(0, digits - number.size(), '0');
    return s.bates_prefix + number + s.bates_suffix;
}

// A list of 5, 2, 5 gives the pages at 2 and 5. Callers number pages by their position in this
// result, so numbers follow page order whatever order the list had.
std::vector<QPDFObjGen> chosen(const std::vector<QPDFObjGen>& pages, const std::vector<std::uint32_t>& list) {
    if (list.empty()) return pages;
    std::vector<std::uint32_t> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<QPDFObjGen> out;
    for (auto index : sorted) {
        // The message counts pages from 1 and widens before adding, so the largest index isn't
        // reported as page 0.
        if (index >= pages.size())
            throw CoreError::invalid_input("page " + std::to_string(std::uint64_t{index} + 1) + " is out of range");
        out.push_back(pages[index]);
    }
    return out;
}

// No font file is embedded; the reader supplies the standard font. The encoding has to match the
// WinAnsi bytes that place writes.
QPDFObjGen font(QPDF& pdf, TextFont f) {
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", name("/Font"));
    dict.replaceKey("/Subtype", name("/Type1"));
    dict.replaceKey("/BaseFont", name(base_font(f)));
    dict.replaceKey("/Encoding", name("/WinAnsiEncoding"));
    return incremental::new_object(pdf, dict).getObjGen();
}

// Both streams that place wraps around a page's content are made here, so strip finds them as a
// pair; removing just one would leave q and Q unbalanced.
QPDFObjectHandle marked_stream(QPDF& pdf, std::string content) {
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey(kMarker, QPDFObjectHandle::newBool(true));
    return watermark::new_stream(pdf, std::move(content), dict);
}

// Lays out the six slots in upright page coordinates, with the origin at the bottom left, and
// wraps the result around the existing content. Expects earlier marks to be stripped already, as
// it adds its streams to whatever the page holds.
void place(incremental::Document& doc, QPDFObjGen page, QPDFObjGen font_id, const HeaderFooter& s,
           std::uint64_t index, std::uint64_t total) {
    QPDF& pdf = doc.pdf();
    const auto geometry = watermark::PageGeometry::as_shown(pdf, page);
    const float W = geometry.upright_width(), H = geometry.upright_height();
    const float size = std::clamp(s.font_size, 4.0f, 72.0f);
    const float leading = 1.2f * size;
    const std::string page_number = std::to_string(std::uint64_t{s.first_number} + index);
    const std::string pages_total = std::to_string(total);
    const std::string bates = bates_text(s, index);

    const Row rows[] = {
        {"Header", true, {{{&s.top_left, Align::left}, {&s.top_center, Align::center}, {&s.top_right, Align::right}}}},
        {"Footer",
         false,
         {{{&s.bottom_left, Align::left}, {&s.bottom_center, Align::center}, {&s.bottom_right, Align::right}}}},
    };
    std::string blocks;
    for (const auto& row : rows) {
        std::string lines_text;
        for (const auto& [slot, align] : row.slots) {
            if (blank(*slot)) continue;
            // The closing brace is part of the placeholder, so "{page}" does not match inside
            // "{pages}".
            std::string text = replaced(*slot, "{page}", page_number);
            text = replaced(std::move(text), "{pages}", pages_total);
            text = replaced(std::move(text), "{date}", s.date);
            text = replaced(std::move(text), "{file}", s.file_name);
            text = replaced(std::move(text), "{bates}", bates);
            const auto lines = lines_of(text);
            // Blank lines count as well, so lines around them keep their spacing.
            const float count = static_cast<float>(lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const std::u32string line = without_trailing_white(lines[i]);
                if (std::all_of(line.begin(), line.end(), is_white)) continue;
                float sum = 0;
                for (char32_t c : line) sum += width(s.font, c);
                // Widths are in thousandths of the size: a sum of 5000 at size 10 is 50 points.
                const float w = sum * size / 1000;
                const float x = align == Align::left ? s.margin_x
                                : align == Align::center ? (W - w) * 0.5f
                                                         : W - s.margin_x - w;
                const float position = static_cast<float>(i);
                // Headers grow down and footers grow up from the margin. At size 10 and margin 36
                // on a page 792 high, header baselines are 748.8, then 736.8; a two-line footer
                // has 48, then 36, so its last line rests on the margin.
                const float y = row.header ? H - s.margin_y - 0.72f * size - position * leading
                                           : s.margin_y + (count - 1 - position) * leading;
                // Tm sets the position outright, so each line stands on its own and skipped lines
                // need no correction.
                lines_text += "1 0 0 1 " + n(x) + " " + n(y) + " Tm (" +
                              fill_sign::winansi_literal(fill_sign::to_utf8(line)) + ") Tj\n";
            }
        }
        if (lines_text.empty()) continue;
        // BDC and EMC tag the block as a pagination artifact, not page text. The matrix is set
        // before BT, since cm isn't allowed inside a text object, and q and Q keep it and the
        // colour from leaking into the next block.
        blocks += "/Artifact <</Type /Pagination /Subtype /" + std::string(row.subtype) + ">> BDC\nq " +
                  watermark::Affine::cm(geometry.upright()) + " BT /" + kFontResource + " " + n(size) + " Tf " +
                  annotations::rgb(s.color) + " rg\n" + lines_text + "ET Q\nEMC\n";
    }
    // Slots that aren't blank can still expand to nothing, such as "{date}" with an empty date;
    // the page then stays as it is.
    if (blocks.empty()) return;

    incremental::object_model([&] {
        auto resources = watermark::effective_resources(pdf, page);
        auto fonts = watermark::sub_dictionary(pdf, resources, "Font");
        // getObject gives a reference, so the chosen pages share one font object.
        fonts.replaceKey("/" + std::string(kFontResource), pdf.getObject(font_id));
        resources.replaceKey("/Font", fonts);
        auto list = QPDFObjectHandle::newArray();
        // The page's own content runs between this q and the Q that opens the last stream, so a
        // matrix or colour it leaves set doesn't move or tint the marks.
        list.appendItem(marked_stream(pdf, "q\n"));
        for (const auto& item : watermark::contents(pdf, page)) list.appendItem(item);
        list.appendItem(marked_stream(pdf, "Q\n" + blocks));
        auto dict = watermark::page_for_writing(doc, page);
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", list);
    });
}

Bytes add_header_footer(ByteSpan pdf, const HeaderFooter& s) {
    const std::string* slots[] = {&s.top_left, &s.top_center, &s.top_right,
                                  &s.bottom_left, &s.bottom_center, &s.bottom_right};
    if (std::all_of(std::begin(slots), std::end(slots), [](const std::string* t) { return blank(*t); }))
        throw CoreError::invalid_input("a header or footer needs some words");
    require_finite(s);
    auto doc = security::load_plain(pdf);
    QPDF& q = doc.pdf();
    const auto pages = loading::page_ids(doc);
    // Pages outside the new selection are stripped too, so adding again with a shorter list leaves
    // no old marks behind.
    for (const auto& page : pages) strip(doc, page);
    const auto targets = chosen(pages, s.pages);
    const QPDFObjGen font_id = incremental::object_model([&] { return font(q, s.font); });
    // The highest number printed, not the page count: starting at 5 on three pages gives 5 + 3 - 1
    // = 7. With no targets nothing is subtracted, so a first number of 0 can't wrap.
    const std::uint64_t total = std::uint64_t{s.first_number} + targets.size() - (targets.empty() ? 0 : 1);
    for (std::size_t i = 0; i < targets.size(); ++i) place(doc, targets[i], font_id, s, i, total);
    store_settings(doc, s);
    return incremental::save(doc);
}

// Draws what an add would put on one page, but stores no settings and, unlike the add, accepts
// settings whose slots are all blank.
Bytes preview(ByteSpan pdf, std::uint32_t page_index, const HeaderFooter& s, float dpi) {
    require_finite(s);
    // Only the page shown is marked, in the document itself: the other pages are
    // neither copied, written nor drawn.
    auto doc = security::load_plain(pdf);
    const auto pages = loading::remembered_page_ids(doc);
    const auto page_count = static_cast<std::uint32_t>(pages.size());
    pages::checked_indices({page_index}, page_count);
    // Numbered as the add numbers it: the listed pages sorted, without repeats.
    std::vector<std::uint32_t> list = s.pages;
    if (list.empty()) {
        for (std::uint32_t i = 0; i < page_count; ++i) list.push_back(i);
    } else {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    const auto found = std::find(list.begin(), list.end(), page_index);
    if (found == list.end()) return export_::page_image(pdf, page_index, dpi, export_::Png{});
    strip(doc, pages[page_index]);
    const QPDFObjGen font_id = incremental::object_model([&] { return font(doc.pdf(), s.font); });
    // The page was found in the list, so the list isn't empty and the subtraction can't wrap.
    const std::uint64_t total = std::uint64_t{s.first_number} + list.size() - 1;
    // The position in the list sets the number: with pages 2, 5 and 9 and first number 1, page
    // index 5 is at position 1 and shows 2.
    place(doc, pages[page_index], font_id, s, static_cast<std::uint64_t>(found - list.begin()), total);
    return watermark::drawn_page(doc, page_index, dpi);
}

}  // namespace tavocore::header_footer
