/*
 * Composes PDF files as text, each with one chosen kind of damage. Most builders fill a map from
 * object number to body and hand it to raw_pdf, which lays the objects out and writes the table;
 * others patch its output, append an update to it, or write the whole file themselves. The page
 * builders share a convention: /F1 is object 20, so a map with such pages needs that object. The
 * lists near the end pair files with the page markers a test should expect, while fuzz_findings
 * reads its files from disk.
 */
#include "support/damaged_fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavotest {

namespace {

const char* const kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The marker goes in unescaped, so it must be valid inside a PDF string. /Length counts the
// operators alone, without the newline before endstream: "Four" gives 35.
std::string content(const std::string& marker) {
    std::string text = "BT /F1 24 Tf 72 700 Td (" + marker + ") Tj ET";
    return "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
}

std::string page(int parent, int contents) {
    return "<< /Type /Page /Parent " + std::to_string(parent) +
           " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> /Contents " +
           std::to_string(contents) + " 0 R >>";
}

// Pages 3 and 4 under the root 2, showing "Three" and "Four".
std::map<int, std::string> two_pages(const std::string& kids, int count) {
    // Page n takes its text from object n + 10. Callers erase or overwrite entries of this map to
    // shape their own tree.
    return {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
            {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>"},
            {3, page(2, 13)},
            {4, page(2, 14)},
            {13, content("Three")},
            {14, content("Four")},
            {20, kFont}};
}

}  // namespace

// Unlike page(), this inserts `contents_ref` as it stands, so it can be a reference or a whole
// stream.
std::string raw_page(int parent, const std::string& contents_ref) {
    return "<< /Type /Page /Parent " + std::to_string(parent) +
           " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> /Contents " + contents_ref +
           " >>";
}

RawBytes raw_pdf(const std::map<int, std::string>& objects, const std::string& trailer, long shift) {
    // The second line holds four bytes above 127, the usual sign that a PDF is binary.
    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    std::map<int, std::size_t> offsets;
    for (const auto& [number, body] : objects) {
        // Taken before the object is written, so the offset is that of its number. The map's order
        // puts the objects in ascending order in the file.
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    // One more than the highest number, or 1 for no objects, which leaves only entry 0. The
    // highest number must stay below 2147483647 for the sum to fit an int.
    const int size = objects.empty() ? 1 : objects.rbegin()->first + 1;
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
    // The table is a single run from 0, so each gap between numbers needs a free entry to keep
    // later ones in place. An entry is exactly 20 bytes, since readers find it by multiplying; the
    // buffer also has room for the terminator.
    for (int number = 1; number < size; ++number) {
        char line[24];
        auto found = offsets.find(number);
        if (found == offsets.end())
            std::snprintf(line, sizeof line, "0000000000 00000 f\r\n");
        else
            std::snprintf(line, sizeof line, "%010ld 00000 n\r\n", static_cast<long>(found->second) + shift);
        out += line;
    }
    // `startxref` stays true even with a shift: the table is found, and only its entries miss.
    out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return RawBytes(out.begin(), out.end());
}

RawBytes missing_kid_pdf() {
    // Number 9 lies below the font's 20, so raw_pdf lists it as a free entry. Page 4 and its text
    // are dropped, leaving "Three" as the only page.
    auto objects = two_pages("9 0 R 3 0 R", 1);
    objects.erase(4);
    objects.erase(14);
    return raw_pdf(objects, "/Root 1 0 R");
}

RawBytes misplaced_kid_pdf() {
    auto objects = two_pages("3 0 R 4 0 R", 2);
    auto bytes = raw_pdf(objects, "/Root 1 0 R");
    // Point object 4's entry at the font object instead.
    std::string text(bytes.begin(), bytes.end());
    const auto font_at = text.find("20 0 obj");
    // This also matches inside "14 0 obj", but object 4 is written earlier, so the first hit is
    // the right one.
    const auto page_at = text.find("4 0 obj");
    char wanted[16], actual[16];
    std::snprintf(actual, sizeof actual, "%010zu", page_at);
    std::snprintf(wanted, sizeof wanted, "%010zu", font_at);
    // Only the ten digits are exchanged, so no byte moves and `startxref` stays true. The
    // generation and "n" in the search tie the match to a table entry.
    text.replace(text.find(std::string(actual) + " 00000 n"), 10, wanted);
    return RawBytes(text.begin(), text.end());
}

RawBytes kids_loop_pdf() {
    auto objects = two_pages("3 0 R 6 0 R", 2);
    // Kid 4 is a real page and kid 2 is the root again, so a walk that doesn't remember visited
    // nodes never ends.
    objects[6] = "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R] /Count 1 >>";
    objects[4] = page(6, 14);
    return raw_pdf(objects, "/Root 1 0 R");
}

RawBytes false_count_pdf() { return raw_pdf(two_pages("3 0 R 4 0 R", 5), "/Root 1 0 R"); }

RawBytes shifted_xref_pdf() {
    auto objects = two_pages("3 0 R 4 0 R 5 0 R", 3);
    objects[5] = page(2, 15);
    objects[15] = content("Five");
    // Seven bytes on from "1 0 obj" is the line break after it; for "13 0 obj" it is the final
    // "j". Free entries are not shifted.
    return raw_pdf(objects, "/Root 1 0 R", 7);
}

RawBytes junk_prefixed_pdf() {
    auto bytes = shifted_xref_pdf();
    std::string junk;
    while (junk.size() < 2048) junk += "Received: from a mail gateway that prepended this to the file\r\n";
    // The line is 63 bytes long, so 33 copies make 2079 bytes. That distance adds to the shift
    // already in the table, and `startxref` is now wrong as well.
    bytes.insert(bytes.begin(), junk.begin(), junk.end());
    return bytes;
}

// Page 30 shows object 50, page 31 object 51. `extra` comes last and may repeat a key already
// present, as the second /Type in fuzzed_page_trees does.
std::string tree_page(int number, const std::string& extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
           "/Contents " + std::to_string(number + 20) + " 0 R " + extra + ">>";
}

RawBytes page_tree_pdf(const std::string& root, int pages, const std::map<int, std::string>& others) {
    std::map<int, std::string> objects = {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, root}, {20, kFont}};
    // At most 20 pages: a 21st would take number 50, which holds the text of page "A".
    for (int i = 0; i < pages; ++i) {
        objects[30 + i] = tree_page(30 + i);
        objects[50 + i] = content(std::string(1, static_cast<char>('A' + i)));
    }
    // Applied last, so an entry here wins over a generated page, its text, the catalog or the
    // root.
    for (const auto& [number, body] : others) objects[number] = body;
    return raw_pdf(objects, "/Root 1 0 R");
}

RawBytes inline_stream_page_pdf() {
    auto objects = two_pages("4 0 R", 1);
    objects.erase(3);
    const std::string text = "BT /F1 24 Tf 72 700 Td (Four) Tj ET";
    // raw_page puts the stream where a reference would stand, and its closing ">>" follows
    // endstream.
    objects[4] = raw_page(2, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream\n");
    return raw_pdf(objects, "/Root 1 0 R");
}

RawBytes largest_object_number_pdf() {
    const auto three = shifted_xref_pdf();
    // The first "xref\n" is the start of the table, as "startxref" comes after it. Cutting there
    // drops the shifted offsets and the trailer but keeps the objects.
    std::string text(three.begin(), three.end());
    // The same objects with a true table, and one more far above them.
    text = std::string(text.begin(), text.begin() + static_cast<long>(text.find("xref\n")));
    const std::size_t big = text.size();
    text += "2147483647 0 obj\n<< /Type /Sig /ByteRange [0 0 0 0] >>\nendobj\n";
    const std::size_t xref = text.size();
    std::string table = "xref\n0 1\n0000000000 65535 f\r\n";
    // Each object gets a subsection of its own, so the jump to 2147483647 needs no free entries
    // between. The list must name every object of shifted_xref_pdf.
    for (int number : {1, 2, 3, 4, 5, 13, 14, 15, 20}) {
        char line[40];
        // The leading newline ties the match to the start of a line, so 4 can't match inside "14 0
        // obj"; adding 1 steps over it.
        std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n\r\n", number,
                      text.find("\n" + std::to_string(number) + " 0 obj") + 1);
        table += line;
    }
    char last[40];
    std::snprintf(last, sizeof last, "2147483647 1\n%010zu 00000 n\r\n", big);
    text += table + last + "trailer\n<< /Size 21 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return RawBytes(text.begin(), text.end());
}

RawBytes direct_page_pdf() {
    // Object 31 is still written, but /Kids holds a copy of its dictionary instead of a reference.
    // Both use the text in object 51.
    return page_tree_pdf("<< /Type /Pages /Kids [30 0 R " + tree_page(31) + "] /Count 2 >>", 2);
}

namespace {

// The update of page_in_updated_object_stream_pdf, with `startxref` `shift` bytes off
// and the page's place in the object stream given as `index`.
RawBytes updated_object_stream(long shift, int index) {
    auto objects = two_pages("3 0 R", 1);
    objects.erase(4);
    objects.erase(14);
    const auto first = raw_pdf(objects, "/Root 1 0 R");
    std::string out(first.begin(), first.end());
    // Reads the first part's table offset back from its end, for /Prev; stoul stops at the line
    // break.
    const std::size_t previous = std::stoul(out.substr(out.rfind("startxref\n") + 10));

    std::map<int, std::size_t> offsets;
    auto add = [&](int number, const std::string& body) {
        offsets[number] = out.size();
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    add(7, content("Seven"));
    // Replaces the root of the first part: page 3 is no longer a kid, and 9 exists only inside
    // object stream 6.
    add(2, "<< /Type /Pages /Kids [9 0 R] /Count 1 >>");
    // The stream's own table: object 9 at offset 0, counted from /First, which is this header's
    // length of 4.
    const std::string header = "9 0 ";
    const std::string stored = header + raw_page(2, "7 0 R");
    add(6, "<< /Type /ObjStm /N 1 /First " + std::to_string(header.size()) + " /Length " +
               std::to_string(stored.size()) + " >>\nstream\n" + stored + "\nendstream");
    // The cross-reference stream lists itself, so its offset is needed before its rows are built.
    offsets[8] = out.size();
    // Rows of type (1 byte), offset or stream number (4), index or generation (2)
    // for objects 2 and 6 to 9.
    std::string rows;
    auto row = [&](int type, std::size_t field, int last) {
        rows += static_cast<char>(type);
        // Big-endian, as cross-reference streams require. This `shift` hides the parameter, which
        // is used only for `startxref` at the end.
        for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 0xff);
        rows += static_cast<char>((last >> 8) & 0xff);
        rows += static_cast<char>(last & 0xff);
    };
    // The rows must follow /Index [2 1 6 4]: object 2, then 6, 7, 8 and 9. Five rows of 7 bytes
    // give a /Length of 35.
    row(1, offsets[2], 0);
    row(1, offsets[6], 0);
    row(1, offsets[7], 0);
    row(1, offsets[8], 0);
    // Type 2 means the object is stored in a stream: here number 6, at place `index`.
    row(2, 6, index);
    out += "8 0 obj\n<< /Type /XRef /Size 21 /Index [2 1 6 4] /W [1 4 2] /Root 1 0 R /Prev " +
           std::to_string(previous) + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(static_cast<long>(offsets[8]) + shift) +
           "\n%%EOF\n";
    return RawBytes(out.begin(), out.end());
}

}  // namespace

RawBytes page_in_updated_object_stream_pdf() { return updated_object_stream(3, 0); }

// The object stream holds one object, so 0 is its only valid place and 1 points past it.
RawBytes misindexed_object_stream_page_pdf() { return updated_object_stream(0, 1); }

std::string damaged_flate_data() {
    // A zlib header, a stored block of five bytes, then a fixed-code block whose
    // first symbol copies from 24,577 bytes back.
    return std::string("\x78\x9c\x00\x05\x00\xfa\xff\x00\x01\x00\x00\x00\x03\x5e\x00\x00\x00", 17);
}

RawBytes damaged_font_stream_pdf() {
    std::string widths;
    // One width for each of the 95 codes from /FirstChar 32 to /LastChar 126.
    for (int c = 32; c <= 126; ++c) widths += "600 ";
    const std::string program = damaged_flate_data();
    auto objects = two_pages("3 0 R", 1);
    objects.erase(4);
    objects.erase(14);
    objects[13] = content("Font");
    objects[20] = "<< /Type /Font /Subtype /TrueType /BaseFont /Damaged /FirstChar 32 /LastChar 126 /Widths [" +
                  widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 21 0 R >>";
    objects[21] = "<< /Type /FontDescriptor /FontName /Damaged /Flags 32 /FontBBox [0 -200 1000 900] "
                  "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 22 0 R >>";
    // /Length is true, so the stream is read whole and the failure comes from decoding alone.
    objects[22] = "<< /Length " + std::to_string(program.size()) + " /Filter [/FlateDecode] >>\nstream\n" + program +
                  "\nendstream";
    return raw_pdf(objects, "/Root 1 0 R");
}

RawBytes no_readable_page_pdf() {
    // With /Size 3, the kid's number 9 lies beyond the table, whereas missing_kid_pdf has a free
    // entry for it.
    return raw_pdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [9 0 R] /Count 1 >>"}},
                   "/Root 1 0 R");
}

