/*
 * The tests hand small generated JPEG, PNG and broken inputs to the embedding call and to the
 * pictures-to-PDF call, then look at the resulting PDF objects through qpdf. Embedding returns
 * either a picture with its object id and size or a message, while building a whole PDF reports
 * trouble by throwing. Two kinds of stream reading run through the checks: raw data shows whether
 * a JPEG was stored untouched, and decoded data shows which samples a viewer would get. Placement
 * is checked by comparing the exact text of the page content.
 */
#include "from_images.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <array>
#include <cmath>

#include "annotations.hpp"
#include "pages.hpp"
#include "security.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/picture_fixtures.hpp"

using namespace tavocore;
using tavotest::JpegModel;

namespace {

// The marker bytes that open a baseline JPEG frame. Counted from the first of them, the height
// sits at offsets 5 and 6 and the width at 7 and 8, high byte first.
constexpr std::array<std::uint8_t, 2> kSof0{0xFF, 0xC0};

// An empty letter-size document to embed into. Members initialise in declaration order and doc is
// loaded from bytes, so bytes has to stay first.
struct Loaded {
    Bytes bytes = blank_document(612, 792);
    incremental::Document doc = security::load_plain(bytes);
    // Looks the picture up by its object id in the open document, so a test can inspect it without
    // saving first.
    QPDFObjectHandle object(const from_images::Picture& p) { return doc.pdf().getObject(p.object); }
};

// A missing key comes back from qpdf as a null object, so an absent or wrongly typed entry yields
// "" and shows up as a plain mismatch in the comparison.
std::string name_of(QPDFObjectHandle dict, const char* key) {
    auto v = dict.getKey(key);
    return v.isName() ? v.getName() : "";
}

}  // namespace

TEST(FromImages, StorableJpegsAreEmbeddedUnchanged) {
    struct Case {
        JpegModel model;
        // One value per colour component: three for RGB, one for gray, four for CMYK.
        std::vector<std::uint8_t> color;
        bool progressive;
        const char* space;
    } cases[] = {
        {JpegModel::rgb, {200, 30, 30}, false, "/DeviceRGB"},
        {JpegModel::gray, {90}, false, "/DeviceGray"},
        {JpegModel::rgb, {10, 200, 30}, true, "/DeviceRGB"},  // start of frame C2
    };
    for (const auto& c : cases) {
        // A new document for each case, so no case sees objects added by another.
        Loaded l;
        const Bytes jpeg = tavotest::make_jpeg(40, 25, c.model, c.color, c.progressive);
        auto result = from_images::picture(l.doc, jpeg);
        // The streamed message is evaluated only when the assertion fails, and then the result
        // holds the string; reading it otherwise would throw.
        ASSERT_TRUE(std::holds_alternative<from_images::Picture>(result)) << std::get<std::string>(result);
        const auto& p = std::get<from_images::Picture>(result);
        EXPECT_EQ(p.width, 40u);
        EXPECT_EQ(p.height, 25u);
        auto image = l.object(p);
        auto dict = image.getDict();
        EXPECT_EQ(name_of(dict, "/Filter"), "/DCTDecode");
        EXPECT_EQ(name_of(dict, "/ColorSpace"), c.space);
        EXPECT_EQ(name_of(dict, "/Subtype"), "/Image");
        EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 8);
        // Raw data is what the stream holds before the DCT filter is undone. Comparing it with the
        // input byte for byte catches re-encoding, which could leave the size and colour space
        // right and still lose quality.
        auto raw = image.getRawStreamData();
        EXPECT_EQ(Bytes(raw->getBuffer(), raw->getBuffer() + raw->getSize()), jpeg);
    }
}

TEST(FromImages, CmykJpegAndPngGoThroughTheImageWriter) {
    Loaded l;
    // Pure cyan ink reads back as green and blue at full strength.
    auto cyan = from_images::picture(l.doc, tavotest::make_jpeg(16, 8, JpegModel::cmyk, {255, 0, 0, 0}));
    ASSERT_TRUE(std::holds_alternative<from_images::Picture>(cyan)) << std::get<std::string>(cyan);
    auto image = l.object(std::get<from_images::Picture>(cyan));
    EXPECT_EQ(name_of(image.getDict(), "/Filter"), "/FlateDecode");
    EXPECT_EQ(name_of(image.getDict(), "/ColorSpace"), "/DeviceRGB");
    // Decoding undoes the Flate filter and leaves three bytes per pixel without row padding: 16 ×
    // 8 × 3 = 384.
    auto samples = image.getStreamData(qpdf_dl_generalized);
    ASSERT_EQ(samples->getSize(), 16u * 8 * 3);
    // JPEG is lossy, so each channel may miss its ideal value of 0 or 255 by up to 7.
    EXPECT_LT(samples->getBuffer()[0], 8);
    EXPECT_GT(samples->getBuffer()[1], 247);
    EXPECT_GT(samples->getBuffer()[2], 247);

    // The second picture goes into the document that already holds the first one.
    auto png = from_images::picture(l.doc, tavotest::red_png(7, 3));
    ASSERT_TRUE(std::holds_alternative<from_images::Picture>(png));
    EXPECT_EQ(std::get<from_images::Picture>(png).width, 7u);
    EXPECT_EQ(std::get<from_images::Picture>(png).height, 3u);
}

