#pragma once
// Small helpers shared by the engine's benchmarks.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tavocore/interface_entries.h"

namespace tavobench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Single quotes for the shell.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A new engine buffer holding a copy of the bytes.
inline TavoByteBuffer engine_buffer(const std::vector<std::uint8_t>& bytes) {
    TavoCallStatus status{};
    return ffi_tavocore_buffer_from_bytes({static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
}

}  // namespace tavobench
