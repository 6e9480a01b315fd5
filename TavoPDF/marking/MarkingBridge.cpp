// The core bridge's watermark and header-and-footer conversions and operations.
#include "marking/MarkingEngine.hpp"
#include "session/CoreBridgeWire.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CoreBridge {

namespace {

// Brings a signed setting into the core's unsigned 32-bit range before the cast, which would
// otherwise wrap. With low 0, -1 becomes 0 rather than 4294967295, and 5000000000 becomes
// 4294967295.
uint32_t clamped(qint64 value, qint64 low) {
    return uint32_t(std::clamp<qint64>(value, low, std::numeric_limits<uint32_t>::max()));
}

// Adds up the absolute differences of the three channels and takes the ink with the smallest sum.
// Comparing distances rather than testing for equality means that small rounding differences in a
// stored float colour still find their ink, and a colour outside the palette gets the closest one.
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

// Copies the design into the form the core operations take. A missing picture becomes an empty
// byte array, so the two can't be told apart afterwards. The pages aren't part of the result;
// addWatermark takes them as an argument of its own.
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

// Unlike a watermark, a header and footer carries its pages within its settings. The slot texts go
// over as they were typed, with the file name and the finished date text beside them.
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
    // At least one digit: 0 or a negative count becomes 1, while the first number and the Bates
    // start may be 0.
    h.batesDigits = clamped(design.batesDigits, 1);
    h.date = dateText(design.dateStyle, date);
    h.fileName = fileName;
    return h;
}

