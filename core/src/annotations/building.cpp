/*
 * Turns a described mark into a PDF annotation dictionary plus the content stream that paints it,
 * and changes existing annotations by drawing them again. Each writer fills the shared dictionary
 * with its own entries and hands back a rectangle and drawing operators, which build wraps into a
 * form XObject under /AP. Most changing operations load the bytes, find the annotation, read it
 * back as a kind, alter that and pass it to rebuild, which calls build and puts the result under
 * the old object number. Pictures go through write_picture instead, which edits the stored
 * dictionary in place. Both redraw paths read opacity from the stored dictionary, and rebuild also
 * reads a stamp's angle there, so an operation must write such values before it redraws.
 */
#include "annotations.hpp"
#include "annotations/shared.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>

#include "forms.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"
#include "security.hpp"
#include "unicode_font.hpp"

// ---- Building ----

namespace tavocore::annotations {

namespace {

// One overload per coordinate type, so that all_finite can test any kind's parts by the same name.
bool finite(float v) { return std::isfinite(v); }
bool finite(const PagePoint& p) { return finite(p.x) && finite(p.y); }
bool finite(const Rect& r) { return finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height); }
bool finite(const RgbColor& c) { return finite(c.red) && finite(c.green) && finite(c.blue); }

// Non-finite numbers would reach content streams as "0" or as garbage; they are
// refused before anything is written.
void require_finite(bool ok) {
    if (!ok) throw invalid("points, sizes and colours must be finite numbers");
}

// Covers coordinates and fill colours only. Line widths, text size and opacity are left to the
// range checks in the writers and in build, whose comparisons turn down NaN and infinity as well.
bool all_finite(const AnnotationKind& kind) {
    return std::visit(
        [](const auto& k) -> bool {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Markup>) {
                return std::all_of(k.lines.begin(), k.lines.end(), [](const Rect& r) { return finite(r); });
            } else if constexpr (std::is_same_v<K, Note>) {
                return finite(k.at);
            } else if constexpr (std::is_same_v<K, Shape>) {
                return finite(k.rect) && (!k.fill || finite(*k.fill));
            } else if constexpr (std::is_same_v<K, Line>) {
                return finite(k.from) && finite(k.to);
            } else if constexpr (std::is_same_v<K, Ink>) {
                for (const auto& s : k.strokes)
                    for (const auto& p : s)
                        if (!finite(p)) return false;
                return true;
            } else {
                // Stamp, TextBox and Image land here, since a rectangle is their only geometry. A
                // new kind without a rect member would not compile until it gets its own case.
                return finite(k.rect);
            }
        },
        kind);
}

// The range is written as a negated "inside" test, because every comparison with NaN is false: "w
// <= 0 || w > 72" would let NaN through. Zero is refused, 72 is accepted.
void check_line_width(float w) {
    if (!(w > 0 && w <= 72)) throw invalid("line width must be between 0 and 72 pt");
}

// Zero, negative and NaN sizes all fail. An infinite size passes here and is left to the finite
// checks.
void check_rect(const Rect& r, const char* what) {
    if (!(r.width > 0 && r.height > 0)) throw invalid(std::string("a ") + what + " needs a non-empty rectangle");
}

// Widens on all four sides: {10, 10, 100, 20} by 1 gives {9, 9, 102, 22}. Sizes stop at zero if a
// negative amount shrinks the rectangle too far.
Rect grown(const Rect& r, float by) {
    return {r.x - by, r.y - by, std::max(r.width + 2 * by, 0.0f), std::max(r.height + 2 * by, 0.0f)};
}

QPDFObjectHandle name(const std::string& n) { return QPDFObjectHandle::newName("/" + n); }

// A border style with /S /S, a solid line. The width written here is the one the appearance uses,
// so both must come from the same value.
QPDFObjectHandle border(float width) {
    auto bs = QPDFObjectHandle::newDictionary();
    bs.replaceKey("/W", real(width));
    bs.replaceKey("/S", name("S"));
    return bs;
}

// The name written into a text box's /DA string. Helvetica and any value without its own case give
// Helv.
const char* da_font_name(fill_sign::TextFont font) {
    switch (font) {
        case fill_sign::TextFont::times: return "Times-Roman";
        case fill_sign::TextFont::courier: return "Cour";
        default: return "Helv";
    }
}

// What a writer hands back. The rectangle becomes both the annotation's /Rect and the form's
// /BBox, so content written in page coordinates appears on the page neither moved nor scaled. It
// must enclose everything the operators paint, because a form is clipped to its /BBox.
struct Branch {
    Rect rect;
    Appearance appearance;
};

