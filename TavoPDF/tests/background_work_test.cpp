// Compose and Split work off the main thread: the window keeps repainting, the
// sheet shows its progress, and its owner may go before the work ends.
#include "compose/BatchJob.hpp"
#include "compose/BatchWindow.hpp"
#include "compose/ComposeEngine.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ComposeView.hpp"
#include "compose/SourceList.hpp"
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentHost.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/FlattenSheet.hpp"
#include "tools/SplitSheet.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include "session/EditHistory.hpp"

#include "tavocore/pdfium_access.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace {

// An engine call held until the test lets it go; it records the thread it ran on.
struct HeldCall {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> onMainThread{false};

    void enter() {
        onMainThread = onMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        ++started;
        // Bounded: work run on the main thread would otherwise wait for ever.
        released.wait_for(std::chrono::seconds(3));
    }
    // The engine call `real`, held first; `finished` counts the calls that are over.
    template <typename Call>
    Call holding(Call real) {
        return [this, real](const auto&... args) {
            enter();
            auto result = real(args...);
            ++finished;
            return result;
        };
    }
    // Lets the call go from another thread after a while, as the work would end.
    std::thread releaseLater() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            release.set_value();
        });
    }
};

// The main thread's event loop turns while `busy` holds.
bool loopTurnsWhile(const std::function<bool()>& busy) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    QTest::qWait(100);
    return busy() && ticks >= 5;
}

TEST(BackgroundWork, ComposeLaysOutAndRendersOffTheMainThread) {
    QTemporaryDir dir;
    auto& table = CoreBridge::composeEngine();
    const auto real = table.composeLayout;
    HeldCall held;
    std::atomic<int> layouts{0};
    table.composeLayout = [&](const std::vector<ComposeSource>& sources, const CoreBridge::ComposeOptions& options) {
        if (++layouts == 1) held.enter();
        return real(sources, options);
    };
    {
        ComposeModel model;
        int changes = 0;
        QObject::connect(&model, &ComposeModel::changed, [&] { ++changes; });
        model.add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}))});
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 5000));
        EXPECT_FALSE(held.onMainThread);
        EXPECT_TRUE(model.working());
        EXPECT_TRUE(loopTurnsWhile([&] { return model.working(); }));
        // Changes while it runs wait for it; the last one wins.
        model.setLayout(LayoutMode::grid);
        model.setColumns(1);
        model.setRows(1);
        held.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
        EXPECT_EQ(layouts, 2);  // the first run, then only the last change
        EXPECT_EQ(model.composedPageCount(), 3);  // one page a sheet, as the last change says
        EXPECT_FALSE(model.preview().isNull());
        EXPECT_GE(changes, 2);  // when the work started and when it ended
    }
    {
        // The sheet closed while its layout is out goes at once; the call, let go
        // later, finishes and gives its result to no one.
        HeldCall second;
        table.composeLayout = second.holding(real);
        auto view = std::make_unique<ComposeView>(ComposeView::OpenDocument{}, nullptr, std::nullopt);
        view->model().add({dir.filePath("three.pdf")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.started == 1; }, 5000));
        QElapsedTimer clock;
        clock.start();
        view.reset();
        EXPECT_LT(clock.elapsed(), 100);
        EXPECT_EQ(second.finished, 0);
        second.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.finished == 1; }, 20000));
        Workers::waitForDone();
        QTest::qWait(50);
    }
    table.composeLayout = real;
}

TEST(BackgroundWork, ComposingWhileARunIsOutWaitsForNothing) {
    QTemporaryDir dir;
    auto& table = CoreBridge::composeEngine();
    const auto real = table.composeLayout;
    HeldCall held;
    table.composeLayout = held.holding(real);
    int handed = 0;
    {
        ComposeView view({}, [&](const QByteArray&) { ++handed; }, std::nullopt);
        view.model().add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}))});
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 5000));
        EXPECT_FALSE(view.button("Compose")->isEnabled());
        // Return or a click on "Compose" meanwhile: no composition yet, and no waiting for one.
        QElapsedTimer clock;
        clock.start();
        view.compose();
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(handed, 0);
        EXPECT_EQ(held.finished, 0);
        held.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 20000));
        view.compose();
        EXPECT_EQ(handed, 1);
    }
    table.composeLayout = real;
}

