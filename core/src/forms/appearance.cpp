// Default appearances, field fonts, widget frames, and the appearance streams of
// text fields, combo boxes and list boxes. Text starts at a fixed inset and the clip
// keeps it inside the box; only a comb field's characters are measured, to centre
// each in its cell.
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "annotations.hpp"
#include "fill_sign.hpp"
#include "forms/objects.hpp"

namespace tavocore::forms {

namespace {

// NUL and form feed count as white space here, as in PDF syntax, while a vertical tab does not.
bool pdf_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// Only white space separates tokens: "/Helv 12 Tf" gives three, while "0 g/Helv" gives "0" and
// "g/Helv". The results are views into `text`, which has to outlive them; parse_da copies what it
// keeps.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && pdf_space(text[i])) ++i;
        auto start = i;
        while (i < text.size() && !pdf_space(text[i])) ++i;
        // White space at the end leaves `start` at the end of the text, and this test keeps that
        // from adding an empty token.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A decimal number with an optional sign and exponent (also inf and nan); anything
// unreadable or not finite is 0, the automatic size.
float size_of(std::string_view token) {
    // from_chars takes a minus but no plus, so one leading plus is dropped. "+-5" keeps its plus
    // and is therefore unreadable, giving 0.
    if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
    float value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The number must fill the whole token: "12pt" gives 0, not 12. A value out of float's range
    // also ends here.
    if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(value)) return 0;
    return value;
}

// A DA held by reference counts as absent, so default_appearance goes on to the next place.
std::optional<std::string> own_da(QPDFObjectHandle dict) {
    auto da = dict.getKey("/DA");
    if (da.isIndirect() || !da.isString()) return std::nullopt;
    return annotations::valid_utf8(da.getStringValue());
}

// An object that can't be read or is no dictionary counts as one without a DA, so a damaged widget
// doesn't stop the search.
std::optional<std::string> da_at(QPDF& pdf, QPDFObjGen id) {
    try {
        auto dict = pdf.getObject(id);
        if (dict.isDictionary()) return own_da(dict);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Lines of multi-line text: a break is LF or CR LF, and a final break opens no line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // "a\r\nb\n" gives "a" and "b", "\n" gives one empty line, and empty text gives none. A CR
    // without an LF after it stays in its line.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        auto line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        text.remove_prefix(lf + 1);
    }
    return out;
}

QPDFObjectHandle font_resources(const std::string& font, QPDFObjectHandle object) {
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/" + font, object);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    return resources;
}

// The whole AP is replaced, so any rollover or down appearance goes with the old normal one.
// Whatever is wanted from the old stream must be read before this call, as kept_frame does.
void set_normal_appearance(incremental::Document& doc, QPDFObjGen widget, QPDFObjectHandle stream) {
    auto ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    dict_mut(doc, widget).replaceKey("/AP", ap);
}

// Written so that NaN fails the test and becomes 1 too, as do zero and negative sides.
float at_least_one(float side) { return side >= 1 ? side : 1.0f; }

// The widget's background (MK BG) and border (MK BC, BS W) as painting operators;
// a border of width 0 is none.
struct Frame {
    // Each holds complete operator text, the components and then the operator, ready to be put
    // into a stream. Empty means that part isn't painted.
    std::optional<std::string> fill, stroke;
    float border = 1;
};

Frame frame_of(QPDF& pdf, QPDFObjGen widget) {
    Frame frame;
    try {
        auto dict = pdf.getObject(widget);
        if (!dict.isDictionary()) return {};
        auto mk = resolve_dict(dict.getKey("/MK"));
        if (auto bs = resolve_dict(dict.getKey("/BS"))) {
            auto w = bs->getKey("/W");
            if (w.isInteger() || w.isReal()) frame.border = static_cast<float>(w.getNumericValue());
        }
        // A colour array is read only when it sits directly in MK; without MK, or with the array
        // held by reference, there is no colour.
        auto colour = [&](const char* key, bool fill) -> std::optional<std::string> {
            if (!mk) return std::nullopt;
            auto array = mk->getKey(key);
            if (array.isIndirect() || !array.isArray()) return std::nullopt;
            // Grey, RGB or CMYK by the number of components.
            static constexpr const char* fills[] = {nullptr, "g", nullptr, "rg", "k"};
            // Both tables are indexed by the number of components. The null entries at 0 and 2
            // stand for no colour, so an empty array paints nothing.
            static constexpr const char* strokes[] = {nullptr, "G", nullptr, "RG", "K"};
            auto values = numbers_of(array);
            // The size is tested first, which keeps the index within the five entries.
            if (values.size() > 4 || !fills[values.size()]) return std::nullopt;
            std::string out;
            for (float v : values) out += n(v) + " ";
            return out + (fill ? fills : strokes)[values.size()];
        };
        frame.fill = colour("/BG", true);
        // A width of 0 or less leaves `stroke` empty. comb_dividers looks at `stroke` too, so the
        // cell lines disappear together with the border.
        if (frame.border > 0) frame.stroke = colour("/BC", false);
        return frame;
    } catch (const std::exception&) {
        return {};
    }
}

// The frame painted for a box of width × height, as a circle when `circular`.
std::string painted(const Frame& frame, float width, float height, bool circular) {
    // The outline moved inwards by `inset` on each side. A circle's radius never drops below 0.5,
    // however small the box or thick the border.
    auto shape = [&](float inset) {
        if (circular) return circle(width / 2, height / 2, std::max(std::min(width, height) / 2 - inset, 0.5f));
        return n(inset) + " " + n(inset) + " " + n(width - 2 * inset) + " " + n(height - 2 * inset) + " re";
    };
    std::string out;
    if (frame.fill) out += "q " + *frame.fill + " " + shape(0) + " f Q\n";
    // A stroke spreads half its width to either side of its path, so the path is inset by half the
    // border: a 2-point border on a box 100 wide runs from 1 to 99 and paints 0 to 100. It comes
    // after the fill, which would otherwise cover its inner half.
    if (frame.stroke) out += "q " + *frame.stroke + " " + n(frame.border) + " w " + shape(frame.border / 2) + " S Q\n";
    return out;
}

// ---- comb fields: one character a cell

// More cells than this are no comb anyone could read.
constexpr long long kMaxCells = 1000;

// The key's value on the field or the nearest ancestor that has it.
QPDFObjectHandle inherited(QPDF& pdf, QPDFObjGen field, const char* key) {
    // The walk stops after 32 nodes, so a Parent cycle ends with null. The nearest node with the
    // key wins even if its value is of the wrong type; the caller checks that.
    auto node = pdf.getObject(field);
    for (int depth = 0; depth < 32 && node.isDictionary(); ++depth) {
        if (node.hasKey(key)) return node.getKey(key);
        node = node.getKey("/Parent");
    }
    return QPDFObjectHandle::newNull();
}

// The cells of a comb field: MaxLen, when the field is a one-line text field with
// the Comb flag (`flags`, its effective Ff) that is neither a password nor a file name.
std::optional<int> comb_cells(QPDF& pdf, QPDFObjGen field, bool text, std::int64_t flags) {
    // Comb has no effect together with any of the three other flags, and such a field is drawn as
    // ordinary text.
    if (!text || (flags & kComb) == 0 || (flags & (kMultiline | kPassword | kFileSelect)) != 0) return std::nullopt;
    try {
        auto max_length = inherited(pdf, field, "/MaxLen");
        if (!max_length.isInteger()) return std::nullopt;
        const auto cells = max_length.getIntValue();
        // The lower bound matters as much as the upper: the box width is later divided by this
        // count.
        if (cells < 1 || cells > kMaxCells) return std::nullopt;
        return static_cast<int>(cells);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A character's advance in thousandths of the size in the field's font: its
// /Widths where they give one, else the standard fonts' (Courier's 600, Helvetica's
// for any other).
float advance(QPDFObjectHandle font, unsigned char code, char32_t c) {
    try {
        auto first = font.getKey("/FirstChar");
        auto widths = font.getKey("/Widths");
        if (first.isInteger() && widths.isArray()) {
            // Widths starts at the code FirstChar: with FirstChar 32, code 65 is entry 33. A code
            // outside the array, or an entry that isn't a number, falls through to the standard
            // widths below.
            const long long at = static_cast<long long>(code) - first.getIntValue();
            if (at >= 0 && at < widths.getArrayNItems())
                if (auto width = incremental::numeric(widths.getArrayItem(static_cast<int>(at))))
                    return static_cast<float>(*width);
        }
        auto base = font.getKey("/BaseFont");
        const std::string name = base.isName() ? base.getName() : std::string();
        if (name.find("Courier") != std::string::npos) return 600;
        return static_cast<float>(fill_sign::helvetica_units(c, name.find("Bold") != std::string::npos));
    } catch (const std::exception&) {
        return static_cast<float>(fill_sign::helvetica_units(c, false));
    }
}

// Each character centred in its own cell, the first `cells` characters only.
std::string comb_text(QPDFObjectHandle font, std::string_view text, float size, float baseline, float cell, int cells) {
    std::string body;
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    for (int k = 0; k < cells && i < length; ++k) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past one whole UTF-8 sequence, so `k` counts characters, not bytes, and "é"
        // takes one cell. Malformed input sets `c` negative, which is then measured as "?".
        U8_NEXT(data, i, length, c);
        const std::string shown =
            escape(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        // The byte written: the character, or "?" for one the encoding lacks.
        const bool kept = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF);
        // In these two ranges the code point equals the byte, so it can serve directly as the
        // index into Widths.
        const auto code = static_cast<unsigned char>(kept ? c : '?');
        // The space left over in the cell is split evenly. With cells 20 wide, size 12 and an
        // advance of 600, the character is 7.2 wide and the third one (k = 2) starts at 40 + 6.4 =
        // 46.4.
        const float x = cell * static_cast<float>(k) + (cell - advance(font, code, kept ? c : U'?') * size / 1000) / 2;
        // Tm places each character absolutely, so a wrong advance shifts only its own character
        // and not those after it. Td would add up from one cell to the next.
        body += "1 0 0 1 " + n(x) + " " + n(baseline) + " Tm (" + shown + ") Tj\n";
    }
    return body;
}

// The lines between the cells, in the border's colour and width; none without a border.
std::string comb_dividers(const Frame& frame, float width, float height, int cells) {
    // A single cell has no inner line to draw.
    if (!frame.stroke || cells < 2) return {};
    std::string out = "q " + *frame.stroke + " " + n(frame.border) + " w\n";
    // Only inner edges are drawn, since the frame has the outer ones: three cells in a width of 90
    // give lines at 30 and 60. They form one path, stroked once after the loop.
    for (int k = 1; k < cells; ++k) {
        const std::string x = n(width * static_cast<float>(k) / static_cast<float>(cells));
        out += x + " 0 m " + x + " " + n(height) + " l\n";
    }
    return out + "S Q\n";
}

// What a widget's normal appearance draws around its variable text (the /Tx BMC
// section), to be kept when it is redrawn: its frame and cell lines. Nothing unless
// it is one stream of the same box with such a section.
struct KeptFrame {
    // `before` is the content up to the /Tx operand and `after` what follows the matching EMC.
    // Both may name entries of `resources`, so the three have to be used together.
    std::string before, after;
    QPDFObjectHandle resources;
};

// Finds the byte range of the first outermost /Tx BMC section, from its operand to the end of the
// matching EMC. Nested marked content is counted so that an inner EMC doesn't end the section
// early.
class TextSection : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object, size_t offset, size_t length) override {
        if (!object.isOperator()) {
            // Only the last operand is remembered, which is enough because BMC takes a single one.
            // Its offset is kept so that the cut falls before "/Tx" and not between it and BMC.
            operand_ = object.isName() ? object.getName() : std::string();
            operand_at_ = offset;
            return;
        }
        const std::string op = object.getOperatorValue();
        if (op == "BMC" || op == "BDC") {
            if (depth_ == 0 && !begin_ && op == "BMC" && operand_ == "/Tx") begin_ = operand_at_;
            ++depth_;
        } else if (op == "EMC" && depth_ > 0) {
            // In "/Tx BMC /Span BMC EMC EMC" the depth goes 1, 2, 1, 0, and the second EMC ends
            // the section. Later sections also return to 0, so the first end found is kept.
            if (--depth_ == 0 && begin_ && !end_) end_ = offset + length;
        }
        // Without this a name given to an earlier operator could be taken for the operand of a
        // BMC.
        operand_.clear();
    }
    void handleEOF() override {}
    std::optional<std::pair<std::size_t, std::size_t>> section() const {
        if (!begin_ || !end_) return std::nullopt;
        return std::pair{*begin_, *end_};
    }

private:
    std::string operand_;
    std::size_t operand_at_ = 0;
    int depth_ = 0;
    std::optional<std::size_t> begin_, end_;
};

