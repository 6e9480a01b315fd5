// The core bridge's compose operations: application sources and pieces to the
// engine's records and back.
#include "session/CoreBridge.hpp"

#include "compose/ComposeEngine.hpp"
#include "session/CoreBridgeWire.hpp"

#include <QFileInfo>


namespace CoreBridge {

namespace {

// Gives one record per source, in the same order. Each path is made absolute against the working
// directory of the moment, so the engine never gets a relative one.
std::vector<TavoCore::ComposeSource> coreSources(const std::vector<ComposeSource>& sources) {
    std::vector<TavoCore::ComposeSource> out;
    out.reserve(sources.size());
    for (const ComposeSource& source : sources) {
        TavoCore::ComposeSource core;
        core.path = wire::toText(QFileInfo(source.fileURL).absoluteFilePath());
        core.pageIndex = coreIndex(source.pageIndex);
        core.crop = wire::toCore(source.crop);
        out.push_back(std::move(core));
    }
    return out;
}

// The columns and rows are passed on for the grid alone; the stacked and packed layouts ignore
// whatever stands there. The sizes and switches cross for all three layouts.
TavoCore::ComposeOptions coreOptions(const ComposeOptions& options) {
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

QRectF fromCore(const TavoCore::Rect& rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

// Keeps the order of the sheets and of the pieces within each. A page without pieces still gives
// an empty sheet, so a sheet's position stays equal to its page's position.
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

// The switch has no default; the return after it answers a value outside the four named ones with
// the full page.
TavoCore::CropMode toCore(CropMode mode) {
    switch (mode) {
    case CropMode::Auto: return TavoCore::CropMode::auto_;
    case CropMode::FullPage: return TavoCore::CropMode::fullPage;
    case CropMode::TopHalf: return TavoCore::CropMode::topHalf;
    case CropMode::BottomHalf: return TavoCore::CropMode::bottomHalf;
    }
    return TavoCore::CropMode::fullPage;
}

// Both entries capture nothing, so a copy of the table works by itself on another thread. They
// convert their arguments at the time of the call.
void addComposeOperations(ComposeEngine& e) {
    e.compose = [](const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
        return toBytes(TavoCore::compose(coreSources(sources), coreOptions(options)));
    };
    e.composeLayout = [](const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
        return fromCore(TavoCore::composeLayout(coreSources(sources), coreOptions(options)));
    };
}

}  // namespace wire

// Goes through the table and not straight to the engine, so a replaced entry receives this call
// too.
QByteArray compose(const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
    return composeEngine().compose(sources, options);
}

ComposedSheets composeLayout(const std::vector<ComposeSource>& sources, const ComposeOptions& options) {
    return composeEngine().composeLayout(sources, options);
}

// Looks the call up in the session engine at this moment; the overload below is handed it instead.
QByteArray composePages(const std::vector<ComposeSource>& sources, const ComposedSheets& pages,
                        const QSizeF& pageSize) {
    return composePages(engine().composePages, sources, pages, pageSize);
}

// Touches no table, only the call it was given. The crop crosses as the application's own value
// here, whereas coreSources converts it.
QByteArray composePages(const ComposePagesCall& call, const std::vector<ComposeSource>& sources,
                        const ComposedSheets& pages, const QSizeF& pageSize) {
    std::vector<ComposeFile> files;
    files.reserve(sources.size());
    for (const ComposeSource& source : sources)
        files.push_back({QFileInfo(source.fileURL).absoluteFilePath(), coreIndex(source.pageIndex), source.crop});
    return call(files, pages, pageSize);
}

// Returns a reference, so an entry assigned through it changes what later calls of compose and
// composeLayout run.
ComposeEngine& composeEngine() { return tableInUse<ComposeEngine, wire::addComposeOperations>(); }

}  // namespace CoreBridge
