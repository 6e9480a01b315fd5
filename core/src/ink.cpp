/*
 * Lists, replaces and erases the strokes of the application's own ink annotations. The document
 * functions each load the PDF from bytes and keep nothing between calls; the changing ones return
 * new bytes. add_ink_strokes reads the present strokes with strokes_of, appends, and hands the
 * full list to set_ink_strokes, which rebuilds or deletes the annotation. erase_strokes touches no
 * document: it samples strokes against the eraser's path and uses edge to place the cuts.
 */
#include "ink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "incremental.hpp"
#include "security.hpp"

namespace tavocore::ink {

namespace {

using annotations::invalid;
using annotations::Stroke;

void require_own(const std::string& id) {
    if (!annotations::is_own(id)) throw invalid("only annotations made in TavoPDF can be drawn on");
}

Strokes non_empty(const Strokes& strokes) {
    Strokes out;
    for (const auto& s : strokes)
        if (!s.empty()) out.push_back(s);
    return out;
}


// Boxes that only touch count as meeting, so a stroke on the border still gets the exact test.
struct Box {
    float x0, y0, x1, y1;
    bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

Box box_of(const std::vector<PagePoint>& points) {
    auto r = annotations::bounds_of(points);
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Samples walked inside the eraser box per segment, whatever the coordinates a
// file or a caller brings.
constexpr double max_samples_inside = 65536;

// ⌈|b − a| / step⌉ as a whole number of at least 1; NaN counts as 0, too large as the largest.
std::uint64_t samples_for(PagePoint a, PagePoint b, float step) {
    // A length of 5 with step 2 gives 3. The negated comparison also catches NaN, and the upper
    // check comes before the cast because converting a double beyond the integer's range is
    // undefined.
    double q = std::ceil(static_cast<double>(std::hypot(b.x - a.x, b.y - a.y) / step));
    if (!(q > 0)) return 1;
    if (q >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(q));
}

// The parameter range of the segment a→b inside the box, if it meets it.
std::optional<std::pair<double, double>> clip(PagePoint a, PagePoint b, const Box& box) {
    // Each axis narrows the range t0 to t1. For x running from 0 to 10 and a box from 2 to 5, it
    // becomes 0.2 to 0.5; an empty range means a miss.
    double t0 = 0, t1 = 1;
    auto axis = [&](double from, double delta, double low, double high) {
        // A segment parallel to this axis's borders would divide by zero; it lies between them for
        // its whole length or not at all.
        if (delta == 0) return from >= low && from <= high;
        double u = (low - from) / delta, v = (high - from) / delta;
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        return t0 <= t1;
    };
    if (!axis(a.x, static_cast<double>(b.x) - a.x, box.x0, box.x1)) return std::nullopt;
    if (!axis(a.y, static_cast<double>(b.y) - a.y, box.y0, box.y1)) return std::nullopt;
    return std::make_pair(t0, t1);
}

}  // namespace

std::vector<InkDrawing> ink_drawings(ByteSpan pdf, std::uint32_t page_index) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        auto page = annotations::page_id(doc, page_index);
        auto annots = annotations::annots_mut(doc, page);
        std::vector<InkDrawing> out;
        for (auto entry : annots.getArrayAsVector()) {
            // An entry that throws while being read is left out, so one broken annotation doesn't
            // fail the whole listing.
            try {
                if (!entry.isIndirect() || !entry.isDictionary()) continue;
                auto subtype = entry.getKey("/Subtype");
                if (!subtype.isName() || subtype.getName() != "/Ink") continue;
                auto nm = entry.getKey("/NM");
                if (!nm.isString()) continue;
                auto id = annotations::valid_utf8(nm.getStringValue());
                if (!annotations::is_own(id)) continue;
                auto kind = annotations::kind_of(entry);
                auto* ink = std::get_if<annotations::Ink>(&kind);
                if (!ink) continue;
                out.push_back({id, ink->strokes, ink->line_width, annotations::color_of(entry),
                               annotations::opacity_of(entry)});
            } catch (const std::exception&) {
            }
        }
        return out;
    });
}

