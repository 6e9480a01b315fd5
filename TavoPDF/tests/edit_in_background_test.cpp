// Edits run their engine call off the main thread and return at once: the event
// loop keeps running, changes land in order as one undo step each, and commands
// given meanwhile (undo, save, close) wait their turn behind them.
#include "forms/FieldSettings.hpp"
#include "forms/FormFieldPanel.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"
#include "shell/DocumentView.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/form_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "shell/SessionHooks.hpp"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include "session/EditHistory.hpp"
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace {

using Kind = DocumentViewModel::EditKind;

QByteArray rotateFirst(const QByteArray& pdf) { return CoreBridge::engine().rotatePages(pdf, {0}, true); }

// An operation that takes a while, as the engine does on a large document.
QByteArray slowly(const QByteArray& pdf, int ms = 400) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return rotateFirst(pdf);
}

// The same with a result made beforehand (the engine's output differs run by run).
auto slowlyGiving(const QByteArray& result) {
    return [result](const QByteArray&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return result;
    };
}

// Counts its firings every 10 ms while it lives.
struct Probe {
    QTimer timer;
    int ticks = 0;
    Probe() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start();
    }
};

// Records the pointer presses and keys it gets.
class Surface : public QWidget {
public:
    QStringList got;

protected:
    void mousePressEvent(QMouseEvent*) override { got << "press"; }
    void keyPressEvent(QKeyEvent* event) override { got << QKeySequence(event->key()).toString(); }
};

void processEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Runs the hook before every read of a form's fields or built form, on whichever thread.
void beforeEachFormRead(const std::function<void()>& hook) {
    auto& engine = CoreBridge::formEngine();
    engine.formFields = [real = engine.formFields, hook](const QByteArray& pdf) {
        hook();
        return real(pdf);
    };
    engine.formSpec = [real = engine.formSpec, hook](const QByteArray& pdf) {
        hook();
        return real(pdf);
    };
}

}  // namespace

TEST(EditInBackground, ASlowOperationLetsTheEventLoopRunAndLandsAsTheSynchronousEditWould) {
    fixtures::Session s(fixtures::makePdf(2), "/tmp/doc.pdf");
    const QByteArray before = s.document->data();
    const QByteArray expected = rotateFirst(before);
    Probe probe;
    QThread* ranOn = nullptr;
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [&](const QByteArray& pdf) {
        ranOn = QThread::currentThread();
        return slowlyGiving(expected)(pdf);
    }));
    // Returned at once: nothing has changed yet, but the change counts already.
    EXPECT_EQ(s.document->data(), before);
    EXPECT_EQ(s.undo.count(), 1);
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_NE(ranOn, QThread::currentThread());
    // 400 ms of work: the probe fired all along, not once at the end.
    EXPECT_GE(probe.ticks, 20);
    EXPECT_EQ(s.document->data(), expected);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
    EXPECT_EQ(s.undo.count(), 1);
    EXPECT_EQ(s.undo.undoText(), "Rotate Clockwise");
    s.undo.undo();
    EXPECT_EQ(s.document->data(), before);
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_FALSE(EditRunner::anyBusy());
}

TEST(EditInBackground, ASecondEditAskedForDuringTheFirstRunsAfterItOnItsResult) {
    fixtures::Session s(fixtures::makePdf(3), "/tmp/doc.pdf");
    const QByteArray first = rotateFirst(s.document->data());
    QStringList order;
    bool firstRunning = false;
    bool askedDuringFirst = false;
    QByteArray secondGot;
    bool secondDone = false;
    // A timer (the pen's pause, a finished background task) asks for the second edit.
    QTimer::singleShot(100, [&] {
        askedDuringFirst = firstRunning;
        secondDone = s.model.edit("Delete Page", Kind::Pages, [&](const QByteArray& pdf) {
            order << "second";
            secondGot = pdf;
            return CoreBridge::engine().deletePages(pdf, {2});
        });
    });
    const bool firstDone = s.model.edit("Rotate Clockwise", Kind::Pages, [&](const QByteArray& pdf) {
        firstRunning = true;
        order << "first";
        const QByteArray result = slowlyGiving(first)(pdf);
        firstRunning = false;
        return result;
    });
    EXPECT_TRUE(firstDone);
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(askedDuringFirst);
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(order, (QStringList{"first", "second"}));
    EXPECT_EQ(secondGot, first);
    ASSERT_EQ(s.undo.count(), 2);
    EXPECT_EQ(s.undo.text(0), "Rotate Clockwise");
    EXPECT_EQ(s.undo.text(1), "Delete Page");
    EXPECT_EQ(s.document->pdf()->pageCount(), 2);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
}

