/*
 * Puts an invisible, searchable text layer on a scanned page and builds, byte by byte, the font
 * that layer is set in. add_text_layer turns the recognised lines into text operators through
 * body_of, leaves out the streams marked recognises, puts the new stream ahead of the remaining
 * contents and saves. font reuses the dictionary an earlier run marked, or embeds font_program and
 * to_unicode_cmap in new objects. The font tables, the font dictionaries and the layer's scaling
 * share one set of metrics, an em of 1000 with advance 500 and extent -200 to 800, so these must
 * change together.
 */
#include "ocr.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "fill_sign.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"
#include "loading.hpp"
#include "security.hpp"
#include "watermark.hpp"

namespace tavocore::ocr {
namespace {

// Ties separate runs together: the layer stream carries this key with /OCR, the composite font
// with /OCRFont. If the key changed, layers and fonts in files already saved would no longer be
// recognised, and a second layer would be stacked on the first.
constexpr const char* kMark = "/TavoPDF";
// Used both in the layer's Tf operator and as the key in the page's /Font resources; the two must
// agree or the layer selects a font the page does not have.
constexpr const char* kFontResource = "FOCR";
// The font's descent, as a fraction of its size: the baseline sits this far up the box.
constexpr float kDescent = 0.2f;
// Every glyph advances half the font size.
constexpr float kAdvance = 0.5f;
// The plain form stays unless compressing saves more than this many bytes.
constexpr std::size_t kCompressionMargin = 19;

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }
QPDFObjectHandle integer(long long v) { return QPDFObjectHandle::newInteger(v); }

// ---- The font program ----

void put16(Bytes& out, std::uint32_t v) {
    // TrueType numbers are big-endian. Only the low 16 bits survive, so 0x12345 would be written
    // as 23 45.
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}
// Negative values go out in two's complement: -200 becomes FF 38.
void put16s(Bytes& out, int v) { put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v))); }

// The TrueType table checksum: big-endian 32-bit words added modulo 2^32, with bytes past the end
// read as zero. The six bytes of the loca table, 0000 0011 0022, give 0x00000011 + 0x00220000 =
// 0x00220011. Padding a table with zeros therefore leaves its sum unchanged.
std::uint32_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) word = (word << 8) | (i + k < size ? data[i + k] : 0);
        sum += word;
    }
    return sum;
}

// The header and its one record fill 12 bytes, hence the subtable offset; the subtable is twelve
// 16-bit values, hence its length of 24.
Bytes cmap_table() {
    Bytes t;
    put16(t, 0);   // version
    put16(t, 1);   // one encoding record
    put16(t, 3);   // Windows
    put16(t, 1);   // Unicode BMP
    put32(t, 12);  // subtable offset
    // Format 4 with only the closing segment: codes reach glyphs through CIDToGIDMap.
    for (std::uint32_t v : {4u, 24u, 0u, 2u, 2u, 0u, 0u, 0xFFFFu, 0u, 0xFFFFu, 1u, 0u}) put16(t, v);
    return t;
}

// Two identical glyphs, each a rectangle from (0, -200) to (500, 800) with corners given as steps
// from the previous point. Each takes 2 + 8 + 2 + 2 + 4 + 8 + 8 = 34 bytes, and loca_table depends
// on that size. The shape is real; it stays unseen because the layer is drawn in text mode 3.
Bytes glyf_table() {
    Bytes t;
    for (int glyph = 0; glyph < 2; ++glyph) {
        put16s(t, 1);  // one contour
        for (int v : {0, -200, 500, 800}) put16s(t, v);
        put16(t, 3);  // its last point
        put16(t, 0);  // no instructions
        for (int i = 0; i < 4; ++i) t.push_back(0x01);
        for (int v : {0, 500, 0, -500}) put16s(t, v);
        for (int v : {-200, 0, 1000, 0}) put16s(t, v);
    }
    return t;
}

