/*
 * Generates passwords and writes password-protected copies of the open document into a private
 * folder. A password is built by drawing random words and mapping each to a character without
 * bias. The model's methods at the end tie this together: they check the owner's rights, have the
 * engine encrypt the bytes, and save them in a fresh folder that replaces the earlier ones.
 */
#include "tools/ProtectedCopy.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/ToolsModel.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProtectedCopy {

namespace {

// Must equal the length of alphabet(), since indexOf() results are used to index it unchecked.
constexpr uint64_t kAlphabetSize = 31;
// 2^5 leaves 1 when divided by 31, and 64 = 5 × 12 + 4, so 2^64 leaves 2^4 = 16. Another alphabet
// size needs another value.
constexpr uint64_t kRejectBelow = 16;  // 2^64 mod 31

uint64_t randomWord() {
    uint64_t word = 0;
    auto* at = reinterpret_cast<unsigned char*>(&word);
    size_t filled = 0;
    while (filled < sizeof word) {
        // A call may give fewer bytes than asked or be interrupted by a signal; the loop goes on
        // from the bytes already filled.
        const ssize_t got = ::getrandom(at + filled, sizeof word - filled, 0);
        if (got > 0) filled += size_t(got);
        else if (errno != EINTR) throw std::runtime_error("The system's random source failed.");
    }
    return word;
}

QString failedFolder(const QString& reason) {
    return QStringLiteral("The folder for protected copies couldn't be made. %1").arg(reason);
}

}  // namespace

const QString& alphabet() {
    static const QString characters = QStringLiteral("abcdefghjkmnpqrstuvwxyz23456789");
    return characters;
}

std::optional<int> indexOf(uint64_t word) {
    // The high half of the 128-bit product is word × 31 / 2^64 rounded down, so 0 to 30. Word 2^63
    // gives 15; word 0 has a low half of 0 and is drawn again.
    const unsigned __int128 product = static_cast<unsigned __int128>(word) * kAlphabetSize;
    if (static_cast<uint64_t>(product) < kRejectBelow) return std::nullopt;
    return int(product >> 64);
}

QString newPassword() {
    QString password;
    for (int group = 0; group < 4; ++group) {
        if (group) password += QLatin1Char('-');
        for (int k = 0; k < 5; ++k) {
            std::optional<int> index;
            // Index 0 is a valid result: the loop tests whether there is an index, not its value.
            while (!(index = indexOf(randomWord()))) {
            }
            password += alphabet()[*index];
        }
    }
    return password;
}

QString baseFolder() {
    // The desktop's runtime folder is this user's alone; Qt makes it 0700 if it must.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("TavoPDF Protected Copies"));
}

QString newFolder() {
    const QString base = baseFolder();
    const QByteArray native = QFile::encodeName(base);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw FileError(failedFolder(QString::fromLocal8Bit(std::strerror(errno))));
    // Only a real folder of ours that nobody else may enter is ever emptied.
    struct stat info {};
    // lstat does not follow a link, so a link in the folder's place fails the directory test. The
    // mask 077 refuses any right for group or others: 0700 passes, 0750 does not.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        throw FileError(failedFolder(QStringLiteral("“%1” isn't a private folder.").arg(base)));
    QDir dir(base);
    for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(entry);
        // isDir() follows links, so a link to a folder is told apart here and only the link is
        // removed, not what it points to.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) QDir(path).removeRecursively();
        else QFile::remove(path);
    }
    const QString folder = dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw FileError(failedFolder(QString::fromLocal8Bit(std::strerror(errno))));
    return folder;
}

}  // namespace ProtectedCopy

// -- The model's protected copies

ToolsModel::ToolsModel(DocumentViewModel& session) : FeatureModel(session) {}

QString ToolsModel::protectedCopyName() const {
    return session().displayName() + QStringLiteral(" (protected).pdf");
}

std::optional<QByteArray> ToolsModel::protectedCopy(const QString& password) {
    if (!session().document() || session().document()->isLocked()) return std::nullopt;
    if (!session().requestOwnerAccess(
            QStringLiteral("Only the document's owner can send a copy with a new password.")))
        return std::nullopt;
    // Asked again because the document may have gone while owner access was being requested.
    if (!session().document()) return std::nullopt;
    // The open password serves as the owner's too; the copy allows everything.
    return CoreBridge::engine().protect(session().document()->data(), password, QString(), PDFPermissions::all());
}

std::optional<QString> ToolsModel::writeProtectedCopy(const QString& password) {
    // Made before newFolder() is called, so a refused request leaves the earlier copy in place.
    const std::optional<QByteArray> bytes = protectedCopy(password);
    if (!bytes) return std::nullopt;
    const QString path = QDir(ProtectedCopy::newFolder()).filePath(protectedCopyName());
    FileWriting::writeReplacing(path, *bytes);
    return path;
}
