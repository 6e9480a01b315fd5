/*
 * Embeds TrueType fonts in a PDF as composite fonts whose text is written as glyph numbers. A font
 * file is read, opened with FreeType, checked for permission and coverage, cut down with HarfBuzz
 * and written as a group of linked PDF objects. An already embedded subset can be reused, or grown
 * in place from its original file; this works because subsetting keeps glyph numbers, so text
 * written earlier still points at the same glyphs. Measuring takes the same checks without needing
 * a document. Embedding reports refusal by throwing, while reuse and measuring return nothing.
 */
#include "unicode_font.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "fill_sign.hpp"
#include "lib/core_error.hpp"

namespace tavocore::unicode_font {
namespace {

// Characters that are layout, never drawn as glyphs.
bool layout_only(char32_t c) { return c == '\n' || c == '\r'; }

// A face on its own FreeType library, so separate calls never share state.
class Face {
public:
    // FreeType reads from the given memory without copying it, so the bytes are moved into the
    // member first and must stay there unchanged. Any failure leaves face_ null, which shows
    // through operator bool instead of an exception.
    explicit Face(std::string bytes) : bytes_(std::move(bytes)) {
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
        if (library_ && FT_New_Memory_Face(library_, reinterpret_cast<const FT_Byte*>(bytes_.data()),
                                           static_cast<FT_Long>(bytes_.size()), 0, &face_) != 0)
            face_ = nullptr;
    }
    // The face belongs to the library and has to go first. The bytes it reads are released after
    // this body, as members are destroyed later.
    ~Face() {
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    // A copy would free the same FreeType handles twice.
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Must be tested before the glyph and metric methods are called, since they use face_ without
    // checking it.
    explicit operator bool() const { return face_ != nullptr; }
    FT_Face get() const { return face_; }
    const std::string& bytes() const { return bytes_; }

    // A null buffer with length 0 asks only for the size of the glyf table. OpenType fonts with
    // CFF outlines have no such table and are turned down, as the program is embedded as
    // /FontFile2.
    bool truetype() const {
        FT_ULong length = 0;
        return FT_IS_SFNT(face_) && FT_Load_Sfnt_Table(face_, TTAG_glyf, 0, nullptr, &length) == 0 && length > 0;
    }
    // Returns 0 when the font has no glyph for the character. A tab is looked up as a space.
    unsigned gid(char32_t c) const { return FT_Get_Char_Index(face_, c == '\t' ? U' ' : c); }
    // The unscaled advance is in font units and is converted to thousandths of an em: 1229 units
    // at 2048 per em give about 600.1. An advance that can't be read counts as 0.
    float width(unsigned gid) const {
        FT_Fixed advance = 0;
        if (FT_Get_Advance(face_, gid, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
        return static_cast<float>(advance) * 1000.0f / static_cast<float>(face_->units_per_EM);
    }
    float scaled(FT_Pos units) const {
        return static_cast<float>(units) * 1000.0f / static_cast<float>(face_->units_per_EM);
    }
    // Keeps printable ASCII except PDF delimiters, % and #, so the result can be put into a PDF
    // name as it is. A font without a usable name gets a fixed one.
    std::string postscript_name() const {
        const char* name = FT_Get_Postscript_Name(face_);
        std::string out;
        for (const char* p = name ? name : ""; *p; ++p)
            if (*p > ' ' && *p < 127 && std::string_view("[](){}<>/%#").find(*p) == std::string_view::npos) out += *p;
        return out.empty() ? "TavoUnicode" : out;
    }
    // Every character the face's Unicode cmap maps to a glyph.
    std::set<char32_t> characters() const {
        std::set<char32_t> out;
        FT_UInt gid = 0;
        // A glyph index of 0 is FreeType's signal that the character map is exhausted.
        for (FT_ULong c = FT_Get_First_Char(face_, &gid); gid != 0; c = FT_Get_Next_Char(face_, c, &gid))
            out.insert(static_cast<char32_t>(c));
        return out;
    }

private:
    std::string bytes_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// An empty file gives an empty string, while nothing means that opening or reading failed.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Duplicates collapse in the set, and a tab is entered as a space, in line with Face::gid.
std::set<char32_t> drawn_characters(std::string_view text) {
    std::set<char32_t> out;
    for (char32_t c : fill_sign::to_u32(text))
        if (!layout_only(c)) out.insert(c == '\t' ? U' ' : c);
    return out;
}

// Why the face can't be embedded for these characters, or nothing when it can.
std::optional<std::string> unusable(const Face& face, const std::set<char32_t>& chars) {
    // This test comes first because the later ones need a loaded face.
    if (!face) return "it isn't a font file";
    if (!face.truetype()) return "it isn't a TrueType font";
    FT_UShort fs_type = FT_Get_FSType_Flags(face.get());
    // Fonts allowing bitmaps only are refused as well, since what gets embedded is outlines.
    if (fs_type & (FT_FSTYPE_RESTRICTED_LICENSE_EMBEDDING | FT_FSTYPE_BITMAP_EMBEDDING_ONLY))
        return "the font doesn't permit embedding";
    // Subsetting has to be permitted because embed has no path that writes the whole font.
    if (fs_type & FT_FSTYPE_NO_SUBSETTING) return "the font doesn't permit subsetting";
    for (char32_t c : chars) {
        // Glyph 0 is the missing-glyph box. The set is ordered, so the lowest missing code point
        // is the one named, for instance U+20AC.
        if (face.gid(c) == 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
            return std::string("the font has no glyph for ") + buf;
        }
    }
    return std::nullopt;
}

// Characters without a glyph are left out. After unusable has passed the same characters, every
// one of them has an entry.
GlyphMap glyphs_of(const Face& face, const std::set<char32_t>& chars) {
    GlyphMap out;
    for (char32_t c : chars) {
        unsigned gid = face.gid(c);
        if (gid != 0) out[c] = {gid, face.width(gid)};
    }
    return out;
}

// A subset keeping the glyph ids of the file, so CIDs stay valid when it grows.
std::optional<std::string> subset(const std::string& font, const std::set<char32_t>& chars) {
    // The blob only points at the caller's string, so font must stay alive until the function is
    // done with the HarfBuzz face.
    hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so this one can be given up at once.
    hb_blob_destroy(blob);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    std::optional<std::string> out;
    if (input) {
        // Glyph 36 of the file remains glyph 36 in the subset; without this flag the glyphs would
        // be renumbered and neither the glyph map nor reuse would match.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (char32_t c : chars) hb_set_add(unicodes, c);
        // Layout tables only serve shaping; leaving them out also keeps their
        // substitutions from pulling in more glyphs.
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "morx", "kern", "DSIG", "vhea",
                                "vmtx", "VORG"})
            hb_set_add(drop, hb_tag_from_string(tag, 4));
        if (hb_face_t* result = hb_subset_or_fail(face, input)) {
            hb_blob_t* data = hb_face_reference_blob(result);
            unsigned length = 0;
            const char* bytes = hb_blob_get_data(data, &length);
            // Copies the bytes before the blob that holds them is released. An empty result is
            // treated as a failure.
            if (bytes && length) out.emplace(bytes, length);
            hb_blob_destroy(data);
            hb_face_destroy(result);
        }
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(face);
    return out;
}

std::string compressed(const std::string& data) {
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    // bound is first the capacity and is then overwritten by compress2 with the real length, to
    // which the string is cut afterwards.
    std::string out(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw CoreError::pdf("zlib: compression failed");
    out.resize(bound);
    return out;
}

// The null means the new data has no decode parameters, which also matters when reuse replaces the
// data of an existing stream.
void set_flate_data(QPDFObjectHandle stream, const std::string& data) {
    stream.replaceStreamData(compressed(data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
}

// Identity-H codes are two bytes, so each glyph takes exactly four digits; higher bits are cut
// off.
std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

// Characters above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600 after the subtraction and
// gives D83D DE00.
std::string utf16_hex(char32_t c) {
    if (c < 0x10000) return hex4(c);
    c -= 0x10000;
    return hex4(0xD800 + (c >> 10)) + hex4(0xDC00 + (c & 0x3FF));
}

// Maps glyph numbers back to characters so that text can be copied and searched. Several
// characters may share a glyph, but a code can have only one entry, so the map is turned round
// first.
std::string to_unicode_cmap(const GlyphMap& glyphs) {
    std::map<unsigned, char32_t> by_gid;
    for (auto [c, g] : glyphs) by_gid.emplace(g.gid, c);  // first character wins
    std::string entries;
    std::size_t in_block = 0;
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // The count stands before the entries in a block, so they are gathered until it is known.
    // Nothing is written for an empty block.
    auto flush = [&] {
        if (in_block == 0) return;
        out += std::to_string(in_block) + " beginbfchar\n" + entries + "endbfchar\n";
        entries.clear();
        in_block = 0;
    };
    for (auto [gid, c] : by_gid) {
        entries += "<" + hex4(gid) + "> <" + utf16_hex(c) + ">\n";
        // A bfchar block may hold at most 100 entries, so 250 glyphs make blocks of 100, 100 and
        // 50.
        if (++in_block == 100) flush();
    }
    flush();
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// Writes each glyph as its number followed by a one-element array, such as 36 [600.1]. Going by
// glyph lists a shared glyph once, in ascending order.
QPDFObjectHandle widths_array(const GlyphMap& glyphs) {
    std::map<unsigned, float> by_gid;
    for (auto [c, g] : glyphs) by_gid.emplace(g.gid, g.width);
    auto w = QPDFObjectHandle::newArray();
    for (auto [gid, width] : by_gid) {
        w.appendItem(QPDFObjectHandle::newInteger(gid));
        auto one = QPDFObjectHandle::newArray();
        one.appendItem(QPDFObjectHandle::newReal(width, 3));
        w.appendItem(one);
    }
    return w;
}

// Six capital letters naming the subset, derived from its glyphs.
std::string subset_tag(const GlyphMap& glyphs) {
    // A 32-bit hash in the style of FNV-1a over the glyph numbers. Its range exceeds 26 to the
    // sixth power, so all six letters can vary, and the same glyphs in the same order give the
    // same tag.
    std::uint32_t h = 2166136261u;
    for (auto [c, g] : glyphs) h = (h ^ g.gid) * 16777619u;
    std::string tag;
    for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
    return tag;
}

QPDFObjectHandle name(const std::string& n) { return QPDFObjectHandle::newName("/" + n); }

// Builds from the inside out: font program, descriptor, CID font, then the Type0 font whose
// reference is returned. The program, the CID font and the ToUnicode stream are separate indirect
// objects, which parts_of requires before reuse may change them.
QPDFObjectHandle new_font(QPDF& pdf, const Face& face, const std::string& program, const GlyphMap& glyphs) {
    FT_Face f = face.get();
    const std::string base = subset_tag(glyphs) + "+" + face.postscript_name();

    auto file = incremental::new_stream(pdf);
    set_flate_data(file, program);
    // /Length1 is the size of the program before compression.
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(program.size())));

    // The ascender stands in for the capital height when the OS/2 table is absent or older than
    // version 2, where that field doesn't exist yet.
    float italic = 0, cap = face.scaled(f->ascender);
    // The angle is 16.16 fixed point: −786432 means −12 degrees.
    if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(f, FT_SFNT_POST)))
        italic = static_cast<float>(post->italicAngle) / 65536.0f;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 && os2->version >= 2)
        cap = face.scaled(os2->sCapHeight);
    auto bbox = QPDFObjectHandle::newArray();
    // Converted to thousandths of an em; the cast drops the fraction towards zero, so −210.9
    // becomes −210.
    for (FT_Pos v : {f->bbox.xMin, f->bbox.yMin, f->bbox.xMax, f->bbox.yMax})
        bbox.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(face.scaled(v))));
    auto descriptor = QPDFObjectHandle::newDictionary();
    descriptor.replaceKey("/Type", name("FontDescriptor"));
    descriptor.replaceKey("/FontName", name(base));
    // 4 sets the symbolic flag, for a font with characters outside the standard Latin set.
    descriptor.replaceKey("/Flags", QPDFObjectHandle::newInteger(4));
    descriptor.replaceKey("/FontBBox", bbox);
    descriptor.replaceKey("/ItalicAngle", QPDFObjectHandle::newReal(italic, 2));
    descriptor.replaceKey("/Ascent", QPDFObjectHandle::newInteger(static_cast<long long>(face.scaled(f->ascender))));
    descriptor.replaceKey("/Descent",
                          QPDFObjectHandle::newInteger(static_cast<long long>(face.scaled(f->descender))));
    descriptor.replaceKey("/CapHeight", QPDFObjectHandle::newInteger(static_cast<long long>(cap)));
    // A fixed value for every font; it isn't read from the font file.
    descriptor.replaceKey("/StemV", QPDFObjectHandle::newInteger(80));
    descriptor.replaceKey("/FontFile2", file);

