/*
 * Makes, reads back, changes, copies, pastes and deletes the annotations of a PDF held in memory.
 * An operation loads the bytes, finds the page and the annotation by its /NM id, edits the qpdf
 * objects, reports them with doc.touch and returns the bytes incremental::save gives. To change an
 * existing mark, kind_of turns its dictionary into an AnnotationKind, the caller alters that, and
 * rebuild has build write a new dictionary and appearance under the same object number. Pictures
 * skip that path: write_picture edits their dictionary in place. Private keys such as /TavoAngle,
 * /TavoSize, /TavoOpacity and /TavoFont carry what the standard entries would lose between two
 * edits.
 */
#include "annotations.hpp"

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

namespace tavocore::annotations {

namespace {

// Written by hand because std::to_string takes no 128-bit integer. The lowest four bits come off
// first and go to the front: 26 gives "a", then "1a". Zero is answered apart, as the loop would
// return an empty string for it.
std::string hex(unsigned __int128 value) {
    static constexpr char digits[] = "0123456789abcdef";
    if (value == 0) return "0";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), digits[static_cast<int>(value & 0xf)]);
        value >>= 4;
    }
    return out;
}

// Shared by the whole process and atomic, so two threads that read the same clock value still get
// different ids.
std::atomic<std::uint64_t> id_counter{0};

// Page indexes count from 0 and messages from 1. The index is widened before the addition, so
// 4294967295 shows as 4294967296 instead of wrapping round to 0.
std::string page_number(std::uint32_t page_index) { return std::to_string(static_cast<std::uint64_t>(page_index) + 1); }

// A clock set before 1970 counts as 0, so the date written from it is never earlier than the
// epoch.
std::int64_t seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : secs;
}

}  // namespace

// ---- Names ----

std::string unique_id() {
    // The id is the own prefix followed by time, process id and counter in hex. The time tells
    // runs apart, the process id tells apart two programs started together, and the counter tells
    // apart two calls within one clock tick. The prefix has to come first, because is_own looks
    // for it there.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    unsigned __int128 time = nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
    auto counter = id_counter.fetch_add(1, std::memory_order_seq_cst);
    return std::string(own_prefix) + hex(time) + "-" + hex(static_cast<std::uint32_t>(::getpid())) + "-" + hex(counter);
}

// Ownership rests on the id's prefix alone. Anything shorter than the prefix, an empty id
// included, is foreign. The changing operations refuse foreign annotations, apart from editing the
// note and deleting.
bool is_own(std::string_view id) { return id.size() >= own_prefix.size() && id.substr(0, own_prefix.size()) == own_prefix; }

// ---- Primitives ----

std::string n(float value) { return text_format::content_number(static_cast<double>(value), 3); }

// Three operands without an operator: the caller adds "rg" for filling or "RG" for stroking. The
// /DA string of a text box uses the same form, and color_of reads it back from there.
std::string rgb(const RgbColor& c) { return n(c.red) + " " + n(c.green) + " " + n(c.blue); }

QPDFObjectHandle real(float value) { return QPDFObjectHandle::newReal(text_format::message_number(value)); }

QPDFObjectHandle color_array(const RgbColor& c) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(real(c.red));
    a.appendItem(real(c.green));
    a.appendItem(real(c.blue));
    return a;
}

// PDF stores a rectangle as two corners, not as a corner and a size: {10, 20, 30, 40} becomes [10
// 20 40 60]. rect_from is the way back.
QPDFObjectHandle rect_array(const Rect& r) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(real(r.x));
    a.appendItem(real(r.y));
    a.appendItem(real(r.x + r.width));
    a.appendItem(real(r.y + r.height));
    return a;
}

// Corner and size, as the "re" operator takes them, unlike the two corners of rect_array. The
// operator is left to the caller, who may gather several rectangles into one path.
std::string rect_ops(const Rect& r) { return n(r.x) + " " + n(r.y) + " " + n(r.width) + " " + n(r.height); }

namespace {
// How far along the tangent the control points of a Bézier curve lie when it stands for a quarter
// circle, as a share of the radius.
constexpr float kappa = 0.5522848f;

std::string pt(float x, float y) { return n(x) + " " + n(y) + " "; }
}  // namespace

// Starts at the rightmost point and goes round counter-clockwise in four quarter curves. For {0,
// 0, 100, 50} the path starts at (100, 25) and its first curve ends at (50, 50), with control
// points (100, 38.807) and (77.614, 50). The path is closed but not painted, so that build_shape
// can stroke it, fill it or clip with it.
std::string ellipse_ops(const Rect& r) {
    float rx = 0.5f * r.width, ry = 0.5f * r.height;
    float cx = r.x + rx, cy = r.y + ry;
    float right = cx + rx, left = cx - rx, top = cy + ry, bottom = cy - ry;
    std::string s;
    s += pt(right, cy) + "m\n";
    s += pt(right, cy + kappa * ry) + pt(cx + kappa * rx, top) + pt(cx, top) + "c\n";
    s += pt(cx - kappa * rx, top) + pt(left, cy + kappa * ry) + pt(left, cy) + "c\n";
    s += pt(left, cy - kappa * ry) + pt(cx - kappa * rx, bottom) + pt(cx, bottom) + "c\n";
    s += pt(cx + kappa * rx, bottom) + pt(right, cy - kappa * ry) + pt(right, cy) + "c\n";
    s += "h\n";
    return s;
}

std::string rounded_rect_ops(const Rect& r, float radius) {
    float x = r.x, y = r.y, R = r.x + r.width, T = r.y + r.height, k = kappa * radius;
    std::string s;
    s += pt(x + radius, y) + "m ";
    s += pt(R - radius, y) + "l ";
    s += pt(R - radius + k, y) + pt(R, y + radius - k) + pt(R, y + radius) + "c ";
    s += pt(R, T - radius) + "l ";
    s += pt(R, T - radius + k) + pt(R - radius + k, T) + pt(R - radius, T) + "c ";
    s += pt(x + radius, T) + "l ";
    s += pt(x + radius - k, T) + pt(x, T - radius + k) + pt(x, T - radius) + "c ";
    s += pt(x, y + radius) + "l ";
    s += pt(x, y + radius - k) + pt(x + radius - k, y) + pt(x + radius, y) + "c h\n";
    return s;
}

QPDFObjectHandle text_string(std::string_view utf8) { return forms::text_string(utf8); }

