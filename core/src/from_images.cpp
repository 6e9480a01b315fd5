#include "from_images.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <optional>

#include "export.hpp"
#include "fill_sign.hpp"
#include "lib/core_error.hpp"

namespace tavocore::from_images {
namespace {

// The image writer's own limit; a JPEG that has to be decoded is refused at the same
// size before its samples are allocated.
constexpr std::uint64_t kMaxDecodedPixels = 25'000'000;

struct JpegFrame {
    int precision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
};

std::uint32_t be16(ByteSpan b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

bool start_of_frame(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers to the frame header; nothing when the data don't read as JPEG.
std::optional<JpegFrame> jpeg_frame(ByteSpan b) {
    if (b.size() < 12 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t p = 2;
    while (true) {
        if (p + 9 >= b.size() || b[p] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[p + 1];
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        if (start_of_frame(marker)) return JpegFrame{b[p + 4], be16(b, p + 7), be16(b, p + 5), b[p + 9]};
        p += 2 + be16(b, p + 2);
    }
}

bool is_png(ByteSpan b) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::equal(signature.begin(), signature.end(), b.begin());
}

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }

Picture stored_jpeg(incremental::Document& doc, ByteSpan bytes, const JpegFrame& frame) {
    auto stream = QPDFObjectHandle::newStream(&doc.pdf());
    stream.replaceStreamData(std::string(bytes.begin(), bytes.end()), name("/DCTDecode"), QPDFObjectHandle::newNull());
    auto dict = stream.getDict();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(frame.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(frame.height));
    dict.replaceKey("/ColorSpace", name(frame.components == 1 ? "/DeviceGray" : "/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return {stream.getObjGen(), frame.width, frame.height};
}

// A JPEG that can't be stored as it is (CMYK, 12-bit, …) decoded and re-encoded as PNG.
PictureResult converted_jpeg(incremental::Document& doc, ByteSpan bytes) {
    Bytes png;
    try {
        const auto pixels = export_::decode_jpeg(bytes, kMaxDecodedPixels, true);
        geometry::RgbaBitmap rgba{pixels.width, pixels.height,
                                  std::vector<std::uint8_t>(std::size_t{pixels.width} * pixels.height * 4, 255)};
        const std::size_t count = std::size_t{pixels.width} * pixels.height;
        for (std::size_t i = 0; i < count; ++i) {
            for (int c = 0; c < 3; ++c)
                rgba.rgba[i * 4 + static_cast<std::size_t>(c)] =
                    pixels.channels == 1 ? pixels.samples[i] : pixels.samples[i * 3 + static_cast<std::size_t>(c)];
        }
        try {
            png = export_::encode_png(rgba);
        } catch (const CoreError& e) {
            return e.message();
        }
    } catch (const CoreError& e) {
        return "not a readable JPEG: " + e.message();
    }
    return png_picture(doc, png);
}

}  // namespace

PictureResult picture(incremental::Document& doc, ByteSpan bytes) {
    if (auto frame = jpeg_frame(bytes)) {
        const bool storable = frame->precision == 8 && (frame->components == 1 || frame->components == 3) &&
                              frame->width > 0 && frame->height > 0;
        try {
            if (storable) return stored_jpeg(doc, bytes, *frame);
        } catch (const std::exception& e) {
            return incremental::object_model_error(e).message();
        }
        return converted_jpeg(doc, bytes);
    }
    if (is_png(bytes)) return png_picture(doc, bytes);
    return std::string("only JPEG and PNG pictures can be placed");
}

PictureResult png_picture(incremental::Document& doc, ByteSpan png) {
    QPDFObjGen object;
    try {
        object = fill_sign::image_xobject(doc, png);
    } catch (const CoreError& e) {
        return e.display();
    }
    auto dict = doc.pdf().getObject(object).getDict();
    auto dimension = [&](const char* key) -> std::uint32_t {
        auto v = dict.getKey(key);
        long long n = 0;
        if (!v.isInteger() || !v.getValueAsInt(n) || n < 0 || n > 0xFFFFFFFFLL) return 0;
        return static_cast<std::uint32_t>(n);
    };
    return Picture{object, dimension("/Width"), dimension("/Height")};
}

}  // namespace tavocore::from_images
