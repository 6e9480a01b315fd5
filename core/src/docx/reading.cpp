/*
 * Turns one PDF page into lines of styled runs and placed pictures. read_page first lets the
 * characters vote on the direction of the text, which fixes the Frame used for later positions;
 * then classify sorts each character and add_character feeds the kept ones to one LineBuilder,
 * whose finish yields a Line at a line break. Pictures come last, because a page-filling one is
 * judged by whether lines were found. Fonts and Media are shared between pages and grow from call
 * to call, so the indexes in runs and pictures hold for the whole document.
 */
#include "docx/reading.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "docx/pictures.hpp"
#include "fill_sign.hpp"

namespace tavocore::docx {

// --- The reading frame ---------------------------------------------------------------

std::array<float, 2> Frame::displayed(float px, float py) const {
    // PDF space has y upward, the frame y downward. For a 600 × 800 box at the origin, (100, 700)
    // becomes (100, 100) unturned, (700, 100) in quarter 1 and (500, 700) in quarter 2.
    const float u = px - box.x, v = py - box.y;
    switch (q) {
        case 1: return {v, u};
        case 2: return {box.width - u, v};
        case 3: return {box.height - v, box.width - u};
        default: return {u, box.height - v};
    }
}

// A quarter turn changes which corner is the top-left one, so four corners are mapped and their
// extremes taken. In quarter 1, with the box at the origin, x 10 to 30 and y 20 to 50 become x 20
// to 50 and y 10 to 30.
Box Frame::displayed(float left, float bottom, float right, float top) const {
    Box out{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& [x, y] : {std::pair{left, bottom}, {right, bottom}, {left, top}, {right, top}}) {
        const auto [dx, dy] = displayed(x, y);
        out.x0 = std::fmin(out.x0, dx);
        out.y0 = std::fmin(out.y0, dy);
        out.x1 = std::fmax(out.x1, dx);
        out.y1 = std::fmax(out.y1, dy);
    }
    return out;
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The quarter turn a character is written in, or nothing for generated characters, a failed or NaN
// angle, and text more than 5 degrees off a quarter. An angle of 4.71 radians is about 270
// degrees, k = 3, and -3 & 3 gives 1; 358 degrees rounds to k = 4 and gives 0.
std::optional<int> level(const library::Pdfium& api, FPDF_TEXTPAGE text, int index) {
    if (api.FPDFText_IsGenerated(text, index) != 0) return std::nullopt;
    const float angle = api.FPDFText_GetCharAngle(text, index);
    if (!(angle >= 0)) return std::nullopt;
    const float deg = angle * 57.29578f;
    const float k = std::round(deg / 90.0f);
    if (!(std::fabs(deg - 90.0f * k) <= 5.0f)) return std::nullopt;
    // PDFium measures the angle clockwise as seen; the frame's quarters turn the
    // other way (text running up the page is quarter 1).
    return static_cast<int>(-static_cast<long long>(k) & 3);
}

// --- Fonts -----------------------------------------------------------------------------

std::uint32_t Fonts::index_of(const std::string& family) {
    const auto found = std::find(names.begin(), names.end(), family);
    if (found != names.end()) return static_cast<std::uint32_t>(found - names.begin());
    names.push_back(family);
    return static_cast<std::uint32_t>(names.size() - 1);
}

namespace {

constexpr int kFixedPitch = 1;
constexpr int kSerif = 2;
constexpr int kItalic = 64;
constexpr int kForceBold = 262144;

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool alphabetic(char c) { return upper(c) || lower(c); }

// The family's words, dropping trailing weight and style words.
std::string words_of(const std::string& family) {
    // A word starts at a capital after a small letter, or at the last capital of a row when a
    // small letter follows: HelveticaNeue gives Helvetica Neue, ITCGaramond gives ITC Garamond.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < family.size(); ++i) {
        const char c = family[i];
        const bool starts = i > 0 && upper(c) &&
                            (lower(family[i - 1]) || (upper(family[i - 1]) && i + 1 < family.size() && lower(family[i + 1])));
        if (words.empty() || starts) words.emplace_back();
        words.back() += c;
    }
    static const std::vector<std::string_view> styles = {"Bold",   "Book",    "Demi",    "Thin",
                                                         "Light",  "Black",   "Heavy",   "Italic",
                                                         "Medium", "Oblique", "Regular", "Semibold"};
    // The first word stays whatever it is, so a family named Black isn't emptied; GillSansLight
    // becomes Gill Sans.
    while (words.size() >= 2 && std::find(styles.begin(), styles.end(), words.back()) != styles.end())
        words.pop_back();
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

bool usable(const std::string& name) {
    // A name in a legacy encoding (no UTF-8) names no font Word can find.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    const auto letters = std::count_if(name.begin(), name.end(), alphabetic);
    const bool digits = std::any_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    return letters >= 3 && !digits && !name.empty() && alphabetic(name[0]);
}

std::string word_family(const std::string& name) {
    if (name == "Times") return "Times New Roman";
    if (name == "Courier") return "Courier New";
    // Tested before the SFNS prefix below, which would otherwise take SFNS Mono and lose the fixed
    // pitch.
    if (name == "SF Mono" || name == "SFNS Mono") return "Menlo";
    if (starts_with(name, "SFNS") || starts_with(name, "SF Pro") || starts_with(name, "SFUI")) return "Helvetica Neue";
    return name;
}

}  // namespace

// Works by name first and by flags where the name is of no use. The result is cached under the raw
// name, so weight and flags count when a font is first met and later calls get that same face.
// ABCDEF+Arial-BoldMT loses its subset tag, splits into Arial and BoldMT, and comes out as bold
// Arial.
Face face_of(const std::string& raw_name, int weight, int flags, Fonts& fonts) {
    if (const auto found = fonts.faces.find(raw_name); found != fonts.faces.end()) return found->second;
    std::string name = raw_name;
    if (name.find('+') == 6 && std::all_of(name.begin(), name.begin() + 6, upper)) name.erase(0, 7);
    name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
    const std::size_t cut = name.find_first_of("-,_");
    std::string family = name.substr(0, cut);
    const std::string style = cut == std::string::npos ? std::string() : name.substr(cut + 1);

    std::string folded = name;
    for (char& c : folded)
        if (upper(c)) c = static_cast<char>(c - 'A' + 'a');
    auto has = [&](std::string_view word) { return folded.find(word) != std::string::npos; };
    Face face;
    face.bold = has("bold") || has("black") || has("heavy") || has("semibold") || has("demi") || weight >= 600;
    // The short endings are looked for in the style part and with their capital: a folded "it"
    // would also hit words such as Capitals.
    face.italic = has("italic") || has("oblique") || ends_with(style, "It") || ends_with(style, "Ita");

    // Endings of PostScript names, cut when enough letters remain: TimesNewRomanPSMT gives
    // TimesNewRoman, which words_of then splits.
    if (family.size() > 6 && ends_with(family, "PSMT")) family.resize(family.size() - 4);
    if (family.size() >= 5 && ends_with(family, "MT")) family.resize(family.size() - 2);
    if (family.size() >= 5 && ends_with(family, "PS")) family.resize(family.size() - 2);
    std::string chosen = words_of(family);
    if (usable(chosen))
        chosen = word_family(chosen);
    else
        chosen = flags & kFixedPitch ? "Courier New" : flags & kSerif ? "Times New Roman" : "Arial";
    face.bold = face.bold || (flags & kForceBold) != 0;
    face.italic = face.italic || (flags & kItalic) != 0;
    face.font = fonts.index_of(chosen);
    fonts.faces.emplace(raw_name, face);
    return face;
}

bool is_list_marker(std::u32string_view text) {
    if (text.empty()) return false;
    static constexpr std::u32string_view bullets = U"\u2022\u25E6\u25AA\u25AB\u2023\u2043\u25CF\u25CB\u25A0\u25A1\u27A2\u25BA\u2713\u2714\u2013-*";
    // A bullet must stand alone or before white space, so "- item" counts and "-5" doesn't.
    if (bullets.find(text[0]) != std::u32string_view::npos) return text.size() == 1 || is_white(text[1]);
    // One to three digits, then a point or bracket and a space: "12. x" counts, while "1999. x"
    // has too many digits and "3.5" lacks the space.
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= U'0' && text[digits] <= U'9') ++digits;
    if (digits >= 1 && digits <= 3 && text.size() >= digits + 2 && (text[digits] == U'.' || text[digits] == U')') &&
        text[digits + 1] == U' ')
        return true;
    return text.size() >= 2 && text[0] >= U'a' && text[0] <= U'z' && text[1] == U')';
}

// --- Lines ---------------------------------------------------------------------------

void LineBuilder::text(char32_t c, const std::optional<RunStyle>& style) {
    // A character without a style joins the run before it, as add_character wants for generated
    // spaces; with no run yet it is dropped.
    if (!style) {
        if (!runs.empty()) runs.back().text += c;
        return;
    }
    if (runs.empty() || !(runs.back().style == *style)) runs.push_back({{}, *style});
    runs.back().text += c;
}

std::optional<Line> LineBuilder::finish() {
    // The builder is emptied before the first return, so it starts the next line blank even when
    // this one yields nothing.
    LineBuilder taken = std::move(*this);
    *this = LineBuilder();
    if (taken.count == 0 || !taken.bbox) return std::nullopt;
    const Box box = *taken.bbox;
    if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1))
        return std::nullopt;

    // Trailing white space may span several runs; those left empty go, up to the first that keeps
    // a character.
    while (!taken.runs.empty()) {
        std::u32string& t = taken.runs.back().text;
        while (!t.empty() && is_white(t.back())) t.pop_back();
        if (!t.empty()) break;
        taken.runs.pop_back();
    }
    Line line;
    // Gathered across runs, since a marker and the space after it may differ in style.
    std::u32string all;
    for (const auto& part : taken.runs) {
        line.runs.push_back({fill_sign::to_utf8(part.text), part.style});
        all += part.text;
    }
    // With ten characters at 24 half points and ten at 28, 28 wins and the size is 14 points.
    std::uint32_t best_size = 0, best_count = 0;
    for (const auto& [half_points, n] : taken.sizes)
        if (n >= best_count) best_size = half_points, best_count = n;  // ascending keys: ties go to the larger
    line.size = taken.sizes.empty() ? 12.0f : static_cast<float>(best_size) / 2.0f;
    // Plain < gives no valid order once a NaN is present, and std::sort needs one.
    std::sort(taken.baselines.begin(), taken.baselines.end(),
              [](float a, float b) { return std::strong_order(a, b) < 0; });
    // There is at least one value, as add_character stores a baseline for each character it counts
    // and count isn't zero here. The median keeps a few raised or lowered characters from moving
    // the line.
    line.baseline = taken.baselines[taken.baselines.size() / 2];
    line.first_word_end = taken.first_word_end.value_or(box.x1);
    line.bold = taken.bold_count == taken.count;
    line.chars = taken.count;
    line.x0 = box.x0, line.y0 = box.y0, line.x1 = box.x1, line.y1 = box.y1;
    line.bullet = is_list_marker(all);
    return line;
}

