// What another writer (PDFium) saved, made sound: the cross-reference section that
// completes its incremental update, and its whole files without the cross-reference
// streams of the file it read.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "incremental.hpp"
#include "incremental/pdf_text.hpp"
#include "incremental/source_objects.hpp"
#include "incremental/xref_section.hpp"

namespace tavocore::incremental {
namespace {

using reading::is_space;

// A QPDF without a source file, made only because parsing text that contains references needs an
// owner for them. Any reference parsed against it resolves to null.
std::shared_ptr<QPDF> empty_context() {
    auto pdf = std::make_shared<QPDF>();
    pdf->emptyPDF();
    return pdf;
}

// What another writer's cross-reference section says: its entries and trailer.
struct Section {
    // Both readers fill these alike: type 0 is a free number, type 1 an object at offset `field2`
    // with generation `field3`. Other types come only from a stream's rows.
    std::vector<xref::Entry> entries;
    std::shared_ptr<QPDF> context = empty_context();  // the trailer's references name its objects
    QPDFObjectHandle trailer;
    // The trailer dictionary as written: its references name objects the context
    // doesn't hold, which QPDF would read as null.
    std::string_view trailer_text;
    // Stays -1 for a classic table, so no entry's number can equal it.
    int self = -1;  // the stream's own number
};

// The text of `key`'s value in a dictionary's text, or nothing: a reference, an
// array or dictionary to its closing bracket, or one token.
std::optional<std::string> raw_value(std::string_view dict, std::string_view key) {
    // Plain text search, where `key` includes its slash. A hit counts only when the key ends
    // there: looking for "/Info", the text "/Infos 3" is passed over and the search goes on.
    for (auto at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
        auto pos = at + key.size();
        if (pos < dict.size() && reading::is_regular(dict[pos])) continue;  // a longer name
        while (pos < dict.size() && is_space(dict[pos])) ++pos;
        const auto start = pos;
        if (pos < dict.size() && (dict[pos] == '[' || dict.substr(pos).starts_with("<<"))) {
            // Counts arrays and dictionaries together. In "[1 [2 3]]" the depth goes 1, 2, 1, 0,
            // and the text up to that last bracket is the value.
            int depth = 0;
            for (; pos < dict.size(); ++pos) {
                if (dict[pos] == '[' || dict.substr(pos).starts_with("<<")) ++depth;
                if (dict[pos] == ']' || dict.substr(pos).starts_with(">>")) {
                    if (--depth == 0) return std::string(dict.substr(start, pos + (dict[pos] == ']' ? 1 : 2) - start));
                }
                // Two-character brackets are stepped over whole; otherwise ">>>>" would count as
                // three closings instead of two.
                if (dict.substr(pos).starts_with("<<") || dict.substr(pos).starts_with(">>")) ++pos;
            }
            // The text ended with a bracket still open, so there is no whole value to copy.
            return std::nullopt;
        }
        // "N G R" or a single token.
        auto token_end = [&](std::size_t from) {
            while (from < dict.size() && is_space(dict[from])) ++from;
            auto end = from;
            while (end < dict.size() && reading::is_regular(dict[end])) ++end;
            return std::pair{from, end};
        };
        // Looks three tokens ahead, since "12 0 R" can't be told from the plain number 12 before
        // the R is seen. A token is empty when a delimiter comes next, as with a name's slash, and
        // then the later ones are empty too.
        const auto [a, a_end] = token_end(pos);
        const auto [b, b_end] = token_end(a_end);
        const auto [c, c_end] = token_end(b_end);
        if (dict.substr(c, c_end - c) == "R") return std::string(dict.substr(start, c_end - start));
        if (a_end > a) return std::string(dict.substr(a, a_end - a));
        // A name or a string: up to the next delimiter after its first character.
        auto end = a + 1;
        while (end < dict.size() && reading::is_regular(dict[end])) ++end;
        return std::string(dict.substr(a, end - a));
    }
    return std::nullopt;
}

// A classic table from "xref" on, with its trailer dictionary.
Section read_table(std::string_view file, std::size_t at) {
    Section out;
    std::size_t pos = at + 4;
    auto token = [&] {
        while (pos < file.size() && is_space(file[pos])) ++pos;
        const auto start = pos;
        while (pos < file.size() && !is_space(file[pos])) ++pos;
        return file.substr(start, pos - start);
    };
    // The whole token must be an unsigned decimal: "0000000015" gives 15, while an empty token, a
    // sign, trailing characters or overflow throws. That also stops the loops below when the file
    // ends in the middle of a table.
    auto integer = [](std::string_view digits) {
        unsigned long long value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) throw std::runtime_error("bad table");
        return value;
    };
    // Each turn reads one subsection, a first number and a count, then that many rows. "5 2"
    // followed by two rows describes objects 5 and 6.
    for (auto word = token(); word != "trailer"; word = token()) {
        if (word.empty()) throw std::runtime_error("a table without a trailer");
        const auto first = integer(word), count = integer(token());
        for (unsigned long long k = 0; k < count; ++k) {
            const auto offset = integer(token()), generation = integer(token());
            const auto kind = token();
            if (first + k > static_cast<unsigned long long>(std::numeric_limits<int>::max()) ||
                (kind != "n" && kind != "f"))
                throw std::runtime_error("bad table entry");
            // "n" and "f" become 1 and 0, the type numbers cross-reference streams use, so callers
            // needn't know which kind of section was read.
            out.entries.push_back({static_cast<int>(first + k), kind == "n" ? 1 : 0, offset, generation});
        }
    }
    // Without a later "startxref" the trailer text runs to the end of the file, because substr
    // clamps the length.
    const auto end = file.find("startxref", pos);
    out.trailer_text = file.substr(pos, end - pos);
    out.trailer = QPDFObjectHandle::parse(out.context.get(), std::string(file.substr(pos, end - pos)), "appended trailer");
    return out;
}

// A cross-reference stream "N G obj" on, complete or not.
Section read_stream(std::string_view file, std::size_t at) {
    Section out;
    std::size_t pos = at;
    while (pos < file.size() && !is_space(file[pos])) ++pos;
    // When no number stands at `at`, `self` keeps its -1.
    std::from_chars(file.data() + at, file.data() + pos, out.self);
    const auto body = file.find("obj", pos);
    if (body == std::string_view::npos) throw std::runtime_error("no stream dictionary");
    std::vector<QPDFObjGen> ignored;
    // Finds the "stream" keyword that ends the dictionary; the references met on the way aren't
    // needed here.
    const auto keyword = reading::scan_references(file, body + 3, reading::ScanEnd::stream, ignored);
    if (!keyword) throw std::runtime_error("no stream dictionary");
    out.trailer_text = file.substr(body + 3, *keyword - body - 3);
    auto dict = QPDFObjectHandle::parse(out.context.get(), std::string(out.trailer_text),
                                        "appended section");
    // Six characters for "stream", then exactly one line end. Skipping more white space could eat
    // data, since the first data byte may itself look like a line break.
    std::size_t data_at = *keyword + 6;
    if (file.substr(data_at).starts_with("\r\n")) data_at += 2;
    else if (file.substr(data_at).starts_with("\n")) data_at += 1;
    // The length must be written directly: a reference would resolve to null in the empty context
    // and be refused. It is checked against the bytes left before anything is copied.
    auto length = dict.getKey("/Length");
    if (!length.isInteger() || length.getIntValue() < 0 ||
        static_cast<unsigned long long>(length.getIntValue()) > file.size() - data_at)
        throw std::runtime_error("bad stream length");
    std::string data(file.substr(data_at, static_cast<std::size_t>(length.getIntValue())));
    auto filter = dict.getKey("/Filter");
    // Only plain Flate data or unfiltered data is read. A /DecodeParms dictionary, which could ask
    // for a predictor, or a list of filters ends in the exception below.
    if (filter.isNameAndEquals("/FlateDecode") && !dict.getKey("/DecodeParms").isDictionary()) {
        auto inflated = reading::inflate_exactly(data);
        if (!inflated) throw std::runtime_error("inflate");
        data = std::move(*inflated);
    } else if (!filter.isNull()) {
        throw std::runtime_error("an unexpected filter");
    }
    // The byte widths of a row's three fields. Eight is the most that fits the 64-bit value a
    // field is gathered in.
    auto w = dict.getKey("/W");
    if (!w.isArray() || w.getArrayNItems() != 3) throw std::runtime_error("bad /W");
    int widths[3];
    for (int k = 0; k < 3; ++k) {
        auto item = w.getArrayItem(k);
        if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8) throw std::runtime_error("bad /W");
        widths[k] = item.getIntValueAsInt();
    }
    // Without /Index the rows cover every number from 0: a /Size of 12 gives "[0 12]".
    auto index = dict.getKey("/Index");
    if (index.isNull()) index = QPDFObjectHandle::parse(out.context.get(), "[0 " + dict.getKey("/Size").unparse() + "]");
    const std::size_t row = static_cast<std::size_t>(widths[0] + widths[1] + widths[2]);
    std::size_t read = 0;
    // Reads the next field, high byte first, and moves `read` on: the bytes 01 2C give 300. A
    // width of 0 takes no bytes and gives `missing`. It doesn't check bounds; the loop below does
    // that for a whole row.
    auto field = [&](int width, std::uint64_t missing) {
        if (width == 0) return missing;
        std::uint64_t value = 0;
        for (int k = 0; k < width; ++k) value = value << 8 | static_cast<unsigned char>(data[read++]);
        return value;
    };
    // /Index holds pairs of first number and count: "[3 2 9 1]" lists 3, 4 and 9. The rows of all
    // pairs follow one another in the data, so `read` is never reset.
    for (int k = 0; index.isArray() && k + 1 < index.getArrayNItems(); k += 2) {
        auto first = index.getArrayItem(k), count = index.getArrayItem(k + 1);
        if (!first.isInteger() || !count.isInteger() || first.getIntValue() < 0 || count.getIntValue() < 0 ||
            first.getIntValue() + count.getIntValue() > std::numeric_limits<int>::max())
            throw std::runtime_error("bad /Index");
        for (long long n = 0; n < count.getIntValue(); ++n) {
            // An empty row is refused because it would use up no data, leaving a huge count with
            // nothing to stop it.
            if (row == 0 || read + row > data.size()) throw std::runtime_error("short stream data");
            // The three fields share `read`, so they must be taken in this order. A type field of
            // width 0 means type 1, an object in use.
            const auto type = static_cast<int>(field(widths[0], 1));
            const auto second = field(widths[1], 0), third = field(widths[2], 0);
            out.entries.push_back({static_cast<int>(first.getIntValue() + n), type, second, third});
        }
    }
    out.trailer = dict;
    return out;
}

