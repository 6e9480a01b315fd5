#pragma once
// Runs the slow part of each document change (engine calls, parsing the new
// version) on a worker thread while the main thread keeps handling input.
// Changes land on the main thread one at a time, in the order they were asked for;
// each starts on the bytes its predecessor left. Nothing waits for a change by
// running the event loop: what follows a change is queued behind it and runs when
// it lands. After a short while of work it asks for a busy indicator, which the
// shell shows as the busy cursor.
#include "session/CoreBridge.hpp"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

class EditRunner : public QObject {
    Q_OBJECT
public:
    static EditRunner& shared();

    struct Change {
        // The document (or other object) the change belongs to; when it goes, the
        // change is dropped.
        QPointer<QObject> owner;
        // On the main thread when its turn comes: the work for the worker thread
        // (which reads the engine tables as they were at that moment), or none.
        std::function<std::function<void()>()> start;
        // On the main thread once the work ended: null, or what it threw.
        std::function<void(std::exception_ptr failure)> land;
    };

    // Queues the change; nothing waits for it. Off the main thread, or without an
    // application, it runs there and then.
    void queue(Change change);
    // Runs the step once every change asked for before has landed: at once when
    // none is queued. Dropped when the owner (if one is given) goes first.
    void after(QObject* owner, std::function<void()> step);
    // Lands every queued change of the owner (or every change) now, blocking on the
    // worker without running events; with drop, the owner's changes are abandoned.
    void finish(const QObject* owner = nullptr, bool drop = false);
    // Lands changes in their order, blocking as finish() does, while `pending` holds.
    void landWhile(const std::function<bool()>& pending);
    // Whether a change of the owner (or any change) is queued or under way.
    bool hasChanges(const QObject* owner = nullptr) const;
    bool isBusy() const { return !queue_.empty() || running_; }
    bool busyIndicatorShown() const { return cursorShown_; }
    static constexpr int kBusyIndicatorDelayMs = 300;

signals:
    // True once work has gone on for kBusyIndicatorDelayMs, false when it ended.
    void busyIndicatorChanged(bool shown);

private:
    struct Job;
    EditRunner();
    void startNext();
    // From any thread: lands the running change from the main event loop.
    void landLater(quint64 serial);
    void landRunning(quint64 serial);
    void landOne();
    void busyChanged();

    QThreadPool pool_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    QFuture<void> worker_;
    quint64 serial_ = 0;
    bool wasBusy_ = false;
    QTimer busyTimer_;
    bool cursorShown_ = false;
};