RawBytes broken_streams_pdf(int streams) {
    std::string out = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
                      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>\nendobj\n";
    // Each stream claims 999999 bytes but holds 40. Numbers start at 4, after the three fixed
    // objects.
    for (int i = 0; i < streams; ++i)
        out += std::to_string(i + 4) + " 0 obj\n<< /Length 999999 >>\nstream\n" + std::string(40, 'x') +
               "\nendstream\nendobj\n";
    // No cross-reference is written at all, so 999 can't lead to one and the objects must be found
    // by scanning.
    out += "trailer\n<< /Root 1 0 R /Size " + std::to_string(streams + 4) + " >>\nstartxref\n999\n%%EOF\n";
    return RawBytes(out.begin(), out.end());
}

RawBytes unused_broken_streams_pdf(int streams) {
    // Fills the 100 × 20 /BBox, which has the size of the annotation's /Rect, so it is drawn
    // unscaled.
    const std::string look = "0 0 1 rg 0 0 100 20 re f";
    std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 20 0 R >> >> "
         "/Contents 13 0 R /Annots [5 0 R] >>"},
        {5, "<< /Type /Annot /Subtype /Square /Rect [100 100 200 120] /AP << /N 6 0 R >> >>"},
        {6, "<< /BBox [0 0 100 20] /Length " + std::to_string(look.size()) + " >>\nstream\n" + look + "\nendstream"},
        {13, content("One")},
        {20, kFont}};
    // Numbers from 100 up stay clear of the fixed objects. Their offsets in the table are true;
    // only the lengths are false.
    for (int i = 0; i < streams; ++i)
        objects[100 + i] = "<< /Length 999999 >>\nstream\n" + std::string(40, 'x') + "\nendstream";
    return raw_pdf(objects, "/Root 1 0 R");
}

