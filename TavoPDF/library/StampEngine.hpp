#pragma once
// Signatures and stamps: the engine operations the feature calls, in Qt types, and its
// conversions (library/StampBridge.cpp). Tests replace entries of the table to put a
// fake in front of the engine.
#include "library/StampDesign.hpp"
#include "session/CoreBridge.hpp"

#include <QRectF>

namespace CoreBridge {

// A stamp or signature put on a page: the new bytes and the annotation's id.
struct PlacedStamp {
    QByteArray pdf;
    QString id;
};

struct StampEngine {
    std::function<QSizeF(const QString& text, StampShape shape, const QString& detail)> stampSize;
    std::function<QByteArray(const QString& text, StampShape shape, const QString& detail,
                             const RgbColor& color, float opacity, uint32_t height)>
        stampPreview;
    std::function<PlacedStamp(const QByteArray& pdf, uint32_t page, const QRectF& rect, const QString& text,
                              StampShape shape, const QString& detail, const RgbColor& color, float opacity,
                              const QString& author)>
        addStamp;
    std::function<PlacedStamp(const QByteArray& pdf, uint32_t page, const QRectF& rect, const QByteArray& png,
                              const RgbColor& color, float opacity, const QString& author)>
        addPicture;
};
// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
StampEngine& stampEngine();

RgbColor rgb(StampDesign::Ink ink);
StampShape stampShape(StampDesign::Shape shape);
// A word stamp's picture `height` pixels high (clamped into the unsigned range) with
// the date line `detail`; throws the engine's error.
QByteArray stampPreview(const StampDesign& design, const QString& detail, qint64 height);
// The size in points the engine draws a word stamp at.
QSizeF stampSize(const StampDesign& design, const QString& detail);
// A word stamp of the design in its ink with the date line `detail`, and a PNG
// picture; page indices are checked before the engine is called.
PlacedStamp addStamp(const QByteArray& pdf, qint64 page, const QRectF& rect, const StampDesign& design,
                     const QString& detail, const QString& author);
PlacedStamp addPicture(const QByteArray& pdf, qint64 page, const QRectF& rect, const QByteArray& png,
                       const RgbColor& color, double opacity, const QString& author);

}  // namespace CoreBridge
