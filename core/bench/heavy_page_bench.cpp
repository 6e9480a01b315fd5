// One heavy page: a document of a single page built here in one of several ways that
// make a page heavy (many annotations, many text runs, one picture drawn many times,
// many path operators, the content split into many streams), or a file of the
// caller's. Times the engine's drawing of the page as it is, the header and footer
// preview, the watermark preview, the Word export of the page and lossless
// compression, and beside them in the same run the peers on the same file: `mutool draw` of the page at the previews'
// resolution, `qpdf` reading and writing the whole file with object streams, and `pdftotext` of the page.
//   heavy_page_bench [KIND [COUNT]] [--times N] [--file FILE.pdf] [--keep DIR]
// KIND is annotations (COUNT 90000), text (60000), pictures (30000), paths (100000),
// streams (30000) or all (the default: every kind at its COUNT). --times N makes
// each page N times as heavy as its COUNT.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "sample_watermark.hpp"

#include "compress.hpp"
#include "docx.hpp"
#include "export.hpp"
#include "header_footer.hpp"
#include "watermark.hpp"

using namespace tavocore;
namespace fs = std::filesystem;
using tavobench::shell_quoted;

namespace {

using Handle = QPDFObjectHandle;

Handle parse(QPDF& pdf, const std::string& text) { return Handle::parse(&pdf, text); }

// A Letter page of `content` (one stream, or one per item of `streams`) with a
// Helvetica font and these extra resources and entries, written with object streams.
Bytes one_page(const std::vector<std::string>& streams, const std::function<void(QPDF&, Handle)>& extra = {}) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(parse(pdf, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    auto page = pdf.makeIndirectObject(parse(pdf, "<< /Type /Page /MediaBox [0 0 612 792] >>"));
    auto resources = Handle::newDictionary();
    auto fonts = Handle::newDictionary();
    fonts.replaceKey("/F1", font);
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    auto contents = Handle::newArray();
    for (const auto& data : streams) contents.appendItem(Handle::newStream(&pdf, data));
    page.replaceKey("/Contents", contents);
    if (extra) extra(pdf, page);
    pdf.addPage(page, false);
    return tavobench::written(pdf, [](QPDFWriter& writer) { writer.setObjectStreamMode(qpdf_o_generate); });
}

std::string number(int value) { return std::to_string(value); }

// COUNT square annotations sharing one appearance: small objects, packed in object
// streams (90,000 make a file of 1.7 MB).
Bytes annotations_page(int count) {
    return one_page({"BT /F1 24 Tf 72 700 Td (Annotations) Tj ET"}, [&](QPDF& pdf, Handle page) {
        std::mt19937 random(1);
        auto annots = Handle::newArray();
        auto look = Handle::newStream(&pdf, "1 0 0 RG 0 0 10 10 re S");
        look.replaceDict(parse(pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
        for (int i = 0; i < count; ++i) {
            const int x = static_cast<int>(random() % 600), y = static_cast<int>(random() % 780);
            auto annot = pdf.makeIndirectObject(parse(pdf, "<< /Type /Annot /Subtype /Square /Rect [" + number(x) +
                                                               " " + number(y) + " " + number(x + 10) + " " +
                                                               number(y + 10) + "] /C [1 0 0] >>"));
            auto ap = Handle::newDictionary();
            ap.replaceKey("/N", look);
            annot.replaceKey("/AP", ap);
            annots.appendItem(annot);
        }
        page.replaceKey("/Annots", annots);
    });
}

// COUNT short text runs placed over the page.
Bytes text_page(int count) {
    std::mt19937 random(2);
    std::string content = "BT /F1 4 Tf\n";
    for (int i = 0; i < count; ++i)
        content += "1 0 0 1 " + number(static_cast<int>(random() % 600)) + " " +
                   number(static_cast<int>(random() % 780)) + " Tm (word" + number(i) + ") Tj\n";
    return one_page({content + "ET\n"});
}

// One 64 x 64 picture drawn COUNT times.
Bytes pictures_page(int count) {
    std::mt19937 random(3);
    std::string content;
    for (int i = 0; i < count; ++i)
        content += "q 5 0 0 5 " + number(static_cast<int>(random() % 600)) + " " +
                   number(static_cast<int>(random() % 780)) + " cm /Im1 Do Q\n";
    return one_page({content}, [&](QPDF& pdf, Handle page) {
        std::string pixels(64 * 64 * 3, '\0');
        for (auto& c : pixels) c = static_cast<char>(random());
        auto image = Handle::newStream(&pdf, pixels);
        image.replaceDict(parse(pdf,
                                "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 "
                                "/ColorSpace /DeviceRGB /BitsPerComponent 8 >>"));
        auto xobjects = Handle::newDictionary();
        xobjects.replaceKey("/Im1", image);
        page.getKey("/Resources").replaceKey("/XObject", xobjects);
    });
}

// COUNT stroked lines.
Bytes paths_page(int count) {
    std::mt19937 random(4);
    std::string content;
    for (int i = 0; i < count; ++i)
        content += number(static_cast<int>(random() % 612)) + " " + number(static_cast<int>(random() % 792)) + " m " +
                   number(static_cast<int>(random() % 612)) + " " + number(static_cast<int>(random() % 792)) + " l S\n";
    return one_page({content});
}

// The content as COUNT streams of one line each.
Bytes streams_page(int count) {
    std::vector<std::string> streams;
    for (int i = 0; i < count; ++i)
        streams.push_back(number(i % 600) + " " + number(i % 780) + " m " + number(i * 7 % 600) + " " +
                          number(i * 3 % 780) + " l S\n");
    return one_page(streams);
}

// Seconds of a call, or of a shell command (negative when it failed).
double timed(const std::function<void()>& call) {
    const auto start = tavobench::Clock::now();
    try {
        call();
    } catch (const std::exception& error) {
        std::cerr << "  failed: " << error.what() << "\n";
        return -1;
    }
    return tavobench::seconds_since(start);
}

double command_seconds(const std::string& command) {
    const auto start = tavobench::Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return tavobench::seconds_since(start);
}

void bench(const std::string& name, const Bytes& pdf, const fs::path& work) {
    const fs::path file = work / (name + ".pdf");
    tavobench::write_file(file, pdf);
    const std::string quoted = shell_quoted(file.string());
    constexpr float dpi = 72;
    header_footer::HeaderFooter marks;
    marks.bottom_center = "Page {page} of {pages}";
    marks.font_size = 10;
    marks.margin_x = marks.margin_y = 36;

    const watermark::Watermark mark = tavobench::sample_watermark();

    // The page as it is, drawn by the engine as the previews draw it.
    const double drawn = timed([&] { export_::page_image(pdf, 0, dpi, export_::Png{}); });
    const double preview = timed([&] { header_footer::preview(pdf, 0, marks, dpi); });
    const double marked = timed([&] { watermark::preview(pdf, 0, mark, dpi); });
    const double word = timed([&] { docx::word_document(pdf, {0}); });
    const double compressed = timed([&] { compress::compress(pdf, {}); });
    const double draw =
        command_seconds("mutool draw -r 72 -o " + shell_quoted((work / "page.png").string()) + " " + quoted + " 1");
    const double rewrite = command_seconds("qpdf --object-streams=generate " + quoted + " " +
                                           shell_quoted((work / "rewritten.pdf").string()));
    const double text =
        command_seconds("pdftotext -f 1 -l 1 " + quoted + " " + shell_quoted((work / "page.txt").string()));
    std::printf("%-12s %9.2f MB | %8.3f %8.3f %8.3f %8.3f %8.3f | %8.3f %8.3f %8.3f\n", name.c_str(),
                static_cast<double>(pdf.size()) / 1e6, drawn, preview, marked, word, compressed, draw, rewrite, text);
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind = "all", file;
    int count = 0, times = 1;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--file" && i + 1 < argc) file = argv[++i];
        else if (arg == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (arg == "--times" && i + 1 < argc) times = std::max(1, std::atoi(argv[++i]));
        else if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0]))) count = std::atoi(arg.c_str());
        else kind = arg;
    }
    const fs::path work =
        keep.empty() ? fs::temp_directory_path() / ("tavo-heavy-page-bench-" + std::to_string(::getpid())) : keep;
    fs::create_directories(work);
    const std::map<std::string, std::pair<int, Bytes (*)(int)>> kinds = {{"annotations", {90000, annotations_page}},
                                                                         {"text", {60000, text_page}},
                                                                         {"pictures", {30000, pictures_page}},
                                                                         {"paths", {100000, paths_page}},
                                                                         {"streams", {30000, streams_page}}};
    std::printf("%-12s %12s | %8s %8s %8s %8s %8s | %8s %8s %8s\n", "page", "size", "draw", "h/f prev", "wm prev",
                "word", "compress", "mutool", "qpdf", "pdftotxt");
    if (!file.empty()) {
        bench(fs::path(file).stem().string(), tavobench::read_file(file), work);
    } else {
        for (const auto& [name, made] : kinds) {
            if (kind != "all" && kind != name) continue;
            bench(name, made.second((count > 0 ? count : made.first) * times), work);
        }
    }
    if (keep.empty()) fs::remove_all(work);
    std::printf(
        "(seconds; drawing, header/footer and watermark previews at 72 dpi, Word export and compression of the page; "
        "peers on the same file)\n");
    return 0;
}
