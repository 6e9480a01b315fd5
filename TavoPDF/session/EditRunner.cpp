#include "session/EditRunner.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

// QtGui's own way (as its test library uses it) to try a key press as a shortcut.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* receiver, ulong timestamp, int key,
                                               Qt::KeyboardModifiers modifiers, const QString& text, bool autorepeat,
                                               ushort count);

namespace {

EditRunner* instance = nullptr;

const QEvent::Type replayType = QEvent::Type(QEvent::registerEventType());

// An input event held back while changes ran, delivered once they have landed.
class ReplayEvent : public QEvent {
public:
    ReplayEvent(QPointer<QObject> receiver, std::unique_ptr<QEvent> event)
        : QEvent(replayType), receiver(std::move(receiver)), event(std::move(event)) {}
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
};

bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool within(const QWidget* widget, const QWidget* container) {
    return container && (widget == container || container->isAncestorOf(widget));
}

}  // namespace

struct EditRunner::Job {
    Change change;
    bool owned = false;
    quint64 serial = 0;
    bool dropped = false;
    bool done = false;
    std::exception_ptr failure;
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
    // Quitting waits for what is under way and lands it.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { finish(); });
}

void EditRunner::runAndWait(Change change) {
    auto job = std::make_shared<Job>();
    job->owned = !change.owner.isNull();
    job->change = std::move(change);
    if (!onMainThread()) {
        std::function<void()> work = job->change.start ? job->change.start() : nullptr;
        try {
            if (work) work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        if (job->change.land) job->change.land(job->failure);
        return;
    }
    enqueue(job);
    ++waiting_;
    while (!job->done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    --waiting_;
    // Held input goes to the window after the caller has finished with the change.
    if (!waiting_ && !isBusy()) releaseHeld();
}

void EditRunner::queue(Change change) {
    auto job = std::make_shared<Job>();
    job->owned = !change.owner.isNull();
    job->change = std::move(change);
    enqueue(job);
}

void EditRunner::enqueue(const std::shared_ptr<Job>& job) {
    job->serial = ++serial_;
    queue_.push_back(job);
    busyChanged();
    startNext();
}

void EditRunner::startNext() {
    while (!running_ && !queue_.empty()) {
        std::shared_ptr<Job> job = queue_.front();
        queue_.pop_front();
        if (job->dropped || (job->owned && !job->change.owner)) {
            job->done = true;
            continue;
        }
        std::function<void()> work;
        try {
            if (job->change.start) work = job->change.start();
        } catch (...) {
            job->failure = std::current_exception();
        }
        if (!work) {
            if (job->change.land) job->change.land(job->failure);
            job->done = true;
            continue;
        }
        running_ = job;
        worker_ = QtConcurrent::run(&pool_, [this, job, work = std::move(work),
                                             copies = CoreBridge::TableCopies::take()] {
            {
                CoreBridge::TableCopies::Use use(copies);
                try {
                    work();
                } catch (...) {
                    job->failure = std::current_exception();
                }
            }
            QMetaObject::invokeMethod(this, [this, serial = job->serial] { landRunning(serial); }, Qt::QueuedConnection);
        });
    }
    busyChanged();
}

void EditRunner::landRunning(quint64 serial) {
    if (!running_ || running_->serial != serial) return;
    worker_.waitForFinished();
    const std::shared_ptr<Job> job = std::move(running_);
    running_.reset();
    worker_ = QFuture<void>();
    if (!job->dropped && !(job->owned && !job->change.owner) && job->change.land) job->change.land(job->failure);
    job->done = true;
    startNext();
}

void EditRunner::finish(const QObject* owner, bool drop) {
    if (drop) {
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->change.owner.data() != owner) {
                ++it;
                continue;
            }
            (*it)->dropped = (*it)->done = true;
            it = queue_.erase(it);
        }
        if (running_ && running_->change.owner.data() == owner) {
            running_->dropped = true;
            landRunning(running_->serial);
        }
        busyChanged();
        return;
    }
    while (hasChanges(owner)) {
        if (running_) landRunning(running_->serial);
        else startNext();
    }
}

bool EditRunner::hasChanges(const QObject* owner) const {
    if (!owner) return isBusy();
    if (running_ && running_->change.owner.data() == owner) return true;
    for (const auto& job : queue_)
        if (job->change.owner.data() == owner) return true;
    return false;
}

void EditRunner::busyChanged() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const bool busy = isBusy();
    if (busy && !filtering_) {
        filtering_ = true;
        modalBefore_ = QApplication::activeModalWidget();
        app->installEventFilter(this);
        busyTimer_.start();
    } else if (!busy && filtering_) {
        filtering_ = false;
        app->removeEventFilter(this);
        busyTimer_.stop();
        if (cursorShown_) QApplication::restoreOverrideCursor();
        cursorShown_ = false;
        if (!waiting_) releaseHeld();
    }
}

bool EditRunner::holdsBack(QObject* receiver, QEvent* event) const {
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Close: break;
    default: return false;
    }
    // Window-level copies of input pass on to the widgets, where they are held.
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget) return false;
    // A dialog that opened meanwhile (an alert, a password prompt) and menus take their input.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != modalBefore_ && within(widget, modal)) return false;
    if (within(widget, QApplication::activePopupWidget())) return false;
    if (type == QEvent::Close) return widget->isWindow() && qobject_cast<QMainWindow*>(widget);
    // Scrolling goes on; the wheel waits only over controls whose value it changes.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<const QScrollBar*>(w)) return false;
    if (type == QEvent::Wheel)
        return qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QComboBox*>(widget) ||
               qobject_cast<QAbstractSlider*>(widget);
    return true;
}

bool EditRunner::eventFilter(QObject* watched, QEvent* event) {
    if (!filtering_ || !holdsBack(watched, event)) return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken by the widget, so no shortcut fires now; the key press that follows
        // is held and tried as a shortcut when it is delivered.
        event->accept();
        return true;
    case QEvent::Close:
        event->ignore();
        break;
    default: event->accept();
    }
    // Of pointer moves in a row only the last one matters.
    if (event->type() == QEvent::MouseMove && !held_.empty() && held_.back().receiver == watched &&
        held_.back().event->type() == QEvent::MouseMove &&
        static_cast<QMouseEvent*>(held_.back().event.get())->buttons() == static_cast<QMouseEvent*>(event)->buttons())
        held_.pop_back();
    held_.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void EditRunner::releaseHeld() {
    std::vector<Held> held = std::move(held_);
    held_.clear();
    for (Held& h : held) QCoreApplication::postEvent(this, new ReplayEvent(h.receiver, std::move(h.event)));
}

bool EditRunner::event(QEvent* event) {
    if (event->type() != replayType) return QObject::event(event);
    auto* replayed = static_cast<ReplayEvent*>(event);
    if (!replayed->receiver) return true;
    if (isBusy()) {
        held_.push_back({replayed->receiver, std::move(replayed->event)});
        return true;
    }
    replay(replayed->receiver, replayed->event.get());
    return true;
}

void EditRunner::replay(QObject* receiver, QEvent* event) {
    if (event->type() == QEvent::Close) {
        if (auto* widget = qobject_cast<QWidget*>(receiver)) widget->close();
        return;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (qt_sendShortcutOverrideEvent(receiver, key->timestamp(), key->key(), key->modifiers(), key->text(),
                                         key->isAutoRepeat(), ushort(key->count())))
            return;
    }
    event->setAccepted(false);
    QCoreApplication::sendEvent(receiver, event);
}
