// Splitting documents and extracting pages beside qpdf, in one run:
// - Debian's R manuals (links by named destination on most pages) split into parts
//   of 1 and of 100 pages, against qpdf --split-pages;
// - one page of each extracted, against qpdf --pages;
// - refman.pdf inserted before R-intro.pdf, against qpdf --pages merging the two;
// - a 200-page form (ten text fields a page, a radio group with a button on every
//   page) split into single pages, against qpdf --split-pages, which also carries
//   the fields of each part;
// - R-exts.pdf with one article through every page split into single pages;
// - documents LibreOffice writes of R-exts.pdf's first 113 pages' text (and of that
//   text twice) and of its first 113 and 226 pages as pictures, split into single
//   pages: all their pages draw with one resource dictionary, which each part holds
//   cut to what its page uses, as qpdf's do;
// - the cost, in CPU seconds and peak memory, of splitting refman.pdf into single
//   pages (through the entry point, with the parts copied out as the window does),
//   of the window's Insert Pages from File putting its pages after R-intro.pdf's (a
//   file no earlier call read), and of inserting R-intro.pdf's pages before its own,
//   beside qpdf doing the same; then the same for a document of refman.pdf twice
//   over, so that the cost's growth with the pages shows.
//   pages_bench [MANUAL_DIR] [RUNS]
// MANUAL_DIR holds Debian's R manuals (r-doc-pdf; scripts/setup.sh --bench). Hold it
// to two cores as the figures are compared: taskset -c 0,1 pages_bench.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "lib/wire.hpp"
#include "library.hpp"
#include "loading.hpp"
#include "pages.hpp"

using namespace tavocore;
namespace fs = std::filesystem;
using tavobench::best_of;
using tavobench::read_file;
using tavobench::run_command;
using tavobench::write_file;

namespace {

std::uintmax_t folder_size(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (auto& entry : fs::directory_iterator(folder)) total += entry.file_size();
    return total;
}

// The file with one article running through every page, a bead on each: a part
// of one page holds only its own bead, however long the article.
Bytes with_article(const fs::path& file) {
    QPDF pdf;
    pdf.processFile(file.string().c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    auto thread = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Thread >>"));
    std::vector<QPDFObjectHandle> beads;
    for (auto& page : pages) {
        auto bead = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Bead /R [72 72 540 720] >>"));
        bead.replaceKey("/T", thread);
        bead.replaceKey("/P", page.getObjectHandle());
        page.getObjectHandle().replaceKey("/B", QPDFObjectHandle::newArray({bead}));
        beads.push_back(bead);
    }
    for (std::size_t i = 0; i < beads.size(); ++i) {
        beads[i].replaceKey("/N", beads[(i + 1) % beads.size()]);
        beads[(i + 1) % beads.size()].replaceKey("/V", beads[i]);
    }
    thread.replaceKey("/F", beads.front());
    pdf.getRoot().replaceKey("/Threads", QPDFObjectHandle::newArray({thread}));
    return tavobench::written(pdf, [](QPDFWriter& writer) { writer.setObjectStreamMode(qpdf_o_generate); });
}

// A document LibreOffice writes of the manual's first 113 pages, their text or each
// page as a picture; `twice`: that text twice over, or 226 pages' pictures. Its
// pages share one resource dictionary, as documents from office programs' often do.
Bytes office_document(const fs::path& manual, bool pictures, bool twice, const fs::path& work) {
    using tavobench::shell_quoted;
    const fs::path folder =
        work / (std::string("office-") + (pictures ? "pictures" : "text") + (twice ? "-twice" : ""));
    fs::create_directories(folder);
    const std::string pages = pictures && twice ? "226" : "113";
    const fs::path source = folder / (pictures ? "pages.html" : "pages.txt");
    auto run = [](const std::string& command) {
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.c_str());
            std::exit(1);
        }
    };
    if (pictures) {
        run("pdftoppm -r 40 -jpeg -l " + pages + " " + shell_quoted(manual.string()) + " " +
            shell_quoted((folder / "p").string()));
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jpg") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string html = "<html><body>\n";
        for (auto& name : names)
            html += "<p>" + name + "</p><p><img src=\"" + name +
                    "\" width=\"400\"></p>"
                    "<p style=\"page-break-after: always\"></p>\n";
        html += "</body></html>\n";
        write_file(source, Bytes(html.begin(), html.end()));
    } else {
        const fs::path once = folder / "once.txt";
        run("pdftotext -l " + pages + " " + shell_quoted(manual.string()) + " " + shell_quoted(once.string()));
        Bytes text = read_file(once);
        const Bytes single = text;
        if (twice) text.insert(text.end(), single.begin(), single.end());
        write_file(source, text);
    }
    run("soffice --headless -env:UserInstallation=file://" + (work / "profile").string() +
        " --convert-to pdf:writer_pdf_Export --outdir " + shell_quoted(folder.string()) + " " +
        shell_quoted(source.string()) + " >/dev/null 2>&1");
    return read_file(folder / (source.stem().string() + ".pdf"));
}

