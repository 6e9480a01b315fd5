/*
 * Turns a document into PDF bytes by running LibreOffice as a child process. pdf() checks the
 * converter and the input, gives the child a temporary folder for its profile and output, waits
 * for it under a limit, then reads the file it made. The result counts only if DisplayDocument can
 * open it. Trouble with the conversion leaves as a Failure carrying the sentence for the user, an
 * unreadable input as a plain runtime_error.
 */
#include "tools/PagesConverter.hpp"

#include "display/DisplayDocument.hpp"
#include "ui/TemporaryFiles.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace PagesConverter {

// what() hands out a bare pointer, so the text is made here once and kept as a member as long as
// the exception lives.
Failure::Failure(Kind kind, QString message) : kind(kind), message(std::move(message)) {
    text_ = description().toUtf8();
}

QString Failure::description() const {
    switch (kind) {
    case Kind::noConverter:
        return QStringLiteral("Opening a Pages document needs LibreOffice Writer, which isn't on this computer. "
                              "Install it (the package libreoffice-writer) and open the document again, or ask "
                              "whoever sent it for a PDF.");
    case Kind::timedOut:
        return QStringLiteral("LibreOffice didn't finish making the PDF. Try again, or ask whoever sent the "
                              "document for a PDF.");
    case Kind::failed: return QStringLiteral("LibreOffice couldn't make a PDF of it. ") + message;
    }
    return {};
}

QString program() { return QStandardPaths::findExecutable(QStringLiteral("soffice")); }

QStringList arguments(const QString& input, const QString& outputFolder, const QString& profile) {
    // The profile goes in as a percent-encoded file URL, so a space in the path becomes %20.
    return {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded),
            QStringLiteral("--headless"),
            QStringLiteral("--norestore"),
            QStringLiteral("--convert-to"),
            QStringLiteral("pdf"),
            QStringLiteral("--outdir"),
            outputFolder,
            QFileInfo(input).absoluteFilePath()};
}

bool isPagesDocument(const QString& path) {
    // Only the part after the last dot counts, in either case: "a.b.PAGES" matches. The file
    // itself is not opened.
    return QFileInfo(path).suffix().compare(QLatin1String("pages"), Qt::CaseInsensitive) == 0;
}

QByteArray pdf(const QString& input, const QString& converter, std::chrono::milliseconds limit) {
    if (converter.isEmpty()) throw Failure(Failure::Kind::noConverter);
    // Opened only to learn whether it can be read, so that the user gets the system's own reason
    // and not the converter's.
    QFile source(input);
    if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error(source.errorString().toStdString());
    source.close();
    // The profile and the output live in a folder of this user only (0700), gone
    // on every way out; a running LibreOffice of the user's is never touched.
    const TemporaryFolder folder;
    const QString output = QDir(folder.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(output);

    QProcess child;
    // Output is read as it comes, so a talkative converter never blocks on a full pipe.
    child.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray said;
    QObject::connect(&child, &QProcess::readyRead, [&] { said += child.readAll(); });
    child.start(converter, arguments(input, output, QDir(folder.path()).filePath(QStringLiteral("profile"))));
    if (!child.waitForStarted()) throw Failure(Failure::Kind::failed, child.errorString());
    if (!child.waitForFinished(int(limit.count()))) {
        // The child has to end before the folder it writes to is removed; this second wait uses
        // Qt's default limit of 30 seconds.
        child.kill();
        child.waitForFinished();
        throw Failure(Failure::Kind::timedOut);
    }
    said += child.readAll();
    const QString text = QString::fromUtf8(said).trimmed();
    // The last line of the output becomes the reason. The text was trimmed first, otherwise a
    // closing newline would make that line empty.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw Failure(Failure::Kind::failed, text.section(QLatin1Char('\n'), -1).trimmed());

    // The output carries the input's name with only the last suffix replaced: Report.v2.pages
    // gives Report.v2.pdf.
    QFile made(QDir(output).filePath(QFileInfo(input).completeBaseName() + QStringLiteral(".pdf")));
    QByteArray bytes;
    if (made.open(QIODevice::ReadOnly)) bytes = made.readAll();
    // The converter says nothing and writes nothing for a file it cannot import.
    if (bytes.isEmpty() || !DisplayDocument::display(bytes)) throw Failure(Failure::Kind::failed, QStringLiteral("It made no PDF."));
    return bytes;
}

}  // namespace PagesConverter
