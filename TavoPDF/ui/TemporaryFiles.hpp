#pragma once
// Where the program keeps what must not outlive it: private folders in the system's
// temporary folder for files that other programs read (the Pages conversion), and
// copies in memory for what only this process reads (a decrypted document handed
// to the engine by path). A folder's name says which process made it, so a new
// start removes the folders of sessions that ended without removing them (a crash,
// a kill).
#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

// A private folder (mode 0700) "TavoPDF-<pid>-<start>-<uuid>" in the temporary
// folder, removed with everything in it when the object goes away, and by
// Workers::leave when the program ends first.
class TemporaryFolder {
public:
    TemporaryFolder();  // throws std::runtime_error when it cannot be made
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

// Bytes in memory that the engine opens by path ("/proc/self/fd/N"), as long as
// the object lives; nothing of them is ever on the disk, so nothing outlives the
// process.
class MemoryFile {
public:
    explicit MemoryFile(const QByteArray& bytes);  // throws FileError
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const QString& path() const { return path_; }

private:
    int fd_ = -1;
    QString path_;
};

// Memory files kept together, added from any thread, as long as their holder lives.
class MemoryFiles {
public:
    // The new file's path; throws FileError.
    QString add(const QByteArray& bytes);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<MemoryFile>> files_;
};

namespace TemporaryFiles {

// Removes this user's folders of the program in `folder` (the temporary folder)
// whose process has ended, and those of builds that did not name their process.
// Folders of running processes, of other users, and links are left alone.
void removeLeftovers(const QString& folder);
void removeLeftovers();

}  // namespace TemporaryFiles
