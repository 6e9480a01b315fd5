// Exports every page as PNG at 150 dpi the way the application does (one
// exportPageImage call per page, each with the whole document) beside
// `mutool draw` on the same file, and reads every page's text in one pageTexts call
// beside `pdftotext` and `mutool draw -F txt`; one table row per document.
// `--export-first N` exports only the first N pages of each document (and has mutool
// draw those), so that the cost per page inside a long document can be set beside
// the same pages inside a short one. The first call also reads the document, once
// for every later call on the same bytes, so it is shown apart as well, beside the
// cost per page of the calls after it. `--no-texts` leaves out the text columns.
// `--alternate` (with --export-first) then exports those pages of the shortest and
// the longest document in turn and sets their medians side by side.
//   export_bench [--pages 10,100,1000,2000,4000] [--dpi 150] [--export-first N] [--no-texts] [--alternate]
//                [SOURCE.pdf ...]
// The documents are concatenations, made with qpdf, of the sources' pages (the
// r-doc-pdf manuals by default) cut to each page count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"

#include <algorithm>

#include "pages.hpp"
#include "tavocore/interface_entries.h"

namespace fs = std::filesystem;
using tavobench::Clock;
using tavobench::seconds_since;
using tavobench::shell_quoted;

namespace {

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

int page_count_of(const std::string& path) {
    return static_cast<int>(tavocore::document_info(path).page_count);
}

// A document of `pages` pages taken from the sources in turn.
void concatenate(const std::vector<std::string>& sources, int pages, const fs::path& out) {
    std::string command = "qpdf --empty --pages";
    int left = pages;
    while (left > 0) {
        for (const auto& source : sources) {
            if (left <= 0) break;
            const int take = std::min(left, page_count_of(source));
            command += " " + shell_quoted(source) + " 1-" + std::to_string(take);
            left -= take;
        }
    }
    run(command + " -- " + shell_quoted(out.string()));
}

std::vector<std::uint8_t> encoded_data(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

TavoByteBuffer engine_buffer(const std::vector<std::uint8_t>& bytes) {
    TavoCallStatus status{};
    return ffi_tavocore_buffer_from_bytes({static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
}

std::vector<std::uint8_t> read_encoded(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return encoded_data({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

// One exportPageImage call as PNG, in seconds.
double export_page(const std::vector<std::uint8_t>& pdf, int page, float dpi) {
    const std::vector<std::uint8_t> png = {0, 0, 0, 1};
    const auto start = Clock::now();
    TavoCallStatus status{};
    TavoByteBuffer picture =
        tavocore_fn_func_export_page_image(engine_buffer(pdf), static_cast<std::uint32_t>(page), dpi, engine_buffer(png), &status);
    const double seconds = seconds_since(start);
    if (status.code != 0) throw std::runtime_error("export failed on page " + std::to_string(page + 1));
    ffi_tavocore_buffer_free(picture, &status);
    return seconds;
}

double median_ms(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds.empty() ? 0 : 1000 * seconds[seconds.size() / 2];
}

// The first `first` pages of the shortest and the longest document exported in turn,
// page by page, so that the machine's changing speed weighs on both alike.
void alternate(const std::vector<std::string>& sources, int shorter, int longer, int first, float dpi,
               const fs::path& work) {
    const fs::path a = work / "short.pdf", b = work / "long.pdf";
    concatenate(sources, shorter, a);
    concatenate(sources, longer, b);
    const auto pdf_a = read_encoded(a), pdf_b = read_encoded(b);
    // The first call on each reads the document; the others find it kept.
    export_page(pdf_a, 0, dpi);
    export_page(pdf_b, 0, dpi);
    std::vector<double> times_a, times_b;
    for (int i = 0; i < std::min({first, shorter, longer}); ++i) {
        times_a.push_back(export_page(pdf_a, i, dpi));
        times_b.push_back(export_page(pdf_b, i, dpi));
    }
    const double ms_a = median_ms(times_a), ms_b = median_ms(times_b);
    std::printf("\nThe same %zu pages exported in turn from both, median ms per page: %d pages %.1f, %d pages %.1f "
                "(%.2fx)\n",
                times_a.size(), shorter, ms_a, longer, ms_b, ms_b / ms_a);
    fs::remove(a);
    fs::remove(b);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts = {10, 100, 1000, 2000, 4000};
    float dpi = 150;
    int first = 0;  // 0: every page
    bool texts = true;
    bool alternating = false;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pages" && i + 1 < argc) {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoi(item));
        } else if (arg == "--export-first" && i + 1 < argc) {
            first = std::atoi(argv[++i]);
        } else if (arg == "--no-texts") {
            texts = false;
        } else if (arg == "--alternate") {
            alternating = true;
        } else if (arg == "--dpi" && i + 1 < argc) {
            dpi = std::strtof(argv[++i], nullptr);
        } else {
            sources.push_back(arg);
        }
    }
    if (sources.empty()) {
        const fs::path manuals = "/usr/share/doc/r-doc-pdf/manual";
        for (const char* name : {"refman.pdf", "R-exts.pdf", "R-intro.pdf", "R-admin.pdf", "R-ints.pdf", "R-lang.pdf",
                                 "R-FAQ.pdf", "R-data.pdf"})
            if (fs::exists(manuals / name)) sources.push_back((manuals / name).string());
    }
    if (sources.empty()) {
        std::cerr << "no sources: install r-doc-pdf (scripts/setup.sh --bench) or name PDF files\n";
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("tavo-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf(
        "| pages | MB | export ms/page | first call ms | ms/page after it | mutool draw ms/page | mutool / ours "
        "| pageTexts s | pdftotext s | mutool txt s |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    try {
        for (int pages : counts) {
            const fs::path doc = work / ("doc-" + std::to_string(pages) + ".pdf");
            concatenate(sources, pages, doc);
            std::ifstream in(doc, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto pdf = encoded_data(bytes);
            const std::vector<std::uint8_t> png = {0, 0, 0, 1};
            const fs::path ours = work / "ours";
            fs::create_directories(ours);

            const int exported = first > 0 ? std::min(first, pages) : pages;
            auto start = Clock::now();
            double first_s = 0;
            for (int i = 0; i < exported; ++i) {
                if (i == 1) first_s = seconds_since(start);
                TavoCallStatus status{};
                TavoByteBuffer picture = tavocore_fn_func_export_page_image(
                    engine_buffer(pdf), static_cast<std::uint32_t>(i), dpi, engine_buffer(png), &status);
                if (status.code != 0) throw std::runtime_error("export failed on page " + std::to_string(i + 1));
                std::ofstream(ours / ("page-" + std::to_string(i + 1) + ".png"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(picture.data) + 4, static_cast<std::streamsize>(picture.len - 4));
                ffi_tavocore_buffer_free(picture, &status);
            }
            const double ours_s = seconds_since(start);
            if (exported == 1) first_s = ours_s;

            const fs::path theirs = work / "mutool";
            fs::create_directories(theirs);
            start = Clock::now();
            run("mutool draw -q -r " + std::to_string(static_cast<int>(dpi)) + " -o " +
                shell_quoted((theirs / "page-%d.png").string()) + " " + shell_quoted(doc.string()) + " 1-" +
                std::to_string(exported) + " 2>/dev/null");
            const double mutool_s = seconds_since(start);

            double texts_s = 0, pdftotext_s = 0, mutool_text_s = 0;
            if (texts) {
                std::vector<std::uint8_t> indices = {static_cast<std::uint8_t>(pages >> 24), static_cast<std::uint8_t>(pages >> 16),
                           static_cast<std::uint8_t>(pages >> 8), static_cast<std::uint8_t>(pages)};
                for (int i = 0; i < pages; ++i)
                    indices.insert(indices.end(), {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16),
                                                   static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
                start = Clock::now();
                TavoCallStatus status{};
                TavoByteBuffer texts = tavocore_fn_func_page_texts(engine_buffer(pdf), engine_buffer(indices), &status);
                texts_s = seconds_since(start);
                if (status.code != 0) throw std::runtime_error("pageTexts failed");
                ffi_tavocore_buffer_free(texts, &status);
                start = Clock::now();
                run("pdftotext " + shell_quoted(doc.string()) + " " + shell_quoted((work / "text.txt").string()));
                pdftotext_s = seconds_since(start);
                start = Clock::now();
                run("mutool draw -q -F txt -o /dev/null " + shell_quoted(doc.string()) + " 2>/dev/null");
                mutool_text_s = seconds_since(start);
            }
            const double after_ms = exported > 1 ? 1000 * (ours_s - first_s) / (exported - 1) : 0;
            std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f |\n", pages,
                        bytes.size() / 1e6, 1000 * ours_s / exported, 1000 * first_s, after_ms,
                        1000 * mutool_s / exported, mutool_s / ours_s, texts_s, pdftotext_s, mutool_text_s);
            std::fflush(stdout);
            fs::remove_all(ours);
            fs::remove_all(theirs);
            fs::remove(doc);
        }
        if (alternating && first > 0 && counts.size() >= 2)
            alternate(sources, *std::min_element(counts.begin(), counts.end()),
                      *std::max_element(counts.begin(), counts.end()), first, dpi, work);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