// The time is taken in UTC, which the closing Z states, so the machine's time zone plays no part.
// gmtime_r fills a local struct and needs no static buffer that threads would share. The year
// counts from 1900 and the month from 0, hence the two additions.
std::string pdf_date_now() {
    std::time_t t = static_cast<std::time_t>(seconds_now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The opacity goes into a graphics state, /ca for filling and /CA for stroking, that is set ahead
// of the content. Call it once, after the content is complete: a second call would put another
// "/Fade gs" in front. At full opacity the appearance stays as it was.
void fade(Appearance& appearance, float opacity) {
    if (opacity >= 1) return;
    auto state = QPDFObjectHandle::newDictionary();
    state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    state.replaceKey("/ca", real(opacity));
    state.replaceKey("/CA", real(opacity));
    // The handle may be a default-made one without any object behind it, so that is asked before
    // its type.
    if (!appearance.resources.isInitialized() || !appearance.resources.isDictionary())
        appearance.resources = QPDFObjectHandle::newDictionary();
    // States already there are kept and /Fade is added beside them; a faded highlight needs its
    // /GS0 as well.
    auto states = appearance.resources.getKey("/ExtGState");
    if (!states.isDictionary()) states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Fade", state);
    appearance.resources.replaceKey("/ExtGState", states);
    appearance.content = "/Fade gs\n" + appearance.content;
}

// The content must draw the image under the name /Im0. picture_of later looks for that very name,
// so the two have to change together.
Appearance faded(const std::string& content, QPDFObjectHandle image, float opacity) {
    auto resources = QPDFObjectHandle::newDictionary();
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    Appearance out{content, resources};
    fade(out, opacity);
    return out;
}

// PDF draws an image into the unit square, and the matrix stretches that square over the
// rectangle: {10, 20, 100, 50} gives "100 0 0 50 10 20 cm". The q and Q keep the matrix from
// reaching whatever is drawn next.
std::string picture_content(const Rect& r) {
    return "q " + n(r.width) + " 0 0 " + n(r.height) + " " + n(r.x) + " " + n(r.y) + " cm /Im0 Do Q\n";
}

CoreError invalid(std::string message) { return CoreError::invalid_input(std::move(message)); }

// The page found by descending the tree along the nodes' counts, resolving only the
// nodes on the way and the kids before them (listing every page reads every page
// object: most of an edit's time on a large document). Empty when the counts don't
// lead to a page as the listing reads it; then the full listing decides.
std::optional<QPDFObjGen> page_by_counts(QPDF& pdf, std::uint32_t page_index) {
    // A broken tree can list the catalog among its kids. Such a kid is not taken for a page, here
    // or in the walk below.
    const QPDFObjGen catalog = pdf.getRoot().getObjGen();
    // A kid the page listing reads as exactly one page.
    auto one_page = [&](QPDFObjectHandle kid) {
        // The /Type is not asked: a dictionary without a /Kids array counts as a page.
        return kid.isDictionary() && !kid.getKey("/Kids").isArray() && kid.getObjGen() != catalog;
    };
    auto node = pdf.getRoot().getKey("/Pages");
    long long want = page_index;
    // The depth is bounded, so a tree whose nodes lead back to themselves ends with no answer
    // instead of looping.
    for (int depth = 0; depth < 64; ++depth) {
        // The answer is an object number, so a page or node written directly inside its parent
        // can't be given back from here.
        if (!node.isDictionary() || !node.isIndirect()) return std::nullopt;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            // At depth 0 this is the root of the tree, which is no page even when it lacks /Kids.
            // Further down, a leaf is the answer only when no pages are left to skip.
            if (depth == 0 || want != 0 || !one_page(node)) return std::nullopt;
            return node.getObjGen();
        }
        auto count = node.getKey("/Count");
        // An index past the count is not refused yet, since the count itself may be false. page_id
        // lists the pages and decides.
        if (!count.isInteger() || want >= count.getIntValue()) return std::nullopt;
        const int n = kids.getArrayNItems();
        // In a flat tree the wanted kid is reached by its position, and no counts have to be added
        // up.
        if (count.getIntValue() == n) {
            // A page per kid: the kids before the wanted one must each be one, and the
            // wanted kid a page or a node of one page.
            for (int i = 0; i < want; ++i)
                if (!one_page(kids.getArrayItem(i))) return std::nullopt;
            node = kids.getArrayItem(static_cast<int>(want));
            want = 0;
            if (!node.isDictionary()) return std::nullopt;
            auto inner = node.getKey("/Count");
            // A node among the kids must hold exactly one page. Otherwise the total matched the
            // number of kids by chance, as with one empty node beside one of two pages, and
            // positions would not be page numbers.
            if (node.getKey("/Kids").isArray() && !(inner.isInteger() && inner.getIntValue() == 1)) return std::nullopt;
            continue;
        }
        // Kids are passed over by their counts until the wanted page falls inside one. With kids
        // of 2, 1 and 2 pages and index 3, the first leaves 1, the second leaves 0, and the search
        // goes down into the third for its first page.
        bool found = false;
        for (int i = 0; i < n && !found; ++i) {
            auto kid = kids.getArrayItem(i);
            if (!kid.isDictionary() || kid.getObjGen() == catalog) return std::nullopt;
            long long pages = 1;
            if (kid.getKey("/Kids").isArray()) {
                auto inner = kid.getKey("/Count");
                // A negative count would raise the number still to skip, so it ends the quick
                // search.
                if (!inner.isInteger() || inner.getIntValue() < 0) return std::nullopt;
                pages = inner.getIntValue();
            }
            if (want < pages) {
                node = kid;
                found = true;
            } else {
                want -= pages;
            }
        }
        // The kids hold fewer pages than their parent claims, so the counts can't be relied on.
        if (!found) return std::nullopt;
    }
    return std::nullopt;
}

// Tries the descent along the counts first and lists the pages only when that gives no answer.
// Failures of either are turned into the engine's object model error.
QPDFObjGen page_id(QPDF& pdf, std::uint32_t page_index) {
    std::vector<QPDFObjectHandle> pages;
    try {
        if (auto found = page_by_counts(pdf, page_index)) return *found;
        // The pages as the page operations and PDFium's repaired reading list them.
        pages = loading::page_objects(pdf);
    } catch (const std::exception& e) {
        throw incremental::object_model_error(e);
    }
    // Stands outside the try block, so that a wrong page number reaches the caller as invalid
    // input and isn't rewrapped as an object model error.
    if (page_index >= pages.size())
        throw invalid("page " + page_number(page_index) + " out of range");
    return pages[page_index].getObjGen();
}

// Returns the page's annotation array ready to be edited in place and reports the object that
// holds it: the array when it is an object of its own, otherwise the page. It writes even when
// used for a mere lookup, since a page without an array gets an empty one.
QPDFObjectHandle annots_mut(incremental::Document& doc, QPDFObjGen page_og) {
    QPDF& pdf = doc.pdf();
    try {
        auto page = pdf.getObject(page_og);
        if (!page.isDictionary()) throw std::runtime_error("page " + page_og.unparse(' ') + " is not a dictionary");
        auto annots = page.getKey("/Annots");
        if (annots.isIndirect()) {
            // A reference to an object the document lacks reads as null. It is reported as missing
            // rather than replaced by an empty array.
            if (annots.isNull()) throw std::runtime_error("missing object " + annots.getObjGen().unparse(' '));
            if (!annots.isArray())
                throw std::runtime_error(std::string("expected type Array, found ") + annots.getTypeName());
            // An array shared with other pages would carry a new annotation onto all
            // of them: the page gets its own copy first.
            auto shared = annots.getObjGen();
            // This walk reads the pages of the document, so it is made only for an array that is
            // an object of its own; a direct array can't be shared.
            for (auto other : pdf.getAllPages()) {
                if (other.getObjGen() == page_og) continue;
                auto theirs = other.getKey("/Annots");
                if (theirs.isIndirect() && theirs.getObjGen() == shared) {
                    // The copy is shallow: both pages go on naming the same annotation objects,
                    // and just the list becomes the page's own. The page is touched, not the
                    // shared array, because the page is what changed.
                    auto copy = annots.shallowCopy();
                    page.replaceKey("/Annots", copy);
                    doc.touch(page);
                    return page.getKey("/Annots");
                }
            }
            doc.touch(annots);
            return annots;
        }
        // A missing entry, or one that is no array, is replaced by an empty array held directly in
        // the page.
        if (!annots.isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        doc.touch(page);
        return page.getKey("/Annots");
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw incremental::object_model_error(e);
    }
}

}  // namespace tavocore::annotations

// ---- Reading back ----

namespace tavocore::annotations {

namespace {

constexpr float degrees_to_radians = 0.017453292f;

// Items that aren't numbers are left out, which moves the later ones forward. Callers therefore
// test the size before they use positions: [10 null 30 40] yields three numbers and is refused as
// a rectangle. Something other than an array yields none.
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

// The corners may come in any order: [40 60 10 20] and [10 20 40 60] both give x 10, y 20, width
// 30, height 40.
std::optional<Rect> rect_from(QPDFObjectHandle obj) {
    auto v = numbers_of(obj);
    if (v.size() != 4) return std::nullopt;
    return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1])};
}

// Splits at PDF's six white-space characters and at nothing else, so "/Helv 12 Tf" gives "/Helv",
// "12" and "Tf" with the slash kept.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0') {
            if (!cur.empty()) out.push_back(std::move(cur));
            // After the move the string's value is unspecified; clearing it gives the next token
            // an empty start.
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// The whole token must be a number, so "12pt" is refused. from_chars ignores the locale, which
// could otherwise expect a decimal comma, but it does accept "inf" and "nan"; the last test turns
// those away.
std::optional<float> parse_float(const std::string& token) {
    float v = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A missing border style, or one without a numeric width, means 1 point, the width PDF gives by
// default.
float line_width_of(QPDFObjectHandle annot) {
    auto bs = annot.getKey("/BS");
    if (!bs.isDictionary()) return 1;
    return number_of(bs.getKey("/W")).value_or(1);
}

std::string name_of(QPDFObjectHandle obj) { return obj.isName() ? obj.getName() : std::string(); }


// A number without an object behind it reads as null, so a mark that has gone missing stops here,
// before anything is written to it.
QPDFObjectHandle dictionary_at(QPDF& pdf, QPDFObjGen og) {
    auto obj = pdf.getObject(og);
    if (!obj.isDictionary()) throw CoreError::pdf("object model: object " + og.unparse(' ') + " is not a dictionary");
    return obj;
}

}  // namespace

