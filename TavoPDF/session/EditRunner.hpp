#pragma once
// Runs the slow part of each change of one document (engine calls, parsing the new
// version) on a worker thread while the main thread keeps handling input. Every
// document has a runner of its own: its changes land on the main thread one at a
// time, in the order they were asked for, each starting on the bytes its
// predecessor left; changes of different documents wait for each other only at the
// engine's gate. Nothing waits for a change by running the event loop: what follows
// a change is queued behind it and runs when it lands.
#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

class EditRunner : public QObject {
    Q_OBJECT
public:
    explicit EditRunner(QObject* parent = nullptr);
    // What is queued is dropped; work still running on a worker is waited for, and
    // nothing of it lands.
    ~EditRunner() override;

    struct Change {
        // On the main thread when its turn comes: the work for the worker thread (which
        // reads the engine tables as they were at that moment), or none.
        std::function<std::function<void()>()> start;
        // On the main thread once the work ended: null, or what it threw.
        std::function<void(std::exception_ptr failure)> land;
        // What the window's busy sign says while the work runs ("Rotate Clockwise").
        QString name;
    };

    // Queues the change; nothing waits for it. Off the main thread, or without an
    // application, it runs there and then.
    void queue(Change change);
    // Runs the step once every change asked for before has landed: at once when
    // none is queued.
    void after(std::function<void()> step);
    // Lands every queued change now, blocking on the worker without running events;
    // stops when a landing destroyed the runner.
    void finish();
    // Whether a change is queued or under way.
    bool isBusy() const { return !queue_.empty() || running_; }
    // Shown once a change has been under way for a short while.
    bool busyIndicatorShown() const { return indicatorShown_; }
    // The name of the work running now; empty when none runs or it has none.
    QString runningName() const;
    // Changes are numbered as they are asked for: the last one's number, and that of
    // the one landing now (0 outside a landing).
    quint64 lastAsked() const { return serial_; }
    quint64 landing() const { return landing_; }
    static constexpr int kBusyIndicatorDelayMs = 250;

    // Every document's runner.
    static bool anyBusy();
    // Runs the step once no runner has anything queued (at once when none has).
    static void afterAll(std::function<void()> step);
    static void finishAll();

signals:
    void busyChanged(bool busy);
    void busyIndicatorChanged(bool shown);
    // Other work began to run (its name, for the busy sign).
    void runningChanged(const QString& name);

private:
    struct Job;
    struct Token {
        EditRunner* runner;
    };
    void startNext();
    // From any thread: lands the running change from the main event loop.
    void landLater(quint64 serial);
    void landRunning(quint64 serial);
    void busyMayHaveChanged();
    // Lands the job; false when that took the runner with it.
    bool land(const std::shared_ptr<Job>& job);
    static void runWaitingSteps();

    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> running_;
    QFuture<void> worker_;
    quint64 serial_ = 0;
    quint64 landing_ = 0;
    bool wasBusy_ = false;
    QTimer indicatorTimer_;
    bool indicatorShown_ = false;
    // Checked on the main thread by what a worker posts back: gone with the runner.
    std::shared_ptr<Token> token_;
};
