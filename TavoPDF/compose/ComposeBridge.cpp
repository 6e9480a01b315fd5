// The core bridge's compose operations: application sources and pieces to the
// engine's records and back.
#include "session/CoreBridge.hpp"

#include "session/CoreBridgeWire.hpp"

#include <QFileInfo>

#include <algorithm>

namespace CoreBridge {

namespace {

TavoCore::CropMode toCore(CropMode crop) {
    switch (crop) {
    case CropMode::Auto: return TavoCore::CropMode::auto_;
    case CropMode::FullPage: return TavoCore::CropMode::fullPage;
    case CropMode::TopHalf: return TavoCore::CropMode::topHalf;
    case CropMode::BottomHalf: return TavoCore::CropMode::bottomHalf;
    }
    return TavoCore::CropMode::auto_;
}

std::vector<TavoCore::ComposeSource> toCore(const std::vector<ComposeSource>& sources) {
    std::vector<TavoCore::ComposeSource> out;
    out.reserve(sources.size());
    for (const ComposeSource& source : sources) {
        TavoCore::ComposeSource core;
        core.path = wire::toText(QFileInfo(source.fileURL).absoluteFilePath());
        core.pageIndex = coreIndex(source.pageIndex);
        core.crop = toCore(source.crop);
        out.push_back(std::move(core));
    }
    return out;
}

TavoCore::ComposeOptions toCore(const ComposeOptions& options) {
    TavoCore::ComposeOptions core;
    switch (options.layout) {
    case LayoutMode::stacked: core.layout = TavoCore::Layout::stacked(); break;
    case LayoutMode::grid: core.layout = TavoCore::Layout::grid(options.columns, options.rows); break;
    case LayoutMode::packed: core.layout = TavoCore::Layout::packed(); break;
    }
    core.pageWidth = options.pageWidth;
    core.pageHeight = options.pageHeight;
    core.margin = options.margin;
    core.gap = options.gap;
    core.allowEnlarge = options.allowEnlarge;
    core.edgeTrim = options.edgeTrim;
    return core;
}

TavoCore::Rect toCore(const QRectF& rect) {
    return {float(rect.x()), float(rect.y()), float(rect.width()), float(rect.height())};
}

QRectF fromCore(const TavoCore::Rect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

std::vector<TavoCore::ComposedPage> toCore(const ComposedSheets& sheets) {
    std::vector<TavoCore::ComposedPage> out;
    out.reserve(sheets.size());
    for (const auto& sheet : sheets) {
        TavoCore::ComposedPage page;
        for (const ComposedPiece& piece : sheet)
            page.pieces.push_back({coreIndex(piece.slot), toCore(piece.crop), toCore(piece.target), float(piece.angle)});
        out.push_back(std::move(page));
    }
    return out;
}

ComposedSheets fromCore(const std::vector<TavoCore::ComposedPage>& pages) {
    ComposedSheets sheets;
    sheets.reserve(pages.size());
    for (const TavoCore::ComposedPage& page : pages) {
        std::vector<ComposedPiece> sheet;
        for (const TavoCore::ComposedPiece& piece : page.pieces)
            sheet.push_back({qint64(piece.slot), fromCore(piece.crop), fromCore(piece.target), double(piece.angle)});
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

}  // namespace

namespace wire {

void addComposeOperations(Engine& e) {
    e.compose = [](const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
        return toBytes(TavoCore::compose(toCore(sources), toCore(options)));
    };
    e.composeLayout = [](const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
        return fromCore(TavoCore::composeLayout(toCore(sources), toCore(options)));
    };
    e.composePages = [](const std::vector<ComposeSource>& sources, const ComposedSheets& pages, float width,
                        float height) {
        return toBytes(TavoCore::composePages(toCore(sources), toCore(pages), width, height));
    };
}

}  // namespace wire

QByteArray compose(const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
    return engine().compose(sources, options);
}

ComposedSheets composeLayout(const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
    return engine().composeLayout(sources, options);
}

QByteArray composePages(const std::vector<ComposeSource>& sources, const ComposedSheets& pages,
                        const QSizeF& pageSize) {
    return engine().composePages(sources, pages, float(pageSize.width()), float(pageSize.height()));
}

QByteArray compressed(const QByteArray& pdf, float imageDpi, int jpegQuality) {
    TavoCore::CompressOptions options;
    options.imageDpi = imageDpi;
    options.jpegQuality = uint8_t(std::clamp(jpegQuality, 1, 100));
    return wire::toBytes(TavoCore::compress(wire::toData(pdf), options));
}

}  // namespace CoreBridge