TEST(EditInBackground, InputReachesTheWindowWhileAnEditRuns) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    Surface surface;
    surface.resize(200, 200);
    surface.setFocusPolicy(Qt::StrongFocus);
    surface.show();
    QStringList gotDuring;
    bool runningDuring = false;
    QTimer::singleShot(50, [&] {
        QTest::mouseClick(&surface, Qt::LeftButton);
        QTest::keyClick(&surface, Qt::Key_A);
        gotDuring = surface.got;
        runningDuring = EditRunner::anyBusy();
    });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf); }));
    ASSERT_TRUE(fixtures::landEdits());
    // Nothing is held back and handed over later.
    EXPECT_TRUE(runningDuring);
    EXPECT_EQ(gotDuring, (QStringList{"press", "A"}));
    EXPECT_EQ(surface.got, (QStringList{"press", "A"}));
}

TEST(EditInBackground, UndoAskedForDuringAnEditUndoesItOnceItHasLanded) {
    fixtures::Session s(fixtures::makePdf(2), "/tmp/doc.pdf");
    const QByteArray before = s.document->data();
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf); }));
    // The change counts from the moment it was asked for: Undo names it at once.
    EXPECT_EQ(s.undo.count(), 1);
    EXPECT_EQ(s.undo.undoText(), "Rotate Clockwise");
    s.model.undo();
    // What the undo brings back waits its turn behind the change.
    EXPECT_EQ(s.undo.index(), 0);
    EXPECT_EQ(s.document->data(), before);
    ASSERT_TRUE(fixtures::landEdits());
    ASSERT_EQ(s.undo.count(), 1);
    EXPECT_EQ(s.undo.index(), 0);
    EXPECT_EQ(s.undo.redoText(), "Rotate Clockwise");
    EXPECT_EQ(s.document->data(), before);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 0);
    s.model.redo();
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
}

TEST(EditInBackground, SaveAndCloseAskedForDuringAnEditWaitForItWithoutWaitingInside) {
    ShellFixture shell;
    QTemporaryDir folder;
    shell.saveAnswer = folder.filePath("saved.pdf");
    DocumentView* shown = showInNewWindow(fixtures::makePdf(2), 800, 600);
    ASSERT_TRUE(shown);
    QPointer<DocumentWindow> window = qobject_cast<DocumentWindow*>(shown->window());
    ASSERT_TRUE(window);
    ASSERT_TRUE(shown->model()->edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf); }));
    // Each returns at once; nothing is written or closed while the edit runs.
    window->commands().action(MenuCommand::save)->trigger();
    EXPECT_FALSE(QFile::exists(shell.saveAnswer));
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(fixtures::landEdits());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Saved with the rotation, then closed (with nothing left to ask about).
    QFile saved(shell.saveAnswer);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(DisplayDocument::display(saved.readAll())->pageRotation(0), 90);
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_TRUE(shell.errors.isEmpty());
}