RawBytes encryption_lost_in_recovery(const RawBytes& encrypted) {
    auto header_end = std::find(encrypted.begin(), encrypted.end(), '\n');
    // Keeps the line break with the header. Without any line break the whole input counts as
    // header and the trailer lands at the end.
    if (header_end != encrypted.end()) ++header_end;
    // Its 34 bytes are what every later offset is off by. The input's catalog must be object 1 for
    // /Root to lead to it.
    const std::string plain_trailer = "trailer << /Root 1 0 R /Size 2 >>\n";
    RawBytes out(encrypted.begin(), header_end);
    out.insert(out.end(), plain_trailer.begin(), plain_trailer.end());
    out.insert(out.end(), header_end, encrypted.end());
    return out;
}

std::vector<DamagedPdf> damaged_page_trees() {
    // The expected markers are in reading order and must match the texts given to content()
    // exactly.
    return {{"a kid that doesn't exist", missing_kid_pdf(), {"Three"}},
            {"a kid whose offset lands on another object", misplaced_kid_pdf(), {"Three", "Four"}},
            {"a loop in /Kids", kids_loop_pdf(), {"Three", "Four"}},
            {"a /Count above the pages", false_count_pdf(), {"Three", "Four"}},
            {"a cross-reference off by some bytes", shifted_xref_pdf(), {"Three", "Four", "Five"}},
            {"junk before the header", junk_prefixed_pdf(), {"Three", "Four", "Five"}}};
}

