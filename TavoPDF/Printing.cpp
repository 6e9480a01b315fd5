/*
 * Derives a print job's title from a path and fits a page into the printable area; both functions
 * work from their arguments alone and keep no state.
 */
#include "Printing.hpp"

#include <QFileInfo>

#include <algorithm>

QString printJobTitle(const QString& filePath) {
    if (filePath.isEmpty()) return QStringLiteral("Untitled");
    const QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot is kept, so ".notes" stays whole, while "a.b.pdf" becomes "a.b".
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
    // A 600 by 800 page on a 540 by 760 area gets min(1, 0.9, 0.95) = 0.9.
    out.scale = std::min({1.0, printable.width() / shown.width(), printable.height() / shown.height()});
    const QSizeF size = shown * out.scale;
    out.target = QRectF(printable.center().x() - size.width() / 2, printable.center().y() - size.height() / 2,
                        size.width(), size.height());
    return out;
}
