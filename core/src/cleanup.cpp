/*
 * Locates a sheet of paper from light and dark profiles of a picture's columns and rows, and
 * measures its tilt by projecting dark pixels onto rows. paper_box counts dark pixels to find the
 * ink, then light pixels within it, and merges two estimates of the edges: paper_edges looks
 * inward from the ends of the ink, walks outward from its middle. straightening tries angles with
 * projection_score, coarse steps first and fine ones after. rotate uses the same sign of angle, so
 * the result of straightening can be passed to it directly. Nothing is kept between calls.
 */
#include "cleanup.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavocore::cleanup {

namespace {

// In paper_box a pixel from 200 to 234 counts neither as dark nor as light, so the two profiles
// are not complements of each other.
constexpr std::uint8_t kDarkBelow = 200;
constexpr std::uint8_t kInkBelow = 245;
constexpr std::uint8_t kTextInkBelow = 150;
constexpr std::uint8_t kLightFrom = 235;
constexpr float kRadiansPerDegree = 0.017453292f;

// Nearest whole number, halves away from zero.
float nearest(float v) { return std::round(v); }

// The part of the picture's columns (or rows) that the profile says to look at.
struct Extent {
    // Both ends are inclusive, unlike those of PixelBox; paper_box adds 1 to `last` when it builds
    // its result.
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Dark scanner margins, then the ink between them: the extent along one axis, from
// the fraction of dark pixels in each column (or row).
std::optional<Extent> ink_extent(const std::vector<float>& dark, std::uint32_t limit) {
    // Strips up to `limit` columns that are more than half dark from either end. The bounds are
    // signed 64-bit so that they can cross: with 4 columns, all dark, and a limit of 2, lo is 2
    // and hi is 1, and there is no extent.
    const auto n = static_cast<std::uint32_t>(dark.size());
    std::uint32_t lead = 0;
    while (lead < n && lead < limit && dark[lead] > 0.5f) ++lead;
    std::uint32_t trail = 0;
    while (trail < n && trail < limit && dark[n - 1 - trail] > 0.5f) ++trail;
    const std::int64_t lo = lead;
    const std::int64_t hi = std::int64_t{n} - 1 - trail;
    if (lo > hi) return std::nullopt;

    std::optional<std::uint32_t> a;
    // A column counts as ink when more than 0.5% of it is dark: of 1000 pixels, at least 6. The
    // loop stops short of `hi`, which is tested separately below.
    for (std::int64_t x = lo; x < hi; ++x)
        if (dark[x] > 0.005f) {
            a = static_cast<std::uint32_t>(x);
            break;
        }
    if (!a) {
        if (!(dark[hi] > 0.005f)) return std::nullopt;
        a = static_cast<std::uint32_t>(hi);
    }
    // Starting from the first ink column gives an extent of one column when no later one
    // qualifies.
    std::uint32_t b = *a;
    for (std::int64_t x = hi; x > *a; --x)
        if (dark[x] > 0.005f) {
            b = static_cast<std::uint32_t>(x);
            break;
        }
    return Extent{*a, b};
}

// The paper's edges between the ink extent: the first light column from each end.
Extent paper_edges(const std::vector<float>& light, Extent ink) {
    if (ink.first == ink.last) return ink;
    // The stricter threshold is tried first. The looser one gets its turn when no two different
    // columns reach 0.9, and if that fails too the ink extent is returned unchanged.
    for (const float threshold : {0.9f, 0.5f}) {
        std::optional<std::uint32_t> l;
        for (std::uint32_t x = ink.first; x < ink.last; ++x)
            if (light[x] >= threshold) {
                l = x;
                break;
            }
        if (!l) continue;
        for (std::uint32_t x = ink.last; x > *l; --x)
            if (light[x] >= threshold) return {*l, x};
    }
    return ink;
}

// From the middle of the ink outward, up to `reach` past it, crossing at most
// `budget` non-paper columns in a row; the outermost paper columns reached.
Extent walks(const std::vector<float>& light, Extent ink, std::uint32_t reach, std::uint32_t budget) {
    const auto n = static_cast<std::uint32_t>(light.size());
    // Added in 64 bits, since the sum of two 32-bit positions could wrap.
    const std::uint32_t mid = static_cast<std::uint32_t>((std::uint64_t{ink.first} + ink.last) / 2);
    Extent out{mid, mid};
    const std::uint32_t low = ink.first >= reach ? ink.first - reach : 0;
    if (mid <= n && low < mid) {
        std::uint32_t misses = 0;
        // The comparison comes before the decrement, so the body sees mid - 1 down to low and the
        // unsigned x doesn't wrap when low is 0.
        for (std::uint32_t x = mid; x-- > low;) {
            if (light[x] >= 0.5f) {
                out.first = x;
                // A light column resets the count, so the budget limits a single gap and not their
                // sum. With a budget of 1, going outward over light, dark, light, dark, dark, the
                // walk ends with the third column as its edge.
                misses = 0;
            } else if (++misses > budget) {
                break;
            }
        }
    }
    // Capped at the last column, as the ink's end plus `reach` may lie outside the picture.
    const std::uint32_t high = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - 1, std::uint64_t{ink.last} + reach));
    std::uint32_t misses = 0;
    for (std::uint64_t x = std::uint64_t{mid} + 1; x <= high; ++x) {
        if (light[x] >= 0.5f) {
            out.last = static_cast<std::uint32_t>(x);
            misses = 0;
        } else if (++misses > budget) {
            break;
        }
    }
    return out;
}

