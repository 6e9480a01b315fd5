/*
 * Builds small PDFs in memory, compresses them and checks which pictures shrink, get re-encoded or
 * stay as they were. A fixture puts one picture on one page and serializes the document without
 * touching its streams; the bytes then go through compress::compress and the output is reopened,
 * so expectations are read from the file a user would get. Some checks skip that round trip and
 * query compress::read, components or longest_page_side on the open document. Expected sizes come
 * from the longest page side: points / 72 × dpi gives the pixel target for the picture's longer
 * side, which is the width in these cases.
 */
#include "compress.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "export.hpp"
#include "security.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/picture_fixtures.hpp"

using namespace tavocore;
using compress::CompressOptions;
using tavotest::JpegModel;

namespace {

// Produces a zlib stream, the format /FlateDecode expects. The buffer starts at zlib's worst-case
// size; compress2 then overwrites `size` with the length really used, and the resize drops the
// unused tail.
Bytes deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Gray or RGB samples of a gradient with noise, which compress like a scan.
Bytes gradient(std::uint32_t w, std::uint32_t h, int channels) {
    // Widening w first makes the product a size_t, so large pictures don't wrap at 32 bits.
    Bytes out(std::size_t{w} * h * channels);
    // A fixed seed makes the samples repeatable: the same arguments give the same bytes in every
    // run.
    std::uint32_t noise = 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                // Samples are interleaved, row by row. The shift keeps the top four bits of the
                // noise, so it adds 0 to 15: with w = 300, the pixel x = 150, y = 10 in channel 1
                // is 100 + 10 + 40 plus noise, 150 to 165. The modulo wraps larger sums.
                out[(std::size_t{y} * w + x) * channels + c] =
                    static_cast<std::uint8_t>((x * 200 / w + y + c * 40 + (noise >> 28)) % 256);
            }
    return out;
}

// A one-page document of w × h points showing one picture made of `data` and the
// dictionary entries in `dict` (PDF syntax, without the stream's own keys).
struct PictureDoc {
    QPDF pdf;
    // A handle into `pdf`, not a copy: changes made through it show up in the next bytes() call.
    QPDFObjectHandle image;

    PictureDoc(float w, float h, const Bytes& data, const std::string& dict, const std::string& version = "1.4") {
        pdf.emptyPDF();
        pdf.getTrailer();
        // The data is stored as already encoded, so `dict` must name the /Filter that matches it,
        // or none for plain samples.
        image = QPDFObjectHandle::newStream(&pdf, std::string(data.begin(), data.end()));
        image.replaceDict(QPDFObjectHandle::parse(&pdf, "<< /Type /XObject /Subtype /Image " + dict + " >>"));
        // Parsing with the owning document is what lets the "n g R" reference to the picture
        // resolve. The page size comes from w and h alone.
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(&pdf,
            "<< /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
            "] /Resources << /XObject << /Im0 " + image.getObjGen().unparse(' ') + " R >> >> >>"));
        // The picture is drawn 100 × 100 points whatever the page size. The expected sizes don't
        // depend on that: on a 72-point page at 100 dpi the target is 100 pixels, not the 139 that
        // 100 points would give.
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "q 100 0 0 100 0 0 cm /Im0 Do Q"));
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
        this->version = version;
    }
    std::string version;
    // Written with its streams as they are, at least at `version`.
    Bytes bytes() {
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // Together with the decode level below, this keeps qpdf from re-encoding streams, so a
        // test can compare the picture's raw bytes before and after compression.
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setMinimumPDFVersion(version);
        // A fixed /ID makes repeated writes of the same document comparable.
        writer.setStaticID(true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
    }
};

// Holds the reopened output. The document must stay alive while handles from image() are in use,
// because they point into it.
struct Result {
    std::shared_ptr<QPDF> pdf;
    QPDFObjectHandle image() {
        auto page = pdf->getAllPages().at(0);
        return page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
    }
    std::pair<long long, long long> size() {
        return {image().getDict().getKey("/Width").getIntValue(), image().getDict().getKey("/Height").getIntValue()};
    }
    // A filter that isn't a single name comes back as PDF syntax, so an array or a missing filter
    // (null) shows up in the failure message instead of raising a type error.
    std::string filter() {
        auto f = image().getDict().getKey("/Filter");
        return f.isName() ? f.getName() : f.unparse();
    }
};

Result compressed(const Bytes& pdf, float dpi, std::uint8_t quality = 60) {
    return {tavotest::open_qpdf(compress::compress(pdf, {dpi, quality}))};
}

}  // namespace

