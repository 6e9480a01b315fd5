#pragma once
// Where the saved libraries (watermarks, signatures, stamps) live, and the one way
// to touch files there. The folder is local on this desktop: no sync service puts
// placeholders in it, so every file is ready and nothing waits for a download. Two
// running copies of the application may share it, so writes replace files whole
// and are serialised through a lock file beside their target.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <string>

// An error whose description the user reads after the caller's own sentence.
class DescribedError : public std::exception {
public:
    explicit DescribedError(QString description)
        : description_(std::move(description)), what_(description_.toStdString()) {}
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString description_;
    std::string what_;
};

// A failure of the libraries' own ("TavoPDF" domain, a small code).
class LibraryError : public DescribedError {
public:
    LibraryError(int code, QString description) : DescribedError(std::move(description)), code_(code) {}
    static QString domain() { return QStringLiteral("TavoPDF"); }
    int code() const { return code_; }

private:
    int code_;
};

// A file operation that failed; `reason` is what the system said, for callers
// that make their own sentence ("No space left on device.").
class FileError : public DescribedError {
public:
    enum class Kind { Other, Exists };
    explicit FileError(QString description, Kind kind = Kind::Other, QString reason = {})
        : DescribedError(std::move(description)), kind_(kind), reason_(std::move(reason)) {}
    Kind kind() const { return kind_; }
    const QString& reason() const { return reason_.isEmpty() ? description() : reason_; }

private:
    Kind kind_;
    QString reason_;
};

namespace SharedFolder {

// "TavoPDF" in the desktop's data folder, found afresh at each call; creates nothing.
QString root();

// The whole file, or none when it is missing or cannot be read.
std::optional<QByteArray> read(const QString& path);
// Creates the parent folders, then replaces the file whole (the old one stays intact
// on failure); throws FileError.
void write(const QByteArray& bytes, const QString& path);
// Like write(), but only when no file of that name exists yet: a name another
// running copy took meanwhile fails with FileError::Kind::Exists and is left alone.
void writeNew(const QByteArray& bytes, const QString& path);
// "The file “name” couldn't be saved." with the reason after it.
QString cannotSave(const QString& path, const QString& reason);
// To the desktop's trash when asked and possible, else deleted; reports nothing.
void remove(const QString& path, bool useTrash);

struct Listing {
    QStringList ready;
    QStringList pending;
};
// The folder's files whose extension, lower-cased, is `ext` (hidden ones left out),
// in the order the folder gives them; two empty lists when it cannot be read.
Listing list(const QString& folder, const QString& ext);

// Whether a file still waits for a sync service: never here.
bool isPending(const QString& path);
// Whether a path lies in a cloud drive: never here.
bool isInICloud(const QString& path);
// Asks for pending files; `then` runs on the main thread once for a call that has
// files not already asked for in the last 30 seconds, never for one that has none.
void download(const QStringList& paths, std::function<void()> then);

// Serialises changes of one file between threads and running copies of the
// application. Held again on the same thread for the same file it nests, so a
// library can hold it over a read-change-write that calls write().
class Lock {
public:
    explicit Lock(const QString& path);  // throws FileError when it can't be had in time
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    QString key_;
};

}  // namespace SharedFolder