// The walks joined with the edges: a walk that went further counts from its first
// clearly light column.
Extent joined(const std::vector<float>& light, Extent edges, Extent walk) {
    // The edges can move outward here but not inward. If the walk reached column 40, the edge is
    // 50 and column 43 is the first that is 90% light, the result is 43; with no such column it
    // stays 50.
    Extent out = edges;
    if (walk.first < edges.first)
        for (std::uint32_t x = walk.first; x < edges.first; ++x)
            if (light[x] >= 0.9f) {
                out.first = x;
                break;
            }
    if (walk.last > edges.last)
        for (std::uint32_t x = walk.last; x > edges.last; --x)
            if (light[x] >= 0.9f) {
                out.last = x;
                break;
            }
    return out;
}

// Σ count(r)² over the rows that the points (x already less the centre, y) vote
// for when projected at `degrees`.
double projection_score(const std::vector<std::pair<float, float>>& points, std::uint32_t height, float degrees,
                        std::vector<std::uint64_t>& counts) {
    if (height == 0) return 0;
    // The caller's buffer is reused for every angle and has to be cleared first. It needs `height`
    // entries, because the rows computed below index it.
    std::fill(counts.begin(), counts.end(), 0);
    const float rad = degrees * kRadiansPerDegree;
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    const float cy = static_cast<float>(height) * 0.5f;
    for (const auto& [dx, y] : points) {
        // This is the row on which rotate would place the point for the same angle. Points that
        // leave the picture are not counted.
        const float r = nearest((y - cy) * c - dx * s + cy);
        if (r >= 0 && r < static_cast<float>(height)) ++counts[static_cast<std::size_t>(r)];
    }
    double score = 0;
    // Squaring rewards points that gather in few rows: ten points in one row score 100, spread
    // evenly over two rows 50. Level lines of text therefore score highest.
    for (const std::uint64_t n : counts) score += static_cast<double>(n * n);
    return score;
}

}  // namespace

std::uint8_t border_tone(const Grey& picture) {
    const std::uint32_t w = picture.width, h = picture.height;
    std::vector<std::uint8_t> values;
    values.reserve(2 * std::size_t{w} + 2 * std::size_t{h});
    for (std::uint32_t x = 0; x < w; ++x) {
        values.push_back(*picture.at(x, 0));
        values.push_back(*picture.at(x, h - 1));
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        values.push_back(*picture.at(0, y));
        values.push_back(*picture.at(w - 1, y));
    }
    // Taking the median keeps the tone steady when less than half of the border differs, as with
    // specks or a shadow along one side.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::optional<PixelBox> ink_box(const Grey& picture) {
    // The bounds start inside out so that the first ink pixel sets all four. The separate flag is
    // needed because a lone pixel in the top-left corner leaves x1 and y1 at 0, as a blank picture
    // does.
    std::uint32_t x0 = picture.width, y0 = picture.height, x1 = 0, y1 = 0;
    bool any = false;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.at(0, y);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (row[x] >= kInkBelow) continue;
            any = true;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (!any) return std::nullopt;
    return PixelBox{x0, y0, x1 + 1, y1 + 1};
}

