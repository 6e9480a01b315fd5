#include "compose/ComposeModel.hpp"

#include "compose/ComposeEngine.hpp"
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <algorithm>

ComposeModel::ComposeModel(QObject* parent) : QObject(parent) {}

void ComposeModel::setSources(std::vector<ComposeSource> sources) { assign(in_.sources, std::move(sources)); }
void ComposeModel::setLayout(LayoutMode layout) { assign(in_.layout, layout); }
void ComposeModel::setColumns(int columns) { assign(in_.columns, std::clamp(columns, 1, 8)); }
void ComposeModel::setRows(int rows) { assign(in_.rows, std::clamp(rows, 1, 8)); }
void ComposeModel::setLandscape(bool landscape) { assign(in_.landscape, landscape); }
void ComposeModel::setCropMode(CropMode mode) { assign(in_.cropMode, mode); }
void ComposeModel::setPageSizeOption(OutputPageSize size) { assign(in_.pageSizeOption, size); }
void ComposeModel::setMargin(double margin) { assign(in_.margin, margin); }
void ComposeModel::setGap(double gap) { assign(in_.gap, gap); }
void ComposeModel::setAllowEnlarge(bool allow) { assign(in_.allowEnlarge, allow); }
void ComposeModel::setEdgeTrim(EdgeTrim trim) { assign(in_.edgeTrim, trim); }

QSizeF ComposeModel::pageSize() const { return pageSizeOf(in_); }

QSizeF ComposeModel::pageSizeOf(const Inputs& inputs) {
    const QSizeF size = points(inputs.pageSizeOption);
    return inputs.landscape ? size.transposed() : size;
}

std::vector<ComposeSource> ComposeModel::itemsOf(const Inputs& inputs) {
    std::vector<ComposeSource> items = inputs.sources;
    for (ComposeSource& item : items) item.crop = inputs.cropMode;
    return items;
}

void ComposeModel::setMoved(qint64 slot, const QRectF& target) {
    in_.moved[slot] = target;
    render();
}

void ComposeModel::resetMoved() {
    in_.moved.clear();
    render();
}

void ComposeModel::setPreviewPageIndex(int index) {
    previewPageIndex_ = index;
    updatePreview();
}

QString ComposeModel::layoutFailure(const CoreBridge::ComposeOptions& options, qsizetype pages) {
    if (2 * options.margin >= options.pageWidth || 2 * options.margin >= options.pageHeight)
        return QStringLiteral("The margins leave no room on the sheet. Make the margin smaller.");
    // Grouped as the window's other texts are, whatever the system's language.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    if (options.layout == LayoutMode::grid) {
        auto many = [&](uint32_t n, const char* one, const char* more) {
            return english.toString(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : more);
        };
        return QStringLiteral("The margins and gaps leave no room for ") + many(options.columns, "column", "columns") +
               QStringLiteral(" and ") + many(options.rows, "row", "rows") +
               QStringLiteral(" on the sheet. Make the margin or the gap smaller, or choose fewer columns or rows.");
    }
    // Stacked and Packed put every page on one sheet; Grid spreads them over as many as it takes.
    return english.toString(pages) + QLatin1String(pages == 1 ? " page doesn't" : " pages don't") +
           QStringLiteral(" fit on one sheet in the ") + rawValue(options.layout) +
           QStringLiteral(" layout. Choose Grid to spread them over several sheets") +
           QLatin1String(options.gap > 0 ? ", or make the gap smaller." : ".");
}

int ComposeModel::composedPageCount() const { return composed_ ? composed_->pageCount() : 0; }

// What a run needs, taken on the main thread: the engine's calls are copies of the
// tables in use there.
struct ComposeModel::Work {
    int generation = 0;
    Inputs inputs;
    std::optional<CoreBridge::ComposeOptions> layout;  // lay out afresh; else render `automatic`
    Sheets automatic;
    int previewIndex = 0;
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    decltype(CoreBridge::ComposeEngine::composeLayout) composeLayout;
    CoreBridge::ComposePagesCall composePages;
};

struct ComposeModel::Outcome {
    int generation = 0;
    Inputs inputs;
    bool laidOut = false;
    bool cancelled = false;
    Sheets automatic;
    Sheets pages;
    std::optional<QByteArray> data;
    std::shared_ptr<DisplayDocument> composed;
    QImage preview;
    int askedPreviewIndex = 0;  // the sheet shown when the run started
    int previewIndex = 0;       // the one drawn: the last when there are fewer
    std::optional<QString> error;
};