namespace {

// --- Characters ----------------------------------------------------------------------

// One character as the page's text reports it.
struct Character {
    char32_t code = 0;
    // Index in PDFium's text page, for further queries; for a joined pair that of its second half.
    // It can differ from the position in the list, as some units are left out.
    int index = 0;
    bool generated = false;
};

std::string font_name(const library::Pdfium& api, FPDF_TEXTPAGE text, int index, int* flags) {
    *flags = 0;
    const unsigned long n = api.FPDFText_GetFontInfo(text, index, nullptr, 0, flags);
    if (n == 0) return {};
    std::string name(n, '\0');
    if (api.FPDFText_GetFontInfo(text, index, name.data(), n, flags) != n) return {};
    name.resize(std::strlen(name.c_str()));
    return name;
}

std::optional<Box> char_box(const library::Pdfium& api, FPDF_TEXTPAGE text, int index, const Frame& frame) {
    FS_RECTF r{};
    // The loose box doesn't follow the glyph's ink. The corners are checked again after mapping,
    // since subtracting large finite values can overflow.
    if (!api.FPDFText_GetLooseCharBox(text, index, &r)) return std::nullopt;
    if (!std::isfinite(r.left) || !std::isfinite(r.right) || !std::isfinite(r.top) || !std::isfinite(r.bottom))
        return std::nullopt;
    const Box b = frame.displayed(r.left, r.bottom, r.right, r.top);
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) || !std::isfinite(b.y1))
        return std::nullopt;
    return b;
}