TEST(EditInBackground, ADocumentDestroyedDuringItsEditWaitsForTheWorkAndDropsIt) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    bool finished = false;
    bool landed = false;
    QTimer::singleShot(50, [&] { s.document.reset(); });
    EXPECT_TRUE(s.model.edit(
        "Rotate Clockwise", Kind::Pages,
        [&](const QByteArray& pdf) {
            const QByteArray result = slowly(pdf);
            finished = true;
            return result;
        },
        [&](bool) { landed = true; }));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(finished);
    QTest::qWait(50);
    EXPECT_FALSE(landed);
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_FALSE(EditRunner::anyBusy());
}

TEST(EditInBackground, FinishingStopsWhenALandingTookTheRunnerWithIt) {
    // The landing closes the document and its runner; another document's runner is
    // made at the same address (as the allocator may) with a change under way.
    alignas(EditRunner) unsigned char storage[sizeof(EditRunner)];
    auto* runner = new (storage) EditRunner;
    const auto work = [] { return std::function<void()>([] {}); };
    bool otherLanded = false;
    runner->queue({work,
                   [&](std::exception_ptr) {
                       runner->~EditRunner();
                       auto* other = new (storage) EditRunner;
                       other->queue({work, [&](std::exception_ptr) { otherLanded = true; }, {}});
                   },
                   {}});
    runner->finish();
    // The other runner's change lands from its own turn, not from the gone one's finish.
    EXPECT_FALSE(otherLanded);
    auto* other = std::launder(reinterpret_cast<EditRunner*>(storage));
    other->finish();
    EXPECT_TRUE(otherLanded);
    other->~EditRunner();
    EXPECT_FALSE(EditRunner::anyBusy());
}

TEST(EditInBackground, TheBusySignShowsOnlyAfterADelayAndOnlyForItsDocument) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    fixtures::Session other(fixtures::makePdf(1), "/tmp/other.pdf");
    std::optional<bool> early, late, otherLate;
    const EditRunner& runner = s.document->edits();
    QSignalSpy asked(&runner, &EditRunner::busyIndicatorChanged);
    QTimer::singleShot(100, [&] { early = runner.busyIndicatorShown(); });
    QTimer::singleShot(EditRunner::kBusyIndicatorDelayMs + 150, [&] {
        late = runner.busyIndicatorShown();
        otherLate = other.document->edits().busyIndicatorShown();
    });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf, 700); }));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(early, false);
    EXPECT_EQ(late, true);
    EXPECT_EQ(otherLate, false);
    EXPECT_FALSE(runner.busyIndicatorShown());
    // No sign over the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0][0].toBool(), true);
    EXPECT_EQ(asked[1][0].toBool(), false);
}

TEST(EditInBackground, TheWorkerUsesTheEngineTableAsItWasWhenTheEditStarted) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    // A test replacing the table while the edit runs does not reach it.
    QTimer::singleShot(50, [&] {
        s.engine.engine().rotatePages = [](const QByteArray&, const std::vector<uint32_t>&, bool) -> QByteArray {
            throw fixtures::EngineFailure();
        };
    });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return rotateFirst(pdf);
    }));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
}

TEST(EditInBackground, UndoOfALargeDocumentParsesInTheBackgroundAndReadersGetTheVersionBack) {
    fixtures::ParsedInTheBackground background;
    fixtures::Session s(fixtures::makePdf(2), "/tmp/doc.pdf");
    const QByteArray before = s.document->data();
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    ASSERT_TRUE(fixtures::landEdits());
    const QByteArray after = s.document->data();
    int shown = 0;
    QObject::connect(s.document.get(), &PDFFileDocument::pdfChanged, [&] { ++shown; });

    s.undo.undo();
    // The version comes back once it is parsed on a worker; until then readers get
    // the one shown, bytes and display document together, and nobody waits.
    EXPECT_EQ(s.document->data(), after);
    EXPECT_TRUE(s.document->edits().isBusy());
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }));
    EXPECT_EQ(s.document->data(), before);
    EXPECT_EQ(s.model.pageCount(), 2);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 0);

    s.undo.redo();
    EXPECT_EQ(s.undo.undoText(), "Rotate Clockwise");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 2; }));
    EXPECT_EQ(s.document->data(), after);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
}