Bytes form_document(int page_count) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper helper(pdf);
    auto fields = QPDFObjectHandle::newArray();
    auto group =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Btn /Ff 49152 /T (choice) /V /p7 /Kids [] >>"));
    fields.appendItem(group);
    for (int p = 0; p < page_count; ++p) {
        auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf 72 72 Td (form) Tj ET"));
        auto annots = QPDFObjectHandle::newArray();
        for (int f = 0; f < 10; ++f) {
            auto widget = pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Widget /FT /Tx /DA (/Helv 10 Tf 0 g) /T (f" + std::to_string(p) + "_" +
                std::to_string(f) + ") /V (value) /Rect [72 " + std::to_string(700 - 40 * f) + " 300 " +
                std::to_string(720 - 40 * f) + "] >>"));
            widget.replaceKey("/P", page);
            annots.appendItem(widget);
            fields.appendItem(widget);
        }
        auto on = QPDFObjectHandle::newStream(&pdf, "0 g 2 2 8 8 re f");
        on.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 12 12] >>"));
        const std::string state = "/p" + std::to_string(p);
        auto button = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            &pdf, "<< /Type /Annot /Subtype /Widget /Rect [400 700 412 712] /AS /Off /AP << /N << " + state + " " +
                      on.getObjGen().unparse(' ') + " R >> >> >>"));
        button.replaceKey("/Parent", group);
        button.replaceKey("/P", page);
        group.getKey("/Kids").appendItem(button);
        annots.appendItem(button);
        page.replaceKey("/Annots", annots);
        helper.addPage(QPDFPageObjectHelper(page), false);
    }
    auto form = QPDFObjectHandle::parse(
        "<< /DA (/Helv 0 Tf 0 g) /NeedAppearances true"
        " /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    form.replaceKey("/Fields", fields);
    pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(form));
    return tavobench::written(pdf, [](QPDFWriter& writer) { writer.setObjectStreamMode(qpdf_o_generate); });
}

// A row of what an operation costs us and qpdf, with qpdf's CPU time over ours.
void cost_row(const std::string& label, const tavobench::Cost& ours, const tavobench::Cost& peer) {
    std::printf("%-56s %9.2f %9.0f %9.2f %9.0f %8.2f\n", label.c_str(), ours.cpu, ours.peak / 1048576.0, peer.cpu,
                peer.peak / 1048576.0, peer.failed ? 0.0 : peer.cpu / ours.cpu);
}

// A split into single pages as the window pays for it: through the entry point, each
// part then copied out of the list it returns.
std::vector<Bytes> parts_as_the_window_takes_them(const Bytes& pdf) {
    TavoCallStatus status{};
    const TavoByteBuffer list = tavocore_fn_func_split_every(tavocore::wire::lower<Bytes>(pdf), 1, &status);
    std::vector<Bytes> parts;
    if (status.code == 0) {
        tavocore::wire::Reader reader({list.data, static_cast<std::size_t>(list.len)});
        parts = tavocore::wire::Codec<std::vector<Bytes>>::read(reader);
    } else {
        const TavoByteBuffer error = status.errorBuf;
        std::fprintf(stderr, "the split failed: %.*s\n", static_cast<int>(error.len),
                     reinterpret_cast<const char*>(error.data));
        ffi_tavocore_buffer_free(error, &status);
    }
    ffi_tavocore_buffer_free(list, &status);
    return parts;
}

