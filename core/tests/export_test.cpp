/*
 * Exports single pages with `page_image` and decodes the resulting PNG or JPEG again, so sizes,
 * channels, rotation and colours are judged from the finished bytes. The failure tests compare
 * whole error messages and thereby fix the order of the checks: the resolution comes first, then
 * the document, the page number and the pixel count, and the encoder last. Documents may stay
 * loaded between calls, a state shared by all exports; one test clears it deliberately to compare
 * a kept document with a freshly read one. Page indexes start at 0, while the messages count pages
 * from 1.
 */
#include "export.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "loading.hpp"
#include "support/damaged_fixtures.hpp"
#include "support/page_probe.hpp"
#include "support/errors.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using export_::Jpeg;
using export_::Png;

namespace {

// Bytes that cannot be opened as a PDF, used to tell whether a check runs before or after the
// document is read.
const Bytes kJunk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'd', 'f'};

Bytes page_with(float w, float h, const std::string& content = "") { return tavotest::make_pdf({{w, h, content}}); }

// Gives the message of the failed export. PNG is fixed here because these failures happen before a
// picture format matters.
std::string error_of(const Bytes& pdf, std::uint32_t index, float dpi) {
    return tavotest::error_of([&] { export_::page_image(pdf, index, dpi, Png{}); });
}

}  // namespace

TEST(Export, PictureSizeIsTheVisibleBoxAtTheDpiRoundedHalfAway) {
    struct Case {
        float w, h, dpi;
        // The expected side is points · dpi / 72: 612 at 150 dpi gives 1275, and 1 at 108 dpi
        // gives 1.5 and so 2. A side never drops to zero: 0.1 points at 18 dpi would be 0.025
        // pixels and still yields 1.
        std::uint32_t width, height;
    } cases[] = {
        {612, 792, 150, 1275, 1650},
        {612, 792, 72, 612, 792},
        {612, 792, 18, 153, 198},
        {72, 36, 1200, 1200, 600},
        {1, 1, 108, 2, 2},  // 1.5 pixels rounds up
        {0.1f, 0.1f, 18, 1, 1},
    };
    for (const auto& c : cases) {
        auto picture = tavotest::decode_png(export_::page_image(page_with(c.w, c.h), 0, c.dpi, Png{}));
        EXPECT_EQ(picture.width, c.width) << c.w << " x " << c.h << " at " << c.dpi;
        EXPECT_EQ(picture.height, c.height) << c.w << " x " << c.h << " at " << c.dpi;
    }
}

TEST(Export, PngIsEightBitRgbaOfThePage) {
    auto png = export_::page_image(page_with(100, 100, "1 0 0 rg 0 0 50 50 re f"), 0, 72, Png{});
    // Guards the two direct reads below. In a PNG the signature, the first chunk's header and the
    // two sides take 24 bytes, so bit depth and colour type follow at 24 and 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type RGBA
    auto picture = tavotest::decode_png(png);
    ASSERT_EQ(picture.channels, 4);
    // Picture rows count from the top while PDF coordinates start at the bottom, so the square in
    // the page's lower-left corner is found at row 90.
    const std::uint8_t* red = picture.at(10, 90);
    const std::uint8_t* white = picture.at(90, 10);
    EXPECT_EQ((std::array<int, 4>{red[0], red[1], red[2], red[3]}), (std::array<int, 4>{255, 0, 0, 255}));
    // The page draws nothing here, yet the pixel is opaque white and not transparent.
    EXPECT_EQ((std::array<int, 4>{white[0], white[1], white[2], white[3]}), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(Export, JpegIsRgbWithTheQualityClamped) {
    auto pdf = page_with(100, 100, "0 0 1 rg 0 0 50 50 re f");
    auto at = [&](std::uint8_t q) { return export_::page_image(pdf, 0, 72, Jpeg{q}); };
    // Quality is limited to 1–100, so 0 acts as 1 and 255 as 100. The third check proves that the
    // value has an effect at all; without it an ignored quality would pass.
    EXPECT_EQ(at(0), at(1));
    EXPECT_EQ(at(255), at(100));
    EXPECT_NE(at(1), at(100));
    auto picture = tavotest::decode_jpeg(at(100));
    ASSERT_EQ(picture.channels, 3);
    EXPECT_EQ(picture.width, 100u);
    const std::uint8_t* blue = picture.at(10, 90);
    // JPEG loses detail even at quality 100, so the blue is checked within a margin and not
    // exactly.
    EXPECT_LT(blue[0], 10);
    EXPECT_LT(blue[1], 10);
    EXPECT_GT(blue[2], 245);
}

TEST(Export, ARotatedPageIsPicturedAsItIsShown) {
    // Turned a quarter clockwise, the red lower-left corner shows at the upper left.
    auto pdf = tavotest::with_page_entry(page_with(200, 100, "1 0 0 rg 0 0 50 50 re f"), 0, "/Rotate", "90");
    auto picture = tavotest::decode_png(export_::page_image(pdf, 0, 72, Png{}));
    // The sides are swapped with the quarter turn: the 200 × 100 page gives a picture 100 wide and
    // 200 high.
    ASSERT_EQ(picture.width, 100u);
    ASSERT_EQ(picture.height, 200u);
    // Green alone tells the two colours apart, being 0 in red and 255 in white.
    EXPECT_EQ(picture.at(10, 10)[1], 0);
    EXPECT_EQ(picture.at(90, 190)[1], 255);
}

TEST(Export, DpiOutOfRangeFailsBeforeTheDocumentIsRead) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float dpi;
        const char* message;
    } cases[] = {
        {17.5f, "invalid input: 17.5 dpi is out of range (18\u20131200)"},
        {1201, "invalid input: 1201 dpi is out of range (18\u20131200)"},
        {0.5f, "invalid input: 0.5 dpi is out of range (18\u20131200)"},
        {1200.0001f, "invalid input: 1200.0001 dpi is out of range (18\u20131200)"},
        {std::nanf(""), "invalid input: NaN dpi is out of range (18\u20131200)"},
        {inf, "invalid input: inf dpi is out of range (18\u20131200)"},
        {-inf, "invalid input: -inf dpi is out of range (18\u20131200)"},
    };
    // The bytes are junk on purpose: a message about the resolution can only appear if that check
    // comes before the document is opened.
    for (const auto& c : cases) EXPECT_EQ(error_of(kJunk, 0, c.dpi), c.message);
    // The lowest allowed resolution gets past the range check, and now the same bytes fail as a
    // document.
    EXPECT_EQ(error_of(kJunk, 0, 18), "PDF error: file not in PDF format or corrupted");
}

