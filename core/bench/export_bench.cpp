// Exports every page of a PDF as PNG at 150 dpi through export_::page_image, then
// runs pdftoppm on the same file at the same resolution, and prints both times.
//   export_bench FILE.pdf [DPI]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "bench_support.hpp"

#include "export.hpp"
#include "pages.hpp"

namespace fs = std::filesystem;
using tavobench::Clock;
using tavobench::seconds_since;
using tavobench::shell_quoted;

namespace {

std::uintmax_t folder_bytes(const fs::path& dir) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(dir)) total += entry.file_size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: export_bench FILE.pdf [DPI]\n";
        return 1;
    }
    const std::string path = argv[1];
    const float dpi = argc > 2 ? std::strtof(argv[2], nullptr) : 150.0f;
    std::ifstream in(path, std::ios::binary);
    const tavocore::Bytes pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path work = fs::temp_directory_path() / ("tavo-export-bench-" + std::to_string(::getpid()));
    const fs::path ours = work / "ours";
    const fs::path theirs = work / "pdftoppm";
    fs::create_directories(ours);
    fs::create_directories(theirs);

    try {
        const auto pages = tavocore::document_info(path).page_count;
        auto start = Clock::now();
        for (std::uint32_t i = 0; i < pages; ++i) {
            auto png = tavocore::export_::page_image(pdf, i, dpi, tavocore::export_::Png{});
            std::ofstream(ours / ("page-" + std::to_string(i + 1) + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        const double ours_s = seconds_since(start);

        const std::string command = "pdftoppm -png -r " + std::to_string(dpi) + " " + shell_quoted(path) +
                                    " " + shell_quoted((theirs / "page").string());
        start = Clock::now();
        const int status = std::system(command.c_str());
        const double theirs_s = seconds_since(start);
        if (status != 0) {
            std::cerr << "pdftoppm failed (" << status << ")\n";
            fs::remove_all(work);
            return 1;
        }

        std::printf("%u pages at %g dpi\n", pages, static_cast<double>(dpi));
        std::printf("export_::page_image: %.3f s, %.1f ms/page, %ju bytes\n", ours_s, 1000 * ours_s / pages,
                    folder_bytes(ours));
        std::printf("pdftoppm -png:       %.3f s, %.1f ms/page, %ju bytes\n", theirs_s,
                    1000 * theirs_s / pages, folder_bytes(theirs));
        std::printf("ratio (ours / pdftoppm): %.2f\n", ours_s / theirs_s);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
