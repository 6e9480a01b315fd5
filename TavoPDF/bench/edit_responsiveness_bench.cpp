// How the document window keeps up while a change runs: opens a document in the
// application's window, then for each change (drawing a rectangle with the pointer,
// rotating the current page, undoing) measures the worst stall of the event loop
// (a probe timer fires every 10 ms; the longest gap between two firings) from the
// moment the change is asked for until half a second after it landed, and of it
// the worst before it landed (while the change was under way), the time
// until the new version of the document is shown, and how many of the wheel
// scrolls sent meanwhile (one every 50 ms) moved the page before it landed. Beside
// it the peer tool (qpdf) rotates the same page of the file. Run on demand:
//   tavopdf_edit_responsiveness_bench [file.pdf] [rounds]   (default: R's reference manual, 3)
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationTools.hpp"
#include "display/DisplayDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Figures {
    double worstStallMs = 0;
    double worstBeforeLandingMs = 0;  // while the change was under way
    double landedMs = -1;
    int scrollsSent = 0;
    int scrollsApplied = 0;  // before the change landed
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the change from the event loop, as a menu command or pointer event would,
// and watches the loop until half a second after the document's new version arrived.
Figures measure(DocumentView& view, const std::function<void()>& change) {
    TavoPDFView& pages = *view.pageView();
    Figures figures;
    QElapsedTimer clock;
    bool landed = false;
    auto lastTick = std::make_shared<double>(0);
    const auto connection = QObject::connect(view.document(), &PDFFileDocument::pdfChanged, [&] {
        if (landed) return;
        landed = true;
        figures.landedMs = clock.nsecsElapsed() / 1e6;
        // The stretch since the probe last fired counts as before landing too.
        figures.worstBeforeLandingMs = std::max(figures.worstBeforeLandingMs, figures.landedMs - *lastTick);
    });
    QTimer probe;
    probe.setInterval(10);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        figures.worstStallMs = std::max(figures.worstStallMs, now - *lastTick);
        if (!landed) figures.worstBeforeLandingMs = std::max(figures.worstBeforeLandingMs, now - *lastTick);
        *lastTick = now;
    });

    // Alternating wheel steps keep the view near the page being changed.
    QTimer scroller;
    scroller.setInterval(50);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        if (landed) return;
        const QPoint at = pages.viewport()->rect().center();
        const int delta = figures.scrollsSent % 2 ? -120 : 120;
        ++figures.scrollsSent;
        QCoreApplication::postEvent(pages.viewport(),
                                    new QWheelEvent(at, pages.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                                                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    });
    const auto scrolled = QObject::connect(pages.verticalScrollBar(), &QScrollBar::valueChanged, [&] {
        if (!landed) ++figures.scrollsApplied;
    });

    clock.start();
    probe.start();
    scroller.start();
    QTimer::singleShot(0, change);
    (void)QTest::qWaitFor([&] { return landed; }, 120000);
    const double until = clock.nsecsElapsed() / 1e6 + 500;
    while (clock.nsecsElapsed() / 1e6 < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    probe.stop();
    scroller.stop();
    QObject::disconnect(connection);
    QObject::disconnect(scrolled);
    return figures;
}

// A rectangle dragged with the pointer over the middle of the view.
void drawRectangle(DocumentView& view) {
    QWidget* surface = view.pageView()->viewport();
    const QPoint from = surface->rect().center() - QPoint(120, 80);
    const QPoint to = surface->rect().center() + QPoint(40, 20);
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 8; ++step) {
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 8, surface->mapToGlobal(from + (to - from) * step / 8),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &move);
    }
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
}

// The peer rotates the same page and writes the file; median of three runs, or none without it.
void timePeer(const QString& path, int page) {
    const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
    QTemporaryDir folder;
    if (qpdf.isEmpty() || !folder.isValid()) {
        std::printf("peer (qpdf): not installed\n");
        return;
    }
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        QProcess run;
        run.start(qpdf, {QStringLiteral("--rotate=+90:%1").arg(page + 1), path, folder.filePath(QStringLiteral("out.pdf"))});
        if (!run.waitForFinished(120000) || run.exitCode() != 0) {
            std::printf("peer (qpdf) failed: %s\n", run.readAllStandardError().constData());
            return;
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("peer (qpdf --rotate, whole file written): median %.0f ms\n", median(times));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoPDF bench"));
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/usr/share/R/doc/manual/refman.pdf");
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    DocumentWindow* window = DocumentController::shared().ensureWindow();
    window->resize(defaultDocumentWindowSize());
    DocumentView* view = DocumentController::shared().openDocument(path);
    if (!view) {
        std::fprintf(stderr, "couldn't open %s\n", qPrintable(path));
        return 1;
    }
    window->show();
    TavoPDFView& pages = *view->pageView();
    const int count = pages.document()->pageCount();
    const int page = count / 2;
    pages.goToPage(page);
    (void)QTest::qWaitFor([&] { return pages.isPageRendered(page); }, 60000);
    QTest::qWait(500);
    std::printf("%s: %d pages, %.1f MB; %d rounds\n", qPrintable(path), count, view->document()->data().size() / 1e6,
                rounds);

    struct Change {
        const char* name;
        std::function<void()> run;
    };
    struct Results {
        std::vector<double> stalls, before, landed, scrolls;
    };
    DocumentViewModel& model = *view->model();
    std::vector<Change> changes = {
        {"add a rectangle (pointer drag)",
         [&] {
             model.feature<AnnotationModel>().chooseTool(AnnotationTool::rectangle);
             drawRectangle(*view);
         }},
        {"rotate the current page", [&] { model.rotatePages(true); }},
        {"undo (the rotation)", [&] { model.undo(); }},
        {"undo (the rectangle)", [&] { model.undo(); }},
    };
    std::vector<Results> results(changes.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < changes.size(); ++i) {
            pages.goToPage(page);
            QTest::qWait(300);
            const Figures f = measure(*view, changes[i].run);
            results[i].stalls.push_back(f.worstStallMs);
            results[i].before.push_back(f.worstBeforeLandingMs);
            results[i].landed.push_back(f.landedMs);
            results[i].scrolls.push_back(f.scrollsSent ? 100.0 * f.scrollsApplied / f.scrollsSent : 0);
        }
    }
    std::printf("| change | worst event-loop stall (ms), median / max | of it before landing, median / max | "
                "landed after (ms), median | wheel scrolls applied before landing |\n|---|---:|---:|---:|---:|\n");
    for (size_t i = 0; i < changes.size(); ++i) {
        const Results& r = results[i];
        std::printf("| %s | %.0f / %.0f | %.0f / %.0f | %.0f | %.0f%% |\n", changes[i].name, median(r.stalls),
                    *std::max_element(r.stalls.begin(), r.stalls.end()), median(r.before),
                    *std::max_element(r.before.begin(), r.before.end()), median(r.landed), median(r.scrolls));
    }
    timePeer(path, page);
    std::fflush(stdout);
    DisplayDocument::finishBackgroundWork();
    return 0;
}
