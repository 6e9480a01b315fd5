// The core bridge's watermark and header-and-footer conversions and operations.
#include "session/CoreBridgeWire.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CoreBridge {

namespace {

uint32_t clamped(qint64 value, qint64 low) {
    return uint32_t(std::clamp<qint64>(value, low, std::numeric_limits<uint32_t>::max()));
}

WatermarkDesign::Ink nearestInk(const RgbColor& color) {
    auto distance = [&](WatermarkDesign::Ink ink) {
        const auto c = components(ink);
        return std::abs(double(color.red) - c.red) + std::abs(double(color.green) - c.green) +
               std::abs(double(color.blue) - c.blue);
    };
    // The first of equals wins: gray before the others.
    WatermarkDesign::Ink best = allInks().front();
    for (WatermarkDesign::Ink ink : allInks())
        if (distance(ink) < distance(best)) best = ink;
    return best;
}

}  // namespace

RgbColor rgb(WatermarkDesign::Ink ink) {
    const auto c = components(ink);
    return {float(c.red), float(c.green), float(c.blue)};
}

Watermark watermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture) {
    Watermark w;
    w.text = design.text;
    w.picture = picture.value_or(QByteArray());
    w.color = rgb(design.ink);
    w.opacity = float(design.opacity);
    w.angle = float(design.angle);
    w.size = float(design.size);
    w.position = design.position;
    w.behind = design.behind;
    return w;
}

HeaderFooter headerFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages, const QString& fileName,
                          const QDateTime& date) {
    HeaderFooter h;
    h.topLeft = design.topLeft;
    h.topCenter = design.topCenter;
    h.topRight = design.topRight;
    h.bottomLeft = design.bottomLeft;
    h.bottomCenter = design.bottomCenter;
    h.bottomRight = design.bottomRight;
    h.font = design.font;
    h.fontSize = float(design.fontSize);
    h.color = rgb(design.ink);
    h.marginY = float(design.marginY);
    h.marginX = float(design.marginX);
    h.pages = coreIndices(pages);
    h.firstNumber = clamped(design.firstNumber, 0);
    h.batesPrefix = design.batesPrefix;
    h.batesSuffix = design.batesSuffix;
    h.batesStart = clamped(design.batesStart, 0);
    h.batesDigits = clamped(design.batesDigits, 1);
    h.date = dateText(design.dateStyle, date);
    h.fileName = fileName;
    return h;
}

std::optional<StoredHeaderFooter> headerFooter(const QByteArray& pdf) {
    std::optional<HeaderFooter> stored;
    try {
        stored = engine().headerFooterSettings(pdf);
    } catch (...) {
        return std::nullopt;
    }
    if (!stored) return std::nullopt;
    StoredHeaderFooter result;
    HeaderFooterDesign& d = result.design;
    d.topLeft = stored->topLeft;
    d.topCenter = stored->topCenter;
    d.topRight = stored->topRight;
    d.bottomLeft = stored->bottomLeft;
    d.bottomCenter = stored->bottomCenter;
    d.bottomRight = stored->bottomRight;
    d.font = stored->font;
    d.fontSize = stored->fontSize;
    d.ink = nearestInk(stored->color);
    d.marginY = stored->marginY;
    d.marginX = stored->marginX;
    d.firstNumber = stored->firstNumber;
    d.batesPrefix = stored->batesPrefix;
    d.batesSuffix = stored->batesSuffix;
    d.batesStart = stored->batesStart;
    d.batesDigits = stored->batesDigits;
    // The document keeps only the date's text, not its style.
    d.dateStyle = HeaderFooterDesign::last().dateStyle;
    result.pages.assign(stored->pages.begin(), stored->pages.end());
    return result;
}

namespace wire {

void addMarkingOperations(Engine&) {}

}  // namespace wire

}  // namespace CoreBridge
