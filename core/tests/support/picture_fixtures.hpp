#pragma once
// JPEG files made in the tests through libjpeg: any colour model, baseline or
// progressive.
#include <cstdint>
#include <vector>

namespace tavotest {

enum class JpegModel { gray, rgb, cmyk };

// A w × h JPEG filled with one colour: `color` holds 1, 3 or 4 samples for gray, RGB
// or CMYK (CMYK written as Adobe does, inverted, with its marker).
std::vector<std::uint8_t> make_jpeg(int w, int h, JpegModel model, std::vector<std::uint8_t> color,
                                    bool progressive = false, int quality = 90);

// A w × h PNG of 16-bit samples filled with one pixel: `pixel` holds 1 (gray), 2 (gray
// and alpha), 3 (RGB) or 4 (RGBA) samples; written without a gamma chunk, interlaced
// when asked.
std::vector<std::uint8_t> make_png16(int w, int h, std::vector<std::uint16_t> pixel, bool interlaced = false);

// A w × h JPEG of smooth gradients and some noise, which compresses like a photograph.
std::vector<std::uint8_t> photo_jpeg(int w, int h, int quality = 92, int channels = 3);

}  // namespace tavotest
