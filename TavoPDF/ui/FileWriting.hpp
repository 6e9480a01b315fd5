#pragma once
// The file writing the document tools and the libraries share: a chosen file
// replaced atomically, and new files named so that they never replace one.
#include <QByteArray>
#include <QString>

namespace FileWriting {

// The path when nothing (file or folder) is there, else the first of "name 2.ext",
// "name 3.ext"… beside it that is free.
QString unused(const QString& path);
// Replaces the file whole: never seen half written. Throws FileError.
void writeReplacing(const QString& path, const QByteArray& bytes);
// Writes a new file at unused(path), created exclusively: a file that appears
// under the name meanwhile is never replaced, the next free name is taken.
// Returns the path written. Throws FileError.
QString writeUnused(const QString& path, const QByteArray& bytes);

}  // namespace FileWriting
