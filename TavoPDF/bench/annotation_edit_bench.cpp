// One add-annotation edit on a large document, the way the PDF view makes it: the
// engine call alone, then the whole edit (engine call, undo step, new display
// document and the view showing it) and its undo; then a drag of the new
// annotation, timing each pointer move. Beside the engine call, the peer tool
// (mutool, when installed) adds the same rectangle and saves the file whole and as
// an incremental update. Run on demand:
//   tavopdf_annotation_edit_bench [file.pdf]   (default: R's reference manual)
#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FormViewEditing.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentView.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include "session/EditHistory.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void send(QWidget* to, QEvent::Type type, const QPointF& point) {
    QMouseEvent event(type, point, to->mapToGlobal(point), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

// The peer adds a square of the same rectangle and colour to the page and saves;
// the median wall time of five runs per save mode, or none without the tool.
void timePeer(const QString& path, int page) {
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    QTemporaryDir folder;
    if (mutool.isEmpty() || !folder.isValid()) {
        std::printf("peer (mutool): not installed\n");
        return;
    }
    const QString script = folder.filePath(QStringLiteral("add.js"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write("var doc = new PDFDocument(scriptArgs[0]);\n"
               "var annot = doc.loadPage(parseInt(scriptArgs[2])).createAnnotation('Square');\n"
               "annot.setRect([100, 400, 250, 480]);\n"
               "annot.setColor([1, 0, 0]);\n"
               "annot.setBorder(2);\n"
               "annot.update();\n"
               "doc.save(scriptArgs[1], scriptArgs[3]);\n");
    file.close();
    for (const char* mode : {"", "incremental"}) {
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer clock;
            clock.start();
            QProcess run;
            run.start(mutool, {QStringLiteral("run"), script, path, folder.filePath(QStringLiteral("out.pdf")),
                               QString::number(page), QString::fromLatin1(mode)});
            if (!run.waitForFinished(120000) || run.exitCode() != 0) {
                std::printf("peer (mutool) failed: %s\n", run.readAllStandardError().constData());
                return;
            }
            times.push_back(clock.nsecsElapsed() / 1e6);
        }
        std::printf("peer (mutool run, %-11s save):       median %.1f ms\n", *mode ? mode : "whole", median(times));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QStringLiteral("/usr/share/doc/r-doc-pdf/manual/refman.pdf");
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<PDFFileDocument> document;
    try {
        document = PDFFileDocument::readFile(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), e.what());
        return 1;
    }
    const double openMs = clock.nsecsElapsed() / 1e6;
    EditHistory undo;
    DocumentViewModel model;
    TavoPDFView view;
    view.resize(1000, 900);
    view.setDocument(document->pdf());
    DocumentView::wirePageView(view, model);
    new FormViewEditing(&view, &model);
    new AnnotationInteraction(&view, &model);
    model.attach(document.get(), &undo, path);
    view.show();
    const int pages = document->pdf()->pageCount();
    const int page = std::min(pages - 1, pages / 2);
    view.goToPage(page);
    QTest::qWait(200);
    std::printf("%s: %d pages, %.1f MB, opened in %.0f ms\n", qPrintable(path), pages,
                document->data().size() / 1e6, openMs);

    const AnnotationSpec spec{AnnotationSpec::ShapeBox{AnnotationSpec::Shape::rectangle, QRectF(100, 400, 150, 80), 2,
                                                       std::nullopt}};
    // Edits return at once; a round ends when the change has landed. Waiting for the
    // worker's landing event, not polling, reads no sleep into the time.
    auto landed = [] {
        while (EditRunner::anyBusy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
    };
    std::vector<double> engine, edit, undoTimes;
    for (int round = 0; round < 5; ++round) {
        clock.restart();
        CoreBridge::addAnnotation(document->data(), page, spec, CoreBridge::rgb(AnnotationColor::red), 1, "Bench");
        engine.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        model.feature<AnnotationModel>().addAnnotation(QStringLiteral("Add Rectangle"), page, spec);
        landed();
        edit.push_back(clock.nsecsElapsed() / 1e6);

        clock.restart();
        model.undo();
        landed();
        undoTimes.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("engine call (addAnnotation):                 median %.1f ms\n", median(engine));
    timePeer(path, page);
    std::printf("whole edit (engine, undo step, redisplay):   median %.1f ms\n", median(edit));
    std::printf("undo of it (bytes back, redisplay):          median %.1f ms\n", median(undoTimes));

    // A drag of the annotation: each move redraws the overlay only.
    model.feature<AnnotationModel>().addAnnotation(QStringLiteral("Add Rectangle"), page, spec);
    landed();
    QTest::qWait(200);
    const auto bounds = AnnotationInteraction::of(&view)->viewBounds(*model.selectedAnnotation());
    if (!bounds) return 1;
    QPointF at = bounds->center();
    send(view.viewport(), QEvent::MouseButtonPress, at);
    std::vector<double> moves;
    for (int i = 0; i < 200; ++i) {
        at += QPointF(1, 0.5);
        clock.restart();
        send(view.viewport(), QEvent::MouseMove, at);
        view.viewport()->repaint();
        moves.push_back(clock.nsecsElapsed() / 1e6);
    }
    clock.restart();
    send(view.viewport(), QEvent::MouseButtonRelease, at);
    QApplication::processEvents();
    const double commit = clock.nsecsElapsed() / 1e6;
    std::printf("drag: pointer move with repaint              median %.2f ms, worst %.2f ms\n", median(moves),
                *std::max_element(moves.begin(), moves.end()));
    std::printf("drag: release (one Move edit)                %.1f ms, undo steps %d\n", commit, undo.count());
    return 0;
}
