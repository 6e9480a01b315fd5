/*
 * Builds the shared pieces the annotation code works with: unique names and dates, number and path
 * text for content streams, PDF arrays and appearance resources, and the lookup of a page and its
 * annotation list. Values bound for a content stream go through n and pt, while values stored in
 * PDF objects go through real. Page lookup tries a cheap descent of the page tree and falls back
 * to the full listing when the tree's counts are not usable. Editing starts from the resulting
 * page id: annots_mut returns a list the caller may change and touches the object that holds it.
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

namespace tavocore::annotations {

namespace {

// Takes the lowest four bits per round and puts the digit in front, so the text reads high to low
// without leading zeros: 47 gives "f", then "2f". Zero never enters the loop, hence its own
// return. The 128-bit parameter leaves room for a nanosecond count.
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

// Shared by the whole process. The atomic increment gives concurrent callers different values even
// when they read the same clock time.
std::atomic<std::uint64_t> id_counter{0};


// A clock set before 1970 gives 0 instead of a negative count.
std::int64_t seconds_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : secs;
}

}  // namespace

// ---- Names ----

std::string unique_id() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    unsigned __int128 time = nanos < 0 ? 0 : static_cast<unsigned __int128>(nanos);
    auto counter = id_counter.fetch_add(1, std::memory_order_seq_cst);
    return std::string(own_prefix) + hex(time) + "-" + hex(static_cast<std::uint32_t>(::getpid())) + "-" + hex(counter);
}

// Compares the leading characters exactly, case included, and does not check the rest of the name.
// It relies on unique_id putting the same own_prefix first.
bool is_own(std::string_view id) { return id.size() >= own_prefix.size() && id.substr(0, own_prefix.size()) == own_prefix; }

// ---- Primitives ----

std::string n(float value) { return text_format::content_number(static_cast<double>(value), 3); }

std::string rgb(const RgbColor& c) { return n(c.red) + " " + n(c.green) + " " + n(c.blue); }

QPDFObjectHandle real(float value) { return QPDFObjectHandle::newReal(text_format::message_number(value)); }

QPDFObjectHandle color_array(const RgbColor& c) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(real(c.red));
    a.appendItem(real(c.green));
    a.appendItem(real(c.blue));
    return a;
}

// PDF rectangles are two corners, not an origin and a size: x 10, y 20, width 100, height 50
// becomes [10 20 110 70].
QPDFObjectHandle rect_array(const Rect& r) {
    auto a = QPDFObjectHandle::newArray();
    a.appendItem(real(r.x));
    a.appendItem(real(r.y));
    a.appendItem(real(r.x + r.width));
    a.appendItem(real(r.y + r.height));
    return a;
}

// Operands in x, y, width, height order, unlike rect_array. The caller adds the operator.
std::string rect_ops(const Rect& r) { return n(r.x) + " " + n(r.y) + " " + n(r.width) + " " + n(r.height); }

namespace {
// Distance of a Bézier control point from its end point, as a fraction of the radius, for a curve
// that approximates a quarter ellipse. A radius of 50 puts it about 27.6 units along the tangent.
constexpr float kappa = 0.5522848f;

// The trailing space lets points be chained directly before an operator.
std::string pt(float x, float y) { return n(x) + " " + n(y) + " "; }
}  // namespace

// Starts at the rightmost point and runs counter-clockwise in four quarter curves, through top,
// left and bottom. For a 100 by 50 box at the origin the path starts at (100, 25), and the first
// curve ends at (50, 50) with controls near (100, 38.8) and (77.6, 50). The path is closed but not
// painted, so the caller chooses fill or stroke.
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

// R and T are the right and top edges. The path starts after the bottom left corner and runs
// counter-clockwise, alternating a straight edge with a corner curve. With a 100 by 50 box at the
// origin and radius 10, k is about 5.52, so the bottom right curve leaves (90, 0) and reaches
// (100, 10) through (95.52, 0) and (100, 4.48). No painting operator is added.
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

// gmtime_r gives UTC, which the closing Z declares. Years count from 1900 and months from 0 in
// std::tm, hence the additions: second 0 gives D:19700101000000Z.
std::string pdf_date_now() {
    std::time_t t = static_cast<std::time_t>(seconds_now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Full opacity leaves content and resources untouched. Below that, a graphics state named /Fade is
// added to the resources and selected by the content.
void fade(Appearance& appearance, float opacity) {
    if (opacity >= 1) return;
    auto state = QPDFObjectHandle::newDictionary();
    state.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
    // /ca governs fills and images, /CA governs strokes; both are set so that all parts fade
    // alike.
    state.replaceKey("/ca", real(opacity));
    state.replaceKey("/CA", real(opacity));
    if (!appearance.resources.isInitialized() || !appearance.resources.isDictionary())
        appearance.resources = QPDFObjectHandle::newDictionary();
    // Existing graphics states are kept, since the appearance may already select them by name.
    auto states = appearance.resources.getKey("/ExtGState");
    if (!states.isDictionary()) states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Fade", state);
    appearance.resources.replaceKey("/ExtGState", states);
    // The state must be selected before anything is drawn, because gs affects the operators after
    // it.
    appearance.content = "/Fade gs\n" + appearance.content;
}

// The image is registered as /Im0, the name picture_content draws, so the two must agree.
Appearance faded(const std::string& content, QPDFObjectHandle image, float opacity) {
    auto resources = QPDFObjectHandle::newDictionary();
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    resources.replaceKey("/XObject", xobjects);
    Appearance out{content, resources};
    fade(out, opacity);
    return out;
}

// An image XObject fills the unit square, so the matrix scales it to the rectangle's size and
// moves it to x, y. The q and Q pair keeps that matrix from affecting later content.
std::string picture_content(const Rect& r) {
    return "q " + n(r.width) + " 0 0 " + n(r.height) + " " + n(r.x) + " " + n(r.y) + " cm /Im0 Do Q\n";
}

CoreError invalid(std::string message) { return CoreError::invalid_input(std::move(message)); }

// The page found by descending the tree along the nodes' counts, resolving only the
// nodes on the way and the kids before them (listing every page reads every page
// object: most of an edit's time on a large document). Empty when the counts don't
// lead to a page as the listing reads it; then the full listing decides.
std::optional<QPDFObjGen> page_by_counts(QPDF& pdf, std::uint32_t page_index) {
    const QPDFObjGen catalog = pdf.getRoot().getObjGen();
    // A kid the page listing reads as exactly one page.
    auto one_page = [&](QPDFObjectHandle kid) {
        // A page is recognised by having no /Kids array; its /Type is not consulted. A kid
        // pointing back at the catalog is refused.
        return kid.isDictionary() && !kid.getKey("/Kids").isArray() && kid.getObjGen() != catalog;
    };
    auto node = pdf.getRoot().getKey("/Pages");
    // The number of pages still to pass inside the current node. With kids holding 3 and 4 pages,
    // index 5 skips the first kid and looks for index 2 in the second.
    long long want = page_index;
    // The depth limit ends the descent when a damaged tree loops back on itself.
    for (int depth = 0; depth < 64; ++depth) {
        // A direct node has no object id to return.
        if (!node.isDictionary() || !node.isIndirect()) return std::nullopt;
        auto kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            // A leaf is accepted when no pages remain to be skipped. At depth 0 the leaf would be
            // the tree's root, which is left to the full listing.
            if (depth == 0 || want != 0 || !one_page(node)) return std::nullopt;
            return node.getObjGen();
        }
        auto count = node.getKey("/Count");
        if (!count.isInteger() || want >= count.getIntValue()) return std::nullopt;
        const int n = kids.getArrayNItems();
        // Equal numbers alone don't prove one page per kid: counts of 0 and 2 also add up to two
        // kids.
        if (count.getIntValue() == n) {
            // A page per kid: the kids before the wanted one must each be one, and the
            // wanted kid a page or a node of one page.
            for (int i = 0; i < want; ++i)
                if (!one_page(kids.getArrayItem(i))) return std::nullopt;
            node = kids.getArrayItem(static_cast<int>(want));
            want = 0;
            if (!node.isDictionary()) return std::nullopt;
            auto inner = node.getKey("/Count");
            if (node.getKey("/Kids").isArray() && !(inner.isInteger() && inner.getIntValue() == 1)) return std::nullopt;
            continue;
        }
        bool found = false;
        for (int i = 0; i < n && !found; ++i) {
            auto kid = kids.getArrayItem(i);
            if (!kid.isDictionary() || kid.getObjGen() == catalog) return std::nullopt;
            long long pages = 1;
            // A kid without /Kids counts as one page; an intermediate node contributes its own
            // /Count without its kids being read.
            if (kid.getKey("/Kids").isArray()) {
                auto inner = kid.getKey("/Count");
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
        if (!found) return std::nullopt;
    }
    return std::nullopt;
}

QPDFObjGen page_id(incremental::Document& doc, std::uint32_t page_index) {
    // An empty result means the counts could not settle the question, not that the page is absent,
    // so the range error is left to the full listing below.
    const auto found = incremental::object_model([&] { return page_by_counts(doc.pdf(), page_index); });
    if (found) return *found;
    // The pages as the page operations and PDFium's repaired reading list them.
    const auto pages = loading::page_ids(doc);
    if (page_index >= pages.size())
        throw invalid("page " + page_number(page_index) + " out of range");
    return pages[page_index];
}

// Returns an array the caller can edit in place. The object that holds it is touched: the array
// itself when it is indirect, otherwise the page.
QPDFObjectHandle annots_mut(incremental::Document& doc, QPDFObjGen page_og) {
    QPDF& pdf = doc.pdf();
    try {
        auto page = pdf.getObject(page_og);
        if (!page.isDictionary()) throw std::runtime_error("page " + page_og.unparse(' ') + " is not a dictionary");
        auto annots = page.getKey("/Annots");
        if (annots.isIndirect()) {
            // A reference that resolves to null is an error here, whereas a page without /Annots
            // simply gets an empty array further down.
            if (annots.isNull()) throw std::runtime_error("missing object " + annots.getObjGen().unparse(' '));
            if (!annots.isArray())
                throw std::runtime_error(std::string("expected type Array, found ") + annots.getTypeName());
            // An array shared with other pages would carry a new annotation onto all
            // of them: the page gets its own copy first.
            auto shared = annots.getObjGen();
            for (auto other : loading::page_objects(pdf)) {
                if (other.getObjGen() == page_og) continue;
                auto theirs = other.getKey("/Annots");
                if (theirs.isIndirect() && theirs.getObjGen() == shared) {
                    // The copy is direct, so the edit now belongs to the page object and the other
                    // pages keep the old array.
                    auto copy = annots.shallowCopy();
                    page.replaceKey("/Annots", copy);
                    doc.touch(page);
                    return page.getKey("/Annots");
                }
            }
            doc.touch(annots);
            return annots;
        }
        // Covers an absent entry, which reads as null, and a direct value of another type; both
        // are replaced by an empty array.
        if (!annots.isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
        doc.touch(page);
        return page.getKey("/Annots");
    } catch (const CoreError&) {
        // Errors already in the program's own form pass through unchanged; the rest are converted
        // below.
        throw;
    } catch (const std::exception& e) {
        throw incremental::object_model_error(e);
    }
}

}  // namespace tavocore::annotations