std::vector<DamagedPdf> fuzzed_page_trees() {
    // Stored as object 3 with pages "B" and "C". Kids 3, 30, 3 therefore read B, C, A, B, C,
    // whatever /Count says.
    const std::string node = "<< /Type /Pages /Parent 2 0 R /Kids [31 0 R 32 0 R] /Count 2 >>";
    return {
        {"a node reached twice", page_tree_pdf("<< /Type /Pages /Kids [3 0 R 30 0 R 3 0 R] /Count 5 >>", 3, {{3, node}}),
         {"B", "C", "A", "B", "C"}},
        {"a node reached twice, counted once",
         page_tree_pdf("<< /Type /Pages /Kids [3 0 R 30 0 R 3 0 R] /Count 3 >>", 3, {{3, node}}),
         {"B", "C", "A", "B", "C"}},
        {"a page reached twice", page_tree_pdf("<< /Type /Pages /Kids [30 0 R 30 0 R 31 0 R] /Count 3 >>", 2),
         {"A", "A", "B"}},
        {"a /Count below the pages", page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R 32 0 R] /Count 2 >>", 3),
         {"A", "B", "C"}},
        {"no /Count", page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R] >>", 2), {"A", "B"}},
        {"a kid that is a number", page_tree_pdf("<< /Type /Pages /Kids [30 0 R 7 0 R 31 0 R] /Count 3 >>", 2, {{7, "42"}}),
         {"A", "B"}},
        {"a kid that doesn't exist, first", page_tree_pdf("<< /Type /Pages /Kids [9 0 R 30 0 R 31 0 R] /Count 3 >>", 2),
         {"A", "B"}},
        {"the root node as its own kid", page_tree_pdf("<< /Type /Pages /Kids [30 0 R 2 0 R 31 0 R] /Count 3 >>", 2),
         {"A", "B"}},
        {"the catalog as a kid", page_tree_pdf("<< /Type /Pages /Kids [30 0 R 1 0 R 31 0 R] /Count 3 >>", 2),
         {"A", "B"}},
        {"a page of another /Type",
         page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R] /Count 2 >>", 2,
                       {{31, tree_page(31, "/Type /Pagez ")}}),
         {"A", "B"}},
        {"a page with /Kids that aren't an array",
         page_tree_pdf("<< /Type /Pages /Kids [30 0 R 31 0 R] /Count 2 >>", 2, {{30, tree_page(30, "/Kids 4 ")}}),
         {"A", "B"}},
    };
}

std::map<std::string, RawBytes> fuzz_findings() {
    std::map<std::string, RawBytes> files;
    // Found from the running program, so the working directory doesn't matter. This needs Linux's
    // /proc, and a folder that isn't there makes the iterator throw.
    const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fuzz_findings";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        // Keyed by file name, so the result is ordered by name and not by how the directory lists
        // its files.
        files[entry.path().filename().string()] =
            RawBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace tavotest
