// How the document window keeps up while it works, on a two-core machine and on
// this one: the bench runs itself twice, held to two cores (`taskset -c 0,1`) and on
// all cores, and prints a table for each. Each run opens a document in the
// application's window, then for each action (drawing a rectangle with the pointer,
// rotating the current page, undoing each, opening the watermark and the header and
// footer sheets from the Page menu, the first Go to Page, Compose's Add Open
// Document, a search) measures the worst stall of the event loop (a probe timer
// fires every 10 ms on a loop that runs as the application's, bench/LoopWatch.hpp;
// the longest gap between two firings) from the moment the action is asked for
// until 2 s after its result is on screen: a change counts until the new version's
// current page is painted, a sheet until its preview pane has painted its first
// picture, Go to Page until the page gone to is painted. Of the stall, the worst
// before the result was on screen; the time until then; and how many of the wheel
// scrolls sent meanwhile (one every 50 ms) moved the page. Beside it, under the same
// cores, the peer tool (qpdf) rotates the same page of the file. Run on demand:
//   tavopdf_edit_responsiveness_bench [file.pdf] [rounds] [only]
// (default: R's reference manual, 3 rounds; `only`: the actions whose name holds it)
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationTools.hpp"
#include "bench/CoreCounts.hpp"
#include "bench/LoopWatch.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ComposeView.hpp"
#include "display/DisplayDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "marking/HeaderFooterSheet.hpp"
#include "marking/MarkingControls.hpp"
#include "marking/WatermarkSheet.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "window/GoToPageSheet.hpp"
#include "window/SearchModel.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Figures {
    bench::LoopWatch loop;  // "done": the result is on screen
    int scrollsSent = 0;
    int scrollsApplied = 0;  // before the result was on screen
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Counts the view's paintings, so that "drawn" means painted, not only rendered.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override {
        if (widget_) widget_->removeEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }

private:
    QPointer<QWidget> widget_;
};

// How long the loop is watched after the result is on screen: work that lands late
// (a reread of the document, thumbnails, a second preview) stalls it then.
constexpr double kWatchAfterShownMs = 2000;

// Runs the action from the event loop, as a menu command or pointer event would,
// and watches the loop until kWatchAfterShownMs after `shown` first held.
// Wheel scrolls are sent only with `scroll`: under a modal sheet the reader can't
// scroll, and a preview follows the page the view shows.
Figures measure(DocumentView& view, const std::function<void()>& action, const std::function<bool()>& shown,
                bool scroll = true) {
    TavoPDFView& pages = *view.pageView();
    Figures figures;
    bool done = false;

    // Alternating wheel steps keep the view near the page being changed.
    QTimer scroller;
    scroller.setInterval(50);
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        if (done) return;
        const QPoint at = pages.viewport()->rect().center();
        const int delta = figures.scrollsSent % 2 ? -120 : 120;
        ++figures.scrollsSent;
        QCoreApplication::postEvent(pages.viewport(),
                                    new QWheelEvent(at, pages.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                                                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
    });
    const auto scrolled = QObject::connect(pages.verticalScrollBar(), &QScrollBar::valueChanged, [&] {
        if (!done) ++figures.scrollsApplied;
    });

    if (scroll) scroller.start();
    figures.loop = bench::watchLoop(
        action, [&] { return done = done || shown(); }, kWatchAfterShownMs, 120000);
    scroller.stop();
    QObject::disconnect(scrolled);
    return figures;
}

// A new version of the document is on screen once it has arrived, its current page
// has been rendered, and the view has painted since.
class NewVersionShown {
public:
    explicit NewVersionShown(DocumentView& view)
        : view_(view), paints_(std::make_shared<PaintCounter>(view.pageView()->viewport())),
          state_(std::make_shared<State>()) {
        auto state = state_;
        QObject::connect(view.document(), &PDFFileDocument::pdfChanged, view.pageView(), [state] {
            state->arrived = true;
        });
    }
    bool operator()() const {
        TavoPDFView& pages = *view_.pageView();
        if (!state_->arrived || pages.document() != view_.document()->pdf()) return false;
        if (!pages.isPageRendered(pages.currentPageIndex())) return false;
        if (state_->renderedAtPaint < 0) {
            state_->renderedAtPaint = paints_->count;
            pages.viewport()->update();
            return false;
        }
        return paints_->count > state_->renderedAtPaint;
    }

private:
    struct State {
        bool arrived = false;
        int renderedAtPaint = -1;
    };
    DocumentView& view_;
    std::shared_ptr<PaintCounter> paints_;
    std::shared_ptr<State> state_;
};

