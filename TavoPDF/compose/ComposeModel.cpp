#include "compose/ComposeModel.hpp"

#include "compose/ComposeEngine.hpp"
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

ComposeModel::ComposeModel(QObject* parent) : QObject(parent) {}

void ComposeModel::setSources(std::vector<ComposeSource> sources) { assign(sources_, std::move(sources)); }
void ComposeModel::setLayout(LayoutMode layout) { assign(layout_, layout); }
void ComposeModel::setColumns(int columns) { assign(columns_, std::clamp(columns, 1, 8)); }
void ComposeModel::setRows(int rows) { assign(rows_, std::clamp(rows, 1, 8)); }
void ComposeModel::setLandscape(bool landscape) { assign(landscape_, landscape); }
void ComposeModel::setCropMode(CropMode mode) { assign(cropMode_, mode); }
void ComposeModel::setPageSizeOption(OutputPageSize size) { assign(pageSizeOption_, size); }
void ComposeModel::setMargin(double margin) { assign(margin_, margin); }
void ComposeModel::setGap(double gap) { assign(gap_, gap); }
void ComposeModel::setAllowEnlarge(bool allow) { assign(allowEnlarge_, allow); }
void ComposeModel::setEdgeTrim(EdgeTrim trim) { assign(edgeTrim_, trim); }

QSizeF ComposeModel::pageSize() const {
    const QSizeF size = points(pageSizeOption_);
    return landscape_ ? size.transposed() : size;
}

void ComposeModel::setMoved(qint64 slot, const QRectF& target) {
    moved_[slot] = target;
    render();
}

void ComposeModel::resetMoved() {
    moved_.clear();
    render();
}

void ComposeModel::setPreviewPageIndex(int index) {
    previewPageIndex_ = index;
    updatePreview();
}

int ComposeModel::composedPageCount() const { return composed_ ? composed_->pageCount() : 0; }

// What a run needs, taken on the main thread: the engine's calls are copies of the
// tables in use there.
struct ComposeModel::Work {
    int generation = 0;
    std::vector<ComposeSource> items;
    std::optional<CoreBridge::ComposeOptions> layout;  // lay out afresh; else render `automatic`
    Sheets automatic;
    std::map<qint64, QRectF> moved;
    QSizeF pageSize;
    int previewIndex = 0;
    decltype(CoreBridge::ComposeEngine::composeLayout) composeLayout;
    CoreBridge::ComposePagesCall composePages;
};

struct ComposeModel::Outcome {
    int generation = 0;
    bool laidOut = false;
    Sheets automatic;
    Sheets pages;
    std::optional<QByteArray> data;
    std::shared_ptr<DisplayDocument> composed;
    QImage preview;
    int previewIndex = 0;
    std::optional<QString> error;
};

ComposeModel::~ComposeModel() {
    pending_.reset();
    worker_.waitForFinished();
}

void ComposeModel::settle() {
    while (working()) {
        worker_.waitForFinished();
        QCoreApplication::sendPostedEvents(this);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void ComposeModel::recompute() {
    items_ = sources_;
    for (ComposeSource& item : items_) item.crop = cropMode_;
    moved_.clear();
    if (items_.empty()) {
        // Nothing to compose: no run, and none still out is taken.
        pending_.reset();
        takeFrom_ = ++generation_;
        automatic_.clear();
        pages_.clear();
        composed_.reset();
        composedData_.reset();
        preview_ = QImage();
        errorMessage_.reset();
        emit changed();
        return;
    }
    CoreBridge::ComposeOptions options;
    options.layout = layout_;
    options.columns = uint32_t(columns_);
    options.rows = uint32_t(rows_);
    const QSizeF size = pageSize();
    options.pageWidth = float(size.width());
    options.pageHeight = float(size.height());
    options.margin = float(margin_);
    options.gap = float(gap_);
    options.allowEnlarge = allowEnlarge_;
    options.edgeTrim = float(rawValue(edgeTrim_));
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

void ComposeModel::start(Work work) {
    // The inputs are the model's when the run starts, not when it was asked for.
    work.generation = ++generation_;
    work.items = items_;
    work.automatic = automatic_;
    work.moved = moved_;
    work.pageSize = pageSize();
    work.previewIndex = previewPageIndex_;
    work.composeLayout = CoreBridge::composeEngine().composeLayout;
    work.composePages = CoreBridge::engine().composePages;
    if (!background_) return take(run(work));
    if (running_) {
        pending_ = std::make_shared<Work>(std::move(work));
        emit changed();
        return;
    }
    running_ = true;
    runningLayout_ = work.layout.has_value();
    auto result = std::make_shared<Outcome>();
    worker_ = QtConcurrent::run([work = std::move(work), result] { *result = run(work); });
    worker_.then(this, [this, result] {
        const Outcome& outcome = *result;
        running_ = false;
        runningLayout_ = false;
        if (pending_) {
            Work next = std::move(*pending_);
            pending_.reset();
            take(outcome);
            start(std::move(next));
        } else {
            take(outcome);
        }
    });
    emit changed();
}

ComposeModel::Outcome ComposeModel::run(const Work& work) {
    Outcome out;
    out.generation = work.generation;
    out.laidOut = work.layout.has_value();
    out.previewIndex = work.previewIndex;
    if (work.layout) {
        try {
            out.automatic = work.composeLayout(work.items, *work.layout);
        } catch (...) {
            out.error = CoreBridge::describe(std::current_exception());
            return out;
        }
    } else {
        out.automatic = work.automatic;
    }
    out.pages = out.automatic;
    for (auto& sheet : out.pages)
        for (ComposedPiece& piece : sheet)
            if (auto found = work.moved.find(piece.slot); found != work.moved.end()) piece.target = found->second;
    try {
        QByteArray bytes = CoreBridge::composePages(work.composePages, work.items, out.pages, work.pageSize);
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
    if (outcome.generation < takeFrom_) return;
    if (outcome.laidOut) automatic_ = outcome.automatic;
    pages_ = outcome.pages;
    composed_ = outcome.composed;
    composedData_ = outcome.data;
    errorMessage_ = outcome.error;
    previewPageIndex_ = outcome.previewIndex;
    preview_ = outcome.preview;
    emit changed();
}

void ComposeModel::updatePreview() {
    if (composed_ && previewPageIndex_ >= 0 && previewPageIndex_ < composed_->pageCount())
        preview_ = composed_->thumbnail(previewPageIndex_, previewSize);
    else
        preview_ = QImage();
    emit changed();
}

void ComposeModel::add(const QStringList& paths) {
    std::vector<ComposeSource> sources = sources_;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        auto document = DisplayDocument::display(file.readAll());
        if (!document) continue;
        ComposeSource source;
        source.document = std::move(document);
        source.url = QFileInfo(path).absoluteFilePath();
        source.fileURL = source.url;
        source.pageIndex = 0;
        source.crop = cropMode_;
        for (ComposeSource& page : source.everyPage()) sources.push_back(std::move(page));
    }
    setSources(std::move(sources));
}

void ComposeModel::remove(const QUuid& id) {
    std::vector<ComposeSource> sources = sources_;
    std::erase_if(sources, [&](const ComposeSource& source) { return source.id == id; });
    setSources(std::move(sources));
}
