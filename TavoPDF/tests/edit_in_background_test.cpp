// Edits run their engine call off the main thread: the event loop keeps running,
// changes land in order as one undo step each, input waits until they have landed.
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

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    EXPECT_FALSE(EditRunner::shared().isBusy());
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

TEST(EditInBackground, InputWaitsUntilTheEditLandsWhileScrollingGoesOn) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    Surface surface;
    surface.resize(200, 200);
    surface.setFocusPolicy(Qt::StrongFocus);
    QScrollArea scroller;
    auto* tall = new QWidget;
    tall->setFixedSize(200, 5000);
    scroller.setWidget(tall);
    scroller.resize(200, 200);
    surface.show();
    scroller.show();
    int scrolledDuring = -1;
    QStringList gotDuring;
    QTimer::singleShot(50, [&] {
        QTest::mouseClick(&surface, Qt::LeftButton);
        QTest::keyClick(&surface, Qt::Key_A);
        QWheelEvent wheel(QPointF(50, 50), scroller.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroller.viewport(), &wheel);
    });
    QTimer::singleShot(200, [&] {
        scrolledDuring = scroller.verticalScrollBar()->value();
        gotDuring = surface.got;
    });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf); }));
    EXPECT_GT(scrolledDuring, 0);
    EXPECT_TRUE(gotDuring.isEmpty());
    // Delivered in their order once the edit has landed and the caller is done.
    EXPECT_TRUE(surface.got.isEmpty());
    processEvents();
    EXPECT_EQ(surface.got, (QStringList{"press", "A"}));
}

TEST(EditInBackground, AShortcutPressedDuringAnEditFiresAfterIt) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    QMainWindow window;
    auto* command = new QAction(&window);
    command->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    window.addAction(command);
    int fired = 0;
    bool firedDuring = false;
    QObject::connect(command, &QAction::triggered, [&] { ++fired; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTimer::singleShot(50, [&] { QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier); });
    QTimer::singleShot(200, [&] { firedDuring = fired > 0; });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf); }));
    EXPECT_FALSE(firedDuring);
    processEvents();
    EXPECT_EQ(fired, 1);
}

TEST(EditInBackground, ClosingTheWindowWaitsForTheEdit) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    QMainWindow window;
    window.show();
    bool visibleDuring = false;
    QTimer::singleShot(50, [&] { window.close(); });
    QTimer::singleShot(200, [&] { visibleDuring = window.isVisible(); });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf); }));
    EXPECT_TRUE(visibleDuring);
    EXPECT_EQ(s.undo.count(), 1);
    processEvents();
    EXPECT_FALSE(window.isVisible());
}

TEST(EditInBackground, ADocumentDestroyedDuringItsEditWaitsForTheWorkAndDropsIt) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    bool finished = false;
    QTimer::singleShot(50, [&] { s.document.reset(); });
    EXPECT_FALSE(s.model.edit("Rotate Clockwise", Kind::Pages, [&](const QByteArray& pdf) {
        const QByteArray result = slowly(pdf);
        finished = true;
        return result;
    }));
    EXPECT_TRUE(finished);
    EXPECT_EQ(s.undo.count(), 0);
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_FALSE(EditRunner::shared().isBusy());
}

TEST(EditInBackground, TheBusyCursorShowsOnlyAfterADelay) {
    fixtures::Session s(fixtures::makePdf(1), "/tmp/doc.pdf");
    std::optional<bool> early, late;
    QTimer::singleShot(100, [&] { early = EditRunner::shared().busyIndicatorShown(); });
    QTimer::singleShot(EditRunner::kBusyIndicatorDelayMs + 150, [&] {
        late = EditRunner::shared().busyIndicatorShown() && QApplication::overrideCursor() &&
               QApplication::overrideCursor()->shape() == Qt::BusyCursor;
    });
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return slowly(pdf, 700); }));
    EXPECT_EQ(early, false);
    EXPECT_EQ(late, true);
    EXPECT_FALSE(EditRunner::shared().busyIndicatorShown());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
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
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
}

