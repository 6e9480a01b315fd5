#pragma once
// Watermarks, headers and footers: the engine operations the feature calls, in Qt types, and its
// conversions (marking/MarkingBridge.cpp). Tests replace entries of the table to put a
// fake in front of the engine.
#include "marking/HeaderFooterDesign.hpp"
#include "marking/WatermarkDesign.hpp"
#include "session/CoreBridge.hpp"

namespace CoreBridge {

// The engine's records.
struct Watermark {
    QString text;
    QByteArray picture;  // empty for words
    RgbColor color;
    float opacity = 0;
    float angle = 0;
    float size = 0;
    WatermarkDesign::Position position = WatermarkDesign::Position::center;
    bool behind = false;
    bool operator==(const Watermark&) const = default;
};
struct HeaderFooter {
    QString topLeft, topCenter, topRight, bottomLeft, bottomCenter, bottomRight;
    HeaderFooterDesign::Font font = HeaderFooterDesign::Font::helvetica;
    float fontSize = 0;
    RgbColor color;
    float marginY = 0;
    float marginX = 0;
    std::vector<uint32_t> pages;  // empty: every page
    uint32_t firstNumber = 0;
    QString batesPrefix, batesSuffix;
    uint32_t batesStart = 0;
    uint32_t batesDigits = 0;
    QString date;
    QString fileName;
    bool operator==(const HeaderFooter&) const = default;
};

struct MarkingEngine {
    std::function<QByteArray(const QByteArray& pdf, const Watermark& watermark, const std::vector<uint32_t>& pages)>
        addWatermark;
    std::function<QByteArray(const QByteArray& pdf)> removeWatermark;
    std::function<uint32_t(const QByteArray& pdf)> watermarkedPages;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const Watermark& watermark, float dpi)>
        watermarkPreview;
    std::function<QByteArray(const QByteArray& pdf, const HeaderFooter& settings)> addHeaderFooter;
    std::function<QByteArray(const QByteArray& pdf)> removeHeaderFooter;
    std::function<std::optional<HeaderFooter>(const QByteArray& pdf)> headerFooterSettings;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const HeaderFooter& settings, float dpi)>
        headerFooterPreview;
};
// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
MarkingEngine& markingEngine();

// The exact sRGB components of an ink, narrowed.
RgbColor rgb(WatermarkDesign::Ink ink);
// A design as the engine draws it; picture bytes make a picture watermark.
Watermark watermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture);
// The settings for these pages (empty: every page), with the file name and the
// date written in the design's style. Page indices outside 0 ... 4294967295 throw
// invalidPageIndex; the numbers are clamped into the engine's range (Bates digits
// from 1).
HeaderFooter headerFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages, const QString& fileName,
                          const QDateTime& date);
// The design and pages stored in a document. The ink is the nearest of the five,
// the date style the remembered one.
struct StoredHeaderFooter {
    HeaderFooterDesign design;
    std::vector<qint64> pages;
};
// Made from settings the engine has read, none when there were none (on the main
// thread: the date style is a setting).
std::optional<StoredHeaderFooter> storedHeaderFooter(const std::optional<HeaderFooter>& stored);

}  // namespace CoreBridge
