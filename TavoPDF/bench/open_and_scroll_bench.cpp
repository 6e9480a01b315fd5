// Opens documents the way the application does (a document window, its page view)
// and measures the time until the first page is drawn, then scrolls through every
// page and reports the memory in use. Run on demand:
//   tavopdf_open_and_scroll_bench [--no-scroll] [--inherit-media] [file.pdf | page count]...
// A page count stands for a generated document of that many pages (default 1000).
// --inherit-media adds, after each document, a copy whose pages inherit the first
// page's media box from the page tree's root instead of holding it themselves. For
// every document, the time to read the boxes of the last page and then of every
// page is reported after the main table.
// The first document's "launch" time counts from the start of the process, so run
// it once per document for that column. Beside each file, the same run times
// `mutool draw` drawing its page 1 as a peer.
#include "display/TavoPDFView.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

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

// The document with every /MediaBox equal to the first page's moved to the root of
// the page tree, so the pages inherit it.
QByteArray withInheritedMediaBox(const QString& path) {
    QPDF q;
    q.processFile(path.toLocal8Bit().constData());
    std::vector<QPDFObjectHandle> pages = q.getAllPages();
    if (pages.empty()) return {};
    QPDFObjectHandle box = pages.front().getKey("/MediaBox");
    const std::string text = box.unparseResolved();
    for (QPDFObjectHandle page : pages)
        if (page.getKey("/MediaBox").unparseResolved() == text) page.removeKey("/MediaBox");
    q.getRoot().getKey("/Pages").replaceKey("/MediaBox", box.shallowCopy());
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// A field of /proc/self/status in MiB: VmRSS (now) or VmHWM (the peak so far).
double statusMiB(const QByteArray& field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double residentMiB() { return statusMiB(); }

// The peer: mutool drawing page 1 at its default resolution, in milliseconds.
double peerFirstPageMs(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QProcess mutool;
    mutool.start(QStringLiteral("mutool"),
                 {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("/tmp/bench-p1.png"), path,
                  QStringLiteral("1")});
    if (!mutool.waitForFinished(60000) || mutool.exitCode() != 0) return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Milliseconds since the process started, from the kernel's start time.
double msSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold spaces); start time is field 22.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    const double up = uptime.readAll().split(' ').first().toDouble();
    return (up - startTicks / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

struct Row {
    QString name;
    int pages = 0;
    double fileMiB = 0;
    qint64 firstPageMs = 0;
    double launchMs = -1;
    double scrollMsPerPage = 0;
    double residentBefore = 0, residentOpen = 0, residentScrolled = 0, cacheMiB = 0;
    double peakOpen = 0;  // the process's peak resident memory when page 1 was drawn
    double peerMs = -1;
    double lastBoxesMs = 0, allBoxesMs = 0, residentBoxes = 0;
};

Row run(const QString& path, bool first, bool scroll) {
    Row row;
    row.name = QFileInfo(path).fileName();
    row.fileMiB = QFileInfo(path).size() / 1048576.0;
    row.residentBefore = residentMiB();

    QElapsedTimer timer;
    timer.start();
    DocumentView* view = DocumentController::shared().openDocument(path);
    if (!view) {
        std::fprintf(stderr, "couldn't open %s\n", qPrintable(path));
        return row;
    }
    TavoPDFView& pages = *view->pageView();
    // Waited for in an event loop, not by polling: a poll sleeps between looks, and the
    // picture would wait for the loop meanwhile.
    if (!pages.isPageRendered(0)) {
        QEventLoop loop;
        QObject::connect(&pages, &TavoPDFView::pageRendered, &loop, [&] {
            if (pages.isPageRendered(0)) loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Drawn: painted on the screen with the picture, as the loop would do next.
    pages.viewport()->repaint();
    row.firstPageMs = timer.elapsed();
    if (first) row.launchMs = msSinceProcessStart();
    row.residentOpen = residentMiB();
    row.pages = pages.document()->pageCount();
    // What opening still does in the background counts towards its peak.
    QTest::qWait(3000);
    row.peakOpen = statusMiB("VmHWM:");

    timer.restart();
    for (int i = 0; scroll && i < row.pages; ++i) {
        pages.goToPage(i);
        (void)QTest::qWaitFor([&] { return pages.isPageRendered(i); }, 60000);
    }
    row.scrollMsPerPage = double(timer.elapsed()) / std::max(1, row.pages);
    row.residentScrolled = residentMiB();
    row.cacheMiB = pages.cachedBytes() / 1048576.0;
    // Boxes: the last page's first, as a page far into the tree, then every page's.
    timer.restart();
    (void)pages.document()->pageInfo(row.pages - 1);
    row.lastBoxesMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    for (int i = 0; i < row.pages; ++i) (void)pages.document()->pageInfo(i);
    row.allBoxesMs = double(timer.nsecsElapsed()) / 1e6;
    row.residentBoxes = residentMiB();
    if (auto* window = qobject_cast<DocumentWindow*>(view->window())) window->closeView(view);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoPDF bench"));
    QTemporaryDir generated;
    QStringList paths;
    bool scroll = true;
    bool inheritMedia = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QStringLiteral("--no-scroll")) {
            scroll = false;
            continue;
        }
        if (arg == QStringLiteral("--inherit-media")) {
            inheritMedia = true;
            continue;
        }
        bool isCount = false;
        const int count = arg.toInt(&isCount);
        if (!isCount) {
            paths << arg;
            continue;
        }
        const QString path = QDir(generated.path()).filePath(QStringLiteral("generated-%1.pdf").arg(count));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(generate(count));
        paths << path;
    }
    if (paths.isEmpty()) {
        const QString path = QDir(generated.path()).filePath(QStringLiteral("generated-1000.pdf"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(generate(1000));
        paths << path;
    }

    if (inheritMedia) {
        QStringList withCopies;
        for (const QString& path : paths) {
            withCopies << path;
            const QString copy = QDir(generated.path()).filePath(QFileInfo(path).completeBaseName() + "-inherited.pdf");
            QFile file(copy);
            if (file.open(QIODevice::WriteOnly)) file.write(withInheritedMediaBox(path));
            withCopies << copy;
        }
        paths = withCopies;
    }

    // The window the application shows, at its default size.
    DocumentWindow* window = DocumentController::shared().ensureWindow();
    window->resize(defaultDocumentWindowSize());
    std::printf("| document | pages | MiB | page 1 drawn (ms) | from launch (ms) | mutool draw page 1 (ms) | "
                "scroll (ms/page) | RSS before / opened / scrolled (MiB) | peak RSS 3 s after opening (MiB) | "
                "page cache (MiB) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|---:|\n");
    bool first = true;
    std::vector<Row> rows;
    for (const QString& path : paths) {
        Row row = run(path, first, scroll);
        row.peerMs = peerFirstPageMs(path);
        std::printf("| %s | %d | %.1f | %lld | %s | %.0f | %.1f | %.0f / %.0f / %.0f | %.0f | %.0f |\n",
                    qPrintable(row.name), row.pages, row.fileMiB, static_cast<long long>(row.firstPageMs),
                    row.launchMs >= 0 ? qPrintable(QString::number(row.launchMs, 'f', 0)) : "", row.peerMs,
                    row.scrollMsPerPage, row.residentBefore, row.residentOpen, row.residentScrolled, row.peakOpen,
                    row.cacheMiB);
        std::fflush(stdout);
        first = false;
        rows.push_back(row);
    }
    std::printf("\n| document | boxes of the last page (ms) | then of every page (ms) | RSS after (MiB) |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const Row& row : rows)
        std::printf("| %s | %.1f | %.0f | %.0f |\n", qPrintable(row.name), row.lastBoxesMs, row.allBoxesMs,
                    row.residentBoxes);
    return 0;
}