std::string valid_utf8(const std::string& bytes) {
    // The text goes to UTF-16 and back, and malformed bytes become U+FFFD on the way. One unit per
    // byte is enough room, since a UTF-8 sequence never needs more UTF-16 units than it has bytes;
    // the extra one is for the terminator.
    std::u16string wide(bytes.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    wide.resize(static_cast<size_t>(length));
    std::string out;
    return icu::UnicodeString(false, wide.data(), length).toUTF8String(out);
}

// Strips what Unicode calls white space, the no-break space included, from both ends. The index
// moves by whole characters, so surrogate pairs are not cut in two. Text of nothing but spaces
// comes back empty, which callers use to refuse or remove it.
std::string trimmed(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    int32_t start = 0, end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start && u_isUWhiteSpace(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
    std::string out;
    return text.tempSubStringBetween(start, end).toUTF8String(out);
}

std::string decode_text(QPDFObjectHandle obj) { return forms::decode_text(obj).value_or(""); }

// Throws when /Rect is missing or doesn't hold four numbers, so callers can use the result without
// a test.
Rect rect_of(QPDFObjectHandle annot) {
    auto r = rect_from(annot.getKey("/Rect"));
    if (!r) throw invalid("annotation has no /Rect");
    return *r;
}

// Looks at /C first, as one gray or three RGB values, then at the text colour in /DA, because text
// boxes are written without /C. With neither, or with some other number of components, the answer
// is black.
RgbColor color_of(QPDFObjectHandle annot) {
    auto c = numbers_of(annot.getKey("/C"));
    if (c.size() == 1) return {c[0], c[0], c[0]};
    if (c.size() == 3) return {c[0], c[1], c[2]};
    auto t = tokens(decode_text(annot.getKey("/DA")));
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != "rg") continue;
        // In "/Helv 12 Tf 1 0 0 rg" the operator is token 6, and its operands are tokens 3 to 5.
        // The first "rg" settles the matter even when its operands can't be used.
        if (i >= 3) {
            std::vector<float> v;
            for (size_t k = i - 3; k < i; ++k)
                if (auto f = parse_float(t[k])) v.push_back(*f);
            if (v.size() == 1) return {v[0], v[0], v[0]};
            if (v.size() == 3) return {v[0], v[1], v[2]};
        }
        break;
    }
    return {0, 0, 0};
}

// Brings an angle into the range above -180 up to 180: 270 becomes -90 and -190 becomes 170.
// Anything within a hundredth of a degree of upright becomes exactly 0, as 359.995 does, because
// other code compares the angle with 0 to choose the unturned path.
float normalized_angle(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a < 0) a += 360;
    if (a > 180) a -= 360;
    if (std::fabs(a) < 0.01f) a = 0;
    return a;
}

float angle_of(QPDFObjectHandle annot) { return normalized_angle(number_of(annot.getKey("/TavoAngle")).value_or(0)); }

// /TavoOpacity goes before /CA, since stamps and pictures are written without /CA. When the
// private key is there but isn't a number, the answer is 1 and /CA is not asked.
float opacity_of(QPDFObjectHandle annot) {
    float v = 1;
    if (annot.hasKey("/TavoOpacity"))
        v = number_of(annot.getKey("/TavoOpacity")).value_or(1);
    else if (annot.hasKey("/CA"))
        v = number_of(annot.getKey("/CA")).value_or(1);
    // std::clamp would hand NaN through, so it is caught first.
    if (std::isnan(v)) return 1;
    return std::clamp(v, 0.0f, 1.0f);
}

// Pictures and stamps share the subtype /Stamp, and this name, written by build_image, tells them
// apart. Ask it before kind_of, which would read a picture as a stamp.
bool is_picture(QPDFObjectHandle annot) {
    auto name = annot.getKey("/Name");
    return name.isName() && name.getName() == "/TavoImage";
}

// Accepts just the layout form_xobject and faded write: a stream as the normal appearance, with
// its resources and XObject dictionaries held directly. Each departure gets a message of its own.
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

// Finds the picture's own width and height from the upright box around it. Turned by t, a picture
// of proportion a and height h fills a box of h(a·cos + sin) by h(a·sin + cos). Solving each side
// for h and taking the smaller keeps the picture inside a box of other proportions. A 200 by 100
// image at 90 degrees in a box of 50 by 100 gets height 50 and width 100.
PictureFrame PictureFrame::of(QPDF&, QPDFObjectHandle annot, QPDFObjectHandle image, const Rect& r) {
    float angle = angle_of(annot);
    PagePoint centre{r.x + r.width / 2, r.y + r.height / 2};
    // An upright picture takes the box as it is and may be stretched; the image's own proportions
    // are not asked.
    if (angle == 0) return {centre, r.width, r.height, 0};
    if (!image.isStream()) throw CoreError::pdf("object model: the picture's image is not a stream");
    auto dict = image.getDict();
    auto w = dict.getKey("/Width"), h = dict.getKey("/Height");
    if (!w.isInteger() || !h.isInteger() || w.getIntValue() <= 0 || h.getIntValue() <= 0)
        throw invalid("the picture's image has no size");
    float a = static_cast<float>(w.getIntValue()) / static_cast<float>(h.getIntValue());
    float t = angle * static_cast<float>(M_PI / 180.0);
    float c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
    float height = std::min(r.width / (a * c + s), r.height / (a * s + c));
    return {centre, a * height, height, angle};
}

// The same sum as for a turned picture, but the proportions come from /TavoSize, as a stamp has no
// image to ask. Without that entry the box's own proportions serve. A stamp of 100 by 40 at 90
// degrees has a box of 40 by 100; a is 2.5, the height min(40 / 1, 100 / 2.5) = 40 and the width
// 100.
StampFrame stamp_frame(QPDFObjectHandle annot, const Rect& rect) {
    float angle = angle_of(annot);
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

// Climbs from the page to its parents, since page boxes can be inherited, and stops after 32
// levels in case the parents form a loop. Failing is no error: copying then falls back to a page
// of 612 by 792, and pasting sets no bounds.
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

// Needs at least one rectangle, because it starts from the first. build_markup refuses an empty
// list before it calls this.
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

// A single point gives a rectangle of no size at that point. No points give a width and height of
// minus infinity, which any test for a positive size refuses.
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

// The match is exact, so the title has to be trimmed and in capitals, as build_stamp passes it.
// The result has no slash; name() adds that.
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

// Returns the first entry with this id. Because it goes through annots_mut, the lookup may already
// change and touch the annotation array. Entries written directly in the array are passed over:
// changes address an annotation by its object number.
QPDFObjGen find(incremental::Document& doc, QPDFObjGen page, std::uint32_t page_index, std::string_view id) {
    auto annots = annots_mut(doc, page);
    for (auto entry : annots.getArrayAsVector()) {
        try {
            if (!entry.isIndirect() || !entry.isDictionary()) continue;
            auto nm = entry.getKey("/NM");
            // The test reads one entry at a time inside the try, so a damaged annotation is
            // skipped and doesn't hide a sound one after it.
            if (nm.isString() && nm.getStringValue() == id) return entry.getObjGen();
        } catch (const std::exception&) {
        }
    }
    throw invalid("no annotation " + std::string(id) + " on page " + page_number(page_index));
}

// The way back from the build functions: what is read here is what rebuild draws again, so a
// property left out here is lost at the next edit. Subtypes it doesn't know are refused.
AnnotationKind kind_of(QPDFObjectHandle annot) {
    std::string subtype = name_of(annot.getKey("/Subtype"));
    if (subtype == "/Highlight" || subtype == "/Underline" || subtype == "/StrikeOut") {
        Markup m;
        m.kind = subtype == "/Highlight"   ? MarkupKind::highlight
                 : subtype == "/Underline" ? MarkupKind::underline
                                           : MarkupKind::strike_out;
        auto q = numbers_of(annot.getKey("/QuadPoints"));
        // Eight numbers make one quadrilateral, and an incomplete rest is dropped. The bounds of
        // its four points are taken, so their order doesn't matter, but a slanted quadrilateral
        // becomes an upright box.
        for (size_t i = 0; i + 8 <= q.size(); i += 8) {
            std::vector<PagePoint> pts{{q[i], q[i + 1]}, {q[i + 2], q[i + 3]}, {q[i + 4], q[i + 5]}, {q[i + 6], q[i + 7]}};
            m.lines.push_back(bounds_of(pts));
        }
        return m;
    }
    if (subtype == "/Text") {
        auto r = rect_of(annot);
        // A note is placed by its top left corner, hence y plus height. build_note hangs the icon
        // down from that point again.
        return Note{{r.x, r.y + r.height}, decode_text(annot.getKey("/Contents"))};
    }
    if (subtype == "/Square" || subtype == "/Circle") {
        Shape s;
        s.kind = subtype == "/Square" ? ShapeKind::rectangle : ShapeKind::ellipse;
        s.rect = rect_of(annot);
        s.line_width = line_width_of(annot);
        auto ic = numbers_of(annot.getKey("/IC"));
        // A fill is read only from three RGB values; an empty array or another colour space counts
        // as no fill.
        if (ic.size() == 3) s.fill = RgbColor{ic[0], ic[1], ic[2]};
        return s;
    }
    if (subtype == "/Line") {
        auto l = numbers_of(annot.getKey("/L"));
        if (l.size() != 4) throw invalid("line has no /L");
        Line line{{l[0], l[1]}, {l[2], l[3]}, line_width_of(annot), false};
        auto le = annot.getKey("/LE");
        if (le.isArray() && le.getArrayNItems() >= 2) {
            auto second = le.getArrayItem(1);
            // Only the ending at the second point counts. Any style but /None is read as an arrow,
            // and a rebuild writes it as an open one.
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
                // Points are pairs, and a single number left over is dropped. A stroke without a
                // whole pair stays in the list empty, and build_ink then refuses the drawing.
                for (size_t i = 0; i + 2 <= v.size(); i += 2) stroke.push_back({v[i], v[i + 1]});
                ink.strokes.push_back(std::move(stroke));
            }
        return ink;
    }
    if (subtype == "/Stamp") {
        Stamp st;
        st.rect = rect_of(annot);
        if (auto design = stamps::read(annot)) {
            st.text = design->text;
            st.style = design->shape;
            st.detail = design->detail;
        } else {
            // A stamp without a readable design keeps its words from /Contents and takes the style
            // a new Stamp starts with.
            st.text = decode_text(annot.getKey("/Contents"));
        }
        return st;
    }
    if (subtype == "/FreeText") {
        TextBox tb;
        tb.rect = rect_of(annot);
        tb.text = decode_text(annot.getKey("/Contents"));
        auto t = tokens(decode_text(annot.getKey("/DA")));
        // In "/Helv 12 Tf" the size stands right before the operator and the font name before the
        // size. Whatever is missing or unreadable leaves the text box at its default.
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] != "Tf") continue;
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
    // Drops the slash of the name. An empty subtype is kept apart, since substr(1) on an empty
    // string throws. The name may hold arbitrary bytes, so it passes through valid_utf8 before it
    // enters the message.
    std::string shown = subtype.empty() ? subtype : subtype.substr(1);
    throw invalid("can't recolour a " + valid_utf8(shown) + " annotation");
}

}  // namespace tavocore::annotations

