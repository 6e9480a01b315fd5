#pragma once
// Application-side values exchanged with the engine through the core bridge.
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class DisplayDocument;

// The stamp shapes of a stamp design, in the engine's order.
enum class StampShape { badge, tag, tagRight, check, cross };

struct PDFPermissions {
    bool print = false;
    bool printHighQuality = false;
    bool modify = false;
    bool copy = false;
    bool annotate = false;
    bool fillForms = false;
    bool assemble = false;

    static PDFPermissions all() { return {true, true, true, true, true, true, true}; }
    bool operator==(const PDFPermissions&) const = default;
};

// One bookmark of the flat outline list. Equality leaves out `id`: two reads of
// the same outline are equal although every read makes new ids.
struct OutlineItem {
    QUuid id = QUuid::createUuid();
    QString source;  // the engine's identifier, sent back unchanged
    QString title;
    qint64 level = 0;
    std::optional<qint64> page;
    std::optional<double> top;
    bool open = false;

    bool operator==(const OutlineItem& other) const;
};

// How a compose source page is cropped; the raw values are also the titles.
enum class CropMode { Auto, FullPage, TopHalf, BottomHalf };
QString rawValue(CropMode mode);
std::optional<CropMode> cropMode(const QString& rawValue);
std::vector<CropMode> allCropModes();

// One source page of a composition. Every page of a file is a source of its own
// with its own id.
struct ComposeSource {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<DisplayDocument> document;  // the opened file
    QString url;      // the file it was added from; empty for an untitled open document
    QString fileURL;  // the absolute path of the file the engine reads
    qint64 pageIndex = 0;
    CropMode crop = CropMode::Auto;

    // This source followed by one new source for each further page of its document
    // (page indices from 1, so meant for a source of page 0).
    std::vector<ComposeSource> everyPage() const;
};

// One piece placed on a composed sheet.
struct ComposedPiece {
    qint64 slot = 0;
    QRectF crop;    // in the source page's space
    QRectF target;  // on the sheet
    double angle = 0;

    // What the cropped page really covers when fitted into the target keeping its
    // proportions, anchored at the target's lower-left corner.
    QRectF drawn() const;
    bool operator==(const ComposedPiece&) const = default;
};
