/*
 * Renders a PDF page to PNG or JPEG bytes and converts between pixel buffers and those formats
 * with libpng and libjpeg. The calling functions keep the output and a CodecState in their own
 * frame and hand both to a reader or writer that arms setjmp; a library error copies its text into
 * the state, jumps back, destroys the codec and returns false, which the caller turns into a
 * CoreError. page_image sits on top: it checks the resolution and the page, renders through PDFium
 * and passes the bitmap to one of the encoders.
 */
#include "export.hpp"

#include <png.h>
#include <zlib.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "forms.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"

namespace tavocore::export_ {

namespace {

// The codecs report errors by longjmp, so the frames they jump over hold only plain
// values; everything with a destructor lives in the caller's frame.
struct CodecState {
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200] = {};
    Bytes* out = nullptr;
    Bytes scratch;
    ByteSpan in;
    std::size_t read = 0;
};

// Copies the text, cut to the buffer and terminated, because jpeg_failed passes a local array that
// is gone after the jump.
void note(CodecState* state, const char* text) {
    std::snprintf(state->message, sizeof state->message, "%s", text ? text : "unknown error");
}

// --- PNG ---------------------------------------------------------------------

[[noreturn]] void png_failed(png_structp png, png_const_charp text) {
    auto* state = static_cast<CodecState*>(png_get_error_ptr(png));
    note(state, text);
    std::longjmp(state->jump, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// A C++ exception must not unwind through libpng's C frames, so a failed insert is caught here and
// reported as a libpng error instead.
void png_append(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<CodecState*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        state->out->insert(state->out->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    // Raised after the catch block has ended, so the longjmp doesn't leave an exception half
    // handled.
    if (!grown) png_error(png, "out of memory");
}

// The output is memory, so there is nothing to flush; without a function here libpng would fall
// back to its own flush, which takes the io pointer for a FILE.
void png_flush_nothing(png_structp) {}

void png_take(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<CodecState*>(png_get_io_ptr(png));
    // libpng expects exactly `size` bytes or an error: with 100 bytes of input and 96 read, a
    // request for 8 exceeds the 4 left and fails before anything is copied.
    if (size > state->in.size() - state->read) png_error(png, "the file ends early");
    std::memcpy(data, state->in.data() + state->read, size);
    state->read += size;
}

// Samples as stored, 16-bit ones scaled to 8 bits, expanded to RGBA.
bool read_png(std::uint64_t max_pixels, CodecState* state, geometry::RgbaBitmap* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, png_failed, png_quiet);
    if (!png) {
        note(state, "couldn't start the decoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Armed before the calls that can fail; a library error returns here a second time with a
    // nonzero value, and both structs are released.
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (!info) png_error(png, "couldn't start the decoder");
    png_set_read_fn(png, state, png_take);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Widened to 64 bits, because 65536 × 65536 would wrap to 0 in 32 bits; checked before the
    // pixel buffer is allocated.
    if (std::uint64_t{width} * height > max_pixels) png_error(png, "the picture is too large");
    // These four requests bring palette, low-bit gray, transparent and 16-bit pictures to one
    // layout of four bytes a pixel; a picture without transparency gets alpha 0xff.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    // Gives 7 for an Adam7 picture and 1 otherwise; it has to be asked before png_read_update_info
    // fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The rows below are written width × 4 bytes apart, so a different row size must stop the
    // decode here.
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected sample layout");
    out->width = width;
    out->height = height;
    out->rgba.resize(std::size_t{width} * height * 4);
    // Each pass gets the same rows again, because an interlaced picture fills in further pixels of
    // what earlier passes left there.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 row = 0; row < height; ++row)
            png_read_row(png, out->rgba.data() + std::size_t{row} * width * 4, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Page renders are mostly long runs of one colour, which zlib finds unfiltered: a low
// level without filters gives smaller files than the adaptive filters at level 6 in
// under a quarter of the time (measured with core/bench/export_bench).
constexpr int kPngLevel = 3;

// 8-bit samples, 1 (gray), 3 (RGB) or 4 (RGBA) channels, rows from the top.
struct PngInput {
    const std::uint8_t* data;
    std::uint32_t width;
    std::uint32_t height;
    int channels;
};

bool write_png(const PngInput& input, CodecState* state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, png_failed, png_quiet);
    if (!png) {
        note(state, "couldn't start the encoder");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(state->jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (!info) png_error(png, "couldn't start the encoder");
    png_set_write_fn(png, state, png_append, png_flush_nothing);
    // libpng's default limit is a million pixels a side; this raises it to 2³¹ − 1, the largest
    // side PNG allows.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_compression_level(png, kPngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // Any count other than 1 or 3 is written as RGBA, so the caller must supply 4 bytes a pixel
    // then.
    const int type = input.channels == 1   ? PNG_COLOR_TYPE_GRAY
                     : input.channels == 3 ? PNG_COLOR_TYPE_RGB
                                           : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, input.width, input.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    const std::size_t stride = std::size_t{input.width} * static_cast<std::size_t>(input.channels);
    for (std::uint32_t row = 0; row < input.height; ++row)
        png_write_row(png, input.data + row * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// --- JPEG --------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr mgr;  // first, so the library's pointer is also ours
    CodecState* state;
};

[[noreturn]] void jpeg_failed(j_common_ptr cinfo) {
    // The cast holds because mgr is the first member of JpegError. The default error_exit would
    // end the process, and a plain return isn't allowed here, so the handler leaves by the jump.
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    note(err->state, text);
    std::longjmp(err->state->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

// The codec's errors end in a longjmp to state->jump; its warnings are dropped.
jpeg_error_mgr* errors_to(JpegError& err, CodecState* state) {
    err.state = state;
    // Fills in the whole table of handlers, so the two replacements have to come after it.
    jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_failed;
    err.mgr.output_message = jpeg_quiet;
    return &err.mgr;
}

struct JpegMemory {
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

// The samples to encode: rows of `stride` bytes holding `components` bytes a pixel.
struct JpegInput {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    int components = 0;
    J_COLOR_SPACE space = JCS_RGB;
};

bool write_jpeg(const JpegInput& input, int quality, CodecState* state, JpegMemory* memory) {
    // Zeroed, so jpeg_destroy_compress finds no memory manager to free when creation itself fails.
    jpeg_compress_struct cinfo{};
    JpegError err{};
    cinfo.err = errors_to(err, state);
    if (setjmp(state->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // A null pointer with size 0 makes the library allocate the buffer itself and enlarge it as
    // the output grows.
    jpeg_mem_dest(&cinfo, &memory->data, &memory->size);
    cinfo.image_width = input.width;
    cinfo.image_height = input.height;
    cinfo.input_components = input.components;
    cinfo.in_color_space = input.space;
    // The defaults depend on in_color_space, so the input is described first; the quality is set
    // afterwards because the defaults bring their own quantisation tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(input.data + cinfo.next_scanline * input.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

Bytes encode(const JpegInput& input, int quality) {
    CodecState state;
    JpegMemory memory;
    const bool ok = write_jpeg(input, std::clamp(quality, 1, 100), &state, &memory);
    // The library allocates the output with malloc.
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(memory.data, &std::free);
    if (!ok) throw CoreError::pdf(std::string("JPEG encode failed: ") + state.message);
    return Bytes(memory.data, memory.data + memory.size);
}

// The decoded frame's size and colour model, read before any sample is.
struct JpegFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    bool cmyk = false;
    bool inverted = false;  // Adobe's CMYK JPEGs store the inks inverted
};

// What a decode asks for: the pixel limit, whether CMYK turns into RGB, and the least
// size the decoder may scale the picture down to.
struct JpegRequest {
    std::uint64_t max_pixels = 0;
    bool cmyk_to_rgb = false;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
};

// The smallest DCT scaling M/8 that keeps both sides at least the least size.
unsigned scale_eighths(std::uint32_t width, std::uint32_t height, const JpegRequest& request) {
    if (request.min_width == 0 || request.min_height == 0) return 8;
    for (unsigned m = 1; m < 8; ++m) {
        // Sides are rounded up. For a 1000 × 600 frame and a least size of 300 × 200, 1/8 gives
        // 125 × 75, 2/8 gives 250 × 150 and 3/8 gives 375 × 225, so 3 is returned.
        const std::uint64_t w = (std::uint64_t{width} * m + 7) / 8, h = (std::uint64_t{height} * m + 7) / 8;
        if (w >= request.min_width && h >= request.min_height) return m;
    }
    // Also reached when the frame is smaller than the least size: the picture is never enlarged.
    return 8;
}

bool read_jpeg(ByteSpan jpeg, const JpegRequest& request, CodecState* state, ScaledJpeg* out) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = errors_to(err, state);
    if (setjmp(state->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    JpegFrame frame{cinfo.image_width, cinfo.image_height, cinfo.num_components};
    // libjpeg turns YCbCr into RGB and YCCK into CMYK, but not CMYK into RGB; that last step is
    // done row by row below.
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: cinfo.out_color_space = JCS_GRAYSCALE; break;
        case JCS_RGB:
        case JCS_YCbCr: cinfo.out_color_space = JCS_RGB; break;
        case JCS_CMYK:
        case JCS_YCCK:
            frame.cmyk = true;
            frame.inverted = cinfo.saw_Adobe_marker;
            cinfo.out_color_space = JCS_CMYK;
            break;
        default: break;
    }
    if (frame.cmyk && !request.cmyk_to_rgb) {
        note(state, "CMYK pictures are not decoded here");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!frame.cmyk && cinfo.out_color_space != JCS_GRAYSCALE && cinfo.out_color_space != JCS_RGB) {
        note(state, "unsupported colour model");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Checked on the full frame, before scaling, so a small requested size doesn't let a larger
    // picture through.
    if (std::uint64_t{frame.width} * frame.height > request.max_pixels) {
        std::snprintf(state->message, sizeof state->message, "a %u × %u picture is too large",
                      static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out->frame_width = frame.width;
    out->frame_height = frame.height;
    // Must be set between reading the header and jpeg_start_decompress, which works out the output
    // size from it.
    cinfo.scale_num = scale_eighths(frame.width, frame.height, request);
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    const int decoded = cinfo.output_components;
    Pixels* pixels = &out->pixels;
    pixels->width = cinfo.output_width;
    pixels->height = cinfo.output_height;
    pixels->channels = frame.cmyk ? 3 : decoded;
    // The vectors are sized before any row is read, so a longjmp leaves nothing
    // half-built in this frame.
    pixels->samples.resize(std::size_t{pixels->width} * pixels->height * static_cast<std::size_t>(pixels->channels));
    std::vector<std::uint8_t>& cmyk_row = state->scratch;
    cmyk_row.resize(std::size_t{pixels->width} * static_cast<std::size_t>(decoded));
    const std::size_t stride = std::size_t{pixels->width} * static_cast<std::size_t>(pixels->channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* target = pixels->samples.data() + cinfo.output_scanline * stride;
        // A CMYK row has four bytes a pixel and the target three, so it goes through the scratch
        // row.
        JSAMPROW row = frame.cmyk ? cmyk_row.data() : target;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (!frame.cmyk) continue;
        for (std::uint32_t x = 0; x < pixels->width; ++x) {
            const std::uint8_t* ink = &cmyk_row[std::size_t{x} * 4];
            // Stored inverted, each value is already 255 minus the ink.
            auto level = [&](int i) {
                // Each colour is the light that its own ink and black both let through, rounded:
                // stored inverted, 200 with black 100 gives (20000 + 127) / 255 = 78.
                const unsigned c = frame.inverted ? ink[i] : 255u - ink[i];
                const unsigned k = frame.inverted ? ink[3] : 255u - ink[3];
                return static_cast<std::uint8_t>((c * k + 127) / 255);
            };
            for (int i = 0; i < 3; ++i) target[std::size_t{x} * 3 + static_cast<std::size_t>(i)] = level(i);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

namespace {

Bytes encode_png(const PngInput& input) {
    Bytes out;
    CodecState state;
    state.out = &out;
    if (!write_png(input, &state)) throw CoreError::pdf(std::string("PNG encode failed: ") + state.message);
    return out;
}

}  // namespace

Bytes encode_png(const geometry::RgbaBitmap& bitmap) {
    return encode_png(PngInput{bitmap.rgba.data(), bitmap.width, bitmap.height, 4});
}

Bytes encode_png(const Pixels& pixels) {
    return encode_png(PngInput{pixels.samples.data(), pixels.width, pixels.height, pixels.channels});
}

Bytes encode_jpeg(const geometry::RgbaBitmap& bitmap, int quality) {
    // The fourth byte, alpha, is skipped.
    return encode({bitmap.rgba.data(), bitmap.width, bitmap.height, std::size_t{bitmap.width} * 4, 4, JCS_EXT_RGBX},
                  quality);
}

// Anything but one channel is encoded as RGB, so the samples must then be packed three bytes a
// pixel.
Bytes encode_jpeg(const Pixels& pixels, int quality) {
    const bool gray = pixels.channels == 1;
    return encode({pixels.samples.data(), pixels.width, pixels.height,
                   std::size_t{pixels.width} * static_cast<std::size_t>(pixels.channels), gray ? 1 : 3,
                   gray ? JCS_GRAYSCALE : JCS_RGB},
                  quality);
}

geometry::RgbaBitmap decode_png(ByteSpan png, std::uint64_t max_pixels) {
    CodecState state;
    state.in = png;
    geometry::RgbaBitmap out;
    if (!read_png(max_pixels, &state, &out)) throw CoreError::invalid_input(std::string("not a PNG image: ") + state.message);
    return out;
}

Pixels decode_jpeg(ByteSpan jpeg, std::uint64_t max_pixels, bool cmyk_to_rgb) {
    CodecState state;
    ScaledJpeg out;
    if (!read_jpeg(jpeg, {max_pixels, cmyk_to_rgb, 0, 0}, &state, &out)) throw CoreError::invalid_input(state.message);
    return std::move(out.pixels);
}

// cmyk_to_rgb is false here, so a CMYK picture is refused with an error, as ScaledJpeg promises
// gray or RGB.
ScaledJpeg decode_jpeg_scaled(ByteSpan jpeg, std::uint64_t max_pixels, std::uint32_t min_width,
                              std::uint32_t min_height) {
    CodecState state;
    ScaledJpeg out;
    if (!read_jpeg(jpeg, {max_pixels, false, min_width, min_height}, &state, &out))
        throw CoreError::invalid_input(state.message);
    return out;
}

Bytes page_image(ByteSpan pdf, std::uint32_t page_index, float dpi, const ExportFormat& format) {
    // Written as a negated range, so that NaN is rejected too.
    if (!(dpi >= 18.0f && dpi <= 1200.0f))
        throw CoreError::invalid_input(text_format::message_number(dpi) +
                                       " dpi is out of range (18\u20131200)");
    auto access = library::pdfium();
    const library::Pdfium& api = *access;
    // The locals are destroyed in reverse order: the page goes first, then the form environment,
    // then the document they belong to.
    auto doc = forms::open_for_drawing(access, pdf, page_index);
    const library::FormFill forms(api, doc.get());
    const std::string number = std::to_string(std::uint64_t{page_index} + 1);
    // PDFium takes the index as an int, so a larger value would turn negative in the cast.
    if (page_index > static_cast<std::uint32_t>(INT_MAX)) throw CoreError::invalid_input("no page " + number);
    auto page = library::load_page(api, doc.get(), static_cast<int>(page_index));
    if (!page) throw CoreError::invalid_input("no page " + number);

    const geometry::Rect box = geometry::visible_box(api, page.get());
    // Page units are 1/72 inch: at 150 dpi the scale is about 2.083, and a 612 × 792 page becomes
    // 1275 × 1650 pixels.
    const float s = dpi / 72.0f;
    auto too_large = [&] {
        return CoreError::invalid_input("page " + number + " is too large to export at " +
                                        text_format::message_number(dpi) + " dpi");
    };
    if (((box.width * s) * box.height) * s > static_cast<float>(geometry::kMaxBitmapPixels)) throw too_large();
    geometry::PixelSize size = geometry::rounded_size(box, s);
    // A very thin page can pass the product yet round to a huge side.
    if (size.pixels() > geometry::kMaxBitmapPixels) throw too_large();
    // The picture shows the page the way it is shown: quarter turns swap the sides.
    if (api.FPDFPage_GetRotation(page.get()) % 2 == 1) std::swap(size.width, size.height);
    const geometry::RgbaBitmap bitmap = geometry::render_pixels(api, page.get(), size, true, forms.handle());

    if (const auto* jpeg = std::get_if<Jpeg>(&format)) return encode_jpeg(bitmap, jpeg->quality);
    return encode_png(bitmap);
}

}  // namespace tavocore::export_
