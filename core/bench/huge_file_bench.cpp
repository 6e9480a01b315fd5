// Huge and long files beside mutool, each call in a process of its own so that its
// processor time and peak memory are its own (both as /usr/bin/time reports them,
// mutool's alike):
// - R-intro.pdf padded with zeros to SIZE and to twice it (a damaged file: the
//   cross-reference offsets hold, but nothing is found at the end), and a file of
//   zeros only: documentInfo, renderPagePng of page 1 and contentBounds of it,
//   beside `mutool draw` of page 1 and `mutool info`; the zeros are a hole (a sparse
//   file), and at SIZE also written out;
// - the text of every page (pageTexts) of documents of 100 and 1,000 pages, of
//   refman.pdf and of refman twice, beside `mutool draw -F txt`, the best of three.
//   huge_file_bench [--size-mb 1024] [MANUAL_DIR]
// Run it held to two cores: taskset -c 0,1 huge_file_bench. The written files need
// twice SIZE of free space in the temporary folder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "pages.hpp"

namespace fs = std::filesystem;
using tavobench::command_cost;
using tavobench::Cost;
using tavobench::shell_quoted;

namespace {

// One engine call, in the child: status 0 when it answered, 1 when it refused.
// `pages`: the document's page count, for the text of every page.
int one_call(const std::string& call, const std::string& path, std::uint32_t pages_count) {
    try {
        if (call == "info") {
            tavocore::document_info(path);
        } else if (call == "png") {
            tavocore::render_page_png(path, 0, 792);
        } else if (call == "bounds") {
            tavocore::content_bounds(path, 0);
        } else if (call == "texts") {
            const auto bytes = tavobench::read_file(path);
            std::vector<std::uint32_t> pages(pages_count);
            std::iota(pages.begin(), pages.end(), 0u);
            tavocore::page_texts(bytes, pages);
        } else {
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", call.c_str(), e.what());
        return 1;
    }
}

void row(const std::string& what, const Cost& ours, const Cost& peer) {
    std::printf("| %s | %.2f | %.1f | %s | %.2f | %.1f | %.2f |\n", what.c_str(), ours.cpu, ours.peak / 1048576.0,
                ours.failed ? "refused" : "yes", peer.cpu, peer.peak / 1048576.0,
                ours.cpu > 0 ? peer.cpu / ours.cpu : 0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--call")
        return one_call(argv[2], argv[3], argc > 4 ? static_cast<std::uint32_t>(std::atoi(argv[4])) : 0);
    std::uintmax_t size_mb = 1024;
    fs::path manuals = "/usr/share/R/doc/manual";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mb" && i + 1 < argc) size_mb = std::strtoull(argv[++i], nullptr, 10);
        else manuals = arg;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path work = fs::temp_directory_path() / ("tavo-huge-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    auto ours = [&](const char* call, const fs::path& file, int pages = 0) {
        return command_cost(shell_quoted(self) + " --call " + call + " " + shell_quoted(file.string()) + " " +
                            std::to_string(pages) + " 2>/dev/null");
    };
    auto mutool = [&](const std::string& arguments) {
        return command_cost("mutool " + arguments + " >/dev/null 2>&1");
    };
    const std::string out_png = shell_quoted((work / "page.png").string());

    std::printf("| case | ours CPU s | ours peak MB | answered | mutool CPU s | mutool peak MB | mutool / ours |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    const fs::path padded = work / "padded.pdf", zeros = work / "zeros.pdf";
    // R-intro.pdf followed by zeros up to `mb` MB: a hole, or written out as a file
    // system without holes keeps them.
    auto pad = [&](const fs::path& file, const fs::path& start, std::uintmax_t mb, bool written) {
        if (start.empty()) {
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (f) std::fclose(f);
        } else {
            fs::copy_file(start, file, fs::copy_options::overwrite_existing);
        }
        if (!written) return fs::resize_file(file, mb << 20);
        std::FILE* out = std::fopen(file.c_str(), "ab");
        const std::vector<char> block(std::size_t{1} << 20, 0);
        for (std::uintmax_t at = fs::file_size(file); out && at < (mb << 20); at += block.size())
            std::fwrite(block.data(), 1, std::min<std::uintmax_t>(block.size(), (mb << 20) - at), out);
        if (out) std::fclose(out);
    };
    for (const auto& [mb, written] : {std::pair{size_mb, false}, {2 * size_mb, false}, {size_mb, true}}) {
        pad(padded, manuals / "R-intro.pdf", mb, written);
        pad(zeros, {}, mb, written);
        const std::string label = std::to_string(mb) + " MB" + (written ? " (written)" : "");
        const std::string quoted = shell_quoted(padded.string());
        row("R-intro padded to " + label + ": renderPagePng page 1 / mutool draw", ours("png", padded),
            mutool("draw -q -o " + out_png + " " + quoted + " 1"));
        row("R-intro padded to " + label + ": contentBounds page 1 / mutool draw", ours("bounds", padded),
            mutool("draw -q -o " + out_png + " " + quoted + " 1"));
        row("R-intro padded to " + label + ": documentInfo / mutool info", ours("info", padded),
            mutool("info " + quoted));
        row("zeros, " + label + ": documentInfo / mutool info", ours("info", zeros),
            mutool("info " + shell_quoted(zeros.string())));
        row("zeros, " + label + ": renderPagePng / mutool draw", ours("png", zeros),
            mutool("draw -q -o " + out_png + " " + shell_quoted(zeros.string()) + " 1"));
        fs::remove(padded);
        fs::remove(zeros);
    }

    // Documents of the manuals' pages, made with qpdf.
    const fs::path refman = manuals / "refman.pdf";
    struct Long {
        std::string label;
        std::string pages;  // qpdf's page selection
        int count;
    };
    const std::string r = shell_quoted(refman.string());
    for (const Long& doc :
         {Long{"100 pages", r + " 1-100", 100}, Long{"1,000 pages", r + " 1-1000", 1000},
          Long{"refman (2,415 pages)", r, 2415}, Long{"refman twice (4,830 pages)", r + " " + r, 4830}}) {
        const fs::path file = work / "long.pdf";
        if (std::system(("qpdf --empty --pages " + doc.pages + " -- " + shell_quoted(file.string())).c_str()) != 0) {
            std::fprintf(stderr, "qpdf could not make the %s document\n", doc.label.c_str());
            continue;
        }
        // The best of three runs each, taken in turn: a short run on a shared machine
        // varies more than the two differ.
        tavobench::Least our_best, their_best;
        for (int run = 0; run < 3; ++run) {
            our_best.take(ours("texts", file, doc.count));
            their_best.take(mutool("draw -q -F txt -o /dev/null " + shell_quoted(file.string())));
        }
        row("pageTexts of every page, " + doc.label + " / mutool draw -F txt (best of 3)", our_best.cost,
            their_best.cost);
        fs::remove(file);
    }
    fs::remove_all(work);
    return 0;
}
