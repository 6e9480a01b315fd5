// Compose and Split work off the main thread: the window keeps repainting, the
// sheet shows its progress, and its owner may go before the work ends.
#include "compose/ComposeEngine.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ComposeView.hpp"
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/SplitSheet.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include "tavocore/pdfium_access.hpp"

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
        QThreadPool::globalInstance()->waitForDone();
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

TEST(BackgroundWork, AddingALongOpenDocumentAnswersWhilePdfiumIsBusy) {
    QUndoStack undo;
    auto document = PDFFileDocument::read(fixtures::makePdf(60));
    DocumentViewModel session;
    session.attach(document.get(), &undo, QString());
    std::unique_ptr<ComposeDialog> sheet(ComposeDialog::sheet(session, nullptr));
    ComposeView& view = *sheet->view();
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    {
        GateHeld gate;
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.entered.load(); }, 5000));
        view.button("Add Open Document")->click();
        EXPECT_EQ(view.sourceList()->model()->rowCount(), 60);
        // The rows are there, their pictures to come; the work waits its turn at PDFium
        // while the window goes on answering.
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
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        EXPECT_TRUE(QDir(empty.path()).isEmpty());
        EXPECT_EQ(revealed.calls.size(), 1);
    }
    CoreBridge::engine().splitEvery = real;
}

}  // namespace
