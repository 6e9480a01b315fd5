#pragma once
// Document tools: the engine operations the feature calls, in Qt types, and its
// conversions (tools/ToolsBridge.cpp). Tests replace entries of the table to put a
// fake in front of the engine.
#include "session/CoreBridge.hpp"
#include "tools/TextRecognizer.hpp"

namespace CoreBridge {

struct ToolsEngine {
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const std::vector<RecognizedLine>& lines)>
        addTextLayer;
    // PNG, or JPEG of the given quality.
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, float dpi, std::optional<int> jpegQuality)>
        exportPageImage;
    std::function<QByteArray(const QByteArray& pdf, const std::vector<uint32_t>& pages)> wordDocument;
    // Form fields and, when `everything`, every annotation but links and pop-ups.
    std::function<QByteArray(const QByteArray& pdf, bool everything)> flatten;
    std::function<qsizetype(const QByteArray& pdf)> formFieldCount;
    // Pictures at most imageDpi (0: pictures untouched), re-encoded at jpegQuality.
    std::function<QByteArray(const QByteArray& pdf, float imageDpi, int jpegQuality)> compress;
    // One page per JPEG or PNG picture of the given size, the picture fitted inside the margin.
    std::function<QByteArray(const QList<QByteArray>& images, float pageWidth, float pageHeight, float margin)>
        pdfFromImages;
};
// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
ToolsEngine& toolsEngine();

// The page with an invisible layer of the recognised words, replacing its earlier one.
QByteArray addTextLayer(const std::vector<RecognizedLine>& lines, qint64 page, const QByteArray& pdf);
// A Word document of the pages, in the order given.
QByteArray wordDocument(const QByteArray& pdf, const std::vector<qint64>& pages);

}  // namespace CoreBridge
