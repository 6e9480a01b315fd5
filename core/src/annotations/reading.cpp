/*
 * Turns the annotation dictionaries of a PDF, read through qpdf, back into plain values such as
 * colours, angles, frames, boxes and an AnnotationKind. The low-level readers hand back an empty
 * result for a malformed entry, and the function above them decides whether that means a default
 * or an exception. kind_of branches on /Subtype and builds the matching value from those readers,
 * while colour, opacity and rotation are read by separate functions. No mutable state is kept
 * between calls, so the results depend on the arguments alone.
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

// ---- Reading back ----

namespace tavocore::annotations {

namespace {


// Entries that aren't numbers are dropped, so a caller's size check counts numbers and not array
// entries. Anything but an array, a missing key included, gives an empty list.
std::vector<float> numbers_of(QPDFObjectHandle obj) {
    std::vector<float> out;
    if (!obj.isArray()) return out;
    for (auto item : obj.aitems())
        if (item.isInteger() || item.isReal()) out.push_back(static_cast<float>(item.getNumericValue()));
    return out;
}

std::optional<float> number_of(QPDFObjectHandle obj) {
    if (obj.isInteger() || obj.isReal()) return static_cast<float>(obj.getNumericValue());
    return std::nullopt;
}

// The four numbers are two opposite corners in any order: [100 200 40 260] becomes x 40, y 200,
// width 60, height 60. Width and height therefore can't be negative.
std::optional<Rect> rect_from(QPDFObjectHandle obj) {
    auto v = numbers_of(obj);
    if (v.size() != 4) return std::nullopt;
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1])};
}

// Splits on the six PDF white-space characters and on nothing else, so "/Helv 12 Tf" gives
// "/Helv", "12" and "Tf" with the slash kept. The clear() after the move puts the moved-from
// string back into a known state before it is filled again.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// The whole token has to be a number: "12pt" is refused because from_chars stops before the end.
// The isfinite test is needed as from_chars also accepts words such as "inf" and "nan". The locale
// has no influence, unlike with strtof.
std::optional<float> parse_float(const std::string& token) {
    float v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A missing /BS or a /W that isn't a number means a width of 1. A width of 0 is a number and is
// returned as it is.
float line_width_of(QPDFObjectHandle annot) {
    auto bs = annot.getKey("/BS");
    if (!bs.isDictionary()) return 1;
    return number_of(bs.getKey("/W")).value_or(1);
}




}  // namespace

// Widened to 64 bits before the addition; in 32 bits the index 4294967295 would wrap to page 0.
std::string page_number(std::uint32_t page_index) { return std::to_string(static_cast<std::uint64_t>(page_index) + 1); }

// qpdf keeps the leading slash in a name, so callers compare with "/Highlight" and not
// "Highlight".
std::string name_of(QPDFObjectHandle obj) { return obj.isName() ? obj.getName() : std::string(); }

// qpdf gives a null object for a number the file doesn't have, so that case ends in the same
// exception as an object of another type.
QPDFObjectHandle dictionary_at(QPDF& pdf, QPDFObjGen og) {
    auto obj = pdf.getObject(og);
    if (!obj.isDictionary()) throw CoreError::pdf("object model: object " + og.unparse(' ') + " is not a dictionary");
    return obj;
}

// Goes through UTF-16 and back, which puts U+FFFD in place of malformed sequences. The buffer
// can't be too small: no UTF-8 sequence needs more UTF-16 units than it has bytes, and the extra
// unit leaves room for the terminator. If ICU still reports a failure the result is empty.
std::string valid_utf8(const std::string& bytes) {
    std::u16string wide(bytes.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    wide.resize(static_cast<size_t>(length));
    std::string out;
    // This constructor aliases the buffer instead of copying it, so `wide` has to stay alive until
    // the conversion is done.
    return icu::UnicodeString(false, wide.data(), length).toUTF8String(out);
}

// Moves by whole code points, so a surrogate pair is not cut in half. The test is Unicode's
// White_Space property, which includes the no-break space. Text made of white space alone ends
// with start equal to end and gives an empty string.
std::string trimmed(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    int32_t start = 0, end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
    std::string out;
    return text.tempSubStringBetween(start, end).toUTF8String(out);
}

std::string decode_text(QPDFObjectHandle obj) { return forms::decode_text(obj).value_or(""); }

// A /Rect that doesn't hold exactly four numbers is treated like a missing one.
Rect rect_of(QPDFObjectHandle annot) {
    auto r = rect_from(annot.getKey("/Rect"));
    if (!r) throw invalid("annotation has no /Rect");
    return *r;
}

// Takes /C when it holds one number (grey) or three (RGB). Any other count falls through to the
// default appearance string, and black is the last resort.
RgbColor color_of(QPDFObjectHandle annot) {
    auto c = numbers_of(annot.getKey("/C"));
    if (c.size() == 1) return {c[0], c[0], c[0]};
    if (c.size() == 3) return {c[0], c[1], c[2]};
    auto t = tokens(decode_text(annot.getKey("/DA")));
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != "rg") continue;
        // The operands stand before the operator: in "/Helv 12 Tf 0 0 1 rg" the operator is token
        // 6 and tokens 3 to 5 give blue. With fewer than three tokens before it there is nothing
        // to read. If just one of the three parses, it is taken as a grey level.
        if (i >= 3) {
            std::vector<float> v;
            for (size_t k = i - 3; k < i; ++k)
                if (auto f = parse_float(t[k])) v.push_back(*f);
            if (v.size() == 1) return {v[0], v[0], v[0]};
            if (v.size() == 3) return {v[0], v[1], v[2]};
        }
        // The search ends at the first rg, whether or not its operands were usable.
        break;
    }
    return {0, 0, 0};
}

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90, and -180
// becomes 180. fmod keeps the sign of its argument, hence the correction for negative values.
// Angles within 0.01 of zero become exactly 0, which lets the frame functions test `angle == 0`.
float normalized_angle(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a < 0) a += 360;
    if (a > 180) a -= 360;
    if (std::fabs(a) < 0.01f) a = 0;
    return a;
}

float angle_of(QPDFObjectHandle annot) { return normalized_angle(number_of(annot.getKey("/TavoAngle")).value_or(0)); }

// /TavoOpacity takes precedence over /CA by being present: if it isn't a number the result is 1
// and /CA is not consulted.
float opacity_of(QPDFObjectHandle annot) {
    float v = 1;
    if (annot.hasKey("/TavoOpacity"))
        v = number_of(annot.getKey("/TavoOpacity")).value_or(1);
    else if (annot.hasKey("/CA"))
        v = number_of(annot.getKey("/CA")).value_or(1);
    // Tested before the clamp, because comparisons with NaN are false and clamp would hand the NaN
    // back.
    if (std::isnan(v)) return 1;
    return std::clamp(v, 0.0f, 1.0f);
}

bool is_picture(QPDFObjectHandle annot) {
    auto name = annot.getKey("/Name");
    return name.isName() && name.getName() == "/TavoImage";
}

// Follows /AP, /N, /Resources and /XObject down to /Im0, with a separate error for each link. The
// appearance has to be an indirect stream, whereas the two dictionaries below it have to be
// direct. The type of /Im0 itself is not checked here; PictureFrame::of does that when the picture
// is turned.
QPDFObjectHandle picture_of(QPDF&, QPDFObjectHandle annot) {
    auto fail = [](const std::string& what) { return CoreError::pdf("object model: " + what); };
    auto ap = annot.getKey("/AP");
    if (!ap.isDictionary()) throw fail("the picture has no appearance dictionary");
    auto normal = ap.getKey("/N");
    if (!normal.isIndirect() || !normal.isStream()) throw fail("the picture's appearance is not a stream");
    auto resources = normal.getDict().getKey("/Resources");
    if (resources.isIndirect() || !resources.isDictionary()) throw fail("the picture's appearance has no resources");
    auto xobjects = resources.getKey("/XObject");
    if (xobjects.isIndirect() || !xobjects.isDictionary()) throw fail("the picture's resources have no XObject");
    if (!xobjects.hasKey("/Im0")) throw fail("the picture's resources have no /Im0");
    return xobjects.getKey("/Im0");
}

// Recovers the size of a turned picture from its upright bounding box. A picture of aspect a and
// height h, turned by t, fills a box h·(a·|cos t| + |sin t|) wide and h·(a·|sin t| + |cos t|)
// high; both are solved for h and the smaller answer fits both ways. With a = 2, a turn of 90° and
// a 100 by 200 box, h is min(100/1, 200/2) = 100 and the width is 200.
PictureFrame PictureFrame::of(QPDF&, QPDFObjectHandle annot, QPDFObjectHandle image, const Rect& r) {
    float angle = angle_of(annot);
    PagePoint centre{r.x + r.width / 2, r.y + r.height / 2};
    // An unturned picture fills its box, so the image isn't looked at and can't cause an error
    // here.
    if (angle == 0) return {centre, r.width, r.height, 0};
    if (!image.isStream()) throw CoreError::pdf("object model: the picture's image is not a stream");
    auto dict = image.getDict();
    auto w = dict.getKey("/Width"), h = dict.getKey("/Height");
    // Checked before the division below, which a height of 0 would turn into an infinite aspect.
    if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0)
        throw invalid("the picture's image has no size");
    float a = static_cast<float>(w.getIntValue()) / static_cast<float>(h.getIntValue());
    float t = angle * static_cast<float>(M_PI / 180.0);
    float c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
    float height = std::min(r.width / (a * c + s), r.height / (a * s + c));
    return {centre, a * height, height, angle};
}

// Solves the same equations as PictureFrame::of, but takes the aspect from /TavoSize when that
// holds two positive numbers, and from the rectangle otherwise.
StampFrame stamp_frame(QPDFObjectHandle annot, const Rect& rect) {
    float angle = angle_of(annot);
    // The lower bound on the height prevents a division by zero for a flat rectangle.
    float a = rect.width / std::max(rect.height, 0.001f);
    auto size = numbers_of(annot.getKey("/TavoSize"));
    if (size.size() == 2 && size[0] > 0 && size[1] > 0) a = size[0] / size[1];
    float cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    if (angle == 0) return {cx, cy, rect.width, rect.height, 0};
    float t = angle * static_cast<float>(M_PI / 180.0);
    float c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
    float h = std::min(rect.width / (a * c + s), rect.height / (a * s + c));
    return {cx, cy, a * h, h, angle};
}

// Climbs from the page through /Parent until a level has a usable box. The limit of 32 levels ends
// the climb when the parents form a loop. An exception from the object model also ends in no box.
std::optional<Rect> page_box(QPDF& pdf, QPDFObjGen page) {
    try {
        auto dict = pdf.getObject(page);
        for (int i = 0; i < 32 && dict.isDictionary(); ++i) {
            if (auto r = rect_from(dict.getKey("/CropBox"))) return r;
            if (auto r = rect_from(dict.getKey("/MediaBox"))) return r;
            auto parent = dict.getKey("/Parent");
            if (!parent.isIndirect()) return std::nullopt;
            dict = parent;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The list must not be empty, since front() is read before the loop. Boxes {0, 0, 10, 10} and {20,
// 5, 10, 10} give {0, 0, 30, 15}.
Rect union_of(const std::vector<Rect>& rects) {
    float x0 = rects.front().x, y0 = rects.front().y;
    float x1 = x0 + rects.front().width, y1 = y0 + rects.front().height;
    for (const auto& r : rects) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// An empty list gives a corner at infinity with a width and height of minus infinity, so a caller
// that may have no points has to test for that.
Rect bounds_of(const std::vector<PagePoint>& points) {
    float inf = std::numeric_limits<float>::infinity();
    float x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (const auto& p : points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    if (points.empty()) return {inf, inf, -inf, -inf};
    return {x0, y0, x1 - x0, y1 - y0};
}

// The title has to match exactly, letter case included: "DRAFT" gives "Draft", while "draft" gives
// "TavoStamp". The result carries no leading slash.
std::string stamp_name(std::string_view title) {
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"SOLD", "Sold"},
        {"DRAFT", "Draft"},
        {"FINAL", "Final"},
        {"AS IS", "AsIs"},
        {"EXPIRED", "Expired"},
        {"APPROVED", "Approved"},
        {"TOP SECRET", "TopSecret"},
        {"FOR COMMENT", "ForComment"},
        {"NOT APPROVED", "NotApproved"},
        {"CONFIDENTIAL", "Confidential"},
        {"EXPERIMENTAL", "Experimental"},
        {"DEPARTMENTAL", "Departmental"},
        {"FOR PUBLIC RELEASE", "ForPublicRelease"},
        {"NOT FOR PUBLIC RELEASE", "NotForPublicRelease"},
    };
    for (auto [t, name] : names)
        if (t == title) return std::string(name);
    return "TavoStamp";
}

// Compares `id` with the undecoded bytes of /NM, and the first match wins if two are equal. Direct
// entries are passed over because they have no object number to return, and an entry that throws
// is skipped so that it can't hide the ones after it.
QPDFObjGen find(incremental::Document& doc, QPDFObjGen page, std::uint32_t page_index, std::string_view id) {
    auto annots = annots_mut(doc, page);
    for (auto entry : annots.getArrayAsVector()) {
        try {
            if (!entry.isIndirect() || !entry.isDictionary()) continue;
            auto nm = entry.getKey("/NM");
            if (nm.isString() && nm.getStringValue() == id) return entry.getObjGen();
        } catch (const std::exception&) {
        }
    }
    throw invalid("no annotation " + std::string(id) + " on page " + page_number(page_index));
}

AnnotationKind kind_of(QPDFObjectHandle annot) {
    std::string subtype = name_of(annot.getKey("/Subtype"));
    if (subtype == "/Highlight" || subtype == "/Underline" || subtype == "/StrikeOut") {
        Markup m;
        m.kind = subtype == "/Highlight"   ? MarkupKind::highlight
                 : subtype == "/Underline" ? MarkupKind::underline
                                           : MarkupKind::strike_out;
        auto q = numbers_of(annot.getKey("/QuadPoints"));
        // Eight numbers make one quadrilateral, and an incomplete tail is ignored: 17 numbers give
        // two lines. Taking the bounds makes the order of the four corners irrelevant.
        for (size_t i = 0; i + 8 <= q.size(); i += 8) {
            std::vector<PagePoint> pts{{q[i], q[i + 1]}, {q[i + 2], q[i + 3]}, {q[i + 4], q[i + 5]}, {q[i + 6], q[i + 7]}};
            m.lines.push_back(bounds_of(pts));
        }
        return m;
    }
    if (subtype == "/Text") {
        auto r = rect_of(annot);
        // The note is placed by its top-left corner, and y runs upward in PDF: a rectangle at y
        // 700 with height 20 gives 720.
        return Note{{r.x, r.y + r.height}, decode_text(annot.getKey("/Contents"))};
    }
    if (subtype == "/Square" || subtype == "/Circle") {
        Shape s;
        s.kind = subtype == "/Square" ? ShapeKind::rectangle : ShapeKind::ellipse;
        s.rect = rect_of(annot);
        s.line_width = line_width_of(annot);
        auto ic = numbers_of(annot.getKey("/IC"));
        // An /IC without exactly three numbers leaves the fill as Shape sets it.
        if (ic.size() == 3) s.fill = RgbColor{ic[0], ic[1], ic[2]};
        return s;
    }
    if (subtype == "/Line") {
        auto l = numbers_of(annot.getKey("/L"));
        if (l.size() != 4) throw invalid("line has no /L");
        Line line{{l[0], l[1]}, {l[2], l[3]}, line_width_of(annot), false};
        auto le = annot.getKey("/LE");
        // The second /LE entry describes the end point of the line. Any name there except /None
        // counts as an arrow; a shorter array, or a value that isn't an array, leaves it false.
        if (le.isArray() && le.getArrayNItems() >= 2) {
            auto second = le.getArrayItem(1);
            line.arrow = second.isName() && second.getName() != "/None";
        }
        return line;
    }
    if (subtype == "/Ink") {
        Ink ink;
        ink.line_width = line_width_of(annot);
        auto list = annot.getKey("/InkList");
        if (list.isArray())
            for (auto item : list.aitems()) {
                if (!item.isArray()) continue;
                auto v = numbers_of(item);
                Stroke stroke;
                // Numbers are taken in x, y pairs and an odd last one is dropped, so five numbers
                // give two points. An array without a pair still adds an empty stroke.
                for (size_t i = 0; i + 2 <= v.size(); i += 2) stroke.push_back({v[i], v[i + 1]});
                ink.strokes.push_back(std::move(stroke));
            }
        return ink;
    }
    if (subtype == "/Stamp") {
        Stamp st;
        st.rect = rect_of(annot);
        // Without a readable design the text comes from /Contents, and style and detail keep their
        // defaults.
        if (auto design = stamps::read(annot)) {
            st.text = design->text;
            st.style = design->shape;
            st.detail = design->detail;
        } else {
            st.text = decode_text(annot.getKey("/Contents"));
        }
        return st;
    }
    if (subtype == "/FreeText") {
        TextBox tb;
        tb.rect = rect_of(annot);
        tb.text = decode_text(annot.getKey("/Contents"));
        auto t = tokens(decode_text(annot.getKey("/DA")));
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] != "Tf") continue;
            // In "/Helv 12 Tf" the size stands one token before the operator and the font name
            // two. A size that doesn't parse or a font that isn't recognised leaves the TextBox
            // default in place.
            if (i >= 1)
                if (auto size = parse_float(t[i - 1])) tb.font_size = *size;
            if (i >= 2) {
                auto name = t[i - 2];
                while (!name.empty() && name.front() == '/') name.erase(0, 1);
                if (auto font = fill_sign::text_font_from_resource(name)) tb.font = *font;
            }
            break;
        }
        return tb;
    }
    // The slash is cut off for the message. An empty subtype is passed through because substr(1)
    // would throw on it, and valid_utf8 is needed as a PDF name may hold arbitrary bytes.
    std::string shown = subtype.empty() ? subtype : subtype.substr(1);
    throw invalid("can't recolour a " + valid_utf8(shown) + " annotation");
}

}  // namespace tavocore::annotations
