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

// The pages of a sound input, or nothing: what an edit of it answers is checked.
using Pages = std::optional<std::size_t>;

// An edit that keeps `out` (a document, or a record starting with one): on a sound
// input of `pages` pages it must answer a sound document of as many.
#define CALL_EDIT(out, pages, name, ...)                                                         \
    do {                                                                                         \
        CALL_KEEP(out, name, __VA_ARGS__);                                                       \
        if (const Pages expected = (pages)) check_sound(faults, #name, out, false, {*expected}); \
    } while (0)

// A record answered as a document and the name of what was added to it (an
// annotation's id, a field's name); nothing when it doesn't read as such.
struct Added {
    Bytes pdf;  // in wire form, an argument
    std::string id;
};

std::optional<Added> added_of(const Bytes& result) {
    if (result.empty()) return std::nullopt;
    try {
        tavocore::wire::Reader reader(result);
        const auto document = tavocore::wire::Codec<tavocore::Bytes>::read(reader);
        auto id = tavocore::wire::Codec<std::string>::read(reader);
        return Added{data_value(document.data(), document.size()), std::move(id)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The parts of `per_part` pages a split of `pages` makes, the last holding the rest.
std::vector<std::size_t> parts_of(std::size_t pages, std::size_t per_part) {
    std::vector<std::size_t> parts;
    for (std::size_t left = pages; left > 0; left -= std::min(left, per_part))
        parts.push_back(std::min(left, per_part));
    return parts;
}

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
void marking_and_forms(std::string& faults, const Bytes& pdf, Choices& choose, Pages pages) {
    Bytes watermark;
    put_string(watermark, "DRAFT \xc3\xa9");
    put_u32(watermark, 0);  // no picture
    put_floats(watermark, {0.8f, 0.1f, 0.1f, 0.3f, 45, 0.8f});
    put_u32(watermark, 4);  // tiled
    watermark.push_back(1);  // behind
    Bytes marked, result;
    CALL_EDIT(marked, pages, add_watermark, buffer(pdf), buffer(watermark), buffer(indices({})));
    if (!marked.empty()) {
        CALL_VALUE(watermarked_pages, buffer(marked));
        CALL_EDIT(result, pages, remove_watermark, buffer(marked));
    }
    CALL_EDIT(result, pages, add_watermark, buffer(pdf), buffer(watermark), buffer(indices({1})));
    CALL_EDIT(result, pages, remove_watermark, buffer(pdf));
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
    CALL_EDIT(headed, pages, add_header_footer, buffer(pdf), buffer(header));
    if (!headed.empty()) {
        CALL(header_footer_settings, buffer(headed));
        CALL_EDIT(result, pages, remove_header_footer, buffer(headed));
    }
    CALL_EDIT(result, pages, remove_header_footer, buffer(pdf));
    CALL(header_footer_settings, buffer(pdf));

    Bytes lines;  // one line of two words
    put_u32(lines, 1);
    put_u32(lines, 2);
    put_string(lines, "Hello");
    put_floats(lines, {72, 700, 60, 14});
    put_string(lines, "world");
    put_floats(lines, {140, 700, 60, 14});
    CALL_EDIT(result, pages, add_text_layer, buffer(pdf), 0, buffer(lines));
    CALL_EDIT(result, pages, add_text_layer, buffer(pdf), choose.page(), buffer(lines));

    // Forms: the first field's name read from the list (a count, then its name).
    Bytes fields;
    CALL_KEEP(fields, form_fields, buffer(pdf));
    if (fields.size() >= 8 && get_u32(fields.data()) > 0 && get_u32(fields.data() + 4) <= fields.size() - 8) {
        const std::string_view name(reinterpret_cast<const char*>(fields.data() + 8), get_u32(fields.data() + 4));
        Bytes text = tag(1);
        put_string(text, "fuzz");
        CALL_EDIT(result, pages, set_field_value, buffer(pdf), buffer(bare(name)), buffer(text));
        Bytes on = tag(2);
        on.push_back(1);
        CALL_EDIT(result, pages, set_field_value, buffer(pdf), buffer(bare(name)), buffer(on));
        Bytes first_widget{1, 0, 0, 0, 0};
        CALL_EDIT(result, pages, delete_form_field, buffer(pdf), buffer(bare(name)), buffer(first_widget));
        Bytes no_widget{0};
        CALL_EDIT(result, pages, delete_form_field, buffer(pdf), buffer(bare(name)), buffer(no_widget));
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
    Bytes added;
    CALL_EDIT(added, pages, add_form_field, buffer(pdf), 0, buffer(rect), buffer(design));
    if (const auto made = added_of(added)) {
        // The new field changed, moved, first in its page's Tab order, then gone.
        const Bytes& fielded = made->pdf;
        const std::string& field = made->id;
        Bytes changed = design;
        changed[8] = 1;  // required
        CALL_EDIT(result, pages, update_form_field, buffer(fielded), buffer(bare(field)), 0, buffer(changed));
        Bytes moved;
        put_floats(moved, {300, 400, 120, 30});
        CALL_EDIT(result, pages, set_form_field_rect, buffer(fielded), buffer(bare(field)), 0, buffer(moved));
        Bytes order;
        put_u32(order, 1);
        put_string(order, field);
        put_u32(order, 0);
        CALL_EDIT(result, pages, set_tab_order, buffer(fielded), 0, buffer(order));
        Bytes no_widget{0};
        CALL_EDIT(result, pages, delete_form_field, buffer(fielded), buffer(bare(field)), buffer(no_widget));
    }
    CALL_EDIT(result, pages, add_form_field, buffer(pdf), choose.page(), buffer(rect), buffer(design));
    CALL(form_spec, buffer(pdf));

    CALL_EDIT(result, pages, flatten, buffer(pdf), buffer(tag(1)));
    CALL_EDIT(result, pages, flatten, buffer(pdf), buffer(tag(2)));
    Bytes options;
    put_f32(options, 72);
    options.push_back(50);
    CALL_EDIT(result, pages, compress, buffer(pdf), buffer(options));
    CALL(export_word_document, buffer(pdf), buffer(indices({0, 1})));
    CALL(export_word_document, buffer(pdf), buffer(indices({0})));
}

// An annotation of the kind (its wire tag and fields) on the page.
Bytes new_annotation(std::uint32_t page, const Bytes& kind) {
    Bytes out;
    put_u32(out, page);
    out.insert(out.end(), kind.begin(), kind.end());
    put_floats(out, {1.0f, 0.5f, 0.0f});
    put_f32(out, 1.0f);
    put_string(out, "a");
    return out;
}

// A note on the page.
Bytes note_on(std::uint32_t page) {
    Bytes note = tag(2);
    put_floats(note, {10, 20});
    put_string(note, "fuzz");
    return new_annotation(page, note);
}

// The edits of an annotation by its id, on page `page` of `doc` (in wire form);
// `pasted_into` takes a copy of it. Calls that don't suit its kind fail.
void edit_annotation(std::string& faults, const Bytes& doc, std::uint32_t page, const std::string& name,
                     const Bytes& pasted_into, Pages pages) {
    const Bytes id = bare(name);
    Bytes result;
    CALL_EDIT(result, pages, set_annotation_note, buffer(doc), page, buffer(id), buffer(bare("n\xc3\xb6te")));
    CALL_EDIT(result, pages, set_annotation_note, buffer(doc), page, buffer(id), buffer(bare("")));
    Bytes rect;
    put_floats(rect, {300, 300, 90, 60});
    CALL_EDIT(result, pages, set_annotation_rect, buffer(doc), page, buffer(id), buffer(rect));
    Bytes colour;
    put_floats(colour, {0, 0.5f, 1});
    CALL_EDIT(result, pages, set_annotation_color, buffer(doc), page, buffer(id), buffer(colour));
    CALL_EDIT(result, pages, set_annotation_opacity, buffer(doc), page, buffer(id), 0.4f);
    CALL_EDIT(result, pages, set_annotation_rotation, buffer(doc), page, buffer(id), 30.0f);
    CALL_EDIT(result, pages, set_annotation_line_width, buffer(doc), page, buffer(id), 4.0f);
    Bytes style;
    put_f32(style, 14);
    put_u32(style, 2);
    style.push_back(0);  // no font file
    CALL_EDIT(result, pages, set_text_box, buffer(doc), page, buffer(id), buffer(bare("two\nlines")), buffer(style),
              buffer(rect));
    Bytes strokes;
    put_u32(strokes, 1);
    put_u32(strokes, 2);
    put_floats(strokes, {10, 10, 40, 50});
    CALL_EDIT(result, pages, add_ink_strokes, buffer(doc), page, buffer(id), buffer(strokes));
    CALL_EDIT(result, pages, set_ink_strokes, buffer(doc), page, buffer(id), buffer(indices({})));
    Bytes clip;
    CALL_KEEP(clip, copy_annotation, buffer(doc), page, buffer(id));
    if (!clip.empty()) {
        if (pages) check_sound(faults, "copy_annotation", clip, false, {1});
        CALL_EDIT(result, pages, paste_annotation, buffer(pasted_into), 0, buffer(clip));
    }
    CALL_EDIT(result, pages, delete_annotation, buffer(doc), page, buffer(id));
}

// An annotation of each kind the engine draws whose edits differ (a stamp, an ink
// drawing, a text box, a filled shape), each added and then edited; and the edits
// of one the input names itself, drawn as it is.
void annotation_edits(std::string& faults, const Bytes& pdf, Choices& choose, Pages pages) {
    Bytes stamp = tag(6);
    put_floats(stamp, {100, 500, 120, 40});
    put_string(stamp, "approved");
    put_u32(stamp, 1 + choose.below(5));
    put_string(stamp, "by fuzz");
    Bytes ink = tag(5);
    put_u32(ink, 1);
    put_u32(ink, 3);
    put_floats(ink, {50, 50, 80, 90, 120, 60});
    put_f32(ink, 2);
    Bytes box = tag(7);
    put_floats(box, {72, 600, 200, 40});
    put_string(box, "box");
    put_f32(box, 12);
    put_u32(box, 1);
    box.push_back(0);  // no font file
    Bytes shape = tag(3);
    put_u32(shape, 2);
    put_floats(shape, {200, 200, 80, 50});
    put_f32(shape, 3);
    shape.push_back(1);
    put_floats(shape, {0, 0, 1});
    const std::uint32_t page = choose.below(2);
    for (const Bytes* kind : {&stamp, &ink, &box, &shape}) {
        Bytes added;
        CALL_EDIT(added, pages, add_annotation, buffer(pdf), buffer(new_annotation(page, *kind)));
        if (const auto made = added_of(added)) edit_annotation(faults, made->pdf, page, made->id, pdf, pages);
    }
    edit_annotation(faults, pdf, 0, std::string(kInputAnnotation), pdf, pages);
}

// Protecting, then opening with each password, and protecting like the protected
// copy; and the outline written back as read, and replaced by one bookmark.
void protection_and_outline(std::string& faults, const Bytes& pdf, Pages pages) {
    const Bytes permissions{1, 1, 0, 1, 1, 1, 0};
    Bytes shut, result;
    // Without an open password QPDF reads the protected copy itself.
    CALL_EDIT(shut, pages, protect, buffer(pdf), buffer(bare("")), buffer(bare("owner")), buffer(permissions));
    if (!shut.empty()) {
        CALL_EDIT(result, pages, unlock, buffer(shut), buffer(bare("owner")));
        CALL_EDIT(result, pages, protect_like, buffer(pdf), buffer(shut), buffer(bare("owner")));
    }
    CALL_KEEP(shut, protect, buffer(pdf), buffer(bare("h\xc3\xb4tel")), buffer(bare("")), buffer(permissions));
    if (!shut.empty()) CALL_EDIT(result, pages, unlock, buffer(shut), buffer(bare("h\xc3\xb4tel")));
    CALL_EDIT(result, pages, unlock, buffer(pdf), buffer(bare("")));
    CALL_EDIT(result, pages, unlock, buffer(pdf), buffer(bare("h\xc3\xb4tel")));

    Bytes entries;
    CALL_KEEP(entries, outline, buffer(pdf));
    if (!entries.empty()) CALL_EDIT(result, pages, set_outline, buffer(pdf), buffer(entries));
    Bytes one;
    put_u32(one, 1);
    put_string(one, "");
    put_string(one, "Fuzz");
    put_u32(one, 0);
    one.push_back(1);  // on page 0
    put_u32(one, 0);
    one.push_back(0);  // no top
    one.push_back(1);
    CALL_EDIT(result, pages, set_outline, buffer(pdf), buffer(one));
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
void from_a_file(std::string& faults, const char* path, Choices& choose, Pages pages) {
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
    Bytes layout, composed;
    CALL_KEEP(layout, compose_layout, buffer(sources), buffer(options));
    CALL_KEEP(composed, compose, buffer(sources), buffer(options));
    // As many pages as the layout of the same sources has.
    if (pages && layout.size() >= 4) check_sound(faults, "compose", composed, false, {get_u32(layout.data())});
    Bytes sheet;  // one sheet holding both pages, the second turned
    put_u32(sheet, 1);
    put_u32(sheet, 2);
    put_u32(sheet, 0);
    put_floats(sheet, {0, 0, 612, 792, 0, 0, 396, 612, 0});
    put_u32(sheet, 1);
    put_floats(sheet, {0, 0, 300, 300, 396, 0, 396, 612, 3.5f});
    CALL_KEEP(composed, compose_pages, buffer(sources), buffer(sheet), 792.0f, 612.0f);
    if (pages) check_sound(faults, "compose_pages", composed, false, {1});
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
    CALL_EDIT(result, sound.pdf, rotate_pages, buffer(pdf), buffer(indices(choose.pages())),
              static_cast<std::int8_t>(choose.below(2)));
    const auto extracted = choose.pages();
    CALL_KEEP(result, extract_pages, buffer(pdf), buffer(indices(extracted)));
    if (sound.pdf) check_sound(faults, "extract_pages", result, false, {distinct(extracted)});
    CALL_KEEP(result, insert_blank_page, buffer(pdf), choose.page(), 100.0f, 200.0f);
    if (sound.pdf) check_sound(faults, "insert_blank_page", result, false, {*sound.pdf + 1});
    const auto per_part = 1 + choose.below(4);
    CALL_KEEP(result, split_every, buffer(pdf), per_part);
    if (sound.pdf) check_sound(faults, "split_every", result, true, parts_of(*sound.pdf, per_part));
    // One part of every page: made without PDFium's copy when the pages are many.
    CALL_KEEP(result, split_every, buffer(pdf), 0xFFFFFFFFu);
    if (sound.pdf) check_sound(faults, "split_every", result, true, parts_of(*sound.pdf, 0xFFFFFFFFu));
    CALL(page_texts, buffer(pdf), buffer(indices(choose.pages())));
    CALL_EDIT(result, sound.pdf, add_annotation, buffer(pdf), buffer(note_on(choose.page())));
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

    const Sound sound{sound_pages(file), sound_pages(other)};
    const Pages pages = sound.pdf;
    Bytes result;
    CALL_EDIT(result, pages, add_annotation, buffer(pdf), buffer(note_on(0)));

    for (std::uint32_t at : {0u, 1u, 2u}) {
        CALL_KEEP(result, delete_pages, buffer(pdf), buffer(indices({at})));
        if (pages) check_sound(faults, "delete_pages", result, false, {*pages - 1});
        CALL_EDIT(result, pages, rotate_pages, buffer(pdf), buffer(indices({at})), 1);
        CALL_KEEP(result, extract_pages, buffer(pdf), buffer(indices({at})));
        if (pages) check_sound(faults, "extract_pages", result, false, {1});
        CALL_KEEP(result, insert_blank_page, buffer(pdf), at, 100.0f, 200.0f);
        if (pages) check_sound(faults, "insert_blank_page", result, false, {*pages + 1});
    }
    CALL_KEEP(result, insert_pages_from, buffer(pdf), buffer(pdf), 1);
    if (pages) check_sound(faults, "insert_pages_from", result, false, {*pages * 2});
    chosen_page_operations(faults, pdf, other_pdf, choose, sound);
    CALL_EDIT(result, pages, reorder_pages, buffer(pdf), buffer(indices({1, 0})));
    CALL_KEEP(result, split_every, buffer(pdf), 1);
    if (pages) check_sound(faults, "split_every", result, true, parts_of(*pages, 1));
    CALL(ink_drawings, buffer(pdf), 0);
    protection_and_outline(faults, pdf, pages);
    marking_and_forms(faults, pdf, choose, pages);
    if (const TemporaryFile saved(file); saved.path()) from_a_file(faults, saved.path(), choose, pages);
    else faults += "the input could not be written to a file for the calls that take a path\n";
    // Last, so that the choices the calls before make stay those a kept input made.
    annotation_edits(faults, pdf, choose, pages);
    return faults;
}

}  // namespace tavotest
