/*
 * Turns a design into an image by one of two routes. A picture design is decoded from its file at
 * each call, so a file that arrives later shows at the next one. A word design becomes a date line
 * and a key, and only a cache miss reaches the engine.
 */
#include "library/StampPreviews.hpp"

#include "library/StampEngine.hpp"
#include "library/StampLibrary.hpp"
#include "session/CoreBridge.hpp"

#include <QImageReader>

StampPreviews& StampPreviews::shared() {
    static StampPreviews previews;
    return previews;
}

QString StampPreviews::key(const StampDesign& design, const QString& detail, int height) {
    // QString::number is the same in every locale.
    return QStringList{design.text,
                       rawValue(design.shape),
                       rawValue(design.ink),
                       detail,
                       QString::number(design.opacity, 'g', 17),
                       QString::number(height)}
        .join(QLatin1Char('|'));
}

std::optional<QImage> StampPreviews::image(const StampDesign& design, int height, const StampLibrary& library) {
    if (design.isPicture()) {
        QImageReader reader(library.picturePath(design));
        // Applies the orientation stored in the file, so width and height are those of the upright
        // picture, which naturalSize scales by.
        reader.setAutoTransform(true);
        QImage picture = reader.read();
        if (picture.isNull()) return std::nullopt;
        return picture;
    }
    // Without a fixed date the present moment is used, so a design that shows the time gets a new
    // key, and a new drawing, each minute.
    const QString detail = StampDesign::dateLineText(design.fixedDate.value_or(QDateTime::currentDateTime()), design.dateLine);
    const QString cacheKey = key(design, detail, height);
    if (const QImage* cached = cache_.object(cacheKey)) return *cached;
    QByteArray png;
    try {
        png = CoreBridge::stampPreview(design, detail, height);
    } catch (...) {
        return std::nullopt;
    }
    QImage picture = QImage::fromData(png, "PNG");
    if (picture.isNull()) return std::nullopt;
    // Drawn at twice the size it is shown: 96 pixels are 48 points.
    picture.setDevicePixelRatio(2);
    // The cache owns this copy and may drop it at a later insert, so callers get a QImage of their
    // own and never the cached pointer.
    cache_.insert(cacheKey, new QImage(picture));
    return picture;
}