std::optional<std::array<std::uint8_t, 3>> char_color(const library::Pdfium& api, FPDF_TEXTPAGE text, int index) {
    // Nothing means automatic colour. Invisible and clipping text paints no fill, so its fill
    // colour says nothing about what is seen.
    if (FPDF_PAGEOBJECT object = api.FPDFText_GetTextObject(text, index)) {
        const int mode = api.FPDFTextObj_GetTextRenderMode(object);
        if (mode == FPDF_TEXTRENDERMODE_INVISIBLE || mode == FPDF_TEXTRENDERMODE_CLIP) return std::nullopt;
    }
    unsigned int r = 0, g = 0, b = 0, a = 0;
    if (!api.FPDFText_GetFillColor(text, index, &r, &g, &b, &a) || a == 0) return std::nullopt;
    // Near-black counts as automatic: (20, 20, 24) does, (0, 0, 30) keeps its colour.
    if (std::max({r, g, b}) < 25) return std::nullopt;
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(std::min(r, 255u)),
                                       static_cast<std::uint8_t>(std::min(g, 255u)),
                                       static_cast<std::uint8_t>(std::min(b, 255u))};
}

// Whether a kept character is dropped by the classification, ends the line, or
// is kept (possibly replaced).
enum class Kind { skip, line_end, generated_space, keep };

