#pragma once
// Small helpers shared by the engine's benchmarks.
#include <sys/resource.h>
#include <unistd.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tavocore/freed_memory.hpp"
#include "tavocore/interface_entries.h"

namespace tavobench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A document the bench made, written by QPDF as `configure` sets the writer up.
inline std::vector<std::uint8_t> written(QPDF& pdf, const std::function<void(QPDFWriter&)>& configure = {}) {
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    if (configure) configure(writer);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

// The best of `runs` timings of `body`, in seconds.
inline double best_of(int runs, const std::function<void()>& body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The best of `runs` wall-clock timings of a shell command.
inline double run_command(const std::string& command, int runs) {
    return best_of(runs, [&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    });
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

// CPU seconds of the child processes waited for so far.
inline double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds of a shell command, or a negative number when it failed.
inline double command_cpu_seconds(const std::string& command) {
    const double before = children_cpu_seconds();
    if (std::system(command.c_str()) != 0) return -1;
    return children_cpu_seconds() - before;
}

// What a run cost: CPU seconds (user and system) and peak resident memory in bytes.
struct Cost {
    double cpu = 0;
    std::size_t peak = 0;
    bool failed = false;
};

// The cost of a shell command, also when it fails: its CPU seconds to the
// microsecond (with the millisecond or two of the processes that start it), and its
// largest resident memory as /usr/bin/time reports it (-q: the report is the figure
// alone). Time's own small process stands between, so the figure is not the bench's
// memory, which a child forked from it starts out counting.
inline Cost command_cost(const std::string& command) {
    const std::string report =
        (std::filesystem::temp_directory_path() / ("tavo-bench-cost-" + std::to_string(::getpid()) + ".txt")).string();
    Cost cost;
    const double before = children_cpu_seconds();
    cost.failed =
        std::system(("/usr/bin/time -q -f %M -o '" + report + "' sh -c " + shell_quoted(command)).c_str()) != 0;
    cost.cpu = children_cpu_seconds() - before;
    std::ifstream in(report);
    std::size_t kib = 0;
    if (!(in >> kib)) cost.failed = true;
    std::filesystem::remove(report);
    cost.peak = kib * 1024;
    if (cost.failed) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return cost;
}

// The process's peak resident memory since the last reset_peak_memory(), in bytes.
inline std::size_t peak_memory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The cost of `body` in this process: CPU seconds, and the peak resident memory while
// it ran (what the process holds besides, its libraries and inputs, counts too).
inline Cost in_process_cost(const std::function<void()>& body) {
    // What earlier runs freed goes back first, so that their peak isn't this one's.
    tavocore::freed_memory::give_back();
    reset_peak_memory();
    const double before = cpu_seconds();
    body();
    return {cpu_seconds() - before, peak_memory(), false};
}

// The cheapest of the costs taken by CPU time, with the largest peak memory seen;
// failed when any run failed.
struct Least {
    Cost cost{1e30, 0, false};
    void take(const Cost& run) {
        cost.cpu = std::min(cost.cpu, run.cpu);
        cost.peak = std::max(cost.peak, run.peak);
        cost.failed = cost.failed || run.failed;
    }
};

// The cheapest of `runs` costs by CPU time, with the largest peak memory seen.
inline Cost least_of(int runs, const std::function<Cost()>& run) {
    Least least;
    for (int i = 0; i < runs; ++i) least.take(run());
    return least.cost;
}

// A new engine buffer holding a copy of the bytes.
inline TavoByteBuffer engine_buffer(const std::vector<std::uint8_t>& bytes) {
    TavoCallStatus status{};
    return ffi_tavocore_buffer_from_bytes({static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
}

}  // namespace tavobench
