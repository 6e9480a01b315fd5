// How the compose window keeps up while files are added, held to two cores and on
// all cores (the bench runs itself twice, bench/CoreCounts.hpp): with a probe timer
// firing every 10 ms (bench/LoopWatch.hpp), the worst stall of the event loop (the
// longest gap between two firings) from "Add PDFs…" until the chosen files' rows are
// listed, for two long manuals; then for a short manual added while the manuals'
// layout runs; then over a few seconds of that layout with nothing asked; last, in a
// window that has composed the short manual a page a sheet, stepping its preview to
// the next sheet again and again while the manuals added after it are laid out. Run
// on demand:
//   tavopdf_compose_add_bench [long.pdf] [other long.pdf] [short.pdf]
// (default: refman.pdf, fullrefman.pdf and R-FAQ.pdf of r-doc-pdf), beside qpdf
// reading the two long ones.
#include "bench/CoreCounts.hpp"
#include "bench/LoopWatch.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ComposeView.hpp"
#include "display/DisplayDocument.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using Figures = bench::LoopWatch;

// Runs the action from the event loop, as a click would, and probes the loop until
// `done` holds, or for `forMs` when it is given.
Figures measure(const std::function<void()>& action, const std::function<bool()>& done, double forMs = 0) {
    if (forMs > 0)
        return bench::watchLoop(
            action, [] { return false; }, 0, forMs);
    return bench::watchLoop(action, done, 0, 120000);
}

void row(const char* name, const Figures& f) {
    std::printf("| %s | %.0f | %s |\n", name, f.worstStallMs,
                f.doneMs < 0 ? "—" : qPrintable(QString::number(f.doneMs, 'f', 0)));
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::isCoreCountRun()) return bench::runOnTwoCoresAndAll(argc, argv);
    QApplication app(argc, argv);
    const QString manuals = QStringLiteral("/usr/share/R/doc/manual/");
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : manuals + "refman.pdf";
    const QString second = argc > 2 ? QString::fromLocal8Bit(argv[2]) : manuals + "fullrefman.pdf";
    const QString small = argc > 3 ? QString::fromLocal8Bit(argv[3]) : manuals + "R-FAQ.pdf";
    for (const QString& file : {first, second, small})
        if (!QFileInfo::exists(file)) {
            std::fprintf(stderr, "%s is missing (scripts/setup.sh --bench installs r-doc-pdf)\n", qPrintable(file));
            return 1;
        }

    ComposeView view({}, {}, std::nullopt);
    view.show();
    (void)QTest::qWaitForWindowExposed(&view);
    QTest::qWait(300);
    ComposeModel& model = view.model();
    QStringList chosen;
    view.choosePDFs = [&] { return chosen; };
    QPushButton* add = view.button(QStringLiteral("Add PDFs…"));
    auto listed = [&](const QString& file) {
        return [&model, path = QFileInfo(file).absoluteFilePath()] {
            const auto& sources = model.sources();
            return !sources.empty() && sources.back().url == path;
        };
    };

    std::printf("| action | worst event-loop stall (ms), probe every 10 ms | done after (ms) |\n|---|---:|---:|\n");
    chosen = {first, second};
    row("Add PDFs… with two long manuals, until their rows are listed", measure([&] { add->click(); }, listed(second)));
    const size_t manualPages = model.sources().size();

    // The layout of the manuals is one long engine call; a second choice meanwhile.
    (void)QTest::qWaitFor([&] { return model.layingOut(); }, 20000);
    QTest::qWait(1000);
    chosen = {small};
    const Figures during = measure([&] { add->click(); }, listed(small));
    row("Add PDFs… with a short manual while that layout runs, until its rows are listed", during);
    row("the layout going on, 5 s with nothing asked", measure([] {}, [] { return false; }, 5000));
    std::printf("\n%zu source pages from the manuals, %zu in all; a layout %s\n", manualPages, model.sources().size(),
                model.working() ? "still runs" : "had ended");
    // The peer reading the same two manuals' page trees, process start included.
    QElapsedTimer peer;
    peer.start();
    for (const QString& file : {first, second}) {
        QProcess qpdf;
        qpdf.setStandardOutputFile(QProcess::nullDevice());
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), file});
        if (!qpdf.waitForFinished(60000) || qpdf.exitCode() != 0)
            std::fprintf(stderr, "qpdf failed on %s\n", qPrintable(file));
    }
    std::printf("qpdf --show-npages on the two manuals: %lld ms\n", peer.elapsed());
    std::fflush(stdout);
    model.stop();
    view.close();
    Workers::waitForDone();  // the manuals' layout, before the next

    ComposeView stepping({}, {}, std::nullopt);
    stepping.show();
    (void)QTest::qWaitForWindowExposed(&stepping);
    ComposeModel& steps = stepping.model();
    steps.setLayout(LayoutMode::grid);  // a sheet for each page
    steps.setColumns(1);
    steps.setRows(1);
    steps.add({small});
    (void)QTest::qWaitFor([&] { return steps.composed() && !steps.working(); }, 60000);
    const int sheets = steps.composedPageCount();
    steps.add({first, second});
    (void)QTest::qWaitFor([&] { return steps.layingOut(); }, 20000);
    QTest::qWait(1000);
    // A step every 300 ms, each until its sheet's picture is shown, for as long as the
    // layout runs (its phases hold PDFium differently); the worst of them.
    Figures worst;
    worst.doneMs = 0;
    int stepped = 0;
    for (; stepped < 100 && sheets >= 2 && steps.layingOut(); ++stepped) {
        const int at = steps.previewPageIndex();
        const int to = at + 1 < sheets ? at + 1 : 0;
        const qint64 before = steps.preview().cacheKey();
        const Figures f = measure([&] { steps.setPreviewPageIndex(to); },
                                  [&] { return steps.previewPageIndex() == to && steps.preview().cacheKey() != before; });
        worst.worstStallMs = std::max(worst.worstStallMs, f.worstStallMs);
        worst.doneMs = f.doneMs < 0 || worst.doneMs < 0 ? -1 : std::max(worst.doneMs, f.doneMs);
        QTest::qWait(300);
    }
    std::printf("\n| action | worst event-loop stall (ms), probe every 10 ms | done after (ms) |\n|---|---:|---:|\n");
    row("the next preview sheet while the manuals are laid out, until its picture is shown (worst step)", worst);
    std::printf("\n%d steps over the short manual's %d sheets; the layout %s\n", stepped, sheets,
                steps.layingOut() ? "still runs" : "had ended");
    std::fflush(stdout);
    steps.stop();
    stepping.close();
    DisplayDocument::finishBackgroundWork();
    return 0;
}
