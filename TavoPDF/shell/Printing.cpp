/*
 * Prints a document by composing a new PDF with one sheet for each chosen page, then handing it to
 * CUPS or, for PDF output, writing it to a file. printDocument is the interactive path: it checks
 * that printing is allowed, prepares the shared printer, runs the dialog and queues the job on the
 * document's edits. printSettings is the border between Qt and the job: it copies what is needed
 * out of the QPrinter, and nothing after it touches the printer. Page numbers are 1-based in the
 * printer and 0-based past that border. Lengths are in points, with y down until printSheets flips
 * it.
 */
#include "shell/Printing.hpp"

#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"
#include "session/PDFFileDocument.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/TemporaryFiles.hpp"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPromise>
#include <QTransform>

#include <cups/cups.h>

#include <algorithm>

QString printJobTitle(const QString& filePath) {
    if (filePath.isEmpty()) return QStringLiteral("Untitled");
    const QString name = QFileInfo(filePath).fileName();
    // Only the last extension goes: "a.b.pdf" becomes "a.b". A dot in first place is kept, so
    // ".pdf" doesn't end up as an empty title.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Centres the page in the printable area, turned a quarter when their orientations differ and
// shrunk when too large, never enlarged. A page of 800 x 400 on a printable area of 300 x 600 is
// turned to 400 x 800, scaled by 0.75 and fills the area.
PagePlacement placePage(const QSizeF& page, const QRectF& printable) {
    PagePlacement out;
    // An empty size would divide by zero below, so the default placement is returned.
    if (page.isEmpty() || printable.isEmpty()) return out;
    const bool pageLandscape = page.width() > page.height();
    const bool paperLandscape = printable.width() > printable.height();
    // A square page or area has no orientation; without these checks a square would count as
    // portrait and be turned for nothing.
    out.rotated = page.width() != page.height() && printable.width() != printable.height() &&
                  pageLandscape != paperLandscape;
    const QSizeF shown = out.rotated ? page.transposed() : page;
    out.scale = std::min({1.0, printable.width() / shown.width(), printable.height() / shown.height()});
    const QSizeF size = shown * out.scale;
    out.target = QRectF(printable.center().x() - size.width() / 2, printable.center().y() - size.height() / 2,
                        size.width(), size.height());
    return out;
}


namespace {

// The page's shown box in the coordinates of the page turned upright, as the
// composition engine turns it: the /Rotate applied to the content, the media box's
// lower-left corner kept in place.
QRectF uprightBox(const DisplayDocument::PageInfo& info) {
    // With a media box of 600 x 800 at the origin and a rotation of 90, a point (x, y) goes to (y,
    // 600 - x): a crop box of 200 x 300 at (100, 50) becomes 300 x 200 at (50, 300). A rotation
    // other than these three leaves the box as it is.
    const QRectF& m = info.mediaBox;
    const double x = m.x(), y = m.y(), w = m.width(), h = m.height();
    switch (info.rotation) {
    case 90: return QTransform(0, -1, 1, 0, x - y, x + y + w).mapRect(info.cropBox);
    case 180: return QTransform(-1, 0, 0, -1, 2 * x + w, 2 * y + h).mapRect(info.cropBox);
    case 270: return QTransform(0, 1, -1, 0, x + y + h, y - x).mapRect(info.cropBox);
    default: return info.cropBox;
    }
}

// Qt's key for the print system's options chosen in the print dialog's properties,
// a list of names and values (qcups_p.h).
const auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// The options of a print system job that follow the printer's settings.
std::vector<std::pair<QByteArray, QByteArray>> jobOptions(QPrinter& printer) {
    // Order matters: submitJob adds these in turn, and cupsAddOption replaces an earlier value of
    // the same name, so the dialog's own choices, added last, win over the ones derived here.
    std::vector<std::pair<QByteArray, QByteArray>> options;
    options.emplace_back("copies", QByteArray::number(std::max(1, printer.copyCount())));
    options.emplace_back("collate", printer.collateCopies() ? "true" : "false");
    const char* sides = "one-sided";
    switch (printer.duplex()) {
    case QPrinter::DuplexNone: break;
    case QPrinter::DuplexAuto:
    case QPrinter::DuplexLongSide: sides = "two-sided-long-edge"; break;
    case QPrinter::DuplexShortSide: sides = "two-sided-short-edge"; break;
    }
    options.emplace_back("sides", sides);
    options.emplace_back("print-color-mode", printer.colorMode() == QPrinter::Color ? "color" : "monochrome");
    options.emplace_back("media", printer.pageLayout().pageSize().key().toUtf8());
    const QStringList chosen = printer.printEngine()->property(kCupsOptions).toStringList();
    // Names and values alternate, so the loop steps by two; a last name without a value is
    // dropped.
    for (qsizetype i = 0; i + 1 < chosen.size(); i += 2) options.emplace_back(chosen[i].toUtf8(), chosen[i + 1].toUtf8());
    return options;
}

// Hands a PDF file to the print system for the printer; false with the reason.
bool submitJob(const QString& file, const PrintSettings& settings, const QString& title, QString* failure) {
    cups_option_t* options = nullptr;
    int count = 0;
    // cupsAddOption may move the array and returns the new count, so both have to be carried from
    // call to call until cupsFreeOptions.
    for (const auto& [name, value] : settings.options)
        count = cupsAddOption(name.constData(), value.constData(), count, &options);
    const int job = cupsPrintFile(settings.printerName.toUtf8().constData(), QFile::encodeName(file).constData(),
                                  title.toUtf8().constData(), count, options);
    cupsFreeOptions(count, options);
    // CUPS numbers its jobs from 1 and returns 0 on failure.
    if (job > 0) return true;
    if (failure) *failure = QString::fromUtf8(cupsLastErrorString());
    return false;
}

// All pages of the document, with "Pages from" offering the whole document when
// chosen; the print system's own page list, which the dialog's "Pages" field
// writes, goes too.
void startFromAllPages(QPrinter& printer, int pageCount) {
    // The printer is shared between documents, so a range chosen for the last one would otherwise
    // still apply to this one.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setFromTo(1, std::max(1, pageCount));
    const QStringList options = printer.printEngine()->property(kCupsOptions).toStringList();
    QStringList kept;
    for (qsizetype i = 0; i + 1 < options.size(); i += 2)
        if (options[i] != QLatin1String("page-ranges")) kept << options[i] << options[i + 1];
    // Written back only if something was removed.
    if (kept.size() != options.size()) printer.printEngine()->setProperty(kCupsOptions, kept);
}

}  // namespace

// Builds one sheet with a single piece for each page from first to last, both 0-based and
// included.
std::vector<std::vector<ComposedPiece>> printSheets(const DisplayDocument& pdf, int first, int last,
                                                    const QSizeF& paper, const QRectF& printable) {
    std::vector<std::vector<ComposedPiece>> sheets;
    for (int index = first; index <= last; ++index) {
        const PagePlacement placement = placePage(pdf.pageSize(index), printable);
        const QRectF shown = uprightBox(pdf.pageInfo(index));
        ComposedPiece piece;
        // The position in the caller's list of sources, not the page number: when printing starts
        // at index 2, page index 2 has slot 0. The list must therefore start at the same first
        // page and keep the same order.
        piece.slot = index - first;
        piece.crop = shown;
        if (placement.rotated) {
            // A quarter turn clockwise about the box's centre, which the crop follows.
            piece.angle = -90;
            // The sides are swapped around the same centre: a box of 600 x 400 at the origin gives
            // a crop of 400 x 600 at (100, -100).
            piece.crop = QRectF(0, 0, shown.height(), shown.width());
            piece.crop.moveCenter(shown.center());
        }
        // On the sheet, y up.
        const QRectF& t = placement.target;
        // The placement's y runs down from the top of the paper. On paper 842 high, a target at y
        // 100 with height 300 ends at 400, so its lower edge lies at 842 - 400 = 442.
        piece.target = QRectF(t.x(), paper.height() - t.bottom(), t.width(), t.height());
        sheets.push_back({piece});
    }
    return sheets;
}

// Gives nothing when there is no document, it is locked, it has no pages, or owner access is
// needed and not granted. Access is asked for only when the restrictions forbid printing.
std::optional<PrintOperation> printOperation(DocumentViewModel& model) {
    PDFFileDocument* document = model.document();
    if (!document || document->isLocked()) return std::nullopt;
    // Only the print flag counts, not high-quality printing.
    const auto& restrictions = document->restrictions();
    if (restrictions && !restrictions->print &&
        !model.requestOwnerAccess(QStringLiteral("The document's owner doesn't allow printing it.")))
        return std::nullopt;
    if (!document->pdf() || document->pdf()->pageCount() == 0) return std::nullopt;
    return PrintOperation{document->pdf(), printJobTitle(model.filePath())};
}

PrintSettings printSettings(QPrinter& printer) {
    PrintSettings settings;
    // Pages 2 to 4 become indexes 1 to 3. A range whose first page is 0 names no pages and leaves
    // the defaults of PrintSettings.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        settings.first = std::max(0, printer.fromPage() - 1);
        settings.last = printer.toPage() - 1;
    }
    const QPageLayout layout = printer.pageLayout();
    // Size and printable area must come in the same unit, since printSheets uses both to place a
    // page.
    settings.paper = layout.fullRect(QPageLayout::Point).size();
    settings.printable = layout.paintRect(QPageLayout::Point);
    if (printer.outputFormat() == QPrinter::PdfFormat) settings.outputFile = printer.outputFileName();
    settings.printerName = printer.printerName();
    settings.options = jobOptions(printer);
    return settings;
}

