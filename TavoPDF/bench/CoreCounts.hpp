#pragma once
// For the benches that say what a user on a small machine sees: the bench runs
// itself again held to two cores (`taskset -c 0,1`), then on all cores, and each run
// prints its own tables.
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cstdio>

namespace bench {

// Set in the runs the bench starts of itself, to what they are held to.
inline constexpr char kCoreCountRun[] = "TAVOPDF_BENCH_CORES";

// Whether this process is one of those runs, rather than the one that starts them.
inline bool isCoreCountRun() { return qEnvironmentVariableIsSet(kCoreCountRun); }

// Runs the bench with the same arguments held to two cores, then on all cores, one
// after the other; nonzero when a run failed.
inline int runOnTwoCoresAndAll(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    int status = 0;
    for (const bool two : {true, false}) {
        if (two && taskset.isEmpty()) {
            std::printf("taskset is missing (util-linux): no run held to two cores\n");
            continue;
        }
        const QString label = two ? QStringLiteral("held to two cores (taskset -c 0,1)")
                                  : QStringLiteral("on all %1 cores").arg(QThread::idealThreadCount());
        std::printf("\n## %s\n\n", qPrintable(label));
        std::fflush(stdout);
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCoreCountRun), label);
        run.setProcessEnvironment(environment);
        const QString self = QCoreApplication::applicationFilePath();
        if (two) run.start(taskset, QStringList{QStringLiteral("-c"), QStringLiteral("0,1"), self} + arguments);
        else run.start(self, arguments);
        if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            std::printf("the run %s failed\n", qPrintable(label));
            status = 1;
        }
    }
    return status;
}

}  // namespace bench
