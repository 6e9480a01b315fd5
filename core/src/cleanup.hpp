#pragma once
// Scan clean-up on 8-bit grey pictures (0 black, 255 white, y downward): the tone of
// the border, the box of the ink, the sheet of paper on a darker surround, the turn
// that levels tilted lines of text, and turning a picture. All arithmetic is 32-bit
// float where it is not integer, so results are the same on every machine.
#include <cstdint>
#include <optional>

#include "raster.hpp"

namespace tavocore::cleanup {

using Grey = raster::Picture;  // one channel

// x1 and y1 exclusive.
struct PixelBox {
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    bool operator==(const PixelBox&) const = default;
};

// The light sheet found, with whether a darker surround was seen just outside each side.
struct PaperBox {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    PixelBox box;
    bool any_edge() const { return left || top || right || bottom; }
    bool operator==(const PaperBox&) const = default;
};

// The upper median of the border pixels (corners counted twice). Needs a pixel.
std::uint8_t border_tone(const Grey& picture);

// The bounds of every pixel below 245.
std::optional<PixelBox> ink_box(const Grey& picture);

// The light sheet of paper inside the picture; `reach` is how far the outward walks
// may pass the ink.
std::optional<PaperBox> paper_box(const Grey& picture, std::uint32_t reach);

// The turn in degrees (rounded to 0.01) that levels the picture's text lines, or 0
// when they are level within 0.3° or no turn scores clearly better.
float straightening(const Grey& picture);

// Turned by `degrees` about the centre (counterclockwise as seen for a positive
// angle), same size, nearest neighbour; uncovered pixels get `fill`.
Grey rotate(const Grey& picture, float degrees, std::uint8_t fill);

}  // namespace tavocore::cleanup