// Gives no box for pictures under 4 pixels on a side, for pictures without ink in either
// direction, and for a sheet that fills nearly the whole picture.
std::optional<PaperBox> paper_box(const Grey& picture, std::uint32_t reach) {
    const std::uint32_t w = picture.width, h = picture.height;
    if (w < 4 || h < 4) return std::nullopt;

    std::vector<std::uint32_t> dark_cols(w, 0), dark_rows(h, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = picture.at(0, y);
        for (std::uint32_t x = 0; x < w; ++x)
            if (row[x] < kDarkBelow) {
                ++dark_cols[x];
                ++dark_rows[y];
            }
    }
    std::vector<float> col(w), row(h);
    for (std::uint32_t x = 0; x < w; ++x) col[x] = static_cast<float>(dark_cols[x]) / static_cast<float>(h);
    for (std::uint32_t y = 0; y < h; ++y) row[y] = static_cast<float>(dark_rows[y]) / static_cast<float>(w);

    // The dark margin that may be stripped is a thirtieth of the side, at least 2 pixels: 20
    // columns for a width of 600.
    const auto across = ink_extent(col, std::max<std::uint32_t>(2, w / 30));
    if (!across) return std::nullopt;
    const auto down = ink_extent(row, std::max<std::uint32_t>(2, h / 30));
    if (!down) return std::nullopt;
    const auto [a, b] = *across;
    const auto [c, d] = *down;

    std::vector<std::uint32_t> light_cols(w, 0), light_rows(h, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* px = picture.at(0, y);
        // Light pixels of a column are counted only in the rows that hold ink, and the other way
        // round. Otherwise the surround above and below would lower the share of a column that is
        // paper throughout.
        const bool in_rows = y >= c && y <= d;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (px[x] < kLightFrom) continue;
            if (in_rows) ++light_cols[x];
            if (x >= a && x <= b) ++light_rows[y];
        }
    }
    std::vector<float> light_col(w), light_row(h);
    // The divisors match the ranges counted above, both ends included, which keeps the shares
    // between 0 and 1.
    const auto rows_seen = static_cast<float>(std::max<std::uint32_t>(1, d - c + 1));
    const auto cols_seen = static_cast<float>(std::max<std::uint32_t>(1, b - a + 1));
    for (std::uint32_t x = 0; x < w; ++x) light_col[x] = static_cast<float>(light_cols[x]) / rows_seen;
    for (std::uint32_t y = 0; y < h; ++y) light_row[y] = static_cast<float>(light_rows[y]) / cols_seen;

    const Extent cols = paper_edges(light_col, *across);
    const Extent rows = paper_edges(light_row, *down);
    // The gap a walk may cross differs by direction: a width of 330 allows 10 columns in a row, a
    // height of 400 allows 50 rows.
    const Extent walk_x = walks(light_col, *across, reach, std::max<std::uint32_t>(1, w / 33));
    const Extent walk_y = walks(light_row, *down, reach, std::max<std::uint32_t>(1, h / 8));
    const Extent x = joined(light_col, cols, walk_x);
    const Extent y = joined(light_row, rows, walk_y);

    PaperBox out;
    out.box = {x.first, y.first, x.last + 1, y.last + 1};
    // Looks at the line just outside the box. A side that touches the picture's border is false,
    // and testing that first keeps the index within the profile.
    out.left = out.box.x0 != 0 && light_col[out.box.x0 - 1] < 0.5f;
    out.top = out.box.y0 != 0 && light_row[out.box.y0 - 1] < 0.5f;
    out.right = out.box.x1 < w && light_col[out.box.x1] < 0.5f;
    out.bottom = out.box.y1 < h && light_row[out.box.y1] < 0.5f;
    // A sheet over 92% of the picture is reported as none: in 1000 by 1000 pixels, a 970 by 960
    // box covers 93.1% and is dropped.
    const float area = static_cast<float>(out.box.x1 - out.box.x0) * static_cast<float>(out.box.y1 - out.box.y0);
    if (area > 0.92f * static_cast<float>(w) * static_cast<float>(h)) return std::nullopt;
    return out;
}