// PDFium's gate held by a thread of its own, as a long engine call holds it, until
// let go (five seconds at most).
struct GateHeld {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> timedOut{false};
    std::thread thread{[this] {
        tavocore_pdfium_enter(nullptr);
        entered = true;
        timedOut = released.wait_for(std::chrono::seconds(5)) == std::future_status::timeout;
        tavocore_pdfium_leave();
    }};
    ~GateHeld() { letGo(); }
    void letGo() {
        if (!thread.joinable()) return;
        release.set_value();
        thread.join();
    }
};

TEST(BackgroundWork, ClosingTheSourceListLeavesItsPictureBehind) {
    const auto document = DisplayDocument::display(fixtures::makePdf(3));
    ASSERT_TRUE(document);
    GateHeld gate;
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
    auto thumbnails = std::make_unique<SourceThumbnails>();
    int delivered = 0;
    QObject::connect(thumbnails.get(), &SourceThumbnails::rendered, [&] { ++delivered; });
    EXPECT_FALSE(thumbnails->image(document, 0).has_value());
    QTest::qWait(50);  // the picture waits its turn at PDFium
    // The list goes (its window closes, the program quits) without waiting for it.
    QElapsedTimer clock;
    clock.start();
    thumbnails.reset();
    EXPECT_LT(clock.elapsed(), 500);
    gate.letGo();
    EXPECT_FALSE(gate.timedOut);
    Workers::waitForDone();
    QTest::qWait(20);
    EXPECT_EQ(delivered, 0);
}

TEST(BackgroundWork, TheFlattenSheetOpensWhilePdfiumIsBusy) {
    // What there is to flatten is read off the main thread: on a long document the
    // pages take seconds to look through, and again as each change lands.
    fixtures::StoredSetting everything("flattenEverything", true);
    fixtures::Session s(fixtures::add(fixtures::makePdf(3), 2, fixtures::note({200, 200})));
    std::unique_ptr<FlattenSheet> sheet;
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        QElapsedTimer clock;
        clock.start();
        sheet = std::make_unique<FlattenSheet>(&s.model);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_FALSE(sheet->flattenButton()->isEnabled());
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->flattenButton()->isEnabled(); }, 5000));
}

TEST(BackgroundWork, AddingALongOpenDocumentAnswersWhilePdfiumIsBusy) {
    fixtures::Session s(fixtures::makePdf(60));
    std::unique_ptr<ComposeDialog> sheet(ComposeDialog::sheet(s.model, nullptr));
    ComposeView& view = *sheet->view();
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        view.button("Add Open Document")->click();
        // The copy is written without PDFium: the rows come, their pictures to come; the
        // work waits its turn at PDFium while the window goes on answering.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.sourceList()->model()->rowCount() == 60; }, 5000));
        ASSERT_TRUE(view.sourceList()->row(0));
        EXPECT_TRUE(view.sourceList()->row(0)->thumbnail()->pixmap().isNull());
        EXPECT_TRUE(loopTurnsWhile([&] { return view.model().working(); }));
        EXPECT_TRUE(view.progressLabel()->isVisible());
        EXPECT_FALSE(gate.timedOut);
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.sourceList()->row(0)->thumbnail()->pixmap().isNull(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 20000));
    EXPECT_FALSE(view.progressLabel()->isVisible());
}

// Each source as its file's name and page number: "three 1".
QStringList listed(const ComposeModel& model) {
    QStringList out;
    for (const ComposeSource& source : model.sources())
        out << QFileInfo(source.url).baseName() + QLatin1Char(' ') + QString::number(source.pageIndex + 1);
    return out;
}

