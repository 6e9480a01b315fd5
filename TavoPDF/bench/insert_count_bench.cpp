// How long the window takes to learn how many pages a file to insert holds, as it
// asks for the insertion (read from the page tree, without PDFium), beside
// `qpdf --show-npages` on the same file. Each file also runs at twice its size (its
// pages twice over), and damaged (its last cross-reference offset wrong): the window
// does not count that one ("-1"), a worker does by rebuilding the cross-references
// (the "rebuilt" columns: how long a command asked meanwhile may wait for it). Run on
// demand, held to two cores as a user's machine:
//   taskset -c 0,1 tavopdf_insert_count_bench file.pdf...
#include "display/PageTree.hpp"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

// The file's pages twice over, written by QPDF.
QByteArray doubled(const QString& path) {
    QPDF in;
    in.processFile(path.toLocal8Bit().constData());
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper pages(out);
    for (int round = 0; round < 2; ++round)
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(in).getAllPages()) pages.addPage(page, false);
    QPDFWriter writer(out);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

// The bytes with the last cross-reference offset pointing into the header.
QByteArray damaged(QByteArray bytes) {
    const qsizetype at = bytes.lastIndexOf("startxref") + qsizetype(sizeof "startxref") - 1;
    return bytes.replace(at, bytes.indexOf("%%EOF", at) - at, "\n9\n");
}

// The best of five runs, in milliseconds.
template <class Work>
double best(Work work) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e6);
    }
    return fastest;
}

void report(const QString& name, const QString& path, const QByteArray& bytes) {
    std::optional<int> count, rebuilt;
    const double ours = best([&] { count = PageTree::pageCount(bytes); });
    const double rebuilding = best([&] { rebuilt = PageTree::pageCount(bytes, PageTree::Rebuild::allowed); });
    QString peerCount;
    const double peer = best([&] {
        QProcess qpdf;
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path});
        qpdf.waitForFinished(-1);
        peerCount = QString::fromLatin1(qpdf.readAllStandardOutput()).trimmed();
    });
    std::printf("%-36s %10lld %7d %10.1f %8d %10.1f %7s %10.1f\n", name.toLocal8Bit().constData(),
                qlonglong(bytes.size()), count.value_or(-1), ours, rebuilt.value_or(-1), rebuilding,
                peerCount.toLocal8Bit().constData(), peer);
}

// The file as it is, then damaged.
bool reportBoth(QTemporaryDir& folder, const QString& name, const QString& path, const QByteArray& bytes) {
    report(name, path, bytes);
    const QByteArray broken = damaged(bytes);
    const QString brokenPath = folder.filePath(QStringLiteral("damaged-") + name);
    QFile out(brokenPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(broken) != broken.size()) return false;
    out.close();
    report(QStringLiteral("damaged ") + name, brokenPath, broken);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir folder;
    std::printf("%-36s %10s %7s %10s %8s %10s %7s %10s\n", "file", "bytes", "pages", "ms", "rebuilt", "rebuilt ms",
                "qpdf", "qpdf ms");
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "can't read %s\n", argv[i]);
            return 1;
        }
        const QString name = QFileInfo(path).fileName();
        if (!reportBoth(folder, name, path, file.readAll())) return 1;
        const QByteArray twice = doubled(path);
        const QString twicePath = folder.filePath(QStringLiteral("twice-") + name);
        QFile out(twicePath);
        if (!out.open(QIODevice::WriteOnly) || out.write(twice) != twice.size()) return 1;
        out.close();
        if (!reportBoth(folder, QStringLiteral("twice-") + name, twicePath, twice)) return 1;
    }
    return 0;
}