// Faded marks paint each pixel once: the opacity applies to every painting operator,
// so parts that overlap (the lines of a highlight, a border on its fill, crossing
// strokes, an arrow's head on its line) would show darker. Opaque ones keep their
// operators apart.
Branch build_markup(QPDFObjectHandle dict, const Markup& m, const RgbColor& color, float opacity) {
    if (m.lines.empty() || std::any_of(m.lines.begin(), m.lines.end(),
                                       [](const Rect& r) { return !(r.width > 0 && r.height > 0); }))
        throw invalid("text markup needs at least one non-empty line");
    const char* subtype = m.kind == MarkupKind::highlight   ? "Highlight"
                          : m.kind == MarkupKind::underline ? "Underline"
                                                            : "StrikeOut";
    dict.replaceKey("/Subtype", name(subtype));
    auto quads = QPDFObjectHandle::newArray();
    // Corners go in the order top left, top right, bottom left, bottom right, not round the
    // outline. A line {10, 100, 50, 14} gives 10 114 60 114 10 100 60 100.
    for (const auto& r : m.lines)
        for (float v : {r.x, r.y + r.height, r.x + r.width, r.y + r.height, r.x, r.y, r.x + r.width, r.y})
            quads.appendItem(real(v));
    dict.replaceKey("/QuadPoints", quads);
    Branch b{grown(union_of(m.lines), 1), {"", QPDFObjectHandle::newDictionary()}};
    if (m.kind == MarkupKind::highlight) {
        // The Multiply blend mode set through /GS0 lets dark text under the highlight stay
        // readable, where a plain fill would cover it.
        b.appearance.content = "/GS0 gs " + rgb(color) + " rg\n";
        // Below full opacity the rectangles gather in one path and a single f paints their union,
        // so two overlapping lines don't darken each other. At full opacity each is filled at
        // once.
        for (const auto& r : m.lines) b.appearance.content += rect_ops(r) + (opacity < 1 ? " re\n" : " re f\n");
        if (opacity < 1) b.appearance.content += "f\n";
        auto gs = QPDFObjectHandle::newDictionary();
        gs.replaceKey("/Type", name("ExtGState"));
        gs.replaceKey("/BM", name("Multiply"));
        auto states = QPDFObjectHandle::newDictionary();
        states.replaceKey("/GS0", gs);
        b.appearance.resources.replaceKey("/ExtGState", states);
    } else {
        b.appearance.content = rgb(color) + " RG\n";
        for (const auto& r : m.lines) {
            // Thickness follows the line height but never drops under 0.75 pt. For a 14 pt high
            // line t is 1, an underline sits 0.5 + 0.56 = 1.06 pt above the bottom and a
            // strike-out 6.3 pt above it; a 7 pt line would give 0.5 and gets 0.75.
            float t = std::max(r.height / 14, 0.75f);
            float at = m.kind == MarkupKind::underline ? r.y + t * 0.5f + 0.04f * r.height : r.y + 0.45f * r.height;
            b.appearance.content += n(t) + " w " + n(r.x) + " " + n(at) + " m " + n(r.x + r.width) + " " + n(at) +
                                    " l S\n";
        }
    }
    return b;
}

// Draws a fixed 24 by 24 pt speech bubble with three text lines in it. The note's text goes to
// /Contents only and doesn't affect the drawing.
Branch build_note(QPDFObjectHandle dict, const Note& note, const RgbColor& color) {
    dict.replaceKey("/Subtype", name("Text"));
    dict.replaceKey("/Name", name("Comment"));
    dict.replaceKey("/Contents", text_string(note.text));
    dict.replaceKey("/Open", QPDFObjectHandle::newBool(false));
    // 28 is 4 + 8 + 16: print, don't zoom, don't rotate. It replaces the plain 4 that build set
    // beforehand.
    dict.replaceKey("/F", QPDFObjectHandle::newInteger(28));
    // The note's point is the top left corner of the icon, while PDF rectangles start at the
    // bottom left. A note at (100, 200) gets the rectangle {100, 176, 24, 24}; moved relies on the
    // same corner.
    float ox = note.at.x, oy = note.at.y - 24;
    auto p = [&](float dx, float dy) { return n(ox + dx) + " " + n(oy + dy); };
    std::string c = "0.8 w 0.25 0.25 0.25 RG " + rgb(color) + " rg\n";
    c += p(2, 6) + " m " + p(2, 22) + " l " + p(22, 22) + " l " + p(22, 6) + " l " + p(11, 6) + " l " + p(6, 2) +
         " l " + p(7, 6) + " l h B\n";
    c += "1 w " + p(6, 17) + " m " + p(18, 17) + " l S " + p(6, 13) + " m " + p(18, 13) + " l S " + p(6, 9) + " m " +
         p(14, 9) + " l S\n";
    return {{ox, oy, 24, 24}, {c, QPDFObjectHandle::newDictionary()}};
}

// The border lies wholly inside the given rectangle, so /Rect needs no margin and stays what the
// caller asked for.
Branch build_shape(QPDFObjectHandle dict, const Shape& s, const RgbColor& color, float opacity) {
    check_rect(s.rect, "shape");
    check_line_width(s.line_width);
    dict.replaceKey("/Subtype", name(s.kind == ShapeKind::rectangle ? "Square" : "Circle"));
    dict.replaceKey("/BS", border(s.line_width));
    if (s.fill) dict.replaceKey("/IC", color_array(*s.fill));
    float w = s.line_width;
    // A stroke extends half its width to each side of its path, so insetting by w / 2 puts its
    // outer edge on the rectangle. With a width of 4 in a 100 pt wide shape, the path is 96 wide
    // and the ink runs from 0 to 4 at the left edge. A border wider than the shape leaves a size
    // of zero, not a negative one.
    auto inset = [&](float by) {
        return Rect{s.rect.x + by, s.rect.y + by, std::max(s.rect.width - 2 * by, 0.0f),
                    std::max(s.rect.height - 2 * by, 0.0f)};
    };
    auto outline = [&](const Rect& r) {
        return s.kind == ShapeKind::ellipse ? ellipse_ops(r) : rect_ops(r) + " re\n";
    };
    std::string c = n(w) + " w " + rgb(color) + " RG\n";
    if (s.fill) c += rgb(*s.fill) + " rg\n";
    if (s.fill && opacity < 1) {
        // The fill stops where the border begins, and the border is clipped off the
        // fill: an ellipse's stroke doesn't end on an ellipse.
        const std::string inner = outline(inset(w));
        // The clip is an outer rectangle plus the inner outline under the even-odd rule W*, which
        // leaves only the area outside the inner outline. The border is stroked there, Q lifts the
        // clip, and the fill then takes the inside, so no pixel is painted twice. Width and
        // colours are set before q and therefore still hold after Q.
        c += "q " + rect_ops(grown(s.rect, w)) + " re\n" + inner + "W* n\n" + outline(inset(w / 2)) + "S Q\n" +
             inner + "f\n";
    } else {
        // At full opacity B fills first and strokes on top, so the border simply hides the part of
        // the fill beneath it.
        c += outline(inset(w / 2)) + (s.fill ? "B\n" : "S\n");
    }
    return {s.rect, {c, QPDFObjectHandle::newDictionary()}};
}