TEST(BackgroundWork, AddedFilesAreReadWhilePdfiumIsBusyAndListedInTheOrderChosen) {
    QTemporaryDir dir;
    const QString three = fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}));
    const QString broken = fixtures::writtenFile(dir.path(), "broken.pdf", "not a pdf");
    const QString one = fixtures::writtenFile(dir.path(), "one.pdf", fixtures::makeInkedPdf({"Only"}));
    const QString two = fixtures::writtenFile(dir.path(), "two.pdf", fixtures::makePdf(2));
    ComposeView view({}, {}, std::nullopt);
    ComposeModel& model = view.model();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        view.choosePDFs = [&] { return QStringList{three, broken, dir.filePath("missing.pdf"), one}; };
        QElapsedTimer clock;
        clock.start();
        view.addPDFs();
        // Nothing is parsed here: the call returns at once, and the rows come later.
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_TRUE(model.sources().empty());
        EXPECT_TRUE(model.working());
        EXPECT_EQ(ComposeView::progressText(model), "Adding the pages…");
        EXPECT_FALSE(view.button("Compose")->isEnabled());
        EXPECT_TRUE(loopTurnsWhile([&] { return model.working(); }));
        // A file dropped while that read is out comes after its files.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(two)});
        const QPoint at = view.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_TRUE(loopTurnsWhile([&] { return model.working(); }));
        EXPECT_TRUE(model.sources().empty());
        EXPECT_FALSE(gate.timedOut);
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
    // What can't be read or parsed is left out.
    EXPECT_EQ(listed(model), QStringList({"three 1", "three 2", "three 3", "one 1", "two 1", "two 2"}));
    EXPECT_TRUE(model.composed());
    EXPECT_TRUE(view.button("Compose")->isEnabled());
    EXPECT_EQ(ComposeView::progressText(model), "");
}

TEST(BackgroundWork, FilesReadForAModelThatStoppedOrWentAddNothing) {
    QTemporaryDir dir;
    const QString three = fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}));
    const QString one = fixtures::writtenFile(dir.path(), "one.pdf", fixtures::makeInkedPdf({"Only"}));
    const QString two = fixtures::writtenFile(dir.path(), "two.pdf", fixtures::makePdf(2));
    {
        // The window closed while its files are read goes at once.
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        auto view = std::make_unique<ComposeView>(ComposeView::OpenDocument{}, nullptr, std::nullopt);
        QElapsedTimer clock;
        clock.start();
        view->model().add({three, one});
        view.reset();
        EXPECT_LT(clock.elapsed(), 1000);
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    Workers::waitForDone();
    QTest::qWait(50);  // the read's result finds nobody

    ComposeModel model;
    model.add({one});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
    ASSERT_EQ(listed(model), QStringList({"one 1"}));
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        model.add({three});
        // A row removed while the read is out stays removed; "Stop" drops the read,
        // and an add after it is taken.
        model.remove(model.sources().front().id);
        EXPECT_TRUE(model.sources().empty());
        model.stop();
        EXPECT_FALSE(model.working());
        model.add({two});
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
    Workers::waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(listed(model), QStringList({"two 1", "two 2"}));
    {
        // "Clear" while a read is out leaves the list empty, also once the read is done.
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        model.add({three});
        model.clear();
        EXPECT_FALSE(model.working());
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    Workers::waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(listed(model), QStringList());
}

// A model in the background composing "One", "Two" and "Three" one page a sheet,
// and the preview picture of each sheet as the composed bytes give it.
struct ThreeSheets {
    QTemporaryDir dir;
    std::vector<QImage> pictures;
    explicit ThreeSheets(ComposeModel& model) {
        model.setLayout(LayoutMode::grid);
        model.setColumns(1);
        model.setRows(1);
        model.add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}))});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model.working() && model.composedPageCount() == 3; }, 20000));
        if (!model.composedData()) return;
        const auto composed = DisplayDocument::display(*model.composedData());
        for (int i = 0; i < 3; ++i) pictures.push_back(composed->thumbnail(i, ComposeModel::previewSize));
    }
    // The sheet the picture shows, -1 for none of them.
    int sheet(const QImage& picture) const {
        for (size_t i = 0; i < pictures.size(); ++i)
            if (picture == pictures[i]) return int(i);
        return -1;
    }
};