std::optional<KeptFrame> kept_frame(QPDF& pdf, QPDFObjGen widget, float width, float height) {
    try {
        // A dictionary of states under N is not a stream and gives nothing, as does a widget
        // without an appearance.
        auto normal = pdf.getObject(widget).getKey("/AP").getKey("/N");
        if (!normal.isStream()) return std::nullopt;
        auto dict = normal.getDict();
        const auto box = numbers_of(dict.getKey("/BBox"));
        const auto same = [](float a, float b) { return std::fabs(a - b) < 0.01f; };
        // The box must start at the origin and match in size to within 0.01, its corners in either
        // order. After a resize the old lines would no longer fit the new cells, so the caller
        // draws fresh ones.
        if (box.size() != 4 || !same(std::min(box[0], box[2]), 0) || !same(std::min(box[1], box[3]), 0) ||
            !same(std::fabs(box[2] - box[0]), width) || !same(std::fabs(box[3] - box[1]), height))
            return std::nullopt;
        const auto matrix = numbers_of(dict.getKey("/Matrix"));
        // The kept operators are copied with their coordinates unchanged, so a stream that relied
        // on a matrix to place them can't be reused.
        if (dict.hasKey("/Matrix") && matrix != std::vector<float>{1, 0, 0, 1, 0, 0}) return std::nullopt;
        TextSection section;
        normal.parseAsContents(&section);
        const auto place = section.section();
        if (!place) return std::nullopt;
        auto data = normal.getStreamData(qpdf_dl_generalized);
        const std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        // The offsets index the decoded content; one past its end would make the second substr
        // throw.
        if (place->second > content.size()) return std::nullopt;
        // The added line breaks keep the last and first tokens of the kept parts from running into
        // the new operators.
        KeptFrame kept{content.substr(0, place->first) + "\n", "\n" + content.substr(place->second),
                       QPDFObjectHandle::newDictionary()};
        // Copied because the caller replaces the Font entry, which must not change the old
        // stream's resources.
        if (auto resources = resolve_dict(dict.getKey("/Resources"))) kept.resources = resources->shallowCopy();
        return kept;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// The first DA found is used whole: a widget's DA that lacks a colour doesn't take one from the
// field or the form. For a merged field and widget the first two lookups read the same dictionary.
std::string default_appearance(QPDF& pdf, QPDFObjGen field, QPDFObjGen widget) {
    if (auto da = da_at(pdf, widget)) return *da;
    if (auto da = da_at(pdf, field)) return *da;
    try {
        if (auto da = own_da(acroform(pdf))) return *da;
    } catch (const std::exception&) {
    }
    return std::string(fallback_da);
}

// Operands are looked up backwards from each operator, and the last of its kind wins: "0 0 1 rg
// /Helv 12 Tf 0 g" gives font Helv, size 12 and colour "0 g". Operators other than g, rg and Tf
// are passed over, leaving the defaults. The index tests skip an operator with too few operands
// before it.
DefaultAppearance parse_da(std::string_view da) {
    DefaultAppearance out;
    const auto t = tokens(da);
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == "g" && i >= 1) {
            out.color = std::string(t[i - 1]) + " g";
        } else if (t[i] == "Tf" && i >= 2) {
            // The name is kept without its slash; those who build resources or content put it
            // back.
            auto font = t[i - 2];
            while (!font.empty() && font.front() == '/') font.remove_prefix(1);
            out.font = std::string(font);
            out.size = size_of(t[i - 1]);
        } else if (t[i] == "rg" && i >= 3) {
            out.color = std::string(t[i - 3]) + " " + std::string(t[i - 2]) + " " + std::string(t[i - 1]) + " rg";
        }
    }
    return out;
}