Branch build_line(QPDFObjectHandle dict, const Line& l, const RgbColor& color, float opacity) {
    check_line_width(l.line_width);
    // Two equal points give no direction for an arrow head and no length to draw, so they are
    // refused with or without an arrow.
    if (l.from.x == l.to.x && l.from.y == l.to.y) throw invalid("a line needs two different points");
    float w = l.line_width;
    // The head grows with the line: a 1 pt line gets sides of 10 pt, a 3 pt line sides of 18 pt.
    float head = 4 * w + 6;
    dict.replaceKey("/Subtype", name("Line"));
    auto coords = QPDFObjectHandle::newArray();
    for (float v : {l.from.x, l.from.y, l.to.x, l.to.y}) coords.appendItem(real(v));
    dict.replaceKey("/L", coords);
    dict.replaceKey("/BS", border(w));
    auto le = QPDFObjectHandle::newArray();
    // /LE holds the start ending first, then the end one, so the arrow belongs to the "to" point.
    le.appendItem(name("None"));
    le.appendItem(name(l.arrow ? "OpenArrow" : "None"));
    dict.replaceKey("/LE", le);
    // A faded line ends its segments without painting and strokes them all once at the end; an
    // opaque one strokes each segment as it goes.
    const char* stroke = opacity < 1 ? "\n" : " S\n";
    std::string c = "1 J 1 j " + n(w) + " w " + rgb(color) + " RG " + n(l.from.x) + " " + n(l.from.y) + " m " +
                    n(l.to.x) + " " + n(l.to.y) + " l" + stroke;
    if (l.arrow) {
        float theta = std::atan2(l.to.y - l.from.y, l.to.x - l.from.x);
        // Both sides of the head run from the tip back along the line, 0.45 radians (about 26
        // degrees) off it. For a 1 pt line from (0, 0) to (100, 0) they end near (91, 4.35) and
        // (91, -4.35).
        for (float a : {theta + static_cast<float>(M_PI) - 0.45f, theta + static_cast<float>(M_PI) + 0.45f})
            c += n(l.to.x) + " " + n(l.to.y) + " m " + n(l.to.x + head * std::cos(a)) + " " +
                 n(l.to.y + head * std::sin(a)) + " l" + stroke;
    }
    if (opacity < 1) c += "S\n";
    // The margin is w + head = 5w + 6, added even without an arrow head. moved takes the same 5w +
    // 6 off again to find the end points' box, so the two must change together.
    return {grown(bounds_of({l.from, l.to}), w + head), {c, QPDFObjectHandle::newDictionary()}};
}

Branch build_ink(QPDFObjectHandle dict, const Ink& ink, const RgbColor& color, float opacity) {
    check_line_width(ink.line_width);
    // The empty test comes first because the loop below reads stroke[0] without looking.
    if (ink.strokes.empty() ||
        std::any_of(ink.strokes.begin(), ink.strokes.end(), [](const Stroke& s) { return s.empty(); }))
        throw invalid("pen strokes need at least one point each");
    dict.replaceKey("/Subtype", name("Ink"));
    dict.replaceKey("/BS", border(ink.line_width));
    auto list = QPDFObjectHandle::newArray();
    std::string c = "1 J 1 j " + n(ink.line_width) + " w " + rgb(color) + " RG\n";
    std::vector<PagePoint> all;
    for (const auto& stroke : ink.strokes) {
        auto arr = QPDFObjectHandle::newArray();
        for (const auto& p : stroke) {
            arr.appendItem(real(p.x));
            arr.appendItem(real(p.y));
            all.push_back(p);
        }
        list.appendItem(arr);
        c += n(stroke[0].x) + " " + n(stroke[0].y) + " m\n";
        // A tap leaves one point. A zero-length segment with the round caps set by "1 J" paints a
        // dot as wide as the line, whereas a lone m would paint nothing.
        if (stroke.size() == 1) c += n(stroke[0].x) + " " + n(stroke[0].y) + " l\n";
        for (size_t i = 1; i < stroke.size(); ++i) c += n(stroke[i].x) + " " + n(stroke[i].y) + " l\n";
        if (opacity >= 1) c += "S\n";
    }
    if (opacity < 1) c += "S\n";
    dict.replaceKey("/InkList", list);
    // The margin is one full line width, although a stroke needs only half of it. moved uses the
    // same value for ink.
    return {grown(bounds_of(all), ink.line_width), {c, QPDFObjectHandle::newDictionary()}};
}