TEST(BackgroundWork, PreviewPagesAreDrawnWhilePdfiumIsBusy) {
    ComposeModel model;
    ThreeSheets sheets(model);
    ASSERT_EQ(sheets.pictures.size(), 3u);
    ASSERT_NE(sheets.pictures[1], sheets.pictures[2]);
    ASSERT_EQ(sheets.sheet(model.preview()), 0);
    std::vector<int> landed;
    QObject::connect(&model, &ComposeModel::changed, [&] { landed.push_back(sheets.sheet(model.preview())); });
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        QElapsedTimer clock;
        clock.start();
        model.setPreviewPageIndex(1);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(model.previewPageIndex(), 1);
        EXPECT_EQ(sheets.sheet(model.preview()), 0);  // the old picture until the new one lands
        EXPECT_TRUE(loopTurnsWhile([&] { return sheets.sheet(model.preview()) == 0; }));
        // Stepped again before the first picture is drawn: that one never shows.
        model.setPreviewPageIndex(2);
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_FALSE(gate.timedOut);
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.sheet(model.preview()) == 2; }, 10000));
    Workers::waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(sheets.sheet(model.preview()), 2);
    EXPECT_EQ(std::count(landed.begin(), landed.end(), 1), 0);
    EXPECT_EQ(model.previewPageIndex(), 2);
}

TEST(BackgroundWork, APreviewPageSteppedToDuringALayoutStays) {
    auto& table = CoreBridge::composeEngine();
    const auto real = table.composeLayout;
    {
        ComposeModel model;
        ThreeSheets sheets(model);
        ASSERT_EQ(sheets.pictures.size(), 3u);
        HeldCall held;
        table.composeLayout = held.holding(real);
        model.setGap(8);  // lays out again, the same sheets
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 5000));
        model.setPreviewPageIndex(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheets.sheet(model.preview()) == 2; }, 10000));
        held.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
        Workers::waitForDone();
        QTest::qWait(50);
        EXPECT_EQ(model.previewPageIndex(), 2);
        EXPECT_EQ(sheets.sheet(model.preview()), 2);
    }
    table.composeLayout = real;
}

TEST(BackgroundWork, AWindowClosedWhileItsPreviewIsDrawnGoesAtOnce) {
    auto view = std::make_unique<ComposeView>(ComposeView::OpenDocument{}, nullptr, std::nullopt);
    ThreeSheets sheets(view->model());
    ASSERT_EQ(view->model().composedPageCount(), 3);
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        QElapsedTimer clock;
        clock.start();
        view->model().setPreviewPageIndex(1);
        view.reset();
        EXPECT_LT(clock.elapsed(), 1000);
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    Workers::waitForDone();
    QTest::qWait(50);  // the picture finds nobody
}

// Stands in for the shell: what it was asked to open as new documents.
struct OpenedAsNew : DocumentHost {
    DocumentHost* before = DocumentHost::shared();
    QList<QByteArray> opened;
    OpenedAsNew() { DocumentHost::install(this); }
    ~OpenedAsNew() { DocumentHost::install(before); }
    bool openNewDocument(const QByteArray& bytes) override {
        opened << bytes;
        return true;
    }
    void bringForward(DocumentViewModel&) override {}
};

