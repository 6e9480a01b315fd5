#pragma once
// Printing a document's current pages (with their annotations as saved), scaled
// down to fit the paper and turned to its orientation.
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

#include <memory>
#include <optional>

class DisplayDocument;
class DocumentViewModel;
class QPrinter;
class QWidget;

// A print job ready to run: the document's current pages and the job's title.
struct PrintOperation {
    std::shared_ptr<DisplayDocument> pdf;
    QString jobTitle;
};

// The checks before printing: none for a gone or locked document, or when the owner
// forbids printing and the owner password is not given.
std::optional<PrintOperation> printOperation(DocumentViewModel& model);
// Draws every page of the printer's range onto it; false when a page cannot be drawn.
bool runPrintOperation(const PrintOperation& operation, QPrinter& printer);
// The print dialog over the window, then the job. Ends silently when refused or cancelled.
void printDocument(DocumentViewModel& model, QWidget* window);