// The page gone to is current, rendered and painted.
std::function<bool()> pageShown(DocumentView& view, int page) {
    auto paints = std::make_shared<PaintCounter>(view.pageView()->viewport());
    auto renderedAt = std::make_shared<int>(-1);
    return [&view, page, paints, renderedAt] {
        TavoPDFView& pages = *view.pageView();
        if (pages.currentPageIndex() != page || !pages.isPageRendered(page)) return false;
        if (*renderedAt < 0) {
            *renderedAt = paints->count;
            pages.viewport()->update();
            return false;
        }
        return paints->count > *renderedAt;
    };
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

// Chooses a menu command as the user does: the menus on the way open (and ask
// what they show), then the item is triggered and they close.
void chooseFromMenu(AppCommands& commands, const std::vector<MenuId>& path, MenuCommand command) {
    for (MenuId id : path) emit commands.menu(id)->aboutToShow();
    commands.action(command)->trigger();
    for (MenuId id : path) emit commands.menu(id)->aboutToHide();
}

template <typename Sheet>
Sheet* presented(DocumentView& view, ::Sheet which) {
    return qobject_cast<Sheet*>(view.presentedSheet(which));
}

// Notes when a preview pane paints with a picture in it: what it paints is the
// picture it holds as the paint event arrives.
class PicturePainted : public QObject {
public:
    explicit PicturePainted(Marking::PreviewPane* pane) : pane_(pane) { pane->installEventFilter(this); }
    ~PicturePainted() override {
        if (pane_) pane_->removeEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && pane_ && pane_->picture() && !pane_->picture()->isNull()) painted = true;
        return false;
    }

private:
    QPointer<Marking::PreviewPane> pane_;
};

// The sheet is on screen and its preview pane has painted its first picture.
template <typename Sheet>
std::function<bool()> previewShown(DocumentView& view, ::Sheet which) {
    auto watcher = std::make_shared<std::unique_ptr<PicturePainted>>();
    return [&view, which, watcher] {
        auto* sheet = presented<Sheet>(view, which);
        if (!sheet || !sheet->isVisible()) return false;
        if (!*watcher) {
            *watcher = std::make_unique<PicturePainted>(sheet->previewPane());
            if (sheet->preview()) sheet->previewPane()->update();  // it came before the watcher
        }
        return (*watcher)->painted;
    };
}

