/*
 * Carries out an export job: run() renders or extracts the job's pages through the copied engine
 * functions and writes the results to disk. Pictures are made and written one page at a time, so
 * progress and cancelling work between pages, while text and Word output is produced for all pages
 * in one call and written as a single file. The naming functions supply the file names for a
 * folder of pictures and the name to offer for a single file.
 */
#include "tools/PageExport.hpp"

#include "session/CoreBridge.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/FileWriting.hpp"

#include <QDir>

const std::vector<PageExport::Format>& PageExport::allFormats() {
    static const std::vector<Format> all{Format::png, Format::jpeg, Format::text, Format::word};
    return all;
}

QString PageExport::rawValue(Format format) {
    switch (format) {
    case Format::png: return QStringLiteral("PNG");
    case Format::jpeg: return QStringLiteral("JPEG");
    case Format::text: return QStringLiteral("Text");
    case Format::word: return QStringLiteral("Word");
    }
    return {};
}

// The match is exact, including case: "JPEG" is found, while "jpeg" or an empty string gives
// nullopt.
std::optional<PageExport::Format> PageExport::formatFrom(const QString& raw) {
    for (Format format : allFormats())
        if (rawValue(format) == raw) return format;
    return std::nullopt;
}

QString PageExport::extension(Format format) {
    switch (format) {
    case Format::png: return QStringLiteral("png");
    case Format::jpeg: return QStringLiteral("jpg");
    case Format::text: return QStringLiteral("txt");
    case Format::word: return QStringLiteral("docx");
    }
    return {};
}

QString PageExport::nameFilter(Format format) {
    switch (format) {
    case Format::png: return QStringLiteral("PNG image (*.png)");
    case Format::jpeg: return QStringLiteral("JPEG image (*.jpg *.jpeg)");
    case Format::text: return QStringLiteral("Plain text (*.txt)");
    case Format::word: return QStringLiteral("Word document (*.docx)");
    }
    return {};
}

// Page 4 of 120 has the number "5" and a width of 3, so two zeros are added: "page 005". The names
// of one export then also sort correctly as plain text. The max keeps the padding from going
// negative when the number is wider than the count.
QString PageExport::fileName(qint64 page, qint64 pageCount) const {
    const QString number = QString::number(page + 1);
    const qsizetype width = QString::number(pageCount).size();
    return name + QStringLiteral(" page ") + QString(std::max<qsizetype>(0, width - number.size()), QLatin1Char('0')) +
           number + QLatin1Char('.') + extension(format);
}

// A picture job must have at least one page here, because front() of an empty list is undefined.
QString PageExport::singleFileName() const {
    // A picture's number is padded to its own width, that is never.
    if (isPicture(format)) return fileName(pages.front(), pages.front() + 1);
    return name + QLatin1Char('.') + extension(format);
}

QStringList PageExport::run(const QString& to, qint64 pageCount, const std::function<void(int)>& progress,
                            const std::function<bool()>& cancelled) const {
    QStringList written;
    switch (format) {
    case Format::png:
    case Format::jpeg: {
        // Only JPEG has a quality; PNG passes nullopt.
        const std::optional<int> quality = format == Format::jpeg ? std::optional<int>(85) : std::nullopt;
        for (qint64 page : pages) {
            if (cancelled()) break;
            const QByteArray picture = exportPageImage(data, CoreBridge::coreIndex(page), float(dpi), quality);
            // The one file is where the save dialog said; a folder's files never replace one.
            if (pages.size() == 1) {
                // The choice between file and folder follows the number of pages, as in
                // makesOneFile(); the two must agree, or `to` would be taken for the wrong kind of
                // path.
                FileWriting::writeReplacing(to, picture);
                written << to;
            } else {
                written << FileWriting::writeUnused(QDir(to).filePath(fileName(page, pageCount)), picture);
            }
            // Each finished page adds one entry to written, so its size is the number of pages
            // done.
            progress(int(written.size()));
        }
        return written;
    }
    case Format::text: {
        const QStringList texts = pageTexts(data, CoreBridge::coreIndices(pages));
        progress(int(pages.size()));
        // The separator stands only between pages: three pages get two form feeds, and a single
        // page gets none.
        FileWriting::writeReplacing(to, texts.join(QStringLiteral("\n\f\n")).toUtf8());
        return {to};
    }
    case Format::word: {
        const QByteArray document = wordDocument(data, CoreBridge::coreIndices(pages));
        FileWriting::writeReplacing(to, document);
        progress(int(pages.size()));
        return {to};
    }
    }
    return written;
}
