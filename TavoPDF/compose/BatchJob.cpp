/*
 * Turns the choices of a batch window into a self-contained job and applies that job to a list of
 * PDF files. makeBatchJob resolves the choices into one value, or none when there is nothing to
 * run, and pictureProblem then tells whether a watermark's picture is lacking. runBatch takes the
 * files strictly in order, because Bates numbers carry on from one file to the next. Each file is
 * read whole, changed in memory and written as a new copy, and a failure becomes one problem line
 * while the loop goes on. The raw values are what the settings keep, so they must stay stable.
 */
#include "compose/BatchJob.hpp"

#include "display/DisplayDocument.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/PDFFileDocument.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/FileWriting.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

const char* const kActionKey = "batchAction";

// Thrown inside runBatch's per-file try block, so it costs one file its copy and does not end the
// run.
struct BatesOverflow : std::exception {
    const char* what() const noexcept override {
        return "Its Bates numbers would go past 4294967295, the highest that can be stamped.";
    }
};

}  // namespace

// These strings are stored in the user settings. After a change to one of them, batchAction no
// longer matches the old value and storedBatchAction falls back to watermark.
QString rawValue(BatchAction action) {
    switch (action) {
    case BatchAction::watermark: return QStringLiteral("watermark");
    case BatchAction::headerFooter: return QStringLiteral("headerFooter");
    case BatchAction::bates: return QStringLiteral("bates");
    case BatchAction::compress: return QStringLiteral("compress");
    }
    // Reached only with a value outside the enumeration, since every enumerator returns above.
    return {};
}

// Searches by way of rawValue, so the two directions can't drift apart. An action left out of
// allBatchActions could be stored but not read back.
std::optional<BatchAction> batchAction(const QString& raw) {
    for (BatchAction action : allBatchActions())
        if (rawValue(action) == raw) return action;
    return std::nullopt;
}

const std::vector<BatchAction>& allBatchActions() {
    // The order matters: the batch window builds its segments from this list and turns a segment's
    // index back into an action by position.
    static const std::vector<BatchAction> cases{BatchAction::watermark, BatchAction::headerFooter, BatchAction::bates,
                                                BatchAction::compress};
    return cases;
}

QString title(BatchAction action) {
    switch (action) {
    case BatchAction::watermark: return QStringLiteral("Watermark");
    case BatchAction::headerFooter: return QStringLiteral("Header & Footer");
    case BatchAction::bates: return QStringLiteral("Bates");
    case BatchAction::compress: return QStringLiteral("Compress");
    }
    return {};
}

BatchAction storedBatchAction() {
    // A setting that was never written reads as an empty string, which matches no action, so it
    // ends at the default just as an unknown word does.
    return batchAction(QSettings().value(QString::fromLatin1(kActionKey)).toString()).value_or(BatchAction::watermark);
}

void setStoredBatchAction(BatchAction action) { QSettings().setValue(QString::fromLatin1(kActionKey), rawValue(action)); }

std::optional<BatchJob> makeBatchJob(const BatchChoices& choices) {
    BatchJob job;
    job.action = choices.action;
    switch (choices.action) {
    case BatchAction::watermark: {
        if (choices.saved.empty()) return std::nullopt;
        // The first saved design stands in when no watermark is chosen or when the chosen id is no
        // longer among the saved ones. The pointer stays valid because choices.saved isn't changed
        // here.
        const WatermarkDesign* design = &choices.saved.front();
        for (const WatermarkDesign& saved : choices.saved)
            if (choices.watermark && saved.id == *choices.watermark) design = &saved;
        job.watermark = *design;
        // When the reader returns nothing, the job is still made, with its picture empty.
        // pictureProblem recognises that state, so call it before runBatch.
        if (design->picture && choices.pictureData) job.picture = choices.pictureData(*design);
        return job;
    }
    case BatchAction::headerFooter:
        if (!choices.lastHeaderFooter.hasWords()) return std::nullopt;
        job.design = choices.lastHeaderFooter;
        return job;
    case BatchAction::bates:
        job.design = choices.bates;
        // Empties every slot first, so the number is stamped in one place only and no other text
        // of the design comes along. Prefix, suffix, digits and start are kept.
        for (HeaderFooterDesign::Slot slot : allSlots()) job.design[slot].clear();
        job.design[choices.batesSlot] = QStringLiteral("{bates}");
        return job;
    case BatchAction::compress:
        job.level = choices.level;
        return job;
    }
    return std::nullopt;
}

