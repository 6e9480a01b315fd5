// Opens a generated document of many pages in the page view and measures the time
// until the first page is drawn, then scrolls through every page and reports the
// memory in use. Run on demand: tavopdf_bench [pages...] (default 1000).
#include "session/PDFFileDocument.hpp"
#include "display/TavoPDFView.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Pages with a heading, lines of text and a few shapes, in one shared font.
QByteArray generate(int pages) {
    QPDF q;
    q.emptyPDF();
    auto font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper helper(q);
    for (int i = 0; i < pages; ++i) {
        std::string content = "BT /F1 28 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
        for (int line = 0; line < 40; ++line)
            content += "BT /F1 10 Tf 72 " + std::to_string(680 - line * 15) +
                       " Td (The quick brown fox jumps over the lazy dog, line " + std::to_string(line + 1) +
                       ".) Tj ET\n";
        content += "0.2 0.4 0.8 rg 400 700 120 60 re f 0 0 0 RG 2 w 72 60 m 540 60 l S\n";
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
        resources.getKey("/Font").replaceKey("/F1", font);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", q.newStream(content));
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.setCompressStreams(true);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

double residentMiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void run(int pages) {
    const QByteArray bytes = generate(pages);
    const double before = residentMiB();

    QElapsedTimer timer;
    timer.start();
    auto document = PDFFileDocument::read(bytes);
    const qint64 readMs = timer.elapsed();
    TavoPDFView view;
    view.resize(900, 1000);
    view.show();
    view.setDocument(document->pdf());
    QTest::qWaitFor([&] { return view.isPageRendered(0); }, 30000);
    const qint64 firstPageMs = timer.elapsed();
    const double afterOpen = residentMiB();

    timer.restart();
    for (int i = 0; i < pages; ++i) {
        view.goToPage(i);
        QTest::qWaitFor([&] { return view.isPageRendered(i); }, 30000);
    }
    const qint64 scrollMs = timer.elapsed();
    const double afterScroll = residentMiB();

    std::printf("%5d pages, %6.1f MiB file: read %lld ms, first page drawn %lld ms; scrolled through all in %lld ms "
                "(%.1f ms/page); resident %.0f MiB before, %.0f after opening, %.0f after scrolling; page cache "
                "%.0f of %.0f MiB\n",
                pages, bytes.size() / 1048576.0, static_cast<long long>(readMs), static_cast<long long>(firstPageMs),
                static_cast<long long>(scrollMs), double(scrollMs) / pages, before, afterOpen, afterScroll,
                view.cachedBytes() / 1048576.0, view.cacheLimit() / 1048576.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts.push_back(1000);
    for (int pages : counts) run(pages);
    return 0;
}
