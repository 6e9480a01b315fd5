// libFuzzer target over the engine's C entry points: the input is taken as a PDF and
// handed to every operation that reads or edits document bytes. An operation may
// succeed or fail with a CoreError (status 0 or 1); anything else is a fault: a
// status-2 answer aborts here, a memory error is the sanitizer's.
//
// Built only when asked, with clang (scripts/setup.sh --bench installs it):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVO_FUZZ=ON \
//       -DTAVO_BUILD_APP=OFF -DTAVO_SANITIZE_ENGINE=OFF
//   cmake --build build-fuzz --target engine_fuzz fuzz_seeds
//   build-fuzz/bin/fuzz_seeds corpus        # the seeds the test fixtures make
//   ASAN_OPTIONS=detect_leaks=0 build-fuzz/bin/engine_fuzz -timeout=10 -max_len=65536 corpus
// Keep what it finds in core/tests/fuzz_findings/, which a test replays.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tavocore/interface_entries.h"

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

// Ends one call: status 2 is a fault of the engine; results and errors are released.
void check(const char* name, TavoByteBuffer result, TavoCallStatus& status) {
    if (status.code == 2) {
        std::fprintf(stderr, "%s answered with status 2: %.*s\n", name, static_cast<int>(status.errorBuf.len),
                     reinterpret_cast<const char*>(status.errorBuf.data));
        std::abort();
    }
    if (status.code != 0 && status.code != 1) std::abort();
    release(status.errorBuf);
    release(result);
}

#define CALL(name, ...)                                            \
    do {                                                           \
        TavoCallStatus status{};                                   \
        TavoByteBuffer r = tavocore_fn_func_##name(__VA_ARGS__, &status); \
        check(#name, r, status);                                   \
    } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    const Bytes pdf = data_value(data, size);

    CALL(security_info, buffer(pdf));
    CALL(document_id, buffer(pdf));
    CALL(page_texts, buffer(pdf), buffer(indices({0, 1, 0})));
    Bytes png;
    put_u32(png, 1);
    CALL(export_page_image, buffer(pdf), 0, 18.0f, buffer(png));
    CALL(export_page_image, buffer(pdf), 1, 18.0f, buffer(png));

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
    return 0;
}
