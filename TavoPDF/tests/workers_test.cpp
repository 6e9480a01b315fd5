// Long work runs on the application's pools: Qt's global pool, over which Qt splits
// large paints and picture conversions while the main thread waits for the pieces,
// stays free for Qt however many long jobs are out.
#include "ui/Workers.hpp"
#include "compose/ComposeEngine.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ReadQueue.hpp"
#include "forms/FormEngine.hpp"
#include "forms/FormsModel.hpp"
#include "marking/MarkingControls.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/MarkingModel.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace {

// A long call, held until the test lets it go (ten seconds at most).
struct Held {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};

    void enter() {
        ++started;
        released.wait_for(std::chrono::seconds(10));
    }
    void letGo() {
        if (!gone_.exchange(true)) release.set_value();
    }
    ~Held() { letGo(); }

private:
    std::atomic<bool> gone_{false};
};

// Qt's global pool cut to one thread, so that one long job on it is as many as the
// cores of a small machine; put back after.
struct QtsPoolOfOne {
    const int before = QThreadPool::globalInstance()->maxThreadCount();
    QtsPoolOfOne() { QThreadPool::globalInstance()->setMaxThreadCount(1); }
    ~QtsPoolOfOne() {
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(before);
    }
};

// Whether a short piece of work handed to Qt's pool, as a paint hands its pieces,
// runs within a second.
bool qtsPoolAnswers() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start([ran] { *ran = true; });
    return QTest::qWaitFor([&] { return ran->load(); }, 1000);
}

// Starts one kind of long work, held at its engine call; what it returns keeps what
// the work needs (and puts engine tables back) until the test is done with it.
struct LongWork {
    const char* name;
    std::function<std::shared_ptr<void>(Held& held)> start;
};

std::shared_ptr<fixtures::Session> session() { return std::make_shared<fixtures::Session>(fixtures::makePdf(3)); }

const std::vector<LongWork> longWork = {
    {"the Page menu's marks read",
     [](Held& held) {
         auto s = session();
         CoreBridge::markingEngine().watermarkedPages = [&held](const QByteArray&) -> uint32_t {
             held.enter();
             return 0;
         };
         (void)s->model.feature<MarkingModel>().marks();
         return s;
     }},
    {"a watermark preview",
     [](Held& held) {
         auto runner = std::make_shared<Marking::PreviewRunner>();
         runner->collect = [&held] {
             return Marking::PreviewRunner::Work([&held] {
                 held.enter();
                 return std::optional<QByteArray>();
             });
         };
         runner->restart();
         return runner;
     }},
    {"a compose layout",
     [](Held& held) {
         struct Layout {
             QTemporaryDir dir;
             CoreBridge::ComposeEngine saved = CoreBridge::composeEngine();
             ComposeModel model;
             ~Layout() { CoreBridge::composeEngine() = saved; }
         };
         auto layout = std::make_shared<Layout>();
         CoreBridge::composeEngine().composeLayout = [&held, real = layout->saved.composeLayout](
                                                         const std::vector<ComposeSource>& sources,
                                                         const CoreBridge::ComposeOptions& options) {
             held.enter();
             return real(sources, options);
         };
         layout->model.add({fixtures::writtenFile(layout->dir.path(), "two.pdf", fixtures::makePdf(2))});
         return layout;
     }},
    {"a compose read",
     [](Held& held) {
         auto queue = std::make_shared<ReadQueue<int>>([](int) {});
         queue->add([&held](const std::atomic<bool>&) {
             held.enter();
             return 1;
         });
         return queue;
     }},
    {"a page operation",
     [](Held& held) {
         auto s = session();
         CoreBridge::engine().extractPages = [&held, real = CoreBridge::engine().extractPages](
                                                 const QByteArray& pdf, const std::vector<uint32_t>& pages) {
             held.enter();
             return real(pdf, pages);
         };
         s->model.extractPages();
         return s;
     }},
    {"Detect Fields",
     [](Held& held) {
         auto s = session();
         CoreBridge::formEngine().detectFormFields = [&held](const QByteArray&, const std::vector<uint32_t>&) {
             held.enter();
             return std::vector<CoreBridge::DetectedField>{};
         };
         s->model.feature<FormsModel>().detectFields();
         return s;
     }},
};

TEST(Workers, LongWorkLeavesQtsPoolFree) {
    for (const LongWork& work : longWork) {
        SCOPED_TRACE(work.name);
        QtsPoolOfOne small;
        Held held;
        std::shared_ptr<void> kept = work.start(held);
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.started > 0; }, 5000));
        EXPECT_TRUE(qtsPoolAnswers());
        held.letGo();
        Workers::waitForDone();
        EXPECT_TRUE(fixtures::landEdits());
        QTest::qWait(20);  // continuations land
        kept.reset();
    }
}

TEST(Workers, EveryPoolRunsBesideTheOthersLongWork) {
    // A pool full of long work holds up none of the others.
    const std::vector<Workers::Pool> pools = {Workers::engine, Workers::reading, Workers::writing};
    for (Workers::Pool full : pools) {
        Held held;
        const int threads = Workers::pool(full).maxThreadCount();
        for (int i = 0; i < threads; ++i) Workers::start(full, [&held] { held.enter(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.started == threads; }, 5000));
        for (Workers::Pool other : pools) {
            if (other == full) continue;
            QFuture<int> answer = Workers::run(other, [] { return 7; });
            EXPECT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, 1000)) << int(full) << " " << int(other);
        }
        EXPECT_TRUE(qtsPoolAnswers());
        held.letGo();
        Workers::waitForDone();
    }
}

}  // namespace
