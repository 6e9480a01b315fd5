// What the program keeps in the temporary folder, and what a new start removes of
// what sessions that ended without tidying (a crash, a kill) left there.
#include "support/app_fixtures.hpp"
#include "ui/TemporaryFiles.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>
#include <functional>

namespace {

// The process's start, as /proc tells it (field 22 of its stat line).
QString startOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.readAll();
    return QString::fromLatin1(line.mid(line.lastIndexOf(')') + 2).split(' ').value(19));
}

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A folder as a session makes it, holding a copy of a document.
QString folderWithCopy(const QString& in, const QString& name) {
    const QString path = QDir(in).filePath(name);
    EXPECT_TRUE(QDir().mkdir(path));
    QFile copy(QDir(path).filePath("copy.pdf"));
    EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("%PDF-1.7 decrypted");
    return path;
}

}  // namespace

TEST(TemporaryFiles, ANewStartRemovesOnlyWhatEndedSessionsLeft) {
    const fixtures::OwnTemporaryFolder temporary;
    const QString here = temporary.path();

    // A session killed while it held a copy.
    QProcess killed;
    killed.start("sleep", {"60"});
    ASSERT_TRUE(killed.waitForStarted());
    const qint64 deadPid = killed.processId();
    const QString deadStart = startOf(deadPid);
    ASSERT_FALSE(deadStart.isEmpty());
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished());
    const QString dead = QStringLiteral("TavoPDF-%1-%2-").arg(deadPid).arg(deadStart);

    const auto ours = std::make_unique<TemporaryFolder>();
    QFile(QDir(ours->path()).filePath("copy.pdf")).open(QIODevice::WriteOnly);
    QTemporaryDir outside;
    const QString outsideCopy = folderWithCopy(outside.path(), "kept");

    struct Case {
        const char* what;
        std::function<QString()> make;  // the entry, made in the temporary folder
        bool kept;
    };
    const Case cases[] = {
        {"this session's folder", [&] { return ours->path(); }, true},
        {"a killed session's folder", [&] { return folderWithCopy(here, dead + uuid()); }, false},
        {"a folder whose process number a later process took",
         [&] { return folderWithCopy(here, QStringLiteral("TavoPDF-%1-1-").arg(::getpid()) + uuid()); }, false},
        {"an earlier build's folder", [&] { return folderWithCopy(here, "TavoPDF-" + uuid()); }, false},
        {"a folder of the user's with a short name", [&] { return folderWithCopy(here, "TavoPDF-master"); }, true},
        {"a link named as a killed session's folder",
         [&] {
             const QString link = QDir(here).filePath(dead + uuid());
             EXPECT_TRUE(QFile::link(outsideCopy, link));
             return link;
         },
         true},
        {"a file named as a killed session's folder",
         [&] {
             QFile file(QDir(here).filePath(dead + uuid()));
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             return file.fileName();
         },
         true},
        {"another program's folder", [&] { return folderWithCopy(here, "TavoPDFx-" + uuid()); }, true},
    };
    std::vector<QString> made;
    for (const Case& c : cases) made.push_back(c.make());
    // Another user's folder stays, whatever its name says (only root can make one).
    QString foreign;
    if (::geteuid() == 0) {
        foreign = folderWithCopy(here, dead + uuid());
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    TemporaryFiles::removeLeftovers(here);
    for (std::size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(QFileInfo(made[i]).exists() || QFileInfo(made[i]).isSymLink(), cases[i].kept) << cases[i].what;
    EXPECT_TRUE(QFile::exists(QDir(ours->path()).filePath("copy.pdf")));
    EXPECT_TRUE(QFile::exists(QDir(outsideCopy).filePath("copy.pdf")));
    if (!foreign.isEmpty()) EXPECT_TRUE(QFile::exists(QDir(foreign).filePath("copy.pdf")));
}