ComposeModel::~ComposeModel() {
    // A layout under way can't be ended early and may take half a minute: it finishes
    // on its own (the program's end waits for it) and finds the model gone.
    dropRuns();
}

void ComposeModel::dropRuns() {
    pending_.reset();
    if (cancelRun_) cancelRun_->store(true);
    takeFrom_ = ++generation_;
}

void ComposeModel::recompute() {
    in_.moved.clear();
    if (in_.sources.empty()) {
        // Nothing to compose: no run, and none still out is taken.
        dropRuns();
        automatic_.clear();
        pages_.clear();
        composed_.reset();
        composedData_.reset();
        askPreview();
        errorMessage_.reset();
        settled_ = in_;
        emit changed();
        return;
    }
    CoreBridge::ComposeOptions options;
    options.layout = in_.layout;
    options.columns = uint32_t(in_.columns);
    options.rows = uint32_t(in_.rows);
    const QSizeF size = pageSize();
    options.pageWidth = float(size.width());
    options.pageHeight = float(size.height());
    options.margin = float(in_.margin);
    options.gap = float(in_.gap);
    options.allowEnlarge = in_.allowEnlarge;
    options.edgeTrim = float(rawValue(in_.edgeTrim));
    ++layoutCount_;
    Work work;
    work.layout = options;
    start(std::move(work));
}

void ComposeModel::render() {
    Work work;
    // A layout waiting to run still runs. One under way comes first: this run takes
    // its inputs, the new layout among them, when it starts.
    if (pending_) work.layout = pending_->layout;
    start(std::move(work));
}

void ComposeModel::stop() {
    if (!working()) return;
    reads_.drop();
    dropRuns();
    in_ = settled_;
    emit changed();
}

bool ComposeModel::layingOut() const {
    return (running_ && !runStopped() && runningLayout_) || (pending_ && pending_->layout);
}

void ComposeModel::start(Work work) {
    // The inputs are the model's when the run starts, not when it was asked for.
    work.generation = ++generation_;
    work.inputs = in_;
    work.automatic = automatic_;
    work.previewIndex = previewPageIndex_;
    work.composeLayout = CoreBridge::composeEngine().composeLayout;
    work.composePages = CoreBridge::engine().composePages;
    if (!background_) return take(run(work));
    if (running_) {
        // After the run under way, even a stopped one still finishing.
        pending_ = std::make_shared<Work>(std::move(work));
        emit changed();
        return;
    }
    running_ = true;
    runningLayout_ = work.layout.has_value();
    cancelRun_ = work.cancelled;
    auto result = std::make_shared<Outcome>();
    // Continued on the application, not on the model, which may go while the run is out.
    Workers::run(Workers::engine, [work = std::move(work), result] {
        *result = run(work);
    }).then(qApp, [self = QPointer<ComposeModel>(this), result] {
        if (self) self->ran(*result);
    });
    emit changed();
}

void ComposeModel::ran(const Outcome& outcome) {
    running_ = false;
    runningLayout_ = false;
    cancelRun_.reset();
    if (pending_) {
        Work next = std::move(*pending_);
        pending_.reset();
        take(outcome);
        start(std::move(next));
    } else {
        take(outcome);
    }
}

ComposeModel::Outcome ComposeModel::run(const Work& work) {
    Outcome out;
    out.generation = work.generation;
    out.inputs = work.inputs;
    out.laidOut = work.layout.has_value();
    out.askedPreviewIndex = out.previewIndex = work.previewIndex;
    auto stopped = [&] { return out.cancelled = work.cancelled->load(); };
    const std::vector<ComposeSource> items = itemsOf(work.inputs);
    if (work.layout) {
        // One engine call, which lets the window at PDFium between pages; a stopped
        // run can't end it early, only drop what it gives.
        try {
            out.automatic = work.composeLayout(items, *work.layout);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            out.error = CoreBridge::isLayoutFailure(failure) ? layoutFailure(*work.layout, qsizetype(items.size()))
                                                             : CoreBridge::describe(failure);
            return out;
        }
    } else {
        out.automatic = work.automatic;
    }
    if (stopped()) return out;
    out.pages = out.automatic;
    for (auto& sheet : out.pages)
        for (ComposedPiece& piece : sheet)
            if (auto found = work.inputs.moved.find(piece.slot); found != work.inputs.moved.end())
                piece.target = found->second;
    try {
        QByteArray bytes = CoreBridge::composePages(work.composePages, items, out.pages, pageSizeOf(work.inputs));
        out.composed = DisplayDocument::display(bytes);
        out.data = std::move(bytes);
    } catch (...) {
        out.error = CoreBridge::describe(std::current_exception());
    }
    const int count = out.composed ? out.composed->pageCount() : 0;
    if (out.previewIndex >= count) out.previewIndex = std::max(count - 1, 0);
    if (out.composed && out.previewIndex < count) out.preview = out.composed->thumbnail(out.previewIndex, previewSize);
    return out;
}