// Keeps the file up to its last cross-reference section and writes a new section there, built from
// the old one's entries and linked to the section its /Prev names. `kept` is where the appended
// part begins; a section before it doesn't count as the update's own.
Bytes completed(const Bytes& saved, std::size_t kept) {
    const std::string_view file(reinterpret_cast<const char*>(saved.data()), saved.size());
    const auto startxref = file.rfind("startxref");
    std::size_t at = 0;
    if (startxref != std::string_view::npos) {
        auto pos = startxref + 9;
        while (pos < file.size() && is_space(file[pos])) ++pos;
        // If no number follows, `at` stays 0 and the check below decides.
        std::from_chars(file.data() + pos, file.data() + file.size(), at);
    }
    if (at < kept || at >= file.size()) throw std::runtime_error("the appended update has no cross-reference section");
    Section section = file.substr(at).starts_with("xref") ? read_table(file, at) : read_stream(file, at);
    auto prev = section.trailer.getKey("/Prev");
    // Searched only in the bytes before the new section, so /Prev can't lead to that section
    // itself or past it.
    const auto previous = prev.isInteger() && prev.getIntValue() >= 0
                              ? xref::section_at(file.substr(0, at), static_cast<std::size_t>(prev.getIntValue()))
                              : std::nullopt;
    // Bytes without a sound section to build on: what the other writer made stands,
    // for the caller's check of it to judge.
    if (!previous) return saved;

    std::vector<xref::Entry> entries;
    int highest = 0;
    for (const auto& entry : section.entries) {
        // A cross-reference stream's own object starts at `at` and is cut off with it, so listing
        // it would point at nothing. Object 0 is no real object.
        if (entry.number == section.self || entry.number == 0) continue;
        if (entry.type == 1) {
            // Every appended object is where the section says it is.
            const QPDFObjGen og(entry.number, static_cast<int>(entry.field3));
            if (entry.field2 < kept || entry.field2 >= at ||
                !reading::object_header(file, static_cast<std::size_t>(entry.field2), og))
                throw std::runtime_error("the appended update's cross-reference points past its objects");
        } else if (entry.type == 0) {
            // A free entry would hide the object from the sections before: nothing
            // the update references is lost by leaving it listed there.
            continue;
        } else {
            // Objects of other types have no offset of their own that could be checked as above.
            throw std::runtime_error("the appended update holds object streams");
        }
        entries.push_back(entry);
        highest = std::max(highest, entry.number);
    }
    std::string keys;
    // Copied as text, so "/Root 1 0 R" stays a reference. Keys that describe the old section, such
    // as /W, /Index and /Prev, are left behind.
    for (const char* key : {"/Root", "/Info", "/ID", "/Encrypt"})
        if (auto value = raw_value(section.trailer_text, key)) keys += std::string(key) + " " + *value + " ";
    auto size = section.trailer.getKey("/Size");
    // /Size must exceed every number listed: with a /Size of 10 and a highest entry of 12, 13 is
    // used. The sum is made in long long so the largest int doesn't overflow.
    const long long count = std::max<long long>(size.isInteger() ? size.getIntValue() : 0, highest + 1LL);
    std::string out(file.substr(0, at));
    if (out.back() != '\n' && out.back() != '\r') out += '\n';
    // `out.size()` is read before the append, so it is the offset at which the new section will
    // start.
    out += xref::update_section(std::move(entries), out.size(), count, keys, *previous);
    return Bytes(out.begin(), out.end());
}

