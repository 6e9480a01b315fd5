/*
 * Writes the same simple document, pages that each show their number, under different object
 * numberings and cross-reference forms. Numbers are handed out first, then object bodies are
 * collected as text and written either directly or packed into one object stream, with the place
 * of each recorded. From those records come a table, a stream, or a table with a stream beside it.
 * Offsets are taken from the growing output, so the writing order matters throughout.
 */
#include "support/xref_fixtures.hpp"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace tavotest {
namespace {

std::string ref(long long number) { return std::to_string(number) + " 0 R"; }

// Big-endian in `width` bytes, as cross-reference streams need: 4660 in two bytes is 0x12, 0x34.
// Higher bytes that don't fit are dropped.
std::string field(std::uint64_t value, int width) {
    std::string out;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
    return out;
}

}  // namespace

// Gives a readable label for a test's messages, such as "hybrid packed from 5 step 2 page 1
// misplaced". The misplaced page is an index from 0 but is printed from 1.
std::string layout_name(const XrefLayout& layout) {
    const char* last = layout.last == XrefLayout::Last::table    ? "table"
                       : layout.last == XrefLayout::Last::stream ? "stream"
                                                                 : "hybrid";
    return std::string(last) + (layout.packed ? " packed" : "") + " from " + std::to_string(layout.first_number) +
           " step " + std::to_string(layout.step) +
           (layout.misplaced_page >= 0 ? " page " + std::to_string(layout.misplaced_page + 1) + " misplaced" : "");
}

std::vector<std::uint8_t> layout_pdf(const XrefLayout& layout) {
    if (layout.packed && layout.last == XrefLayout::Last::table)
        throw std::logic_error("a table can't point into object streams");
    long long next = layout.first_number;
    // Hands out the next number and skips ahead by the step. Starting at 10 with step 5, a
    // one-page document gets catalog 10, tree 15, font 20, page 25 and content 30, leaving gaps no
    // object fills.
    auto take = [&] {
        const long long n = next;
        next += layout.step;
        return n;
    };
    const long long catalog = take(), tree = take(), font = take();
    std::vector<long long> pages, contents;
    for (int k = 0; k < layout.pages; ++k) {
        pages.push_back(take());
        contents.push_back(take());
    }
    // Kept apart because a stream object can't be stored inside an object stream, so page contents
    // are written directly in every layout.
    std::map<long long, std::string> dictionaries, streams;
    dictionaries[catalog] = "<< /Type /Catalog /Pages " + ref(tree) + " >>";
    std::string kids;
    for (auto page : pages) kids += ref(page) + " ";
    dictionaries[tree] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(layout.pages) + " >>";
    dictionaries[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (int k = 0; k < layout.pages; ++k) {
        dictionaries[pages[k]] = "<< /Type /Page /Parent " + ref(tree) + " /MediaBox [0 0 300 300] /Resources << /Font << /F1 " +
                                 ref(font) + " >> >> /Contents " + ref(contents[k]) + " >>";
        const std::string text = "BT /F1 24 Tf 40 150 Td (Page " + std::to_string(k + 1) + ") Tj ET";
        streams[contents[k]] = "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream";
    }

    std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
    // For type 1, `second` is the byte offset and `third` the generation; for type 2, they are the
    // object stream's number and the index within it.
    struct Entry {
        int type;
        std::uint64_t second, third;
    };
    std::map<long long, Entry> direct, in_stream;
    auto object = [&](long long number, const std::string& body) {
        direct[number] = {1, out.size(), 0};
        out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    for (const auto& [number, body] : streams) object(number, body);
    if (layout.packed) {
        const long long holder = take();
        std::string header, data;
        std::uint64_t index = 0;
        for (const auto& [number, body] : dictionaries) {
            // The header pairs each number with its body's offset after /First. With catalog 1 and
            // tree 2, the catalog's body and newline take 34 bytes, so it begins "1 0 2 34 ".
            header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
            data += body + "\n";
            in_stream[number] = {2, static_cast<std::uint64_t>(holder), index++};
        }
        // The page's entry gets the tree's index, while the stream's own header still lists the
        // page correctly. With catalog, tree, font and page in slots 0 to 3, the page's entry says
        // 1. This applies to packed layouts alone, and an index past the last page throws.
        if (layout.misplaced_page >= 0) in_stream[pages.at(layout.misplaced_page)].third = in_stream[tree].third;
        object(holder, "<< /Type /ObjStm /N " + std::to_string(dictionaries.size()) + " /First " +
                           std::to_string(header.size()) + " /Length " + std::to_string(header.size() + data.size()) +
                           " >>\nstream\n" + header + data + "\nendstream");
    } else {
        for (const auto& [number, body] : dictionaries) object(number, body);
    }
    // Computed after the last take(), so the object stream's number is counted as well. In the
    // example of 10 to 30, `next` is 35 and the size 31.
    const long long size = next - layout.step + 1;  // one past the highest number
    // A cross-reference stream over `entries` and itself, at the end of `out`.
    auto xref_stream = [&](std::map<long long, Entry> entries, const std::string& keys) {
        const long long self = size;
        const std::size_t at = out.size();
        entries[self] = {1, at, 0};
        std::string data, index;
        for (const auto& [number, entry] : entries) {
            index += std::to_string(number) + " 1 ";
            data += static_cast<char>(entry.type) + field(entry.second, 4) + field(entry.third, 2);
        }
        out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + " /W [1 4 2] /Index [" +
               index + "] " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream\nendobj\n";
        return at;
    };
    const std::string root = "/Root " + ref(catalog);
    std::size_t startxref = 0;
    if (layout.last == XrefLayout::Last::stream) {
        auto all = direct;
        all.insert(in_stream.begin(), in_stream.end());
        startxref = xref_stream(all, root);
    } else {
        std::string keys;
        long long table_size = size;
        if (layout.last == XrefLayout::Last::hybrid) {
            // The stream is written before the table because the trailer needs its offset. It
            // lists the packed objects and itself, while the table lists those written directly;
            // without packing it lists only itself.
            keys = " /XRefStm " + std::to_string(xref_stream(in_stream, root));
            // The extra stream took the number `size`, so the trailer must count one more.
            table_size = size + 1;
        }
        startxref = out.size();
        // Object 0 heads the list of free entries, with generation 65535 as the format requires.
        out += "xref\n0 1\n0000000000 65535 f\r\n";
        for (const auto& [number, entry] : direct) {
            char line[24];
            // Ten digits, the generation, the letter and a two-byte line end make the 20 bytes a
            // table entry must have.
            std::snprintf(line, sizeof line, "%010llu 00000 n\r\n", static_cast<unsigned long long>(entry.second));
            out += std::to_string(number) + " 1\n" + line;
        }
        out += "trailer\n<< /Size " + std::to_string(table_size) + " " + root + keys + " >>\n";
    }
    out += "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
    return {out.begin(), out.end()};
}

}  // namespace tavotest
