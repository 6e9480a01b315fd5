// The core bridge's operations of the document tools.
#include "session/CoreBridge.hpp"

#include "session/CoreBridgeWire.hpp"
#include "tools/ToolsEngine.hpp"

namespace CoreBridge {

namespace wire {

// Each lambda converts its Qt arguments to engine types, calls one TavoCore function and converts
// the result back. An entry left unassigned would be an empty std::function, which throws
// std::bad_function_call when called, so a new table member needs its lambda here.
void addDocumentToolOperations(ToolsEngine& e) {
    e.exportPageImage = [](const QByteArray& pdf, uint32_t page, float dpi, std::optional<int> jpegQuality) {
        // The presence of a quality picks the format, not its value: a quality of 0 still gives a
        // JPEG, and only nullopt gives a PNG.
        const TavoCore::ExportFormat format = jpegQuality ? TavoCore::ExportFormat::jpeg(uint8_t(*jpegQuality))
                                                          : TavoCore::ExportFormat::png();
        return toBytes(TavoCore::exportPageImage(toData(pdf), page, dpi, format));
    };
    e.flatten = [](const QByteArray& pdf, bool everything) {
        return toBytes(TavoCore::flatten(toData(pdf), everything ? TavoCore::FlattenScope::everything
                                                                 : TavoCore::FlattenScope::formFields));
    };
    e.formFieldCount = [](const QByteArray& pdf) { return qsizetype(TavoCore::formFields(toData(pdf)).size()); };
    e.compress = [](const QByteArray& pdf, float imageDpi, int jpegQuality) {
        TavoCore::CompressOptions options;
        options.imageDpi = imageDpi;
        // Clamped before the narrowing, since a bare cast would wrap: 300 becomes 255 rather than
        // 44, and -5 becomes 0 rather than 251.
        options.jpegQuality = uint8_t(std::clamp(jpegQuality, 0, 255));
        return toBytes(TavoCore::compress(toData(pdf), options));
    };
    e.wordDocument = [](const QByteArray& pdf, const std::vector<uint32_t>& pages) {
        return toBytes(TavoCore::exportWordDocument(toData(pdf), pages));
    };
    e.pdfFromImages = [](const QList<QByteArray>& images, float pageWidth, float pageHeight, float margin) {
        std::vector<TavoCore::Data> pictures;
        pictures.reserve(std::size_t(images.size()));
        // The pictures keep the order of the list.
        for (const QByteArray& image : images) pictures.push_back(toData(image));
        return toBytes(TavoCore::pdfFromImages(pictures, pageWidth, pageHeight, margin));
    };
    e.addTextLayer = [](const QByteArray& pdf, uint32_t page, const std::vector<RecognizedLine>& lines) {
        // Word boxes cross as their lower-left corner and size, narrowed to 32 bits.
        std::vector<TavoCore::OcrLine> ocr;
        // Words stay grouped by line, and lines and words keep the recognizer's order. The
        // rectangles need no flip, as y already runs upwards from the lower-left corner.
        for (const RecognizedLine& line : lines) {
            TavoCore::OcrLine out;
            for (const RecognizedWord& word : line.words) {
                TavoCore::OcrWord w;
                w.text = toText(word.text);
                w.rect.x = float(word.rect.x());
                w.rect.y = float(word.rect.y());
                w.rect.width = float(word.rect.width());
                w.rect.height = float(word.rect.height());
                out.words.push_back(std::move(w));
            }
            ocr.push_back(std::move(out));
        }
        return toBytes(TavoCore::addTextLayer(toData(pdf), page, ocr));
    };
}

}  // namespace wire

// The lines come first here but the document comes first in the table's entry, so the arguments
// are reordered.
QByteArray addTextLayer(const std::vector<RecognizedLine>& lines, qint64 page, const QByteArray& pdf) {
    return toolsEngine().addTextLayer(pdf, coreIndex(page), lines);
}

QByteArray wordDocument(const QByteArray& pdf, const std::vector<qint64>& pages) {
    return toolsEngine().wordDocument(pdf, coreIndices(pages));
}

// Returns a reference, and both functions above ask for it at each call, so a replaced entry takes
// effect from the next call.
ToolsEngine& toolsEngine() { return tableInUse<ToolsEngine, wire::addDocumentToolOperations>(); }

}  // namespace CoreBridge
