// The core bridge's stamp operations: a design's natural size, its preview picture
// and placing it, asked of the engine with the design's words, shape and ink.
#include "library/StampEngine.hpp"
#include "session/CoreBridge.hpp"
#include "session/CoreBridgeWire.hpp"

#include <algorithm>

namespace CoreBridge {

namespace wire {

namespace {

// Runs the engine on the whole PDF and converts its answer back to Qt types: the new PDF bytes and
// the id of the annotation just added. The input bytes are left as they were.
PlacedStamp placed(const TavoCore::NewAnnotation& annotation, const QByteArray& pdf) {
    const TavoCore::AddedAnnotation added = TavoCore::addAnnotation(toData(pdf), annotation);
    return PlacedStamp{toBytes(added.pdf), QString::fromStdString(added.id)};
}

// Gathers the fields that stamps and pictures share. What differs, the rectangle with its words or
// image, arrives inside kind, which is taken by value and moved in.
TavoCore::NewAnnotation newAnnotation(uint32_t page, TavoCore::AnnotationKind kind, const RgbColor& color,
                                      float opacity, const QString& author) {
    TavoCore::NewAnnotation n;
    n.pageIndex = page;
    n.kind = std::move(kind);
    n.color = coreColor(color);
    n.opacity = opacity;
    n.author = toText(author);
    return n;
}

}  // namespace

// Fills the table's four entries with functions that convert Qt values to engine values, call the
// engine and convert the result back. They capture nothing, so they stay usable for as long as the
// table holds them.
void addStampOperations(StampEngine& e) {
    e.stampSize = [](const QString& text, StampShape shape, const QString& detail) {
        const TavoCore::PageSize size = TavoCore::stampSize(toText(text), coreShape(shape), toText(detail));
        return QSizeF(size.width, size.height);
    };
    e.stampPreview = [](const QString& text, StampShape shape, const QString& detail,
                        const RgbColor& color, float opacity, uint32_t height) {
        return toBytes(
            TavoCore::stampPreview(toText(text), coreShape(shape), toText(detail), coreColor(color), opacity, height));
    };
    e.addStamp = [](const QByteArray& pdf, uint32_t page, const QRectF& rect, const QString& text, StampShape shape,
                    const QString& detail, const RgbColor& color, float opacity, const QString& author) {
        using K = TavoCore::AnnotationKind;
        return placed(newAnnotation(page, K::stamp(coreRect(rect), toText(text), coreShape(shape), toText(detail)),
                                    color, opacity, author),
                      pdf);
    };
    e.addPicture = [](const QByteArray& pdf, uint32_t page, const QRectF& rect, const QByteArray& png,
                      const RgbColor& color, float opacity, const QString& author) {
        using K = TavoCore::AnnotationKind;
        return placed(newAnnotation(page, K::image(coreRect(rect), toData(png)), color, opacity, author), pdf);
    };
}

}  // namespace wire

RgbColor rgb(StampDesign::Ink ink) {
    const auto [red, green, blue] = components(ink);
    return RgbColor{red, green, blue};
}

// Maps case by case instead of casting, so the two enums need not share their numbering. The
// return after the switch covers a value outside the enum, which becomes a badge.
StampShape stampShape(StampDesign::Shape shape) {
    switch (shape) {
    case StampDesign::Shape::badge: return StampShape::badge;
    case StampDesign::Shape::tag: return StampShape::tag;
    case StampDesign::Shape::tagRight: return StampShape::tagRight;
    case StampDesign::Shape::check: return StampShape::check;
    case StampDesign::Shape::cross: return StampShape::cross;
    }
    return StampShape::badge;
}

// Only the design's words, shape, ink and opacity are used. Its date line is not read here, so the
// caller passes the finished text as detail; stampSize() and addStamp() work the same way.
QByteArray stampPreview(const StampDesign& design, const QString& detail, qint64 height) {
    // Clamped before narrowing, as a bare cast would wrap: -5 becomes 0, and 5000000000 becomes
    // 4294967295 instead of 705032704.
    const auto pixels = uint32_t(std::clamp<qint64>(height, 0, 4294967295LL));
    return stampEngine().stampPreview(design.text, stampShape(design.shape), detail, rgb(design.ink), float(design.opacity),
                                 pixels);
}

QSizeF stampSize(const StampDesign& design, const QString& detail) {
    return stampEngine().stampSize(design.text, stampShape(design.shape), detail);
}

// Returns a new PDF with the new annotation's id. A detail that differs from the one given to
// stampSize() may not suit a rectangle measured with it.
PlacedStamp addStamp(const QByteArray& pdf, qint64 page, const QRectF& rect, const StampDesign& design,
                     const QString& detail, const QString& author) {
    return stampEngine().addStamp(pdf, coreIndex(page), rect, design.text, stampShape(design.shape), detail,
                                  rgb(design.ink), float(design.opacity), author);
}

// Takes the PNG and colour directly instead of a design, so a design's own picture reference has
// to be turned into bytes by the caller.
PlacedStamp addPicture(const QByteArray& pdf, qint64 page, const QRectF& rect, const QByteArray& png,
                       const RgbColor& color, double opacity, const QString& author) {
    return stampEngine().addPicture(pdf, coreIndex(page), rect, png, color, float(opacity), author);
}

// The functions above fetch the table on each call instead of keeping a reference to it.
StampEngine& stampEngine() { return tableInUse<StampEngine, wire::addStampOperations>(); }

}  // namespace CoreBridge
