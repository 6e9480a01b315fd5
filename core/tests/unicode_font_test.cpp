/*
 * Checks the embedding of font files as Type0 subsets: when text needs one, what the embedded
 * objects look like, how they render, which files are refused, and when an existing font can take
 * more text. The tests that embed open a generated PDF with security::load_plain, call
 * EmbeddedFont on it and then look at the qpdf objects, or at pixels after a save. Fonts come from
 * fixed system paths, so they must be installed. The expectations rest on their coverage: the
 * first has no "A", the second no U+4E2D.
 */
#include "unicode_font.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <fstream>
#include <iterator>

#include "fill_sign.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"
#include "security.hpp"
#include "support/page_pixels.hpp"
#include "support/page_probe.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using unicode_font::EmbeddedFont;

namespace {

const std::string kCjkFont = "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf";
const std::string kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kType1Font = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

Bytes read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Font files are big-endian. Widening to uint32_t first keeps a high byte of 0x80 or more from
// shifting into the sign bit of an int.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The font file with its OS/2 embedding flags replaced.
Bytes with_fs_type(Bytes font, std::uint16_t fs_type) {
    // The table count is at offset 4, and 16-byte records follow the 12-byte header: record 2
    // starts at 12 + 32 = 44.
    const std::size_t tables = std::size_t{font[4]} << 8 | font[5];
    for (std::size_t i = 0; i < tables; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (std::string(font.begin() + record, font.begin() + record + 4) == "OS/2") {
            // A record holds its table's file offset at byte 8, and the flags are 8 bytes into the
            // OS/2 table. The table keeps its length, so no other offset moves.
            const std::size_t at = be32(font, record + 8) + 8;
            font[at] = static_cast<std::uint8_t>(fs_type >> 8);
            font[at + 1] = static_cast<std::uint8_t>(fs_type);
        }
    }
    return font;
}

// Gives the message of a refused embed, or "embedded" when it went through. On a refusal it also
// checks that the document has as many objects as before, so a failed attempt leaves nothing
// behind.
std::string refusal(const std::string& path, const std::string& text) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto doc = security::load_plain(pdf);
    const auto before = doc.pdf().getObjectCount();
    try {
        EmbeddedFont::embed(doc, path, text);
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
        EXPECT_EQ(doc.pdf().getObjectCount(), before);
        return e.message();
    }
    return "embedded";
}

std::string stream_text(QPDFObjectHandle stream) {
    auto data = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

}  // namespace

// The euro sign, the em dash and U+0178 lie beyond Latin-1 but are in WinAnsi. Line breaks, tabs
// and the em space don't call for an embedded font either. One letter outside is enough: in the
// German and Polish pair, ß and ó fit but Ł and ź don't.
TEST(UnicodeFont, NeedsUnicodeOnlyBeyondWinAnsi) {
    struct Case {
        const char* text;
        bool needs;
    } cases[] = {
        {"plain text", false},    {"caf\u00e9 \u20ac \u2014 \u0178", false}, {"two\nlines\r\n\tand a tab", false},
        {"em\u2003space", false}, {"\u4e2d\u6587", true},                     {"Stra\u00dfe \u0141\u00f3d\u017a", true},
        {"\U0001F600", true},     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_font::needs_unicode(c.text), c.needs) << c.text;
}

TEST(UnicodeFont, EmbedsATrueTypeSubsetAsType0) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto doc = security::load_plain(pdf);
    const auto font = EmbeddedFont::embed(doc, kCjkFont, "\u4e2d\u6587 \u5b57\n\u4e2d");
    auto type0 = doc.pdf().getObject(font.object_id());
    EXPECT_EQ(type0.getKey("/Subtype").getName(), "/Type0");
    EXPECT_EQ(type0.getKey("/Encoding").getName(), "/Identity-H");
    auto cid = type0.getKey("/DescendantFonts").getArrayItem(0);
    EXPECT_EQ(cid.getKey("/Subtype").getName(), "/CIDFontType2");
    EXPECT_EQ(cid.getKey("/CIDToGIDMap").getName(), "/Identity");
    const std::string base = type0.getKey("/BaseFont").getName();
    EXPECT_EQ(base.size() > 8 && base[7] == '+', true) << base;

    auto file = cid.getKey("/FontDescriptor").getKey("/FontFile2");
    const auto program = stream_text(file);
    EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(), static_cast<long long>(program.size()));
    EXPECT_LT(program.size(), read(kCjkFont).size() / 4);  // a subset, not the whole font

    // Four characters drawn (the line break is layout), each with glyph and width.
    EXPECT_EQ(font.glyphs().size(), 4u);
    EXPECT_FLOAT_EQ(font.width(U'\u4e2d'), 1000);
    EXPECT_GT(font.width(U' '), 0);
    const auto cmap = stream_text(type0.getKey("/ToUnicode"));
    EXPECT_NE(cmap.find("<4E2D>"), std::string::npos) << cmap;
    EXPECT_NE(cmap.find("<5B57>"), std::string::npos) << cmap;
    // Identity-H codes are two bytes, so four hex digits.
    EXPECT_EQ(font.hex(U"\u4e2d").size(), 4u);
}