std::pair<Strokes, float> strokes_of(ByteSpan pdf, std::uint32_t page_index, const std::string& id) {
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        auto page = annotations::page_id(doc, page_index);
        auto og = annotations::find(doc, page, page_index, id);
        require_own(id);
        auto annot = doc.pdf().getObject(og);
        if (!annot.isDictionary()) throw CoreError::pdf("object model: the annotation is not a dictionary");
        auto kind = annotations::kind_of(annot);
        auto* ink = std::get_if<annotations::Ink>(&kind);
        if (!ink) throw invalid("that annotation isn't a drawing");
        return std::make_pair(ink->strokes, ink->line_width);
    });
}

Bytes add_ink_strokes(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Strokes& strokes) {
    // set_ink_strokes replaces the whole list, so the existing strokes must go in first; new ones
    // follow in their given order.
    auto joined = strokes_of(pdf, page_index, id).first;
    for (const auto& s : strokes)
        if (!s.empty()) joined.push_back(s);
    return set_ink_strokes(pdf, page_index, id, joined);
}

Bytes set_ink_strokes(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Strokes& strokes) {
    auto kept = non_empty(strokes);
    // Besides the width, this call brings the checks of strokes_of: a foreign annotation or one
    // that isn't ink throws here, before the deletion below can be reached.
    auto line_width = strokes_of(pdf, page_index, id).second;
    if (kept.empty()) return annotations::delete_annotation(pdf, page_index, id);
    auto doc = security::load_plain(pdf);
    return incremental::object_model([&] {
        auto page = annotations::page_id(doc, page_index);
        auto og = annotations::find(doc, page, page_index, id);
        require_own(id);
        annotations::rebuild(doc, page, page_index, og, id, annotations::Ink{kept, line_width}, std::nullopt);
        return incremental::save(doc);
    });
}

PagePoint edge(const std::function<bool(PagePoint)>& under, PagePoint outside, PagePoint inside) {
    // `outside` stays a point not under the eraser and `inside` one that is. Eight halvings leave
    // 1/256 of the gap, so 2 units shrink to about 0.008.
    for (int i = 0; i < 8; ++i) {
        PagePoint m{(outside.x + inside.x) * 0.5f, (outside.y + inside.y) * 0.5f};
        if (under(m))
            inside = m;
        else
            outside = m;
    }
    return outside;
}

