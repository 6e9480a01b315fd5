/*
 * Checks the functions that turn text and PNG pictures into PDF drawing data. Text goes through a
 * chain: UTF-8 is decoded to UTF-32, wrapped with a caller-supplied width function, then measured
 * or written as content stream operators. The tests pin each link and then check that the links
 * agree, so that a box sized by the measurement draws the same lines. Pictures are built in
 * memory, added to a freshly loaded document and read back through qpdf. Character widths are in
 * thousandths of the font size throughout; box sizes and wrap widths are in points.
 */
#include "fill_sign.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <cmath>
#include <cstring>
#include <zlib.h>

#include "export.hpp"
#include "lib/core_error.hpp"
#include "security.hpp"
#include "support/page_pixels.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using fill_sign::TextFont;

namespace {

// The font must be installed at this path, because one test expects its ideographs to set the
// measured width.
const std::string kCjkFont = "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf";

float helvetica(char32_t c) { return fill_sign::standard_width(TextFont::helvetica, c); }

// The default size of 10 keeps sums easy: a width of 556 thousandths becomes 5.56 pt.
std::vector<std::string> wrapped(std::string_view text, float width, float size = 10) {
    std::vector<std::string> out;
    for (const auto& line : fill_sign::wrap(fill_sign::to_u32(text), helvetica, size, width))
        out.push_back(fill_sign::to_utf8(line));
    return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// A PNG whose header claims the size; its image data is never reached.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const Bytes& data) {
        auto be = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
        };
        // The length field counts the data alone, not the four type bytes.
        be(static_cast<std::uint32_t>(data.size()));
        // Type and data are joined first because the PNG checksum covers both.
        Bytes body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        be(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    Bytes ihdr;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    // Eight bits per channel, colour type 6 (RGBA), then default compression, filter and no
    // interlacing; with the two sizes this makes the 13 bytes IHDR requires.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    // Four zero bytes are not a valid zlib stream, so decoding the pixels would fail with an error
    // other than the size refusal.
    chunk("IDAT", Bytes{0, 0, 0, 0});
    chunk("IEND", {});
    return out;
}

// All twelve pixels are alike, so a test can check the first byte only; alpha decides whether the
// picture needs a soft mask.
Bytes small_png(std::uint8_t alpha) {
    geometry::RgbaBitmap bmp{4, 3, {}};
    for (int i = 0; i < 12; ++i) bmp.rgba.insert(bmp.rgba.end(), {200, 10, 10, alpha});
    return export_::encode_png(bmp);
}

}  // namespace

