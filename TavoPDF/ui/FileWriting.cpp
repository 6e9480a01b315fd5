#include "ui/FileWriting.hpp"

#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// What the system refused, with its error number.
struct Fault {
    int error;
};

// The name without its last extension, and that extension ("" when there is none;
// a leading dot alone makes no extension).
std::pair<QString, QString> splitExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {fileName, QString()};
    return {fileName.left(dot), fileName.mid(dot + 1)};
}

QByteArray hiddenName(const QString& folder) {
    return QFile::encodeName(QDir(folder).filePath(
        QStringLiteral(".tavo-") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part")));
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The bytes in a new file of the folder, whole and on the disk, without a name yet;
// where the file system has no unnamed files, under a hidden one.
class Draft {
public:
    Draft(const QString& folder, const QByteArray& bytes, std::optional<mode_t> mode = std::nullopt) : folder_(folder) {
        const QByteArray native = QFile::encodeName(folder);
        fd_ = ::open(native.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            hidden_ = hiddenName(folder);
            fd_ = ::open(hidden_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        if (fd_ < 0) throw Fault{errno};
        if ((mode && ::fchmod(fd_, *mode) != 0) || !FileWriting::writeAll(fd_, bytes) || ::fsync(fd_) != 0) {
            const int error = errno;
            drop();
            throw Fault{error};
        }
    }
    ~Draft() { drop(); }
    Draft(const Draft&) = delete;
    Draft& operator=(const Draft&) = delete;

    // Gives the draft the name; false when the name is taken.
    bool name(const QString& path) {
        const QByteArray target = QFile::encodeName(path);
        if (!hidden_.isEmpty()) {
            if (::link(hidden_.constData(), target.constData()) == 0) return named();
            if (errno == EEXIST) return false;
            // No hard links here (a FAT stick): renamed only where nothing is.
            if (::renameat2(AT_FDCWD, hidden_.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
                hidden_.clear();
                return named();
            }
            if (errno == EEXIST) return false;
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw Fault{errno};
            if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return false;
            if (::rename(hidden_.constData(), target.constData()) != 0) throw Fault{errno};
            hidden_.clear();
            return named();
        }
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) return named();
        const int error = errno;
        if (error == EEXIST) return false;
        // Without /proc, the descriptor itself (which needs more rights).
        if (::linkat(fd_, "", AT_FDCWD, target.constData(), AT_EMPTY_PATH) == 0) return named();
        if (errno == EEXIST) return false;
        throw Fault{error};
    }
    // Gives the draft the name, replacing the file there.
    void replace(const QString& path) {
        if (hidden_.isEmpty()) {
            if (name(path)) return;
            // Something is there: named hidden beside it first, then moved over it.
            const QByteArray hidden = hiddenName(folder_);
            if (!name(QFile::decodeName(hidden))) throw Fault{EEXIST};
            hidden_ = hidden;
        }
        if (::rename(hidden_.constData(), QFile::encodeName(path).constData()) != 0) throw Fault{errno};
        hidden_.clear();
        named();
    }

private:
    bool named() {
        syncFolder(folder_);
        return true;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!hidden_.isEmpty()) ::unlink(hidden_.constData());
        hidden_.clear();
    }

    QString folder_;
    int fd_ = -1;
    QByteArray hidden_;  // the hidden name the draft has, if any
};

// Runs the write; a fault becomes a FileError that names the file.
template <typename Write>
auto failingAs(const QString& shown, Write write) {
    try {
        return write();
    } catch (const Fault& fault) {
        const QString reason = FileWriting::systemReason(fault.error);
        throw FileError(SharedFolder::cannotSave(shown, reason), FileError::Kind::Other, reason);
    }
}

}  // namespace

QString FileWriting::systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.'); }

bool FileWriting::writeAll(int fd, const QByteArray& bytes) {
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += written;
        left -= written;
    }
    return true;
}

QString FileWriting::unused(const QString& path) {
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    const QFileInfo info(path);
    const auto [base, ext] = splitExtension(info.fileName());
    const QDir folder = info.dir();
    for (qint64 n = 2;; ++n) {
        const QString candidate = folder.filePath(base + QLatin1Char(' ') + QString::number(n) +
                                                  (ext.isEmpty() ? QString() : QLatin1Char('.') + ext));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

void FileWriting::writeReplacing(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    QString target = info.absoluteFilePath();
    if (info.isSymLink()) target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    failingAs(path, [&] {
        struct stat existing {};
        std::optional<mode_t> mode;
        if (::stat(QFile::encodeName(target).constData(), &existing) == 0) mode = existing.st_mode & 07777;
        Draft draft(QFileInfo(target).absolutePath(), bytes, mode);
        draft.replace(target);
    });
}

bool FileWriting::writeNew(const QString& path, const QByteArray& bytes) {
    return failingAs(path, [&] {
        Draft draft(QFileInfo(path).absolutePath(), bytes);
        return draft.name(path);
    });
}

QString FileWriting::writeUnused(const QString& path, const QByteArray& bytes) {
    return failingAs(unused(path), [&] {
        Draft draft(QFileInfo(path).absolutePath(), bytes);
        for (;;) {
            // Taken since the name was chosen: the next one.
            const QString target = unused(path);
            if (draft.name(target)) return target;
        }
    });
}
