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