TEST(Compress, JpegShrinksToTheTargetSize) {
    // Letter at 150 dpi: the target is 792 / 72 × 150 = 1650 pixels.
    PictureDoc doc(612, 792, tavotest::make_jpeg(4000, 3000, JpegModel::rgb, {120, 80, 200}),
                   "/Width 4000 /Height 3000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
    Result r = compressed(doc.bytes(), 150);
    // The height keeps the aspect ratio: 3000 × 1650 / 4000 = 1237.5, rounded to 1238.
    EXPECT_EQ(r.size(), std::make_pair(1650LL, 1238LL));
    EXPECT_EQ(r.filter(), "/DCTDecode");
    auto raw = r.image().getRawStreamData();
    // The dictionary could claim a size the JPEG doesn't have, so the encoded data is decoded and
    // measured too.
    const auto decoded = tavotest::decode_jpeg(Bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize()));
    EXPECT_EQ(std::make_pair(decoded.width, decoded.height), std::make_pair(1650u, 1238u));
    // JPEG is lossy, so the flat blue of 200 is only expected to come back within 6.
    EXPECT_NEAR(decoded.at(800, 600)[2], 200, 6);
    // The input was written as 1.4; object streams need at least 1.5.
    EXPECT_EQ(r.pdf->getPDFVersion(), "1.5");
}

TEST(Compress, WhichPicturesChangeAndHow) {
    // A 72-point page: the target in pixels is the dpi.
    const std::string rgb = "/ColorSpace /DeviceRGB /BitsPerComponent 8 ";
    struct Case {
        const char* what;
        std::uint32_t w, h;
        bool jpeg;
        int jpeg_quality;  // of the stored JPEG
        float dpi;
        // Expected width and height after compression. In the first case 300 × 200 at 100 dpi
        // becomes 100 wide and 200 / 3 = 66.7, so 67, high.
        std::pair<long long, long long> size;
        const char* filter;
    } cases[] = {
        {"raw shrinks, stays raw", 300, 200, false, 0, 100, {100, 67}, "/FlateDecode"},
        {"raw that fits stays", 80, 60, false, 0, 100, {80, 60}, "/FlateDecode"},
        {"scale 0.99 is not a shrink", 101, 50, false, 0, 100, {101, 50}, "/FlateDecode"},
        {"fitting JPEG re-encoded smaller", 330, 200, true, 98, 330, {330, 200}, "/DCTDecode"},
        {"lossless level leaves pictures", 300, 200, false, 0, 0, {300, 200}, "/FlateDecode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = c.jpeg ? tavotest::photo_jpeg(static_cast<int>(c.w), static_cast<int>(c.h), c.jpeg_quality)
                                  : deflated(gradient(c.w, c.h, 3));
        PictureDoc doc(72, 72, data,
                       "/Width " + std::to_string(c.w) + " /Height " + std::to_string(c.h) + " " + rgb + "/Filter " +
                           (c.jpeg ? "/DCTDecode" : "/FlateDecode"));
        const Bytes input = doc.bytes();
        Result r = compressed(input, c.dpi);
        EXPECT_EQ(r.size(), c.size);
        EXPECT_EQ(r.filter(), c.filter);
        auto raw = r.image().getRawStreamData();
        // Compares the encoded stream, not the samples, so a picture decoded and deflated again
        // without resizing could also be noticed.
        const bool unchanged = Bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize()) == data;
        // A raw picture of unchanged size must keep its exact bytes, while the fitting JPEG keeps
        // its size but gets new data. The extra parentheses stop the macro from splitting its
        // arguments at the comma inside the template argument list.
        EXPECT_EQ(unchanged, (c.size == std::pair<long long, long long>(c.w, c.h) && !c.jpeg));
        if (!c.jpeg) {
            // Three bytes per pixel: 100 × 67 must decode to 20100 bytes, so the data agrees with
            // the new dictionary.
            EXPECT_EQ(r.image().getStreamData(qpdf_dl_generalized)->getSize(), 3u * c.size.first * c.size.second);
        }
    }

    // A low-quality JPEG re-encoded at a high quality grows, so it stays.
    const Bytes poor = tavotest::photo_jpeg(330, 200, 10);
    PictureDoc doc(72, 72, poor, "/Width 330 /Height 200 " + rgb + "/Filter /DCTDecode");
    // At 330 dpi the target equals the width, so no resizing interferes and only the re-encoded
    // length decides.
    Result r = compressed(doc.bytes(), 330, 100);
    auto raw = r.image().getRawStreamData();
    EXPECT_EQ(Bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize()), poor);
}