// Each call adds a new font object to the document. Helvetica is one of the standard fonts, so it
// needs no widths, and `advance` then uses the built-in ones.
QPDFObjectHandle helvetica(QPDF& pdf) {
    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
    return pdf.makeIndirectObject(font);
}

QPDFObjectHandle form_font(QPDF& pdf, const std::string& font) {
    try {
        // Only direct DR and Font dictionaries are looked in.
        auto dr = acroform(pdf).getKey("/DR");
        if (!dr.isIndirect() && dr.isDictionary()) {
            auto fonts = dr.getKey("/Font");
            if (!fonts.isIndirect() && fonts.isDictionary() && fonts.hasKey("/" + font)) {
                auto value = fonts.getKey("/" + font);
                // A font held by reference is shared, while a direct one is copied, so the new
                // stream's resources don't hold the form's own dictionary.
                return value.isIndirect() ? value : value.shallowCopy();
            }
        }
    } catch (const std::exception&) {
    }
    return helvetica(pdf);
}

// Empty when the widget has neither a background nor a visible border, so callers can put it in
// front of their content unconditionally.
std::string widget_frame(QPDF& pdf, QPDFObjGen widget, float width, float height, bool circular) {
    return painted(frame_of(pdf, widget), width, height, circular);
}

namespace {

// A text field's or combo box's widget drawn showing `text`; `cells` for a comb field.
void draw_text(incremental::Document& doc, QPDFObjGen field, QPDFObjGen widget, const Rect& rect, std::string_view text,
               bool multiline, std::optional<int> cells, bool keeps_frame) {
    QPDF& pdf = doc.pdf();
    const auto da = parse_da(default_appearance(pdf, field, widget));
    const auto font = form_font(pdf, da.font);
    const float w = at_least_one(rect.width);
    const float h = at_least_one(rect.height);
    float size = da.size;
    const Frame framing = frame_of(pdf, widget);
    std::string frame = painted(framing, w, h, false), after, body;
    auto resources = font_resources(da.font, font);
    if (!multiline) {
        // Automatic size is 70% of the height, kept within 4 and 12: a box 10 high gives 7, one 20
        // high gives 12 and not 14. The negated test sends NaN here as well.
        if (!(size > 0)) size = std::min(std::max(0.7f * h, 4.0f), 12.0f);
        // Centres the line in the box and lifts the baseline by 0.22 of the size to leave room for
        // descenders: height 20 and size 12 give 2.64 + 4 = 6.64.
        const float baseline = 0.22f * size + (h - size) * 0.5f;
        body = "2 " + n(baseline) + " Td (" + escape(text) + ") Tj\n";
        // Comb text replaces the single line but keeps its size and baseline, so both must be
        // settled first.
        if (cells) body = comb_text(font, text, size, baseline, w / static_cast<float>(*cells), *cells);
    } else {
        if (!(size > 0)) size = 12;
        // TL sets the distance that each T* below moves down: 13.8 for size 12. In a box 50 high
        // the first baseline is then at 50 - 2 - 12 = 36.
        body = n(1.15f * size) + " TL 2 " + n(h - 2 - size) + " Td\n";
        bool first = true;
        for (auto line : lines_of(text)) {
            if (!first) body += "T*\n";
            body += "(" + escape(line) + ") Tj\n";
            first = false;
        }
    }
    if (cells) {
        // The kept parts replace the painted frame instead of joining it, because they already
        // contain the old frame and cell lines and would otherwise be drawn twice.
        if (auto kept = keeps_frame ? kept_frame(pdf, widget, w, h) : std::nullopt) {
            frame = std::move(kept->before);
            after = std::move(kept->after);
            auto fonts = resolve_dict(kept->resources.getKey("/Font"));
            fonts = fonts ? fonts->shallowCopy() : QPDFObjectHandle::newDictionary();
            // The new text selects its font by this name, so the entry is set even if the old
            // stream had another font under it. Other fonts stay for the kept operators that may
            // use them.
            fonts->replaceKey("/" + da.font, font);
            kept->resources.replaceKey("/Font", *fonts);
            resources = kept->resources;
        } else {
            frame += comb_dividers(framing, w, h, *cells);
        }
    }
    // `frame` and `after` stay outside the /Tx section and the clip. This lets kept_frame find
    // them again at the next redraw, and keeps a border at the box's edge from being cut by the
    // clip 1 point inside it.
    const std::string content = frame + "/Tx BMC\nq 1 1 " + n(w - 2) + " " + n(h - 2) + " re W n\nBT /" + da.font +
                                " " + n(size) + " Tf " + da.color + "\n" + body + "ET\nQ\nEMC\n" + after;
    auto stream = form_xobject(pdf, w, h, resources, content);
    set_normal_appearance(doc, widget, stream);
}

}  // namespace

