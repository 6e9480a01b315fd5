/*
 * Turns JPEG and PNG files into image objects of a PDF and can build a new document with one
 * picture per page. The frame header decides the path of a JPEG: one that PDF can show directly is
 * stored untouched, another is decoded, re-encoded as PNG and sent down the same path as a PNG
 * file. Expected failures travel back as a message in the result instead of an exception. The page
 * builder turns such a message into an error naming the picture, counted from 1, so one bad
 * picture means no document.
 */
#include "from_images.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "export.hpp"
#include "fill_sign.hpp"
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"

namespace tavocore::from_images {
namespace {

// The image writer's own limit; a JPEG that has to be decoded is refused at the same
// size before its samples are allocated.
constexpr std::uint64_t kMaxDecodedPixels = 25'000'000;

// Big-endian, as JPEG stores its numbers: 01 40 gives 320. There is no bounds check, so the caller
// must know that at + 1 lies inside the data.
std::uint32_t be16(ByteSpan b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

bool start_of_frame(std::uint8_t marker) {
    // Of C0 to CF, three are no frame headers: C4 carries Huffman tables, C8 is reserved and CC
    // carries arithmetic coding conditions.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_png(ByteSpan b) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() >= 8 && std::equal(signature.begin(), signature.end(), b.begin());
}

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }

// The dictionary is written from the frame header alone, without decoding. It states 8 bits and
// gray or RGB, so the frame must have 8-bit samples and one or three components, which picture
// checks first.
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
        // Filled with 255 so that the alpha bytes, which the loop below doesn't touch, make the
        // picture opaque.
        geometry::RgbaBitmap rgba{pixels.width, pixels.height,
                                  std::vector<std::uint8_t>(std::size_t{pixels.width} * pixels.height * 4, 255)};
        const std::size_t count = std::size_t{pixels.width} * pixels.height;
        for (std::size_t i = 0; i < count; ++i) {
            // A single gray sample is repeated for red, green and blue.
            for (int c = 0; c < 3; ++c)
                rgba.rgba[i * 4 + static_cast<std::size_t>(c)] =
                    pixels.channels == 1 ? pixels.samples[i] : pixels.samples[i * 3 + static_cast<std::size_t>(c)];
        }
        // Caught separately so that a failure of the PNG writer isn't reported as an unreadable
        // JPEG.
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

// Walks the markers to the frame header.
std::optional<JpegFrame> jpeg_frame(ByteSpan b) {
    if (b.size() < 12 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t p = 2;
    while (true) {
        // p + 9 is the furthest byte read in this round, the component count, so this one check
        // covers the reads below.
        if (p + 9 >= b.size() || b[p] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[p + 1];
        // A marker may be preceded by extra FF bytes, which are skipped one at a time.
        if (marker == 0xFF) {
            ++p;
            continue;
        }
        // Counted from the marker's FF, the precision is at 4, the height at 5, the width at 7 and
        // the component count at 9. Height comes before width.
        if (start_of_frame(marker)) return JpegFrame{b[p + 4], be16(b, p + 7), be16(b, p + 5), b[p + 9]};
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20. Each step moves forward by at least 2, so the loop ends.
        p += 2 + be16(b, p + 2);
    }
}

// The content decides and not a file name. Data that starts as a JPEG but has no frame header that
// can be reached gets the same message as an unknown format.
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
        // A missing, negative or too large dimension reads as 0; the range is checked before the
        // value is narrowed to 32 bits.
        if (!v.isInteger() || !v.getValueAsInt(n) || n < 0 || n > 0xFFFFFFFFLL) return 0;
        return static_cast<std::uint32_t>(n);
    };
    return Picture{object, dimension("/Width"), dimension("/Height")};
}

}  // namespace tavocore::from_images

namespace tavocore::from_images {

Bytes pdf_from_images(const std::vector<Bytes>& images, float page_width, float page_height, float margin) {
    if (images.empty()) throw CoreError::invalid_input("no pictures");
    // NaN fails the comparisons, but infinity passes them, hence the separate tests.
    const bool usable = page_width > 0 && page_height > 0 && margin >= 0 && std::isfinite(page_width) &&
                        std::isfinite(page_height) && std::isfinite(margin);
    if (!usable) throw CoreError::invalid_input("the page size must be positive");
    // The order of the two sizes given doesn't matter, because each picture picks its own
    // orientation. A square picture gets a portrait page.
    const float short_side = std::min(page_width, page_height);
    const float long_side = std::max(page_width, page_height);

    auto qpdf = std::make_unique<QPDF>();
    qpdf->emptyPDF();
    incremental::Document doc(std::move(qpdf), {});
    QPDF& pdf = doc.pdf();
    return incremental::object_model([&] {
        QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
        QPDFObjectHandle kids = QPDFObjectHandle::newArray();
        for (std::size_t n = 0; n < images.size(); ++n) {
            PictureResult added = picture(doc, images[n]);
            if (const auto* why = std::get_if<std::string>(&added))
                throw CoreError::invalid_input("picture " + std::to_string(n + 1) + ": " + *why);
            const Picture& p = std::get<Picture>(added);
            const bool landscape = p.width > p.height;
            const float w = landscape ? long_side : short_side;
            const float h = landscape ? short_side : long_side;
            // A margin that uses up the page still leaves one unit, so the scale can't turn zero
            // or negative.
            const float room_x = std::max(w - 2 * margin, 1.0f);
            const float room_y = std::max(h - 2 * margin, 1.0f);
            // The smaller ratio lets the whole picture fit. For 800 x 600 pixels, a 595 x 842 page
            // and margin 20, the page is 842 x 595 and the room 802 x 555, so s is 0.925 and the
            // picture 740 x 555, placed at x 51, y 20.
            const float s = std::min(room_x / static_cast<float>(p.width), room_y / static_cast<float>(p.height));
            const float dw = static_cast<float>(p.width) * s;
            const float dh = static_cast<float>(p.height) * s;
            const float x = (w - dw) / 2;
            const float y = (h - dh) / 2;
            auto number = [](float v) { return text_format::fixed_number(v, 3); };
            // An image is drawn into the unit square, so the matrix holds its full size on the
            // page and the lower left corner.
            const std::string content =
                "q " + number(dw) + " 0 0 " + number(dh) + " " + number(x) + " " + number(y) + " cm /Im0 Do Q";

            QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
            page.replaceKey("/Parent", tree);
            page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                             QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                             QPDFObjectHandle::newReal(w, 3), QPDFObjectHandle::newReal(h, 3)}));
            page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", pdf.getObject(p.object));
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            page.replaceKey("/Resources", resources);
            kids.appendItem(page);
        }
        // Set once after the loop. A picture that fails throws before this point, so Count matches
        // the number of kids.
        tree.replaceKey("/Kids", kids);
        tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(images.size())));
        return incremental::write(pdf, "1.7");
    });
}

}  // namespace tavocore::from_images
