#pragma once
// "New PDF from Images…": chosen pictures become a new untitled document, one page
// each, on the paper size of the user's region. JPEG and PNG files that need no
// turning reach the engine byte for byte; other pictures are re-encoded upright.
#include <QByteArray>
#include <QLocale>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace PDFFromImages {

// A failure of ours, worded for the user.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Below, equal to or above zero as name `a` sorts before, with or after `b`.
int compareNames(const QString& a, const QString& b);
// The files sorted as the file manager sorts names: case-insensitive, digit runs
// by their value ("scan 1.png", "Scan 2.jpg", "scan 10.jpg"); equal names keep their order.
QStringList sorted(QStringList paths);
// Letter (612 × 792) for the US measurement system and CA, MX, PH, CL, CO; else A4 (595 × 842).
QSizeF pageSize(const QLocale& locale = QLocale());
// The bytes of one picture as the engine takes them (JPEG or PNG); throws Failure
// or the file's read error.
QByteArray placeable(const QString& path);
// The engine's page builder: pictures, page width and height, margin.
using Build = std::function<QByteArray(const QList<QByteArray>&, float, float, float)>;
// The new document's bytes; the first failing picture stops the whole job. Without
// a builder the engine table's is used (main thread only).
QByteArray pdf(const QStringList& sortedPaths, const QLocale& locale = QLocale(), const Build& build = {});

// The menu command: the picture dialog, the build off the main thread, then the
// new window or the error.
void newFromImages();

}  // namespace PDFFromImages
