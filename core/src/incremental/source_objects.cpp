/*
 * Reads objects out of a PDF's raw bytes with a small scanner and gives up with an empty result on
 * what it doesn't expect, so that the caller can turn to QPDF. source_stream checks the object's
 * header, scans to the "stream" keyword and has QPDF parse just the dictionary. Object streams
 * take two steps: object_stream_source notes where the deflated data lies, and read_object_stream
 * later inflates it and indexes its objects, going through QPDF when the first step found nothing
 * usable. Stream data and deflated data are views, so the source bytes must outlive them.
 */
#include "incremental/source_objects.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <iterator>
#include <limits>
#include <utility>

namespace tavocore::incremental::reading {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

namespace {

bool is_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

}  // namespace

bool is_regular(char c) { return !is_space(c) && !is_delimiter(c); }

std::optional<std::size_t> scan_references(std::string_view text, std::size_t at, ScanEnd until,
                                           std::vector<QPDFObjGen>& refs) {
    long long before = -1, last = -1;  // the two integers just read, or -1
    const std::size_t n = text.size();
    while (at < n) {
        const char c = text[at];
        if (is_space(c)) {
            ++at;
            continue;
        }
        // Each token clears the pair and only an integer sets it again, so two integers count only
        // when one directly follows the other. In "12 0 R", reading 0 finds 12 in `previous`, sees
        // the R ahead and adds object 12, generation 0.
        const long long previous = last;
        before = last = -1;
        if (c == '%') {
            while (at < n && text[at] != '\n' && text[at] != '\r') ++at;
        } else if (c == '(') {
            int depth = 1;
            for (++at; at < n && depth > 0; ++at) {
                // A backslash takes the next character with it, so "(a\)b)" closes at its last
                // parenthesis; bare parentheses nest.
                if (text[at] == '\\') ++at;
                else if (text[at] == '(') ++depth;
                else if (text[at] == ')') --depth;
            }
            if (depth > 0) return std::nullopt;
        } else if (c == '<' && at + 1 < n && text[at + 1] == '<') {
            at += 2;
        } else if (c == '<') {
            // Hex strings are skipped whole, so their digits are not taken for integers.
            at = text.find('>', at);
            if (at == std::string_view::npos) return std::nullopt;
            ++at;
        } else if (c == '>') {
            at += at + 1 < n && text[at + 1] == '>' ? 2 : 1;
        } else if (c == '[' || c == ']') {
            ++at;
        } else if (c == ')' || c == '{' || c == '}') {
            return std::nullopt;
        } else {
            const std::size_t start = c == '/' ? at + 1 : at;
            at = start;
            while (at < n && is_regular(text[at])) ++at;
            // A name is passed over before the keyword tests, so /R or /endobj is not mistaken for
            // a keyword.
            if (c == '/') continue;
            const std::string_view token = text.substr(start, at - start);
            if (token == "R") {
                // `previous` was the generation, the one before it (kept below) the number.
                continue;
            }
            if (token == "endobj" && until == ScanEnd::endobj) return at;
            // Gives the start of the keyword, which source_stream needs both as the end of the
            // dictionary and to find the data.
            if (token == "stream" && until == ScanEnd::stream) return start;
            if (token == "endobj" || token == "obj" || token == "stream" || token == "endstream") return std::nullopt;
            long long value = 0;
            auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
            // The whole token must be a non-negative integer that fits an int: "1.5" stops at the
            // point and leaves the pair cleared.
            if (ec == std::errc() && end == token.data() + token.size() && value >= 0 &&
                value <= std::numeric_limits<int>::max()) {
                before = previous;
                last = value;
                // Looks ahead for "R" after two integers.
                std::size_t next = at;
                while (next < n && is_space(text[next])) ++next;
                // The R must stand alone: "1 0 RG" holds no reference.
                if (before >= 0 && next < n && text[next] == 'R' && (next + 1 == n || !is_regular(text[next + 1])))
                    refs.emplace_back(static_cast<int>(before), static_cast<int>(last));
            }
        }
    }
    // Running out of text is a proper end only when no keyword was asked for.
    if (until != ScanEnd::text) return std::nullopt;
    return n;
}

std::optional<std::size_t> object_header(std::string_view text, std::size_t at, QPDFObjGen og) {
    // Number and generation must both match: for object 12 0, "12 0 obj" gives offset 8, while "12
    // 1 obj" gives nothing.
    for (const int expected : {og.getObj(), og.getGen()}) {
        while (at < text.size() && is_space(text[at])) ++at;
        int value = -1;
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
        if (ec != std::errc() || value != expected) return std::nullopt;
        at = static_cast<std::size_t>(end - text.data());
    }
    while (at < text.size() && is_space(text[at])) ++at;
    if (!text.substr(at).starts_with("obj")) return std::nullopt;
    return at + 3;
}

std::optional<SourceStream> source_stream(QPDF& pdf, std::string_view text, QPDFObjGen og) {
    const auto body = object_header(text, 0, og);
    if (!body) return std::nullopt;
    std::vector<QPDFObjGen> ignored;  // the dictionary's own are read from it below
    const auto keyword = scan_references(text, *body, ScanEnd::stream, ignored);
    if (!keyword) return std::nullopt;
    SourceStream out;
    const bool warned_before = pdf.anyWarnings();
    try {
        // The parser gets `pdf` so that references in the dictionary belong to that document.
        out.dict = QPDFObjectHandle::parse(&pdf, std::string(text.substr(*body, *keyword - *body)), "copied stream");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!out.dict.isDictionary() || (pdf.anyWarnings() && !warned_before)) return std::nullopt;
    std::size_t at = *keyword + 6;
    // The data starts after CR LF or a lone LF; a CR alone is refused, as it doesn't settle where
    // the data begins.
    if (text.substr(at).starts_with("\r\n")) at += 2;
    else if (text.substr(at).starts_with("\n")) at += 1;
    else return std::nullopt;
    auto length = out.dict.getKey("/Length");
    // A reference is refused before its value is asked for, since that would make QPDF read
    // another object. The bound on the remaining bytes keeps substr from quietly cutting the data
    // short.
    if (length.isIndirect() || !length.isInteger() || length.getIntValue() < 0 ||
        static_cast<unsigned long long>(length.getIntValue()) > text.size() - at)
        return std::nullopt;
    out.data = text.substr(at, static_cast<std::size_t>(length.getIntValue()));
    at += out.data.size();
    while (at < text.size() && is_space(text[at])) ++at;
    // Confirms /Length: only white space may stand between the data it measures and "endstream".
    if (!text.substr(at).starts_with("endstream")) return std::nullopt;
    out.end = at + 9;
    if (out.end < text.size() && is_regular(text[out.end])) return std::nullopt;
    return out;
}

std::optional<std::string_view> ObjectStream::object(int number) const {
    // upper_bound lands past all entries with this number, so the one before it is the last of
    // them. Among 3, 5, 5, 8 a search for 5 lands on 8 and takes the second 5.
    auto after = std::upper_bound(objects.begin(), objects.end(), number,
                                  [](int n, const Place& place) { return n < place.number; });
    if (after == objects.begin() || std::prev(after)->number != number) return std::nullopt;
    const Place& place = *std::prev(after);
    return text().substr(place.begin, place.end - place.begin);
}

std::optional<std::string> inflate_exactly(std::string_view data) {
    // zlib counts its input in a uInt, so longer data would be cut by the cast below.
    if (data.size() > std::numeric_limits<uInt>::max()) return std::nullopt;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    std::array<char, 1 << 15> chunk;
    int status = Z_OK;
    // Truncated data ends the loop too: with no input left to work on, inflate answers
    // Z_BUF_ERROR, not Z_OK.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - z.avail_out);
    }
    // Bytes left over after the zlib stream's end also make the result nothing.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    out.shrink_to_fit();
    return out;
}