ErasedStrokes erase_strokes(const Strokes& strokes, const std::vector<PagePoint>& path, float radius, bool whole) {
    // Written as a negation so that a NaN radius also leaves the strokes unchanged.
    if (path.empty() || !(radius > 0)) return {strokes, false};
    if (strokes.empty()) return {{}, false};
    const float r2 = radius * radius;
    // Tests the distance from p to the nearest point of each path segment, squared to avoid a
    // root. A path of one point acts as a segment of no length, which makes the eraser a disc.
    auto under = [&](PagePoint p) {
        for (size_t i = 0; i < path.size(); ++i) {
            PagePoint a = path[i], b = i + 1 < path.size() ? path[i + 1] : path[i];
            if (i + 1 == path.size() && path.size() > 1) break;
            float dx = b.x - a.x, dy = b.y - a.y;
            float len2 = dx * dx + dy * dy;
            float t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
            // Clamping keeps the nearest point on the segment: from (0,0) to (10,0), p at (12,0)
            // gives t 1.2, cut to 1, and a distance of 2.
            t = std::clamp(t, 0.0f, 1.0f);
            float cx = a.x + t * dx - p.x, cy = a.y + t * dy - p.y;
            if (cx * cx + cy * cy <= r2) return true;
        }
        return false;
    };
    auto eraser = box_of(path);
    // Widened by the radius, the box holds every point the eraser can cover.
    eraser = {eraser.x0 - radius, eraser.y0 - radius, eraser.x1 + radius, eraser.y1 + radius};
    // Half the radius, kept between 0.25 and 2: radius 1 samples every 0.5, radius 10 every 2.
    const float step = std::min(2.0f, std::max(0.25f, radius * 0.5f));

    Strokes result;
    bool changed = false;
    for (const auto& stroke : strokes) {
        if (stroke.empty()) continue;
        if (!box_of(stroke).meets(eraser)) {
            result.push_back(stroke);
            continue;
        }
        // A lone point has no segment for the loop below to walk, so it is kept or removed here.
        if (stroke.size() == 1) {
            if (under(stroke[0]))
                changed = true;
            else
                result.push_back(stroke);
            continue;
        }
        Strokes pieces;
        Stroke piece;
        bool touched = false;
        std::optional<bool> previous_under;
        PagePoint previous{};
        // A piece needs two points to be kept; the clear makes `piece` usable again after the
        // move.
        auto close = [&] {
            if (piece.size() >= 2) pieces.push_back(std::move(piece));
            piece.clear();
        };
        // Samples must arrive in order along the stroke, since each is compared with the one
        // before. Only original vertices and cut points are stored, and vertices are taken exactly
        // rather than interpolated.
        auto sample = [&](std::uint64_t k, std::uint64_t n, PagePoint a, PagePoint b) {
            float f = static_cast<float>(static_cast<double>(k) / static_cast<double>(n));
            PagePoint p = k == 0 ? a : k == n ? b : PagePoint{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
            bool is_under = under(p);
            if (!is_under) {
                // Leaving the eraser starts a new piece at the cut; entering it, below, ends the
                // current piece there.
                if (previous_under && *previous_under) piece.push_back(edge(under, p, previous));
                if (k == 0 || k == n) piece.push_back(p);
            } else {
                touched = true;
                if (previous_under && !*previous_under) piece.push_back(edge(under, previous, p));
                close();
            }
            previous_under = is_under;
            previous = p;
        };
        for (size_t i = 0; i + 1 < stroke.size(); ++i) {
            PagePoint a = stroke[i], b = stroke[i + 1];
            // Later segments skip sample 0, because the segment before has already visited that
            // vertex as its sample n.
            const std::uint64_t start = i == 0 ? 0 : 1;
            std::uint64_t n = samples_for(a, b, step);
            // Samples outside the eraser box are never under the eraser: only the
            // part of the segment inside it (and one sample either side) is walked,
            // so a long segment costs no more than a short one.
            auto inside = clip(a, b, eraser);
            if (!inside) {
                if (start == 0) sample(0, n, a, b);
                sample(n, n, a, b);
                continue;
            }
            auto [t0, t1] = *inside;
            // Coarsens the sampling instead of cutting the range short: with half the segment
            // inside and n at 1000000, n drops to 131072, which puts 65536 samples inside.
            if ((t1 - t0) * static_cast<double>(n) > max_samples_inside)
                n = static_cast<std::uint64_t>(std::ceil(max_samples_inside / (t1 - t0)));
            // With n at 8 and a range of 0.25 to 0.5, samples 1 to 5 are walked. The extra one on
            // either side gives a crossing its outside neighbour. Bounds are compared as doubles
            // first, since `first` can be negative.
            double first = std::floor(t0 * static_cast<double>(n)) - 1, last = std::ceil(t1 * static_cast<double>(n)) + 1;
            std::uint64_t lo = first <= static_cast<double>(start) ? start : static_cast<std::uint64_t>(first);
            std::uint64_t hi = last >= static_cast<double>(n) ? n : static_cast<std::uint64_t>(last);
            // Both end vertices are visited even when the walked range excludes them, or they
            // would be missing from the pieces.
            if (start < lo && start == 0) sample(0, n, a, b);
            for (std::uint64_t k = lo; k <= hi; ++k) sample(k, n, a, b);
            if (hi < n) sample(n, n, a, b);
        }
        close();
        // An untouched stroke is passed on as it came, not as its collected points.
        if (!touched) {
            result.push_back(stroke);
            continue;
        }
        changed = true;
        // With `whole`, one touch removes the entire stroke and its pieces are discarded.
        if (!whole)
            for (auto& p : pieces) result.push_back(std::move(p));
    }
    if (!changed) return {strokes, false};
    return {result, true};
}

}  // namespace tavocore::ink
