/*
 * Builds small JPEG and PNG files in memory, so tests need no picture files on disk. The two JPEG
 * makers fill an interleaved sample buffer, rows from the top, and hand it to one shared encoder,
 * which must get exactly w × h × components bytes. The PNG maker drives libpng directly, with a
 * callback that appends each piece to the result. The output depends only on the arguments and the
 * libraries, since even the noise comes from a fixed seed.
 */
#include "support/picture_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <png.h>
#include <stdexcept>

namespace tavotest {
namespace {

// libjpeg's standard error manager, used here, ends the process on a fatal error instead of
// returning, so a bad size or component count never reaches the caller as an exception.
std::vector<std::uint8_t> encode(int w, int h, int components, J_COLOR_SPACE space,
                                 const std::vector<std::uint8_t>& samples, bool progressive, int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // With a null `data`, libjpeg allocates the buffer and grows it as needed. Pointer and size
    // are final only after jpeg_finish_compress, and the buffer is then ours to release with
    // free().
    jpeg_mem_dest(&cinfo, &data, &size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults are chosen from in_color_space, so that must be set before this call, and the
    // marker, quality and progression settings after it, or they would be overwritten.
    jpeg_set_defaults(&cinfo);
    if (space == JCS_CMYK) cinfo.write_Adobe_marker = TRUE;
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes a non-const row pointer but only reads through it when compressing.
        auto* row = const_cast<JSAMPROW>(samples.data() + std::size_t{cinfo.next_scanline} * w * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> out(data, data + size);
    std::free(data);
    return out;
}

}  // namespace

std::vector<std::uint8_t> make_jpeg(int w, int h, JpegModel model, std::vector<std::uint8_t> color,
                                    bool progressive, int quality) {
    const int components = model == JpegModel::gray ? 1 : model == JpegModel::rgb ? 3 : 4;
    // Checked before the inversion and the fill, because the encoder reads rows by component count
    // and would run past a shorter buffer.
    if (static_cast<int>(color.size()) != components) throw std::invalid_argument("colour has the wrong size");
    // Adobe's CMYK JPEGs hold 255 minus each ink.
    if (model == JpegModel::cmyk)
        for (auto& c : color) c = static_cast<std::uint8_t>(255 - c);
    std::vector<std::uint8_t> samples;
    samples.reserve(std::size_t(w) * h * components);
    for (int i = 0; i < w * h; ++i) samples.insert(samples.end(), color.begin(), color.end());
    const J_COLOR_SPACE space = model == JpegModel::gray ? JCS_GRAYSCALE : model == JpegModel::rgb ? JCS_RGB : JCS_CMYK;
    return encode(w, h, components, space, samples, progressive, quality);
}

std::vector<std::uint8_t> photo_jpeg(int w, int h, int quality, int channels) {
    std::vector<std::uint8_t> samples(std::size_t(w) * h * channels);
    std::uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A linear congruential step that wraps at 32 bits. Its top four bits give 0 to 15, so
            // the jitter is -8 to 7, the same for each channel of a pixel.
            noise = noise * 1664525u + 1013904223u;
            const int jitter = static_cast<int>(noise >> 28) - 8;
            for (int c = 0; c < channels; ++c) {
                // Two ramps plus a 37 × 29 checkerboard of height 40, wrapped at 256. At x = y =
                // 50 in a 100 × 100 picture, channel 0 gets 48 + 90 + 0 = 138 before jitter. The
                // jitter comes after the wrap, so the sum can leave 0 to 255 and is clamped below.
                int v = (x * (97 + 40 * c) / w + y * (181 - 50 * c) / h + ((x / 37 + y / 29) % 2) * 40) % 256 + jitter;
                samples[(std::size_t(y) * w + x) * channels + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return encode(w, h, channels, channels == 1 ? JCS_GRAYSCALE : JCS_RGB, samples, false, quality);
}

std::vector<std::uint8_t> make_png16(int w, int h, std::vector<std::uint16_t> pixel, bool interlaced) {
    static constexpr int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};
    if (pixel.empty() || pixel.size() > 4) throw std::invalid_argument("1 to 4 samples");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + size);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 16,
                 types[pixel.size() - 1], interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    std::vector<std::uint8_t> row;
    for (int x = 0; x < w; ++x)
        for (auto v : pixel) {
            row.push_back(static_cast<std::uint8_t>(v >> 8));
            row.push_back(static_cast<std::uint8_t>(v & 0xff));
        }
    // All rows are alike, so every row pointer names the same buffer. png_write_image runs the
    // seven Adam7 passes itself when the picture is interlaced.
    std::vector<png_bytep> rows(static_cast<std::size_t>(h), row.data());
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace tavotest
