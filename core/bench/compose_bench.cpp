// Composes the first PAGES pages (default 100) of a real PDF 2-up (grid 2 × 1 on
// landscape sheets) and 4-up (grid 2 × 2), with the whole page and with the automatic
// crop, and exports the same pages as a Word document; prints times and sizes beside
// the input's size. With --peers it also times the peers in the same run: Ghostscript's
// own N-up (its NupControl) of the same pages onto the same sheets beside each whole-page
// composition; LibreOffice's conversion of our Word file back to PDF (the reader the
// tests check the file with); and, as the peer of our export, LibreOffice's own import
// of the same pages as a Word document.
// CPU time and peak memory are measured for each composition and its peer;
// `--only NAME` runs that one job (e.g. 2-up) and no Word export.
//   compose_bench FILE.pdf [PAGES] [--peers] [--keep DIR] [--only NAME]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <qpdf/QPDF.hh>

#include "bench_support.hpp"

#include "compose.hpp"
#include "docx.hpp"

namespace fs = std::filesystem;
using tavobench::Clock;
using tavobench::seconds_since;
using tavobench::shell_quoted;
using namespace tavocore;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: compose_bench FILE.pdf [PAGES] [--peers] [--keep DIR]\n";
        return 1;
    }
    const std::string path = argv[1];
    std::uint32_t wanted = 100;
    bool peers = false;
    std::string only;
    fs::path keep;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--peers") peers = true;
        else if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else wanted = static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
    }
    const fs::path work = keep.empty() ? fs::temp_directory_path() / ("tavo-compose-bench-" + std::to_string(::getpid())) : keep;
    fs::create_directories(work);
    try {
        // Counted from the page tree alone: reading every page here would leave memory
        // in use that hides what the composition itself takes at its peak.
        QPDF counted;
        counted.processFile(path.c_str());
        const auto count = counted.getRoot().getKey("/Pages").getKey("/Count").getIntValue();
        const std::uint32_t pages = std::min<std::uint32_t>(wanted, static_cast<std::uint32_t>(std::max<long long>(count, 0)));
        std::printf("%s: %u pages used, file %ju bytes\n", path.c_str(), pages, fs::file_size(path));
        struct Job {
            const char* name;
            compose::Layout layout;
            float width, height;
            compose::CropMode crop;
            const char* peer_grid;  // Ghostscript's columns x rows, for the whole-page jobs
        } jobs[] = {
            {"2-up", compose::Grid{2, 1}, 842, 595, compose::CropMode::full_page, "2x1"},
            {"4-up", compose::Grid{2, 2}, 595, 842, compose::CropMode::full_page, "2x2"},
            {"2-up-auto", compose::Grid{2, 1}, 842, 595, compose::CropMode::automatic, nullptr},
            {"4-up-auto", compose::Grid{2, 2}, 595, 842, compose::CropMode::automatic, nullptr},
        };
        for (const Job& job : jobs) {
            if (!only.empty() && only != job.name) continue;
            std::vector<compose::ComposeSource> sources;
            for (std::uint32_t i = 0; i < pages; ++i) sources.push_back({path, i, job.crop});
            const compose::ComposeOptions options{job.layout, job.width, job.height, 18, 9, false, 0.05f};
            auto start = Clock::now();
            const auto layout = compose::compose_layout(sources, options);
            const double layout_s = seconds_since(start);
            tavobench::reset_peak_memory();
            start = Clock::now();
            const double cpu_start = tavobench::cpu_seconds();
            const Bytes pdf = compose::compose(sources, options);
            const double cpu = tavobench::cpu_seconds() - cpu_start;
            const double total = seconds_since(start);
            tavobench::write_file(work / (std::string(job.name) + ".pdf"), pdf);
            std::printf("compose %-10s %3zu sheets  layout %.3f s  layout+render %.3f s (CPU %.3f s, peak %.0f MB)  %zu bytes\n",
                        job.name, layout.size(), layout_s, total, cpu, tavobench::peak_memory() / 1e6, pdf.size());
            if (peers && job.peer_grid) {
                const fs::path out = work / (std::string("peer-") + job.name + ".pdf");
                const std::string command =
                    "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sNupControl=" + std::string(job.peer_grid) +
                    " -dDEVICEWIDTHPOINTS=" + std::to_string(int(job.width)) +
                    " -dDEVICEHEIGHTPOINTS=" + std::to_string(int(job.height)) +
                    " -dFIXEDMEDIA -dPDFFitPage -dFirstPage=1 -dLastPage=" + std::to_string(pages) + " -o " +
                    shell_quoted(out.string()) + " " + shell_quoted(path) + " >/dev/null 2>&1";
                start = Clock::now();
                // GNU time's figure: the shell's own would count the pages it shares with us.
                const fs::path peak_file = work / "peer-peak.txt";
                const double gs_cpu = tavobench::command_cpu_seconds("/usr/bin/time -f %M -o " +
                                                                     shell_quoted(peak_file.string()) + " " + command);
                double peak_kb = 0;
                std::ifstream(peak_file) >> peak_kb;
                std::printf("  peer: gs nup %-4s            %.3f s (CPU %.3f s, peak %.0f MB)  %ju bytes\n", job.peer_grid,
                            seconds_since(start), gs_cpu, peak_kb / 1e3, fs::exists(out) ? fs::file_size(out) : 0);
            }
        }

        if (!only.empty()) {
            if (keep.empty()) fs::remove_all(work);
            return 0;
        }
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::uint32_t> indices;
        for (std::uint32_t i = 0; i < pages; ++i) indices.push_back(i);
        auto start = Clock::now();
        const Bytes docx = docx::word_document(bytes, indices);
        std::printf("word export          %.3f s  %zu bytes\n", seconds_since(start), docx.size());
        const fs::path word = work / "export.docx";
        tavobench::write_file(word, docx);
        if (peers) {
            start = Clock::now();
            const std::string command = "soffice --headless -env:UserInstallation=file://" + (work / "profile").string() +
                                        " --convert-to pdf --outdir " + shell_quoted(work.string()) + " " +
                                        shell_quoted(word.string()) + " >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            std::printf("soffice docx -> pdf  %.3f s  status %d\n", seconds_since(start), status);

            const fs::path peer = work / "peer";
            fs::create_directories(peer);
            const fs::path part = peer / "pages.pdf";
            std::system(("qpdf --empty --pages " + shell_quoted(path) + " 1-" + std::to_string(pages) + " -- " +
                         shell_quoted(part.string()))
                            .c_str());
            start = Clock::now();
            const std::string import = "soffice --headless -env:UserInstallation=file://" + (work / "profile").string() +
                                       " --infilter=writer_pdf_import --convert-to docx --outdir " +
                                       shell_quoted(peer.string()) + " " + shell_quoted(part.string()) + " >/dev/null 2>&1";
            const int peer_status = std::system(import.c_str());
            const fs::path made = peer / "pages.docx";
            std::printf("peer: soffice pdf -> docx  %.3f s  status %d  %ju bytes\n", seconds_since(start), peer_status,
                        fs::exists(made) ? fs::file_size(made) : 0);
        }
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        return 1;
    }
    if (keep.empty()) fs::remove_all(work);
    return 0;
}
