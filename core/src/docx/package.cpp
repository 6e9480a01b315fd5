/*
 * Wraps a finished document body in the parts Word expects and returns the archive's bytes, built
 * in memory. package picks the pictures the body uses, makes the XML parts as strings, adds them
 * and then the pictures to one Zip, and calls finish. Zip grows two buffers side by side, the
 * entries and the directory that points into them, which finish joins. Relationship ids and file
 * names follow from the media index, so the body XML must use the same numbering.
 */
#include "docx/package.hpp"

#include <unicode/utf8.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "lib/core_error.hpp"

namespace tavocore::docx {

// --- ZIP ---------------------------------------------------------------------------

namespace {

// Low byte first, and bits above the sixteenth are dropped without notice: 65536 would write 0,
// which is why finish checks the entry count.
void le16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Takes 64 bits so that sizes and offsets pass without a cast, and writes the low 32: 0x04034B50
// becomes 50 4B 03 04.
void le32(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Raw DEFLATE (no zlib header) at level 6, all in memory.
Bytes deflated(std::string_view data) {
    z_stream z{};
    // Negative window bits ask zlib for a raw stream; ZIP method 8 allows no zlib header or
    // checksum around it.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Freed before the status is looked at, so the throw below leaks no zlib state.
    deflateEnd(&z);
    if (status != Z_STREAM_END) throw std::bad_alloc();
    return out;
}

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
constexpr std::uint64_t kMostEntries = 65535;

}  // namespace

// Writes the entry to local_ and its directory record to central_, so both list the entries in the
// same order. The checksum covers the data before compression, as readers check it after
// unpacking.
void Zip::add(std::string_view name, std::string_view data, bool compress) {
    // One part is far below what a 32-bit size field holds; anything larger is caught
    // by finish through the archive's total length.
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    const Bytes packed = compress ? deflated(data) : Bytes(data.begin(), data.end());

    // These 26 bytes stand in the local header and in the directory record alike, so they are
    // built once and copied into both.
    Bytes header;
    le16(header, 20);                          // version needed to extract
    le16(header, 0);                           // flags
    le16(header, compress ? 8 : 0);            // method
    le16(header, 0);                           // time
    // 33 is year 0, month 1, day 1: (0 << 9) | (1 << 5) | 1. Zero would give month 0, which is no
    // date.
    le16(header, 33);                          // date: 1 January 1980
    le32(header, crc);
    le32(header, packed.size());
    le32(header, data.size());
    le16(header, static_cast<std::uint32_t>(name.size()));
    le16(header, 0);                           // extra field length

    // Read before the entry is appended: the directory must point at the entry's signature.
    const std::uint64_t offset = local_.size();
    le32(local_, 0x04034B50);
    local_.insert(local_.end(), header.begin(), header.end());
    local_.insert(local_.end(), name.begin(), name.end());
    local_.insert(local_.end(), packed.begin(), packed.end());

    le32(central_, 0x02014B50);
    le16(central_, 20);  // version made by
    central_.insert(central_.end(), header.begin(), header.end());
    le16(central_, 0);   // comment length
    le16(central_, 0);   // disk number
    le16(central_, 0);   // internal attributes
    le32(central_, 0);   // external attributes
    le32(central_, offset);
    central_.insert(central_.end(), name.begin(), name.end());
    ++count_;
}

// Joins entries, directory and end record. The Zip is left empty and can take a new archive; when
// the check throws, its buffers stay as they were.
Bytes Zip::finish() {
    // The count is a 16-bit field and offsets 32-bit ones: past either the archive
    // would read back wrong.
    if (local_.size() + central_.size() >= kFourGiB || count_ > kMostEntries)
        throw CoreError::invalid_input("the document is too large for a Word file");
    Bytes out = std::move(local_);
    const std::uint64_t directory_at = out.size();
    out.insert(out.end(), central_.begin(), central_.end());
    le32(out, 0x06054B50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<std::uint32_t>(count_));
    le16(out, static_cast<std::uint32_t>(count_));
    le32(out, central_.size());
    le32(out, directory_at);
    le16(out, 0);
    central_.clear();
    count_ = 0;
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves i past the character by itself, at least one byte even for malformed input, so the
        // loop ends; a negative c marks the malformed case.
        U8_NEXT(bytes, i, length, c);
        // Bytes that are no UTF-8 (a font name in a legacy encoding) would make the
        // whole part unreadable.
        if (c < 0) c = 0xFFFD;
        // What XML 1.0 can't hold, even as a reference: other controls, U+FFFE, U+FFFF.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) continue;
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // Encoded anew, not copied from the input, because c may be the U+FFFD put in for a
            // bad byte.
            default: {
                char encoded[U8_MAX_LENGTH];
                std::int32_t size = 0;
                U8_APPEND_UNSAFE(encoded, size, c);
                out.append(encoded, static_cast<std::size_t>(size));
            }
        }
    }
    return out;
}

// --- The parts -----------------------------------------------------------------------

namespace {

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kMain = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The three XML parts with a type of their own need an Override, or they would count as plain XML.
// The picture extensions must match those media_name gives.
std::string content_types() {
    std::string x(kDeclaration);
    x += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
    x += R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)";
    x += R"(<Default Extension="xml" ContentType="application/xml"/>)";
    x += R"(<Default Extension="png" ContentType="image/png"/>)";
    x += R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)";
    x += R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)";
    x += R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)";
    x += R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)";
    x += "</Types>";
    return x;
}

