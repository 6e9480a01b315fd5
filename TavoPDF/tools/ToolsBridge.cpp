// The core bridge's operations of the document tools.
#include "session/CoreBridge.hpp"

namespace CoreBridge {

QByteArray addTextLayer(const std::vector<RecognizedLine>& lines, qint64 page, const QByteArray& pdf) {
    return engine().addTextLayer(pdf, coreIndex(page), lines);
}

}  // namespace CoreBridge