    auto system_info = QPDFObjectHandle::parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>");
    auto cid_font = QPDFObjectHandle::newDictionary();
    cid_font.replaceKey("/Type", name("Font"));
    cid_font.replaceKey("/Subtype", name("CIDFontType2"));
    cid_font.replaceKey("/BaseFont", name(base));
    cid_font.replaceKey("/CIDSystemInfo", system_info);
    cid_font.replaceKey("/FontDescriptor", incremental::new_object(pdf, descriptor));
    // Applies to glyphs missing from /W, so a glyph without an entry there is spaced as a full em.
    cid_font.replaceKey("/DW", QPDFObjectHandle::newInteger(1000));
    cid_font.replaceKey("/W", widths_array(glyphs));
    // Together with Identity-H this makes the code in the text, the CID and the glyph number one
    // and the same, which EmbeddedFont::hex relies on.
    cid_font.replaceKey("/CIDToGIDMap", name("Identity"));

    auto to_unicode = incremental::new_stream(pdf);
    set_flate_data(to_unicode, to_unicode_cmap(glyphs));

    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", name("Font"));
    font.replaceKey("/Subtype", name("Type0"));
    font.replaceKey("/BaseFont", name(base));
    font.replaceKey("/Encoding", name("Identity-H"));
    auto descendants = QPDFObjectHandle::newArray();
    descendants.appendItem(incremental::new_object(pdf, cid_font));
    font.replaceKey("/DescendantFonts", descendants);
    font.replaceKey("/ToUnicode", to_unicode);
    return incremental::new_object(pdf, font);
}

// The handles refer to objects in the document, so changing them in reuse changes the document's
// font itself.
struct Parts {
    QPDFObjectHandle cid_font, file, to_unicode;
};

// The pieces of a Type0 font this module wrote, or nothing for any other object.
std::optional<Parts> parts_of(QPDFObjectHandle font) {
    // Recognition goes by structure alone: a Type0 font with Identity-H, a single CIDFontType2
    // descendant and an identity glyph map, the conditions under which codes are glyph numbers.
    if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0") ||
        !font.getKey("/Encoding").isNameAndEquals("/Identity-H"))
        return std::nullopt;
    auto descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() != 1) return std::nullopt;
    auto cid_font = descendants.getArrayItem(0);
    if (!cid_font.isDictionary() || !cid_font.isIndirect() ||
        !cid_font.getKey("/Subtype").isNameAndEquals("/CIDFontType2") ||
        !cid_font.getKey("/CIDToGIDMap").isNameAndEquals("/Identity"))
        return std::nullopt;
    auto file = cid_font.getKey("/FontDescriptor").getKey("/FontFile2");
    auto to_unicode = font.getKey("/ToUnicode");
    // Both streams must be indirect, as reuse rewrites them in place and passes them to touch.
    if (!file.isStream() || !file.isIndirect() || !to_unicode.isStream() || !to_unicode.isIndirect())
        return std::nullopt;
    return Parts{cid_font, file, to_unicode};
}

}  // namespace

