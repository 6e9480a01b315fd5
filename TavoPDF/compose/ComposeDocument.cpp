// The open document as a compose source.
#include "session/DocumentViewModel.hpp"

#include <QDir>
#include <QSaveFile>
#include <QUuid>

std::optional<ComposeSource> DocumentViewModel::composeSource(CropMode crop, const QString& folder) {
    if (!document_ || document_->isLocked()) return std::nullopt;
    const QString path = QDir(folder).absoluteFilePath(QStringLiteral("TavoPDF-") +
                                                       QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                       QStringLiteral(".pdf"));
    const QByteArray& bytes = document_->data();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) return std::nullopt;
    ComposeSource source;
    source.document = document_->pdf();
    source.url = filePath_;
    source.fileURL = path;
    source.pageIndex = 0;
    source.crop = crop;
    return source;
}
