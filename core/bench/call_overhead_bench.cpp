// What every call costs beyond its work on a large document: a call whose own work
// is small (the text of one page without text, a page's picture at 18 dpi) made
// through the C entry points with the whole document, as the application makes it,
// against the same call on the document's first page alone; beside mutool reading
// and drawing the same page. The first call, which loads the document, is shown too.
//   call_overhead_bench [FILE.pdf [CALLS]]
// FILE is best a large scan. Without one, the bench makes one: the first 70 pages of
// R-intro.pdf (r-doc-pdf) as 300 dpi JPEG pictures, about 48 MB.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "bench_support.hpp"
#include "scanned.hpp"
#include "tavocore/interface_entries.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using tavobench::Clock;
using tavobench::cpu_seconds;
using tavobench::engine_buffer;
using tavobench::seconds_since;
using tavobench::shell_quoted;

namespace {

Bytes encoded(const Bytes& bytes) {
    Bytes out;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    out.reserve(bytes.size() + 4);
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

struct PerCall {
    double wall = 0;   // median, seconds
    double cpu = 0;    // mean, seconds
    double first = 0;  // the first call, seconds
};

enum class Call { texts, picture };

// pageTexts([0]), or exportPageImage of page 1 at 18 dpi as PNG, `calls` times, each
// with a fresh argument buffer of the whole document.
PerCall first_page(Call call, const Bytes& pdf, int calls) {
    const Bytes indices = {0, 0, 0, 1, 0, 0, 0, 0};
    const Bytes png = {0, 0, 0, 1};
    const Bytes argument = encoded(pdf);
    std::vector<double> times;
    double cpu = 0;
    double first = 0;
    for (int i = 0; i < calls + 1; ++i) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        TavoCallStatus status{};
        TavoByteBuffer result =
            call == Call::texts
                ? tavocore_fn_func_page_texts(engine_buffer(argument), engine_buffer(indices), &status)
                : tavocore_fn_func_export_page_image(engine_buffer(argument), 0, 18.0f, engine_buffer(png), &status);
        if (status.code != 0) {
            std::fprintf(stderr, "the call failed\n");
            std::exit(1);
        }
        ffi_tavocore_buffer_free(result, &status);
        // The first call loads the document; the others find it kept.
        if (i == 0) {
            first = seconds_since(start);
            continue;
        }
        times.push_back(seconds_since(start));
        cpu += cpu_seconds() - cpu_start;
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], cpu / calls, first};
}

Bytes first_page_alone(const Bytes& pdf) {
    QPDF source;
    source.processMemoryFile("source", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper(out).addPage(QPDFPageDocumentHelper(source).getAllPages().at(0), false);
    return tavobench::written(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "";
    const fs::path made = fs::temp_directory_path() / "call_overhead_bench_scan.pdf";
    if (path.empty()) {
        std::ifstream manual_file("/usr/share/doc/r-doc-pdf/manual/R-intro.pdf", std::ios::binary);
        const Bytes manual((std::istreambuf_iterator<char>(manual_file)), std::istreambuf_iterator<char>());
        if (manual.empty()) {
            std::fprintf(stderr, "no R-intro.pdf: install r-doc-pdf (scripts/setup.sh --bench) or name a file\n");
            return 2;
        }
        const Bytes scan = tavobench::scanned(manual, 70);
        std::ofstream(made, std::ios::binary).write(reinterpret_cast<const char*>(scan.data()),
                                                    static_cast<std::streamsize>(scan.size()));
        path = made.string();
    }
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    std::ifstream in(path, std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (whole.empty()) {
        std::fprintf(stderr, "can't read %s\n", path.c_str());
        return 2;
    }
    const Bytes alone = first_page_alone(whole);
    const PerCall big = first_page(Call::texts, whole, calls);
    const PerCall small = first_page(Call::texts, alone, calls);
    const PerCall big_picture = first_page(Call::picture, whole, calls);
    const PerCall small_picture = first_page(Call::picture, alone, calls);
    auto start = Clock::now();
    const fs::path text = fs::temp_directory_path() / "call_overhead_bench.txt";
    if (std::system(("mutool draw -q -F txt -o " + shell_quoted(text.string()) + " " + shell_quoted(path) + " 1").c_str()) != 0)
        std::fprintf(stderr, "mutool failed\n");
    const double mutool = seconds_since(start);
    fs::remove(text);
    start = Clock::now();
    const fs::path picture = fs::temp_directory_path() / "call_overhead_bench.png";
    if (std::system(("mutool draw -q -r 18 -o " + shell_quoted(picture.string()) + " " + shell_quoted(path) + " 1").c_str()) != 0)
        std::fprintf(stderr, "mutool failed\n");
    const double mutool_picture = seconds_since(start);
    fs::remove(picture);
    std::printf("document: %s, %.1f MB; first page alone %.2f MB; %d calls each\n", path.c_str(), whole.size() / 1e6,
                alone.size() / 1e6, calls);
    std::printf("| call | whole document ms | first page alone ms | overhead ms | CPU ms whole / alone |\n|---|---|---|---|---|\n");
    for (const auto& [name, b, a] : {std::tuple{"pageTexts([0])", big, small},
                                     std::tuple{"exportPageImage(0, 18 dpi, PNG)", big_picture, small_picture}})
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f / %.1f |\n", name, 1000 * b.wall, 1000 * a.wall,
                    1000 * (b.wall - a.wall), 1000 * b.cpu, 1000 * a.cpu);
    std::printf("first pageTexts([0]) on the whole document (loads it and checks its page tree): %.1f ms\n",
                1000 * big.first);
    std::printf("mutool draw -F txt of page 1 (opens the file once, process start included): %.1f ms\n", 1000 * mutool);
    std::printf("mutool draw -r 18 of page 1 to PNG (the same): %.1f ms\n", 1000 * mutool_picture);
    fs::remove(made);
    return 0;
}
