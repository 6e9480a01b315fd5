#include "library/SignatureLibrary.hpp"

#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>

namespace {

// When the file was made; a file system that keeps no birth time gives the last
// change, which for these never-rewritten files is the same moment.
QDateTime createdAt(const QString& path) {
    const QFileInfo info(path);
    QDateTime at = info.birthTime();
    if (!at.isValid()) at = info.lastModified();
    return at;
}

std::vector<QString> paths(const std::vector<SavedSignature>& signatures) {
    std::vector<QString> out;
    for (const SavedSignature& s : signatures) out.push_back(s.url);
    return out;
}

}  // namespace

SignatureLibrary::SignatureLibrary(const QString& folder, bool useTrash, QObject* parent)
    : QObject(parent), folder_(folder), useTrash_(useTrash) {
    reload();
    if (qGuiApp)
        observer_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) reload();
        });
}

SignatureLibrary::~SignatureLibrary() { disconnect(observer_); }

SignatureLibrary& SignatureLibrary::shared() {
    static SignatureLibrary* library =
        new SignatureLibrary(SharedFolder::root() + QStringLiteral("/Signatures"), true, qApp);
    return *library;
}

void SignatureLibrary::reload() {
    const auto listing = SharedFolder::list(folder_, QStringLiteral("png"));
    struct Dated {
        QString path;
        QDateTime at;
    };
    std::vector<Dated> files;
    for (const QString& path : listing.ready) files.push_back({path, createdAt(path)});
    // An unknown date counts as earliest; files made in one millisecond go by name,
    // not in the order the folder happens to list them.
    std::sort(files.begin(), files.end(), [](const Dated& a, const Dated& b) {
        if (a.at.isValid() != b.at.isValid()) return !a.at.isValid();
        if (a.at != b.at) return a.at < b.at;
        return a.path < b.path;
    });
    std::vector<SavedSignature> loaded;
    for (const Dated& file : files) {
        const auto bytes = SharedFolder::read(file.path);
        if (!bytes) continue;
        QImage image = QImage::fromData(*bytes);
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) continue;
        loaded.push_back(SavedSignature{file.path, *bytes, std::move(image)});
    }
    if (paths(loaded) != paths(signatures_)) {
        signatures_ = std::move(loaded);
        emit signaturesChanged();
    }
    if (!listing.pending.isEmpty()) {
        QPointer<SignatureLibrary> self(this);
        SharedFolder::download(listing.pending, [self] {
            if (self) self->reload();
        });
    }
}

std::optional<SavedSignature> SignatureLibrary::add(const QByteArray& png, bool initials) {
    return add(png, initials, QDateTime::currentDateTime());
}

std::optional<SavedSignature> SignatureLibrary::add(const QByteArray& png, bool initials, const QDateTime& at) {
    // The format string's digits and dots are the same in every locale.
    const QString stem = (initials ? QStringLiteral("Initials ") : QStringLiteral("Signature ")) +
                         at.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    const QDir dir(folder_);
    QString written;
    for (int counter = 1;; ++counter) {
        const QString name = counter == 1 ? stem : stem + QLatin1Char(' ') + QString::number(counter);
        const QString candidate = dir.filePath(name + QStringLiteral(".png"));
        if (QFileInfo::exists(candidate) || SharedFolder::isPending(candidate)) continue;
        try {
            // Created exclusively: another running copy saving in the same second
            // keeps its file, and this one takes the next name.
            SharedFolder::writeNew(png, candidate);
        } catch (const FileError& error) {
            if (error.kind() == FileError::Kind::Exists) continue;
            throw;
        }
        written = candidate;
        break;
    }
    reload();
    const QString fileName = QFileInfo(written).fileName();
    for (const SavedSignature& signature : signatures_)
        if (QFileInfo(signature.url).fileName() == fileName) return signature;
    return std::nullopt;
}

void SignatureLibrary::remove(const SavedSignature& signature) {
    SharedFolder::remove(signature.url, useTrash_);
    reload();
}
