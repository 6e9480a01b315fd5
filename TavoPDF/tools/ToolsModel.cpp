// The tools' edits of the whole document: compress and flatten.
#include "tools/ToolsModel.hpp"

#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "session/PDFFileDocument.hpp"
#include "tools/ToolsEngine.hpp"

#include <stdexcept>

bool ToolsModel::applyCompressed(const QByteArray& bytes, const std::optional<QByteArray>& source,
                                 DocumentViewModel::Landed landed) {
    PDFFileDocument* document = session().document();
    const std::optional<QByteArray> present = document ? std::optional(document->data()) : std::nullopt;
    // A result made from bytes the document no longer holds is refused, also when a
    // change asked for earlier lands first.
    if (present != source) {
        if (landed) landed(false);
        return false;
    }
    return session().edit(
        QStringLiteral("Compress"), DocumentViewModel::EditKind::Content,
        [bytes, source](const QByteArray& pdf) {
            if (pdf != source)
                throw std::runtime_error("The document changed while it was being compressed. Please try again.");
            return bytes;
        },
        std::move(landed));
}

bool ToolsModel::flatten(bool everything) {
    return session().edit(
        QStringLiteral("Flatten"), DocumentViewModel::EditKind::Content,
        [everything](const QByteArray& pdf) { return CoreBridge::toolsEngine().flatten(pdf, everything); });
}

bool ToolsModel::hasAnnotationsToFlatten() const {
    PDFFileDocument* document = session().document();
    if (!document || !document->pdf()) return false;
    const DisplayDocument& pdf = *document->pdf();
    // An annotation without a subtype (read as empty) counts too.
    for (int page = 0; page < pdf.pageCount(); ++page)
        for (const PageAnnotation& annotation : pdf.annotations(page))
            if (annotation.subtype != QLatin1String("Widget") && annotation.subtype != QLatin1String("Link") &&
                annotation.subtype != QLatin1String("Popup"))
                return true;
    return false;
}

bool ToolsModel::hasFormFields() const {
    PDFFileDocument* document = session().document();
    if (!document || document->isLocked()) return false;
    try {
        return CoreBridge::toolsEngine().formFieldCount(document->data()) > 0;
    } catch (...) {
        return false;
    }
}