// Cuts cross-reference stream objects out of a file that ends in a classic table, then writes the
// table again with the offsets moved. A file whose last section is a stream, or that has nothing
// to cut, comes back byte for byte.
Bytes without_xref_streams(const Bytes& saved) {
    const std::string_view file(reinterpret_cast<const char*>(saved.data()), saved.size());
    const auto last = xref::last_section(file);
    if (!last || last->stream) return saved;
    Section section = read_table(file, last->offset);
    // Each object runs to the next one, the last to the table.
    std::vector<std::pair<std::size_t, int>> starts;  // offset, place in entries
    for (std::size_t k = 0; k < section.entries.size(); ++k)
        if (section.entries[k].type == 1 && section.entries[k].field2 < last->offset)
            starts.emplace_back(static_cast<std::size_t>(section.entries[k].field2), static_cast<int>(k));
    // Tables go by object number, not by place in the file; an object's end is known only once the
    // offsets are in order.
    std::sort(starts.begin(), starts.end());
    auto context = empty_context();
    auto is_xref_stream = [&](const xref::Entry& entry, std::size_t end) {
        const QPDFObjGen og(entry.number, static_cast<int>(entry.field3));
        const auto at = static_cast<std::size_t>(entry.field2);
        // A cheap look at the object's first 4096 bytes spares parsing most objects. The name may
        // stand there for another reason, so the parsed /Type decides.
        const auto head = file.substr(at, std::min<std::size_t>(end - at, 4096));
        if (head.find("/XRef") == std::string_view::npos) return false;
        const auto body = reading::object_header(file, at, og);
        std::vector<QPDFObjGen> ignored;
        // The view stops at the object's end; otherwise an object that isn't a stream could be
        // given the "stream" keyword of a later one.
        const auto keyword = body ? reading::scan_references(file.substr(0, end), *body, reading::ScanEnd::stream, ignored)
                                  : std::nullopt;
        if (!keyword) return false;
        try {
            auto dict = QPDFObjectHandle::parse(context.get(), std::string(file.substr(*body, *keyword - *body)), "saved object");
            return dict.isDictionary() && dict.getKey("/Type").isNameAndEquals("/XRef");
        } catch (const std::exception&) {
            // An object that can't be parsed is kept.
            return false;
        }
    };
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    std::vector<xref::Entry> entries = section.entries;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const auto end = k + 1 < starts.size() ? starts[k + 1].first : last->offset;
        auto& entry = entries[static_cast<std::size_t>(starts[k].second)];
        if (!is_xref_stream(entry, end)) continue;
        cuts.emplace_back(starts[k].first, end);
        // The number stays in the table as free, with its generation raised: object 7 generation 0
        // becomes a free entry with generation 1.
        entry = {entry.number, 0, 0, entry.field3 + 1};
    }
    if (cuts.empty()) return saved;
    std::sort(cuts.begin(), cuts.end());
    // An offset drops by the length of each cut that ends at or before it. With bytes 100 to 250
    // cut, 400 becomes 250, 250 becomes 100 and 90 stays.
    auto moved = [&](std::uint64_t offset) {
        std::uint64_t less = 0;
        for (const auto& [begin, end] : cuts)
            if (end <= offset) less += end - begin;
        return offset - less;
    };
    std::string out;
    std::size_t from = 0;
    for (const auto& [begin, end] : cuts) {
        out.append(file.substr(from, begin - from));
        from = end;
    }
    // The remainder stops at the old table, which is replaced rather than copied.
    out.append(file.substr(from, last->offset - from));
    bool head = false;
    std::vector<xref::Entry> listed;
    for (auto entry : entries) {
        // Object 0 is passed to the table writer as a flag instead of an entry.
        if (entry.number == 0) {
            head = true;
            continue;
        }
        // Only type 1 holds a file offset in `field2`; in a free entry it must not be shifted.
        if (entry.type == 1) entry.field2 = moved(entry.field2);
        listed.push_back(entry);
    }
    const auto xref_at = out.size();
    out += xref::table(listed, head);
    out += "trailer\n";
    // The old trailer can be reused as it is: cut objects are still listed as free, so /Size is
    // unchanged.
    out += section.trailer_text;
    out += "\nstartxref\n" + syntax::number(static_cast<long long>(xref_at)) + "\n%%EOF\n";
    return Bytes(out.begin(), out.end());
}

}  // namespace

// Falls back to `saved` when completing it throws but its last section reads and lies in the
// appended part. Without such a section the failure reaches the caller as a CoreError.
Bytes complete_update(const Bytes& saved, std::size_t kept) {
    try {
        return completed(saved, kept);
    } catch (const std::exception& error) {
        // A section of either kind that reads as one stands as it is.
        const std::string_view file(reinterpret_cast<const char*>(saved.data()), saved.size());
        if (auto last = xref::last_section(file); last && last->offset >= kept) return saved;
        throw CoreError::pdf(std::string("the edit's update can't be completed: ") + error.what());
    }
}

Bytes without_old_sections(const Bytes& saved) {
    try {
        return without_xref_streams(saved);
    } catch (const std::exception&) {
        return saved;  // what is left out is only unused
    }
}

}  // namespace tavocore::incremental