// Badges and tags carry words; other shapes ignore the given text, so their title stays empty. Of
// the worded ones only a badge keeps its detail line.
Branch build_stamp(QPDFObjectHandle dict, const Stamp& st, const RgbColor& color, float opacity) {
    check_rect(st.rect, "stamp");
    bool words = st.style == StampShape::badge || st.style == StampShape::tag || st.style == StampShape::tagRight;
    std::string title, detail;
    if (words) {
        // The title is trimmed and put in upper case before anything uses it, so the drawing,
        // /Contents, /Name and /TavoStamp all hold the same form.
        title = stamps::upper(stamps::trim(st.text));
        if (title.empty()) throw invalid("a stamp needs some text");
        if (st.style == StampShape::badge) detail = stamps::trim(st.detail);
    }
    dict.replaceKey("/Subtype", name("Stamp"));
    dict.replaceKey("/Name", name(words ? stamp_name(title) : "TavoStamp"));
    std::string contents = st.style == StampShape::check   ? "Check mark"
                           : st.style == StampShape::cross ? "Cross"
                           : detail.empty()                ? title
                                                           : title + "\n" + detail;
    dict.replaceKey("/Contents", text_string(contents));
    // Records the shape and words apart from the drawing. /Contents alone wouldn't separate title
    // from detail, nor tell a badge without detail from a tag.
    auto design = QPDFObjectHandle::newDictionary();
    design.replaceKey("/Shape", QPDFObjectHandle::newName("/" + std::string(stamps::shape_name(st.style))));
    design.replaceKey("/Text", text_string(title));
    design.replaceKey("/Detail", text_string(detail));
    dict.replaceKey("/TavoStamp", design);
    return {st.rect, stamps::appearance(st.rect, title, st.style, detail, color, opacity)};
}

// Text that the standard fonts can't show needs an embedded font. The annotation's earlier font is
// tried first, then the given font file, and if neither yields a font the text is refused before
// the dictionary is changed.
Branch build_text_box(incremental::Document& doc, QPDFObjectHandle dict, const TextBox& tb, const RgbColor& color,
                      std::optional<QPDFObjGen> reuse_font) {
    check_rect(tb.rect, "text box");
    if (!(tb.font_size >= 1 && tb.font_size <= 144)) throw invalid("text size must be between 1 and 144 pt");
    // Trimming is only for this test; the text is stored and drawn with its outer white space.
    if (trimmed(tb.text).empty()) throw invalid("a text box needs some text");
    fill_sign::FontChoice font = tb.font;
    if (unicode_font::needs_unicode(tb.text)) {
        std::optional<unicode_font::EmbeddedFont> embedded;
        if (reuse_font) embedded = unicode_font::EmbeddedFont::reuse(doc, *reuse_font, tb.text, tb.font_file);
        if (!embedded && tb.font_file) embedded = unicode_font::EmbeddedFont::embed(doc, *tb.font_file, tb.text);
        if (!embedded) throw invalid("this text needs a font that has its characters");
        font = *embedded;
    }
    dict.replaceKey("/Subtype", name("FreeText"));
    dict.replaceKey("/IT", name("FreeTextTypewriter"));
    dict.replaceKey("/Contents", text_string(tb.text));
    // The text colour is written here, in the default appearance string, and /C is taken out
    // below. The font name is one of the standard three even when the drawing uses an embedded
    // font.
    dict.replaceKey("/DA", QPDFObjectHandle::newString("/" + std::string(da_font_name(tb.font)) + " " +
                                                       n(tb.font_size) + " Tf " + rgb(color) + " rg"));
    dict.removeKey("/C");
    auto bs = QPDFObjectHandle::newDictionary();
    bs.replaceKey("/W", QPDFObjectHandle::newInteger(0));
    dict.replaceKey("/BS", bs);
    // The reference lets a later edit find the embedded font again: rebuild reads /TavoFont and
    // passes it in as reuse_font.
    if (auto* e = std::get_if<unicode_font::EmbeddedFont>(&font))
        dict.replaceKey("/TavoFont", doc.pdf().getObject(e->object_id()));
    return {tb.rect, fill_sign::text_box_appearance(tb.rect, tb.text, rgb(color), tb.font_size, font)};
}

Branch build_image(incremental::Document& doc, QPDFObjectHandle dict, const Image& im, float opacity) {
    check_rect(im.rect, "picture");
    dict.replaceKey("/Subtype", name("Stamp"));
    dict.replaceKey("/Name", name("TavoImage"));
    dict.removeKey("/C");
    auto image = fill_sign::image_xobject(doc, im.png);
    // The opacity is worked into the appearance at this point, so build must not fade it a second
    // time.
    return {im.rect, faded(picture_content(im.rect), doc.pdf().getObject(image), opacity)};
}

// Sets no /Matrix, so form space equals page space as long as the annotation's /Rect matches this
// /BBox. An appearance without resources gets an empty dictionary.
QPDFObjectHandle form_xobject(QPDF& pdf, const Rect& bbox, const Appearance& appearance) {
    auto stream = incremental::new_stream(pdf, appearance.content);
    auto d = stream.getDict();
    d.replaceKey("/Type", name("XObject"));
    d.replaceKey("/Subtype", name("Form"));
    d.replaceKey("/BBox", rect_array(bbox));
    d.replaceKey("/Resources",
                 appearance.resources.isInitialized() ? appearance.resources : QPDFObjectHandle::newDictionary());
    return stream;
}

QPDFObjectHandle normal_appearance(QPDFObjectHandle stream) {
    auto ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", stream);
    return ap;
}


}  // namespace

