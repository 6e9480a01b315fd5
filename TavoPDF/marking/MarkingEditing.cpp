// The session model's watermark and header-and-footer edits, each one undo step
// of kind Content, and whether the document carries them.
#include "marking/HeaderFooterDesign.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkDesign.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"

#include <QFileInfo>

// Returns what edit reports. The edit's function captures its arguments by reference, so it must
// have finished by the time this call returns; running it later would need copies.
bool DocumentViewModel::applyWatermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture,
                                       const std::vector<qint64>& pages) {
    return edit(QStringLiteral("Add Watermark"), EditKind::Content, [&](const QByteArray& pdf) {
        const CoreBridge::Watermark watermark = CoreBridge::watermark(design, picture);
        return CoreBridge::markingEngine().addWatermark(pdf, watermark, CoreBridge::coreIndices(pages));
    });
}

void DocumentViewModel::applySavedWatermark(const WatermarkDesign& design, const WatermarkLibrary& library) {
    std::optional<QByteArray> picture;
    if (design.picture) {
        picture = library.pictureData(design);
        // A picture design whose bytes cannot be read stops here, before any edit begins, so the
        // user sees the message and the document stays as it was.
        if (!picture) {
            presentError(WatermarkLibrary::missingPictureMessage(design));
            return;
        }
    }
    // The empty page list stands for every page.
    applyWatermark(design, picture, {});
}

void DocumentViewModel::removeWatermark() {
    edit(QStringLiteral("Remove Watermark"), EditKind::Content,
         [](const QByteArray& pdf) { return CoreBridge::markingEngine().removeWatermark(pdf); });
}

QString DocumentViewModel::markingFileName() const {
    // A path ending in "drafts/Report.pdf" gives "Report.pdf"; a document with no path yet gets
    // the fixed name.
    return filePath_.isEmpty() ? QStringLiteral("Untitled.pdf") : QFileInfo(filePath_).fileName();
}

bool DocumentViewModel::applyHeaderFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages) {
    const QString fileName = markingFileName();
    return edit(QStringLiteral("Add Header & Footer"), EditKind::Content, [&](const QByteArray& pdf) {
        const CoreBridge::HeaderFooter settings =
            CoreBridge::headerFooter(design, pages, fileName, QDateTime::currentDateTime());
        return CoreBridge::markingEngine().addHeaderFooter(pdf, settings);
    });
}

void DocumentViewModel::removeHeaderFooter() {
    edit(QStringLiteral("Remove Header & Footer"), EditKind::Content,
         [](const QByteArray& pdf) { return CoreBridge::markingEngine().removeHeaderFooter(pdf); });
}

// Dereferences document_, so callers must first check that there is one.
DocumentViewModel::MarkCache& DocumentViewModel::markCache() const {
    const QByteArray& data = document_->data();
    // The bytes are shared with the document, so an unchanged version is found
    // without comparing them.
    const bool same = markCache_.data.constData() == data.constData() && markCache_.data.size() == data.size();
    // The cached copy keeps its buffer alive, so an equal address and size cannot belong to newer
    // bytes. Equal bytes in another buffer keep their answers too; only a real difference resets
    // both to unknown.
    if (!same && markCache_.data != data) markCache_ = MarkCache{data, {}, {}};
    return markCache_;
}

bool DocumentViewModel::hasWatermark() const {
    if (!document_ || document_->isLocked()) return false;
    MarkCache& cache = markCache();
    // An unset value means the engine has not been asked about these bytes, which differs from a
    // stored false.
    if (!cache.watermark) {
        try {
            cache.watermark = CoreBridge::markingEngine().watermarkedPages(cache.data) > 0;
        } catch (...) {
            // A failed reading is kept as "no watermark", so the engine is not asked again until
            // the bytes change.
            cache.watermark = false;
        }
    }
    return *cache.watermark;
}

bool DocumentViewModel::hasHeaderFooter() const {
    if (!document_ || document_->isLocked()) return false;
    MarkCache& cache = markCache();
    if (!cache.headerFooter) {
        try {
            // Only the presence of settings is kept here, not the settings themselves.
            cache.headerFooter = CoreBridge::markingEngine().headerFooterSettings(cache.data).has_value();
        } catch (...) {
            cache.headerFooter = false;
        }
    }
    return *cache.headerFooter;
}
