#pragma once
// Printing a document's current pages (with their annotations as saved), scaled
// down to fit the paper and turned to its orientation. The print system is handed
// the pages themselves, placed on the paper by the engine, so text stays text.
#include <QFuture>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The job title: the file name without its last extension, or "Untitled".
QString printJobTitle(const QString& filePath);

struct PagePlacement {
    bool rotated = false;  // turned a quarter to match the paper's orientation
    double scale = 1.0;    // at most 1: smaller pages print at their own size
    QRectF target;         // where the (possibly turned) page lands, centred
};
// Places a page of the given size (points, as displayed) on the printable area.
PagePlacement placePage(const QSizeF& page, const QRectF& printable);

#include "session/ApplicationRecords.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DisplayDocument;
class DocumentViewModel;
class QPrintDialog;
class QPrinter;
class QWidget;

// The sheets that print pages first to last on paper of the given size (points) with
// the given printable area (points from the paper's top left): one sheet per page, a
// piece of the page as shown, turned a quarter clockwise when the placement turns it.
// Each piece's source slot counts from the first page.
std::vector<std::vector<ComposedPiece>> printSheets(const DisplayDocument& pdf, int first, int last,
                                                    const QSizeF& paper, const QRectF& printable);

// A print job ready to run: the document's current pages and the job's title.
struct PrintOperation {
    std::shared_ptr<DisplayDocument> pdf;
    QString jobTitle;
};

// What a job takes of the printer, read when it is asked for: the dialog may change
// the shared printer for the next job while this one runs.
struct PrintSettings {
    int first = 0, last = -1;  // pages from 0; last -1: to the end
    QSizeF paper;              // points
    QRectF printable;          // points from the paper's top left
    QString outputFile;        // printing into a PDF file, or to the printer
    QString printerName;
    std::vector<std::pair<QByteArray, QByteArray>> options;  // the print system's
};
PrintSettings printSettings(QPrinter& printer);

// The checks before printing: none for a gone or locked document, or when the owner
// forbids printing and the owner password is not given.
std::optional<PrintOperation> printOperation(DocumentViewModel& model);
// Prints the pages of the settings' range: into its file when it prints to a PDF
// file, else as a job of the print system for its printer. False, with the reason in
// failure when one is given, when nothing could be printed.
bool runPrintOperation(const PrintOperation& operation, const PrintSettings& settings, QString* failure = nullptr);
bool runPrintOperation(const PrintOperation& operation, QPrinter& printer, QString* failure = nullptr);
// The printer every print uses: the chosen printer and its settings carry over
// from one print to the next, the pages to print do not.
QPrinter& sharedPrinter();
// Runs the print dialog; true when the user chose to print. The default runs it
// modally; tests answer it.
std::function<bool(QPrintDialog& dialog)>& printDialogRunner();
// The print dialog over the window, then the job. Each print starts from all pages,
// since the range of the last one would hide under the dialog's folded options. Ends
// silently when refused or cancelled; a job that fails is reported. The job is a
// step of the document's queue of changes: what is asked for after it (a change,
// Close, Quit, another print) waits behind it while the window goes on answering.
// The future finishes once its end has been reported.
QFuture<void> printDocument(DocumentViewModel& model, QWidget* window);
