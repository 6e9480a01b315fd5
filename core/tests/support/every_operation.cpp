#include "support/every_operation.hpp"

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <xxhash.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "lib/wire.hpp"
#include "support/form_fixtures.hpp"
#include "tavocore/interface_entries.h"

namespace tavotest {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_f32(Bytes& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(out, bits);
}

void put_string(Bytes& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void put_floats(Bytes& out, std::initializer_list<float> values) {
    for (float v : values) put_f32(out, v);
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

TavoByteBuffer buffer(const Bytes& bytes) {
    TavoCallStatus status{};
    TavoByteView view{static_cast<std::int32_t>(bytes.size()), bytes.data()};
    TavoByteBuffer out = ffi_tavocore_buffer_from_bytes(view, &status);
    if (status.code != 0) std::abort();
    return out;
}

void release(TavoByteBuffer b) {
    TavoCallStatus status{};
    ffi_tavocore_buffer_free(b, &status);
}

Bytes data_value(const std::uint8_t* data, std::size_t size) {
    Bytes out;
    out.reserve(size + 4);
    put_u32(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), data, data + size);
    return out;
}

Bytes indices(const std::vector<std::uint32_t>& list) {
    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(list.size()));
    for (auto v : list) put_u32(out, v);
    return out;
}

// The arguments the input picks for itself, drawn from a hash of its bytes: every
// mutation picks again, and a kept input replays with the same arguments.
class Choices {
public:
    explicit Choices(const Bytes& bytes) : bits_(XXH3_64bits(bytes.data(), bytes.size())) {}
    // A number below `range`.
    std::uint32_t below(std::uint32_t range) {
        const auto value = static_cast<std::uint32_t>(bits_ % range);
        bits_ /= range;
        if (bits_ == 0) bits_ = XXH3_64bits(&value, sizeof value) | 1;
        return value;
    }
    // A page index, most often one a small document has.
    std::uint32_t page() { return below(8) == 0 ? below(40) : below(4); }
    std::vector<std::uint32_t> pages() {
        std::vector<std::uint32_t> out(1 + below(3));
        for (auto& p : out) p = page();
        return out;
    }

private:
    std::uint64_t bits_;
};

Bytes bare(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Ends one call: a status other than 0 and 1 is a fault of the engine, noted in
// `faults`; results and errors are released.
void check(std::string& faults, const char* name, TavoByteBuffer result, TavoCallStatus& status) {
    if (status.code != 0 && status.code != 1) {
        faults += std::string(name) + " answered with status " + std::to_string(status.code) + ": " +
                  std::string(reinterpret_cast<const char*>(status.errorBuf.data),
                              status.errorBuf.data ? static_cast<std::size_t>(status.errorBuf.len) : 0) +
                  "\n";
    }
    release(status.errorBuf);
    release(result);
}

// Like check, keeping a successful result's bytes (their wire form: a data result
// is already an argument's).
Bytes kept(std::string& faults, const char* name, TavoByteBuffer result, TavoCallStatus& status) {
    Bytes out;
    if (status.code == 0 && result.data) out.assign(result.data, result.data + result.len);
    check(faults, name, result, status);
    return out;
}

// The calls note faults in a `std::string faults` in scope.
#define CALL(name, ...)                                            \
    do {                                                           \
        TavoCallStatus status{};                                   \
        TavoByteBuffer r = tavocore_fn_func_##name(__VA_ARGS__, &status); \
        check(faults, #name, r, status);                                 \
    } while (0)

#define CALL_KEEP(out, name, ...)                                          \
    do {                                                                   \
        TavoCallStatus status{};                                           \
        TavoByteBuffer r = tavocore_fn_func_##name(__VA_ARGS__, &status); \
        out = kept(faults, #name, r, status);                                 \
    } while (0)

// The pages QPDF finds in a document it reads whole without a warning, its count
// true; nothing for any other document. Without a repair: the heavy ones take
// minutes.
std::optional<std::size_t> sound_pages(const Bytes& document) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processMemoryFile("sound", reinterpret_cast<const char*>(document.data()), document.size());
        for (auto object : pdf.getAllObjects()) object.unparseResolved();
        auto count = pdf.getRoot().getKey("/Pages").getKey("/Count");
        const auto found = QPDFPageDocumentHelper(pdf).getAllPages().size();
        if (pdf.anyWarnings() || !count.isInteger() || count.getIntValue() != static_cast<long long>(found))
            return std::nullopt;
        return found;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The documents of a successful result in wire form: one data value, or a list of
// them with `list`; none when it doesn't read as such.
std::vector<Bytes> documents_of(const Bytes& result, bool list) {
    try {
        tavocore::wire::Reader reader(result);
        if (list) return tavocore::wire::Codec<std::vector<tavocore::Bytes>>::read(reader);
        return {tavocore::wire::Codec<tavocore::Bytes>::read(reader)};
    } catch (const std::exception&) {
        return {};
    }
}

// What a page edit of sound documents made succeeded only if each document it
// answered reads as sound, with the pages `expected` lists (one count a document).
void check_sound(std::string& faults, const char* name, const Bytes& result, bool list,
                 const std::vector<std::size_t>& expected) {
    if (result.empty()) return;
    const auto documents = documents_of(result, list);
    if (documents.size() != expected.size()) {
        faults += std::string(name) + " answered " + std::to_string(documents.size()) + " documents, not " +
                  std::to_string(expected.size()) + "\n";
        return;
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto pages = sound_pages(documents[i]);
        if (pages != expected[i])
            faults += std::string(name) + " answered a document " +
                      (pages ? "of " + std::to_string(*pages) + " pages, not " + std::to_string(expected[i])
                             : std::string("that doesn't read as sound")) +
                      "\n";
    }
}

std::size_t distinct(const std::vector<std::uint32_t>& pages) { return std::set(pages.begin(), pages.end()).size(); }

// For operations answering with a number: only the status matters.
#define CALL_VALUE(name, ...)                               \
    do {                                                    \
        TavoCallStatus status{};                            \
        (void)tavocore_fn_func_##name(__VA_ARGS__, &status); \
        check(faults, #name, TavoByteBuffer{}, status);         \
    } while (0)

Bytes tag(std::uint32_t wire_tag) {
    Bytes out;
    put_u32(out, wire_tag);
    return out;
}

// The marks, forms, flattening, compression and the Word export; each edit's result
// is read back by the calls that read what it wrote.
void marking_and_forms(std::string& faults, const Bytes& pdf, Choices& choose) {
    Bytes watermark;
    put_string(watermark, "DRAFT \xc3\xa9");
    put_u32(watermark, 0);  // no picture
    put_floats(watermark, {0.8f, 0.1f, 0.1f, 0.3f, 45, 0.8f});
    put_u32(watermark, 4);  // tiled
    watermark.push_back(1);  // behind
    Bytes marked;
    CALL_KEEP(marked, add_watermark, buffer(pdf), buffer(watermark), buffer(indices({})));
    if (!marked.empty()) {
        CALL_VALUE(watermarked_pages, buffer(marked));
        CALL(remove_watermark, buffer(marked));
    }
    CALL(add_watermark, buffer(pdf), buffer(watermark), buffer(indices({1})));
    CALL_VALUE(watermarked_pages, buffer(pdf));

    Bytes header;
    for (const char* slot : {"{page} of {pages}", "", "{date}", "", "{bates}", "x\ny"}) put_string(header, slot);
    put_u32(header, 2);  // times
    put_floats(header, {10, 0, 0, 1, 36, 36});
    Bytes header_pages = indices({0, 2});
    header.insert(header.end(), header_pages.begin(), header_pages.end());
    put_u32(header, 1);
    put_string(header, "B-");
    put_string(header, "");
    put_u32(header, 7);
    put_u32(header, 6);
    put_string(header, "today");
    put_string(header, "file.pdf");
    Bytes headed;
    CALL_KEEP(headed, add_header_footer, buffer(pdf), buffer(header));
    if (!headed.empty()) {
        CALL(header_footer_settings, buffer(headed));
        CALL(remove_header_footer, buffer(headed));
    }
    CALL(header_footer_settings, buffer(pdf));

    Bytes lines;  // one line of two words
    put_u32(lines, 1);
    put_u32(lines, 2);
    put_string(lines, "Hello");
    put_floats(lines, {72, 700, 60, 14});
    put_string(lines, "world");
    put_floats(lines, {140, 700, 60, 14});
    CALL(add_text_layer, buffer(pdf), 0, buffer(lines));
    CALL(add_text_layer, buffer(pdf), choose.page(), buffer(lines));

    // Forms: the first field's name read from the list (a count, then its name).
    Bytes fields;
    CALL_KEEP(fields, form_fields, buffer(pdf));
    if (fields.size() >= 8 && get_u32(fields.data()) > 0 && get_u32(fields.data() + 4) <= fields.size() - 8) {
        const std::string_view name(reinterpret_cast<const char*>(fields.data() + 8), get_u32(fields.data() + 4));
        Bytes text = tag(1);
        put_string(text, "fuzz");
        CALL(set_field_value, buffer(pdf), buffer(bare(name)), buffer(text));
        Bytes on = tag(2);
        on.push_back(1);
        CALL(set_field_value, buffer(pdf), buffer(bare(name)), buffer(on));
        Bytes no_widget{0};
        CALL(delete_form_field, buffer(pdf), buffer(bare(name)), buffer(no_widget));
    }
    Bytes rect;
    put_floats(rect, {72, 72, 144, 24});
    Bytes design = tag(1);  // text
    put_string(design, "");
    design.push_back(0);
    design.push_back(0);
    put_f32(design, 0);
    design.push_back(1);
    put_u32(design, 0);
    design.push_back(0);  // dropdown
    design.push_back(0);  // editable
    design.push_back(0);  // multi-select
    put_string(design, "");
    design.push_back(1);  // bordered
    CALL(add_form_field, buffer(pdf), 0, buffer(rect), buffer(design));
    CALL(add_form_field, buffer(pdf), choose.page(), buffer(rect), buffer(design));
    CALL(form_spec, buffer(pdf));

    CALL(flatten, buffer(pdf), buffer(tag(1)));
    CALL(flatten, buffer(pdf), buffer(tag(2)));
    Bytes options;
    put_f32(options, 72);
    options.push_back(50);
    CALL(compress, buffer(pdf), buffer(options));
    CALL(export_word_document, buffer(pdf), buffer(indices({0, 1})));
    CALL(export_word_document, buffer(pdf), buffer(indices({0})));
}

// A note on the page.
Bytes note_on(std::uint32_t page) {
    Bytes note;
    put_u32(note, page);
    put_u32(note, 2);
    put_f32(note, 10);
    put_f32(note, 20);
    put_string(note, "fuzz");
    for (float c : {1.0f, 0.5f, 0.0f}) put_f32(note, c);
    put_f32(note, 1.0f);
    put_string(note, "a");
    return note;
}

// A private temporary file holding the bytes, for the calls that read a path; gone
// with the object.
class TemporaryFile {
public:
    explicit TemporaryFile(const Bytes& bytes) {
        const int fd = ::mkstemp(path_);
        created_ = fd >= 0;
        if (!created_) return;
        bool written = true;
        for (std::size_t done = 0; done < bytes.size() && written;) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            written = n > 0;
            if (written) done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        written_ = written;
    }
    ~TemporaryFile() {
        if (created_) ::unlink(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Null when the file could not be written.
    const char* path() const { return written_ ? path_ : nullptr; }

private:
    char path_[40] = "/tmp/tavo-every-operation-XXXXXX";
    bool created_ = false, written_ = false;
};

// The calls that read a document from a file: its pages counted and measured, one
// drawn and bounded, and laid out, drawn whole, halved and cropped automatically.
void from_a_file(std::string& faults, const char* path, Choices& choose) {
    const Bytes name = bare(path);
    CALL(document_info, buffer(name));
    const std::uint32_t page = choose.page();
    CALL(render_page_png, buffer(name), page, 1 + choose.below(160));
    CALL(content_bounds, buffer(name), page);
    CALL(content_bounds, buffer(name), 0);

    Bytes sources;
    put_u32(sources, 4);
    for (auto [page, crop] : {std::pair{0u, 2u}, {1u, 3u}, {0u, 4u}, {1u, 1u}}) {
        put_string(sources, path);
        put_u32(sources, page);
        put_u32(sources, crop);
    }
    Bytes options;
    put_u32(options, 2);  // a grid of 2 × 1
    put_u32(options, 2);
    put_u32(options, 1);
    put_floats(options, {792, 612, 18, 6});
    options.push_back(1);
    put_f32(options, 0.05f);
    CALL(compose, buffer(sources), buffer(options));
    CALL(compose_layout, buffer(sources), buffer(options));
    Bytes sheet;  // one sheet holding both pages, the second turned
    put_u32(sheet, 1);
    put_u32(sheet, 2);
    put_u32(sheet, 0);
    put_floats(sheet, {0, 0, 612, 792, 0, 0, 396, 612, 0});
    put_u32(sheet, 1);
    put_floats(sheet, {0, 0, 300, 300, 396, 0, 396, 612, 3.5f});
    CALL(compose_pages, buffer(sources), buffer(sheet), 792.0f, 612.0f);
}

// Forms to insert beside the input's: one whose fields join those of the seeds'
// form (a text field, a radio group's other half on a second page), one whose
// fields share their names but not their kind.
const std::vector<Bytes>& other_documents() {
    static const std::vector<Bytes> documents = [] {
        tavotest::FormDoc joining(2);
        joining.text_field("name");
        joining.radio_group("size", {"L"}, "/V /L", 1);
        tavotest::FormDoc clashing(1);
        clashing.checkbox("name");
        clashing.choice("size", {"S", "L"});
        clashing.text_field("colour");
        return std::vector<Bytes>{joining.bytes(), clashing.bytes()};
    }();
    return documents;
}

// The page operations at pages, ranges and part sizes the input picks, and the
// insertion of another document: the one after the separator, or a form.
// The pages of sound documents (nothing for any other) are what the copies of pages,
// deletes and inserts are checked against: each document they answer reads as sound,
// with the pages it should have.
struct Sound {
    std::optional<std::size_t> pdf, other;
};

void chosen_page_operations(std::string& faults, const Bytes& pdf, const Bytes& other, Choices& choose,
                            const Sound& sound) {
    Bytes result;
    const auto deleted = choose.pages();
    CALL_KEEP(result, delete_pages, buffer(pdf), buffer(indices(deleted)));
    if (sound.pdf) check_sound(faults, "delete_pages", result, false, {*sound.pdf - distinct(deleted)});
    CALL(rotate_pages, buffer(pdf), buffer(indices(choose.pages())), static_cast<std::int8_t>(choose.below(2)));
    const auto extracted = choose.pages();
    CALL_KEEP(result, extract_pages, buffer(pdf), buffer(indices(extracted)));
    if (sound.pdf) check_sound(faults, "extract_pages", result, false, {distinct(extracted)});
    CALL_KEEP(result, insert_blank_page, buffer(pdf), choose.page(), 100.0f, 200.0f);
    if (sound.pdf) check_sound(faults, "insert_blank_page", result, false, {*sound.pdf + 1});
    const auto per_part = 1 + choose.below(4);
    CALL_KEEP(result, split_every, buffer(pdf), per_part);
    if (sound.pdf) {
        std::vector<std::size_t> parts;
        for (std::size_t left = *sound.pdf; left > 0; left -= std::min<std::size_t>(left, per_part))
            parts.push_back(std::min<std::size_t>(left, per_part));
        check_sound(faults, "split_every", result, true, parts);
    }
    CALL(page_texts, buffer(pdf), buffer(indices(choose.pages())));
    CALL(add_annotation, buffer(pdf), buffer(note_on(choose.page())));
    CALL(ink_drawings, buffer(pdf), choose.page());

    const bool both = sound.pdf && sound.other;
    CALL_KEEP(result, insert_pages_from, buffer(pdf), buffer(other), choose.page());
    if (both) check_sound(faults, "insert_pages_from", result, false, {*sound.pdf + *sound.other});
    CALL_KEEP(result, insert_pages_from, buffer(other), buffer(pdf), choose.page());
    if (both) check_sound(faults, "insert_pages_from", result, false, {*sound.pdf + *sound.other});
}

}  // namespace

std::string run_every_operation(const std::vector<std::uint8_t>& input) {
    std::string faults;
    Choices choose(input);
    // The input is one document, or two with the separator between them.
    const auto second = std::search(input.begin(), input.end(), kSecondDocument.begin(), kSecondDocument.end());
    const Bytes file(input.begin(), second);
    const std::vector<Bytes>& forms = other_documents();
    Bytes other;
    if (second != input.end()) other.assign(second + static_cast<std::ptrdiff_t>(kSecondDocument.size()), input.end());
    else if (const auto pick = choose.below(3); pick < forms.size()) other = forms[pick];
    else other = file;
    const Bytes pdf = data_value(file.data(), file.size());
    const Bytes other_pdf = data_value(other.data(), other.size());
    CALL(security_info, buffer(pdf));
    CALL(document_id, buffer(pdf));
    // Pictures first: a call about one page reads the tree as far as that page, and
    // the calls after it read on.
    Bytes png;
    put_u32(png, 1);
    CALL(export_page_image, buffer(pdf), 0, 18.0f, buffer(png));
    CALL(export_page_image, buffer(pdf), 1, 18.0f, buffer(png));
    CALL(page_texts, buffer(pdf), buffer(indices({0, 1, 0})));
    CALL(export_page_image, buffer(pdf), 2, 18.0f, buffer(png));

    CALL(add_annotation, buffer(pdf), buffer(note_on(0)));

    for (std::uint32_t at : {0u, 1u, 2u}) {
        CALL(delete_pages, buffer(pdf), buffer(indices({at})));
        CALL(rotate_pages, buffer(pdf), buffer(indices({at})), 1);
        CALL(extract_pages, buffer(pdf), buffer(indices({at})));
        CALL(insert_blank_page, buffer(pdf), at, 100.0f, 200.0f);
    }
    const Sound sound{sound_pages(file), sound_pages(other)};
    Bytes copied;
    CALL_KEEP(copied, insert_pages_from, buffer(pdf), buffer(pdf), 1);
    if (sound.pdf) check_sound(faults, "insert_pages_from", copied, false, {*sound.pdf * 2});
    chosen_page_operations(faults, pdf, other_pdf, choose, sound);
    CALL(reorder_pages, buffer(pdf), buffer(indices({1, 0})));
    CALL(split_every, buffer(pdf), 1);
    CALL(outline, buffer(pdf));
    CALL(ink_drawings, buffer(pdf), 0);
    CALL(unlock, buffer(pdf), buffer(bare("")));
    CALL(unlock, buffer(pdf), buffer(bare("h\xc3\xb4tel")));
    marking_and_forms(faults, pdf, choose);
    if (const TemporaryFile saved(file); saved.path()) from_a_file(faults, saved.path(), choose);
    else faults += "the input could not be written to a file for the calls that take a path\n";
    return faults;
}

}  // namespace tavotest