// Splitting into single pages and inserting pages from a file, for `file` (refman.pdf
// or twice it) with R-intro.pdf as the other document.
void growth_rows(const std::string& name, const fs::path& file, const fs::path& intro, const fs::path& work, int runs) {
    using tavobench::command_cost;
    using tavobench::in_process_cost;
    using tavobench::least_of;
    using tavobench::shell_quoted;
    const Bytes pdf = read_file(file), intro_pdf = read_file(intro);
    const std::string in = shell_quoted(file.string()), other = shell_quoted(intro.string());
    const std::string out = shell_quoted((work / "peer.pdf").string());
    const fs::path folder = work / "split";

    const auto split = least_of(runs, [&] { return in_process_cost([&] { parts_as_the_window_takes_them(pdf); }); });
    const auto peer_split = least_of(runs, [&] {
        fs::remove_all(folder);
        fs::create_directories(folder);
        return command_cost("exec qpdf --split-pages " + in + " " + shell_quoted((folder / "part-%d.pdf").string()));
    });
    fs::remove_all(folder);
    cost_row(name + ": split into single pages", split, peer_split);

    // The window puts the file's pages after the last page of the document shown.
    QPDF intro_model;
    intro_model.processMemoryFile("R-intro", reinterpret_cast<const char*>(intro_pdf.data()), intro_pdf.size());
    const auto intro_pages = static_cast<std::uint32_t>(intro_model.getAllPages().size());
    // The file was just read from disk: no earlier call kept it; the document shown is kept.
    const auto after = least_of(runs, [&] {
        {
            auto access = library::pdfium();
            loading::forget_all(access);
            loading::open_shared(access, intro_pdf);
        }
        return in_process_cost([&] { insert_pages_from(intro_pdf, pdf, intro_pages); });
    });
    const auto peer_after =
        least_of(runs, [&] { return command_cost("exec qpdf " + other + " --pages . " + in + " -- " + out); });
    cost_row(name + ": Insert Pages from File after R-intro", after, peer_after);

    const auto before = least_of(runs, [&] { return in_process_cost([&] { insert_pages_from(pdf, intro_pdf, 0); }); });
    const auto peer_before =
        least_of(runs, [&] { return command_cost("exec qpdf " + in + " --pages " + other + " . -- " + out); });
    cost_row(name + ": R-intro's pages inserted at 1", before, peer_before);
}

