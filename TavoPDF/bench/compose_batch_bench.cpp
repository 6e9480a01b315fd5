// Times the compose command line putting 200 pages 4-up onto sheets, and a batch
// Bates run over 50 files, on pages of a real manual. Run on demand:
//   tavopdf_compose_batch_bench [manual.pdf]
// (default: R-exts.pdf of r-doc-pdf, installed by scripts/setup.sh --bench). Beside
// each, the nearest peer step that is installed: qpdf gathering the same first
// pages into one file, and qpdf stamping each file with an overlay page.
#include "compose/BatchJob.hpp"
#include "compose/BatchWindow.hpp"
#include "compose/ComposeCLI.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>

namespace {

// Pages first … first + count - 1 of the manual, each as a file of its own (of
// `pagesEach` pages, wrapping round the manual).
QStringList split(const QString& manual, const QString& folder, int count, int pagesEach) {
    QPDF source;
    source.processFile(manual.toStdString().c_str());
    const auto pages = QPDFPageDocumentHelper(source).getAllPages();
    QStringList files;
    for (int i = 0; i < count; ++i) {
        QPDF out;
        out.emptyPDF();
        QPDFPageDocumentHelper helper(out);
        for (int k = 0; k < pagesEach; ++k) helper.addPage(pages[size_t(i * pagesEach + k) % pages.size()], false);
        const QString path = QDir(folder).filePath(QStringLiteral("part %1.pdf").arg(i + 1, 3, 10, QLatin1Char('0')));
        QPDFWriter writer(out, path.toStdString().c_str());
        writer.write();
        files << path;
    }
    return files;
}

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

double run(const QString& program, const QStringList& arguments) {
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? seconds(timer) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString manual = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral("/usr/share/doc/r-doc-pdf/manual/R-exts.pdf");
    if (!QFileInfo::exists(manual)) {
        std::fprintf(stderr, "no manual at %s (scripts/setup.sh --bench installs r-doc-pdf)\n", qPrintable(manual));
        return 1;
    }
    QTemporaryDir dir;

    // -- The command line, 200 first pages 4-up.
    const QStringList pages = split(manual, dir.filePath(QString()), 200, 1);
    ComposeCLI::Request request;
    request.output = dir.filePath("composed.pdf");
    request.inputs = pages;
    request.grid = std::pair<qint64, qint64>{2, 2};
    QElapsedTimer timer;
    timer.start();
    const ComposeCLI::Outcome outcome = ComposeCLI::run(request);
    const double compose = seconds(timer);
    QStringList gather{"--empty", "--pages"};
    for (const QString& page : pages) gather << page << "1";
    gather << "--" << dir.filePath("gathered.pdf");
    const double peer = run("qpdf", gather);
    std::printf("compose 200 pages 4-up: %.2f s (%s)  | qpdf gathering them: %.2f s\n", compose,
                qPrintable(outcome.standardOutput.trimmed() + outcome.standardError.trimmed()), peer);

    // -- A Bates run over 50 files of 4 pages.
    QDir().mkpath(dir.filePath("in"));
    QDir().mkpath(dir.filePath("out"));
    const QStringList files = split(manual, dir.filePath("in"), 50, 4);
    BatchChoices choices;
    choices.action = BatchAction::bates;
    choices.bates = BatchView::initialBates(HeaderFooterDesign{});
    const BatchJob job = *makeBatchJob(choices);
    timer.restart();
    const BatchResult result = runBatch(files, job, dir.filePath("out"), {});
    const double batch = seconds(timer);
    // The peer stamps each file with one overlay page through qpdf.
    const QString stamp = pages.front();
    timer.restart();
    for (int i = 0; i < files.size(); ++i)
        run("qpdf", {files[i], "--overlay", stamp, "--to=1-z", "--", dir.filePath(QStringLiteral("peer%1.pdf").arg(i))});
    const double stamped = seconds(timer);
    std::printf("batch Bates over 50 files: %.2f s (%lld copies, %lld problems)  | qpdf overlay per file: %.2f s\n",
                batch, qlonglong(result.written.size()), qlonglong(result.problems.size()), stamped);
    return 0;
}