// The way back from headerFooter(), for filling the form from a document. It isn't an exact
// inverse: the colour snaps to the nearest ink, and the stored date text and file name are left
// out of the design. No stored settings give no result, not a default design.
std::optional<StoredHeaderFooter> storedHeaderFooter(const std::optional<HeaderFooter>& stored) {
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

namespace {

TavoCore::RgbColor toCore(const RgbColor& color) { return {color.red, color.green, color.blue}; }

TavoCore::Watermark toCore(const Watermark& w) {
    TavoCore::Watermark c;
    c.text = toText(w.text);
    c.picture = toData(w.picture);
    c.color = toCore(w.color);
    c.opacity = w.opacity;
    c.angle = w.angle;
    c.size = w.size;
    // There is no default case, so a compiler that checks enum switches can point out a position
    // added later. A value that matches no case leaves c.position as construction left it.
    switch (w.position) {
    case WatermarkDesign::Position::center: c.position = TavoCore::WatermarkPosition::center; break;
    case WatermarkDesign::Position::top: c.position = TavoCore::WatermarkPosition::top; break;
    case WatermarkDesign::Position::bottom: c.position = TavoCore::WatermarkPosition::bottom; break;
    case WatermarkDesign::Position::tiled: c.position = TavoCore::WatermarkPosition::tiled; break;
    }
    c.behind = w.behind;
    return c;
}

// One side's value as the other's: the same settings cross both ways.
std::string convert(const QString& text) { return toText(text); }
QString convert(const std::string& text) { return QString::fromStdString(text); }
TavoCore::RgbColor convert(const RgbColor& c) { return toCore(c); }
RgbColor convert(const TavoCore::RgbColor& c) { return {c.red, c.green, c.blue}; }
// Overload resolution prefers a matching non-template convert, so this serves only types without
// one. A new field whose type differs between the sides needs its own overload, or it comes back
// unchanged and the assignment in converted() must accept it.
template <typename T>
T convert(const T& same) { return same; }

TavoCore::TextFont convert(HeaderFooterDesign::Font font) {
    switch (font) {
    case HeaderFooterDesign::Font::helvetica: return TavoCore::TextFont::helvetica;
    case HeaderFooterDesign::Font::times: return TavoCore::TextFont::times;
    case HeaderFooterDesign::Font::courier: return TavoCore::TextFont::courier;
    }
    // Reached only by a value outside the three named fonts; Helvetica stands in for it.
    return TavoCore::TextFont::helvetica;
}

HeaderFooterDesign::Font convert(TavoCore::TextFont font) {
    switch (font) {
    case TavoCore::TextFont::helvetica: return HeaderFooterDesign::Font::helvetica;
    case TavoCore::TextFont::times: return HeaderFooterDesign::Font::times;
    case TavoCore::TextFont::courier: return HeaderFooterDesign::Font::courier;
    }
    // A core font without a counterpart here is shown as Helvetica; saving the form again would
    // then store Helvetica.
    return HeaderFooterDesign::Font::helvetica;
}

// Serves both directions: the caller names To, From is deduced, and each convert call picks its
// overload by the source field's type. This relies on both structs using the same field names, so
// a new setting has to be added to both and copied here. Numbers and the page list are assigned
// directly.
template <typename To, typename From>
To converted(const From& f) {
    To t;
    t.topLeft = convert(f.topLeft);
    t.topCenter = convert(f.topCenter);
    t.topRight = convert(f.topRight);
    t.bottomLeft = convert(f.bottomLeft);
    t.bottomCenter = convert(f.bottomCenter);
    t.bottomRight = convert(f.bottomRight);
    t.font = convert(f.font);
    t.fontSize = f.fontSize;
    t.color = convert(f.color);
    t.marginY = f.marginY;
    t.marginX = f.marginX;
    t.pages = f.pages;
    t.firstNumber = f.firstNumber;
    t.batesPrefix = convert(f.batesPrefix);
    t.batesSuffix = convert(f.batesSuffix);
    t.batesStart = f.batesStart;
    t.batesDigits = f.batesDigits;
    t.date = convert(f.date);
    t.fileName = convert(f.fileName);
    return t;
}

}  // namespace

// Fills the table with functions that turn Qt values into core values, call the core and turn the
// result back. The lambdas capture nothing, so each call depends on its arguments alone. None of
// them catches exceptions: one thrown by the core reaches the caller.
void addMarkingOperations(MarkingEngine& e) {
    e.addWatermark = [](const QByteArray& pdf, const Watermark& w, const std::vector<uint32_t>& pages) {
        return toBytes(TavoCore::addWatermark(toData(pdf), toCore(w), pages));
    };
    e.removeWatermark = [](const QByteArray& pdf) { return toBytes(TavoCore::removeWatermark(toData(pdf))); };
    e.watermarkedPages = [](const QByteArray& pdf) { return TavoCore::watermarkedPages(toData(pdf)); };
    e.watermarkPreview = [](const QByteArray& pdf, uint32_t page, const Watermark& w, float dpi) {
        return toBytes(TavoCore::watermarkPreview(toData(pdf), page, toCore(w), dpi));
    };
    e.addHeaderFooter = [](const QByteArray& pdf, const HeaderFooter& h) {
        return toBytes(TavoCore::addHeaderFooter(toData(pdf), converted<TavoCore::HeaderFooter>(h)));
    };
    e.removeHeaderFooter = [](const QByteArray& pdf) { return toBytes(TavoCore::removeHeaderFooter(toData(pdf))); };
    // The return type is spelled out because the two returns differ, std::nullopt and a
    // HeaderFooter, and couldn't be deduced to one type.
    e.headerFooterSettings = [](const QByteArray& pdf) -> std::optional<HeaderFooter> {
        const auto stored = TavoCore::headerFooterSettings(toData(pdf));
        if (!stored) return std::nullopt;
        return converted<HeaderFooter>(*stored);
    };
    e.headerFooterPreview = [](const QByteArray& pdf, uint32_t page, const HeaderFooter& h, float dpi) {
        return toBytes(TavoCore::headerFooterPreview(toData(pdf), page, converted<TavoCore::HeaderFooter>(h), dpi));
    };
}

}  // namespace wire

MarkingEngine& markingEngine() { return tableInUse<MarkingEngine, wire::addMarkingOperations>(); }

}  // namespace CoreBridge
