#pragma once
// The document's watermarks and headers and footers: adding and removing them, each
// one undo step of kind Content, and whether the document carries them.
#include "session/DocumentViewModel.hpp"

#include "marking/MarkingEngine.hpp"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct HeaderFooterDesign;
struct WatermarkDesign;
class WatermarkLibrary;

class MarkingModel : public FeatureModel {
    Q_OBJECT
public:
    explicit MarkingModel(DocumentViewModel& session);
    // A reading of the marks still running lands on nobody.
    ~MarkingModel() override;

    // Pages count from 0; an empty list marks every page. `landed` learns whether
    // the mark was made.
    bool applyWatermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture,
                        const std::vector<qint64>& pages, DocumentViewModel::Landed landed = {});
    // A saved design on every page, its picture read from the library.
    void applySavedWatermark(const WatermarkDesign& design, const WatermarkLibrary& library);
    void removeWatermark();
    bool applyHeaderFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages,
                           DocumentViewModel::Landed landed = {});
    void removeHeaderFooter();
    // Whether the document carries the program's own marks, asked of the engine once
    // per version of the bytes: what the current version carries when it has been
    // read, else none and the reading starts on a worker; marksRead() tells when it
    // lands. Reading a long document takes long enough to be felt.
    struct Marks {
        bool watermark = false;
        std::optional<CoreBridge::StoredHeaderFooter> headerFooter;  // as stored, with its pages
    };
    std::optional<Marks> marks();
    // The file name for "{file}": the file's own, or "Untitled.pdf".
    QString markingFileName() const;

signals:
    void marksRead();

private:
    struct MarkCache {
        QByteArray data;
        std::optional<Marks> marks;
    };
    // The chosen pages found among those the changes before leave; none chosen (every
    // page) stays none.
    static std::vector<qint64> pagesNow(const std::vector<qint64>& pages, const PageMap& now);
    mutable MarkCache markCache_;
    MarkCache& markCache() const;
    struct Read {
        QByteArray data;
        bool watermark = false;
        std::optional<CoreBridge::HeaderFooter> headerFooter;
    };
    void landRead(const Read& read);
    bool reading_ = false;  // a reading runs on a worker
};
