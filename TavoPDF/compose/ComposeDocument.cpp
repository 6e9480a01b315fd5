#include "compose/ComposeDocument.hpp"

#include "session/DocumentViewModel.hpp"

#include <QDir>
#include <QSaveFile>
#include <QUuid>

std::optional<ComposeSource> ComposeDocument::source(const DocumentViewModel& session, CropMode crop,
                                                     const QString& folder) {
    const PDFFileDocument* document = session.document();
    if (!document || document->isLocked()) return std::nullopt;
    const QString path = QDir(folder).absoluteFilePath(QStringLiteral("TavoPDF-") +
                                                       QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                       QStringLiteral(".pdf"));
    const QByteArray& bytes = document->data();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) return std::nullopt;
    ComposeSource source;
    source.document = document->pdf();
    source.url = session.filePath();
    source.fileURL = path;
    source.pageIndex = 0;
    source.crop = crop;
    return source;
}
