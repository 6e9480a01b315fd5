#pragma once
// The one way the application writes files it keeps (saved documents, exports,
// split parts, batch copies, the libraries): a file is written without a name,
// synced to the disk, and only then given its name, so a crash or a full disk
// never leaves a half-written file under its name (nor a hidden one, where the
// file system can write a file without a name). A failure says what the system
// said ("No space left on device.").
#include <QByteArray>
#include <QString>

namespace FileWriting {

// The path when nothing (file or folder) is there, else the first of "name 2.ext",
// "name 3.ext"… beside it that is free.
QString unused(const QString& path);
// Replaces the file whole, keeping its permissions; a symbolic link's target is
// replaced, not the link. Throws FileError.
void writeReplacing(const QString& path, const QByteArray& bytes);
// Creates the file under exactly that name, never replacing: false when the name
// is taken. Throws FileError.
bool writeNew(const QString& path, const QByteArray& bytes);
// Writes a new file at unused(path): a file that appears under the name meanwhile
// is never replaced, the next free name is taken. Returns the path written.
// Throws FileError.
QString writeUnused(const QString& path, const QByteArray& bytes);

// The system's words for an error number, as a sentence ("No space left on device.").
QString systemReason(int error);
// Writes every byte to the descriptor, going on after an interrupted write; false
// with errno set when the system refuses.
bool writeAll(int fd, const QByteArray& bytes);

}  // namespace FileWriting
