// Quit ends the program at once while a long layout runs: the layout only reads and
// is left behind; the document saved just before is whole, the settings are written
// and no temporary copy of a document stays. Drives tavopdf_quit_during_layout.
#include "display/DisplayDocument.hpp"
#include "support/app_fixtures.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Quit, EndsAtOnceDuringALongLayout) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString temporary = folder.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporary));
    const QString document = fixtures::writtenFile(folder.path(), "document.pdf", fixtures::makePdf(200));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary);
    environment.insert("XDG_DATA_HOME", folder.filePath("data"));
    const QString runtime = folder.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationDirPath() + "/tavopdf_quit_during_layout", {folder.path()});
    ASSERT_TRUE(program.waitForStarted(5000));

    QString copy;
    QByteArray said;
    QElapsedTimer sinceQuit;
    for (QElapsedTimer clock; !sinceQuit.isValid();) {
        if (!clock.isValid()) clock.start();
        ASSERT_LT(clock.elapsed(), 30000) << "never quit: " << said.toStdString();
        ASSERT_EQ(program.state(), QProcess::Running)
            << said.toStdString() << program.readAllStandardError().toStdString();
        program.waitForReadyRead(100);
        while (program.canReadLine()) {
            const QByteArray line = program.readLine().trimmed();
            said += line + '\n';
            if (line.startsWith("folder ")) copy = QString::fromLocal8Bit(line.mid(7));
            if (line == "quitting") sinceQuit.start();
        }
    }
    const bool ended = program.waitForFinished(2000);
    const qint64 took = sinceQuit.elapsed();
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "still running " << took << " ms after quitting";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // Saved whole, with the change made just before quitting.
    QFile saved(document);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const auto shown = DisplayDocument::display(saved.readAll());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pageCount(), 200);
    EXPECT_EQ(shown->pageRotation(0), 90);
    QProcess check;
    check.start("qpdf", {"--check", document});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();

    // The setting written as the event loop ended is in its file.
    QSettings settings(folder.filePath("settings/TavoPDFQuit/TavoPDFQuit.ini"), QSettings::IniFormat);
    EXPECT_EQ(settings.value("quit/lastWritten").toString(), "as it ended");
    // The copy the layout kept is gone, and nothing else is left in the temporary folder.
    ASSERT_FALSE(copy.isEmpty()) << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_TRUE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ").toStdString();
}

}  // namespace
