#include "tools/PageExport.hpp"

#include "library/SharedFolder.hpp"
#include "session/CoreBridge.hpp"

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

const std::vector<PageExport::Format>& PageExport::allFormats() {
    static const std::vector<Format> all{Format::png, Format::jpeg, Format::text, Format::word};
    return all;
}

QString PageExport::rawValue(Format format) {
    switch (format) {
    case Format::png: return QStringLiteral("PNG");
    case Format::jpeg: return QStringLiteral("JPEG");
    case Format::text: return QStringLiteral("Text");
    case Format::word: return QStringLiteral("Word");
    }
    return {};
}

std::optional<PageExport::Format> PageExport::formatFrom(const QString& raw) {
    for (Format format : allFormats())
        if (rawValue(format) == raw) return format;
    return std::nullopt;
}

QString PageExport::extension(Format format) {
    switch (format) {
    case Format::png: return QStringLiteral("png");
    case Format::jpeg: return QStringLiteral("jpg");
    case Format::text: return QStringLiteral("txt");
    case Format::word: return QStringLiteral("docx");
    }
    return {};
}

QString PageExport::nameFilter(Format format) {
    switch (format) {
    case Format::png: return QStringLiteral("PNG image (*.png)");
    case Format::jpeg: return QStringLiteral("JPEG image (*.jpg *.jpeg)");
    case Format::text: return QStringLiteral("Plain text (*.txt)");
    case Format::word: return QStringLiteral("Word document (*.docx)");
    }
    return {};
}

QString PageExport::fileName(qint64 page, qint64 pageCount) const {
    const QString number = QString::number(page + 1);
    const qsizetype width = QString::number(pageCount).size();
    return name + QStringLiteral(" page ") + QString(std::max<qsizetype>(0, width - number.size()), QLatin1Char('0')) +
           number + QLatin1Char('.') + extension(format);
}

QString PageExport::singleFileName() const {
    // A picture's number is padded to its own width, that is never.
    if (isPicture(format)) return fileName(pages.front(), pages.front() + 1);
    return name + QLatin1Char('.') + extension(format);
}

QStringList PageExport::run(const QString& to, qint64 pageCount, const std::function<void(int)>& progress,
                            const std::function<bool()>& cancelled) const {
    QStringList written;
    switch (format) {
    case Format::png:
    case Format::jpeg: {
        const std::optional<int> quality = format == Format::jpeg ? std::optional<int>(85) : std::nullopt;
        for (qint64 page : pages) {
            if (cancelled()) break;
            const QByteArray picture =
                CoreBridge::engine().exportPageImage(data, CoreBridge::coreIndex(page), float(dpi), quality);
            // The one file is where the save dialog said; a folder's files never replace one.
            if (pages.size() == 1) {
                writeReplacing(to, picture);
                written << to;
            } else {
                written << writeUnused(QDir(to).filePath(fileName(page, pageCount)), picture);
            }
            progress(int(written.size()));
        }
        return written;
    }
    case Format::text: {
        const QStringList texts = CoreBridge::pageTexts(data, pages);
        progress(int(pages.size()));
        writeReplacing(to, texts.join(QStringLiteral("\n\f\n")).toUtf8());
        return {to};
    }
    case Format::word: {
        const QByteArray document = CoreBridge::wordDocument(data, pages);
        writeReplacing(to, document);
        progress(int(pages.size()));
        return {to};
    }
    }
    return written;
}

QString PageExport::unused(const QString& path) {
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

void PageExport::writeReplacing(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw FileError(cannotSave(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(cannotSave(path, reason));
    }
    if (!file.commit()) throw FileError(cannotSave(path, file.errorString()));
}

QString PageExport::writeUnused(const QString& path, const QByteArray& bytes) {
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
