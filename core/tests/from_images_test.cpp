#include "from_images.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "pages.hpp"
#include "security.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/picture_fixtures.hpp"

using namespace tavocore;
using tavotest::JpegModel;

namespace {

struct Loaded {
    Bytes bytes = blank_document(612, 792);
    incremental::Document doc = security::load_plain(bytes);
    QPDFObjectHandle object(const from_images::Picture& p) { return doc.pdf().getObject(p.object); }
};

std::string name_of(QPDFObjectHandle dict, const char* key) {
    auto v = dict.getKey(key);
    return v.isName() ? v.getName() : "";
}

}  // namespace

TEST(FromImages, StorableJpegsAreEmbeddedUnchanged) {
    struct Case {
        JpegModel model;
        std::vector<std::uint8_t> color;
        bool progressive;
        const char* space;
    } cases[] = {
        {JpegModel::rgb, {200, 30, 30}, false, "/DeviceRGB"},
        {JpegModel::gray, {90}, false, "/DeviceGray"},
        {JpegModel::rgb, {10, 200, 30}, true, "/DeviceRGB"},  // start of frame C2
    };
    for (const auto& c : cases) {
        Loaded l;
        const Bytes jpeg = tavotest::make_jpeg(40, 25, c.model, c.color, c.progressive);
        auto result = from_images::picture(l.doc, jpeg);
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
    auto samples = image.getStreamData(qpdf_dl_generalized);
    ASSERT_EQ(samples->getSize(), 16u * 8 * 3);
    EXPECT_LT(samples->getBuffer()[0], 8);
    EXPECT_GT(samples->getBuffer()[1], 247);
    EXPECT_GT(samples->getBuffer()[2], 247);

    auto png = from_images::picture(l.doc, tavotest::red_png(7, 3));
    ASSERT_TRUE(std::holds_alternative<from_images::Picture>(png));
    EXPECT_EQ(std::get<from_images::Picture>(png).width, 7u);
    EXPECT_EQ(std::get<from_images::Picture>(png).height, 3u);
}

TEST(FromImages, UnreadablePicturesSayWhyAndAddNothing) {
    Bytes broken_cmyk = tavotest::make_jpeg(16, 8, JpegModel::cmyk, {0, 0, 0, 255});
    broken_cmyk.resize(broken_cmyk.size() / 2);
    broken_cmyk.insert(broken_cmyk.end(), 40, 0x00);
    const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0};
    Bytes bad_png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
    // Starts like a JPEG, but the marker walk fails: treated as neither picture.
    const Bytes not_jpeg{0xFF, 0xD8, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        Bytes bytes;
        std::string message_start;
    } cases[] = {
        {gif, "only JPEG and PNG pictures can be placed"},
        {not_jpeg, "only JPEG and PNG pictures can be placed"},
        {{}, "only JPEG and PNG pictures can be placed"},
        {bad_png, "invalid input: not a PNG image: "},
        {broken_cmyk, "not a readable JPEG: "},
    };
    for (const auto& c : cases) {
        Loaded l;
        const auto before = l.doc.pdf().getObjectCount();
        auto result = from_images::picture(l.doc, c.bytes);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.message_start;
        EXPECT_EQ(std::get<std::string>(result).rfind(c.message_start, 0), 0u) << std::get<std::string>(result);
        EXPECT_EQ(l.doc.pdf().getObjectCount(), before);
    }
}