void split_row(const char* label, const Bytes& pdf, const fs::path& file, std::uint32_t every, const fs::path& work,
               int runs) {
    std::vector<Bytes> parts;
    const double ours = best_of(runs, [&] { parts = split_every(pdf, every); });
    std::uintmax_t our_size = 0;
    for (auto& part : parts) our_size += part.size();
    const fs::path folder = work / "split";
    const double peer = run_command(
        "rm -rf " + tavobench::shell_quoted(folder.string()) + " && mkdir -p " +
            tavobench::shell_quoted(folder.string()) + " && qpdf --split-pages=" + std::to_string(every) + " " +
            tavobench::shell_quoted(file.string()) + " " + tavobench::shell_quoted((folder / "part-%d.pdf").string()),
        runs);
    std::printf("%-34s %8zu %10.3f %10.3f %8.2f %12.2f %12.2f\n", label, parts.size(), ours, peer, ours / peer,
                static_cast<double>(our_size) / 1e6, static_cast<double>(folder_size(folder)) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path manuals = argc > 1 ? argv[1] : "/usr/share/R/doc/manual";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    // Its own folder: another run of the bench may be splitting at the same time.
    const fs::path work = fs::temp_directory_path() / ("tavo_pages_bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    std::printf("%-34s %8s %10s %10s %8s %12s %12s\n", "split", "parts", "TavoPDF s", "qpdf s", "ratio", "TavoPDF MB",
                "qpdf MB");
    const fs::path form_file = work / "form.pdf";
    const Bytes form = form_document(200);
    write_file(form_file, form);
    split_row("200-page form, every page", form, form_file, 1, work, runs);
    for (const char* name : {"R-intro.pdf", "refman.pdf"}) {
        const fs::path file = manuals / name;
        const Bytes pdf = read_file(file);
        for (std::uint32_t every : {1u, 100u})
            split_row((std::string(name) + ", every " + std::to_string(every)).c_str(), pdf, file, every, work, runs);
    }
    const fs::path article_file = work / "article.pdf";
    // Not refman.pdf: qpdf copies the whole article into every part, minutes there.
    const Bytes article = with_article(manuals / "R-exts.pdf");
    write_file(article_file, article);
    split_row("R-exts.pdf, an article, every 1", article, article_file, 1, work, runs);
    for (const bool pictures : {false, true})
        for (const bool twice : {false, true}) {
            const std::string label = std::string("office ") + (pictures ? "pictures" : "text") +
                                      (twice ? (pictures ? ", 226 p., every 1" : " twice, every 1") : ", every 1");
            const fs::path file =
                work / (std::string("office-") + (pictures ? "pictures" : "text") + (twice ? "-twice" : "") + ".pdf");
            const Bytes office = office_document(manuals / "R-exts.pdf", pictures, twice, work);
            write_file(file, office);
            split_row(label.c_str(), office, file, 1, work, runs);
        }

    std::printf("\n%-34s %10s %10s %8s\n", "one page extracted", "TavoPDF s", "qpdf s", "ratio");
    for (const char* name : {"R-intro.pdf", "refman.pdf"}) {
        const fs::path file = manuals / name;
        const Bytes pdf = read_file(file);
        const std::uint32_t page = 10;
        const double ours = best_of(runs, [&] { pages::extract_pages(pdf, {page}); });
        const double peer =
            run_command("qpdf --empty --pages " + tavobench::shell_quoted(file.string()) + " " +
                            std::to_string(page + 1) + " -- " + tavobench::shell_quoted((work / "one.pdf").string()),
                        runs);
        std::printf("%-34s %10.3f %10.3f %8.2f\n", name, ours, peer, ours / peer);
    }

    std::printf("\n%-34s %10s %10s %8s\n", "pages inserted from a file", "TavoPDF s", "qpdf s", "ratio");
    const fs::path intro = manuals / "R-intro.pdf", refman = manuals / "refman.pdf";
    const Bytes intro_pdf = read_file(intro), refman_pdf = read_file(refman);
    const double ours = best_of(runs, [&] { insert_pages_from(intro_pdf, refman_pdf, 0); });
    const double peer = run_command("qpdf --empty --pages " + tavobench::shell_quoted(refman.string()) + " " +
                                        tavobench::shell_quoted(intro.string()) + " -- " +
                                        tavobench::shell_quoted((work / "merged.pdf").string()),
                                    runs);
    std::printf("%-34s %10.3f %10.3f %8.2f\n", "refman.pdf before R-intro.pdf", ours, peer, ours / peer);

    std::printf("\n%-56s %9s %9s %9s %9s %8s\n", "cost as the pages grow", "CPU s", "peak MiB", "qpdf CPU", "qpdf MiB",
                "qpdf/us");
    const fs::path twice = work / "refman-twice.pdf";
    if (std::system(("qpdf --empty --pages " + tavobench::shell_quoted(refman.string()) + " " +
                     tavobench::shell_quoted(refman.string()) + " -- " + tavobench::shell_quoted(twice.string()))
                        .c_str()) != 0) {
        std::fprintf(stderr, "qpdf couldn't make %s\n", twice.string().c_str());
        return 1;
    }
    growth_rows("refman.pdf", refman, intro, work, runs);
    growth_rows("refman.pdf twice", twice, intro, work, runs);
    fs::remove_all(work);
    return 0;
}