std::optional<QString> pictureProblem(const BatchJob& job) {
    if (job.action == BatchAction::watermark && job.watermark.picture && !job.picture)
        return WatermarkLibrary::missingPictureMessage(job.watermark);
    return std::nullopt;
}

QString problemLine(const QString& fileName, const QString& reason) {
    return QStringLiteral("Couldn't change “") + fileName + QStringLiteral("”: ") + reason;
}

BatchResult runBatch(const QStringList& files, const BatchJob& job, const QString& folder,
                     const std::function<void(int)>& progress) {
    BatchResult result;
    // The next free number of the whole run. It lives outside the loop because the job is const
    // and each file needs a start of its own.
    qint64 batesStart = job.design.batesStart;
    for (int i = 0; i < files.size(); ++i) {
        const QFileInfo info(files[i]);
        try {
            QFile file(files[i]);
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
            const QByteArray bytes = file.readAll();
            // readAll returns whatever it got before an error, so without this check a half-read
            // file would be taken for the whole.
            if (file.error() != QFileDevice::NoError) throw std::runtime_error(file.errorString().toStdString());
            // Opened here only for its page count, which the Bates range needs. A file without
            // pages is refused before any engine operation sees it.
            const auto document = DisplayDocument::display(bytes);
            const qint64 pages = document ? document->pageCount() : 0;
            if (pages < 1) throw PDFFileDocument::CorruptFileError();
            QString name = info.completeBaseName();
            QByteArray changed;
            switch (job.action) {
            case BatchAction::watermark:
                changed = job.addWatermark(bytes, CoreBridge::watermark(job.watermark, job.picture), {});
                break;
            case BatchAction::headerFooter:
                changed = job.addHeaderFooter(
                    bytes, CoreBridge::headerFooter(job.design, {}, info.fileName(), QDateTime::currentDateTime()));
                break;
            case BatchAction::bates: {
                // A copy for this file, so that its own start can be set without touching the job.
                HeaderFooterDesign design = job.design;
                design.batesStart = batesStart;
                // The engine stamps numbers up to 2^32 - 1; the name must show what is stamped.
                if (batesStart < 0 || batesStart > kLastBatesNumber - (pages - 1)) throw BatesOverflow();
                changed = job.addHeaderFooter(
                    bytes, CoreBridge::headerFooter(design, {}, info.fileName(), QDateTime::currentDateTime()));
                // For example, 3 pages from number 5 on are named with the numbers 5 and 7, as the
                // last page is at offset pages - 1.
                name += QLatin1Char(' ') + design.batesNumber(0) + QLatin1Char('-') + design.batesNumber(pages - 1);
                // Advances only after the stamping has succeeded, so a file refused or failed
                // above uses up no numbers and the next one starts where it would have.
                batesStart += pages;
                break;
            }
            case BatchAction::compress: {
                const Compression::Options options = Compression::options(job.level);
                changed = job.compress(bytes, options.imageDpi, options.jpegQuality);
                // The original bytes are written when compressing gains nothing, so the file still
                // gets its copy in the folder.
                if (changed.size() >= bytes.size()) changed = bytes;
                break;
            }
            }
            // Keeps the path that writeUnused returns, not the one asked for, since a taken name
            // leads to another one.
            result.written << FileWriting::writeUnused(QDir(folder).filePath(name + QStringLiteral(".pdf")), changed);
        } catch (...) {
            result.problems << problemLine(info.fileName(), CoreBridge::describe(std::current_exception()));
        }
        // Also called after a failed file, so the count reaches files.size() at the end of each
        // run.
        if (progress) progress(i + 1);
    }
    return result;
}
