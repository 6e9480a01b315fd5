/*
 * Turns RGBA renders into grey and resizes, rotates, mirrors and crops pictures. Each operation
 * builds its result as a new Picture and leaves its input alone, so there is no shared state and
 * calls combine in any order. Resizing works out weight tables for both axes first, then filters
 * across into floats and down into bytes, which rounds once at the end. The moving operations copy
 * whole pixels or rows and so don't depend on the channel count.
 */
#include "raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavocore::raster {

namespace {

// One output coordinate's source range and weights along one axis.
struct Taps {
    std::uint32_t first = 0;
    std::vector<float> weights;
};

// Triangle-filter taps from `from` samples to `to` samples, normalised to sum 1.
std::vector<Taps> taps(std::uint32_t from, std::uint32_t to) {
    std::vector<Taps> out(to);
    const double scale = static_cast<double>(from) / to;
    // At least one source sample wide, so enlarging blends neighbours. Shrinking widens it: 100 to
    // 25 gives scale 4 and radius 4, and up to 8 samples share in an output pixel.
    const double radius = std::max(1.0, scale);
    for (std::uint32_t i = 0; i < to; ++i) {
        // Lines up pixel centres rather than left edges. From 4 samples to 2, the outputs centre
        // on 0.5 and 2.5, midway between their source pairs; without the half offsets the picture
        // would shift.
        const double centre = (i + 0.5) * scale - 0.5;
        // The +1 and -1 leave out samples exactly one radius away, whose weight would be zero.
        const auto lo = static_cast<std::int64_t>(std::floor(centre - radius)) + 1;
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius)) - 1;
        // Taps beyond the border are dropped, not repeated. The unsigned from - 1 needs from to be
        // at least 1, which resized ensures by returning early for an empty picture.
        const std::int64_t first = std::clamp<std::int64_t>(lo, 0, from - 1);
        const std::int64_t last = std::clamp<std::int64_t>(hi, first, from - 1);
        Taps& t = out[i];
        t.first = static_cast<std::uint32_t>(first);
        double sum = 0;
        for (std::int64_t s = first; s <= last; ++s) {
            const double w = std::max(0.0, 1.0 - std::fabs(static_cast<double>(s) - centre) / radius);
            t.weights.push_back(static_cast<float>(w));
            sum += w;
        }
        if (sum <= 0) {
            // Every tap fell at the edge of the support: take the nearest sample.
            t.weights.assign(t.weights.size(), 0.0f);
            t.weights[0] = 1.0f;
            continue;
        }
        // Makes up for taps cut off at the border, which would otherwise darken. From 4 to 2,
        // output 0 has weights 0.75, 0.75 and 0.25, divided by 1.75.
        for (float& w : t.weights) w = static_cast<float>(w / sum);
    }
    return out;
}

// The cast truncates, so adding a half first rounds to nearest; the clamp keeps the value within
// what a byte can hold.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

Picture grey(const geometry::RgbaBitmap& rgba) {
    Picture out(rgba.width, rgba.height, 1);
    const std::uint8_t* p = rgba.rgba.data();
    for (std::uint8_t& g : out.pixels) {
        // The weights add up to 256, so the shift replaces a division and white stays 255: (255 *
        // 256 + 128) >> 8.
        g = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
        p += 4;
    }
    return out;
}

Picture resized(const Picture& picture, std::uint32_t width, std::uint32_t height) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    // With no source pixels to sample, the result is filled with 255 in all channels.
    if (picture.width == 0 || picture.height == 0) return Picture(width, height, picture.channels, 255);
    if (width == picture.width && height == picture.height) return picture;
    const std::uint8_t c = picture.channels;
    const auto across = taps(picture.width, width);
    const auto down = taps(picture.height, height);

    // Horizontal pass into floats, then the vertical pass into bytes.
    std::vector<float> rows(std::size_t{width} * picture.height * c);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* src = picture.at(0, y);
        float* dst = rows.data() + std::size_t{y} * width * c;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Taps& t = across[x];
            for (std::uint8_t k = 0; k < c; ++k) {
                float sum = 0;
                for (std::size_t i = 0; i < t.weights.size(); ++i)
                    sum += t.weights[i] * src[(t.first + i) * c + k];
                dst[std::size_t{x} * c + k] = sum;
            }
        }
    }
    Picture out(width, height, c);
    const std::size_t stride = std::size_t{width} * c;
    std::vector<float> line(stride);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Taps& t = down[y];
        std::fill(line.begin(), line.end(), 0.0f);
        // Adds up whole weighted rows instead of walking down columns, which reads memory in
        // order.
        for (std::size_t i = 0; i < t.weights.size(); ++i) {
            const float w = t.weights[i];
            const float* src = rows.data() + (t.first + i) * stride;
            for (std::size_t j = 0; j < stride; ++j) line[j] += w * src[j];
        }
        std::uint8_t* dst = out.at(0, y);
        for (std::size_t j = 0; j < stride; ++j) dst[j] = to_byte(line[j]);
    }
    return out;
}

Picture turned_clockwise(const Picture& picture, int quarters) {
    // The remainder of a negative number is negative in C++, so 4 is added: -1 becomes 3, a
    // quarter turn anticlockwise.
    quarters = ((quarters % 4) + 4) % 4;
    if (quarters == 0) return picture;
    const std::uint32_t w = picture.width, h = picture.height;
    const bool swap = quarters % 2 == 1;
    Picture out(swap ? h : w, swap ? w : h, picture.channels);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Target position of the source pixel. For a 3 × 2 picture and one quarter turn, the
            // top left pixel (0, 0) lands at (1, 0), the top right of the 2 × 3 result.
            std::uint32_t nx = x, ny = y;
            switch (quarters) {
                case 1: nx = h - 1 - y; ny = x; break;
                case 2: nx = w - 1 - x; ny = h - 1 - y; break;
                case 3: nx = y; ny = w - 1 - x; break;
            }
            std::memcpy(out.at(nx, ny), picture.at(x, y), picture.channels);
        }
    return out;
}

Picture mirrored(const Picture& picture) {
    Picture out(picture.width, picture.height, picture.channels);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x)
            std::memcpy(out.at(picture.width - 1 - x, y), picture.at(x, y), picture.channels);
    return out;
}

Picture part(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height) {
    Picture out(width, height, picture.channels);
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(out.at(0, row), picture.at(x, y + row), std::size_t{width} * picture.channels);
    return out;
}

}  // namespace tavocore::raster
