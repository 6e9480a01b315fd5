#pragma once
// Runs the slow part of each document change (engine calls, parsing the new
// version) on a worker thread while the main thread keeps painting and scrolling.
// Changes land on the main thread one at a time, in the order they were asked for;
// each starts on the bytes its predecessor left. While any change is under way,
// input that could start another change or close a window is held back and then
// delivered in its order, and after a short while a busy cursor shows.
#include "session/CoreBridge.hpp"

#include <QEvent>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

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

    // Queues the change and returns once it has landed (or was dropped), running
    // the main thread's events meanwhile. Without an application, or off the main
    // thread, the change runs there and then.
    void runAndWait(Change change);
    // Queues the change; nothing waits for it.
    void queue(Change change);
    // Lands every queued change of the owner (or every change) now, without running
    // events; with drop, the owner's changes are abandoned instead.
    void finish(const QObject* owner = nullptr, bool drop = false);
    // Whether a change of the owner (or any change) is queued or under way.
    bool hasChanges(const QObject* owner = nullptr) const;
    bool isBusy() const { return !queue_.empty() || running_; }
    bool busyIndicatorShown() const { return cursorShown_; }
    static constexpr int kBusyIndicatorDelayMs = 300;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Job;
    EditRunner();
    void enqueue(const std::shared_ptr<Job>& job);
    void startNext();
    void landRunning(quint64 serial);
    void busyChanged();
    bool holdsBack(QObject* receiver, QEvent* event) const;
    void releaseHeld();
    void replay(QObject* receiver, QEvent* event);

    QThreadPool pool_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    QFuture<void> worker_;
    quint64 serial_ = 0;
    int waiting_ = 0;  // runAndWait calls on the stack
    bool filtering_ = false;
    QPointer<QWidget> modalBefore_;  // the modal window when changes began
    struct Held {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    std::vector<Held> held_;
    QTimer busyTimer_;
    bool cursorShown_ = false;
};