// Common entries go in first, then the writer for the kind. The writers share this dictionary
// through its handle and may replace or drop what stands there, as a note does with /F and a text
// box with /C, so the order matters. The result is a direct dictionary that the caller must store.
QPDFObjectHandle build(incremental::Document& doc, QPDFObjGen page, const NewAnnotation& a, const std::string& id,
                       std::optional<QPDFObjGen> reuse_font) {
    // Tested, like the finite check after it, before any object is made. NaN fails the comparison
    // too.
    if (!(a.opacity >= 0 && a.opacity <= 1)) throw invalid("opacity must be between 0 and 1");
    require_finite(finite(a.color) && all_finite(a.kind));
    QPDF& pdf = doc.pdf();
    auto dict = QPDFObjectHandle::newDictionary();
    auto date = pdf_date_now();
    dict.replaceKey("/Type", name("Annot"));
    dict.replaceKey("/P", pdf.getObject(page));
    dict.replaceKey("/NM", QPDFObjectHandle::newString(id));
    dict.replaceKey("/T", text_string(a.author));
    dict.replaceKey("/M", QPDFObjectHandle::newString(date));
    dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
    dict.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    dict.replaceKey("/C", color_array(a.color));
    dict.replaceKey("/CA", real(a.opacity));
    Branch b = std::visit(
        [&](const auto& k) -> Branch {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Markup>) return build_markup(dict, k, a.color, a.opacity);
            else if constexpr (std::is_same_v<K, Note>) return build_note(dict, k, a.color);
            else if constexpr (std::is_same_v<K, Shape>) return build_shape(dict, k, a.color, a.opacity);
            else if constexpr (std::is_same_v<K, Line>) return build_line(dict, k, a.color, a.opacity);
            else if constexpr (std::is_same_v<K, Ink>) return build_ink(dict, k, a.color, a.opacity);
            else if constexpr (std::is_same_v<K, Stamp>) return build_stamp(dict, k, a.color, a.opacity);
            else if constexpr (std::is_same_v<K, TextBox>) return build_text_box(doc, dict, k, a.color, reuse_font);
            else return build_image(doc, dict, k, a.opacity);
        },
        a.kind);
    // Stamps and pictures were faded by their own writers, and their opacity is kept in
    // /TavoOpacity, which is left out at full opacity. The other kinds keep /CA and are faded
    // here.
    if (std::holds_alternative<Stamp>(a.kind) || std::holds_alternative<Image>(a.kind)) {
        dict.removeKey("/CA");
        if (a.opacity < 1) dict.replaceKey("/TavoOpacity", real(a.opacity));
    } else {
        fade(b.appearance, a.opacity);
    }
    dict.replaceKey("/Rect", rect_array(b.rect));
    dict.replaceKey("/AP", normal_appearance(form_xobject(pdf, b.rect, b.appearance)));
    return dict;
}

// The dictionary becomes an indirect object so that /Annots holds a reference to it. If build
// refuses the annotation, the exception leaves before the page is changed, and no bytes are
// returned.
AddedAnnotation add_annotation(ByteSpan bytes, const NewAnnotation& annotation) {
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        auto page = page_id(doc, annotation.page_index);
        auto id = unique_id();
        auto dict = build(doc, page, annotation, id);
        auto object = incremental::new_object(doc.pdf(), dict);
        annots_mut(doc, page).appendItem(object);
        return AddedAnnotation{incremental::save(doc), id};
    });
}

// Unlike build, leaves the annotation as it is and returns just the stream, which the caller has
// to attach.
std::optional<QPDFObjectHandle> drawn_appearance(incremental::Document& doc, QPDFObjectHandle annot) {
    try {
        const std::string subtype = name_of(annot.getKey("/Subtype"));
        static const std::set<std::string> drawn{"/Highlight", "/Underline", "/StrikeOut", "/Text",
                                                 "/Square",    "/Circle",    "/Line",      "/Ink"};
        if (!drawn.count(subtype)) return std::nullopt;
        // An empty colour array asks for no colour: not a look the writers can give.
        auto c = annot.getKey("/C");
        if (c.isArray() && c.getArrayNItems() == 0) return std::nullopt;
        const AnnotationKind kind = kind_of(annot);
        if (!all_finite(kind)) return std::nullopt;
        RgbColor color = color_of(annot);
        if (!finite(color)) return std::nullopt;
        // A highlight that names no colour is drawn yellow.
        if (subtype == "/Highlight" && !c.isArray()) color = {1, 1, 0};
        const float opacity = opacity_of(annot);
        // The writers insist on filling a dictionary. This one is thrown away, so what they set,
        // such as /F or /BS, never reaches the annotation.
        auto scratch = QPDFObjectHandle::newDictionary();
        Branch b = std::visit(
            [&](const auto& k) -> Branch {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, Markup>) return build_markup(scratch, k, color, opacity);
                else if constexpr (std::is_same_v<K, Note>) return build_note(scratch, k, color);
                else if constexpr (std::is_same_v<K, Shape>) return build_shape(scratch, k, color, opacity);
                else if constexpr (std::is_same_v<K, Line>) return build_line(scratch, k, color, opacity);
                else if constexpr (std::is_same_v<K, Ink>) return build_ink(scratch, k, color, opacity);
                else throw invalid("not drawn");
            },
            kind);
        fade(b.appearance, opacity);
        return form_xobject(doc.pdf(), b.rect, b.appearance);
    } catch (const std::exception&) {
        // Entries that don't describe a mark the writers can draw.
        return std::nullopt;
    }
}

// ---- Rebuilding ----