bool runPrintOperation(const PrintOperation& operation, QPrinter& printer, QString* failure) {
    return runPrintOperation(operation, printSettings(printer), failure);
}

bool runPrintOperation(const PrintOperation& operation, const PrintSettings& settings, QString* failure) {
    const DisplayDocument& pdf = *operation.pdf;
    const int first = settings.first;
    // A negative last page means the end of the document, and a larger one is cut to it. With five
    // pages and a first index of 7, last becomes 4 and the check below refuses the job.
    const int last = settings.last < 0 ? pdf.pageCount() - 1 : std::min(pdf.pageCount() - 1, settings.last);
    auto fail = [&](const QString& reason) {
        if (failure) *failure = reason;
        return false;
    };
    if (first > last) return fail(QStringLiteral("The pages to print aren't in the document."));
    try {
        // The engine reads the pages from a file; one in memory, as it may hold a
        // decrypted copy of a protected document.
        const MemoryFile source(pdf.bytes());
        std::vector<CoreBridge::ComposeFile> sources;
        // Runs over the same pages as printSheets, so that each piece's slot finds its source.
        for (int index = first; index <= last; ++index)
            sources.push_back({source.path(), CoreBridge::coreIndex(index), CropMode::FullPage});
        const QByteArray printed = CoreBridge::engine().composePages(
            sources, printSheets(pdf, first, last, settings.paper, settings.printable), settings.paper);
        if (!settings.outputFile.isEmpty()) {
            FileWriting::writeReplacing(settings.outputFile, printed);
            return true;
        }
        // Has to live until submitJob returns, as CUPS reads the pages from its path.
        const MemoryFile job(printed);
        return submitJob(job.path(), settings, operation.jobTitle, failure);
    } catch (const FileError& error) {
        // Exceptions end here as a reason and false, so callers have one way to learn of a
        // failure.
        return fail(error.reason());
    } catch (...) {
        return fail(CoreBridge::describe(std::current_exception()));
    }
}