// An unusable picture is an ordinary result holding a message, not an exception, and the document
// must have as many objects afterwards as before.
TEST(FromImages, UnreadablePicturesSayWhyAndAddNothing) {
    // A CMYK picture has to be decoded to be stored as RGB, so damage behind an intact start comes
    // to light. Half of the file is cut away and 40 zero bytes take its place.
    Bytes broken_cmyk = tavotest::make_jpeg(16, 8, JpegModel::cmyk, {0, 0, 0, 255});
    broken_cmyk.resize(broken_cmyk.size() / 2);
    broken_cmyk.insert(broken_cmyk.end(), 40, 0x00);
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0};
    // The complete eight-byte PNG signature with nothing usable behind it. It is recognised as a
    // PNG and then fails in the reader, hence a different message from the one for an unknown
    // format.
    Bytes bad_png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
    // Starts like a JPEG, but the marker walk fails: treated as neither picture.
    const Bytes not_jpeg{0xFF, 0xD8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Frames that claim another size: none at all, and a CMYK one too large to decode.
    const auto resized = [](Bytes jpeg, std::uint16_t w, std::uint16_t h) {
        // Finds the start of the baseline frame. The input must contain that marker, since the
        // writes below count from the position found.
        const auto sof = std::search(jpeg.begin(), jpeg.end(), kSof0.begin(), kSof0.end()) - jpeg.begin();
        // Sizes are stored high byte first: a height of 5000 is 0x1388, so 0x13 goes to offset 5
        // and 0x88 to offset 6. The width of 6000, 0x1770, follows in the same way.
        jpeg[std::size_t(sof) + 5] = std::uint8_t(h >> 8), jpeg[std::size_t(sof) + 6] = std::uint8_t(h);
        jpeg[std::size_t(sof) + 7] = std::uint8_t(w >> 8), jpeg[std::size_t(sof) + 8] = std::uint8_t(w);
        return jpeg;
    };
    const Bytes no_width = resized(tavotest::make_jpeg(16, 8, JpegModel::rgb, {9, 9, 9}), 0, 8);
    // Only the header claims 30 million pixels; the data behind it still belongs to a 16 × 8
    // picture. The expected message names the claimed size, so the refusal rests on the header.
    const Bytes huge_cmyk = resized(tavotest::make_jpeg(16, 8, JpegModel::cmyk, {0, 0, 0, 255}), 6000, 5000);
    struct Case {
        Bytes bytes;
        std::string message_start;
    } cases[] = {
        {gif, "only JPEG and PNG pictures can be placed"},
        {not_jpeg, "only JPEG and PNG pictures can be placed"},
        {{}, "only JPEG and PNG pictures can be placed"},
        {bad_png, "invalid input: not a PNG image: "},
        {broken_cmyk, "not a readable JPEG: "},
        {no_width, "not a readable JPEG: "},
        {huge_cmyk, "not a readable JPEG: a 6000 × 5000 picture is too large"},
    };
    for (const auto& c : cases) {
        Loaded l;
        // Counted after loading, so the comparison covers only what the embedding call does.
        const auto before = l.doc.pdf().getObjectCount();
        auto result = from_images::picture(l.doc, c.bytes);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.message_start;
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test. The text after the prefix is left open.
        EXPECT_EQ(std::get<std::string>(result).rfind(c.message_start, 0), 0u) << std::get<std::string>(result);
        EXPECT_EQ(l.doc.pdf().getObjectCount(), before);
    }
}