Bytes head_table() {
    Bytes t;
    put32(t, 0x00010000);  // version
    put32(t, 0x00010000);  // fontRevision
    // Lies 8 bytes into the table, where font_program patches it. It must be zero until then,
    // because both the table's checksum and the whole file's are taken with it at zero.
    put32(t, 0);           // checkSumAdjustment, set at the end
    put32(t, 0x5F0F3CF5);
    put16(t, 0x000B);
    put16(t, 1000);
    for (int i = 0; i < 4; ++i) put32(t, 0);  // created, modified
    for (int v : {0, -200, 500, 800}) put16s(t, v);
    put16(t, 0);   // macStyle
    put16(t, 8);   // lowestRecPPEM
    put16s(t, 2);  // fontDirectionHint
    put16(t, 0);   // short offsets
    put16(t, 0);
    return t;
}

Bytes hhea_table() {
    Bytes t;
    put32(t, 0x00010000);
    for (int v : {800, -200, 0, 500, 0, 0, 500, 1, 0, 0, 0, 0, 0, 0, 0}) put16s(t, v);
    put16(t, 2);  // numberOfHMetrics
    return t;
}

// One pair of advance and left bearing per glyph; the two pairs match the count that ends
// hhea_table.
Bytes hmtx_table() {
    Bytes t;
    for (int i = 0; i < 2; ++i) {
        put16(t, 500);
        put16(t, 0);
    }
    return t;
}

// Short offsets are stored halved: the 34-byte glyphs start at 0 and 34 and end at 68, written as
// 0, 17 and 34. A change to the glyph data needs new values here.
Bytes loca_table() {
    Bytes t;
    for (std::uint32_t v : {0u, 17u, 34u}) put16(t, v);
    return t;
}