// The order of the tests matters: 0x02 becomes a soft hyphen before the control-character test
// could drop it, and spaces pass before the direction test.
Kind classify(const Character& ch, int q, const std::optional<int>& quarter, char32_t* kept) {
    const char32_t c = ch.code;
    *kept = c;
    if (c == 0x0A || c == 0x0D) return Kind::line_end;
    if (c == 0x02) {
        *kept = 0xAD;
        return Kind::keep;
    }
    if (c == 0x20) return ch.generated ? Kind::generated_space : Kind::keep;
    if (c == 0xFFFE || c == 0xFFFF || (c >= 0x7F && c <= 0x9F) || (c < 0x20 && c != 0x09)) return Kind::skip;
    // Visible characters must run in the page's main direction; sideways margin notes and tilted
    // text, which has no quarter, are left out. Generated characters have no quarter either, so
    // they are let through here.
    if (!(c == 0x09 || ch.generated || is_white(c)) && quarter != q) return Kind::skip;
    // Private-use codes of symbol fonts become plain bullets, which is_list_marker knows.
    if (c == 0xF0B7) *kept = 0x2022;
    if (c == 0xF0A7) *kept = 0x25AA;
    return Kind::keep;
}

// The page's characters in order, UTF-16 surrogate pairs joined; units that are no
// Unicode scalar value are left out.
std::vector<Character> characters(const library::Pdfium& api, FPDF_TEXTPAGE text) {
    std::vector<Character> out;
    const int count = api.FPDFText_CountChars(text);
    std::optional<char32_t> high;
    for (int i = 0; i < count; ++i) {
        const char32_t unit = api.FPDFText_GetUnicode(text, i);
        const bool generated = api.FPDFText_IsGenerated(text, i) == 1;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high half waits for the very next unit: D83D and DE00 give 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600. A half without its partner is left out.
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high) out.push_back({0x10000 + ((*high - 0xD800) << 10) + (unit - 0xDC00), i, generated});
            high.reset();
            continue;
        }
        high.reset();
        if (unit > 0x10FFFF) continue;
        out.push_back({unit, i, generated});
    }
    return out;
}