namespace {

// Each page of a pictures-to-PDF result: its MediaBox, its content and its picture.
struct MadePage {
    std::vector<double> media_box;
    std::string content;
    QPDFObjGen image;
    Bytes raw_image;
};

// Reads a finished PDF back page by page. It expects one content stream per page and the picture
// under the name /Im0. Numbers and bytes are copied out because the qpdf document closes when the
// function returns.
std::vector<MadePage> made_pages(const Bytes& pdf) {
    auto q = tavotest::open_qpdf(pdf);
    std::vector<MadePage> out;
    for (auto page : q->getAllPages()) {
        MadePage made;
        for (auto v : page.getKey("/MediaBox").aitems()) made.media_box.push_back(v.getNumericValue());
        auto data = page.getKey("/Contents").getStreamData(qpdf_dl_generalized);
        made.content.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        auto image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        // The object id is kept so that a test can tell two image objects apart even when their
        // bytes are equal.
        made.image = image.getObjGen();
        auto raw = image.getRawStreamData();
        made.raw_image.assign(raw->getBuffer(), raw->getBuffer() + raw->getSize());
        out.push_back(made);
    }
    return out;
}

}  // namespace

// Page sides are swapped to suit each picture, which is then scaled to fit inside the margins and
// centred. In the content line the first and fourth numbers are the drawn width and height, the
// last two the lower left corner.
TEST(PdfFromImages, PicturesMeetTheMarginCentredOnPagesTurnedToThem) {
    const Bytes photo = tavotest::make_jpeg(4000, 3000, JpegModel::rgb, {10, 120, 200});
    const Bytes tall = tavotest::red_png(1000, 1500);
    const Bytes pdf = from_images::pdf_from_images({photo, tall}, 595, 842, 18);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 8), "%PDF-1.7");
    const auto pages = made_pages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].media_box, (std::vector<double>{0, 0, 842, 595}));
    // The wide photo turns the page to 842 × 595, and margins of 18 leave 806 × 559. The height is
    // the tighter limit: 559 / 3000 × 4000 = 745.333 wide, and (842 − 745.333) / 2 = 48.333 from
    // the left.
    EXPECT_EQ(pages[0].content, "q 745.333 0 0 559.000 48.333 18.000 cm /Im0 Do Q");
    EXPECT_EQ(pages[0].raw_image, photo);  // the JPEG as it came
    EXPECT_EQ(pages[1].media_box, (std::vector<double>{0, 0, 595, 842}));

    // The swap works the other way too: a page given as 792 × 612 becomes upright for a tall
    // picture. Of the 576 × 756 left inside the margins, 756 / 1500 gives a scale of 0.504, so the
    // picture is 504 wide and starts at (612 − 504) / 2 = 54.
    const auto letter = made_pages(from_images::pdf_from_images({tall}, 792, 612, 18));
    EXPECT_EQ(letter[0].media_box, (std::vector<double>{0, 0, 612, 792}));
    EXPECT_EQ(letter[0].content, "q 504.000 0 0 756.000 54.000 18.000 cm /Im0 Do Q");

    // A small square is enlarged to the margin on a portrait page; a margin of half the
    // page leaves one point.
    const Bytes square = tavotest::red_png(10, 10);
    // A square counts as upright, so 200 × 100 becomes 100 × 200. Margins of 10 leave 80 × 180,
    // the side is 80, and the picture sits (200 − 80) / 2 = 60 above the bottom.
    EXPECT_EQ(made_pages(from_images::pdf_from_images({square}, 200, 100, 10))[0].content,
              "q 80.000 0 0 80.000 10.000 60.000 cm /Im0 Do Q");
    // Margins of 60 on a width of 100 would leave −20, which is raised to 1 point. The centre
    // stays put: (100 − 1) / 2 = 49.5 and (200 − 1) / 2 = 99.5.
    EXPECT_EQ(made_pages(from_images::pdf_from_images({square}, 200, 100, 60))[0].content,
              "q 1.000 0 0 1.000 49.500 99.500 cm /Im0 Do Q");

    // The same picture twice gets two image objects.
    const auto twice = made_pages(from_images::pdf_from_images({square, square}, 200, 100, 0));
    EXPECT_NE(twice[0].image, twice[1].image);
}