ObjectStreamSource object_stream_source(QPDF& pdf, int number, std::string_view text_at) {
    try {
        auto own = text_at.empty() ? std::nullopt : source_stream(pdf, text_at, QPDFObjGen(number, 0));
        // Only a single /FlateDecode name without parameters can be undone by inflating alone. For
        // the rest the default result's count of -1 sends read_object_stream to QPDF.
        if (!own || !own->dict.getKey("/Filter").isNameAndEquals("/FlateDecode") ||
            !own->dict.getKey("/DecodeParms").isNull())
            return {};
        auto count = own->dict.getKey("/N"), first = own->dict.getKey("/First");
        if (!count.isInteger() || !first.isInteger() || count.getIntValue() < 0 || first.getIntValue() < 0) return {};
        return {own->data, count.getIntValue(), first.getIntValue()};
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<ObjectStream> read_object_stream(QPDF& pdf, int number, const ObjectStreamSource& from) {
    try {
        ObjectStream out;
        long long count = from.count, first = from.first;
        // Data that fails to inflate takes the same way through QPDF as a negative count, and /N
        // and /First are then read anew from its dictionary.
        if (auto data = count < 0 ? std::nullopt : inflate_exactly(from.deflated)) {
            out.data = std::move(*data);
        } else {
            auto stream = pdf.getObject(number, 0);
            if (!stream.isStream()) return std::nullopt;
            auto dict = stream.getDict();
            auto n = dict.getKey("/N"), f = dict.getKey("/First");
            if (!n.isInteger() || !f.isInteger() || n.getIntValue() < 0 || f.getIntValue() < 0) return std::nullopt;
            count = n.getIntValue();
            first = f.getIntValue();
            auto decoded = stream.getStreamData(qpdf_dl_generalized);
            out.data.assign(reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
        }
        const auto text = out.text();
        const auto start = static_cast<std::size_t>(first);
        if (start > text.size()) return std::nullopt;
        // The header is `count` pairs of object number and offset, the offsets counted from
        // /First. With "3 0 5 7 " and /First 8, object 3 begins at 8 and object 5 at 15.
        std::vector<std::pair<int, std::size_t>> header;
        std::size_t at = 0;
        for (long long i = 0; i < count; ++i) {
            long long pair[2] = {0, 0};
            for (auto& value : pair) {
                while (at < start && is_space(text[at])) ++at;
                // Reading stops at `start`, so a /N larger than the header holds fails here and
                // doesn't take numbers from the objects themselves.
                auto [end, ec] = std::from_chars(text.data() + at, text.data() + start, value);
                if (ec != std::errc() || value < 0) return std::nullopt;
                at = static_cast<std::size_t>(end - text.data());
            }
            if (pair[0] > std::numeric_limits<int>::max() || start + static_cast<std::size_t>(pair[1]) > text.size())
                return std::nullopt;
            header.emplace_back(static_cast<int>(pair[0]), start + static_cast<std::size_t>(pair[1]));
        }
        out.objects.reserve(header.size());
        for (std::size_t i = 0; i < header.size(); ++i) {
            // An object ends where the next in the header begins, so ends are worked out before
            // sorting, and offsets that go backwards are refused.
            const std::size_t end = i + 1 < header.size() ? header[i + 1].second : text.size();
            if (end < header[i].second) return std::nullopt;
            out.objects.push_back({header[i].first, header[i].second, end});
        }
        // The sort must be stable: object() relies on a repeated number keeping its header order.
        std::stable_sort(out.objects.begin(), out.objects.end(),
                         [](const ObjectStream::Place& a, const ObjectStream::Place& b) { return a.number < b.number; });
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tavocore::incremental::reading
