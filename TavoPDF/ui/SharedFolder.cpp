#include "ui/SharedFolder.hpp"
#include "ui/FileWriting.hpp"


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace SharedFolder {

namespace {

constexpr int kLockTimeoutMs = 10000;
constexpr int kDownloadHoldMs = 30000;

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

void makeParent(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    if (QDir().mkpath(parent)) return;
    throw FileError(QStringLiteral("The folder “%1” couldn't be made.").arg(QFileInfo(parent).fileName()));
}

// The lock file of a target: hidden beside it, so listings pass over it.
QString lockPath(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

// In-process holders of the lock files, so threads wait for each other and one
// thread may nest; QLockFile alone sees only other processes.
struct Held {
    std::unique_ptr<QLockFile> file;
    Qt::HANDLE thread = nullptr;
    int depth = 0;
};
std::mutex locksMutex;
std::condition_variable locksFreed;
std::map<QString, Held> locks;

std::mutex downloadingMutex;
std::set<QString> downloading;

}  // namespace

QString cannotSave(const QString& path, const QString& reason) {
    return QStringLiteral("The file “%1” couldn't be saved. %2").arg(fileName(path), reason);
}

QString root() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/TavoPDF");
}

std::optional<QByteArray> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

void write(const QByteArray& bytes, const QString& path) {
    makeParent(path);
    Lock lock(path);
    FileWriting::writeReplacing(path, bytes);
}

void writeNew(const QByteArray& bytes, const QString& path) {
    makeParent(path);
    Lock lock(path);
    // A file that appeared meanwhile is never replaced.
    if (!FileWriting::writeNew(path, bytes))
        throw FileError(QStringLiteral("A file named “%1” already exists.").arg(fileName(path)),
                        FileError::Kind::Exists);
}

void remove(const QString& path, bool useTrash) {
    if (useTrash && QFile::moveToTrash(path)) return;
    QFile::remove(path);
}

Listing list(const QString& folder, const QString& ext) {
    Listing listing;
    const QDir dir(folder);
    if (!dir.exists()) return listing;
    // Unsorted: the folder's own order. Hidden entries are skipped by name below.
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('.'))) continue;
        if (QFileInfo(name).suffix().toLower() != ext) continue;
        listing.ready.append(dir.filePath(name));
    }
    return listing;
}

bool isPending(const QString&) { return false; }

bool isInICloud(const QString&) { return false; }

void download(const QStringList& paths, std::function<void()> then) {
    QStringList fresh;
    {
        std::lock_guard<std::mutex> guard(downloadingMutex);
        for (const QString& path : paths)
            if (downloading.insert(path).second) fresh.append(path);
    }
    if (fresh.isEmpty()) return;
    // Nothing to fetch: every file is already here. The batch is held 30 seconds
    // after its callback, so a file that never arrives is not asked for in a loop.
    QCoreApplication* app = QCoreApplication::instance();
    QTimer::singleShot(0, app, [then = std::move(then), fresh, app] {
        if (then) then();
        QTimer::singleShot(kDownloadHoldMs, app, [fresh] {
            std::lock_guard<std::mutex> guard(downloadingMutex);
            for (const QString& path : fresh) downloading.erase(path);
        });
    });
}

Lock::Lock(const QString& path) : key_(QFileInfo(path).absoluteFilePath()) {
    makeParent(key_);
    const Qt::HANDLE me = QThread::currentThreadId();
    std::unique_lock<std::mutex> guard(locksMutex);
    locksFreed.wait(guard, [&] {
        auto found = locks.find(key_);
        return found == locks.end() || found->second.thread == me;
    });
    Held& held = locks[key_];
    if (held.depth > 0) {
        ++held.depth;
        return;
    }
    held.thread = me;
    held.depth = 1;
    guard.unlock();
    // Between running copies: the file lock, taken over when its holder has died.
    auto file = std::make_unique<QLockFile>(lockPath(key_));
    const bool locked = file->tryLock(kLockTimeoutMs);
    guard.lock();
    if (!locked) {
        locks.erase(key_);
        locksFreed.notify_all();
        throw FileError(cannotSave(path, QStringLiteral("Another copy of TavoPDF is using it.")));
    }
    locks[key_].file = std::move(file);
}

Lock::~Lock() {
    std::lock_guard<std::mutex> guard(locksMutex);
    auto found = locks.find(key_);
    if (found == locks.end()) return;
    if (--found->second.depth > 0) return;
    locks.erase(found);  // unlocks the file
    locksFreed.notify_all();
}

}  // namespace SharedFolder