void ComposeModel::take(const Outcome& outcome) {
    if (outcome.cancelled || outcome.generation < takeFrom_) return;
    settled_ = outcome.inputs;
    if (outcome.laidOut) automatic_ = outcome.automatic;
    pages_ = outcome.pages;
    composed_ = outcome.composed;
    composedData_ = outcome.data;
    errorMessage_ = outcome.error;
    // A sheet stepped to while the run was out stays asked for, within the new count.
    if (previewPageIndex_ == outcome.askedPreviewIndex) previewPageIndex_ = outcome.previewIndex;
    previewPageIndex_ = std::clamp(previewPageIndex_, 0, std::max(composedPageCount() - 1, 0));
    if (previewPageIndex_ == outcome.previewIndex) {
        dropPreviewDraws();  // of the earlier composition
        preview_ = outcome.preview;
    } else {
        askPreview();
    }
    emit changed();
}

void ComposeModel::updatePreview() {
    askPreview();
    emit changed();
}

void ComposeModel::dropPreviewDraws() {
    ++previewAsk_;
    previewWanted_ = false;
}

void ComposeModel::askPreview() {
    dropPreviewDraws();
    if (!composed_ || previewPageIndex_ < 0 || previewPageIndex_ >= composed_->pageCount()) {
        preview_ = QImage();
    } else if (!background_) {
        preview_ = composed_->thumbnail(previewPageIndex_, previewSize);
    } else {
        previewWanted_ = true;
        drawPreview();
    }
}

void ComposeModel::drawPreview() {
    if (drawingPreview_ || !previewWanted_) return;
    previewWanted_ = false;
    // Set before the continuation is attached: it runs at once when the drawing is over.
    drawingPreview_ = true;
    // Continued on the application, not on the model, which may go while it draws.
    Workers::run(Workers::reading, [document = composed_, index = previewPageIndex_] {
        try {
            return document->thumbnail(index, previewSize);
        } catch (...) {
            return QImage();
        }
    }).then(qApp, [self = QPointer<ComposeModel>(this), ask = previewAsk_](QImage picture) {
        if (!self) return;
        self->drawingPreview_ = false;
        if (ask != self->previewAsk_) return self->drawPreview();
        self->preview_ = std::move(picture);
        emit self->changed();
    });
}

void ComposeModel::add(const QStringList& paths) {
    add([paths, crop = in_.cropMode](const std::atomic<bool>& dropped) {
        std::vector<ComposeSource> sources;
        for (const QString& path : paths) {
            if (dropped) break;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            std::shared_ptr<DisplayDocument> document;
            try {
                document = DisplayDocument::display(file.readAll());
            } catch (...) {
            }
            if (!document) continue;
            ComposeSource source;
            source.document = std::move(document);
            source.url = QFileInfo(path).absoluteFilePath();
            source.fileURL = source.url;
            source.pageIndex = 0;
            source.crop = crop;
            for (ComposeSource& page : source.everyPage()) sources.push_back(std::move(page));
        }
        return std::optional(std::move(sources));
    });
}

void ComposeModel::add(SourceRead read) {
    reads_.add(std::move(read));
    emit changed();
}

void ComposeModel::append(std::optional<std::vector<ComposeSource>> sources) {
    if (!sources) {
        emit changed();
        return;
    }
    std::vector<ComposeSource> all = in_.sources;
    for (ComposeSource& source : *sources) all.push_back(std::move(source));
    setSources(std::move(all));
}

void ComposeModel::clear() {
    reads_.drop();
    setSources({});
}

void ComposeModel::remove(const QUuid& id) {
    std::vector<ComposeSource> sources = in_.sources;
    std::erase_if(sources, [&](const ComposeSource& source) { return source.id == id; });
    setSources(std::move(sources));
}
