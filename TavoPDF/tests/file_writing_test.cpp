// Writing the files the program keeps: a file is whole under its name or not there
// at all, also when the disk refuses it or the writer dies halfway through, and a
// refusal says why.
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

namespace {

// Files may grow to `bytes` only, as on a disk about to be full: a write past it
// fails ("File too large") instead of ending the process.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit limit{bytes, before_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, signal_);
    }

private:
    rlimit before_{};
    void (*signal_)(int) = nullptr;
};

// What the folder holds, but for the libraries' lock files, which are no part of a
// file (a lock its writer left is found stale by the next).
QStringList entries(const QString& folder) {
    QStringList all =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    all.removeIf([](const QString& name) { return name.endsWith(".lock"); });
    return all;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void keep(const QString& path) {
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("old");
}

struct Write {
    const char* what;
    std::function<void(const QString& folder, const QByteArray& bytes)> write;
};

// Each writer, into a folder that holds kept.pdf.
const Write writes[] = {
    {"replacing a file",
     [](const QString& f, const QByteArray& b) { FileWriting::writeReplacing(f + "/kept.pdf", b); }},
    {"a new file in its place",
     [](const QString& f, const QByteArray& b) { FileWriting::writeReplacing(f + "/new.pdf", b); }},
    {"a file beside one of its name",
     [](const QString& f, const QByteArray& b) { FileWriting::writeUnused(f + "/kept.pdf", b); }},
    {"a library file under its name only",
     [](const QString& f, const QByteArray& b) { SharedFolder::writeNew(b, f + "/new.pdf"); }},
};

}  // namespace

TEST(FileWriting, ARefusedWriteSaysWhyAndLeavesTheFolderAsItWas) {
    const QByteArray big(64 * 1024, 'x');
    const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG)) + ".";
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        QTemporaryDir dir;
        ASSERT_NO_FATAL_FAILURE(keep(dir.filePath("kept.pdf")));
        try {
            const SizeLimit limit(4096);
            w.write(dir.path(), big);
            ADD_FAILURE() << "written";
        } catch (const FileError& error) {
            EXPECT_TRUE(error.description().endsWith(" couldn't be saved. " + reason))
                << error.description().toStdString();
        }
        EXPECT_EQ(entries(dir.path()), QStringList{"kept.pdf"});
        EXPECT_EQ(contents(dir.filePath("kept.pdf")), "old");
    }
}

// A writer that dies in the middle of a file (here ended by the system as the file
// outgrows its limit, as kill -9 ends one) leaves nothing of it, neither under its
// name nor under a hidden one.
TEST(FileWriting, AWriterKilledHalfwayLeavesNothingOfTheFile) {
    const QByteArray big(1024 * 1024, 'x');
    for (const Write& w : writes) {
        SCOPED_TRACE(w.what);
        QTemporaryDir dir;
        ASSERT_NO_FATAL_FAILURE(keep(dir.filePath("kept.pdf")));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const rlimit limit{64 * 1024, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_DFL);
            try {
                w.write(dir.path(), big);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        EXPECT_EQ(entries(dir.path()), QStringList{"kept.pdf"});
        EXPECT_EQ(contents(dir.filePath("kept.pdf")), "old");
    }
}