Bytes maxp_table() {
    Bytes t;
    put32(t, 0x00010000);
    for (std::uint32_t v : {2u, 4u, 1u, 0u, 0u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) put16(t, v);
    return t;
}

// The strings start at 30, after a 6-byte header and two 12-byte records. Each record's name ID
// and string offset are packed into one number, ID in the high half: IDs 1 and 6, offsets 0 and
// 26. The 13 letters take 26 bytes in UTF-16.
Bytes name_table() {
    Bytes t;
    for (std::uint32_t v : {0u, 2u, 30u}) put16(t, v);
    for (std::uint32_t id_offset : {1u << 16 | 0u, 6u << 16 | 26u})
        for (std::uint32_t v : {3u, 1u, 0x0409u, id_offset >> 16, 26u, id_offset & 0xFFFF}) put16(t, v);
    for (int copy = 0; copy < 2; ++copy)
        for (char c : std::string_view("GlyphLessFont")) put16(t, static_cast<std::uint8_t>(c));
    return t;
}

Bytes post_table() {
    Bytes t;
    put32(t, 0x00030000);
    put32(t, 0);
    put16s(t, -100);
    put16s(t, 50);
    for (std::uint32_t v : {1u, 0u, 0u, 0u, 0u}) put32(t, v);
    return t;
}

// ---- The layer ----

// The text without Unicode white space at either end, as UTF-16 code units.
std::u16string trimmed_units(const std::string& utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The length is passed explicitly because the ICU buffer need not end in a zero.
    std::u16string units(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
    std::size_t start = 0, end = units.size();
    while (start < end && u_isUWhiteSpace(units[start])) ++start;
    while (end > start && u_isUWhiteSpace(units[end - 1])) --end;
    return units.substr(start, end - start);
}

// Four hex digits per code unit, the two-byte codes that Identity-H reads. "A" gives 0041; a
// character outside the BMP gives its two surrogates, so U+1F600 becomes D83DDE00 and counts as
// two advances.
std::string hex_units(std::u16string_view units) {
    std::string out;
    char buf[8];
    for (char16_t c : units) {
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// The comparisons also keep zero out of body_of, which divides by the height.
bool usable_box(const geometry::Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height) &&
           r.width > 0 && r.height > 0;
}

// Points into the caller's lines, so it must not outlive them; the units are the trimmed text.
struct Kept {
    const OcrWord* word;
    std::u16string units;
};

// The narrowest space between two words, as a fraction of the word's height.
constexpr float kMinimumGap = 0.05f;
// A word squeezed to make room for that space keeps at least this share of its width.
constexpr float kKeptWidth = 0.5f;

// One line of the layer's body per kept word, with the stretched space to the next.
// Text extraction drops a space that the next word starts inside of, so where boxes
// touch or overlap the earlier word is narrowed to end a minimal space before the
// next one (and a next word starting even earlier moves to the space's end).
std::string body_of(const std::vector<OcrLine>& lines, const watermark::PageGeometry& page) {
    const watermark::Affine upright = page.upright();
    std::string body;
    for (const auto& line : lines) {
        std::vector<Kept> kept;
        for (const auto& word : line.words) {
            auto units = trimmed_units(word.text);
            if (!units.empty()) kept.push_back({&word, std::move(units)});
        }
        // Starts afresh for each line, so words push each other along only within their own line.
        float floor = -std::numeric_limits<float>::infinity();  // where the previous space ended
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto& [word, units] = kept[i];
            const auto& r = word->rect;
            // Words that are blank after trimming never get here, so their boxes do not matter. A
            // bad box on any other word fails the whole call.
            if (!usable_box(r))
                throw CoreError::invalid_input("word " + text_format::quoted(word->text) + " has an empty box");
            const float h = r.height;
            const float left = std::max(r.x, floor);
            float right = r.x + r.width;
            const OcrWord* next = i + 1 < kept.size() ? kept[i + 1].word : nullptr;
            // For a word at x 100, 50 wide and 10 high, with the next at 148, the right edge moves
            // from 150 to 147.5, leaving a space of 0.5. Were the next at 90, the line below would
            // hold the edge at 125, half the width, and the next word would start at 125.5.
            if (next) right = std::min(right, next->rect.x - h * kMinimumGap);
            right = std::max(right, left + r.width * kKeptWidth);
            const float width = right - left;
            const float yb = r.y + h * kDescent;
            // The font is selected at size 1, so the matrix carries the height as the size. The
            // box is placed in the upright frame first and then taken to the page's own
            // coordinates.
            const auto m = watermark::Affine{h, 0, 0, h, left, yb}.then(upright);
            const float count = static_cast<float>(units.size());
            // Tz is a percentage of the natural width, which is half the height per code unit.
            // Five units 10 high are naturally 25 wide, so a width of 47.5 needs 190.
            const float scaling = (width * 100) / (h * (count * kAdvance));
            body += n(scaling) + " Tz " + n(m.a) + " " + n(m.b) + " " + n(m.c) + " " + n(m.d) + " " + n(m.e) + " " +
                    n(m.f) + " Tm <" + hex_units(units) + "> Tj";
            if (next) {
                // The space is shown straight after the word, so it starts at the word's right
                // edge without a matrix of its own. A gap of 0.5 at height 10 gives a Tz of 10,
                // since an unstretched space is 5 wide.
                const float gap = std::max(next->rect.x - right, h * kMinimumGap);
                body += " " + n((gap * 100) / (h * kAdvance)) + " Tz <0020> Tj";
                floor = right + gap;
            }
            body += "\n";
        }
    }
    return body;
}

}  // namespace

std::string n(float value) { return text_format::content_number(static_cast<double>(value), 3); }

// An item that is no stream, has no name under the mark, or makes QPDF throw counts as unmarked,
// so add_text_layer keeps it.
std::optional<std::string> marked(QPDF&, QPDFObjectHandle item) {
    try {
        if (!item.isStream()) return std::nullopt;
        auto value = item.getDict().getKey(kMark);
        if (!value.isName()) return std::nullopt;
        return value.getName().substr(1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string to_unicode_cmap() {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
        "endcodespacerange\n";
    char entry[32];
    // A bfrange may vary only in the last byte of its code, so each high byte gets its own range,
    // such as <4100> <41FF> <4100>. A block may hold at most 100 ranges, hence blocks of 100, 100
    // and 56.
    for (int first = 0; first < 256; first += 100) {
        const int count = std::min(100, 256 - first);
        out += std::to_string(count) + " beginbfrange\n";
        for (int high = first; high < first + count; ++high) {
            std::snprintf(entry, sizeof entry, "<%02X00> <%02XFF> <%02X00>\n", high, high, high);
            out += entry;
        }
        out += "endbfrange\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

Bytes font_program() {
    // The directory must list its tables in ascending tag order, so a new table has to be inserted
    // in its alphabetical place.
    const std::pair<const char*, Bytes> tables[] = {
        {"cmap", cmap_table()}, {"glyf", glyf_table()}, {"head", head_table()},
        {"hhea", hhea_table()}, {"hmtx", hmtx_table()}, {"loca", loca_table()},
        {"maxp", maxp_table()}, {"name", name_table()}, {"post", post_table()},
    };
    Bytes out;
    put32(out, 0x00010000);
    // Nine tables, then the search fields derived from that count: the largest power of two within
    // 9 is 8, giving 8 * 16 = 128, its exponent 3, and 9 * 16 - 128 = 16.
    for (std::uint32_t v : {9u, 128u, 3u, 16u}) put16(out, v);
    // The first table follows the 12-byte header and nine 16-byte directory entries, at 156.
    // Offsets advance by sizes rounded up to 4 and must match the padding in the second loop,
    // while the directory records the unpadded sizes.
    std::uint32_t offset = 12 + 16 * 9;
    std::uint32_t head_offset = 0;
    for (const auto& [tag, data] : tables) {
        out.insert(out.end(), tag, tag + 4);
        put32(out, checksum(data.data(), data.size()));
        put32(out, offset);
        put32(out, static_cast<std::uint32_t>(data.size()));
        if (std::string_view(tag) == "head") head_offset = offset;
        offset += (static_cast<std::uint32_t>(data.size()) + 3) & ~3u;
    }
    for (const auto& [tag, data] : tables) {
        out.insert(out.end(), data.begin(), data.end());
        out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    }
    // Chosen so that the finished file sums to the constant. It has to come last, after every byte
    // is in place; with head at 260 it lands on bytes 268 to 271.
    const std::uint32_t adjustment = 0xB1B0AFBAu - checksum(out.data(), out.size());
    for (int i = 0; i < 4; ++i) out[head_offset + 8 + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(adjustment >> (24 - 8 * i));
    return out;
}

QPDFObjGen font(QPDF& pdf) {
    // Scans every object in the document, so the font is found even when no page refers to it any
    // more.
    for (auto object : pdf.getAllObjects()) {
        if (!object.isDictionary()) continue;
        auto value = object.getKey(kMark);
        if (!value.isIndirect() && value.isName() && value.getName() == "/OCRFont") return object.getObjGen();
    }

    auto to_unicode = QPDFObjectHandle::newStream(&pdf, to_unicode_cmap());
    const Bytes program = font_program();
    auto font_file = QPDFObjectHandle::newStream(&pdf, std::string(program.begin(), program.end()));
    // The length of the program before compression, which /FontFile2 requires; it is taken from
    // the bytes, not from the stored stream.
    font_file.getDict().replaceKey("/Length1", integer(static_cast<long long>(program.size())));
    incremental::flate_if_smaller(font_file, 9, kCompressionMargin);
    std::string every_glyph_one;
    // Maps each of the 65536 codes to glyph 1 in two bytes, 131072 in all. The explicit length of
    // 2 matters because the literal begins with a zero byte.
    for (int cid = 0; cid < 65536; ++cid) every_glyph_one += std::string("\x00\x01", 2);
    auto cid_map = QPDFObjectHandle::newStream(&pdf, every_glyph_one);
    incremental::flate_if_smaller(cid_map, 9, kCompressionMargin);

    auto descriptor = QPDFObjectHandle::newDictionary();
    descriptor.replaceKey("/Type", name("/FontDescriptor"));
    descriptor.replaceKey("/FontName", name("/GlyphLessFont"));
    descriptor.replaceKey("/Flags", integer(4));
    descriptor.replaceKey("/FontBBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                           integer(0), integer(-200), integer(500), integer(800)}));
    descriptor.replaceKey("/ItalicAngle", integer(0));
    descriptor.replaceKey("/Ascent", integer(800));
    descriptor.replaceKey("/Descent", integer(-200));
    descriptor.replaceKey("/CapHeight", integer(700));
    descriptor.replaceKey("/StemV", integer(80));
    descriptor.replaceKey("/FontFile2", font_file);
    descriptor = pdf.makeIndirectObject(descriptor);

    auto system_info = QPDFObjectHandle::newDictionary();
    system_info.replaceKey("/Registry", QPDFObjectHandle::newString("Adobe"));
    system_info.replaceKey("/Ordering", QPDFObjectHandle::newString("Identity"));
    system_info.replaceKey("/Supplement", integer(0));
    auto descendant = QPDFObjectHandle::newDictionary();
    descendant.replaceKey("/Type", name("/Font"));
    descendant.replaceKey("/Subtype", name("/CIDFontType2"));
    descendant.replaceKey("/BaseFont", name("/GlyphLessFont"));
    descendant.replaceKey("/CIDSystemInfo", system_info);
    descendant.replaceKey("/FontDescriptor", descriptor);
    // The same advance as in hmtx_table and kAdvance; a different value here would make words miss
    // their boxes.
    descendant.replaceKey("/DW", integer(500));
    descendant.replaceKey("/CIDToGIDMap", cid_map);
    descendant = pdf.makeIndirectObject(descendant);

    auto composite = QPDFObjectHandle::newDictionary();
    composite.replaceKey("/Type", name("/Font"));
    composite.replaceKey("/Subtype", name("/Type0"));
    composite.replaceKey("/BaseFont", name("/GlyphLessFont"));
    composite.replaceKey("/Encoding", name("/Identity-H"));
    composite.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{descendant}));
    composite.replaceKey("/ToUnicode", to_unicode);
    composite.replaceKey(kMark, name("/OCRFont"));
    return pdf.makeIndirectObject(composite).getObjGen();
}

Bytes add_text_layer(ByteSpan pdf, std::uint32_t page_index, const std::vector<OcrLine>& lines) {
    auto doc = security::load_plain(pdf);
    QPDF& qpdf = doc.pdf();
    const auto pages = loading::page_ids(doc);
    // Widened to 64 bits before adding 1, so the largest index is reported as 4294967296 and not
    // as 0.
    if (page_index >= pages.size())
        throw CoreError::invalid_input("page " + std::to_string(std::uint64_t{page_index} + 1) + " out of range");
    const QPDFObjGen page = pages[page_index];

    std::vector<QPDFObjectHandle> kept;
    for (const auto& item : watermark::contents(qpdf, page))
        if (!marked(qpdf, item)) kept.push_back(item);
    const auto geometry = watermark::PageGeometry::of(qpdf, page);
    // Built before anything in the document changes, so a word with a bad box throws while the
    // page is still untouched.
    const std::string body = body_of(lines, geometry);

    incremental::object_model([&] {
        auto list = QPDFObjectHandle::newArray();
        std::optional<QPDFObjectHandle> resources;
        // With no usable word the page still loses its earlier layer, but no font is made and
        // /Resources is left alone.
        if (!body.empty()) {
            const auto corner = geometry.upright();
            auto layer = QPDFObjectHandle::newStream(
                &qpdf, "q\n/TavoOCR BMC\nBT\n3 Tr\n/" + std::string(kFontResource) + " 1 Tf\n" + body +
                           "100 Tz 1 0 0 1 " + n(corner.e) + " " + n(corner.f) + " Tm <0020> Tj\nET\nEMC\nQ\n");
            layer.getDict().replaceKey(kMark, name("/OCR"));
            // First in the list, so the page's own contents are painted after it; the q and Q
            // around the layer keep its text state from reaching them.
            list.appendItem(layer);
            const QPDFObjGen font_id = font(qpdf);
            resources = watermark::effective_resources(qpdf, page);
            auto fonts = watermark::sub_dictionary(qpdf, *resources, "Font");
            fonts.replaceKey("/" + std::string(kFontResource), qpdf.getObject(font_id));
            resources->replaceKey("/Font", fonts);
        }
        for (const auto& item : kept) list.appendItem(item);
        auto dict = watermark::page_for_writing(doc, page);
        if (resources) dict.replaceKey("/Resources", *resources);
        dict.replaceKey("/Contents", list);
    });
    return incremental::save(doc);
}

}  // namespace tavocore::ocr
