#include "support/every_operation.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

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

Bytes indices(std::initializer_list<std::uint32_t> list) {
    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(list.size()));
    for (auto v : list) put_u32(out, v);
    return out;
}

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
void marking_and_forms(std::string& faults, const Bytes& pdf) {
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

// Composition reads its sources from files: the bytes go to a private temporary file,
// whose pages are laid out and drawn whole, halved and cropped automatically.
void composition(std::string& faults, const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/tavo-every-operation-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    bool written = true;
    for (std::size_t done = 0; done < size && written;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (written) {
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
    ::unlink(path);
}

}  // namespace

std::string run_every_operation(const std::vector<std::uint8_t>& file) {
    std::string faults;
    const Bytes pdf = data_value(file.data(), file.size());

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

    Bytes note;  // a note on page 1
    put_u32(note, 0);
    put_u32(note, 2);
    put_f32(note, 10);
    put_f32(note, 20);
    put_string(note, "fuzz");
    for (float c : {1.0f, 0.5f, 0.0f}) put_f32(note, c);
    put_f32(note, 1.0f);
    put_string(note, "a");
    CALL(add_annotation, buffer(pdf), buffer(note));

    for (std::uint32_t at : {0u, 1u, 2u}) {
        CALL(delete_pages, buffer(pdf), buffer(indices({at})));
        CALL(rotate_pages, buffer(pdf), buffer(indices({at})), 1);
        CALL(extract_pages, buffer(pdf), buffer(indices({at})));
        CALL(insert_blank_page, buffer(pdf), at, 100.0f, 200.0f);
    }
    CALL(insert_pages_from, buffer(pdf), buffer(pdf), 1);
    CALL(reorder_pages, buffer(pdf), buffer(indices({1, 0})));
    CALL(split_every, buffer(pdf), 1);
    CALL(outline, buffer(pdf));
    CALL(ink_drawings, buffer(pdf), 0);
    CALL(unlock, buffer(pdf), buffer(bare("")));
    CALL(unlock, buffer(pdf), buffer(bare("h\xc3\xb4tel")));
    marking_and_forms(faults, pdf);
    composition(faults, file.data(), file.size());
    return faults;
}

}  // namespace tavotest
