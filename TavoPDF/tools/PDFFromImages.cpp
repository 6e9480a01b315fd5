/*
 * Turns picture files chosen by the user into the bytes of a PDF and opens them as a new document.
 * newFromImages() sorts the chosen files by name on the main thread, then a worker runs pdf(),
 * which passes each file through placeable() and gives the results to the page builder in one
 * call. Errors travel as exceptions up to the worker's edge, where they become text that the main
 * thread can show.
 */
#include "tools/PDFFromImages.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentHost.hpp"
#include "tools/Desktop.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <variant>

namespace PDFFromImages {

namespace {

constexpr float kMargin = 18;
constexpr int kJpegQuality = 92;

QString quoted(const QString& path) { return QStringLiteral("\u201C") + QFileInfo(path).fileName() + QStringLiteral("\u201D"); }

}  // namespace

// The file manager's order of two names: runs of digits by their value, the rest
// case-insensitively in the user's language. Written out rather than left to
// QCollator, whose numeric mode the build's collation backend may not offer.
int compareNames(const QString& a, const QString& b) {
    // Both names are walked in step, one run at a time, and the first unequal run decides. For
    // "scan 10" and "scan 2" the runs "scan " tie, then 10 against 2 puts "scan 2" first.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitsA = a[i].isDigit(), digitsB = b[j].isDigit();
        // A run extends while its characters stay of the same kind as its first, digit or not, so
        // it has at least one character and the loop moves on each time.
        qsizetype endA = i, endB = j;
        while (endA < a.size() && a[endA].isDigit() == digitsA) ++endA;
        while (endB < b.size() && b[endB].isDigit() == digitsB) ++endB;
        QStringView runA = QStringView(a).mid(i, endA - i), runB = QStringView(b).mid(j, endB - j);
        int order = 0;
        // Leading zeros carry no value, but the last digit stays so that "000" becomes "0" and not
        // an empty run.
        if (digitsA && digitsB) {
            while (runA.size() > 1 && runA.front() == u'0') runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0') runB = runB.mid(1);
            // Without leading zeros the longer number is the larger one, and equal lengths compare
            // digit by digit. Nothing is converted to an integer, so a digit run of any length
            // can't overflow.
            order = runA.size() != runB.size() ? (runA.size() < runB.size() ? -1 : 1) : runA.compare(runB);
        } else {
            // Also taken when a digit run meets a text run; both are then compared as text.
            order = QString::localeAwareCompare(runA.toString().toCaseFolded(), runB.toString().toCaseFolded());
        }
        if (order != 0) return order;
        i = endA;
        j = endB;
    }
    // Reached when all compared runs tie: a name with something left sorts after the one that
    // ended, so "scan" against "scan 1" gives 0 - 1 = -1. "scan 01" and "scan 1" both end here and
    // give 0.
    return (i < a.size()) - (j < b.size());
}

QStringList sorted(QStringList paths) {
    // Only the file name counts, not its folder; files of the same name from different folders tie
    // and stay in the order given.
    std::stable_sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
        return compareNames(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });
    return paths;
}

QSizeF pageSize(const QLocale& locale) {
    static const QList<QLocale::Territory> letterRegions{QLocale::Canada, QLocale::Mexico, QLocale::Philippines,
                                                         QLocale::Chile, QLocale::Colombia};
    // Sizes are in points, 72 to the inch: 612 × 792 is 8.5 × 11 inches.
    if (locale.measurementSystem() == QLocale::ImperialUSSystem || letterRegions.contains(locale.territory()))
        return {612, 792};
    return {595, 842};
}

QByteArray placeable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    // Read once in full, so the bytes examined below are the same ones that may be returned
    // unchanged.
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    // The format comes from the content, as the buffer has no file name: a PNG named "photo.jpg"
    // counts as PNG. It is asked before read(), after which the reader no longer reports it
    // reliably.
    const QByteArray format = reader.format();
    if (format.isEmpty() || !reader.canRead())
        throw Failure((quoted(path) + QStringLiteral(" isn't a picture TavoPDF can read.")).toStdString());
    // A camera's JPEG may be stored sideways with a note on how to turn it. Such a file can't go
    // through as it is and takes the re-encoding path below.
    const bool upright = reader.transformation() == QImageIOHandler::TransformationNone;
    if (upright && (format == "jpeg" || format == "png")) return bytes;

    // Turned upright at its own size; PNG keeps transparency, everything else is JPEG.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) throw Failure((QStringLiteral("TavoPDF couldn't read ") + quoted(path) + QLatin1Char('.')).toStdString());
    QByteArray out;
    QBuffer target(&out);
    target.open(QIODevice::WriteOnly);
    const bool alpha = image.hasAlphaChannel();
    QImageWriter writer(&target, alpha ? "png" : "jpeg");
    if (!alpha) writer.setQuality(kJpegQuality);
    // JPEG has no transparency, so only pictures without an alpha channel get here to be
    // converted, for example from a palette to plain RGB.
    if (!writer.write(alpha ? image : image.convertToFormat(QImage::Format_RGB32)))
        throw Failure((QStringLiteral("TavoPDF couldn't convert ") + quoted(path) + QLatin1Char('.')).toStdString());
    return out;
}

QByteArray pdf(const QStringList& sortedPaths, const QLocale& locale, const Build& build) {
    QList<QByteArray> pictures;
    // Every picture is prepared before the builder is called, so one that fails means no PDF is
    // built at all. All the pictures are in memory together at that point.
    for (const QString& path : sortedPaths) pictures << placeable(path);
    const QSizeF size = pageSize(locale);
    return (build ? build : CoreBridge::toolsEngine().pdfFromImages)(pictures, float(size.width()), float(size.height()),
                                                                kMargin);
}

void newFromImages() {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("Pictures (*.jpg *.jpeg *.png *.gif *.bmp *.tif *.tiff *.webp *.heic *.heif "
                                        "*.JPG *.JPEG *.PNG *.GIF *.BMP *.TIF *.TIFF *.WEBP *.HEIC *.HEIF)"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Create PDF"));
    dialog.setWindowTitle(QStringLiteral("Choose pictures: each becomes a page."));
    if (dialog.exec() != QDialog::Accepted) return;
    // Page order follows the names, not the order in which the dialog returns the selection.
    const QStringList paths = sorted(dialog.selectedFiles());
    if (paths.isEmpty()) return;
    using Outcome = std::variant<QByteArray, QString>;
    const QLocale locale;
    // The engine table may change only on the main thread: the worker gets a copy.
    Workers::run(Workers::engine, [paths, locale, build = CoreBridge::toolsEngine().pdfFromImages]() -> Outcome {
        // Whatever is thrown becomes a QString here, so the continuation gets either PDF bytes or
        // a message and needs no exception handling of its own.
        try {
            return pdf(paths, locale, build);
        } catch (...) {
            return CoreBridge::describe(std::current_exception());
        }
    }).then(qApp, [](const Outcome& outcome) {
        // With qApp as context this runs on the main thread, where message boxes and windows must
        // be created.
        if (const QString* failure = std::get_if<QString>(&outcome)) {
            QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("TavoPDF"), *failure);
            return;
        }
        // Bytes that do not open end the command without a message.
        DocumentHost::openAsNew(std::get<QByteArray>(outcome));
    });
}

}  // namespace PDFFromImages