TEST(Compress, QualityIsClamped) {
    PictureDoc doc(72, 72, tavotest::photo_jpeg(200, 100, 95),
                   "/Width 200 /Height 100 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
    const Bytes input = doc.bytes();
    // The pictures, not the files: a rewrite's /ID counts the seconds.
    auto picture = [&](std::uint8_t quality) {
        // At 50 dpi the 200-pixel picture must shrink, so it is encoded anew at the given quality.
        // The returned buffer is shared, so it outlives the temporary document.
        auto data = compressed(input, 50, quality).image().getRawStreamData();
        return Bytes(data->getBuffer(), data->getBuffer() + data->getSize());
    };
    // Values outside 1 to 100 act like the nearest end. The last check shows that quality has an
    // effect at all, without which the first two would prove nothing.
    EXPECT_EQ(picture(0), picture(1));
    EXPECT_EQ(picture(255), picture(100));
    EXPECT_NE(picture(1), picture(100));
}

TEST(Compress, PicturesLeftAlone) {
    // 800 bytes, exactly one 8-bit gray 40 × 20 picture. Several cases below size their data to
    // fit their dictionary, such as 1600 bytes for 16 bits and 3200 for CMYK, so the length isn't
    // what rules them out. The 40 × 21 case is the opposite: one row of data is missing.
    const Bytes gray = gradient(40, 20, 1);
    struct Case {
        const char* dict;
        Bytes data;
    } cases[] = {
        {"/ImageMask true /Width 40 /Height 20 /BitsPerComponent 1", Bytes(100)},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /Decode [1 0]", gray},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /Mask [0 10]", gray},
        {"/Width 40 /Height 20 /BitsPerComponent 4", Bytes(400)},
        {"/Width 40 /Height 20 /BitsPerComponent 16", Bytes(1600)},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", Bytes(3200)},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", gray},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /Filter /LZWDecode", gray},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /Filter /JPXDecode", gray},
        {"/Width 40 /Height 20 /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode]", deflated(deflated(gray))},
        {"/Width 40 /Height 21 /BitsPerComponent 8", gray},
        {"/Width 0 /Height 20 /BitsPerComponent 8", gray},
        {"/Width 20000 /Height 20000 /BitsPerComponent 8", gray},
    };
    for (const auto& c : cases) {
        PictureDoc doc(72, 72, c.data, c.dict);
        EXPECT_FALSE(compress::read(doc.pdf, doc.image)) << c.dict;
    }
    // A stream that decodes to far more than the picture holds is cut off, not read.
    PictureDoc bomb(72, 72, deflated(Bytes(5'000'000, 0)), "/Width 40 /Height 20 /BitsPerComponent 8 /Filter /FlateDecode");
    // The picture needs 40 × 20 = 800 bytes, but the stream inflates to 5,000,000.
    EXPECT_FALSE(compress::read(bomb.pdf, bomb.image));
    // What is read: gray without a colour space, an empty filter array, ICCBased with N 1.
    PictureDoc plain(72, 72, gray, "/Width 40 /Height 20 /BitsPerComponent 8 /Filter []");
    EXPECT_EQ(compress::read(plain.pdf, plain.image)->pixels.samples, gray);
    auto icc = QPDFObjectHandle::newStream(&plain.pdf, "");
    // The profile stream is empty, so the component count can only come from /N.
    icc.replaceDict(QPDFObjectHandle::parse("<< /N 1 >>"));
    EXPECT_EQ(compress::components(plain.pdf, QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                                   QPDFObjectHandle::newName("/ICCBased"), icc})),
              1);
}

// An RGB Flate picture of w × w·2/3 (or w × w) on a 72-point page, with a gray
// soft mask of mask_w × mask_h.
struct MaskedDoc : PictureDoc {
    QPDFObjectHandle mask;
    MaskedDoc(std::uint32_t w, std::uint32_t h, std::uint32_t mask_w, std::uint32_t mask_h)
        : PictureDoc(72, 72, deflated(gradient(w, h, 3)),
                     "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode") {
        // One byte per pixel, all mid-gray, stored without a filter.
        mask = QPDFObjectHandle::newStream(&pdf, std::string(std::size_t{mask_w} * mask_h, '\x80'));
        mask.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " + std::to_string(mask_w) +
                                                 " /Height " + std::to_string(mask_h) +
                                                 " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        // The picture refers to the same stream object that `mask` holds, so a test can edit the
        // mask later and serialize the document again.
        image.getDict().replaceKey("/SMask", mask);
    }
};

