#pragma once
// Compose: the engine operations the feature calls, in Qt types, and its
// conversions (compose/ComposeBridge.cpp). Tests replace entries of the table to put a
// fake in front of the engine.
#include "compose/ComposeValues.hpp"
#include "session/CoreBridge.hpp"

namespace CoreBridge {

// The engine's options; sources and pieces cross as the application's.
struct ComposeOptions {
    LayoutMode layout = LayoutMode::stacked;
    uint32_t columns = 0, rows = 0;  // the grid's
    float pageWidth = 0, pageHeight = 0;
    float margin = 0, gap = 0;
    bool allowEnlarge = false;
    float edgeTrim = 0;
    bool operator==(const ComposeOptions&) const = default;
};
// The pieces of every sheet, sheet by sheet.
using ComposedSheets = std::vector<std::vector<ComposedPiece>>;

struct ComposeEngine {
    // -- Compose (compose/ComposeBridge.cpp): a source crosses as its file's absolute
    // path, its page (checked) and its crop. Rendering is the session's composePages.
    std::function<QByteArray(const std::vector<ComposeSource>& sources, const ComposeOptions& options)> compose;
    std::function<ComposedSheets(const std::vector<ComposeSource>& sources, const ComposeOptions& options)>
        composeLayout;
};
// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
ComposeEngine& composeEngine();

QByteArray compose(const std::vector<ComposeSource>& sources, const ComposeOptions& options);
ComposedSheets composeLayout(const std::vector<ComposeSource>& sources, const ComposeOptions& options);
// The sheets drawn at the size, which crosses as 32-bit floats.
QByteArray composePages(const std::vector<ComposeSource>& sources, const ComposedSheets& pages, const QSizeF& pageSize);
// The same through a copy of the session engine's call, for a worker thread.
using ComposePagesCall = decltype(Engine::composePages);
QByteArray composePages(const ComposePagesCall& call, const std::vector<ComposeSource>& sources,
                        const ComposedSheets& pages, const QSizeF& pageSize);

}  // namespace CoreBridge