TEST(EditInBackground, UndoAndRedoReadTheShownPagesAnnotationsBesideTheParse) {
    fixtures::ParsedInTheBackground background;
    fixtures::Session s(fixtures::makePdf(3), "/tmp/doc.pdf");
    s.model.setCurrentPageIndex(1);
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    ASSERT_TRUE(fixtures::landEdits());
    // Landing asks for the shown page's annotations at once; they are there already.
    QStringList landed;
    QObject::connect(s.document.get(), &PDFFileDocument::pdfChanged, [&](const std::shared_ptr<DisplayDocument>& pdf) {
        landed << QStringLiteral("%1 %2").arg(pdf->annotationsRead(0)).arg(pdf->annotationsRead(1));
    });
    s.undo.undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return landed.size() == 1; }));
    s.undo.redo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return landed.size() == 2; }));
    EXPECT_EQ(landed, QStringList({"0 1", "0 1"}));
}

TEST(EditInBackground, ADrawnRectangleStaysDrawnUntilItsEditLands) {
    fixtures::EditingWindow w(fixtures::makePdf(1));
    auto& add = CoreBridge::annotationEngine().addAnnotation;
    add = [real = add](const QByteArray& pdf, const CoreBridge::NewAnnotation& annotation) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return real(pdf, annotation);
    };
    w.model().setTool(AnnotationTool::rectangle);
    fixtures::landEdits();
    w.press(w.at(0, {100, 400}));
    w.move(w.at(0, {200, 450}));
    w.release(w.at(0, {250, 500}));
    // The drag has ended, and its shape shows while the edit runs.
    EXPECT_FALSE(w.tools().gesture());
    QTest::qWait(150);
    ASSERT_TRUE(w.tools().landingShape());
    EXPECT_EQ(w.tools().landingShape()->page, 0);
    EXPECT_GE(w.tools().landingShape()->points.size(), 2u);
    EXPECT_TRUE(w.annotations(0).empty());
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_FALSE(w.tools().landingShape());
    EXPECT_EQ(w.annotations(0).size(), 1u);
    EXPECT_EQ(w.session.undo.undoText(), "Add Rectangle");
}