void rebuild(incremental::Document& doc, QPDFObjGen page, std::uint32_t page_index, QPDFObjGen annot_og,
             const std::string& id, const AnnotationKind& kind, std::optional<RgbColor> color) {
    QPDF& pdf = doc.pdf();
    // The new dictionary starts from nothing, so whatever should survive is taken from this copy:
    // author, opacity, font, the colour unless a new one is given, and the keys listed further
    // down.
    auto old = dictionary_at(pdf, annot_og).shallowCopy();
    AnnotationKind k = kind;
    std::optional<StampFrame> turned;
    // A turned stamp's rectangle is the box around the rotated drawing. The stamp is therefore
    // built upright in its own frame first, and the finished stream is rotated afterwards.
    if (auto* st = std::get_if<Stamp>(&k); st && angle_of(old) != 0) {
        auto f = stamp_frame(old, st->rect);
        st->rect = {f.cx - f.width / 2, f.cy - f.height / 2, f.width, f.height};
        turned = f;
    }
    NewAnnotation a{page_index, k, color.value_or(color_of(old)), opacity_of(old), decode_text(old.getKey("/T"))};
    std::optional<QPDFObjGen> font;
    // Only an indirect /TavoFont has an object number to look the font up by; a direct one is
    // passed over and the text may then need its font file.
    if (auto f = old.getKey("/TavoFont"); f.isIndirect()) font = f.getObjGen();
    auto dict = build(doc, page, a, id, font);
    if (turned) {
        auto ap = dict.getKey("/AP");
        auto stream = ap.isDictionary() ? ap.getKey("/N") : QPDFObjectHandle::newNull();
        if (!stream.isIndirect() || !stream.isStream())
            throw CoreError::pdf("object model: the stamp's appearance is not a stream");
        float t = turned->angle * static_cast<float>(M_PI / 180.0);
        float c = std::cos(t), s = std::sin(t), cx = turned->cx, cy = turned->cy;
        // The shift that keeps the centre in place while the rest turns about it. For a centre of
        // (100, 50) and 90 degrees, c = 0 and s = 1 give e = 150 and f = -50; a point (x, y) goes
        // to (150 - y, x - 50), so the centre maps to (100, 50) again.
        float e = cx - cx * c + cy * s, f = cy - cx * s - cy * c;
        // The raw bytes are joined with plain operators and written back without a filter, which
        // relies on new_stream having stored the content uncompressed.
        auto data = stream.getRawStreamData();
        std::string content = "q " + n(c) + " " + n(s) + " " + n(-s) + " " + n(c) + " " + n(e) + " " + n(f) + " cm\n" +
                              std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()) + "Q\n";
        stream.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        float w = turned->width, h = turned->height;
        // Size of the upright box around the turned frame. A 100 by 20 stamp at 30 degrees needs
        // about 96.6 by 67.3, at 90 degrees 20 by 100.
        float W = w * std::fabs(c) + h * std::fabs(s), H = w * std::fabs(s) + h * std::fabs(c);
        Rect box{cx - W / 2, cy - H / 2, W, H};
        // /BBox and /Rect must change together. With the upright /BBox the turned corners would be
        // cut off, and a differing /Rect would make readers scale the drawing.
        stream.getDict().replaceKey("/BBox", rect_array(box));
        dict.replaceKey("/Rect", rect_array(box));
        dict.replaceKey("/TavoAngle", real(turned->angle));
        // The upright size has to be stored, as the box can't give it back: at 45 degrees width
        // and height are equal for all frames with the same w + h.
        auto size = QPDFObjectHandle::newArray();
        size.appendItem(real(w));
        size.appendItem(real(h));
        dict.replaceKey("/TavoSize", size);
    }
    // For these keys the old state wins, including absence: a key that build set but the old
    // annotation lacked is removed again. /M is not listed, so the new date stays. Other old
    // entries that build doesn't write are dropped, apart from /Contents below.
    for (const char* key : {"/CreationDate", "/Popup", "/F", "/Open", "/Subj"}) {
        if (old.hasKey(key))
            dict.replaceKey(key, old.getKey(key));
        else
            dict.removeKey(key);
    }
    // Shapes, lines, ink, markup and pictures get no /Contents from their writers, so a comment
    // stored by set_annotation_note would vanish on the next redraw without this.
    if (!dict.hasKey("/Contents") && old.hasKey("/Contents")) dict.replaceKey("/Contents", old.getKey("/Contents"));
    // Replacing under the same object number keeps references from /Annots and from a popup valid.
    pdf.replaceObject(annot_og, dict);
    doc.touch(pdf.getObject(annot_og));
}

// Works on the stored dictionary, so entries it doesn't mention survive. The opacity comes from
// that dictionary too, so a new one must be in place before the call.
void write_picture(incremental::Document& doc, QPDFObjGen annot_og, QPDFObjectHandle image, const PictureFrame& frame) {
    float t = frame.angle * degrees_to_radians;
    float s = std::sin(t), c = std::cos(t);
    float w = frame.width, h = frame.height;
    float bw = w * std::fabs(c) + h * std::fabs(s), bh = w * std::fabs(s) + h * std::fabs(c);
    // A picture without width or height draws nothing at any angle.
    if (!(bw > 0 && bh > 0 && w > 0 && h > 0)) throw invalid("a picture needs a non-empty rectangle");
    require_finite(finite(frame.centre) && finite(w) && finite(h) && finite(frame.angle));
    QPDF& pdf = doc.pdf();
    auto annot = dictionary_at(pdf, annot_og);
    float opacity = opacity_of(annot);
    float cx = frame.centre.x, cy = frame.centre.y;
    Rect box{cx - bw / 2, cy - bh / 2, bw, bh};
    std::string placement;
    if (frame.angle == 0) {
        placement = picture_content(box);
    } else {
        // An image fills the unit square, so this matrix scales, turns and places it in one step,
        // with e and f putting the square's middle on the centre. For 100 by 50 at 90 degrees
        // about (200, 300): a = 0, b = 100, c2 = -50, d = 0, e = 225, f = 250, and (0.5, 0.5)
        // lands on (200, 300).
        float a = w * c, b = w * s, c2 = -h * s, d = h * c;
        float e = cx - (a + c2) / 2, f = cy - (b + d) / 2;
        placement = "q " + n(a) + " " + n(b) + " " + n(c2) + " " + n(d) + " " + n(e) + " " + n(f) + " cm /Im0 Do Q\n";
    }
    auto stream = form_xobject(pdf, box, faded(placement, image, opacity));
    annot.replaceKey("/Rect", rect_array(box));
    annot.replaceKey("/AP", normal_appearance(stream));
    // Only the angle is stored, without a size as for stamps; PictureFrame::of is given the image
    // and the box to work the frame out.
    if (frame.angle != 0)
        annot.replaceKey("/TavoAngle", real(frame.angle));
    else
        annot.removeKey("/TavoAngle");
    annot.replaceKey("/M", QPDFObjectHandle::newString(pdf_date_now()));
    doc.touch(annot);
}