// ---- Building ----

namespace tavocore::annotations {

namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(const PagePoint& p) { return finite(p.x) && finite(p.y); }
bool finite(const Rect& r) { return finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height); }
bool finite(const RgbColor& c) { return finite(c.red) && finite(c.green) && finite(c.blue); }

// Non-finite numbers would reach content streams as "0" or as garbage; they are
// refused before anything is written.
void require_finite(bool ok) {
    if (!ok) throw invalid("points, sizes and colours must be finite numbers");
}

// Looks at positions, rectangles and the fill only. Line widths and the text size are left to
// their own range checks in the build functions, which refuse NaN and infinity too.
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
                return finite(k.rect);
            }
        },
        kind);
}

void check_line_width(float w) {
    // The range is written as a negated condition so that NaN, for which each comparison is false,
    // is refused as well. 72 is allowed, 0 is not.
    if (!(w > 0 && w <= 72)) throw invalid("line width must be between 0 and 72 pt");
}

void check_rect(const Rect& r, const char* what) {
    // Negated for the same reason: a width or height of NaN counts as empty.
    if (!(r.width > 0 && r.height > 0)) throw invalid(std::string("a ") + what + " needs a non-empty rectangle");
}

Rect grown(const Rect& r, float by) {
    return {r.x - by, r.y - by, std::max(r.width + 2 * by, 0.0f), std::max(r.height + 2 * by, 0.0f)};
}

QPDFObjectHandle name(const std::string& n) { return QPDFObjectHandle::newName("/" + n); }

QPDFObjectHandle border(float width) {
    auto bs = QPDFObjectHandle::newDictionary();
    bs.replaceKey("/W", real(width));
    bs.replaceKey("/S", name("S"));
    return bs;
}

// These names go into /DA, and kind_of hands them to text_font_from_resource when it reads the box
// back. A name that function doesn't know would lose the font at the next edit.
const char* da_font_name(fill_sign::TextFont font) {
    switch (font) {
        case fill_sign::TextFont::times: return "Times-Roman";
        case fill_sign::TextFont::courier: return "Cour";
        default: return "Helv";
    }
}

// What a build function hands back. The rectangle becomes both /Rect and the appearance's /BBox,
// so the content is written in page coordinates and is shown without scaling.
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
    // The corners go top left, top right, bottom left, bottom right. Going round the rectangle
    // instead would swap the last two, and viewers that rely on this order would draw the mark
    // twisted.
    for (const auto& r : m.lines)
        for (float v : {r.x, r.y + r.height, r.x + r.width, r.y + r.height, r.x, r.y, r.x + r.width, r.y})
            quads.appendItem(real(v));
    dict.replaceKey("/QuadPoints", quads);
    Branch b{grown(union_of(m.lines), 1), {"", QPDFObjectHandle::newDictionary()}};
    if (m.kind == MarkupKind::highlight) {
        // The multiply blend darkens what lies below instead of covering it, so the text stays
        // readable under the colour.
        b.appearance.content = "/GS0 gs " + rgb(color) + " rg\n";
        // When faded, the rectangles are gathered into one path and filled once. Two overlapping
        // lines at 0.5 would otherwise reach 0.75 where they meet.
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
            float t = std::max(r.height / 14, 0.75f);
            float at = m.kind == MarkupKind::underline ? r.y + t * 0.5f + 0.04f * r.height : r.y + 0.45f * r.height;
            b.appearance.content += n(t) + " w " + n(r.x) + " " + n(at) + " m " + n(r.x + r.width) + " " + n(at) +
                                    " l S\n";
        }
    }
    return b;
}

// The icon always measures 24 by 24 and hangs below the note's point; its size can't be changed by
// a resize.
Branch build_note(QPDFObjectHandle dict, const Note& note, const RgbColor& color) {
    dict.replaceKey("/Subtype", name("Text"));
    dict.replaceKey("/Name", name("Comment"));
    dict.replaceKey("/Contents", text_string(note.text));
    dict.replaceKey("/Open", QPDFObjectHandle::newBool(false));
    // The flags 4, 8 and 16 together: print, no zoom and no rotate. They replace the plain print
    // flag that build set before.
    dict.replaceKey("/F", QPDFObjectHandle::newInteger(28));
    float ox = note.at.x, oy = note.at.y - 24;
    auto p = [&](float dx, float dy) { return n(ox + dx) + " " + n(oy + dy); };
    std::string c = "0.8 w 0.25 0.25 0.25 RG " + rgb(color) + " rg\n";
    c += p(2, 6) + " m " + p(2, 22) + " l " + p(22, 22) + " l " + p(22, 6) + " l " + p(11, 6) + " l " + p(6, 2) +
         " l " + p(7, 6) + " l h B\n";
    c += "1 w " + p(6, 17) + " m " + p(18, 17) + " l S " + p(6, 13) + " m " + p(18, 13) + " l S " + p(6, 9) + " m " +
         p(14, 9) + " l S\n";
    return {{ox, oy, 24, 24}, {c, QPDFObjectHandle::newDictionary()}};
}

Branch build_shape(QPDFObjectHandle dict, const Shape& s, const RgbColor& color, float opacity) {
    check_rect(s.rect, "shape");
    check_line_width(s.line_width);
    dict.replaceKey("/Subtype", name(s.kind == ShapeKind::rectangle ? "Square" : "Circle"));
    dict.replaceKey("/BS", border(s.line_width));
    if (s.fill) dict.replaceKey("/IC", color_array(*s.fill));
    float w = s.line_width;
    // A stroke reaches half its width to either side of its path, so the path moves inwards by
    // that much and the border ends at the rectangle. A shape of 100 by 40 with a border of 4 is
    // outlined at 96 by 36. A border wider than the shape leaves a size of 0, not a negative one.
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
        // The clip is made of a larger rectangle and the inner outline under the even-odd rule,
        // which leaves just the area outside the inner outline. The border is stroked through it,
        // Q lifts the clip, and then the inside is filled, so no pixel gets both.
        c += "q " + rect_ops(grown(s.rect, w)) + " re\n" + inner + "W* n\n" + outline(inset(w / 2)) + "S Q\n" +
             inner + "f\n";
    } else {
        c += outline(inset(w / 2)) + (s.fill ? "B\n" : "S\n");
    }
    return {s.rect, {c, QPDFObjectHandle::newDictionary()}};
}

