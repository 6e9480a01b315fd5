#pragma once
// Files read for a window off the main thread: asked for there, read on the reading
// pool one read at a time in the order asked, each result handed back on the main
// thread in that order. A read holds nothing of its owner: once the queue is dropped
// or gone, the read out finishes on its own (or is left behind by the program's end)
// and its result reaches nobody.
#include "ui/Workers.hpp"

#include <QCoreApplication>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

template <typename Result>
class ReadQueue {
public:
    // Runs off the main thread; `dropped` is set once nobody wants the result, so that
    // a read of several files can stop between them. What it throws gives Result{}.
    using Read = std::function<Result(const std::atomic<bool>& dropped)>;

    explicit ReadQueue(std::function<void(Result)> land) : core_(std::make_shared<Core>()) {
        core_->land = std::move(land);
    }
    ~ReadQueue() { drop(); }
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;

    // Whether reads run on the reading pool (the default) or at once where they are asked.
    void setInline(bool inlined) { core_->inlined = inlined; }
    void add(Read read) {
        core_->waiting.push_back(std::move(read));
        next(core_);
    }
    // A read is out or waiting.
    bool busy() const { return core_->out || !core_->waiting.empty(); }
    // The reads out and waiting give nothing.
    void drop() {
        core_->waiting.clear();
        if (core_->dropped) core_->dropped->store(true);
        core_->dropped.reset();
        core_->out = false;
        ++core_->generation;
    }

private:
    // Shared with the continuations, so that one may outlive the queue it lands in.
    struct Core {
        std::function<void(Result)> land;
        bool inlined = false;
        std::deque<Read> waiting;
        bool out = false;
        int generation = 0;  // of the read out; a drop starts the next
        std::shared_ptr<std::atomic<bool>> dropped;
    };

    static Result guarded(const Read& read, const std::atomic<bool>& dropped) {
        try {
            return read(dropped);
        } catch (...) {
            return Result{};
        }
    }

    // Holds the core while it lands: the owner, and the queue with it, may go meanwhile.
    static void next(const std::shared_ptr<Core>& core) {
        while (!core->out && !core->waiting.empty()) {
            Read read = std::move(core->waiting.front());
            core->waiting.pop_front();
            if (core->inlined) {
                const std::atomic<bool> wanted{false};
                core->land(guarded(read, wanted));
                continue;
            }
            core->out = true;
            core->dropped = std::make_shared<std::atomic<bool>>(false);
            // Continued on the application, not on the owner, which may go meanwhile.
            Workers::run(Workers::reading, [read = std::move(read), dropped = core->dropped] {
                return guarded(read, *dropped);
            }).then(qApp, [weak = std::weak_ptr<Core>(core), generation = core->generation](Result result) {
                const std::shared_ptr<Core> core = weak.lock();
                if (!core || core->generation != generation) return;
                core->out = false;
                core->dropped.reset();
                core->land(std::move(result));
                next(core);
            });
        }
    }

    std::shared_ptr<Core> core_;
};
