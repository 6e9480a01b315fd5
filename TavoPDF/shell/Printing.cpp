#include "shell/Printing.hpp"

#include <QFileInfo>

#include <algorithm>

QString printJobTitle(const QString& filePath) {
    if (filePath.isEmpty()) return QStringLiteral("Untitled");
    const QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

PagePlacement placePage(const QSizeF& page, const QRectF& printable) {
    PagePlacement out;
    if (page.isEmpty() || printable.isEmpty()) return out;
    const bool pageLandscape = page.width() > page.height();
    const bool paperLandscape = printable.width() > printable.height();
    out.rotated = page.width() != page.height() && printable.width() != printable.height() &&
                  pageLandscape != paperLandscape;
    const QSizeF shown = out.rotated ? page.transposed() : page;
    out.scale = std::min({1.0, printable.width() / shown.width(), printable.height() / shown.height()});
    const QSizeF size = shown * out.scale;
    out.target = QRectF(printable.center().x() - size.width() / 2, printable.center().y() - size.height() / 2,
                        size.width(), size.height());
    return out;
}

#include "display/DisplayDocument.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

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

bool runPrintOperation(const PrintOperation& operation, QPrinter& printer) {
    const DisplayDocument& pdf = *operation.pdf;
    int first = 0, last = pdf.pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::max(0, printer.fromPage() - 1);
        last = std::min(last, printer.toPage() - 1);
    }
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    const double dotsPerPoint = printer.resolution() / 72.0;
    // Pictures of pages at most 300 dots per inch keep big jobs within memory.
    const double renderDotsPerPoint = std::min(printer.resolution(), 300) / 72.0;
    const QRectF printable = printer.pageLayout().paintRect(QPageLayout::Point).translated(
        -printer.pageLayout().paintRect(QPageLayout::Point).topLeft());
    for (int index = first; index <= last; ++index) {
        if (index > first && !printer.newPage()) return false;
        QSizeF page = pdf.pageBounds(index, DisplayDocument::Box::Crop).size();
        if (pdf.pageRotation(index) % 180 != 0) page.transpose();
        const PagePlacement placement = placePage(page, printable);
        const QSize pixels = (page * placement.scale * renderDotsPerPoint).toSize();
        const QImage image = pdf.renderPage(index, pixels);
        if (image.isNull()) return false;
        painter.save();
        const QRectF target(placement.target.topLeft() * dotsPerPoint, placement.target.size() * dotsPerPoint);
        if (placement.rotated) {
            // Turned a quarter clockwise into the landscape-shaped target.
            painter.translate(target.center());
            painter.rotate(90);
            painter.drawImage(QRectF(-target.height() / 2, -target.width() / 2, target.height(), target.width()), image);
        } else {
            painter.drawImage(target, image);
        }
        painter.restore();
    }
    return painter.end();
}

void printDocument(DocumentViewModel& model, QWidget* window) {
    const auto operation = printOperation(model);
    if (!operation) return;
    static QPrinter* shared = new QPrinter(QPrinter::HighResolution);
    shared->setDocName(operation->jobTitle);
    shared->setFromTo(0, 0);
    QPrintDialog dialog(shared, window);
    dialog.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.setMinMax(1, operation->pdf->pageCount());
    if (dialog.exec() != QDialog::Accepted) return;
    runPrintOperation(*operation, *shared);
}
