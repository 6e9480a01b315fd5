#pragma once
// The one way the application starts work off the main thread, and the pools it
// runs on. Long work never goes on Qt's global pool: Qt splits large paints and
// picture conversions over that pool and waits for the pieces on the main thread,
// so each long job there is a thread Qt's own short work no longer finds, and the
// window stops answering once they are as many as the cores.
//
// Pools an owner keeps for itself (the page view's renderer, the thumbnails, the
// search) are OwnPools: they start work only through here, and the types leave no
// way to hand Qt's global pool to either call.
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <utility>

namespace Workers {

enum Pool {
    // Engine calls: a layout, compression, page operations, Detect Fields, marks
    // read, previews made by the engine. Their PDFium parts take the gate one at a
    // time anyway; a few threads let a short call pass a long one.
    engine,
    // Reading and drawing for the windows: pictures of pages, the compose reads,
    // file hashes, text recognition.
    reading,
    // Work that writes files: export, split, batch. The program's end waits
    // for it (its owner asks the user first); the other pools only read, and what is
    // still out on them when the program ends is left behind.
    writing,
};

// A pool of threads with no way to start work on it but through run() and start()
// below. Owners that keep a pool for themselves (to clear what is queued, to wait for
// their own work as they go) keep one of these; Qt's global pool is not one, so no
// call here can reach it.
class OwnPool {
public:
    OwnPool() = default;
    explicit OwnPool(int threads) { threads_.setMaxThreadCount(threads); }
    OwnPool(const OwnPool&) = delete;
    OwnPool& operator=(const OwnPool&) = delete;

    void setMaxThreadCount(int threads) { threads_.setMaxThreadCount(threads); }
    int maxThreadCount() const { return threads_.maxThreadCount(); }
    // Drops what is queued and not yet begun.
    void clear() { threads_.clear(); }
    bool waitForDone(int msecs = -1) { return threads_.waitForDone(msecs); }

private:
    template <typename Work, typename... Args>
    friend auto run(OwnPool& on, Work&& work, Args&&... args);
    friend void start(OwnPool& on, std::function<void()> work);
    QThreadPool threads_;
};

OwnPool& pool(Pool which);

// Runs `work(args…)` on the pool; continuations (`.then(context, …)`) land where the
// caller says, inside `.then` itself when the work is over: set what they read first.
template <typename Work, typename... Args>
auto run(OwnPool& on, Work&& work, Args&&... args) {
    return QtConcurrent::run(&on.threads_, std::forward<Work>(work), std::forward<Args>(args)...);
}
template <typename Work, typename... Args>
auto run(Pool which, Work&& work, Args&&... args) {
    return run(pool(which), std::forward<Work>(work), std::forward<Args>(args)...);
}
// Without a future, for work that hands its result back itself.
void start(OwnPool& on, std::function<void()> work);
void start(Pool which, std::function<void()> work);

// Blocks until nothing runs or waits on the application's pools (tests, the command
// line, benches, and the program's end when nothing long is left).
void waitForDone();
// Blocks until the work that writes files has ended.
void waitForWriting();
// Whether nothing runs or waits on the pools that only read (engine, reading).
bool readersIdle();

// Folders that must not outlive the program even when it leaves work behind
// (decrypted copies of documents): removed by leave() when still there.
void removeOnLeaving(const QString& folder);
void keepOnLeaving(const QString& folder);
// Ends the process at once, leaving behind the work still out on the pools that
// only read, without running destructors: a long engine call may still hold PDFium,
// which static destructors would tear down under it. Settings are written, the
// folders above removed and the standard streams flushed first.
[[noreturn]] void leave(int status);

}  // namespace Workers
