#include "marking/MarkingModel.hpp"

#include "marking/HeaderFooterDesign.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkDesign.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

MarkingModel::MarkingModel(DocumentViewModel& session) : FeatureModel(session) {}

// A reading still running when the model goes lands on nobody; the program's end joins it.
MarkingModel::~MarkingModel() = default;

void MarkingModel::landRead(const Read& read) {
    reading_ = false;
    // A reading of a version no longer current is dropped; the current one is read next.
    if (!session().document() || read.data != session().document()->data()) {
        if (session().document()) (void)marks();
        return;
    }
    MarkCache& cache = markCache();
    cache.marks = Marks{read.watermark, CoreBridge::storedHeaderFooter(read.headerFooter)};
    emit marksRead();
}

namespace {
constexpr auto content = DocumentViewModel::EditKind::Content;
}

std::vector<qint64> MarkingModel::pagesNow(const std::vector<qint64>& pages, const PageMap& now) {
    std::vector<qint64> found;
    for (qint64 page : pages) found.push_back(now(page));
    return found;
}

bool MarkingModel::applyWatermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture,
                                  const std::vector<qint64>& pages, DocumentViewModel::Landed landed) {
    return session().edit(
        QStringLiteral("Add Watermark"), content,
        [design, picture, pages](const QByteArray& pdf, PageMap& now) {
            const CoreBridge::Watermark watermark = CoreBridge::watermark(design, picture);
            return CoreBridge::markingEngine().addWatermark(pdf, watermark, CoreBridge::coreIndices(pagesNow(pages, now)));
        },
        std::move(landed));
}

void MarkingModel::applySavedWatermark(const WatermarkDesign& design, const WatermarkLibrary& library) {
    std::optional<QByteArray> picture;
    if (design.picture) {
        picture = library.pictureData(design);
        if (!picture) {
            session().presentError(WatermarkLibrary::missingPictureMessage(design));
            return;
        }
    }
    applyWatermark(design, picture, {});
}

void MarkingModel::removeWatermark() {
    session().edit(QStringLiteral("Remove Watermark"), content,
         [](const QByteArray& pdf) { return CoreBridge::markingEngine().removeWatermark(pdf); });
}

QString MarkingModel::markingFileName() const {
    const QString& path = session().filePath();
    return path.isEmpty() ? QStringLiteral("Untitled.pdf") : QFileInfo(path).fileName();
}

bool MarkingModel::applyHeaderFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages,
                                     DocumentViewModel::Landed landed) {
    const QString fileName = markingFileName();
    return session().edit(
        QStringLiteral("Add Header & Footer"), content,
        [design, pages, fileName](const QByteArray& pdf, PageMap& now) {
            const CoreBridge::HeaderFooter settings =
                CoreBridge::headerFooter(design, pagesNow(pages, now), fileName, QDateTime::currentDateTime());
            return CoreBridge::markingEngine().addHeaderFooter(pdf, settings);
        },
        std::move(landed));
}

void MarkingModel::removeHeaderFooter() {
    session().edit(QStringLiteral("Remove Header & Footer"), content,
         [](const QByteArray& pdf) { return CoreBridge::markingEngine().removeHeaderFooter(pdf); });
}

MarkingModel::MarkCache& MarkingModel::markCache() const {
    const QByteArray& data = session().document()->data();
    // The bytes are shared with the document, so an unchanged version is found
    // without comparing them.
    const bool same = markCache_.data.constData() == data.constData() && markCache_.data.size() == data.size();
    if (!same && markCache_.data != data) markCache_ = MarkCache{data, {}};
    return markCache_;
}

std::optional<MarkingModel::Marks> MarkingModel::marks() {
    if (!session().document() || session().document()->isLocked()) return Marks{};
    MarkCache& cache = markCache();
    if (cache.marks) return cache.marks;
    // Another version's reading still running starts this one's when it lands.
    if (reading_) return std::nullopt;
    // The work runs on another thread: the operations are taken from the table here.
    const CoreBridge::MarkingEngine& engine = CoreBridge::markingEngine();
    reading_ = true;
    Workers::run(Workers::engine, [data = cache.data, watermarked = engine.watermarkedPages,
                                   settings = engine.headerFooterSettings] {
        Read read{data, false, std::nullopt};
        try {
            read.watermark = watermarked(data) > 0;
        } catch (...) {
        }
        try {
            read.headerFooter = settings(data);
        } catch (...) {
        }
        return read;
    }).then(qApp, [self = QPointer<MarkingModel>(this)](const Read& read) {
        if (self) self->landRead(read);
    });
    // A reading done before the continuation was attached has landed already, here:
    // saying "not known" now would overwrite what its landing told the menus.
    if (reading_) return std::nullopt;
    return markCache().marks;
}