TEST(EditInBackground, UndoOfALargeDocumentParsesInTheBackgroundAndReadersGetTheVersionBack) {
    const qint64 threshold = PDFFileDocument::backgroundParseBytes;
    PDFFileDocument::backgroundParseBytes = 0;
    fixtures::Session s(fixtures::makePdf(2), "/tmp/doc.pdf");
    const QByteArray before = s.document->data();
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    const QByteArray after = s.document->data();
    int shown = 0;
    QObject::connect(s.document.get(), &PDFFileDocument::pdfChanged, [&] { ++shown; });

    s.undo.undo();
    // The bytes change at once; the display document follows from the worker.
    EXPECT_EQ(s.document->data(), before);
    EXPECT_TRUE(EditRunner::shared().hasChanges(s.document.get()));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }));
    EXPECT_EQ(s.model.pageCount(), 2);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 0);

    // A reader that asks before the parse landed waits for it.
    s.undo.redo();
    EXPECT_EQ(s.document->data(), after);
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 90);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(s.undo.undoText(), "Rotate Clockwise");
    PDFFileDocument::backgroundParseBytes = threshold;
}

TEST(EditInBackground, UndoAndRedoReadTheShownPagesAnnotationsBesideTheParse) {
    const qint64 threshold = PDFFileDocument::backgroundParseBytes;
    PDFFileDocument::backgroundParseBytes = 0;
    fixtures::Session s(fixtures::makePdf(3), "/tmp/doc.pdf");
    s.model.setCurrentPageIndex(1);
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    // Landing asks for the shown page's annotations at once; they are there already.
    QStringList landed;
    QObject::connect(s.document.get(), &PDFFileDocument::pdfChanged, [&](const std::shared_ptr<DisplayDocument>& pdf) {
        landed << QStringLiteral("%1 %2").arg(pdf->annotationsRead(0)).arg(pdf->annotationsRead(1));
    });
    s.undo.undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return landed.size() == 1; }));
    s.undo.redo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return landed.size() == 2; }));
    PDFFileDocument::backgroundParseBytes = threshold;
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
    std::optional<bool> drawnDuring;
    QTimer::singleShot(150, [&] { drawnDuring = w.tools().gesture().has_value(); });
    w.drag(0, {{100, 400}, {200, 450}, {250, 500}});
    EXPECT_EQ(drawnDuring, true);
    EXPECT_FALSE(w.tools().gesture());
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
    // Landing, the menus' state and drawing the page ask for the new version's form.
    (void)shown->commandState();
    shown->window()->repaint();
    EXPECT_EQ(onMain, 0);
    ASSERT_TRUE(arrived.count() > 0 || arrived.wait(5000));
    EXPECT_GT(elsewhere, 0);
    EXPECT_EQ(forms.formFieldsRead().size(), 2u);
    EXPECT_EQ(forms.formFields().size(), 2u);
    EXPECT_EQ(onMain, 0);
    // A direct reader right after an edit gets the new version's fields at once.
    ASSERT_TRUE(model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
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
        const int undoSteps = model.undoStack()->count();
        c.edit();
        ASSERT_EQ(model.undoStack()->count(), undoSteps + 1);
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
    const qint64 threshold = PDFFileDocument::backgroundParseBytes;
    PDFFileDocument::backgroundParseBytes = 0;
    fixtures::Session s(fixtures::makePdf(DisplayDocument::kSizesReadAtOnce * 3), "/tmp/doc.pdf");
    QStringList landed;
    QObject::connect(s.document.get(), &PDFFileDocument::pdfChanged, [&](const std::shared_ptr<DisplayDocument>& pdf) {
        landed << QStringLiteral("%1/%2").arg(pdf->pageSizesRead()).arg(pdf->pageCount());
    });
    ASSERT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, rotateFirst));
    s.undo.undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return landed.size() == 2; }));
    PDFFileDocument::backgroundParseBytes = threshold;
    EXPECT_EQ(landed, QStringList({"768/768", "768/768"}));
}