TEST(PdfFromImages, RefusalsNameThePicture) {
    const Bytes png = tavotest::red_png(4, 4);
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0};
    // A baseline frame header that claims a width of 0.
    Bytes empty_frame = tavotest::make_jpeg(8, 8, JpegModel::rgb, {1, 2, 3});
    // The scan starts behind the two-byte start marker and stops early enough that offset p + 8 is
    // still inside the data. Only the first frame header is changed.
    for (std::size_t p = 2; p + 9 < empty_frame.size(); ++p)
        if (empty_frame[p] == 0xFF && empty_frame[p + 1] == 0xC0) {
            empty_frame[p + 7] = 0;
            empty_frame[p + 8] = 0;
            break;
        }
    auto error = [](const std::vector<Bytes>& images, float w, float h, float m) {
        return tavotest::error_of([&] { from_images::pdf_from_images(images, w, h, m); });
    };
    // The page size and margin are wrong here as well, which fixes the order of the checks: the
    // empty list is reported first.
    EXPECT_EQ(error({}, 0, 0, -1), "invalid input: no pictures");
    // A negative or NaN margin is reported with the page size message; margins have no message of
    // their own.
    EXPECT_EQ(error({png}, 612, 792, -1), "invalid input: the page size must be positive");
    EXPECT_EQ(error({png}, 0, 792, 0), "invalid input: the page size must be positive");
    // NaN is neither above nor below zero, so a check written as "not greater than 0" catches it
    // while "at most 0" would let it through.
    EXPECT_EQ(error({png}, NAN, 792, 0), "invalid input: the page size must be positive");
    EXPECT_EQ(error({png}, 612, INFINITY, 0), "invalid input: the page size must be positive");
    EXPECT_EQ(error({png}, 612, 792, NAN), "invalid input: the page size must be positive");
    // Pictures are counted from 1 in messages, so the third entry, at index 2, is picture 3.
    EXPECT_EQ(error({png, png, gif}, 612, 792, 0),
              "invalid input: picture 3: only JPEG and PNG pictures can be placed");
    EXPECT_EQ(error({empty_frame}, 612, 792, 0).rfind("invalid input: picture 1: not a readable JPEG: ", 0), 0u);
}

namespace {

// Decoded samples of an image XObject.
Bytes samples_of(QPDFObjectHandle image) {
    auto data = image.getStreamData(qpdf_dl_generalized);
    return {data->getBuffer(), data->getBuffer() + data->getSize()};
}

}  // namespace

TEST(PdfFromImages, SixteenBitPngsKeepTheirSamplesInPicturesAndPictureAnnotations) {
    // libpng's simplified reader takes 16-bit samples as linear light: mid-grey 0x8080
    // came out 186.
    struct Case {
        const char* name;
        // One 16-bit sample per channel; the same pixel fills the whole picture.
        std::vector<std::uint16_t> pixel;
        // Expected values after reduction to 8 bits. Each 16-bit sample has two equal bytes, so
        // keeping the high byte and dividing by 257 agree: 0x8080 is 32896, and 32896 / 257 = 128.
        std::array<std::uint8_t, 3> rgb;
        // 255 stands for a fully opaque picture, for which no soft mask may be written.
        std::uint8_t alpha;
        bool interlaced = false;
    } cases[] = {
        {"gray", {0x8080}, {128, 128, 128}, 255},
        {"gray and alpha", {0x8080, 0x4040}, {128, 128, 128}, 64},
        {"rgb", {0x8080, 0x4040, 0xC0C0}, {128, 64, 192}, 255},
        {"rgba", {0xFFFF, 0x0000, 0x8080, 0xC0C0}, {255, 0, 128}, 192},
        {"interlaced rgb", {0x2020, 0x8080, 0xE0E0}, {32, 128, 224}, 255, true},
    };
    constexpr int w = 5, h = 3;
    for (const auto& c : cases) {
        const Bytes png = tavotest::make_png16(w, h, c.pixel, c.interlaced);
        // The expected planes are kept apart as a PDF stores them: 45 colour bytes for the 15
        // pixels in the image and 15 alpha bytes in its mask.
        Bytes rgb, alpha;
        for (int i = 0; i < w * h; ++i) {
            rgb.insert(rgb.end(), c.rgb.begin(), c.rgb.end());
            alpha.push_back(c.alpha);
        }
        auto page = tavotest::open_qpdf(from_images::pdf_from_images({png}, 612, 792, 0));
        auto first_page = page->getAllPages().at(0);
        // The same PNG placed as an annotation, since both ways of using a picture must give the
        // same samples.
        const auto added = annotations::add_annotation(
            blank_document(612, 792), {0, annotations::Image{{100, 100, 50, 30}, png}, {0, 0, 0}, 1, ""});
        auto parsed = tavotest::parse(added.pdf);
        // The page keeps its picture in its own resources, the annotation in those of its normal
        // appearance stream. Both documents must stay open while these handles are in use.
        const QPDFObjectHandle images[] = {
            first_page.getKey("/Resources").getKey("/XObject").getKey("/Im0"),
            parsed.annotation(added.id).getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey(
                "/XObject").getKey("/Im0"),
        };
        for (auto image : images) {
            EXPECT_EQ(samples_of(image), rgb) << c.name;
            auto mask = image.getDict().getKey("/SMask");
            // Checks both directions: transparency needs a mask, and an opaque picture must not
            // have one. A missing key reads as null, which is not a stream.
            ASSERT_EQ(mask.isStream(), c.alpha != 255) << c.name;
            if (mask.isStream()) EXPECT_EQ(samples_of(mask), alpha) << c.name;
        }
    }
}
