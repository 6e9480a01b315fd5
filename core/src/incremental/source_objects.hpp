#pragma once
// Objects read straight from a PDF's bytes for the whole-file saver: what it copies
// as the source has it is read here, without QPDF's object cache keeping it.
#include <qpdf/QPDF.hh>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavocore::incremental::reading {

// White space and regular characters of the object syntax.
bool is_space(char c);
bool is_regular(char c);

enum class ScanEnd { text, endobj, stream };

// Reads the object text from `at` and gathers the references it holds: to the end of
// `text`, up to and past "endobj", or up to (not past) "stream". Nothing at another
// keyword of the object syntax or anything unbalanced: such an object is written from
// the model.
std::optional<std::size_t> scan_references(std::string_view text, std::size_t at, ScanEnd until,
                                           std::vector<QPDFObjGen>& refs);

// Reads "N G obj" at `at` for the object `og`; the offset past it, or nothing.
std::optional<std::size_t> object_header(std::string_view text, std::size_t at, QPDFObjGen og);

// A stream as the source holds it: its dictionary, its raw data and where the object
// ends (past "endstream").
struct SourceStream {
    QPDFObjectHandle dict;
    std::string_view data;
    std::size_t end = 0;
};

// Reads the stream object `og` at the start of `text` as QPDF reads a regular one,
// without keeping it in QPDF's object cache, where a stream takes about 2 kB. Nothing
// when anything about it is irregular or its dictionary makes QPDF warn: QPDF's own
// reading and recovery then writes it.
std::optional<SourceStream> source_stream(QPDF& pdf, std::string_view text, QPDFObjGen og);

// Inflates zlib data that ends exactly where the zlib stream ends; nothing otherwise.
std::optional<std::string> inflate_exactly(std::string_view data);

// An object stream of the source, decoded, with where each of its objects begins.
struct ObjectStream {
    struct Place {
        int number;
        std::size_t begin, end;
    };
    std::string data;
    // By number, a repeated number in the order of the header (the last one counts);
    // a vector, as a map's nodes take twice the memory over tens of thousands.
    std::vector<Place> objects;
    std::string_view text() const { return data; }
    std::optional<std::string_view> object(int number) const;
};

// Where an object stream of the source is read from: its deflated data with its /N
// and /First when it is only deflated, read here once the stream is first needed
// (QPDF would keep the stream object in its cache), else nothing: it is read through
// QPDF.
struct ObjectStreamSource {
    std::string_view deflated;
    long long count = -1, first = -1;
};

// `text_at`: the source from the stream's "N 0 obj", or nothing.
ObjectStreamSource object_stream_source(QPDF& pdf, int number, std::string_view text_at);

// The object stream `number`, decoded as `from` says; nothing when it can't be read.
std::optional<ObjectStream> read_object_stream(QPDF& pdf, int number, const ObjectStreamSource& from);

}  // namespace tavocore::incremental::reading