TEST(BackgroundWork, ComposeHandsOverWhilePdfiumIsBusy) {
    QTemporaryDir dir;
    const QString three = fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}));
    OpenedAsNew host;
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    DocumentViewModel session;
    session.attach(document.get(), &undo, QString());
    QList<QByteArray> openedBySession;
    session.openNewDocument = [&](const QByteArray& bytes) { openedBySession << bytes; };
    struct Case {
        const char* host;
        std::function<ComposeDialog*()> open;
        const QList<QByteArray>& opened;
    };
    const std::vector<Case> cases{
        {"window", [] { return ComposeDialog::openWindow(); }, host.opened},
        {"sheet", [&] { return ComposeDialog::sheet(session, nullptr); }, openedBySession},
    };
    // The host's dialog once its model has composed the file.
    auto composing = [&](const Case& c) {
        std::unique_ptr<ComposeDialog> dialog(c.open());
        dialog->view()->model().add({three});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dialog->view()->model().composedData() && !dialog->view()->model().working(); }, 20000));
        return dialog;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const auto dialog = composing(c);
        ComposeView& view = *dialog->view();
        ASSERT_TRUE(view.model().composed());
        const QByteArray composed = *view.model().composedData();
        {
            GateHeld gate;
            ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
            QElapsedTimer clock;
            clock.start();
            view.button("Compose")->click();
            EXPECT_LT(clock.elapsed(), 1000);
            gate.letGo();
            EXPECT_FALSE(gate.timedOut);
        }
        EXPECT_EQ(c.opened, QList<QByteArray>{composed});
    }

    // Composed bytes that do not open as a PDF open nothing and are appended to nothing.
    auto& engine = CoreBridge::engine();
    const auto real = engine.composePages;
    engine.composePages = [](const auto&...) { return QByteArray("not a pdf"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const auto dialog = composing(c);
        EXPECT_FALSE(dialog->view()->model().composed());
        QSignalSpy dismissed(dialog->view(), &ComposeView::dismissRequested);
        dialog->view()->compose();
        dialog->view()->append();
        EXPECT_EQ(dismissed.count(), 0);
        EXPECT_EQ(c.opened.size(), 1);
    }
    engine.composePages = real;
    fixtures::landEdits();
    EXPECT_EQ(undo.count(), 0);
}

TEST(BackgroundWork, TheOpenDocumentIsCopiedOffTheMainThread) {
    QTemporaryDir dir;
    const QString copy = fixtures::writtenFile(dir.path(), "copy.pdf", fixtures::makePdf(3));
    const auto pdf = DisplayDocument::display(fixtures::makePdf(3));
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> onMainThread{false};
    bool written = true;
    using Write = std::function<std::optional<ComposeSource>()>;
    ComposeView view(
        [&](CropMode crop) {
            return Write([&, crop]() -> std::optional<ComposeSource> {
                onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
                // Bounded: a copy written on the main thread would otherwise wait for ever.
                released.wait_for(std::chrono::seconds(3));
                if (!written) return std::nullopt;
                ComposeSource source;
                source.document = pdf;
                source.fileURL = copy;
                source.crop = crop;
                return source;
            });
        },
        {}, std::nullopt);
    QElapsedTimer clock;
    clock.start();
    view.button("Add Open Document")->click();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(view.model().sources().empty());
    EXPECT_TRUE(view.model().working());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 20000));
    EXPECT_FALSE(onMainThread);
    EXPECT_EQ(view.model().sources().size(), 3u);

    // A copy that can't be written adds nothing and lays nothing out.
    written = false;
    const int layouts = view.model().layoutCount();
    view.button("Add Open Document")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 20000));
    EXPECT_EQ(view.model().sources().size(), 3u);
    EXPECT_EQ(view.model().layoutCount(), layouts);
}

TEST(BackgroundWork, BatchFilesAreListedAtOnceAndCountedWhilePdfiumIsBusy) {
    QTemporaryDir dir;
    setStoredBatchAction(BatchAction::bates);
    const QString two = fixtures::writtenFile(dir.path(), "Two.pdf", fixtures::makePdf(2));
    const QString three = fixtures::writtenFile(dir.path(), "Three.pdf", fixtures::makePdf(3));
    auto view = std::make_unique<BatchView>(std::function<void()>{});
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        QElapsedTimer clock;
        clock.start();
        view->add({two, three});
        EXPECT_LT(clock.elapsed(), 1000);
        EXPECT_EQ(view->files().size(), 2);
        EXPECT_EQ(view->range(0), "");
        EXPECT_TRUE(view->readingCounts());
        gate.letGo();
        EXPECT_FALSE(gate.timedOut);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->readingCounts(); }, 5000));
    EXPECT_EQ(view->range(1), "ABC000003–ABC000005");
    {
        // A window that goes while counts are read takes none of them.
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        view->setFiles({});
        view->add({three});
        view.reset();
        gate.letGo();
    }
    Workers::waitForDone();
    QTest::qWait(50);
}