void closeSheet(DocumentView& view, ::Sheet which) {
    if (QDialog* sheet = view.presentedSheet(which)) sheet->reject();
    (void)QTest::qWaitFor([&] { return !view.presentedSheet(which); }, 10000);
    QTest::qWait(100);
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

struct Opened {
    DocumentWindow* window = nullptr;
    DocumentView* view = nullptr;
};

// Opens the file in a window of its own and waits until the page is drawn, and
// then `settle` ms.
Opened open(const QString& path, int page, int settle = 500) {
    Opened opened;
    opened.window = DocumentController::shared().ensureWindow();
    opened.window->resize(defaultDocumentWindowSize());
    opened.view = DocumentController::shared().openDocument(path);
    if (!opened.view) return opened;
    opened.window->show();
    TavoPDFView& pages = *opened.view->pageView();
    pages.goToPage(page);
    (void)QTest::qWaitFor([&] { return pages.isPageRendered(page); }, 60000);
    QTest::qWait(settle);
    return opened;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::isCoreCountRun()) return bench::runOnTwoCoresAndAll(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoPDF bench"));
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/usr/share/R/doc/manual/refman.pdf");
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    auto chosen = [&](const char* name) { return only.isEmpty() || QString::fromUtf8(name).contains(only); };

    Opened opened = open(path, 0);
    if (!opened.view) {
        std::fprintf(stderr, "couldn't open %s\n", qPrintable(path));
        return 1;
    }
    DocumentView* view = opened.view;
    TavoPDFView& pages = *view->pageView();
    const int count = pages.document()->pageCount();
    const int page = count / 2;
    std::printf("%s: %d pages, %.1f MB; %d rounds; %d cores seen by the application\n", qPrintable(path), count,
                view->document()->data().size() / 1e6, rounds, QThread::idealThreadCount());

    struct Action {
        const char* name;
        std::function<void()> run;
        std::function<std::function<bool()>()> shown;  // made afresh before each run
        std::function<void()> after;                    // puts the window back
        bool scroll = true;
    };
    struct Results {
        std::vector<double> stalls, before, shown, scrolls;
        void add(const Figures& f) {
            stalls.push_back(f.loop.worstStallMs);
            before.push_back(f.loop.worstBeforeDoneMs);
            shown.push_back(f.loop.doneMs);
            scrolls.push_back(f.scrollsSent ? 100.0 * f.scrollsApplied / f.scrollsSent : -1);  // -1: none sent
        }
    };
    auto newVersion = [&]() -> std::function<bool()> { return NewVersionShown(*view); };
    auto nothing = [] {};
    AppCommands* commands = &opened.window->commands();
    std::vector<Action> actions = {
        {"add a rectangle (pointer drag)",
         [&] {
             view->model()->feature<AnnotationModel>().chooseTool(AnnotationTool::rectangle);
             drawRectangle(*view);
         },
         newVersion, nothing},
        {"rotate the current page", [&] { view->model()->rotatePages(true); }, newVersion, nothing},
        {"undo (the rotation)", [&] { view->model()->undo(); }, newVersion, nothing},
        {"undo (the rectangle)", [&] { view->model()->undo(); }, newVersion, nothing},
        {"Page > Watermark > New Watermark... (until its preview is drawn)",
         [&] {
             chooseFromMenu(*commands, {MenuId::page, MenuId::watermark}, MenuCommand::newWatermark);
         },
         [&] { return previewShown<WatermarkSheet>(*view, Sheet::watermark); },
         [&] { closeSheet(*view, Sheet::watermark); }, false},
        {"Page > Header & Footer... (until its preview is drawn)",
         [&] { chooseFromMenu(*commands, {MenuId::page}, MenuCommand::headerFooter); },
         [&] { return previewShown<HeaderFooterSheet>(*view, Sheet::headerFooter); },
         [&] { closeSheet(*view, Sheet::headerFooter); }, false},
        {"Compose > Add Open Document (until every page is listed)",
         [&] {
             view->model()->setShowSheet(Sheet::compose, true);
             if (auto* sheet = presented<ComposeDialog>(*view, Sheet::compose))
                 if (QPushButton* add = sheet->view()->button(QStringLiteral("Add Open Document"))) add->click();
         },
         [&]() -> std::function<bool()> {
             return [&] {
                 auto* sheet = presented<ComposeDialog>(*view, Sheet::compose);
                 return sheet && int(sheet->view()->model().sources().size()) >= count;
             };
         },
         [&] { closeSheet(*view, Sheet::compose); }, false},
        {"search \"function\" (until it has finished)",
         [&] {
             SearchModel& search = view->model()->feature<SearchModel>();
             search.setSearchText(QStringLiteral("function"));
             search.submitSearch();
         },
         [&]() -> std::function<bool()> {
             return [&] {
                 SearchModel& search = view->model()->feature<SearchModel>();
                 return !search.isSearching() && !search.searchResults().empty();
             };
         },
         [&] {
             // An empty search forgets the text searched, so the next round searches
             // again rather than stepping to the next match.
             SearchModel& search = view->model()->feature<SearchModel>();
             search.setSearchText(QString());
             search.search();
             QTest::qWait(300);
         }},
    };
    std::vector<Results> results(actions.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < actions.size(); ++i) {
            if (!chosen(actions[i].name)) continue;
            pages.goToPage(page);
            QTest::qWait(300);
            const Figures f = measure(*view, actions[i].run, actions[i].shown(), actions[i].scroll);
            actions[i].after();
            results[i].add(f);
        }
    }

    // The first Go to Page of a document: each round opens it afresh.
    DocumentController::shared().askToSave = [](QWidget*, const QString&) {
        return DocumentController::SaveAnswer::discard;
    };
    opened.window->closeView(view);
    QTest::qWait(300);
    Results goTo;
    const char* goToName = "first Go to Page (a fresh window each round, until the page is drawn)";
    for (int round = 0; round < rounds && chosen(goToName); ++round) {
        // Asked as soon as the first page is drawn, while the window still reads the
        // document in the background.
        Opened fresh = open(path, 0, 0);
        if (!fresh.view) break;
        const int target = count - 3;
        const Figures f = measure(
            *fresh.view,
            [&] {
                fresh.window->commands().action(MenuCommand::goToPage)->trigger();
                if (auto* sheet = presented<GoToPageSheet>(*fresh.view, Sheet::goToPage)) {
                    sheet->field()->setText(QString::number(target + 1));
                    QTest::keyClick(sheet->field(), Qt::Key_Return);
                }
            },
            pageShown(*fresh.view, target), false);
        goTo.add(f);
        fresh.window->closeView(fresh.view);
        QTest::qWait(300);
    }

    std::printf("| action | worst event-loop stall (ms), median / max | of it before on screen, median / max | "
                "on screen after (ms), median / max | wheel scrolls applied before on screen |\n"
                "|---|---:|---:|---:|---:|\n");
    auto row = [](const char* name, const Results& r) {
        if (r.stalls.empty()) return;
        const double scrolls = median(r.scrolls);
        std::printf("| %s | %.0f / %.0f | %.0f / %.0f | %.0f / %.0f | %s |\n", name, median(r.stalls),
                    *std::max_element(r.stalls.begin(), r.stalls.end()), median(r.before),
                    *std::max_element(r.before.begin(), r.before.end()), median(r.shown),
                    *std::max_element(r.shown.begin(), r.shown.end()),
                    scrolls < 0 ? "none sent" : qPrintable(QString::number(scrolls, 'f', 0) + QLatin1Char('%')));
    };
    for (size_t i = 0; i < actions.size(); ++i) row(actions[i].name, results[i]);
    row(goToName, goTo);
    timePeer(path, page);
    std::fflush(stdout);
    DisplayDocument::finishBackgroundWork();
    return 0;
}