// Lines and ink are mapped point by point, a note follows the top left corner, and the remaining
// movable kinds simply take the new rectangle. Line widths and text size are never scaled.
AnnotationKind moved(const AnnotationKind& kind, const Rect& old_rect, const Rect& new_rect) {
    // The margin that the writer added round the points is taken off both rectangles before
    // scaling, or the mark would drift a little with each move. A 1 pt line has a margin of 11:
    // from {0, 0, 122, 22} to {50, 50, 222, 22} the inner widths are 100 and 200, so sx is 2 and
    // the point (111, 11) goes to (261, 61).
    auto mapper = [&](float margin) {
        auto inner = [margin](const Rect& r) {
            return Rect{r.x + margin, r.y + margin, std::max(r.width - 2 * margin, 0.0f),
                        std::max(r.height - 2 * margin, 0.0f)};
        };
        Rect from = inner(old_rect), to = inner(new_rect);
        // A level or upright line has no inner extent in one direction, and a small target may
        // have none left after the margin. The scale is then 1, which avoids dividing by zero and
        // collapsing the mark.
        float sx = from.width > 0 && to.width > 0 ? to.width / from.width : 1;
        float sy = from.height > 0 && to.height > 0 ? to.height / from.height : 1;
        // Captures by value, because the returned function outlives the rectangles and scales it
        // uses.
        return [=](PagePoint p) { return PagePoint{(p.x - from.x) * sx + to.x, (p.y - from.y) * sy + to.y}; };
    };
    return std::visit(
        [&](const auto& k) -> AnnotationKind {
            using K = std::decay_t<decltype(k)>;
            K out = k;
            if constexpr (std::is_same_v<K, Markup>) {
                throw invalid("highlights, underlines and strikethroughs stay with their text");
            } else if constexpr (std::is_same_v<K, Note>) {
                // The icon's size is fixed, so the new width and height only serve to find the top
                // left corner.
                out.at = {new_rect.x, new_rect.y + new_rect.height};
            } else if constexpr (std::is_same_v<K, Line>) {
                auto map = mapper(5 * k.line_width + 6);
                out.from = map(k.from);
                out.to = map(k.to);
            } else if constexpr (std::is_same_v<K, Ink>) {
                auto map = mapper(k.line_width);
                for (auto& stroke : out.strokes)
                    for (auto& p : stroke) p = map(p);
            } else {
                out.rect = new_rect;
            }
            return out;
        },
        kind);
}

// ---- Changing ----

namespace {

// The common course of the operations that change one annotation: load, find the
// page and the annotation, test ownership (when a verb is given), change, save.
template <typename F>
Bytes change(ByteSpan bytes, std::uint32_t page_index, const std::string& id, const char* verb, F&& body) {
    // The document lives only for this call, so an exception from the body discards every change
    // made up to then.
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        auto page = page_id(doc, page_index);
        auto og = find(doc, page, page_index, id);
        // The id is looked up first, so an unknown one is reported as such before ownership
        // matters. A null verb skips the test, which opens the operation to annotations of other
        // programs.
        if (verb && !is_own(id)) throw invalid(std::string("only annotations made in TavoPDF can be ") + verb);
        // The body gets the entries as they were before its own changes. The copy is shallow and
        // detached: writing to it changes nothing in the document, so changes go through
        // dictionary_at.
        auto copy = dictionary_at(doc.pdf(), og).shallowCopy();
        body(doc, page, og, copy);
        return incremental::save(doc);
    });
}

}  // namespace

Bytes set_annotation_note(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const std::string& text) {
    // No verb is given, so other programs' annotations can take a note as well. The entry is
    // changed in place and the appearance isn't redrawn.
    return change(pdf, page_index, id, nullptr, [&](incremental::Document& doc, QPDFObjGen, QPDFObjGen og, auto) {
        auto annot = dictionary_at(doc.pdf(), og);
        auto note = trimmed(text);
        // Clearing a note removes the entry, so white space alone counts as no note.
        if (note.empty())
            annot.removeKey("/Contents");
        else
            annot.replaceKey("/Contents", text_string(note));
        annot.replaceKey("/M", QPDFObjectHandle::newString(pdf_date_now()));
        doc.touch(annot);
    });
}

Bytes set_annotation_rect(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Rect& rect) {
    // Tested before the document is loaded. The first check covers empty and NaN sizes, the second
    // infinite sizes and non-finite positions.
    check_rect(rect, "annotation");
    require_finite(finite(rect));
    return change(pdf, page_index, id, "moved",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      if (is_picture(copy)) {
                          auto image = picture_of(doc.pdf(), copy);
                          write_picture(doc, og, image, PictureFrame::of(doc.pdf(), copy, image, rect));
                          return;
                      }
                      auto old_rect = rect_of(copy);
                      // The kind is read back from the stored entries and mapped from the old
                      // rectangle to the new one; passing no colour keeps the present one.
                      rebuild(doc, page, page_index, og, id, moved(kind_of(copy), old_rect, rect), std::nullopt);
                  });
}

