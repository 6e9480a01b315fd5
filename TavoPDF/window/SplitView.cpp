// The side-by-side split view: the model's part (which documents the pane may show).
#include "session/DocumentViewModel.hpp"
#include "window/SplitPane.hpp"

#include <algorithm>

void DocumentViewModel::toggleSplitView() {
    // The flag changes before the signal, so a listener that asks the model reads the new state.
    // follow passes the page on only while Scroll Together is on.
    showSplitView_ = !showSplitView_;
    emit showSplitViewChanged(showSplitView_);
    if (showSplitView_) split_->follow(currentPageIndex_);
}

std::vector<SplitSource> DocumentViewModel::splitSources() const {
    std::vector<SplitSource> others;
    for (DocumentViewModel* model : open()) {
        // These checks don't apply to the window's own document, which is put first below even
        // when it is locked.
        if (model == this || !model->document() || model->document()->isLocked()) continue;
        others.push_back({model->serial(), model->displayName(), model});
    }
    // Stable, so documents of equal name keep their order from open().
    std::stable_sort(others.begin(), others.end(),
                     [](const SplitSource& a, const SplitSource& b) { return compareNames(a.name, b.name) < 0; });
    std::vector<SplitSource> sources{{std::nullopt, QStringLiteral("This document"), const_cast<DocumentViewModel*>(this)}};
    sources.insert(sources.end(), others.begin(), others.end());
    return sources;
}

DocumentViewModel* DocumentViewModel::splitModel() const {
    for (const SplitSource& source : splitSources())
        if (source.id == split_->source()) return source.model;
    // Reached when the chosen document has closed or become locked.
    return const_cast<DocumentViewModel*>(this);
}
