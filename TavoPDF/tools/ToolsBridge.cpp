// The core bridge's operations of the document tools.
#include "session/CoreBridge.hpp"

#include "session/CoreBridgeWire.hpp"

namespace CoreBridge {

using wire::toBytes;
using wire::toData;

void addDocumentToolOperations(Engine& e) {
    e.exportPageImage = [](const QByteArray& pdf, uint32_t page, float dpi, std::optional<int> jpegQuality) {
        const TavoCore::ExportFormat format = jpegQuality ? TavoCore::ExportFormat::jpeg(uint8_t(*jpegQuality))
                                                          : TavoCore::ExportFormat::png();
        return toBytes(TavoCore::exportPageImage(toData(pdf), page, dpi, format));
    };
    e.flatten = [](const QByteArray& pdf, bool everything) {
        return toBytes(TavoCore::flatten(toData(pdf), everything ? TavoCore::FlattenScope::everything
                                                                 : TavoCore::FlattenScope::formFields));
    };
    e.formFieldCount = [](const QByteArray& pdf) { return qsizetype(TavoCore::formFields(toData(pdf)).size()); };
}

QByteArray addTextLayer(const std::vector<RecognizedLine>& lines, qint64 page, const QByteArray& pdf) {
    return engine().addTextLayer(pdf, coreIndex(page), lines);
}

QByteArray wordDocument(const QByteArray& pdf, const std::vector<qint64>& pages) {
    return engine().wordDocument(pdf, coreIndices(pages));
}

}  // namespace CoreBridge