// Steps of the character pass for one kept character.
void add_character(const library::Pdfium& api, FPDF_TEXTPAGE text, const Frame& frame, const Character& ch,
                   char32_t c, Fonts& fonts, LineBuilder& line) {
    int flags = 0;
    const std::string raw = font_name(api, text, ch.index, &flags);
    const Face face = fonts.faces.count(raw) ? fonts.faces.at(raw)
                                             : face_of(raw, api.FPDFText_GetFontWeight(text, ch.index), flags, fonts);
    const std::optional<Box> box = char_box(api, text, ch.index, frame);

    FS_MATRIX m{};
    // A PDF can set size 1 and scale by the matrix: 1 × 12 gives 12 points. Turned text can have d
    // at or below zero, and then the box height serves instead.
    const float d = api.FPDFText_GetMatrix(text, ch.index, &m) ? m.d : 0.0f;
    float s = static_cast<float>(api.FPDFText_GetFontSize(text, ch.index)) * d;
    if (!(s > 0) || !std::isfinite(s)) s = box ? std::max(box->y1 - box->y0, 1.0f) : 12.0f;
    const auto half_points = static_cast<std::uint32_t>(std::clamp(std::round(2 * s), 2.0f, 3276.0f));

    double ox = 0, oy = 0;
    float baseline = 0;
    if (api.FPDFText_GetCharOrigin(text, ch.index, &ox, &oy))
        baseline = frame.displayed(static_cast<float>(ox), static_cast<float>(oy))[1];
    else if (box)
        baseline = box->y1;

    const RunStyle style{face.font, half_points, char_color(api, text, ch.index), face.bold, face.italic};
    // A generated space waits for the next character, because the gap's width decides what it
    // becomes. At 12 points, a gap above 24 gives a tab and a smaller one a space. At a line's
    // start or end it leaves nothing.
    if (line.pending_space) {
        line.pending_space = false;
        if (line.count > 0) {
            const float gap = box ? box->x0 - line.last_right : 0.0f;
            line.text(gap > 2 * std::max(s, line.last_size) ? U'\t' : U' ', std::nullopt);
            line.seen_space = true;
        }
    }
    // White space enters the text after the first visible character but stays out of the counts,
    // sizes and box.
    if (c == 0x09 || c == 0x20 || is_white(c)) {
        if (line.count > 0) line.text(c, style);
        line.seen_space = true;
        return;
    }
    line.text(c, style);
    ++line.count;
    if (style.bold) ++line.bold_count;
    ++line.sizes[half_points];
    line.baselines.push_back(baseline);
    if (box) {
        line.bbox = line.bbox ? Box{std::min(line.bbox->x0, box->x0), std::min(line.bbox->y0, box->y0),
                                    std::max(line.bbox->x1, box->x1), std::max(line.bbox->y1, box->y1)}
                              : *box;
        line.last_right = box->x1;
        if (!line.seen_space) line.first_word_end = box->x1;
    }
    line.last_size = s;
}

// --- Pictures --------------------------------------------------------------------------

void read_pictures(const library::Pdfium& api, FPDF_DOCUMENT document, FPDF_PAGE page, const Frame& frame,
                   bool has_lines, Media& media, std::vector<Picture>& out) {
    std::vector<Candidate> candidates;
    const int count = api.FPDFPage_CountObjects(page);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page, i);
        if (!object) break;
        const auto matrix = matrix_of(api, object);
        if (!matrix) continue;
        const int type = api.FPDFPageObj_GetType(object);
        if (type == FPDF_PAGEOBJ_IMAGE) candidates.push_back({object, *matrix});
        if (type == FPDF_PAGEOBJ_FORM) collect_pictures(api, {object}, {}, candidates);
    }

    const float W = frame.width(), H = frame.height();
    for (const Candidate& candidate : candidates) {
        const Affine& m = candidate.matrix;
        auto shown = [&](float x, float y) {
            const auto p = m.apply(x, y);
            return frame.displayed(p[0], p[1]);
        };
        // The unit square's corners: bottom left, bottom right, top left and top right of the
        // picture as stored.
        const auto o = shown(0, 0), x = shown(1, 0), t = shown(0, 1), xt = shown(1, 1);
        Box box{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        for (const auto& p : {o, x, t, xt}) {
            box.x0 = std::fmin(box.x0, p[0]);
            box.y0 = std::fmin(box.y0, p[1]);
            box.x1 = std::fmax(box.x1, p[0]);
            box.y1 = std::fmax(box.y1, p[1]);
        }
        if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1))
            continue;
        // A picture wholly off the page gets a negative width or height here and fails the next
        // test.
        const Box clipped{std::max(box.x0, 0.0f), std::max(box.y0, 0.0f), std::min(box.x1, W), std::min(box.y1, H)};
        const float cw = clipped.x1 - clipped.x0, ch = clipped.y1 - clipped.y0;
        if (cw < 4 || ch < 4) continue;
        // On a page with text, a picture over four fifths of it is left out, such as the scan
        // behind recognised text; on 600 × 800 points that starts at 384,000 square points.
        // Without text it is the content and stays.
        if (has_lines && cw * ch >= 0.8f * W * H) continue;

        const int filters = api.FPDFImageObj_GetImageFilterCount(candidate.object);
        bool jpeg = false;
        for (int i = 0; i < filters; ++i) {
            char name[64] = {};
            const unsigned long n = api.FPDFImageObj_GetImageFilter(candidate.object, i, name, sizeof name);
            if (n > 0 && n <= sizeof name && std::strcmp(name, "DCTDecode") == 0) jpeg = true;
        }

        Showing showing{box.x1 - box.x0, box.y1 - box.y0};
        // The direction of the picture's bottom edge, left to right, and the side on which its top
        // lies give the turn and the mirroring. Upright, with o = (100, 300), x = (200, 300) and t
        // = (100, 200), gives turn 0 and no mirror.
        const std::array<float, 2> across{x[0] - o[0], x[1] - o[1]};
        if (std::fabs(across[0]) >= std::fabs(across[1])) {
            showing.turn = o[1] <= t[1] ? 2 : 0;
            showing.mirror = across[0] > 0 ? o[1] <= t[1] : o[1] > t[1];
        } else {
            showing.turn = across[1] > 0 ? 1 : 3;
            showing.mirror = across[1] > 0 ? t[0] <= o[0] : t[0] > o[0];
        }
        const auto own = matrix_of(api, candidate.object);
        if (!own) continue;
        // A picture turned by its own matrix a whole quarter is turned upright like the
        // others; only one sheared or turned by another angle is drawn as it is stored.
        const bool turned = std::fabs(own->b) >= 0.001f || std::fabs(own->c) >= 0.001f;
        // A whole quarter leaves a and d at zero; at 45 degrees none of the four is, which counts
        // as skewed.
        const bool quarter = std::fabs(own->a) < 0.001f && std::fabs(own->d) < 0.001f;
        showing.skewed = turned && !quarter;

        auto file = picture_file(api, candidate.object, document, page, jpeg, filters, showing);
        if (!file) continue;
        out.push_back({clipped.x0, clipped.y0, clipped.x1, clipped.y1, media.add(std::move(*file))});
    }
}

}  // namespace