Branch build_line(QPDFObjectHandle dict, const Line& l, const RgbColor& color, float opacity) {
    check_line_width(l.line_width);
    if (l.from.x == l.to.x && l.from.y == l.to.y) throw invalid("a line needs two different points");
    float w = l.line_width;
    // The head grows with the line: 14 points for a width of 2. The annotation's rectangle is
    // grown by this length plus the width, and moved() takes the same amount off again as 5 *
    // width + 6, so the three have to change together.
    float head = 4 * w + 6;
    dict.replaceKey("/Subtype", name("Line"));
    auto coords = QPDFObjectHandle::newArray();
    for (float v : {l.from.x, l.from.y, l.to.x, l.to.y}) coords.appendItem(real(v));
    dict.replaceKey("/L", coords);
    dict.replaceKey("/BS", border(w));
    auto le = QPDFObjectHandle::newArray();
    le.appendItem(name("None"));
    le.appendItem(name(l.arrow ? "OpenArrow" : "None"));
    dict.replaceKey("/LE", le);
    // A faded line leaves its segments unpainted here, and the closing "S" strokes them in one go.
    // A full one paints each segment as it comes.
    const char* stroke = opacity < 1 ? "\n" : " S\n";
    std::string c = "1 J 1 j " + n(w) + " w " + rgb(color) + " RG " + n(l.from.x) + " " + n(l.from.y) + " m " +
                    n(l.to.x) + " " + n(l.to.y) + " l" + stroke;
    if (l.arrow) {
        float theta = std::atan2(l.to.y - l.from.y, l.to.x - l.from.x);
        // The two strokes of the head start at the tip and point back along the line, 0.45 radians
        // to either side. For a line running to the right with a head of 14 they end about 12.6
        // before the tip and 6.1 above and below it.
        for (float a : {theta + static_cast<float>(M_PI) - 0.45f, theta + static_cast<float>(M_PI) + 0.45f})
            c += n(l.to.x) + " " + n(l.to.y) + " m " + n(l.to.x + head * std::cos(a)) + " " +
                 n(l.to.y + head * std::sin(a)) + " l" + stroke;
    }
    if (opacity < 1) c += "S\n";
    return {grown(bounds_of({l.from, l.to}), w + head), {c, QPDFObjectHandle::newDictionary()}};
}

// Writes each stroke twice: as numbers in /InkList, which kind_of reads back, and as path
// operators for the appearance. The rectangle is grown by one line width, which moved() takes off
// again.
Branch build_ink(QPDFObjectHandle dict, const Ink& ink, const RgbColor& color, float opacity) {
    check_line_width(ink.line_width);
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
        // A single point gets a line to itself. With the round caps set by "1 J" that draws a dot,
        // where a lone "m" would draw nothing.
        if (stroke.size() == 1) c += n(stroke[0].x) + " " + n(stroke[0].y) + " l\n";
        for (size_t i = 1; i < stroke.size(); ++i) c += n(stroke[i].x) + " " + n(stroke[i].y) + " l\n";
        if (opacity >= 1) c += "S\n";
    }
    if (opacity < 1) c += "S\n";
    dict.replaceKey("/InkList", list);
    return {grown(bounds_of(all), ink.line_width), {c, QPDFObjectHandle::newDictionary()}};
}

// Styles with words need a title, which is trimmed and put in capitals; other styles ignore the
// text they are given. A detail line is kept for badges alone.
Branch build_stamp(QPDFObjectHandle dict, const Stamp& st, const RgbColor& color, float opacity) {
    check_rect(st.rect, "stamp");
    bool words = st.style == StampShape::badge || st.style == StampShape::tag || st.style == StampShape::tagRight;
    std::string title, detail;
    if (words) {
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
    auto design = QPDFObjectHandle::newDictionary();
    // Shape, title and detail are stored apart as well, because /Contents joins title and detail
    // into one string and can't tell the shape.
    design.replaceKey("/Shape", QPDFObjectHandle::newName("/" + std::string(stamps::shape_name(st.style))));
    design.replaceKey("/Text", text_string(title));
    design.replaceKey("/Detail", text_string(detail));
    dict.replaceKey("/TavoStamp", design);
    return {st.rect, stamps::appearance(st.rect, title, st.style, detail, color, opacity)};
}

Branch build_text_box(incremental::Document& doc, QPDFObjectHandle dict, const TextBox& tb, const RgbColor& color,
                      std::optional<QPDFObjGen> reuse_font) {
    check_rect(tb.rect, "text box");
    if (!(tb.font_size >= 1 && tb.font_size <= 144)) throw invalid("text size must be between 1 and 144 pt");
    if (trimmed(tb.text).empty()) throw invalid("a text box needs some text");
    fill_sign::FontChoice font = tb.font;
    // Text the standard fonts can't show needs an embedded font. The one the box already has is
    // tried first, then the font file; with neither, the text is refused rather than drawn with
    // gaps.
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
    dict.replaceKey("/DA", QPDFObjectHandle::newString("/" + std::string(da_font_name(tb.font)) + " " +
                                                       n(tb.font_size) + " Tf " + rgb(color) + " rg"));
    // The text colour is in /DA. Taking /C away makes color_of find it there when the box is read
    // back.
    dict.removeKey("/C");
    auto bs = QPDFObjectHandle::newDictionary();
    bs.replaceKey("/W", QPDFObjectHandle::newInteger(0));
    dict.replaceKey("/BS", bs);
    // Remembers the embedded font's object, so that rebuild can offer it for reuse. /DA names a
    // standard font even then.
    if (auto* e = std::get_if<unicode_font::EmbeddedFont>(&font))
        dict.replaceKey("/TavoFont", doc.pdf().getObject(e->object_id()));
    return {tb.rect, fill_sign::text_box_appearance(tb.rect, tb.text, rgb(color), tb.font_size, font)};
}

// Leaves no text or design entries: a picture is recognised by its /Name alone, and later changes
// go through write_picture instead of being built anew.
Branch build_image(incremental::Document& doc, QPDFObjectHandle dict, const Image& im, float opacity) {
    check_rect(im.rect, "picture");
    dict.replaceKey("/Subtype", name("Stamp"));
    dict.replaceKey("/Name", name("TavoImage"));
    dict.removeKey("/C");
    auto image = fill_sign::image_xobject(doc, im.png);
    return {im.rect, faded(picture_content(im.rect), doc.pdf().getObject(image), opacity)};
}

// No /Matrix is written, so the box and the content share the page's coordinates. Both picture_of
// and the turning in rebuild rely on the plain stream made here.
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

// Fills in the entries common to the kinds, then lets the kind's own function overwrite or remove
// some of them, as a note does with /F and a text box with /C. That order matters. The dictionary
// returned isn't an object of the document yet; add_annotation makes it one, and rebuild puts it
// in place of the old one.
QPDFObjectHandle build(incremental::Document& doc, QPDFObjGen page, const NewAnnotation& a, const std::string& id,
                       std::optional<QPDFObjGen> reuse_font) {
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
    // Stamps and pictures have had the opacity worked into their appearance already, so fading
    // here would apply it twice. Their /CA is replaced by the private key, which opacity_of reads
    // first.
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

// The id is returned beside the bytes because later operations find the annotation by it. The
// annotation is stored as an object of its own, as find passes over entries written directly in
// the array.
AddedAnnotation add_annotation(ByteSpan bytes, const NewAnnotation& annotation) {
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        auto page = page_id(doc.pdf(), annotation.page_index);
        auto id = unique_id();
        auto dict = build(doc, page, annotation, id);
        auto object = incremental::new_object(doc.pdf(), dict);
        annots_mut(doc, page).appendItem(object);
        return AddedAnnotation{incremental::save(doc), id};
    });
}