TEST(EditInBackground, AFormIsReadOffTheMainThreadWhenAnEditLandsAndArrivesAfterwards) {
    fixtures::FakeEngine restored;
    ShellFixture shell;
    DocumentView* shown = showInNewWindow(
        fixtures::formDocument(2, {{FormTool::list, 0, QRectF(72, 500, 140, 66), "choices"},
                                   {FormTool::text, 1, QRectF(72, 600, 120, 20), "name"}}),
        900, 700);
    ASSERT_TRUE(shown);
    DocumentViewModel& model = *shown->model();
    FormsModel& forms = model.feature<FormsModel>();
    ASSERT_EQ(forms.formFields().size(), 2u);
    processEvents();
    // From here on, every read of the form says on which thread it ran.
    QThread* const mainThread = QThread::currentThread();
    std::atomic<int> onMain{0};
    std::atomic<int> elsewhere{0};
    auto count = [&, mainThread] { ++(QThread::currentThread() == mainThread ? onMain : elsewhere); };
    beforeEachFormRead(count);
    QSignalSpy arrived(&forms, &FormsModel::formStateChanged);
    ASSERT_TRUE(model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    ASSERT_TRUE(fixtures::landEdits());
    // Landing, the menus' state and drawing the page ask for the new version's form.
    (void)shown->commandState();
    shown->window()->repaint();
    EXPECT_EQ(onMain, 0);
    ASSERT_TRUE(arrived.count() > 0 || arrived.wait(5000));
    EXPECT_GT(elsewhere, 0);
    EXPECT_EQ(forms.formFieldsRead().size(), 2u);
    EXPECT_EQ(forms.formFields().size(), 2u);
    EXPECT_EQ(onMain, 0);
    // A direct reader right after an edit lands gets the new version's fields at once.
    ASSERT_TRUE(model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(forms.formFields().size(), 2u);
    closeAllDocumentWindows();
}

TEST(EditInBackground, DesigningAFormThePanelAndOutlinesDoNotWaitForTheFieldsOfAnEditThatLanded) {
    fixtures::FakeEngine restored;
    ShellFixture shell;
    DocumentView* shown = showInNewWindow(
        fixtures::formDocument(1, {{FormTool::text, 0, QRectF(72, 600, 120, 20), "name"}}), 1100, 800);
    ASSERT_TRUE(shown);
    DocumentViewModel& model = *shown->model();
    FormsModel& forms = model.feature<FormsModel>();
    forms.setDesigningForm(true);
    processEvents();
    auto* panel = qobject_cast<FormFieldPanel*>(shown->sidePanel());
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->row(FieldRef{"name", 0}); }));

    // From here on the worker's reads wait for the test (or give up after a while,
    // which only a main thread waiting for them makes happen); reads on the main
    // thread are counted.
    QThread* const mainThread = QThread::currentThread();
    std::atomic<int> onMain{0};
    std::atomic<int> gaveUp{0};
    std::atomic<bool> release{false};
    auto read = [&, mainThread] {
        if (QThread::currentThread() == mainThread) return void(++onMain);
        for (int waited = 0; !release; waited += 5) {
            if (waited >= 3000) return void(++gaveUp);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    beforeEachFormRead(read);
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    };

    // A field added (selected once it lands, so the inspector shows it), a selected one moved.
    const struct {
        const char* what;
        std::optional<FieldRef> selected;
        std::function<void()> edit;
    } cases[] = {
        {"add", std::nullopt, [&] { forms.addField(FormTool::text, QRectF(300, 300, 160, 22), 0); }},
        {"move", FieldRef{"name", 0}, [&] { forms.moveField({"name", 0}, QRectF(80, 500, 120, 20), false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forms.setSelectedField(c.selected);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(panel->inspector()) == c.selected.has_value(); }));
        onMain = 0;
        gaveUp = 0;
        release = false;
        Release releasing{release};
        const int undoSteps = model.history()->count();
        c.edit();
        ASSERT_TRUE(fixtures::landEdits());
        ASSERT_EQ(model.history()->count(), undoSteps + 1);
        ASSERT_TRUE(forms.selectedField());
        // The panel's rebuild, the overlay and the menus run; the panel keeps what it showed.
        QTest::qWait(50);
        (void)shown->commandState();
        shown->window()->repaint();
        EXPECT_EQ(onMain, 0);
        EXPECT_EQ(bool(panel->inspector()), c.selected.has_value());
        EXPECT_TRUE(c.selected || panel->row(FieldRef{"name", 0}));
        release = true;
        // When the fields arrive, the panel shows the selected field.
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->inspector() && panel->inspector()->ref() == *forms.selectedField(); }));
        shown->window()->repaint();
        EXPECT_EQ(onMain, 0);
        EXPECT_EQ(gaveUp, 0);
    }
    closeAllDocumentWindows();
}

TEST(EditInBackground, AVersionLandsWithEveryPageSizeRead) {
    // More pages than a parse reads sizes of at once; undo parses in the background too.
    fixtures::ParsedInTheBackground background;
    fixtures::Session s(fixtures::makePdf(DisplayDocument::kSizesReadAtOnce * 3), "/tmp/doc.pdf");
    QStringList landed;
    QObject::connect(s.document.get(), &PDFFileDocument::pdfChanged, [&](const std::shared_ptr<DisplayDocument>& pdf) {
        landed << QStringLiteral("%1/%2").arg(pdf->pageSizesRead()).arg(pdf->pageCount());
    });
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    ASSERT_TRUE(fixtures::landEdits());
    s.undo.undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return landed.size() == 2; }));
    EXPECT_EQ(landed, QStringList({"768/768", "768/768"}));
}
