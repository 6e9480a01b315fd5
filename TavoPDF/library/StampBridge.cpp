// The core bridge's stamp operations: a design's natural size and its preview
// picture, asked of the engine with the design's words, shape and ink.
#include "library/StampEngine.hpp"
#include "session/CoreBridge.hpp"
#include "session/CoreBridgeWire.hpp"

#include <algorithm>

namespace CoreBridge {

namespace wire {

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
}

}  // namespace wire

RgbColor rgb(StampDesign::Ink ink) {
    const auto [red, green, blue] = components(ink);
    return RgbColor{red, green, blue};
}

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

QByteArray stampPreview(const StampDesign& design, const QString& detail, qint64 height) {
    const auto pixels = uint32_t(std::clamp<qint64>(height, 0, 4294967295LL));
    return stampEngine().stampPreview(design.text, stampShape(design.shape), detail, rgb(design.ink), float(design.opacity),
                                 pixels);
}

QSizeF stampSize(const StampDesign& design, const QString& detail) {
    return stampEngine().stampSize(design.text, stampShape(design.shape), detail);
}

StampEngine& stampEngine() { return tableInUse<StampEngine, wire::addStampOperations>(); }

}  // namespace CoreBridge