// Makes the appearance a mark would have if it were written here, from its entries alone. The
// dictionary the build functions fill is thrown away, and the annotation itself isn't changed: the
// caller gets the stream and decides what to do with it. Whatever can't be read or drawn gives an
// empty result, not an error.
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
        // color_of answers black when no colour is given, and a black highlight would hide its
        // text when multiplied, so yellow is used.
        if (subtype == "/Highlight" && !c.isArray()) color = {1, 1, 0};
        const float opacity = opacity_of(annot);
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
    // A copy, because the object is replaced at the end while its old entries are still needed
    // until then.
    auto old = dictionary_at(pdf, annot_og).shallowCopy();
    AnnotationKind k = kind;
    std::optional<StampFrame> turned;
    // A turned stamp is built upright at its own size around the same centre, and turned further
    // down. The rectangle passed in is the box around the turned stamp, not the stamp itself.
    if (auto* st = std::get_if<Stamp>(&k); st && angle_of(old) != 0) {
        auto f = stamp_frame(old, st->rect);
        st->rect = {f.cx - f.width / 2, f.cy - f.height / 2, f.width, f.height};
        turned = f;
    }
    NewAnnotation a{page_index, k, color.value_or(color_of(old)), opacity_of(old), decode_text(old.getKey("/T"))};
    std::optional<QPDFObjGen> font;
    // Reusing the embedded font saves a text box from carrying a new copy of it with each edit.
    if (auto f = old.getKey("/TavoFont"); f.isIndirect()) font = f.getObjGen();
    auto dict = build(doc, page, a, id, font);
    if (turned) {
        auto ap = dict.getKey("/AP");
        auto stream = ap.isDictionary() ? ap.getKey("/N") : QPDFObjectHandle::newNull();
        if (!stream.isIndirect() || !stream.isStream())
            throw CoreError::pdf("object model: the stamp's appearance is not a stream");
        float t = turned->angle * static_cast<float>(M_PI / 180.0);
        float c = std::cos(t), s = std::sin(t), cx = turned->cx, cy = turned->cy;
        // The shift that leaves the centre where it is. At 90 degrees around (100, 50) the cosine
        // is 0 and the sine 1, so e is 150 and f is -50, and the point (100, 50) lands on (-50 +
        // 150, 100 - 50), which is itself.
        float e = cx - cx * c + cy * s, f = cy - cx * s - cy * c;
        // The raw bytes are wrapped as text, which holds because build has just written them
        // without a filter. A compressed stream would have to be decoded first.
        auto data = stream.getRawStreamData();
        std::string content = "q " + n(c) + " " + n(s) + " " + n(-s) + " " + n(c) + " " + n(e) + " " + n(f) + " cm\n" +
                              std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()) + "Q\n";
        stream.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        float w = turned->width, h = turned->height;
        // The upright box around the turned stamp: 100 by 40 at 90 degrees gives 40 by 100. It
        // must serve as both /BBox and /Rect, or viewers would scale the drawing to fit.
        float W = w * std::fabs(c) + h * std::fabs(s), H = w * std::fabs(s) + h * std::fabs(c);
        Rect box{cx - W / 2, cy - H / 2, W, H};
        stream.getDict().replaceKey("/BBox", rect_array(box));
        dict.replaceKey("/Rect", rect_array(box));
        // build starts from an empty dictionary, so the angle and the upright size are written
        // again; without them the next edit would take the stamp for an unturned one.
        dict.replaceKey("/TavoAngle", real(turned->angle));
        auto size = QPDFObjectHandle::newArray();
        size.appendItem(real(w));
        size.appendItem(real(h));
        dict.replaceKey("/TavoSize", size);
    }
    // These entries belong to the annotation and not to its look, so the old ones win over what
    // build wrote, and one the old annotation lacked is taken out again. Old entries neither
    // listed here nor written by the build functions are dropped.
    for (const char* key : {"/CreationDate", "/Popup", "/F", "/Open", "/Subj"}) {
        if (old.hasKey(key))
            dict.replaceKey(key, old.getKey(key));
        else
            dict.removeKey(key);
    }
    // Keeps the comment on a mark whose build function writes no text, such as a shape or a line.
    if (!dict.hasKey("/Contents") && old.hasKey("/Contents")) dict.replaceKey("/Contents", old.getKey("/Contents"));
    // The object number stays the same, so the page's array and a popup pointing at the annotation
    // remain right.
    pdf.replaceObject(annot_og, dict);
    doc.touch(pdf.getObject(annot_og));
}

void write_picture(incremental::Document& doc, QPDFObjGen annot_og, QPDFObjectHandle image, const PictureFrame& frame) {
    float t = frame.angle * degrees_to_radians;
    float s = std::sin(t), c = std::cos(t);
    float w = frame.width, h = frame.height;
    // The sides of the upright box around the turned picture, which becomes the annotation's
    // rectangle.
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
        float a = w * c, b = w * s, c2 = -h * s, d = h * c;
        // Moves the middle of the unit square onto the centre. A picture of 100 by 50 at 90
        // degrees around (200, 300) has the matrix 0 100 -50 0, so e is 225 and f is 250; the
        // point (0.5, 0.5) lands on (200, 300), and the box is 50 by 100.
        float e = cx - (a + c2) / 2, f = cy - (b + d) / 2;
        placement = "q " + n(a) + " " + n(b) + " " + n(c2) + " " + n(d) + " " + n(e) + " " + n(f) + " cm /Im0 Do Q\n";
    }
    auto stream = form_xobject(pdf, box, faded(placement, image, opacity));
    annot.replaceKey("/Rect", rect_array(box));
    annot.replaceKey("/AP", normal_appearance(stream));
    // An upright picture carries no angle at all, and angle_of reads the missing entry as 0.
    if (frame.angle != 0)
        annot.replaceKey("/TavoAngle", real(frame.angle));
    else
        annot.removeKey("/TavoAngle");
    annot.replaceKey("/M", QPDFObjectHandle::newString(pdf_date_now()));
    doc.touch(annot);
}

AnnotationKind moved(const AnnotationKind& kind, const Rect& old_rect, const Rect& new_rect) {
    // Scales points from the old rectangle to the new one. The margin the build function put
    // around them comes off both first; otherwise it would be stretched too, and the points would
    // drift with each resize. A drawing 100 wide inside a rectangle of 104, resized to 204 with a
    // margin of 2, has scale 200 / 100 = 2.
    auto mapper = [&](float margin) {
        auto inner = [margin](const Rect& r) {
            return Rect{r.x + margin, r.y + margin, std::max(r.width - 2 * margin, 0.0f),
                        std::max(r.height - 2 * margin, 0.0f)};
        };
        Rect from = inner(old_rect), to = inner(new_rect);
        // A side with nothing left between the margins, like the height of a level line, has no
        // scale to work out. It keeps 1 and the points only shift.
        float sx = from.width > 0 && to.width > 0 ? to.width / from.width : 1;
        float sy = from.height > 0 && to.height > 0 ? to.height / from.height : 1;
        return [=](PagePoint p) { return PagePoint{(p.x - from.x) * sx + to.x, (p.y - from.y) * sy + to.y}; };
    };
    return std::visit(
        [&](const auto& k) -> AnnotationKind {
            using K = std::decay_t<decltype(k)>;
            K out = k;
            if constexpr (std::is_same_v<K, Markup>) {
                throw invalid("highlights, underlines and strikethroughs stay with their text");
            } else if constexpr (std::is_same_v<K, Note>) {
                // Only the new top left corner is used, as the icon's size is fixed.
                out.at = {new_rect.x, new_rect.y + new_rect.height};
            } else if constexpr (std::is_same_v<K, Line>) {
                // The margin of build_line: the line width plus a head of 4 * width + 6, taken
                // whether or not the line has an arrow.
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
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        auto page = page_id(doc.pdf(), page_index);
        // The annotation is looked up before ownership is tested, so an unknown id is reported as
        // missing, not as foreign.
        auto og = find(doc, page, page_index, id);
        if (verb && !is_own(id)) throw invalid(std::string("only annotations made in TavoPDF can be ") + verb);
        // The body gets a copy to read the old entries from, while it fetches the live object by
        // its number to write. If the body throws, nothing is saved and the caller's bytes are as
        // before.
        auto copy = dictionary_at(doc.pdf(), og).shallowCopy();
        body(doc, page, og, copy);
        return incremental::save(doc);
    });
}

}  // namespace

Bytes set_annotation_note(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const std::string& text) {
    // No verb is passed, so notes can be edited on annotations other programs made. Only /Contents
    // and the date change; the appearance stays as it is.
    return change(pdf, page_index, id, nullptr, [&](incremental::Document& doc, QPDFObjGen, QPDFObjGen og, auto) {
        auto annot = dictionary_at(doc.pdf(), og);
        auto note = trimmed(text);
        // A note of nothing but white space removes the entry instead of storing an empty one.
        if (note.empty())
            annot.removeKey("/Contents");
        else
            annot.replaceKey("/Contents", text_string(note));
        annot.replaceKey("/M", QPDFObjectHandle::newString(pdf_date_now()));
        doc.touch(annot);
    });
}

Bytes set_annotation_rect(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Rect& rect) {
    check_rect(rect, "annotation");
    require_finite(finite(rect));
    return change(pdf, page_index, id, "moved",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      // Pictures go first: kind_of would read them as stamps, and rebuild would
                      // draw an empty stamp in place of the image.
                      if (is_picture(copy)) {
                          auto image = picture_of(doc.pdf(), copy);
                          write_picture(doc, og, image, PictureFrame::of(doc.pdf(), copy, image, rect));
                          return;
                      }
                      auto old_rect = rect_of(copy);
                      rebuild(doc, page, page_index, og, id, moved(kind_of(copy), old_rect, rect), std::nullopt);
                  });
}