TEST(BackgroundWork, PagesAreDrawnWhileALongLayoutRuns) {
    QTemporaryDir dir;
    auto& table = CoreBridge::composeEngine();
    const auto real = table.composeLayout;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    table.composeLayout = [&](const std::vector<ComposeSource>& sources, const CoreBridge::ComposeOptions& options) {
        ++started;
        auto sheets = real(sources, options);
        ++finished;
        return sheets;
    };
    const QByteArray pdf = fixtures::makeInkedPdf(QStringList(60, "Page"));
    const auto open = DisplayDocument::display(pdf);
    {
        ComposeModel model;
        model.add({fixtures::writtenFile(dir.path(), "long.pdf", pdf)});
        ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 5000));
        // The window draws the open document's pages, each at PDFium's gate, again and
        // again while the layout runs, not once it has ended.
        int drawnDuring = 0;
        for (int i = 0; finished == 0 && i < 100000; ++i) {
            ASSERT_FALSE(open->renderPage(i % 60, QSize(150, 194)).isNull());
            if (finished == 0) ++drawnDuring;
        }
        EXPECT_GE(drawnDuring, 5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 30000));
        EXPECT_TRUE(model.composed());
    }
    table.composeLayout = real;
}

// A split sheet whose Split… has started the held engine call, writing into `folder`.
std::unique_ptr<SplitSheet> splitting(fixtures::Session& s, HeldCall& held, const QString& folder) {
    CoreBridge::engine().splitEvery = held.holding(CoreBridge::engine().splitEvery);
    auto sheet = std::make_unique<SplitSheet>(&s.model);
    sheet->chooseFolder = [folder](int) { return folder; };
    sheet->show();
    sheet->splitButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return held.started == 1; }, 5000));
    return sheet;
}

TEST(BackgroundWork, SplitRunsOffTheMainThreadAndCanBeCancelled) {
    QTemporaryDir dir;
    fixtures::RevealedFiles revealed;
    fixtures::Session s(fixtures::makePdf(4), "/tmp/Report.pdf");
    const auto real = CoreBridge::engine().splitEvery;
    {
        HeldCall held;
        auto sheet = splitting(s, held, dir.path());
        EXPECT_FALSE(held.onMainThread);
        EXPECT_TRUE(sheet->running());
        EXPECT_FALSE(sheet->splitButton()->isEnabled());
        EXPECT_FALSE(sheet->progressArea()->isHidden());
        EXPECT_TRUE(loopTurnsWhile([&] { return sheet->running(); }));
        held.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->result() == QDialog::Accepted; }, 20000));
        ASSERT_EQ(revealed.calls.size(), 1);
        EXPECT_EQ(revealed.calls[0].size(), 4);
    }
    {
        // Cancel while the engine works: nothing is written, and the sheet closes
        // once the call is over.
        CoreBridge::engine().splitEvery = real;
        QTemporaryDir empty;
        HeldCall held;
        auto sheet = splitting(s, held, empty.path());
        sheet->reject();
        EXPECT_TRUE(sheet->isVisible());
        held.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 20000));
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
        EXPECT_TRUE(QDir(empty.path()).isEmpty());
        EXPECT_EQ(revealed.calls.size(), 1);
    }
    {
        // A sheet that goes while the engine works goes at once; the call, let go
        // later, writes nothing and reveals nothing.
        CoreBridge::engine().splitEvery = real;
        QTemporaryDir empty;
        HeldCall held;
        auto sheet = splitting(s, held, empty.path());
        QElapsedTimer clock;
        clock.start();
        sheet.reset();
        EXPECT_LT(clock.elapsed(), 100);
        held.release.set_value();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.finished == 1; }, 20000));
        Workers::waitForDone();
        QTest::qWait(50);
        EXPECT_TRUE(QDir(empty.path()).isEmpty());
        EXPECT_EQ(revealed.calls.size(), 1);
    }
    CoreBridge::engine().splitEvery = real;
}

}  // namespace
