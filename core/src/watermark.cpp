/*
 * Puts text or picture watermarks on PDF pages, takes them off, counts them and renders a preview.
 * Adding first strips earlier marks, then builds one form XObject that the target pages share,
 * works out scaled centres for each page, turns them into matrices and wraps the page's content
 * list with new streams. Those streams carry a marker key in their dictionaries, and stripping and
 * counting recognise them by that key alone. Geometry is worked out on the page as the reader sees
 * it, and only the last matrix step maps it back to the page's own axes. Stripping has to come
 * before marking, because placing reuses the same resource names.
 */
#include "watermark.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "export.hpp"
#include "fill_sign.hpp"
#include "from_images.hpp"
#include "lib/standard_font_metrics.hpp"
#include "loading.hpp"
#include "pages.hpp"
#include "security.hpp"

namespace tavocore::watermark {
namespace {

using annotations::n;

// Bounds the climb through /Parent, so a chain that loops back on itself still ends.
constexpr int kMaxInheritanceDepth = 64;
// Only the presence of this key is tested, not its value. Changing it would leave watermarks in
// files already saved unrecognised.
constexpr const char* kMarker = "/TavoWatermark";
// Resource names for the form and the graphics state. The marks' content, the page resources and
// the removal must all use the same two names, or a mark would refer to nothing or stay behind.
constexpr const char* kFormName = "/TavoWM";
constexpr const char* kStateName = "/TavoWMgs";
// Size 100 text is measured in thousandths, so the width at size 100 is the sum / 10.
constexpr float kTextSize = 100;
// The text box runs from the descender to above the cap height at size 100.
constexpr Box text_box(float width) { return {0, -21, width, 93}; }

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }

// A dictionary or array is copied so the caller may change it; anything else is
// returned as it is.
QPDFObjectHandle owned(QPDFObjectHandle object) {
    // The copy is one level deep: dictionaries inside it are still shared, which is why
    // sub_dictionary copies again before an entry is added.
    if (object.isDictionary() || object.isArray()) return object.shallowCopy();
    return object;
}

// Items that are not numeric are passed over before the count, so exactly four numbers must
// remain; an array such as [0 0 612] gives nothing.
std::optional<std::array<float, 4>> four_numbers(QPDFObjectHandle value) {
    if (!value.isArray()) return std::nullopt;
    std::vector<float> numbers;
    for (auto item : value.aitems())
        if (auto v = incremental::numeric(item)) numbers.push_back(static_cast<float>(*v));
    if (numbers.size() != 4) return std::nullopt;
    return std::array<float, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::string number_text(std::uint64_t value) { return std::to_string(value); }

bool finite(const Watermark& w) {
    return std::isfinite(w.opacity) && std::isfinite(w.angle) && std::isfinite(w.size) &&
           std::isfinite(w.color.red) && std::isfinite(w.color.green) && std::isfinite(w.color.blue);
}

// ceil(v) as a 32-bit integer: past the largest gives the largest, NaN gives 0.
std::int32_t ceiling(float v) {
    if (std::isnan(v)) return 0;
    const float c = std::ceil(v);
    // As a float, 2147483647 rounds to 2147483648, so this catches each value too large for the
    // cast, whose result would otherwise be undefined.
    if (c >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (c <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(c);
}

// The lattice of small copies, turned with the watermark and cut to the page grown by
// the margin. Only the columns of a row that can pass the test are visited, so the
// work follows the tiles drawn; the visit order is the full lattice's.
void tile(std::vector<Placement>& out, float W, float H, float w, float h, float c, float s, float f, float Rw,
          float Rh) {
    // Written as a negated conjunction so that NaN, which fails every comparison, also ends here
    // with no tiles.
    if (!(W > 0 && H > 0 && std::isfinite(W) && std::isfinite(H))) return;
    // Tiles are drawn at 0.3 of the scale a single mark would have. For a 500 by 93 box on a 600
    // by 800 page at f = 1.2 and angle 0, t is 0.36, dx is 234 and dy about 107.
    const float t = 0.3f * f;
    const float dx = 1.3f * w * t;
    const float dy = 3.2f * h * t;
    if (!(t > 0 && dx > 0 && dy > 0 && std::isfinite(dx) && std::isfinite(dy))) return;
    const float D = std::hypot(W, H);
    // No point of the page is farther from its centre than half the diagonal, so this many columns
    // each way, one step included, suffice at any angle. With D = 1000 and dx = 234 that is
    // ceil(734 / 234) = 4.
    const std::int64_t nx = ceiling((D / 2 + dx) / dx);
    const std::int64_t ny = ceiling((D / 2 + dx) / dy);
    // Half the longer side of a turned tile's bounding box. A tile whose centre lies off the page
    // but which reaches into it is therefore kept.
    const float margin = 0.5f * t * std::max(Rw, Rh);
    auto inside = [&](float X, float Y) { return -margin < X && X < W + margin && -margin < Y && Y < H + margin; };

    // A centre inside the grown page has |y0| ≤ (W/2 + margin)|s| + (H/2 + margin)|c|
    // and |x0| bounded likewise; one step of slack absorbs rounding.
    const double reach_y = (W / 2.0 + margin) * std::fabs(s) + (H / 2.0 + margin) * std::fabs(c);
    // The minimum is taken in double before the cast, so a huge quotient can't overflow the
    // integer.
    const std::int64_t rows = static_cast<std::int64_t>(std::min<double>(reach_y / dy + 1, static_cast<double>(ny)));
    // Each row visits its columns between these bounds on x0 only.
    const double cx = W / 2.0, cy = H / 2.0;
    // Counts candidates tested, including those rejected, so the loop stays bounded even when few
    // of them land on the page.
    std::size_t visits = 0;
    for (std::int64_t j = -rows; j <= rows; ++j) {
        const float y0 = static_cast<float>(j) * dy;
        // Odd rows shift by half a step, like bricks. Comparing with 0 rather than 1 matters for
        // negative rows, as -1 % 2 is -1 in C++.
        const float offset = (j % 2 != 0) ? dx / 2 : 0;
        // Both calls to bound can only narrow this range. Since c and s are never both near zero,
        // at least one of them makes it finite or empty.
        double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
        // X = cx + x0·c - y0·s and Y = cy + x0·s + y0·c, each held within the grown page.
        auto bound = [&](double slope, double base, double low, double high) {
            // With almost no slope the coordinate is the same along the whole row, so dividing
            // would be meaningless: the row is either wholly possible or emptied by setting lo
            // above hi.
            if (std::fabs(slope) < 1e-9) {
                // A point of slack: the candidates are still tested exactly.
                if (!(low - 1 < base && base < high + 1)) lo = 1, hi = 0;
                return;
            }
            double a = (low - base) / slope, b = (high - base) / slope;
            // A negative slope swaps which page edge gives the lower bound.
            if (a > b) std::swap(a, b);
            lo = std::max(lo, a);
            hi = std::min(hi, b);
        };
        bound(c, cx - static_cast<double>(y0) * s, -margin, W + static_cast<double>(margin));
        bound(s, cy + static_cast<double>(y0) * c, -margin, H + static_cast<double>(margin));
        if (lo > hi) continue;
        // One extra column on each side absorbs rounding, and the exact test below decides. In the
        // row j = 0 of the 600-wide example, margin 90, x0 lies in -390 to 390, so columns -3 to 3
        // are visited and -1 to 1 kept, at X = 66, 300 and 534.
        const double first = std::floor((lo - offset) / dx) - 1, last = std::ceil((hi - offset) / dx) + 1;
        const std::int64_t i0 = static_cast<std::int64_t>(std::max<double>(first, static_cast<double>(-nx)));
        const std::int64_t i1 = static_cast<std::int64_t>(std::min<double>(last, static_cast<double>(nx)));
        for (std::int64_t i = i0; i <= i1; ++i) {
            // Reaching either limit ends the whole lattice, not just this row; the tiles gathered
            // so far stay in the result.
            if (out.size() >= kMaxTiles || ++visits > 8 * kMaxTiles) return;
            const float x0 = static_cast<float>(i) * dx + offset;
            const float X = W / 2 + x0 * c - y0 * s;
            const float Y = H / 2 + x0 * s + y0 * c;
            if (inside(X, Y)) out.push_back({X, Y, t});
        }
    }
}

// The text is drawn with its baseline at the origin, so descenders fall in the part of the box
// below zero. The box computed here must equal the one mark keeps for placing.
QPDFObjGen text_form(QPDF& pdf, const Watermark& w) {
    const std::string text = collapsed(w.text);
    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", name("/Font"));
    font.replaceKey("/Subtype", name("/Type1"));
    font.replaceKey("/BaseFont", name("/Helvetica-Bold"));
    font.replaceKey("/Encoding", name("/WinAnsiEncoding"));
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F", font);
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    std::string content = "BT /F " + n(kTextSize) + " Tf " + annotations::rgb(w.color) + " rg 0 0 Td (" +
                          fill_sign::winansi_literal(text) + ") Tj ET\n";
    return form(pdf, text_box(std::max(text_width(text), 1.0f)), std::move(content), resources);
}

// The box has to match the form's /BBox, because placement centres and scales by it.
struct Form {
    QPDFObjGen id;
    Box box;
};

Form picture_form(incremental::Document& doc, const Watermark& w) {
    auto result = from_images::picture(doc, w.picture);
    // The variant holds either an error message or the picture; the message is passed on as
    // invalid input.
    if (auto* message = std::get_if<std::string>(&result)) throw CoreError::invalid_input(*message);
    const auto& picture = std::get<from_images::Picture>(result);
    // At least 1 each way, so the scale in placements never divides by zero.
    const float pw = std::max(static_cast<float>(picture.width), 1.0f);
    const float ph = std::max(static_cast<float>(picture.height), 1.0f);
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Img", doc.pdf().getObject(picture.object));
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    const Box box{0, 0, pw, ph};
    // PDF images fill the unit square, so the matrix stretches this one to the full box.
    return {form(doc.pdf(), box, "q " + n(pw) + " 0 0 " + n(ph) + " 0 0 cm /Img Do Q\n", resources), box};
}

// The text of the watermark stream for these placement matrices.
std::string marks_text(const std::vector<Affine>& matrices) {
    // The constants include the slash that dictionary keys need; adding 1 skips it because the
    // literal already writes one. The graphics state is set once for all marks, while each mark
    // has its own q and Q so that matrices don't accumulate.
    std::string out = "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC\nq /" + std::string(kStateName + 1) +
                      " gs\n";
    for (const auto& m : matrices) out += "q " + Affine::cm(m) + " /" + std::string(kFormName + 1) + " Do Q\n";
    out += "Q\nEMC\n";
    return out;
}

// Used even for the bare "q" stream, so that removal takes out both halves of the wrapping
// together.
QPDFObjectHandle marker_stream(QPDF& pdf, std::string content) {
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey(kMarker, QPDFObjectHandle::newBool(true));
    return new_stream(pdf, std::move(content), dict);
}

}  // namespace

// ---- Page geometry and content access ----

Affine Affine::then(const Affine& n) const {
    // This transform is applied first and the argument second. Moving by 10 and then doubling
    // gives e = 10 * 2 = 20; the other order would give 10.
    return {a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c,
            c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
}

// The parameter is not called n, since that would hide the number formatter used here.
std::string Affine::cm(const Affine& m) {
    return n(m.a) + " " + n(m.b) + " " + n(m.c) + " " + n(m.d) + " " + n(m.e) + " " + n(m.f) + " cm";
}

namespace {

// The page's visible box (CropBox, else MediaBox) and rotation, with `fallback` as
// the box when neither holds four numbers.
std::optional<PageGeometry> geometry_of(QPDF& pdf, QPDFObjGen page, std::optional<std::array<float, 4>> fallback) {
    std::optional<std::array<float, 4>> box;
    for (const char* key : {"/CropBox", "/MediaBox"}) {
        // A /CropBox found anywhere up the tree wins over the page's own /MediaBox, but one
        // without four numbers falls through to it.
        if (auto value = inherited(pdf, page, key)) box = four_numbers(*value);
        if (box) break;
    }
    if (!box) box = fallback;
    if (!box) return std::nullopt;
    const auto [x1, y1, x2, y2] = *box;
    // The corners may come in any order: [612 792 0 0] gives origin 0, 0 and size 612 by 792.
    PageGeometry g{std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1), 0};
    if (auto rotate = inherited(pdf, page, "/Rotate"); rotate && rotate->isInteger()) {
        // Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90. An
        // angle that is no quarter turn, such as 45, leaves the rotation at 0.
        const long long r = ((rotate->getIntValue() % 360) + 360) % 360;
        if (r % 90 == 0) g.rotation = r;
    }
    return g;
}

}  // namespace

PageGeometry PageGeometry::of(QPDF& pdf, QPDFObjGen page) {
    auto g = geometry_of(pdf, page, std::nullopt);
    if (!g) throw CoreError::pdf("page has no media box");
    return *g;
}

// The result can be dereferenced unchecked because a fallback box makes geometry_of return a value
// every time.
PageGeometry PageGeometry::as_shown(QPDF& pdf, QPDFObjGen page) {
    // Readers show a page without a box as US Letter.
    return *geometry_of(pdf, page, std::array<float, 4>{0, 0, 612, 792});
}

// Maps coordinates of the page as shown, origin at its lower left, to the page's own space. For a
// 612 by 792 page at the origin turned by 90, shown point (0, 0) lands on (612, 0) and (792, 0) on
// (612, 792).
Affine PageGeometry::upright() const {
    switch (rotation) {
        case 90: return {0, 1, -1, 0, x + width, y};
        case 180: return {-1, 0, 0, -1, x + width, y + height};
        case 270: return {0, -1, 1, 0, x, y + height};
        default: return {1, 0, 0, 1, x, y};
    }
}

float PageGeometry::upright_width() const { return rotation == 90 || rotation == 270 ? height : width; }
float PageGeometry::upright_height() const { return rotation == 90 || rotation == 270 ? width : height; }

// Gives handles to the streams in drawing order. A page that can't be read as a dictionary gives
// an empty list, and an error midway gives what was gathered until then.
std::vector<QPDFObjectHandle> contents(QPDF& pdf, QPDFObjGen page) {
    std::vector<QPDFObjectHandle> out;
    // Only streams draw: an item that names a deleted object, or is null or of another
    // type, is left out, so no list written from this one carries it. An item that
    // can't be read stays.
    auto keep = [&](QPDFObjectHandle item) {
        try {
            if (!item.isStream()) return;
        } catch (const std::exception&) {
        }
        out.push_back(item);
    };
    if (!page.isIndirect()) return {};
    try {
        auto dict = pdf.getObject(page);
        if (!dict.isDictionary()) return {};
        auto value = dict.getKey("/Contents");
        if (value.isArray()) {
            for (auto item : value.aitems()) keep(item);
        } else if (value.isIndirect()) {
            keep(value);
        }
    } catch (const std::exception&) {
    }
    return out;
}

// Nothing means no item matched, so the caller can leave the page alone; an empty array means that
// every item matched.
std::optional<QPDFObjectHandle> contents_without(QPDF& pdf, QPDFObjGen page,
                                                 const std::function<bool(QPDFObjectHandle)>& ours) {
    auto kept = QPDFObjectHandle::newArray();
    bool found = false;
    for (const auto& item : contents(pdf, page)) {
        if (ours(item))
            found = true;
        else
            kept.appendItem(item);
    }
    if (!found) return std::nullopt;
    return kept;
}

std::optional<QPDFObjectHandle> inherited(QPDF& pdf, QPDFObjGen page, std::string_view key) {
    const std::string k(key);
    try {
        auto node = pdf.getObject(page);
        for (int examined = 0; examined < kMaxInheritanceDepth; ++examined) {
            if (!node.isDictionary()) return std::nullopt;
            // The nearest node that has the key decides, starting with the page itself.
            if (node.hasKey(k)) {
                auto value = node.getKey(k);
                if (value.isNull()) return std::nullopt;
                // Handing out a copy keeps a caller's changes from reaching the ancestor node that
                // other pages inherit from.
                return owned(value);
            }
            auto parent = node.getKey("/Parent");
            if (!parent.isIndirect()) return std::nullopt;
            node = parent;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Gives a dictionary the caller may add to in either case: a copy of the page's own or inherited
// one, or a new empty one.
QPDFObjectHandle effective_resources(QPDF& pdf, QPDFObjGen page) {
    auto value = inherited(pdf, page, "/Resources");
    if (value && value->isDictionary()) return *value;
    return QPDFObjectHandle::newDictionary();
}

// The key comes without its slash. Copying matters because several pages may share one /XObject or
// /ExtGState dictionary.
QPDFObjectHandle sub_dictionary(QPDF&, QPDFObjectHandle dictionary, std::string_view key) {
    try {
        auto value = dictionary.getKey("/" + std::string(key));
        if (value.isDictionary()) return value.shallowCopy();
    } catch (const std::exception&) {
    }
    return QPDFObjectHandle::newDictionary();
}

CoreError object_model_error(const std::exception& error) { return incremental::object_model_error(error); }

QPDFObjectHandle page_for_writing(incremental::Document& doc, QPDFObjGen page) {
    auto dict = doc.pdf().getObject(page);
    if (!dict.isDictionary())
        throw object_model_error(std::runtime_error("page " + page.unparse(' ') + " is not a dictionary"));
    // The page is touched before it is handed out, and the handle is the page's own dictionary,
    // not a copy: changes to it take effect in the document.
    doc.touch(dict);
    return dict;
}

QPDFObjectHandle new_stream(QPDF& pdf, std::string content, QPDFObjectHandle dictionary) {
    auto stream = incremental::new_stream(pdf, content);
    auto dict = stream.getDict();
    // Entries are merged into the dictionary the stream already has, replacing those of the same
    // name.
    for (const auto& [key, value] : dictionary.ditems()) dict.replaceKey(key, value);
    incremental::flate_if_smaller(stream);
    return stream;
}

// ---- Watermarks ----

std::string collapsed(std::string_view text) {
    std::u32string out;
    bool pending_blank = false;
    for (char32_t c : fill_sign::to_u32(text)) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            // A blank is only remembered here and written before the next visible character, so
            // runs shrink to one space and none is left at either end: "  A \n B " becomes "A B".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += U' ';
        pending_blank = false;
        out += c;
    }
    return fill_sign::to_utf8(out);
}

float text_width(std::string_view collapsed_text) {
    const auto& widths =
        standard_font_metrics::widths[static_cast<int>(standard_font_metrics::Face::helvetica_bold)];
    float sum = 0;
    // Characters outside printable ASCII count as 556 thousandths, so a single "é" measures 55.6
    // at size 100.
    for (char32_t c : fill_sign::to_u32(collapsed_text)) sum += (c >= 32 && c <= 126) ? widths[c] : 556.0f;
    return sum / 10;
}

// The content must be drawn in the box's own coordinates, as readers clip a form to its /BBox.
QPDFObjGen form(QPDF& pdf, const Box& box, std::string content, QPDFObjectHandle resources) {
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Form"));
    dict.replaceKey("/BBox", annotations::rect_array({box.x, box.y, box.width, box.height}));
    dict.replaceKey("/Resources", resources);
    return new_stream(pdf, std::move(content), dict).getObjGen();
}

std::vector<Placement> placements(const Watermark& w, const Box& box, float W, float H, float c, float s) {
    const float k = std::clamp(w.size, 0.05f, 1.0f);
    // Size of the upright rectangle around the turned box: 500 by 93 turned by 90 degrees needs 93
    // by 500.
    const float Rw = std::fabs(box.width * c) + std::fabs(box.height * s);
    const float Rh = std::fabs(box.width * s) + std::fabs(box.height * c);
    // The largest scale at which the turned box fits the page, times the requested size. On a 600
    // by 800 page, 500 by 93 at angle 0 gives min(1.2, 8.6) = 1.2, and 0.6 at size 0.5.
    const float f = std::min(W / Rw, H / Rh) * k;
    switch (w.position) {
        case WatermarkPosition::center: return {{W / 2, H / 2, f}};
        // Leaves 4% of the page height free below the mark. With H = 800, f = 0.6 and Rh = 93 the
        // centre is at 32 + 27.9 = 59.9; the top position mirrors this.
        case WatermarkPosition::bottom: return {{W / 2, 0.04f * H + f * Rh / 2, f}};
        case WatermarkPosition::top: return {{W / 2, H - 0.04f * H - f * Rh / 2, f}};
        case WatermarkPosition::tiled: break;
    }
    std::vector<Placement> out;
    tile(out, W, H, box.width, box.height, c, s, f, Rw, Rh);
    return out;
}

// The order matters: the box's centre goes to the origin first so that scaling and turning happen
// about it, then it moves to its place on the page as shown, and last into the page's own space.
Affine placement_matrix(const Placement& at, const Box& box, float c, float s, const PageGeometry& page) {
    const float cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    return Affine{1, 0, 0, 1, -cx, -cy}
        .then({at.scale, 0, 0, at.scale, 0, 0})
        .then({c, s, -s, c, 0, 0})
        .then({1, 0, 0, 1, at.x, at.y})
        .then(page.upright());
}

// An item that can't be read counts as not ours, so stripping leaves it in place.
bool is_ours(QPDF&, QPDFObjectHandle item) {
    try {
        return item.isStream() && item.getDict().hasKey(kMarker);
    } catch (const std::exception&) {
        return false;
    }
}

void place(incremental::Document& doc, QPDFObjGen page, QPDFObjGen form_id, const std::string& marks, float opacity,
           bool behind) {
    QPDF& pdf = doc.pdf();
    incremental::object_model([&] {
        // Once the page has its own /Resources it no longer inherits any, so the new dictionary
        // must start from the effective one or the page would lose its fonts and images.
        auto resources = effective_resources(pdf, page);
        auto xobjects = sub_dictionary(pdf, resources, "XObject");
        xobjects.replaceKey(kFormName, pdf.getObject(form_id));
        resources.replaceKey("/XObject", xobjects);
        auto states = sub_dictionary(pdf, resources, "ExtGState");
        auto state = QPDFObjectHandle::newDictionary();
        state.replaceKey("/Type", name("/ExtGState"));
        // Lower-case ca governs fills and images, upper-case CA strokes; both get the same value.
        state.replaceKey("/ca", annotations::real(opacity));
        state.replaceKey("/CA", annotations::real(opacity));
        states.replaceKey(kStateName, state);
        resources.replaceKey("/ExtGState", states);

        auto list = QPDFObjectHandle::newArray();
        const auto previous = contents(pdf, page);
        if (behind) {
            // Earlier streams are painted first, so the page's own content covers these marks.
            list.appendItem(marker_stream(pdf, marks));
            for (const auto& item : previous) list.appendItem(item);
        } else {
            // The page's content is enclosed in q and Q so that a matrix or clip it leaves set
            // can't shift or hide the marks drawn after it.
            list.appendItem(marker_stream(pdf, "q\n"));
            for (const auto& item : previous) list.appendItem(item);
            list.appendItem(marker_stream(pdf, "Q\n" + marks));
        }
        // Everything above works on copies and new objects; the page itself changes only from here
        // on, so an error before this leaves its entries as they were.
        auto dict = page_for_writing(doc, page);
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", list);
    });
}

void strip(incremental::Document& doc, QPDFObjGen page) {
    QPDF& pdf = doc.pdf();
    const auto kept = contents_without(pdf, page, [&](QPDFObjectHandle item) { return is_ours(pdf, item); });
    // A page without our streams returns before it is touched.
    if (!kept) return;
    incremental::object_model([&] {
        auto resources = effective_resources(pdf, page);
        auto xobjects = sub_dictionary(pdf, resources, "XObject");
        xobjects.removeKey(kFormName);
        resources.replaceKey("/XObject", xobjects);
        auto states = sub_dictionary(pdf, resources, "ExtGState");
        states.removeKey(kStateName);
        resources.replaceKey("/ExtGState", states);
        auto dict = page_for_writing(doc, page);
        dict.replaceKey("/Resources", resources);
        dict.replaceKey("/Contents", *kept);
    });
}

namespace {

// Text made only of blanks counts as no words. Finiteness must be checked up front because
// clamping a NaN still gives NaN, which would reach the matrices.
void check(const Watermark& w) {
    if (w.picture.empty() && collapsed(w.text).empty())
        throw CoreError::invalid_input("a watermark needs words or a picture");
    if (!finite(w))
        throw CoreError::invalid_input("the watermark's opacity, size, angle and colour must be finite numbers");
}

// Draws the watermark onto each of `targets`, which carry none of ours.
void mark(incremental::Document& doc, const Watermark& w, const std::vector<QPDFObjGen>& targets) {
    QPDF& qpdf = doc.pdf();
    Form made;
    incremental::object_model([&] {
        // A picture takes precedence when both a picture and words are given.
        if (!w.picture.empty()) {
            made = picture_form(doc, w);
        } else {
            made.box = text_box(std::max(text_width(collapsed(w.text)), 1.0f));
            made.id = text_form(qpdf, w);
        }
    });
    // Degrees to radians: 45 becomes about 0.7854.
    const float radians = w.angle * 0.017453292f;
    const float c = std::cos(radians), s = std::sin(radians);
    const float opacity = std::clamp(w.opacity, 0.05f, 1.0f);
    for (const auto& page : targets) {
        // Computed for each page because size and rotation may differ; the form is the same for
        // all of them.
        const auto geometry = PageGeometry::as_shown(qpdf, page);
        std::vector<Affine> matrices;
        for (const auto& at :
             placements(w, made.box, geometry.upright_width(), geometry.upright_height(), c, s))
            matrices.push_back(placement_matrix(at, made.box, c, s, geometry));
        place(doc, page, made.id, marks_text(matrices), opacity, w.behind);
    }
}

}  // namespace

Bytes add_watermark(ByteSpan pdf, const Watermark& w, const std::vector<std::uint32_t>& page_indices) {
    check(w);
    auto doc = security::load_plain(pdf);
    const auto pages = loading::page_ids(doc);
    // Strips every page, not just the targets, so a new watermark replaces the earlier one
    // throughout the document.
    for (const auto& page : pages) strip(doc, page);

    std::vector<QPDFObjGen> targets;
    if (page_indices.empty()) targets = pages;
    for (std::uint32_t index : page_indices) {
        // Indices count from 0 but the message counts from 1; widening to 64 bits first keeps the
        // largest index from wrapping to page 0.
        if (index >= pages.size())
            throw CoreError::invalid_input("page " + number_text(std::uint64_t{index} + 1) + " is out of range");
        targets.push_back(pages[index]);
    }
    mark(doc, w, targets);
    return incremental::save(doc);
}

Bytes remove_watermark(ByteSpan pdf) {
    auto doc = security::load_plain(pdf);
    for (const auto& page : loading::page_ids(doc)) strip(doc, page);
    return incremental::save(doc);
}

std::uint32_t watermarked_pages(ByteSpan pdf) {
    auto doc = security::load_plain(pdf);
    QPDF& qpdf = doc.pdf();
    std::uint32_t count = 0;
    for (const auto& page : loading::page_ids(qpdf)) {
        const auto items = contents(qpdf, page);
        // Counts pages, not streams: a mark in front of the content has two marker streams but
        // adds only one.
        if (std::any_of(items.begin(), items.end(), [&](const auto& item) { return is_ours(qpdf, item); })) ++count;
    }
    return count;
}

Bytes drawn_page(incremental::Document& doc, std::uint32_t page_index, float dpi) {
    return export_::page_image(incremental::save_to_draw(doc), page_index, dpi, export_::Png{});
}

Bytes preview(ByteSpan pdf, std::uint32_t page_index, const Watermark& w, float dpi) {
    check(w);
    // Only the page shown is marked, in the document itself: the other pages are
    // neither copied, written nor drawn.
    auto doc = security::load_plain(pdf);
    const auto pages = loading::remembered_page_ids(doc);
    // The index passes through this check before it is used to look up a page.
    pages::checked_indices({page_index}, static_cast<std::uint32_t>(pages.size()));
    // The same order as in add_watermark, strip and then mark, but the other pages keep any
    // watermark they have.
    strip(doc, pages[page_index]);
    mark(doc, w, {pages[page_index]});
    return drawn_page(doc, page_index, dpi);
}

}  // namespace tavocore::watermark