Bytes set_annotation_color(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const RgbColor& color) {
    require_finite(finite(color));
    return change(pdf, page_index, id, "recoloured",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      if (is_picture(copy)) throw invalid("pictures and signatures keep their own colours");
                      // The kind is passed on unchanged, and the colour given here replaces the
                      // one rebuild would read from the old entries.
                      rebuild(doc, page, page_index, og, id, kind_of(copy), color);
                  });
}

Bytes set_annotation_opacity(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float opacity) {
    if (!(opacity >= 0.05f && opacity <= 1)) throw invalid("opacity must be between 0.05 and 1");
    return change(pdf, page_index, id, "faded",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      if (name_of(copy.getKey("/Subtype")) != "/Stamp")
                          throw invalid("only stamps, pictures and signatures can be faded");
                      auto annot = dictionary_at(doc.pdf(), og);
                      // The new opacity has to be in the live object before either branch below,
                      // since write_picture and rebuild both read it from there. /CA goes as well:
                      // with /TavoOpacity removed at full opacity, opacity_of would fall back to
                      // an old value in it.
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
    float angle = normalized_angle(degrees);
    return change(
        pdf, page_index, id, "rotated",
        [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
            if (is_picture(copy)) {
                auto image = picture_of(doc.pdf(), copy);
                // The frame is worked out with the old angle and then given the new one, so the
                // picture keeps its size and centre however often it is turned.
                auto frame = PictureFrame::of(doc.pdf(), copy, image, rect_of(copy));
                frame.angle = angle;
                write_picture(doc, og, image, frame);
                return;
            }
            if (name_of(copy.getKey("/Subtype")) != "/Stamp")
                throw invalid("only pictures, signatures and stamps can be rotated");
            // Read from the copy, which still has the old angle and size; the lines below change
            // the live object.
            auto frame = stamp_frame(copy, rect_of(copy));
            auto kind = kind_of(copy);
            auto* stamp = std::get_if<Stamp>(&kind);
            if (!stamp) throw invalid("only pictures, signatures and stamps can be rotated");
            auto annot = dictionary_at(doc.pdf(), og);
            // rebuild takes the angle and the proportions from the live object, so they have to be
            // written first. At 0 both entries go, and rebuild then leaves out the turning.
            if (angle == 0) {
                annot.removeKey("/TavoAngle");
                annot.removeKey("/TavoSize");
            } else {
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
            // rebuild expects the box around the turned stamp and works the upright size out of it
            // again. A stamp of 100 by 40 set to 90 degrees is passed as 40 by 100 around the same
            // centre.
            stamp->rect = {frame.cx - W / 2, frame.cy - H / 2, W, H};
            rebuild(doc, page, page_index, og, id, kind, std::nullopt);
        });
}

Bytes set_annotation_line_width(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float width) {
    check_line_width(width);
    return change(pdf, page_index, id, "changed",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      auto kind = kind_of(copy);
                      if (auto* s = std::get_if<Shape>(&kind))
                          s->line_width = width;
                      else if (auto* l = std::get_if<Line>(&kind))
                          l->line_width = width;
                      else if (auto* i = std::get_if<Ink>(&kind))
                          i->line_width = width;
                      else
                          throw invalid("only shapes, lines and drawings have a line width");
                      // The outline follows the new width: a line or drawing keeps its points and
                      // its rectangle grows or shrinks, while a shape keeps its rectangle and its
                      // border thickens inwards.
                      rebuild(doc, page, page_index, og, id, kind, std::nullopt);
                  });
}

Bytes set_text_box(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const std::string& text,
                   const fill_sign::TextBoxStyle& style, const Rect& rect) {
    return change(pdf, page_index, id, "edited",
                  [&](incremental::Document& doc, QPDFObjGen page, QPDFObjGen og, QPDFObjectHandle copy) {
                      if (name_of(copy.getKey("/Subtype")) != "/FreeText")
                          throw invalid("that annotation isn't a text box");
                      // The box is described anew from the arguments; the colour, the opacity and
                      // an embedded font that can be reused still come from the old annotation.
                      // The size and the text are checked when it is built.
                      TextBox tb{rect, text, style.font_size, style.font, style.font_file};
                      rebuild(doc, page, page_index, og, id, tb, std::nullopt);
                  });
}

}  // namespace tavocore::annotations

// ---- Copying, pasting, deleting ----

namespace tavocore::annotations {

namespace {

using IdMap = std::map<QPDFObjGen, QPDFObjGen>;

// These entries lead out of the annotation, to its page, another annotation or a form field.
// Following them would drag those objects into the copy. They are left out of nested dictionaries
// too.
bool skipped_key(const std::string& key) { return key == "/P" || key == "/IRT" || key == "/Popup" || key == "/Parent"; }

QPDFObjectHandle copy_into(QPDF& target, QPDFObjectHandle value, IdMap& map);

QPDFObjectHandle copy_dict(QPDF& target, QPDFObjectHandle dict, IdMap& map) {
    auto out = QPDFObjectHandle::newDictionary();
    for (const auto& [key, v] : dict.ditems())
        if (!skipped_key(key)) out.replaceKey(key, copy_into(target, v, map));
    return out;
}

QPDFObjectHandle copy_direct(QPDF& target, QPDFObjectHandle value, IdMap& map) {
    if (value.isArray()) {
        auto out = QPDFObjectHandle::newArray();
        for (auto item : value.aitems()) out.appendItem(copy_into(target, item, map));
        return out;
    }
    if (value.isDictionary()) return copy_dict(target, value, map);
    if (value.isStream()) throw std::logic_error("streams are always indirect");
    return value.shallowCopy();
}

// Copies an object once and remembers its new number, so two references to one image stay two
// references to one image, and objects that refer to each other don't loop. The map belongs to one
// source and one target and must not be reused for others.
QPDFObjectHandle copy_into(QPDF& target, QPDFObjectHandle value, IdMap& map) {
    if (!value.isIndirect()) return copy_direct(target, value, map);
    auto og = value.getObjGen();
    if (auto it = map.find(og); it != map.end()) return target.getObject(it->second);
    if (value.isDictionary()) {
        auto type = value.getKey("/Type");
        // A page met along the way would pull in its content and the page tree behind it, so null
        // takes its place.
        if (type.isName() && (type.getName() == "/Page" || type.getName() == "/Pages"))
            return QPDFObjectHandle::newNull();
    }
    if (value.isStream()) {
        auto stream = incremental::new_stream(target);
        // Noted before the dictionary is copied, so that a reference back to this stream finds it.
        map[og] = stream.getObjGen();
        auto dict = copy_dict(target, value.getDict(), map);
        // The data is carried over still encoded, together with its filter, so an image isn't
        // decoded and encoded again. The length is set by replaceStreamData and so isn't copied.
        auto raw = value.getRawStreamData();
        stream.replaceStreamData(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
                                 dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        for (const auto& [key, v] : dict.ditems())
            if (key != "/Length" && key != "/Filter" && key != "/DecodeParms") stream.getDict().replaceKey(key, v);
        return stream;
    }
    // A null object holds the number until the contents are ready; anything inside that refers
    // back to this object already finds its new number in the map.
    auto reserved = incremental::new_object(target, QPDFObjectHandle::newNull());
    map[og] = reserved.getObjGen();
    target.replaceObject(reserved.getObjGen(), copy_direct(target, value, map));
    return target.getObject(reserved.getObjGen());
}

// A minimal, valid PDF 1.7 with a catalog and an empty page tree: the clip starts
// from it so its header carries the version.
Bytes empty_pdf_17() {
    std::string s = "%PDF-1.7\n";
    // The byte position of each object, needed for the cross-reference table. The first is 9, the
    // length of the header line.
    std::vector<size_t> offsets;
    offsets.push_back(s.size());
    s += "1 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    offsets.push_back(s.size());
    s += "2 0 obj\n<< /Type /Catalog /Pages 1 0 R >>\nendobj\n";
    size_t xref = s.size();
    s += "xref\n0 3\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        // An entry must be exactly 20 bytes, which the space before the line break makes up: ten
        // digits, a space, five digits, a space, the letter, a space and the break.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        s += line;
    }
    s += "trailer\n<< /Size 3 /Root 2 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return {s.begin(), s.end()};
}

bool near(const Rect& a, float x, float y) { return std::fabs(a.x - x) < 0.5f && std::fabs(a.y - y) < 0.5f; }

}  // namespace

// Every object another object refers to, not counting the objects in `skip`.
std::set<QPDFObjGen> referenced(QPDF& pdf, const std::set<QPDFObjGen>& skip) {
    std::set<QPDFObjGen> out;
    std::vector<QPDFObjectHandle> todo;
    // Walks through the direct contents of one object and stops at each reference, which it notes.
    // The objects referred to get their own turn in the loop below, so circles do no harm, and a
    // list of things to do replaces recursion on deep nesting.
    auto visit_direct = [&](QPDFObjectHandle v) {
        todo.push_back(v);
        while (!todo.empty()) {
            auto x = todo.back();
            todo.pop_back();
            if (x.isArray())
                for (auto item : x.aitems()) {
                    if (item.isIndirect())
                        out.insert(item.getObjGen());
                    else
                        todo.push_back(item);
                }
            else if (x.isDictionary() || x.isStream())
                for (const auto& [key, item] : (x.isStream() ? x.getDict() : x).ditems()) {
                    if (item.isIndirect())
                        out.insert(item.getObjGen());
                    else
                        todo.push_back(item);
                }
        }
    };
    visit_direct(pdf.getTrailer());
    // References held by the skipped objects don't count, so an annotation and its popup that name
    // just each other come out as unreferenced.
    for (auto obj : pdf.getAllObjects())
        if (!skip.count(obj.getObjGen())) visit_direct(obj);
    return out;
}

// Finds a free place for a pasted mark: 12 to the right and 12 down for as long as another lies
// within half a point. With marks at (100, 500) and (112, 488), one copied from (100, 500) goes to
// (124, 476). The size is kept.
Rect paste_spot(const Rect& r, const std::optional<Rect>& box, const std::vector<Rect>& existing) {
    float x = r.x, y = r.y;
    auto pull = [&](float& px, float& py) {
        if (!box) return;
        // The lower bound is applied last, so a mark larger than the page lines up with its left
        // and bottom edges.
        px = std::max(std::min(px, box->x + box->width - r.width), box->x);
        py = std::max(std::min(py, box->y + box->height - r.height), box->y);
    };
    pull(x, y);
    for (int step = 0; step < 100; ++step) {
        bool taken = std::any_of(existing.begin(), existing.end(), [&](const Rect& e) { return near(e, x, y); });
        if (!taken) break;
        float cx = x + 12, cy = y - 12;
        pull(cx, cy);
        // Pulled back into the page, the next step may end where it began, in the bottom right
        // corner. The search stops there, and the mark may lie on another one.
        if (std::fabs(cx - x) < 0.5f && std::fabs(cy - y) < 0.5f) break;
        x = cx;
        y = cy;
    }
    return {x, y, r.width, r.height};
}

// The clipboard is a PDF of its own: one page holding the annotation and the objects it needs. The
// document is read for this, not saved, though finding the annotation may touch its array in
// memory.
Bytes copy_annotation(ByteSpan bytes, std::uint32_t page_index, const std::string& id) {
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        QPDF& pdf = doc.pdf();
        auto page = page_id(pdf, page_index);
        auto og = find(doc, page, page_index, id);
        if (!is_own(id)) throw invalid("only annotations made in TavoPDF can be copied");
        auto annot = dictionary_at(pdf, og).shallowCopy();
        auto subtype = name_of(annot.getKey("/Subtype"));
        if (subtype == "/Highlight" || subtype == "/Underline" || subtype == "/StrikeOut" || subtype == "/Squiggly")
            throw invalid("highlights and other text markup stay with their text");
        auto empty = empty_pdf_17();
        QPDF clip;
        // qpdf reads from this buffer without copying it, so the bytes must outlive the document.
        // They are declared before it and hence destroyed after it.
        clip.processMemoryFile("clip", reinterpret_cast<const char*>(empty.data()), empty.size());
        IdMap map;
        auto copied = clip.makeIndirectObject(copy_dict(clip, annot, map));
        // The clip's page takes the size of the source page, and the annotation keeps its
        // coordinates.
        auto box = page_box(pdf, page).value_or(Rect{0, 0, 612, 792});
        auto pages = clip.getRoot().getKey("/Pages");
        auto clip_page = QPDFObjectHandle::newDictionary();
        clip_page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        clip_page.replaceKey("/Parent", pages);
        clip_page.replaceKey("/MediaBox", rect_array(box));
        auto annots = QPDFObjectHandle::newArray();
        annots.appendItem(copied);
        clip_page.replaceKey("/Annots", annots);
        auto kids = QPDFObjectHandle::newArray();
        kids.appendItem(clip.makeIndirectObject(clip_page));
        pages.replaceKey("/Kids", kids);
        pages.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
        return incremental::write(clip);
    });
}

