#include "session/EditRunner.hpp"

#include "session/CoreBridge.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Every runner, and the steps waiting for all of them to be idle (main thread only).
std::vector<EditRunner*>& runners() {
    static std::vector<EditRunner*> all;
    return all;
}

std::vector<std::function<void()>>& waitingForAll() {
    static std::vector<std::function<void()>> steps;
    return steps;
}

// Each runner runs one change at a time; several documents' changes may run at once
// and meet only at the engine's gate.
Workers::OwnPool& editWorkers() {
    static auto* pool = new Workers::OwnPool(4);  // lives as long as the program: waited for instead
    return *pool;
}

}  // namespace

struct EditRunner::Job {
    Change change;
    quint64 serial = 0;
    std::exception_ptr failure;
};

EditRunner::EditRunner(QObject* parent) : QObject(parent), token_(std::make_shared<Token>(Token{this})) {
    indicatorTimer_.setSingleShot(true);
    indicatorTimer_.setInterval(kBusyIndicatorDelayMs);
    connect(&indicatorTimer_, &QTimer::timeout, this, [this] {
        if (!isBusy() || indicatorShown_) return;
        indicatorShown_ = true;
        emit busyIndicatorChanged(true);
    });
    runners().push_back(this);
    static const bool hooked = [] {
        // The program ends only after what is under way has landed.
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { finishAll(); });
        return true;
    }();
    (void)hooked;
}

EditRunner::~EditRunner() {
    token_.reset();
    // The work may call what its owner provided (a test's stand-in engine); windows
    // close only once their changes landed, so this rarely waits.
    worker_.waitForFinished();
    auto& all = runners();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    queue_.clear();
    running_.reset();
    // Whoever waits for every runner may go on now.
    if (onMainThread()) QMetaObject::invokeMethod(QCoreApplication::instance(), &runWaitingSteps, Qt::QueuedConnection);
}

void EditRunner::queue(Change change) {
    auto job = std::make_shared<Job>();
    job->change = std::move(change);
    if (!onMainThread()) {
        std::function<void()> work;
        try {
            if (job->change.start) work = job->change.start();
            if (work) work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        if (job->change.land) job->change.land(job->failure);
        return;
    }
    job->serial = ++serial_;
    queue_.push_back(job);
    startNext();
}

void EditRunner::after(std::function<void()> step) {
    queue({nullptr, [step = std::move(step)](std::exception_ptr) { step(); }, {}});
}

void EditRunner::startNext() {
    while (!running_ && !queue_.empty()) {
        std::shared_ptr<Job> job = queue_.front();
        queue_.pop_front();
        std::function<void()> work;
        try {
            if (job->change.start) work = job->change.start();
        } catch (...) {
            job->failure = std::current_exception();
        }
        if (job->failure) {
            // Refused before it ran, it still lands from the event loop as every
            // change does, never inside the call that asked for it: its report may be
            // modal, and the caller may be an input handler.
            running_ = job;
            landLater(job->serial);
            break;
        }
        if (!work) {
            // What follows may close the document, and this runner with it.
            if (!land(job)) return;
            continue;
        }
        running_ = job;
        emit runningChanged(job->change.name);
        worker_ = Workers::run(editWorkers(), [job, work = std::move(work), copies = CoreBridge::TableCopies::take(),
                                               token = std::weak_ptr<Token>(token_)] {
            {
                CoreBridge::TableCopies::Use use(copies);
                try {
                    work();
                } catch (...) {
                    job->failure = std::current_exception();
                }
            }
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app,
                    [token, serial = job->serial] {
                        if (const auto alive = token.lock()) alive->runner->landRunning(serial);
                    },
                    Qt::QueuedConnection);
        });
    }
    busyMayHaveChanged();
}

void EditRunner::landLater(quint64 serial) {
    QMetaObject::invokeMethod(this, [this, serial] { landRunning(serial); }, Qt::QueuedConnection);
}

void EditRunner::landRunning(quint64 serial) {
    if (!running_ || running_->serial != serial) return;
    worker_.waitForFinished();
    const std::shared_ptr<Job> job = std::move(running_);
    running_.reset();
    worker_ = QFuture<void>();
    if (!land(job)) return;
    startNext();
}

bool EditRunner::land(const std::shared_ptr<Job>& job) {
    // Landing may delete the runner (a document closed by what follows its change).
    const std::weak_ptr<Token> alive = token_;
    const quint64 outer = landing_;
    landing_ = job->serial;
    if (job->change.land) job->change.land(job->failure);
    if (alive.expired()) return false;
    landing_ = outer;
    return true;
}

void EditRunner::finish() {
    // A landing may take the runner with it: what is at its address then is not it.
    const std::weak_ptr<Token> alive = token_;
    while (!alive.expired() && isBusy()) {
        if (running_) landRunning(running_->serial);
        else startNext();
    }
}

void EditRunner::busyMayHaveChanged() {
    const bool busy = isBusy();
    if (busy == wasBusy_) return;
    wasBusy_ = busy;
    if (busy) {
        indicatorTimer_.start();
    } else {
        indicatorTimer_.stop();
        if (indicatorShown_) {
            indicatorShown_ = false;
            emit busyIndicatorChanged(false);
        }
    }
    emit busyChanged(busy);
    if (!busy) runWaitingSteps();
}

QString EditRunner::runningName() const { return running_ ? running_->change.name : QString(); }

bool EditRunner::anyBusy() {
    const auto& all = runners();
    return std::any_of(all.begin(), all.end(), [](const EditRunner* r) { return r->isBusy(); });
}

void EditRunner::afterAll(std::function<void()> step) {
    waitingForAll().push_back(std::move(step));
    runWaitingSteps();
}

void EditRunner::runWaitingSteps() {
    while (!waitingForAll().empty() && !anyBusy()) {
        const std::function<void()> step = waitingForAll().front();
        waitingForAll().erase(waitingForAll().begin());
        step();
    }
}

void EditRunner::finishAll() {
    while (anyBusy())
        for (EditRunner* runner : std::vector<EditRunner*>(runners())) {
            if (std::find(runners().begin(), runners().end(), runner) != runners().end()) runner->finish();
        }
}
