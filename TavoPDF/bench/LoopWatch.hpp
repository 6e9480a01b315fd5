#pragma once
// Watching the event loop as the user feels it, for the benches that measure stalls:
// a probe timer fires every 10 ms on a loop that blocks for events as the
// application's does. QTest's waits sleep 10 ms between turns of the loop, and
// spinning it keeps a core busy that the application's workers would have had; a
// 10 ms probe would count either as the application's doing.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

struct LoopWatch {
    double worstStallMs = 0;       // the longest gap between two probes
    double worstBeforeDoneMs = 0;  // of it, until `done` first held
    double doneMs = -1;            // when it did; -1: not within the limit
};

inline constexpr int kProbeMs = 10;

// Runs `action` from the event loop, as a click or a menu command would, then runs
// the loop until `afterDoneMs` after `done` first held (it is asked at each probe),
// or for `limitMs` in all.
inline LoopWatch watchLoop(const std::function<void()>& action, const std::function<bool()>& done, double afterDoneMs,
                           double limitMs) {
    LoopWatch watch;
    QEventLoop loop;
    QElapsedTimer clock;
    double lastTick = 0;
    auto tick = [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        watch.worstStallMs = std::max(watch.worstStallMs, now - lastTick);
        if (watch.doneMs < 0) watch.worstBeforeDoneMs = std::max(watch.worstBeforeDoneMs, now - lastTick);
        lastTick = now;
        return now;
    };
    QTimer ending;
    ending.setSingleShot(true);
    ending.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ending, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer probe;
    probe.setInterval(kProbeMs);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double now = tick();
        if (watch.doneMs < 0 && done()) {
            watch.doneMs = now;
            ending.start(int(afterDoneMs));
        }
    });
    clock.start();
    probe.start();
    ending.start(int(limitMs));
    QTimer::singleShot(0, &loop, action);
    loop.exec();
    tick();  // the gap since the last probe counts too
    return watch;
}

}  // namespace bench