void draw_text_appearance(incremental::Document& doc, const FoundField& field, QPDFObjGen widget, const Rect& rect,
                          std::string_view text, bool multiline, bool keeps_frame) {
    const bool text_field = field.field.kind == FieldKind::Text;
    // Multi-line drawing rules out cells even when the field's flags would allow them, and a combo
    // box never has any.
    draw_text(doc, field.id, widget, rect, text, multiline,
              multiline ? std::nullopt : comb_cells(doc.pdf(), field.id, text_field, field.flags), keeps_frame);
}

void draw_list_appearance(incremental::Document& doc, const FoundField& field, QPDFObjGen widget, const Rect& rect,
                          const std::vector<std::size_t>& selected) {
    QPDF& pdf = doc.pdf();
    const auto da = parse_da(default_appearance(pdf, field.id, widget));
    const auto font = form_font(pdf, da.font);
    const float w = at_least_one(rect.width);
    const float h = at_least_one(rect.height);
    const std::size_t count = field.choices.size();
    const auto layout = list_layout(da.size, h, field.top_index, count, selected);
    const float r = layout.row_height;
    const float t = layout.text_size;

    std::string content = widget_frame(pdf, widget, w, h, false) + "/Tx BMC\nq 1 1 " + n(w - 2) + " " + n(h - 2) +
                          " re W n\n";
    // `k` counts rows from 1, so row k shows choice top + k - 1. With top 3, four rows and five
    // choices, only rows 1 and 2 are drawn.
    auto shown = [&](std::size_t k) { return k <= layout.rows && layout.top + k - 1 < count; };
    for (std::size_t k = 1; shown(k); ++k) {
        // `selected` holds indexes into the choices, not rows, so a selected choice that is
        // scrolled out of view gets no band.
        if (std::find(selected.begin(), selected.end(), layout.top + k - 1) == selected.end()) continue;
        // The y given is the band's lower edge: with height 50 and rows of 14, row 1 starts at 35
        // and row 2 at 21. The bands precede BT because paths can't be painted inside a text
        // object, and this also puts them under the text.
        content += "0.6 0.75 0.95 rg 1 " + n((h - 1) - static_cast<float>(k) * r) + " " + n(w - 2) + " " + n(r) +
                   " re f\n";
    }
    content += "BT /" + da.font + " " + n(t) + " Tf " + da.color + "\n";
    // Without choices the text object stays empty, but the frame is still drawn and the old
    // appearance replaced.
    if (layout.top < count) {
        auto baseline = [&](std::size_t k) { return (h - 1) - static_cast<float>(k) * r + (r - t) * 0.5f + 0.22f * t; };
        content += "2 " + n(baseline(1)) + " Td (" + escape(field.choices[layout.top].second) + ") Tj\n";
        // Td moves relative to the start of the previous line, so after the first row only the
        // difference of the baselines is written, minus one row height.
        for (std::size_t k = 2; shown(k); ++k)
            content += "0 " + n(baseline(k) - baseline(k - 1)) + " Td (" +
                       escape(field.choices[layout.top + k - 1].second) + ") Tj\n";
    }
    content += "ET\nQ\nEMC\n";
    auto stream = form_xobject(pdf, w, h, font_resources(da.font, font), content);
    set_normal_appearance(doc, widget, stream);
    // Written only when the layout moved the top, so that an unscrolled list needs no change to
    // the field's dictionary. `field` itself still holds the old index afterwards.
    if (layout.top != field.top_index)
        dict_mut(doc, field.id).replaceKey("/TI", QPDFObjectHandle::newInteger(static_cast<long long>(layout.top)));
}

}  // namespace tavocore::forms
