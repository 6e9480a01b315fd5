#include "ui/FileWriting.hpp"

#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString cannotSave(const QString& path, const QString& reason) {
    return QStringLiteral("The file “%1” couldn't be saved. %2").arg(QFileInfo(path).fileName(), reason);
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.'); }

// The name without its last extension, and that extension ("" when there is none;
// a leading dot alone makes no extension).
std::pair<QString, QString> splitExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {fileName, QString()};
    return {fileName.left(dot), fileName.mid(dot + 1)};
}

bool writeAll(int fd, const QByteArray& bytes) {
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

// Creates `path` exclusively and writes the bytes into it; false when the name is
// taken. Failures name the file as `shown`.
bool writeExclusively(const QString& path, const QByteArray& bytes, const QString& shown) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw FileError(cannotSave(shown, systemReason(errno)));
    }
    const bool ok = writeAll(fd, bytes);
    const int error = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(native.constData());
        throw FileError(cannotSave(shown, systemReason(ok ? errno : error)));
    }
    return true;
}

}  // namespace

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw FileError(cannotSave(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(cannotSave(path, reason));
    }
    if (!file.commit()) throw FileError(cannotSave(path, file.errorString()));
}

QString FileWriting::writeUnused(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    // Written whole under a hidden name, then renamed without replacing, so the file
    // is never seen half written and never takes the place of another.
    const QString temporary =
        QDir(folder).filePath(QStringLiteral(".tavo-") + QUuid::createUuid().toString(QUuid::Id128) +
                              QStringLiteral(".part"));
    writeExclusively(temporary, bytes, unused(path));
    const QByteArray from = QFile::encodeName(temporary);
    for (;;) {
        const QString target = unused(path);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                        RENAME_NOREPLACE) == 0)
            return target;
        const int error = errno;
        if (error == EEXIST) continue;  // taken since the name was chosen: the next one
        ::unlink(from.constData());
        // A file system that cannot rename so: the file is made exclusively in place.
        if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
            for (QString direct = unused(path);; direct = unused(path))
                if (writeExclusively(direct, bytes, direct)) return direct;
        }
        throw FileError(cannotSave(target, systemReason(error)));
    }
}
