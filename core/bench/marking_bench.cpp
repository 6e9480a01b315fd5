// The page marking engine beside its peers, in one run:
// - compressing a scanned 50-page document (pages of a real manual rendered to
//   300 dpi JPEG pictures) at each of the application's four levels, against
//   Ghostscript's pdfwrite with -dPDFSETTINGS=/ebook: time and output size;
// - a watermark and then a Bates footer on every page of a 1,000-page document cut
//   from a real manual, and of the whole manual as it is (object streams), against
//   qpdf stamping a one-page watermark on every page.
//   marking_bench [MANUAL_DIR] [RUNS]
// MANUAL_DIR holds Debian's R manuals (r-doc-pdf; scripts/setup.sh --bench).
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "compress.hpp"
#include "export.hpp"
#include "from_images.hpp"
#include "header_footer.hpp"
#include "incremental.hpp"
#include "pages.hpp"
#include "sample_watermark.hpp"
#include "scanned.hpp"
#include "security.hpp"
#include "watermark.hpp"

using namespace tavocore;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using tavobench::best_of;
using tavobench::read_file;
using tavobench::run_command;
using tavobench::write_file;

namespace {

std::string mb(std::size_t bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / 1e6);
    return buf;
}

// A watermark, then a Bates footer, on every page of the document, beside qpdf
// stamping a one-page watermark over every page.
void mark_every_page(const char* label, const Bytes& document, const fs::path& work, int runs) {
    const fs::path document_file = work / "document.pdf";
    write_file(document_file, document);
    std::printf("\n%s: %s\n\n", label, mb(document.size()).c_str());

    const watermark::Watermark mark = tavobench::sample_watermark();
    Bytes marked;
    const double wm_time = best_of(runs, [&] { marked = watermark::add_watermark(document, mark, {}); });

    const Bytes stamp_page = watermark::add_watermark(blank_document(612, 792), mark, {});
    const fs::path stamp_file = work / "stamp.pdf";
    write_file(stamp_file, stamp_page);
    const double qpdf_time = run_command("qpdf " + document_file.string() + " --overlay " + stamp_file.string() +
                                             " --repeat=1 -- " + (work / "stamped.pdf").string(),
                                         runs);

    header_footer::HeaderFooter bates;
    bates.bottom_right = "{bates}";
    bates.bottom_left = "Page {page} of {pages}";
    bates.bates_prefix = "ABC";
    Bytes numbered;
    const double hf_time = best_of(runs, [&] { numbered = header_footer::add_header_footer(marked, bates); });

    std::printf("%-36s %10s %12s\n", "marking every page", "seconds", "size");
    std::printf("%-36s %10.2f %12s\n", "qpdf --overlay (one-page stamp)", qpdf_time,
                mb(fs::file_size(work / "stamped.pdf")).c_str());
    std::printf("%-36s %10.2f %12s   time ×%.2f of qpdf's\n", "TavoPDF watermark", wm_time, mb(marked.size()).c_str(),
                wm_time / qpdf_time);
    std::printf("%-36s %10.2f %12s   time ×%.2f of qpdf's\n", "TavoPDF Bates footer (after it)", hf_time,
                mb(numbered.size()).c_str(), hf_time / qpdf_time);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path manuals = argc > 1 ? argv[1] : "/usr/share/doc/r-doc-pdf/manual";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path work = fs::temp_directory_path() / "tavo_marking_bench";
    fs::create_directories(work);

    // ---- Compression ----
    const Bytes manual = read_file(manuals / "R-intro.pdf");
    const Bytes scan = tavobench::scanned(manual, 50);
    const fs::path scan_file = work / "scanned.pdf";
    write_file(scan_file, scan);
    std::printf("scanned document: 50 pages, %s\n\n", mb(scan.size()).c_str());
    std::printf("%-28s %10s %12s\n", "compression", "seconds", "size");
    const fs::path gs_out = work / "ebook.pdf";
    const double gs_time = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -o " +
                                           gs_out.string() + " " + scan_file.string(),
                                       runs);
    const auto gs_size = fs::file_size(gs_out);
    std::printf("%-28s %10.2f %12s\n", "Ghostscript /ebook", gs_time, mb(gs_size).c_str());
    const std::pair<const char*, compress::CompressOptions> levels[] = {
        {"TavoPDF 150 dpi, quality 60", {150, 60}},
        {"TavoPDF 200 dpi, quality 75", {200, 75}},
        {"TavoPDF 300 dpi, quality 85", {300, 85}},
        {"TavoPDF lossless", {0, 85}},
    };
    for (const auto& [label, options] : levels) {
        Bytes out;
        const double t = best_of(runs, [&] { out = compress::compress(scan, options); });
        std::printf("%-28s %10.2f %12s   time ×%.2f, size ×%.2f of Ghostscript's\n", label, t, mb(out.size()).c_str(),
                    t / gs_time, static_cast<double>(out.size()) / static_cast<double>(gs_size));
    }

    // ---- Watermark and Bates footer: 1,000 pages cut from the manual, and the whole
    // manual as it is (2,415 pages in object streams) ----
    const Bytes refman = read_file(manuals / "refman.pdf");
    std::vector<std::uint32_t> first_thousand(1000);
    for (std::uint32_t i = 0; i < 1000; ++i) first_thousand[i] = i;
    mark_every_page("1,000 pages", pages::extract_pages(refman, first_thousand), work, runs);
    mark_every_page("the whole manual", refman, work, runs);
    if (!std::getenv("TAVO_BENCH_KEEP")) fs::remove_all(work);
    return 0;
}
