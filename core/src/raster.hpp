#pragma once
// Pictures in memory: 8-bit grey, RGB or RGBA pixels, and the few operations the
// scan clean-up and the Word export need on them (grey conversion, resizing with a
// triangle filter, quarter turns, mirroring, cutting out a part).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry.hpp"

namespace tavocore::raster {

// Rows from the top, each from the left; `channels` bytes per pixel (1 grey, 3 RGB,
// 4 RGBA).
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 1;
    std::vector<std::uint8_t> pixels;

    Picture() = default;
    Picture(std::uint32_t w, std::uint32_t h, std::uint8_t c, std::uint8_t fill = 0)
        : width(w), height(h), channels(c), pixels(std::size_t{w} * h * c, fill) {}

    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return pixels.data() + (std::size_t{y} * width + x) * channels;
    }
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + (std::size_t{y} * width + x) * channels;
    }
    bool operator==(const Picture&) const = default;
};

// Luma of an RGBA render (0.299 R + 0.587 G + 0.114 B), alpha ignored.
Picture grey(const geometry::RgbaBitmap& rgba);

// The picture resampled to width × height (each at least 1) with a triangle filter
// whose support widens with the reduction, so shrinking averages every source pixel.
Picture resized(const Picture& picture, std::uint32_t width, std::uint32_t height);

// Turned clockwise by `quarters` quarter turns (taken modulo 4).
Picture turned_clockwise(const Picture& picture, int quarters);

// Mirrored left to right.
Picture mirrored(const Picture& picture);

// The part from (x, y) of width × height; the caller keeps it inside the picture.
Picture part(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height);

}  // namespace tavocore::raster
