/*
 * Turns a stamp design into PDF content operators and, for previews, into a PNG. The shape selects
 * one drawing routine, and its output is paired with a resource dictionary whose font and graphics
 * state names the operators refer to, so both sides must change together. Text is fitted by
 * measuring it at size 1 and scaling, since widths grow linearly with size. A preview takes the
 * natural size, writes a small one-page document, adds the stamp to it as an annotation and
 * renders that page. Reading a design back relies on the same shape names that are used for
 * storing it.
 */
#include "stamps.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cmath>

#include "annotations.hpp"
#include "export.hpp"
#include "geometry.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "lib/core_error.hpp"
#include "lib/standard_font_metrics.hpp"

namespace tavocore::stamps {
namespace {

using annotations::n;
using annotations::RgbColor;

// Control point distance for a quarter circle of radius 1 drawn as one cubic Bézier curve, 4/3 ×
// (√2 − 1).
constexpr float kCurve = 0.5522848f;

// Darkens with k alone, or blends towards white when m = 1 − k: with 0.25 and 0.75 a component of
// 0 becomes 0.75 and 1 stays 1. Components stay within 0…1 as long as k + m doesn't exceed 1.
RgbColor scaled(const RgbColor& c, float k, float m = 0) {
    return {k * c.red + m, k * c.green + m, k * c.blue + m};
}

QPDFObjectHandle real(float v) { return QPDFObjectHandle::newReal(n(v)); }
QPDFObjectHandle name(const std::string& s) { return QPDFObjectHandle::newName("/" + s); }

// Without a stroke value /CA is left out, so selecting the state leaves the stroking opacity
// already in force unchanged.
QPDFObjectHandle graphics_state(float fill, std::optional<float> stroke) {
    auto gs = QPDFObjectHandle::newDictionary();
    gs.replaceKey("/Type", name("ExtGState"));
    gs.replaceKey("/ca", real(fill));
    if (stroke) gs.replaceKey("/CA", real(*stroke));
    return gs;
}

QPDFObjectHandle resources(float opacity) {
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/HeBo", fill_sign::standard_font_dictionary("Helvetica-Bold"));
    fonts.replaceKey("/Helv", fill_sign::standard_font_dictionary("Helvetica"));
    auto states = QPDFObjectHandle::newDictionary();
    states.replaceKey("/Solid", graphics_state(opacity, opacity));
    states.replaceKey("/Tint", graphics_state(0.5f * opacity, std::nullopt));
    states.replaceKey("/TagTint", graphics_state(0.7f * opacity, std::nullopt));
    auto out = QPDFObjectHandle::newDictionary();
    out.replaceKey("/Font", fonts);
    out.replaceKey("/ExtGState", states);
    return out;
}

std::string badge(const geometry::Rect& f, std::string_view text, std::string_view detail, const RgbColor& c) {
    // Border width follows the height within limits: 36 points high gives 2.34, and from about 69
    // points on it stays at 4.5.
    const float b = std::clamp(0.065f * f.height, 1.2f, 4.5f);
    // A stroke lies half on each side of its path, so the path is inset by half the border to keep
    // the outer edge on the frame. Sizes are held at 0 for frames smaller than the border.
    const geometry::Rect outer{f.x + b / 2, f.y + b / 2, std::max(f.width - b, 0.0f), std::max(f.height - b, 0.0f)};
    const float r = std::min(0.22f * f.height, outer.width / 2);
    const geometry::Rect inner{f.x + 2.2f * b, f.y + 2.2f * b, std::max(f.width - 4.4f * b, 0.0f),
                               std::max(f.height - 4.4f * b, 0.0f)};
    const std::string outer_path = annotations::rounded_rect_ops(outer, r);
    const std::string inner_path = annotations::rounded_rect_ops(inner, std::max(r - 1.7f * b, 0.5f));
    // The tint is painted first so that both borders lie on top of it, and each q/Q pair keeps its
    // state, colour and line width from reaching the next part.
    std::string out = "q /Tint gs " + annotations::rgb(scaled(c, 0.25f, 0.75f)) + " rg\n" + outer_path + "f Q\nq " +
                      n(b) + " w " + annotations::rgb(c) + " RG\n" + outer_path + "S Q\nq " + n(0.35f * b) + " w " +
                      annotations::rgb(c) + " RG\n" + inner_path + "S Q\n";
    const float room = f.width - 6 * b;
    const float centre = f.x + f.width / 2;
    const RgbColor ink = scaled(c, 0.92f);
    // The floor keeps the division below finite when the text is empty or has no width.
    const float tw = std::max(width(text, true, 1), 0.001f);
    if (detail.empty()) {
        // The height sets the size unless the text would overrun the room: at 36 points high it is
        // at most 18. Very long text stops shrinking at size 1 and may then overrun.
        const float s = std::max(std::min(0.5f * f.height, room / tw), 1.0f);
        // Capitals are taken as 0.72 of the size, so size 18 in a height of 36 puts the baseline
        // (36 − 12.96) / 2 = 11.52 above the bottom.
        out += line(text, true, ink, s, centre, f.y + (f.height - 0.72f * s) / 2);
    } else {
        const float dw = std::max(width(detail, false, 1), 0.001f);
        const float s = std::max(std::min(0.38f * f.height, room / tw), 1.0f);
        const float d = std::max(std::min(0.17f * f.height, room / dw), 1.0f);
        // The two lines are stacked from the bottom: the detail sits just above the inner border,
        // and the title follows 1.35 detail sizes higher. A detail shrunk to fit therefore also
        // lowers the title.
        const float detail_baseline = f.y + 2.2f * b + 0.09f * f.height;
        out += line(detail, false, ink, d, centre, detail_baseline);
        out += line(text, true, ink, s, centre, detail_baseline + 1.35f * d);
    }
    return out;
}

}  // namespace

// These spellings are matched against stored annotations by read, so changing one makes existing
// stamps of that shape unreadable.
std::string_view shape_name(StampShape shape) {
    switch (shape) {
        case StampShape::tag: return "Tag";
        case StampShape::tagRight: return "TagRight";
        case StampShape::check: return "Check";
        case StampShape::cross: return "Cross";
        case StampShape::badge: break;
    }
    return "Badge";
}

float width(std::string_view text, bool bold, float size) {
    std::uint32_t sum = 0;
    for (char32_t c : fill_sign::to_u32(text)) sum += fill_sign::helvetica_units(c, bold);
    return size * static_cast<float>(sum) / 1000.0f;
}

// Emits no q/Q of its own, so the fill colour stays set afterwards. The text is centred by
// starting half its width to the left of centre_x.
std::string line(std::string_view text, bool bold, const RgbColor& color, float size, float centre_x,
                 float baseline) {
    return std::string("BT /") + (bold ? "HeBo" : "Helv") + " " + n(size) + " Tf " + annotations::rgb(color) +
           " rg " + n(centre_x - width(text, bold, size) / 2) + " " + n(baseline) + " Td (" +
           fill_sign::winansi_literal(text) + ") Tj ET\n";
}

std::string tag(const geometry::Rect& f, std::string_view text, const RgbColor& c, bool point_right) {
    const float b = std::clamp(0.06f * f.height, 1.0f, 3.0f);
    const float x0 = f.x + b / 2, y0 = f.y + b / 2;
    const float W = std::max(f.width - b, 0.0f), H = std::max(f.height - b, 0.0f);
    // p is where the slanted edges meet the straight ones. It lies half the height from the tip,
    // which makes both slants 45 degrees.
    const float x1 = x0 + W, top = y0 + H, mid = (y0 + top) / 2, p = x0 + H / 2;
    const float r = 0.22f * H, k = kCurve * r;
    // Mirrors x within the outline for a right-hand point: with x0 = 1 and x1 = 99, 15 becomes 85.
    // Only the path goes through it, as mirrored text would be unreadable.
    auto X = [&](float x) { return point_right ? x0 + x1 - x : x; };
    auto pt = [&](float x, float y) { return n(X(x)) + " " + n(y) + " "; };
    // Runs from the upper shoulder along the top, round the two corners of the flat end, back
    // along the bottom and out to the tip.
    const std::string path = pt(p, top) + "m " + pt(x1 - r, top) + "l " + pt(x1 - r + k, top) +
                             pt(x1, top - r + k) + pt(x1, top - r) + "c " + pt(x1, y0 + r) + "l " +
                             pt(x1, y0 + r - k) + pt(x1 - r + k, y0) + pt(x1 - r, y0) + "c " + pt(p, y0) + "l " +
                             pt(x0, mid) + "l h\n";
    // The text bounds are already chosen per direction and must not be mirrored again. The pointed
    // side gives up 0.4 of the height, the flat side two border widths.
    const float left = point_right ? x0 + 2 * b : x0 + 0.4f * H;
    const float right = point_right ? x1 - 0.4f * H : x1 - 2 * b;
    const float tw = std::max(width(text, true, 1), 0.001f);
    const float s = std::max(std::min(0.46f * f.height, (right - left) / tw), 1.0f);
    // The round join (1 j) softens the tip. Lowering the baseline by 0.36 of the size, half the
    // assumed capital height, centres the capitals on the middle line.
    return "q /TagTint gs " + annotations::rgb(scaled(c, 0.65f, 0.35f)) + " rg\n" + path + "f Q\nq " + n(b) +
           " w 1 j " + annotations::rgb(scaled(c, 0.75f)) + " RG\n" + path + "S Q\n" +
           line(text, true, scaled(c, 0.45f), s, (left + right) / 2, mid - 0.36f * s);
}

// Points are fractions of a square with y upwards. The square takes the shorter side and is
// centred: in a frame 100 by 40 it is 40 wide and starts 30 in, so x = 0.5 lands at 50.
std::string mark(const geometry::Rect& f, const std::vector<std::pair<float, float>>& points, const RgbColor& c) {
    const float s = std::min(f.width, f.height);
    const float x0 = f.x + (f.width - s) / 2, y0 = f.y + (f.height - s) / 2;
    std::string path;
    bool first = true;
    for (auto [px, py] : points) {
        path += n(x0 + px * s) + " " + n(y0 + py * s) + (first ? " m " : " l ");
        first = false;
    }
    return "q " + n(std::max(0.035f * s, 0.5f)) + " w 1 j " + annotations::rgb(scaled(c, 0.55f)) + " RG " +
           annotations::rgb(c) + " rg\n" + path + "h B Q\n";
}

fill_sign::Appearance appearance(const geometry::Rect& frame, std::string_view text, StampShape shape,
                                 std::string_view detail, const RgbColor& color, float opacity) {
    // Outline corners in drawing order, with mark closing the figure; the tick's lowest corner is
    // the one at (0.40, 0.16).
    static const std::vector<std::pair<float, float>> kCheck{{0.06f, 0.52f}, {0.22f, 0.68f}, {0.40f, 0.48f},
                                                             {0.80f, 0.94f}, {0.95f, 0.79f}, {0.40f, 0.16f}};
    static const std::vector<std::pair<float, float>> kCross{
        {0.20f, 0.06f}, {0.50f, 0.36f}, {0.80f, 0.06f}, {0.94f, 0.20f}, {0.64f, 0.50f}, {0.94f, 0.80f},
        {0.80f, 0.94f}, {0.50f, 0.64f}, {0.20f, 0.94f}, {0.06f, 0.80f}, {0.36f, 0.50f}, {0.06f, 0.20f}};
    std::string drawing;
    switch (shape) {
        case StampShape::badge: drawing = badge(frame, text, detail, color); break;
        case StampShape::tag: drawing = tag(frame, text, color, false); break;
        case StampShape::tagRight: drawing = tag(frame, text, color, true); break;
        case StampShape::check: drawing = mark(frame, kCheck, color); break;
        case StampShape::cross: drawing = mark(frame, kCross, color); break;
    }
    // /Solid has to be selected before the drawing, because borders, pictograms and text set no
    // opacity themselves.
    return {"/Solid gs\n" + drawing, resources(opacity)};
}

std::optional<StampDesign> read(QPDFObjectHandle annotation) {
    if (!annotation.isDictionary()) return std::nullopt;
    auto stamp = annotation.getKey("/TavoStamp");
    // Only a dictionary stored directly in the annotation is accepted; a reference to a separate
    // object counts as no design.
    if (stamp.isIndirect() || !stamp.isDictionary()) return std::nullopt;
    auto shape = stamp.getKey("/Shape");
    if (!shape.isName()) return std::nullopt;
    StampDesign out;
    const std::string shape_text = shape.getName();
    bool known = false;
    // getName includes the leading slash, hence the prefix. An unknown shape name yields nothing
    // rather than falling back to the default badge.
    for (auto s : {StampShape::badge, StampShape::tag, StampShape::tagRight, StampShape::check, StampShape::cross}) {
        if (shape_text == "/" + std::string(shape_name(s))) {
            out.shape = s;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    out.text = annotations::decode_text(stamp.getKey("/Text"));
    out.detail = annotations::decode_text(stamp.getKey("/Detail"));
    return out;
}

PageSize natural_size(std::string_view text, StampShape shape, std::string_view detail) {
    const float tw = width(text, true, 1);
    switch (shape) {
        case StampShape::tag:
        // 13.8 is the title size tag uses at this height (0.46 × 30), so at the natural width the
        // title isn't shrunk.
        case StampShape::tagRight: return {std::ceil(13.8f * tw + 37.5f), 30};
        case StampShape::check:
        case StampShape::cross: return {36, 36};
        case StampShape::badge: break;
    }
    const float h = detail.empty() ? 36.0f : 46.0f;
    // Title and detail are measured slightly larger than badge draws them, 0.40 and 0.19 of the
    // height against 0.38 and 0.17, which leaves some slack. The 1.4 factor below keeps short
    // words from giving a narrow badge: 36 high is at least 51 wide.
    const float title_size = detail.empty() ? 18.0f : 18.4f;
    const float words = std::max(title_size * tw, width(detail, false, 0.19f * h));
    return {std::ceil(std::max(0.9f * h + words, 1.4f * h)), h};
}

namespace {

// The three-object page document (page tree 1, page 2, catalog 3) written directly.
Bytes preview_page(float width, float height) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    // Object numbers come from the call order, while the references in the bodies are fixed, so
    // the three calls must not be reordered. The offset is taken before the object is appended.
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Pages /Kids [2 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 1 0 R /MediaBox [0 0 " + n(width) + " " + n(height) + "] >>");
    object("<< /Type /Catalog /Pages 1 0 R >>");
    const std::size_t xref = out.size();
    out += "xref\n0 4\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // A cross-reference entry has to be exactly 20 bytes, which the space before the newline
        // completes.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size 4 /Root 3 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return {out.begin(), out.end()};
}

}  // namespace

Bytes preview(std::string_view text, StampShape shape, std::string_view detail, const RgbColor& color,
              std::uint32_t height, float opacity) {
    const PageSize natural = natural_size(text, shape, detail);
    // Leaves 2 points on each side of the stamp, matching the offset of its rectangle below.
    const float page_w = natural.width + 4, page_h = natural.height + 4;
    const Bytes page = preview_page(page_w, page_h);

    annotations::NewAnnotation stamp;
    stamp.page_index = 0;
    stamp.kind = annotations::Stamp{{2, 2, natural.width, natural.height}, std::string(text), shape,
                                    std::string(detail)};
    stamp.color = color;
    stamp.opacity = std::clamp(opacity, 0.05f, 1.0f);
    const Bytes annotated = annotations::add_annotation(page, stamp).pdf;

    // Locals are destroyed in reverse order, so page, document and library access must be declared
    // in this sequence, after the bytes the document is opened from.
    auto access = library::pdfium();
    const auto& api = access.api();
    auto document = loading::open_own(access, annotated);
    auto first = library::load_page(api, document.get(), 0);
    if (!first) throw CoreError::from(library::last_error(api));
    const float pixels = static_cast<float>(std::clamp<std::uint32_t>(height, 8, 1000));
    // The requested height covers the margin too: a 36-point badge makes a 40-point page, so 80
    // pixels mean a scale of 2.
    const float scale = pixels / page_h;
    const auto bitmap = geometry::render_pixels(api, first.get(),
                                                geometry::rounded_size({0, 0, page_w, page_h}, scale));
    return export_::encode_png(bitmap);
}

// Works on code points so that a multi-byte space isn't cut apart. For text that is all white
// space the first loop reaches the end and the result is empty.
std::string trim(std::string_view text) {
    const std::u32string u = fill_sign::to_u32(text);
    std::size_t begin = 0, end = u.size();
    while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(u[begin]))) ++begin;
    while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(u[end - 1]))) --end;
    return fill_sign::to_utf8(std::u32string_view(u).substr(begin, end - begin));
}

// The root locale makes the result independent of the user's language, so "i" becomes a plain "I".
// Full mapping can lengthen the text, as "ß" becomes "SS".
std::string upper(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace tavocore::stamps

namespace tavocore {

PageSize stamp_size(std::string_view text, stamps::StampShape shape, std::string_view detail) {
    return stamps::natural_size(stamps::upper(stamps::trim(text)), shape, stamps::trim(detail));
}

// Opacity and height come in the opposite order to stamps::preview. Both are numbers that convert
// silently, so a swap would compile.
Bytes stamp_preview(std::string_view text, stamps::StampShape shape, std::string_view detail,
                    const annotations::RgbColor& color, float opacity, std::uint32_t height) {
    return stamps::preview(stamps::upper(stamps::trim(text)), shape, stamps::trim(detail), color, height, opacity);
}

}  // namespace tavocore