TEST(Export, AKeptDocumentIsDrawnAsChangedBytesSay) {
    // A square of one colour, written out byte by byte so a change of colour keeps
    // the length and differs in a few bytes only.
    auto square = [](const std::string& colour) {
        const std::string content = colour + " rg 0 0 50 50 re f";
        // Objects are written in a fixed form, so "1 0 0" and "0 0 1" give files of equal length
        // that differ only inside the content stream. Comparing lengths would not be enough to
        // tell them apart.
        return tavotest::raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                                  {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                  {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>"},
                                  {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                          "\nendstream"}},
                                 "/Root 1 0 R");
    };
    const Bytes red = square("1 0 0");
    const struct {
        const char* name;
        Bytes bytes;
    } changes[] = {
        {"another colour", square("0 0 1")},
        {"turned", tavotest::with_page_entry(red, 0, "/Rotate", "90")},
        {"given a form", tavotest::with_catalog_entry(square("0 1 0"), "/AcroForm", "<< /Fields [] >>")},
    };
    // Draws with nothing kept from earlier calls and so provides the reference picture. The inner
    // block gives up the library access before `page_image` is called.
    auto fresh = [](const Bytes& pdf) {
        {
            auto access = library::pdfium();
            loading::forget_all(access);
        }
        return export_::page_image(pdf, 0, 72, Png{});
    };
    const Bytes red_picture = fresh(red);
    for (const auto& change : changes) {
        // Drawing red again first makes sure it is the kept document when the changed bytes
        // arrive; the previous round ended with a different one loaded.
        ASSERT_EQ(export_::page_image(red, 0, 72, Png{}), red_picture) << change.name;
        const Bytes kept_beside = export_::page_image(change.bytes, 0, 72, Png{});
        EXPECT_NE(kept_beside, red_picture) << change.name;
        // Being different from red is not enough: the picture must also equal the one drawn from a
        // fresh load.
        EXPECT_EQ(kept_beside, fresh(change.bytes)) << change.name;
    }
}

TEST(Export, RefusesAMissingPage) {
    auto pdf = tavotest::make_text_pdf({"A", "B"});
    EXPECT_EQ(error_of(pdf, 2, 72), "invalid input: no page 3");
    // An index above the signed 32-bit range must not turn negative, and for the largest index the
    // page number 4294967296 no longer fits 32 bits, so adding one there must not wrap to "page
    // 0".
    EXPECT_EQ(error_of(pdf, 0x80000000u, 72), "invalid input: no page 2147483649");
    EXPECT_EQ(error_of(pdf, 0xFFFFFFFFu, 72), "invalid input: no page 4294967296");
}

TEST(Export, RefusesAPageAboveTheLimitBeforeRendering) {
    // 612 × 1008 at 1200 dpi would be 171,360,000 pixels.
    auto pdf = tavotest::make_pdf({{612, 792, ""}, {612, 1008, ""}});
    EXPECT_EQ(error_of(pdf, 1, 1200), "invalid input: page 2 is too large to export at 1200 dpi");
    // At 1150.5 dpi the page is 9779 × 16107, about 157.5 million pixels, and still too large. The
    // message keeps the fraction of the resolution.
    EXPECT_EQ(error_of(pdf, 1, 1150.5f), "invalid input: page 2 is too large to export at 1150.5 dpi");
    // A long thin strip passes the product in floats (5e8 · 0.25 pixels) yet its
    // longer side alone rounds to too many pixels.
    auto strip = tavotest::with_page_entry(page_with(612, 792), 0, "/MediaBox", "[0 0 30000000 0.015]");
    // The short side of 0.25 pixels is raised to one pixel, so the true count is 500 million and
    // not the 125 million of the product.
    EXPECT_EQ(error_of(strip, 0, 1200), "invalid input: page 1 is too large to export at 1200 dpi");
}

TEST(Export, AnEncoderFailureIsAPdfErrorWithItsText) {
    // JPEG sides stop at 65500 pixels; this strip is 66667 wide at 1200 dpi.
    auto strip = tavotest::with_page_entry(page_with(612, 792), 0, "/MediaBox", "[0 0 4000 3]");
    try {
        export_::page_image(strip, 0, 1200, Jpeg{90});
        // Reached only if the export succeeds. With 66667 × 50 pixels the strip is well below the
        // pixel limit, so the error has to come from the encoder.
        FAIL();
    } catch (const CoreError& e) {
        EXPECT_EQ(e.display(), "PDF error: JPEG encode failed: Maximum supported image dimension is 65500 pixels");
    }
}