// --- The page ----------------------------------------------------------------------------

PageContent read_page(const library::Pdfium& api, FPDF_DOCUMENT document, FPDF_PAGE page, Fonts& fonts,
                      Media& media) {
    library::TextPage text(api.FPDFText_LoadPage(page), {&api});
    if (!text) throw CoreError::from(library::last_error(api));
    Frame frame{geometry::visible_box(api, page), 0};
    int rotation = api.FPDFPage_GetRotation(page);
    if (rotation < 0 || rotation > 3) rotation = 0;

    const int count = api.FPDFText_CountChars(text.get());
    // One slot for each unit PDFium counts, looked up later by Character::index.
    std::vector<std::optional<int>> quarters(static_cast<std::size_t>(std::max(count, 0)));
    std::array<std::size_t, 4> per_quarter{};
    for (int i = 0; i < count; ++i) {
        quarters[static_cast<std::size_t>(i)] = level(api, text.get(), i);
        if (quarters[static_cast<std::size_t>(i)]) ++per_quarter[static_cast<std::size_t>(*quarters[static_cast<std::size_t>(i)])];
    }
    // The most frequent quarter wins and a tie goes to the higher: 5, 5, 0, 0 gives 1. With no
    // votes the loop would end at 3, so the page's own rotation is taken instead.
    int q = 0;
    for (int k = 1; k < 4; ++k)
        if (!(per_quarter[static_cast<std::size_t>(q)] > per_quarter[static_cast<std::size_t>(k)])) q = k;
    if (per_quarter == std::array<std::size_t, 4>{}) q = rotation;
    frame.q = q;

    PageContent content;
    content.width = frame.width();
    content.height = frame.height();
    LineBuilder line;
    auto end_line = [&] {
        if (auto done = line.finish()) content.lines.push_back(std::move(*done));
    };
    for (const Character& ch : characters(api, text.get())) {
        char32_t kept = 0;
        switch (classify(ch, q, quarters[static_cast<std::size_t>(ch.index)], &kept)) {
            case Kind::skip: break;
            case Kind::line_end: end_line(); break;
            case Kind::generated_space: line.pending_space = true; break;
            case Kind::keep: add_character(api, text.get(), frame, ch, kept, fonts, line); break;
        }
    }
    // The last line need not end in a line break.
    end_line();
    text.reset();

    // When the text runs against the page's rotation, PDFium's order may not run down the frame,
    // so lines are sorted by baseline and then by left edge; otherwise its order is kept.
    if (q != rotation)
        std::stable_sort(content.lines.begin(), content.lines.end(), [](const Line& a, const Line& b) {
            if (const auto c = std::strong_order(a.baseline, b.baseline); c != 0) return c < 0;
            return std::strong_order(a.x0, b.x0) < 0;
        });
    read_pictures(api, document, page, frame, !content.lines.empty(), media, content.pictures);
    return content;
}

}  // namespace tavocore::docx