// Layout characters and the typographic spaces U+2000–U+200A, U+202F and U+205F don't call for an
// embedded font by themselves. One other character outside WinAnsi, such as Ω, is enough; empty
// text needs none.
bool needs_unicode(std::string_view text) {
    for (char32_t c : fill_sign::to_u32(text))
        if (!layout_only(c) && c != '\t' && !fill_sign::winansi_code(c) && !(c >= 0x2000 && c <= 0x200A) &&
            c != 0x202F && c != 0x205F)
            return true;
    return false;
}

// The file, permission, coverage and subsetting checks all come before new_font, so a refusal with
// a reason leaves the document without half-written font objects.
EmbeddedFont EmbeddedFont::embed(incremental::Document& doc, const std::string& font_file, std::string_view text) {
    auto fail = [&](const std::string& reason) {
        return CoreError::invalid_input("can't use the font " + font_file + ": " + reason);
    };
    auto bytes = read_file(font_file);
    if (!bytes) throw fail("the file can't be read");
    Face face(std::move(*bytes));
    const auto chars = drawn_characters(text);
    if (auto reason = unusable(face, chars)) throw fail(*reason);
    auto program = subset(face.bytes(), chars);
    if (!program) throw fail("it can't be subset");
    GlyphMap glyphs = glyphs_of(face, chars);
    QPDFObjectHandle font = new_font(doc.pdf(), face, *program, glyphs);
    return EmbeddedFont(font, std::move(glyphs));
}

