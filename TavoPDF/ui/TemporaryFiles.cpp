#include "ui/TemporaryFiles.hpp"

#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/Workers.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace {

const QString kPrefix = QStringLiteral("TavoPDF-");

// When the process started (clock ticks after boot, from /proc), which tells it
// from a later process that was given the same number; none when it can't be read.
std::optional<qulonglong> startOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    // The name in parentheses may hold anything; the fields after it are plain.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line, the 20th after the name.
    if (fields.size() < 20) return std::nullopt;
    bool ok = false;
    const qulonglong start = fields[19].toULongLong(&ok);
    return ok ? std::optional(start) : std::nullopt;
}

bool running(qint64 pid, qulonglong start) {
    if (pid <= 0) return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
    const auto now = startOf(pid);
    return !now || start == 0 || *now == start;
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
    static const QString owner = [] {
        const qint64 pid = ::getpid();
        return QStringLiteral("%1-%2-").arg(pid).arg(startOf(pid).value_or(0));
    }();
    const QString path =
        QDir(QDir::tempPath()).filePath(kPrefix + owner + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Private from the start: the folder may hold decrypted copies of documents.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw std::runtime_error("Couldn't create a temporary folder. " +
                                 FileWriting::systemReason(errno).toStdString());
    path_ = path;
    Workers::removeOnLeaving(path_);
}

TemporaryFolder::~TemporaryFolder() {
    if (path_.isEmpty()) return;
    QDir(path_).removeRecursively();
    Workers::keepOnLeaving(path_);
}

MemoryFile::MemoryFile(const QByteArray& bytes) {
    fd_ = ::memfd_create("TavoPDF", MFD_CLOEXEC);
    auto fail = [this] {
        const QString reason = FileWriting::systemReason(errno);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw FileError(QStringLiteral("A copy in memory couldn't be made. ") + reason, FileError::Kind::Other, reason);
    };
    if (fd_ < 0 || !FileWriting::writeAll(fd_, bytes)) fail();
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

MemoryFile::~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
}

QString MemoryFiles::add(const QByteArray& bytes) {
    auto file = std::make_unique<MemoryFile>(bytes);
    const QString path = file->path();
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
    return path;
}

namespace TemporaryFiles {

void removeLeftovers(const QString& folder) {
    static const QRegularExpression owned(QStringLiteral("^TavoPDF-(\\d+)-(\\d+)-[0-9a-f-]{36}$"));
    // Earlier builds named no process: their folders belong to sessions gone by. Only
    // their uuid names are taken; a short name may well be a folder of the user's.
    static const QRegularExpression unowned(QStringLiteral("^TavoPDF-[0-9a-f-]{36}$"));
    const QDir dir(folder);
    for (const QString& name : dir.entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const QRegularExpressionMatch match = owned.match(name);
        const bool left = match.hasMatch() ? !running(match.captured(1).toLongLong(), match.captured(2).toULongLong())
                                           : unowned.match(name).hasMatch();
        if (left) QDir(path).removeRecursively();
    }
}

void removeLeftovers() { removeLeftovers(QDir::tempPath()); }

}  // namespace TemporaryFiles