TEST(Compress, SoftMasksFollowTheirPicture) {
    MaskedDoc doc(300, 200, 300, 200);
    Result r = compressed(doc.bytes(), 100);
    EXPECT_EQ(r.size(), std::make_pair(100LL, 67LL));
    auto shrunk_mask = r.image().getDict().getKey("/SMask");
    EXPECT_EQ(shrunk_mask.getDict().getKey("/Width").getIntValue(), 100);
    // One gray byte per pixel, so the mask's data was resampled along with its dictionary.
    EXPECT_EQ(shrunk_mask.getStreamData(qpdf_dl_generalized)->getSize(), 100u * 67);

    // A 16-bit mask keeps the picture and itself as they were.
    doc.mask.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(16));
    Result kept = compressed(doc.bytes(), 100);
    EXPECT_EQ(kept.size(), std::make_pair(300LL, 200LL));
    // A picture that doesn't shrink leaves its mask alone, however large the mask.
    MaskedDoc small(50, 50, 500, 500);
    // The 50-pixel picture is below the 100-pixel target, and the picture alone decides: its
    // 500-pixel mask isn't measured against the target.
    Result alone = compressed(small.bytes(), 100);
    EXPECT_EQ(alone.image().getDict().getKey("/SMask").getDict().getKey("/Width").getIntValue(), 500);
}

TEST(Compress, PageSidesAndVersions) {
    PictureDoc doc(612, 792, Bytes{1}, "/Width 1 /Height 1 /BitsPerComponent 8");
    EXPECT_EQ(compress::longest_page_side(doc.pdf), 792);
    // An unreadable MediaBox counts as none: 11 inches.
    auto page = doc.pdf.getAllPages()[0];
    // A rectangle needs four numbers; this one has three.
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 612]"));
    EXPECT_EQ(compress::longest_page_side(doc.pdf), 0);
    PictureDoc boxless(72, 72, deflated(gradient(330, 220, 3)),
                       "/Width 330 /Height 220 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode");
    auto boxless_page = boxless.pdf.getAllPages()[0];
    boxless_page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 /Big 72]"));
    // With 11 inches assumed, 10 dpi gives a target of 110 pixels, and the height becomes 220 / 3
    // = 73.3, so 73.
    EXPECT_EQ(compressed(boxless.bytes(), 10).size(), std::make_pair(110LL, 73LL));

    PictureDoc newer(72, 72, Bytes{1}, "/Width 1 /Height 1 /BitsPerComponent 8", "1.7");
    // Highly repetitive content makes the rewrite smaller than the input, so the version is read
    // from a rewritten file and not from the input handed back.
    const Bytes content(20000, 'x');
    auto newer_page = newer.pdf.getAllPages()[0];
    newer_page.replaceKey("/Contents", QPDFObjectHandle::newStream(&newer.pdf, std::string(content.begin(), content.end())));
    // The minimum for object streams must not lower a version that is already higher.
    EXPECT_EQ(compressed(newer.bytes(), 0).pdf->getPDFVersion(), "1.7");
}

TEST(Compress, StreamsAndTheNeverLargerRule) {
    // Uncompressed content: compressed, written with object streams, pictures untouched.
    std::vector<tavotest::PageSpec> pages;
    // The 2000 spaces per page change nothing visible but leave plenty to compress.
    for (int i = 0; i < 20; ++i) pages.push_back({612, 792, std::string(2000, ' ') + "BT /F1 12 Tf 72 700 Td (page) Tj ET"});
    const Bytes made = tavotest::make_pdf(pages);
    auto opened = tavotest::open_qpdf(made);
    const Bytes uncompressed = tavotest::write_qpdf(*opened, {false, false, false});
    const Bytes smaller = compress::compress(uncompressed, {0, 85});
    EXPECT_LT(smaller.size(), uncompressed.size());
    // Dictionaries of object and cross-reference streams stand uncompressed in the file, so a
    // plain text search finds their types.
    const std::string text(smaller.begin(), smaller.end());
    EXPECT_NE(text.find("/ObjStm"), std::string::npos);
    EXPECT_NE(text.find("/XRef"), std::string::npos);
    auto result = tavotest::open_qpdf(smaller);
    auto first = result->getAllPages()[0];
    EXPECT_EQ(first.getKey("/Contents").getDict().getKey("/Filter").getName(), "/FlateDecode");
    EXPECT_EQ(tavotest::page_count(smaller), 20);
    // Compressing that again gains nothing: the same bytes come back.
    EXPECT_EQ(compress::compress(smaller, {0, 85}), smaller);
    EXPECT_EQ(compress::compress(smaller, {150, 60}), smaller);

    // rfind with position 0 matches only at the start, so this checks the prefix of the message
    // and leaves qpdf's own wording free.
    EXPECT_EQ(tavotest::error_of([] { compress::compress(Bytes{'%', 'P'}, {0, 0}); }).rfind("PDF error: qpdf: ", 0), 0u);
}
