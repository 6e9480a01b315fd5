#include "session/EditRunner.hpp"

#include "ui/Workers.hpp"

#include <QApplication>
#include <QThread>

namespace {

EditRunner* instance = nullptr;

bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

struct EditRunner::Job {
    Change change;
    bool owned = false;
    quint64 serial = 0;
    bool dropped = false;
    std::exception_ptr failure;

    bool abandoned() const { return dropped || (owned && !change.owner); }
};

EditRunner& EditRunner::shared() {
    if (!instance) instance = new EditRunner;  // lives as long as the program
    return *instance;
}

EditRunner::EditRunner() {
    // One change at a time: each works on the bytes of the one before.
    pool_.setMaxThreadCount(1);
    busyTimer_.setSingleShot(true);
    busyTimer_.setInterval(kBusyIndicatorDelayMs);
    connect(&busyTimer_, &QTimer::timeout, this, [this] {
        if (!isBusy() || cursorShown_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        QApplication::setOverrideCursor(Qt::BusyCursor);
        cursorShown_ = true;
    });
    // The program ends only after what is under way has landed.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { finish(); });
}

void EditRunner::queue(Change change) {
    auto job = std::make_shared<Job>();
    job->owned = !change.owner.isNull();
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

void EditRunner::after(QObject* owner, std::function<void()> step) {
    queue({owner, nullptr, [step = std::move(step)](std::exception_ptr) { step(); }});
}

void EditRunner::startNext() {
    while (!running_ && !queue_.empty()) {
        std::shared_ptr<Job> job = queue_.front();
        queue_.pop_front();
        if (job->abandoned()) continue;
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
            if (job->change.land) job->change.land(nullptr);
            continue;
        }
        running_ = job;
        worker_ = Workers::run(pool_, [this, job, work = std::move(work), copies = CoreBridge::TableCopies::take()] {
            {
                CoreBridge::TableCopies::Use use(copies);
                try {
                    work();
                } catch (...) {
                    job->failure = std::current_exception();
                }
            }
            landLater(job->serial);
        });
    }
    busyChanged();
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
    if (!job->abandoned() && job->change.land) job->change.land(job->failure);
    startNext();
}

void EditRunner::landOne() {
    if (running_) landRunning(running_->serial);
    else startNext();
}

void EditRunner::finish(const QObject* owner, bool drop) {
    if (!drop) {
        landWhile([this, owner] { return hasChanges(owner); });
        return;
    }
    for (auto& job : queue_)
        if (job->change.owner.data() == owner) job->dropped = true;
    if (running_ && running_->change.owner.data() == owner) {
        running_->dropped = true;
        landRunning(running_->serial);
        return;
    }
    startNext();  // passes over the dropped ones
}

void EditRunner::landWhile(const std::function<bool()>& pending) {
    while (isBusy() && pending()) landOne();
}

bool EditRunner::hasChanges(const QObject* owner) const {
    if (!owner) return isBusy();
    auto mine = [owner](const std::shared_ptr<Job>& job) {
        return !job->dropped && job->change.owner.data() == owner;
    };
    if (running_ && mine(running_)) return true;
    for (const auto& job : queue_)
        if (mine(job)) return true;
    return false;
}

void EditRunner::busyChanged() {
    const bool busy = isBusy();
    if (busy == wasBusy_) return;
    wasBusy_ = busy;
    if (busy) {
        busyTimer_.start();
        return;
    }
    busyTimer_.stop();
    if (cursorShown_) QApplication::restoreOverrideCursor();
    cursorShown_ = false;
}