float straightening(const Grey& picture) {
    const std::uint32_t w = picture.width, h = picture.height;
    // Each point keeps x already centred: the projection turns about the middle.
    const float cx = static_cast<float>(w) * 0.5f;
    std::vector<std::pair<float, float>> points;
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = picture.at(0, y);
        for (std::uint32_t x = 0; x < w; ++x)
            if (row[x] < kTextInkBelow) points.emplace_back(static_cast<float>(x) - cx, static_cast<float>(y));
    }
    if (points.empty()) return 0;

    std::vector<std::uint64_t> counts(h, 0);
    double baseline = 0;
    {
        // The score at 0 degrees: y is a whole number here and serves directly as the row. Later
        // angles have to beat this value.
        for (const auto& point : points) ++counts[static_cast<std::size_t>(point.second)];
        for (const std::uint64_t n : counts) baseline += static_cast<double>(n * n);
        baseline = std::max(baseline, 1.0);
    }
    double best = baseline;
    float best_angle = 0;
    // Coarse search from -5 to 5 degrees in steps of 0.25. The comparison is strict, so a tie
    // keeps the earlier angle, or 0 when nothing beats the baseline.
    for (int i = 0; i <= 40; ++i) {
        const float theta = static_cast<float>(i) * 0.25f - 5.0f;
        const double score = projection_score(points, h, theta, counts);
        if (score > best) {
            best = score;
            best_angle = theta;
        }
    }
    // The fine search covers a quarter degree to both sides in steps of 0.05: a coarse 1.25 is
    // refined between 1.00 and 1.50.
    const float start = best_angle - 0.25f;
    for (int i = 0; i <= 10; ++i) {
        const float theta = start + static_cast<float>(i) * 0.05f;
        const double score = projection_score(points, h, theta, counts);
        if (score > best) {
            best = score;
            best_angle = theta;
        }
    }
    const auto ratio = static_cast<float>(best / baseline);
    const float rounded = nearest(best_angle * 100.0f) / 100.0f;
    // The angle must be at least 0.3 degrees and the score at least 3% above the baseline. A 2%
    // gain returns 0 whatever the angle, so the picture is left unturned.
    if (std::fabs(rounded) >= 0.3f && ratio >= 1.03f) return rounded;
    return 0;
}

// Works backward, finding the source pixel for each output pixel, so the turned picture has no
// holes. Corners turned out of the frame are lost since the size stays the same.
Grey rotate(const Grey& picture, float degrees, std::uint8_t fill) {
    const std::uint32_t w = picture.width, h = picture.height;
    Grey out(w, h, 1, fill);
    const float rad = degrees * kRadiansPerDegree;
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    const float cx = static_cast<float>(w) / 2.0f;
    const float cy = static_cast<float>(h) / 2.0f;
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Half a pixel is added so that the turn is taken between pixel centres; at 0 degrees
        // pixel x then reads from x + 0.5, which truncates to x again.
        const float dy = static_cast<float>(y) + 0.5f - cy;
        std::uint8_t* dst = out.at(0, y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const float sx = dx * c - dy * s + cx;
            const float sy = dx * s + dy * c + cy;
            // The range is checked on the floats before the cast, because converting a negative
            // float to an unsigned integer is undefined. Pixels that fail keep the fill.
            if (sx >= 0 && sy >= 0 && sx < fw && sy < fh)
                dst[x] = *picture.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
        }
    }
    return out;
}

}  // namespace tavocore::cleanup
