#include "compose/ComposeDocument.hpp"

#include "session/DocumentViewModel.hpp"

#include <QDir>
#include <QSaveFile>
#include <QUuid>

std::function<std::optional<ComposeSource>()> ComposeDocument::source(const DocumentViewModel& session, CropMode crop,
                                                                      const QString& folder) {
    const PDFFileDocument* document = session.document();
    if (!document || document->isLocked()) return {};
    ComposeSource source;
    source.document = document->pdf();
    source.url = session.filePath();
    source.fileURL = QDir(folder).absoluteFilePath(QStringLiteral("TavoPDF-") +
                                                   QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                   QStringLiteral(".pdf"));
    source.pageIndex = 0;
    source.crop = crop;
    return [bytes = document->data(), source]() -> std::optional<ComposeSource> {
        QSaveFile file(source.fileURL);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) return std::nullopt;
        return source;
    };
}