Bytes set_annotation_color(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const RgbColor& color) {
    require_finite(finite(color));
    return change(pdf, page_index, id, "recoloured",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      if (is_picture(copy)) throw invalid("pictures and signatures keep their own colours");
                      rebuild(doc, page, page_index, og, id, kind_of(copy), color);
                  });
}

Bytes set_annotation_opacity(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float opacity) {
    if (!(opacity >= 0.05f && opacity <= 1)) throw invalid("opacity must be between 0.05 and 1");
    return change(pdf, page_index, id, "faded",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      // Stamps and pictures share the /Stamp subtype, so this one test admits both
                      // and leaves out the rest.
                      if (name_of(copy.getKey("/Subtype")) != "/Stamp")
                          throw invalid("only stamps, pictures and signatures can be faded");
                      // The opacity goes into the stored dictionary first, because write_picture
                      // and rebuild both read it from there and take no opacity argument.
                      // Reversing the order would redraw with the old value.
                      auto annot = dictionary_at(doc.pdf(), og);
                      annot.removeKey("/CA");
                      if (opacity < 1)
                          annot.replaceKey("/TavoOpacity", real(opacity));
                      else
                          annot.removeKey("/TavoOpacity");
                      doc.touch(annot);
                      if (is_picture(copy)) {
                          auto image = picture_of(doc.pdf(), copy);
                          write_picture(doc, og, image, PictureFrame::of(doc.pdf(), copy, image, rect_of(copy)));
                          return;
                      }
                      rebuild(doc, page, page_index, og, id, kind_of(copy), std::nullopt);
                  });
}

Bytes set_annotation_rotation(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float degrees) {
    if (!std::isfinite(degrees)) throw invalid("the angle must be a number");
    // The angle is absolute and replaces the present one, so the same call made twice leaves the
    // mark where the first put it.
    float angle = normalized_angle(degrees);
    return change(
        pdf, page_index, id, "rotated",
        [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
            if (is_picture(copy)) {
                auto image = picture_of(doc.pdf(), copy);
                auto frame = PictureFrame::of(doc.pdf(), copy, image, rect_of(copy));
                frame.angle = angle;
                write_picture(doc, og, image, frame);
                return;
            }
            if (name_of(copy.getKey("/Subtype")) != "/Stamp")
                throw invalid("only pictures, signatures and stamps can be rotated");
            // Taken from the copy while it still holds the old angle and size; the centre and
            // upright size found here carry over to the new angle.
            auto frame = stamp_frame(copy, rect_of(copy));
            auto kind = kind_of(copy);
            auto* stamp = std::get_if<Stamp>(&kind);
            if (!stamp) throw invalid("only pictures, signatures and stamps can be rotated");
            auto annot = dictionary_at(doc.pdf(), og);
            if (angle == 0) {
                annot.removeKey("/TavoAngle");
                annot.removeKey("/TavoSize");
            } else {
                // rebuild learns the angle and size only from the stored dictionary, so they are
                // written before it runs. At angle zero both keys go, and rebuild then draws the
                // stamp upright.
                annot.replaceKey("/TavoAngle", real(angle));
                auto size = QPDFObjectHandle::newArray();
                size.appendItem(real(frame.width));
                size.appendItem(real(frame.height));
                annot.replaceKey("/TavoSize", size);
            }
            doc.touch(annot);
            float t = angle * static_cast<float>(M_PI / 180.0);
            float c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
            float W = frame.width * c + frame.height * s, H = frame.width * s + frame.height * c;
            // rebuild expects a turned stamp's rectangle to be the box around it, so the box for
            // the new angle is worked out about the unchanged centre. A 100 by 20 stamp turned to
            // 90 degrees gets a 20 by 100 box; at zero the box is the frame itself.
            stamp->rect = {frame.cx - W / 2, frame.cy - H / 2, W, H};
            rebuild(doc, page, page_index, og, id, kind, std::nullopt);
        });
}

Bytes set_annotation_line_width(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float width) {
    check_line_width(width);
    return change(pdf, page_index, id, "changed",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      // A wider border grows inwards in a shape, whose rectangle stays the same.
                      // Lines and ink keep their points, so their /Rect grows with the margin.
                      auto kind = kind_of(copy);
                      if (auto* s = std::get_if<Shape>(&kind))
                          s->line_width = width;
                      else if (auto* l = std::get_if<Line>(&kind))
                          l->line_width = width;
                      else if (auto* i = std::get_if<Ink>(&kind))
                          i->line_width = width;
                      else
                          throw invalid("only shapes, lines and drawings have a line width");
                      rebuild(doc, page, page_index, og, id, kind, std::nullopt);
                  });
}

Bytes set_text_box(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const std::string& text,
                   const fill_sign::TextBoxStyle& style, const Rect& rect) {
    return change(pdf, page_index, id, "edited",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      if (name_of(copy.getKey("/Subtype")) != "/FreeText")
                          throw invalid("that annotation isn't a text box");
                      // Replaces text, font, size and rectangle together, while colour and opacity
                      // come from the old annotation through rebuild. The values are checked in
                      // build_text_box, before the stored object is replaced.
                      TextBox tb{rect, text, style.font_size, style.font, style.font_file};
                      rebuild(doc, page, page_index, og, id, tb, std::nullopt);
                  });
}

}  // namespace tavocore::annotations
