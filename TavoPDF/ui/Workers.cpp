#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>

#include <unistd.h>

namespace Workers {

namespace {

int cores() { return std::max(1, QThread::idealThreadCount()); }

struct Pools {
    // Engine calls mostly wait for the PDFium gate; a few threads, even on two cores,
    // so that a page operation or a marks read need not wait for a minutes-long layout.
    OwnPool engine{std::max(4, cores())};
    OwnPool reading{std::max(2, cores())};
    OwnPool writing{std::max(2, cores())};
};

// Never destroyed: the program's end either waits for the pools or leaves them.
Pools& pools() {
    static Pools* all = new Pools;
    return *all;
}

std::mutex foldersMutex;
std::set<QString>& folders() {
    static auto* all = new std::set<QString>;
    return *all;
}

}  // namespace

OwnPool& pool(Pool which) {
    switch (which) {
    case engine: return pools().engine;
    case reading: return pools().reading;
    case writing: return pools().writing;
    }
    throw std::logic_error("no such pool");
}

void start(OwnPool& on, std::function<void()> work) { on.threads_.start(std::move(work)); }

void start(Pool which, std::function<void()> work) { start(pool(which), std::move(work)); }

void waitForDone() {
    // Work may start more work as it ends: wait until all of them are idle at once.
    for (bool idle = false; !idle;) {
        for (Pool which : {engine, reading, writing}) pool(which).waitForDone();
        idle = readersIdle() && pool(writing).waitForDone(0);
    }
}

void waitForWriting() { pool(writing).waitForDone(); }

bool readersIdle() { return pool(engine).waitForDone(0) && pool(reading).waitForDone(0); }

void removeOnLeaving(const QString& folder) {
    std::lock_guard lock(foldersMutex);
    folders().insert(folder);
}

void keepOnLeaving(const QString& folder) {
    std::lock_guard lock(foldersMutex);
    folders().erase(folder);
}

void leave(int status) {
    if (QCoreApplication::instance()) QSettings().sync();
    {
        std::lock_guard lock(foldersMutex);
        for (const QString& folder : folders()) QDir(folder).removeRecursively();
    }
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace Workers