// Nothing is escaped here, so arguments must be free of markup. Targets are relative to the folder
// of the part they belong to.
std::string relationship(std::string_view id, std::string_view type, std::string_view target) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelationships) + "/" +
           std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
}

std::string package_relationships() {
    return std::string(kDeclaration) + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">" +
           relationship("rId1", "officeDocument", "word/document.xml") + "</Relationships>";
}

// The body goes in as it is: it must be well-formed and use no prefixes beyond w, r, wp, a and
// pic.
std::string document(const std::string& body) {
    std::string x(kDeclaration);
    x += "<w:document xmlns:w=\"" + std::string(kMain) + "\" xmlns:r=\"" + std::string(kRelationships) + "\"";
    x += R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";
    x += R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
    x += R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture">)";
    x += "<w:body>" + body + "</w:body></w:document>";
    return x;
}

std::string media_name(std::uint32_t index, const MediaFile& file) {
    return "image" + std::to_string(std::uint64_t{index} + 1) + (file.jpeg ? ".jpeg" : ".png");
}

// Index 4 gets the id rIdImage5; the body must refer to the picture by that id, or Word finds no
// picture. Indexes must lie within media.files.
std::string document_relationships(const std::set<std::uint32_t>& used, const Media& media) {
    std::string x = std::string(kDeclaration) + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
    x += relationship("rIdStyles", "styles", "styles.xml");
    x += relationship("rIdSettings", "settings", "settings.xml");
    for (const std::uint32_t i : used)
        x += relationship("rIdImage" + std::to_string(std::uint64_t{i} + 1), "image", "media/" + media_name(i, media.files[i]));
    return x + "</Relationships>";
}

// The size is in half points, so 24 is 12 points. With headings at 0 no heading style is written.
std::string styles(const std::string& font, std::uint32_t size, std::uint32_t headings) {
    const std::string f = escape(font);
    const std::string fonts = "<w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\" w:eastAsia=\"" + f +
                              "\" w:cs=\"" + f + "\"/>";
    const std::string sz = "<w:sz w:val=\"" + std::to_string(size) + "\"/><w:szCs w:val=\"" + std::to_string(size) + "\"/>";
    std::string x = std::string(kDeclaration) + "<w:styles xmlns:w=\"" + std::string(kMain) + "\">";
    x += "<w:docDefaults><w:rPrDefault><w:rPr>" + fonts + sz + "</w:rPr></w:rPrDefault>";
    x += R"(<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault>)";
    x += "</w:docDefaults>";
    x += R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/>)";
    x += "<w:rPr>" + fonts + sz + "</w:rPr></w:style>";
    x += R"(<w:style w:type="character" w:default="1" w:styleId="DefaultParagraphFont">)";
    x += R"(<w:name w:val="Default Paragraph Font"/><w:uiPriority w:val="1"/><w:semiHidden/><w:unhideWhenUsed/>)";
    x += "</w:style>";
    // Headings set no font or size and take Normal's through basedOn. Outline levels count from
    // zero: Heading1 is level 0.
    for (std::uint32_t n = 1; n <= headings; ++n) {
        const std::string k = std::to_string(n);
        x += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + k + "\"><w:name w:val=\"heading " + k + "\"/>";
        x += R"(<w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:uiPriority w:val="9"/><w:qFormat/>)";
        x += "<w:pPr><w:keepNext/><w:keepLines/><w:outlineLvl w:val=\"" + std::to_string(n - 1) + "\"/></w:pPr></w:style>";
    }
    return x + "</w:styles>";
}

// 720 twentieths of a point are half an inch. Without the compatibility setting Word opens the
// document in compatibility mode.
std::string settings() {
    return std::string(kDeclaration) + "<w:settings xmlns:w=\"" + std::string(kMain) + "\">" +
           R"(<w:defaultTabStop w:val="720"/><w:compat><w:compatSetting w:name="compatibilityMode" )" +
           R"(w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat></w:settings>)";
}

}  // namespace

Bytes package(const PackageInput& input) {
    // A set, so a picture placed several times is stored once and media the body doesn't use stay
    // out: {2, 0, 2} gives 0 and 2, in that fixed order.
    const std::set<std::uint32_t> used(input.body.pictures.begin(), input.body.pictures.end());
    // Arial stands in when the index is outside the table, as with a document that has no fonts.
    const std::string font =
        input.default_font < input.fonts.names.size() ? input.fonts.names[input.default_font] : std::string("Arial");
    Zip zip;
    zip.add("[Content_Types].xml", content_types(), true);
    zip.add("_rels/.rels", package_relationships(), true);
    zip.add("word/document.xml", document(input.body.xml), true);
    zip.add("word/_rels/document.xml.rels", document_relationships(used, input.media), true);
    zip.add("word/styles.xml", styles(font, input.body_half_points, input.headings), true);
    zip.add("word/settings.xml", settings(), true);
    // Stored without compression: JPEG and PNG data are compressed already and would hardly
    // shrink.
    for (const std::uint32_t i : used) {
        const MediaFile& file = input.media.files.at(i);
        zip.add("word/media/" + media_name(i, file),
                std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()), false);
    }
    return zip.finish();
}

}  // namespace tavocore::docx
