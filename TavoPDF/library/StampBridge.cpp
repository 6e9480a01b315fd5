// The core bridge's stamp operations: a design's natural size and its preview
// picture, asked of the engine with the design's words, shape and ink.
#include "session/CoreBridge.hpp"
#include "session/CoreBridgeWire.hpp"

#include <algorithm>

namespace CoreBridge {

namespace wire {

void addStampOperations(Engine& e) {
    e.stampSize = [](const QString& text, AnnotationSpec::StampShape shape, const QString& detail) {
        const TavoCore::PageSize size = TavoCore::stampSize(toText(text), coreShape(shape), toText(detail));
        return QSizeF(size.width, size.height);
    };
    e.stampPreview = [](const QString& text, AnnotationSpec::StampShape shape, const QString& detail,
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

AnnotationSpec::StampShape stampShape(StampDesign::Shape shape) {
    switch (shape) {
    case StampDesign::Shape::badge: return AnnotationSpec::StampShape::badge;
    case StampDesign::Shape::tag: return AnnotationSpec::StampShape::tag;
    case StampDesign::Shape::tagRight: return AnnotationSpec::StampShape::tagRight;
    case StampDesign::Shape::check: return AnnotationSpec::StampShape::check;
    case StampDesign::Shape::cross: return AnnotationSpec::StampShape::cross;
    }
    return AnnotationSpec::StampShape::badge;
}

QByteArray stampPreview(const StampDesign& design, const QString& detail, qint64 height) {
    const auto pixels = uint32_t(std::clamp<qint64>(height, 0, 4294967295LL));
    return engine().stampPreview(design.text, stampShape(design.shape), detail, rgb(design.ink), float(design.opacity),
                                 pixels);
}

QSizeF stampSize(const StampDesign& design, const QString& detail) {
    return engine().stampSize(design.text, stampShape(design.shape), detail);
}

}  // namespace CoreBridge
