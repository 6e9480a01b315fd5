#pragma once
// Batch runs: one change (a saved watermark, the last header and footer, Bates
// numbers or compression) applied to many PDF files, each result written as a new
// copy into a folder. The sources are only read. The worker touches no window
// state: it reports through its progress callback and its result.
#include "marking/HeaderFooterDesign.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkDesign.hpp"
#include "tools/CompressSheet.hpp"
#include "tools/ToolsEngine.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

enum class BatchAction { watermark, headerFooter, bates, compress };
QString rawValue(BatchAction action);
std::optional<BatchAction> batchAction(const QString& rawValue);
const std::vector<BatchAction>& allBatchActions();
// "Watermark", "Header & Footer", "Bates", "Compress".
QString title(BatchAction action);
// The user setting "batchAction", watermark by default.
BatchAction storedBatchAction();
void setStoredBatchAction(BatchAction action);

// Compression levels are the Compress sheet's (tools/CompressSheet.hpp).

// The change of one run; a value, so editing the window's choices during a run
// changes nothing in it.
struct BatchJob {
    BatchAction action = BatchAction::watermark;
    WatermarkDesign watermark;          // watermark
    std::optional<QByteArray> picture;  // watermark: its picture, when readable
    HeaderFooterDesign design;          // headerFooter, bates ("{bates}" in one slot)
    CompressionLevel level = CompressionLevel::balanced;  // compress

    // The engine operations a run calls, copied from the tables where the job is
    // made, on the main thread: the run goes on another thread.
    decltype(CoreBridge::MarkingEngine::addWatermark) addWatermark = CoreBridge::markingEngine().addWatermark;
    decltype(CoreBridge::MarkingEngine::addHeaderFooter) addHeaderFooter = CoreBridge::markingEngine().addHeaderFooter;
    decltype(CoreBridge::ToolsEngine::compress) compress = CoreBridge::toolsEngine().compress;
};

// What a run can be made of: the window's choices.
struct BatchChoices {
    BatchAction action = BatchAction::watermark;
    std::optional<QUuid> watermark;
    std::vector<WatermarkDesign> saved;
    // Reads a design's picture (the library's); none when unreadable.
    std::function<std::optional<QByteArray>(const WatermarkDesign&)> pictureData;
    HeaderFooterDesign lastHeaderFooter;
    CompressionLevel level = CompressionLevel::balanced;
    HeaderFooterDesign bates;
    HeaderFooterDesign::Slot batesSlot = HeaderFooterDesign::Slot::bottomRight;
};
// The job for the choices; none when there is nothing to run: no saved watermark,
// or a last header and footer without words.
std::optional<BatchJob> makeBatchJob(const BatchChoices& choices);
// The text shown instead of running when a watermark's picture can't be read.
std::optional<QString> pictureProblem(const BatchJob& job);

// The highest Bates number the engine stamps.
constexpr qint64 kLastBatesNumber = 4294967295;

struct BatchResult {
    QStringList written;   // the copies, in file order
    QStringList problems;  // one line per file not changed, in file order
};
// Applies the job to every file in order and writes each copy under the first free
// name in the folder (base name, then " 2", " 3"…), never replacing a file.
// progress(n) is called on this thread after the n-th file. Never throws.
BatchResult runBatch(const QStringList& files, const BatchJob& job, const QString& folder,
                     const std::function<void(int done)>& progress);

// "Couldn't change “name”: reason".
QString problemLine(const QString& fileName, const QString& reason);