// Codes above ASCII come out as three-digit octal escapes: é is 0xE9, hence \351. Wide and narrow
// Unicode spaces become plain ones, while control characters and anything outside WinAnsi each
// become one "?".
TEST(FillSign, WinAnsiLiteral) {
    struct Case {
        const char* text;
        const char* body;
    } cases[] = {
        {"plain (a) \\ b", "plain \\(a\\) \\\\ b"},
        {"caf\u00e9 \u00a0", "caf\\351 \\240"},
        {"\u20ac \u2014 \u2122 \u2030 \u0178", "\\200 \\227 \\231 \\211 \\237"},
        {"a\u2003b\u202fc\u205fd", "a b c d"},
        {"\u4e2d\t\x7f\n", "????"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_sign::winansi_literal(c.text), c.body) << c.text;
}

// Leading slashes are ignored, even two of them, but the rest must match exactly: a bold face or a
// lower-case name gives no font instead of the nearest one.
TEST(FillSign, FontFromResource) {
    EXPECT_EQ(fill_sign::text_font_from_resource("/Helv"), TextFont::helvetica);
    EXPECT_EQ(fill_sign::text_font_from_resource("Helvetica"), TextFont::helvetica);
    EXPECT_EQ(fill_sign::text_font_from_resource("//TiRo"), TextFont::times);
    EXPECT_EQ(fill_sign::text_font_from_resource("Times-Roman"), TextFont::times);
    EXPECT_EQ(fill_sign::text_font_from_resource("Cour"), TextFont::courier);
    EXPECT_EQ(fill_sign::text_font_from_resource("Courier"), TextFont::courier);
    EXPECT_EQ(fill_sign::text_font_from_resource("Helvetica-Bold"), std::nullopt);
    EXPECT_EQ(fill_sign::text_font_from_resource("helv"), std::nullopt);
    EXPECT_EQ(fill_sign::resource_name(TextFont::times), "Times-Roman");
}

TEST(FillSign, StandardWidthsComeFromTheFontMetrics) {
    EXPECT_EQ(helvetica('A'), 667);
    // Apostrophe and backtick depend on the encoding: in Adobe's standard encoding their codes are
    // curly quotes with other widths, so these values show that the straight glyphs are measured.
    EXPECT_EQ(helvetica('\''), 191);
    EXPECT_EQ(fill_sign::helvetica_bold_width('\''), 238);
    EXPECT_EQ(fill_sign::helvetica_bold_width('`'), 333);
    EXPECT_EQ(fill_sign::standard_width(TextFont::times, 'A'), 722);
    EXPECT_EQ(fill_sign::standard_width(TextFont::courier, 'i'), 600);
    EXPECT_EQ(helvetica(0x20AC), 556);  // euro
    // Characters without a WinAnsi code are drawn, and so measured, as "?".
    EXPECT_EQ(helvetica(0x4E2D), helvetica('?'));
}

TEST(FillSign, WrapBreaksAtHardBreaksThenAtWords) {
    // "aaaa" is 22.24 pt at 10 pt Helvetica; a space 2.78.
    EXPECT_EQ(wrapped("aaaa aaaa aaaa", 50), (std::vector<std::string>{"aaaa aaaa", "aaaa"}));
    // A width of 0 turns soft wrapping off, leaving only the hard breaks.
    EXPECT_EQ(wrapped("aaaa aaaa aaaa", 0), (std::vector<std::string>{"aaaa aaaa aaaa"}));
    EXPECT_EQ(wrapped("one\ntwo\r\nthree\rfour", 0),
              (std::vector<std::string>{"one", "two", "three", "four"}));
    // Blank lines are kept, and a final line break opens one more empty line.
    EXPECT_EQ(wrapped("a\n\nb\n", 100), (std::vector<std::string>{"a", "", "b", ""}));
    // A word wider than the box is broken between characters.
    EXPECT_EQ(wrapped("aaaaaaaaaa", 23), (std::vector<std::string>{"aaaa", "aaaa", "aa"}));
    // Leading spaces stay; the spaces at a soft break go.
    EXPECT_EQ(wrapped("  aaaa aaaa", 40), (std::vector<std::string>{"  aaaa", "aaaa"}));
    // Ideographs break between each other without spaces.
    auto cjk = fill_sign::wrap(U"\u4e2d\u6587\u5b57\u4f53", [](char32_t) { return 1000.0f; }, 10, 25);
    // Each character is 10 pt wide here, so two fit in 25 pt and a third would not.
    EXPECT_EQ(cjk, (std::vector<std::u32string>{U"\u4e2d\u6587", U"\u5b57\u4f53"}));
    // Long texts wrap in linear time, in long or in short lines.
    const std::u32string long_word(300'000, U'a'), long_words = [] {
        std::u32string s;
        for (int i = 0; i < 60'000; ++i) s += U"word ";
        return s;
    }();
    EXPECT_EQ(fill_sign::wrap(long_word, helvetica, 10, 1e9f).size(), 1u);
    // 55.6 pt is exactly ten letters of 5.56, so a line that just fills the width must still fit;
    // breaking at nine would give 33,334 lines.
    EXPECT_EQ(fill_sign::wrap(long_word, helvetica, 10, 55.6f).size(), 30'000u);
    EXPECT_EQ(fill_sign::wrap(long_words, helvetica, 10, 1e9f).size(), 1u);
}

TEST(FillSign, MeasureMatchesTheAppearanceWrap) {
    const fill_sign::TextBoxStyle style{12, TextFont::times, std::nullopt};
    const std::string text = "The quick brown fox jumps over the lazy dog\nand runs";
    for (float wrap : {0.0f, 60.0f, 100.0f, 250.0f}) {
        const PageSize size = fill_sign::measure_text_box(text, wrap, style);
        const auto lines = fill_sign::wrap(fill_sign::to_u32(text),
                                           [](char32_t c) { return fill_sign::standard_width(TextFont::times, c); },
                                           12, wrap);
        // Each line takes 1.2 times the font size, plus 4 pt for the box: the two hard-broken
        // lines at wrap 0 give 2 × 14.4 + 4 = 32.8.
        EXPECT_FLOAT_EQ(size.height, static_cast<float>(lines.size()) * 12 * 1.2f + 4) << wrap;
        if (wrap > 0) EXPECT_LE(size.width, wrap + 4.01f) << wrap;
        // A box of exactly the measured size draws the same lines.
        const auto ap = fill_sign::text_box_appearance({10, 10, size.width, size.height}, text, "0 0 0", 12,
                                                       TextFont::times);
        // Each drawn line ends in one show operator, so counting them counts the lines.
        EXPECT_EQ(count(ap.content, ") Tj"), lines.size()) << wrap;
    }
    // Empty text still measures as one line high, 18.4 pt, with only the 4 pt of padding as its
    // width.
    const PageSize empty = fill_sign::measure_text_box("", 100, style);
    EXPECT_FLOAT_EQ(empty.width, 4);
    EXPECT_FLOAT_EQ(empty.height, 12 * 1.2f + 4);
}

TEST(FillSign, MeasureUsesTheFontFileOnlyForUnicodeText) {
    const std::string cjk = "\u4e2d\u6587";
    fill_sign::TextBoxStyle style{10, TextFont::helvetica, kCjkFont};
    // The fallback font's ideographs are one em wide; "?" is 556 thousandths.
    EXPECT_FLOAT_EQ(fill_sign::measure_text_box(cjk, 0, style).width, 20 + 4);
    // Text that WinAnsi can encode keeps the Helvetica widths even with a font file set: 2 × 5.56
    // = 11.12.
    EXPECT_FLOAT_EQ(fill_sign::measure_text_box("ab", 0, style).width, 11.12f + 4);
    // A font file that can't be opened acts like none at all: both ideographs are measured as "?".
    style.font_file = "/nonexistent/font.ttf";
    EXPECT_FLOAT_EQ(fill_sign::measure_text_box(cjk, 0, style).width, 11.12f + 4);
    style.font_file.reset();
    EXPECT_FLOAT_EQ(fill_sign::measure_text_box(cjk, 0, style).width, 11.12f + 4);
}

TEST(FillSign, TextBoxAppearanceIsClippedAndNamesItsFont) {
    auto ap = fill_sign::text_box_appearance({100, 200, 150.5f, 40}, "  (hi)\tthere", "0.1 0.2 0.3", 12,
                                                   TextFont::courier);
    // Finding the text at position 0 makes this a prefix check. The clip has to come before the
    // text for it to take effect.
    EXPECT_EQ(ap.content.rfind("q\n100 200 150.5 40 re W n\nBT\n/Cour 12 Tf\n0.1 0.2 0.3 rg\n", 0), 0u) << ap.content;
    // The tab is drawn as a space here, although the literal encoder alone would turn it into "?".
    EXPECT_NE(ap.content.find("(  \\(hi\\) there) Tj"), std::string::npos) << ap.content;
    // The name must be the one the content stream selects with Tf, or readers can't find the font.
    auto font = ap.resources.getKey("/Font").getKey("/Cour");
    EXPECT_EQ(font.getKey("/BaseFont").getName(), "/Courier");
    EXPECT_EQ(font.getKey("/Encoding").getName(), "/WinAnsiEncoding");
    // Nothing but finite numbers reaches the stream, whatever the box.
    const float inf = INFINITY;
    const auto odd = fill_sign::text_box_appearance({NAN, inf, -inf, NAN}, "x", "0 0 0", NAN, TextFont::helvetica);
    EXPECT_EQ(odd.content.find("nan"), std::string::npos);
    EXPECT_EQ(odd.content.find("inf"), std::string::npos);
}

TEST(FillSign, ImageXObjectKeepsPixelsAndAlpha) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto doc = security::load_plain(pdf);
    auto opaque = doc.pdf().getObject(fill_sign::image_xobject(doc, small_png(255)));
    EXPECT_EQ(opaque.getDict().getKey("/Width").getIntValue(), 4);
    EXPECT_EQ(opaque.getDict().getKey("/Height").getIntValue(), 3);
    EXPECT_EQ(opaque.getDict().getKey("/ColorSpace").getName(), "/DeviceRGB");
    EXPECT_FALSE(opaque.getDict().hasKey("/SMask"));
    auto data = opaque.getStreamData(qpdf_dl_generalized);
    // Three bytes per pixel after decoding: alpha is not stored with the colours.
    ASSERT_EQ(data->getSize(), 4u * 3 * 3);
    EXPECT_EQ(data->getBuffer()[0], 200);

    // Any transparency moves into a separate grey stream, one byte per pixel, with the alpha value
    // unchanged.
    auto translucent = doc.pdf().getObject(fill_sign::image_xobject(doc, small_png(128)));
    auto mask = translucent.getDict().getKey("/SMask");
    ASSERT_TRUE(mask.isStream());
    EXPECT_EQ(mask.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
    EXPECT_EQ(mask.getStreamData(qpdf_dl_generalized)->getBuffer()[0], 128);
}

TEST(FillSign, ImageXObjectRefusesNonPngAndHugePictures) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto doc = security::load_plain(pdf);
    // Taken before the refusals, so the last check can show that a refused picture leaves no
    // object behind in the document.
    const auto before = doc.pdf().getObjectCount();
    // Returns the error message, or "accepted" when nothing is thrown, so that a missing refusal
    // fails the string comparison.
    auto refused = [&](const Bytes& bytes) -> std::string {
        try {
            fill_sign::image_xobject(doc, bytes);
        } catch (const CoreError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
            return e.message();
        }
        return "accepted";
    };
    const std::string jpeg_like = "\xff\xd8\xff\xe0 not a png";
    EXPECT_EQ(refused(Bytes(jpeg_like.begin(), jpeg_like.end())).rfind("not a PNG image: ", 0), 0u);
    EXPECT_EQ(refused({}).rfind("not a PNG image: ", 0), 0u);
    // Getting the size message, not a decoding error, shows that the dimensions are judged from
    // the header before any pixels are decoded.
    EXPECT_EQ(refused(png_header(5001, 5000)), "a 5001 × 5000 picture is too large");
    EXPECT_EQ(doc.pdf().getObjectCount(), before);
}