TEST(UnicodeFont, EmbeddedTextRendersThroughPdfium) {
    const Bytes pdf = tavotest::make_pdf({{300, 200, ""}});
    auto doc = security::load_plain(pdf);
    const auto font = EmbeddedFont::embed(doc, kCjkFont, "\u4e2d\u6587\u5b57");
    const geometry::Rect box{20, 100, 200, 60};
    auto ap = fill_sign::text_box_appearance(box, "\u4e2d\u6587\u5b57", "0 0 0", 36, font);
    auto page = doc.pdf().getAllPages().at(0);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&doc.pdf(), ap.content));
    page.replaceKey("/Resources", ap.resources);
    doc.touch(page);
    const Bytes saved = incremental::save(doc);

    const auto bitmap = tavotest::render_page(saved, 0, 1);
    const std::size_t inside = tavotest::inked_pixels(bitmap, 1, box, 200);
    EXPECT_GT(inside, 300u);
    EXPECT_EQ(tavotest::inked_pixels(bitmap), inside);  // clipped to the box
}

TEST(UnicodeFont, UnusableFontFilesAreRefusedWithTheReason) {
    const std::string cjk = "\u4e2d";
    EXPECT_EQ(refusal("/nonexistent/x.ttf", cjk), "can't use the font /nonexistent/x.ttf: the file can't be read");
    tavotest::TempFile junk(Bytes{'n', 'o', 'p', 'e'});
    EXPECT_EQ(refusal(junk.path(), cjk), "can't use the font " + junk.path() + ": it isn't a font file");
    EXPECT_EQ(refusal(kType1Font, "A"), "can't use the font " + kType1Font + ": it isn't a TrueType font");
    EXPECT_EQ(refusal(kLatinFont, "A\u4e2d"), "can't use the font " + kLatinFont + ": the font has no glyph for U+4E2D");

    // The flag cases use U+0141, which this font has, so a refusal can come only from the flags.
    // The last one, patched the same way but embedded, shows that the patching itself isn't what
    // gets a file refused.
    tavotest::TempFile restricted(with_fs_type(read(kLatinFont), 0x0002));
    EXPECT_EQ(refusal(restricted.path(), "\u0141"),
              "can't use the font " + restricted.path() + ": the font doesn't permit embedding");
    tavotest::TempFile bitmap_only(with_fs_type(read(kLatinFont), 0x0200));
    EXPECT_EQ(refusal(bitmap_only.path(), "\u0141"),
              "can't use the font " + bitmap_only.path() + ": the font doesn't permit embedding");
    tavotest::TempFile editable(with_fs_type(read(kLatinFont), 0x0008));
    EXPECT_EQ(refusal(editable.path(), "\u0141"), "embedded");
}

TEST(UnicodeFont, ReuseKeepsTheSameFontObject) {
    const Bytes pdf = tavotest::make_pdf({{}});
    auto doc = security::load_plain(pdf);
    const auto first = EmbeddedFont::embed(doc, kCjkFont, "\u4e2d\u6587");
    const auto id = first.object_id();

    // Characters already in the subset: the font as it is.
    auto same = EmbeddedFont::reuse(doc, id, "\u6587\u4e2d");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->object_id(), id);
    EXPECT_TRUE(doc.touched().empty());

    // New characters: only with the original file, which grows the subset in place.
    EXPECT_FALSE(EmbeddedFont::reuse(doc, id, "\u4e2d\u5b57"));
    EXPECT_FALSE(EmbeddedFont::reuse(doc, id, "\u4e2d\u5b57", kLatinFont));
    auto grown = EmbeddedFont::reuse(doc, id, "\u4e2d\u5b57", kCjkFont);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->object_id(), id);
    // Text drawn earlier holds these codes, so they must mean the same glyph after the subset has
    // grown.
    EXPECT_EQ(grown->hex(U"\u4e2d"), first.hex(U"\u4e2d"));  // glyph ids stay
    const auto cmap = stream_text(doc.pdf().getObject(id).getKey("/ToUnicode"));
    EXPECT_NE(cmap.find("<5B57>"), std::string::npos);
    EXPECT_NE(cmap.find("<6587>"), std::string::npos);
    EXPECT_FALSE(doc.touched().empty());
    // After growing, the subset itself serves the new text.
    EXPECT_TRUE(EmbeddedFont::reuse(doc, id, "\u5b57\u6587"));

    // Anything that is not such a font can't serve.
    auto page = doc.pdf().getAllPages().at(0);
    // A dictionary that is no font and an object number that doesn't exist both give nothing
    // instead of throwing.
    EXPECT_FALSE(EmbeddedFont::reuse(doc, page.getObjGen(), "\u4e2d"));
    EXPECT_FALSE(EmbeddedFont::reuse(doc, QPDFObjGen(9999, 0), "\u4e2d"));
}

// Unlike embed, measure needs no document and reports failure as an empty result. It is all or
// nothing: one character the font lacks, here the "A", voids the widths of the rest.
TEST(UnicodeFont, MeasureReadsTheFileOrGivesNothing) {
    auto glyphs = EmbeddedFont::measure(kCjkFont, "\u4e2d ");
    ASSERT_TRUE(glyphs);
    EXPECT_FLOAT_EQ(glyphs->at(U'\u4e2d').width, 1000);
    EXPECT_FALSE(EmbeddedFont::measure("/nonexistent/x.ttf", "\u4e2d"));
    EXPECT_FALSE(EmbeddedFont::measure(kLatinFont, "\u4e2d"));
    EXPECT_FALSE(EmbeddedFont::measure(kCjkFont, "\u4e2dA"));  // a character missing
}
