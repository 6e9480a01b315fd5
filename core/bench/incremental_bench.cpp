// Saves one small change to a generated 2,000-page, ~20 MB document twice: as an
// incremental update (incremental::save) and as a whole rewrite
// (incremental::write), and prints the times and output sizes of both.
//   incremental_bench [PAGES] [RUNS]
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "incremental.hpp"
#include "security.hpp"

using namespace tavocore;
using Clock = std::chrono::steady_clock;

namespace {

// Pages of about 10 kB of uncompressed text drawing each.
Bytes generate(int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(pdf);
    std::mt19937 random(1);
    for (int p = 0; p < pages; ++p) {
        std::string content = "BT /F1 9 Tf 40 780 Td 11 TL\n";
        while (content.size() < 10000) {
            content += "(";
            for (int i = 0; i < 60; ++i) content += static_cast<char>('a' + random() % 26);
            content += ") '\n";
        }
        content += "ET\n";
        auto page = QPDFObjectHandle::parse(&pdf,
            "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + font.unparse() + " >> >> >>");
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
        helper.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setCompressStreams(false);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

// The small change: one page turned.
void edit(incremental::Document& doc) {
    auto pages = doc.pdf().getAllPages();
    auto page = pages.at(pages.size() / 2);
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    doc.touch(page);
}

struct Timing {
    double load_edit_save = 0;  // seconds, median
    double save = 0;
    std::size_t size = 0;
};

Timing measure(const Bytes& source, int runs, const std::function<Bytes(incremental::Document&)>& save) {
    std::vector<double> whole, saving;
    Bytes out;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto doc = security::load_plain(source);
        edit(doc);
        auto before_save = Clock::now();
        out = save(doc);
        auto end = Clock::now();
        whole.push_back(std::chrono::duration<double>(end - start).count());
        saving.push_back(std::chrono::duration<double>(end - before_save).count());
    }
    std::sort(whole.begin(), whole.end());
    std::sort(saving.begin(), saving.end());
    return {whole[whole.size() / 2], saving[saving.size() / 2], out.size()};
}

}  // namespace

int main(int argc, char** argv) {
    int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    auto source = generate(pages);
    std::printf("document: %d pages, %zu bytes\n", pages, source.size());

    Bytes update;
    auto incremental_timing = measure(source, runs, [&](incremental::Document& doc) {
        if (!doc.wants_update()) std::fprintf(stderr, "warning: the document is below the update threshold\n");
        return update = incremental::save(doc);
    });
    auto rewrite_timing = measure(source, runs, [](incremental::Document& doc) { return incremental::write(doc.pdf()); });

    bool prefix = update.size() >= source.size() && std::equal(source.begin(), source.end(), update.begin());
    std::printf("incremental update: save %.4f s, load+edit+save %.4f s, output %zu bytes (input + %zu), input unchanged: %s\n",
                incremental_timing.save, incremental_timing.load_edit_save, incremental_timing.size,
                update.size() - source.size(), prefix ? "yes" : "NO");
    std::printf("whole rewrite:      save %.4f s, load+edit+save %.4f s, output %zu bytes\n", rewrite_timing.save,
                rewrite_timing.load_edit_save, rewrite_timing.size);
    std::printf("save speed-up %.0fx, end-to-end speed-up %.0fx\n", rewrite_timing.save / incremental_timing.save,
                rewrite_timing.load_edit_save / incremental_timing.load_edit_save);
    return prefix ? 0 : 1;
}
