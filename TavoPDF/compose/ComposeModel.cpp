#include "compose/ComposeModel.hpp"

#include "compose/ComposeEngine.hpp"
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"

#include <QFile>
#include <QFileInfo>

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

void ComposeModel::recompute() {
    items_ = sources_;
    for (ComposeSource& item : items_) item.crop = cropMode_;
    moved_.clear();
    if (items_.empty()) {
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
    try {
        automatic_ = CoreBridge::composeLayout(items_, options);
    } catch (...) {
        automatic_.clear();
        pages_.clear();
        composedData_.reset();
        composed_.reset();
        errorMessage_ = CoreBridge::describe(std::current_exception());
        updatePreview();
        return;
    }
    render();
}

void ComposeModel::render() {
    pages_ = automatic_;
    for (auto& sheet : pages_)
        for (ComposedPiece& piece : sheet)
            if (auto found = moved_.find(piece.slot); found != moved_.end()) piece.target = found->second;
    try {
        QByteArray bytes = CoreBridge::composePages(items_, pages_, pageSize());
        composed_ = DisplayDocument::display(bytes);
        composedData_ = std::move(bytes);
        errorMessage_.reset();
    } catch (...) {
        composedData_.reset();
        composed_.reset();
        errorMessage_ = CoreBridge::describe(std::current_exception());
    }
    const int count = composedPageCount();
    if (previewPageIndex_ >= count) previewPageIndex_ = std::max(count - 1, 0);
    updatePreview();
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