AddedAnnotation paste_annotation(ByteSpan bytes, std::uint32_t page_index, ByteSpan clip_bytes) {
    auto clip = security::load_plain(clip_bytes);
    // The handle returned still belongs to the clip document, which therefore has to stay alive
    // until copy_dict has read from it below.
    QPDFObjectHandle source = incremental::object_model([&] {
        auto clip_page = clip.pdf().getObject(page_id(clip.pdf(), 0));
        auto annots = clip_page.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() == 0)
            throw invalid("the clipboard holds no annotation");
        auto first = annots.getArrayItem(0);
        if (!first.isIndirect() || !first.isDictionary()) throw invalid("the clipboard holds no annotation");
        return first.shallowCopy();
    });
    auto doc = security::load_plain(bytes);
    auto [saved, id, spot, rect] = incremental::object_model([&] {
        QPDF& pdf = doc.pdf();
        auto page = page_id(pdf, page_index);
        IdMap map;
        auto dict = copy_dict(pdf, source, map);
        // A new id each time, so that pasting the same clip twice makes two annotations that can
        // be found and changed apart.
        auto id = unique_id();
        auto date = pdf_date_now();
        dict.replaceKey("/NM", QPDFObjectHandle::newString(id));
        dict.replaceKey("/P", pdf.getObject(page));
        dict.replaceKey("/M", QPDFObjectHandle::newString(date));
        dict.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
        auto rect = rect_of(dict);
        auto annots = annots_mut(doc, page);
        // Gathered before the new annotation is added, which would otherwise find its own place
        // taken. Entries without a readable rectangle are passed over.
        std::vector<Rect> existing;
        for (auto entry : annots.getArrayAsVector()) {
            try {
                if (!entry.isIndirect() || !entry.isDictionary()) continue;
                existing.push_back(rect_of(entry));
            } catch (const std::exception&) {
            }
        }
        annots.appendItem(incremental::new_object(pdf, dict));
        auto spot = paste_spot(rect, page_box(pdf, page), existing);
        return std::make_tuple(incremental::save(doc), id, spot, rect);
    });
    // When the place is unchanged the saved bytes are final. Otherwise the mark is moved in a
    // second pass over them, because its appearance is in page coordinates and has to be drawn
    // anew. The new id makes it the engine's own, so the move is allowed.
    if (spot == rect) return {std::move(saved), id};
    return {set_annotation_rect(saved, page_index, id, spot), id};
}

Bytes delete_annotation(ByteSpan bytes, std::uint32_t page_index, const std::string& id) {
    auto doc = security::load_plain(bytes);
    return incremental::object_model([&] {
        QPDF& pdf = doc.pdf();
        auto page = page_id(pdf, page_index);
        auto annots = annots_mut(doc, page);
        // Each entry with this id is removed, together with its popup, which would otherwise stay
        // on the page without its annotation. Ownership isn't asked: annotations made elsewhere
        // can be deleted too.
        std::set<QPDFObjGen> victims;
        for (auto entry : annots.getArrayAsVector()) {
            try {
                if (!entry.isIndirect() || !entry.isDictionary()) continue;
                auto nm = entry.getKey("/NM");
                if (!nm.isString() || nm.getStringValue() != id) continue;
                victims.insert(entry.getObjGen());
                auto popup = entry.getKey("/Popup");
                if (popup.isIndirect()) victims.insert(popup.getObjGen());
            } catch (const std::exception&) {
            }
        }
        if (victims.empty()) throw invalid("no annotation " + id + " on page " + page_number(page_index));
        auto kept = QPDFObjectHandle::newArray();
        for (auto entry : annots.getArrayAsVector())
            if (!(entry.isIndirect() && victims.count(entry.getObjGen()))) kept.appendItem(entry);
        // The array is refilled, not replaced, so an array that is an object of its own keeps its
        // number and the page's reference to it holds.
        annots.setArrayFromVector(kept.getArrayAsVector());
        // Objects something else still refers to (a form field's widget list, another
        // page's Annots) stay; the rest are removed.
        auto still = referenced(pdf, victims);
        for (auto og : victims) {
            if (still.count(og)) continue;
            // The object is overwritten with null, so its contents no longer hang on to the
            // appearance and other objects it named.
            pdf.replaceObject(og, QPDFObjectHandle::newNull());
            doc.touch(pdf.getObject(og));
        }
        return incremental::save(doc);
    });
}

}  // namespace tavocore::annotations