QPrinter& sharedPrinter() {
    // Created on first use and never deleted, so the choices made in the dialog carry over to the
    // next job.
    static QPrinter* shared = new QPrinter(QPrinter::HighResolution);
    return *shared;
}

std::function<bool(QPrintDialog&)>& printDialogRunner() {
    // Returned by reference, so a caller can put another function in place of the modal dialog.
    static std::function<bool(QPrintDialog&)> run = [](QPrintDialog& dialog) {
        return dialog.exec() == QDialog::Accepted;
    };
    return run;
}

QFuture<void> printDocument(DocumentViewModel& model, QWidget* window) {
    const auto operation = printOperation(model);
    if (!operation) return QtFuture::makeReadyFuture();
    QPrinter* shared = &sharedPrinter();
    shared->setDocName(operation->jobTitle);
    // Done before the dialog is built, so that it opens with this document's page range.
    startFromAllPages(*shared, operation->pdf->pageCount());
    QPrintDialog dialog(shared, window);
    dialog.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.setMinMax(1, operation->pdf->pageCount());
    // The document is looked up again because events are handled while the dialog is open, and it
    // may have gone by then.
    if (!printDialogRunner()(dialog) || !model.document()) return QtFuture::makeReadyFuture();
    // Long documents take a while to place: the job runs on the document's queue, so
    // the window keeps answering under its busy sign, and a change, Close or Quit
    // asked for meanwhile waits for it.
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    // Shared by the job, which fills in both values, and the completion, which reads them. The
    // flag starts as false, so a job that never got to set it counts as failed.
    auto failure = std::make_shared<QString>();
    auto printed = std::make_shared<bool>(false);
    // The settings are read from the printer now, not when the job's turn comes, so a later change
    // to the shared printer can't alter a waiting job. The completion finishes the promise on
    // failure too, and even if the model is gone; the future tells only that the job is over.
    model.document()->edits().queue(
        {[operation = *operation, settings = printSettings(*shared), failure, printed]() -> std::function<void()> {
             return [operation, settings, failure, printed] {
                 *printed = runPrintOperation(operation, settings, failure.get());
             };
         },
         [owner = QPointer<DocumentViewModel>(&model), title = operation->jobTitle, failure, printed,
          done](std::exception_ptr) {
             if (!*printed && owner)
                 owner->presentError(QStringLiteral("TavoPDF couldn't print \u201C%1\u201D. %2").arg(title, *failure));
             done->finish();
         },
         QStringLiteral("Printing")});
    return done->future();
}
