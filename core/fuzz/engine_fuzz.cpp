// libFuzzer target over the engine's C entry points: the input is taken as a PDF (or
// two, the second the one inserted) and handed to every operation that reads or
// edits document bytes, or reads them from a file (pages, annotations, forms, marks,
// flattening, compression, the Word export; the list is shared with the damaged-file
// test). An operation may succeed or fail with a CoreError (status 0 or
// 1); anything else is a fault: another status, or an edit of sound documents
// answering one that is not sound or has other pages than it should, aborts here; a
// memory error is the sanitizer's.
//
// Built only when asked, with clang (scripts/setup.sh --bench installs it):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTAVO_FUZZ=ON \
//       -DTAVO_BUILD_APP=OFF -DTAVO_SANITIZE_ENGINE=OFF
//   cmake --build build-fuzz --target engine_fuzz fuzz_seeds
//   build-fuzz/bin/fuzz_seeds corpus        # the seeds the test fixtures make
//   build-fuzz/bin/engine_fuzz -timeout=20 -rss_limit_mb=2048 -max_len=65536 corpus
// Keep what it finds in core/tests/fuzz_findings/, which a test replays.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/every_operation.hpp"

// Defaults beneath ASAN_OPTIONS: leaks are not looked for (PDFium keeps process-wide
// state); freed memory waits in a 16 MB quarantine (256 MB by default) and the
// allocator hands it back to the system, and allocation stacks are kept 10 frames
// deep. With the defaults a worker grew past -rss_limit_mb=2048 within the hour
// (640 MB after 1,300 inputs, 266 MB with these); a use soon after a free is still caught.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:quarantine_size_mb=16:malloc_context_size=10:allocator_release_to_os_interval_ms=500";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return -1;
    const std::string faults = tavotest::run_every_operation(std::vector<std::uint8_t>(data, data + size));
    if (!faults.empty()) {
        std::fputs(faults.c_str(), stderr);
        std::abort();
    }
    return 0;
}