// Returns nothing for every obstacle, including exceptions from damaged objects, so the caller can
// take another way. The document is changed only when the subset has to grow.
std::optional<EmbeddedFont> EmbeddedFont::reuse(incremental::Document& doc, QPDFObjGen id, std::string_view text,
                                                const std::optional<std::string>& font_file) {
    try {
        QPDFObjectHandle font = doc.pdf().getObject(id);
        auto parts = parts_of(font);
        if (!parts) return std::nullopt;
        auto buffer = parts->file.getStreamData(qpdf_dl_generalized);
        std::string program(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        Face embedded(std::move(program));
        if (!embedded || !embedded.truetype()) return std::nullopt;
        const auto chars = drawn_characters(text);
        // The subset already covers the text, so the existing font is returned as it stands and no
        // object is touched.
        if (!unusable(embedded, chars)) return EmbeddedFont(font, glyphs_of(embedded, chars));

        // The subset lacks characters: grow it from the original file when that is
        // the same font (same name, same glyph for every character already there).
        if (!font_file) return std::nullopt;
        auto bytes = read_file(*font_file);
        if (!bytes) return std::nullopt;
        Face original(std::move(*bytes));
        // Both names are filtered in the same way by postscript_name, so they can be compared
        // directly.
        if (!original || original.postscript_name() != embedded.postscript_name()) return std::nullopt;
        std::set<char32_t> all = embedded.characters();
        // Text already on the pages consists of glyph numbers. If the file gave one of these
        // characters another number, the old text would show wrong glyphs after the swap.
        for (char32_t c : all)
            if (original.gid(c) != embedded.gid(c)) return std::nullopt;
        // The new program replaces the old one whole, so it has to hold the earlier characters as
        // well as the new ones.
        all.insert(chars.begin(), chars.end());
        if (unusable(original, all)) return std::nullopt;
        auto grown = subset(original.bytes(), all);
        if (!grown) return std::nullopt;

        // The font's tables need all characters, whereas the returned object carries only those of
        // this text. Compare the last return in this block.
        GlyphMap every = glyphs_of(original, all);
        // Program, length, ToUnicode and widths describe the same glyph set and must change
        // together. The checks that can decline are all behind this point.
        set_flate_data(parts->file, *grown);
        parts->file.getDict().replaceKey("/Length1",
                                         QPDFObjectHandle::newInteger(static_cast<long long>(grown->size())));
        set_flate_data(parts->to_unicode, to_unicode_cmap(every));
        parts->cid_font.replaceKey("/W", widths_array(every));
        // The Type0 font object isn't among the touched ones because it keeps its name and
        // references. Its subset tag therefore remains that of the first embedding.
        doc.touch(parts->file);
        doc.touch(parts->to_unicode);
        doc.touch(parts->cid_font);
        return EmbeddedFont(font, glyphs_of(original, chars));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Runs the same checks as embed but not the subsetting, and gives nothing instead of a reason when
// the file can't be read or used.
std::optional<GlyphMap> EmbeddedFont::measure(const std::string& font_file, std::string_view text) {
    auto bytes = read_file(font_file);
    if (!bytes) return std::nullopt;
    Face face(std::move(*bytes));
    const auto chars = drawn_characters(text);
    if (unusable(face, chars)) return std::nullopt;
    return glyphs_of(face, chars);
}

// In thousandths of an em, so 600 at size 12 is 7.2 points. Characters outside the embedded text
// count as 0.
float EmbeddedFont::width(char32_t c) const {
    auto it = glyphs_.find(c);
    return it == glyphs_.end() ? 0.0f : it->second.width;
}

// Gives four digits per character without the enclosing angle brackets: glyphs 36 and 37 become
// 00240025. A character missing from the map becomes 0000, the missing glyph, so the number of
// codes still equals the number of characters.
std::string EmbeddedFont::hex(std::u32string_view text) const {
    std::string out;
    for (char32_t c : text) {
        auto it = glyphs_.find(c);
        out += hex4(it == glyphs_.end() ? 0 : it->second.gid);
    }
    return out;
}

}  // namespace tavocore::unicode_font
