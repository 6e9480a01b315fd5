/*
 * Holds the split pane's state and announces changes by signals, which the view acts on. The
 * source is kept as a serial and looked up anew in splitSources, so a document that has closed or
 * become locked gives way to the window's own.
 */
#include "window/SplitPane.hpp"

#include <algorithm>

SplitPane::SplitPane(DocumentViewModel& session) : FeatureModel(session) {}

SplitPane::~SplitPane() = default;

void SplitPane::setSource(std::optional<quint64> source) {
    if (source == source_) return;
    source_ = source;
    emit sourceChanged();
}

void SplitPane::setTogether(bool on) {
    // An unchanged value emits nothing, which ends the round trip between this and the checkbox.
    if (on == together_) return;
    together_ = on;
    emit togetherChanged(on);
}

void SplitPane::follow(int page) {
    if (together_) emit pageRequested(page);
}

std::optional<int> SplitPane::keptPage(std::optional<int> at, int pageCount) {
    if (!at || pageCount <= 0) return std::nullopt;
    // Index 9 in a document of 4 pages becomes 3.
    return std::clamp(*at, 0, pageCount - 1);
}

void SplitPane::toggleSplitView() {
    showSplitView_ = !showSplitView_;
    emit showSplitViewChanged(showSplitView_);
    // A pane just opened catches up with the main view, if Scroll Together is on.
    if (showSplitView_) follow(session().currentPageIndex());
}

std::vector<SplitSource> SplitPane::splitSources() const {
    std::vector<SplitSource> others;
    for (DocumentViewModel* model : DocumentViewModel::open()) {
        if (model == &session() || !model->document() || model->document()->isLocked()) continue;
        others.push_back({model->serial(), model->displayName(), model});
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const SplitSource& a, const SplitSource& b) { return compareNames(a.name, b.name) < 0; });
    std::vector<SplitSource> sources{{std::nullopt, QStringLiteral("This document"), &session()}};
    sources.insert(sources.end(), others.begin(), others.end());
    return sources;
}

DocumentViewModel* SplitPane::splitModel() const {
    for (const SplitSource& source : splitSources())
        if (source.id == source_) return source.model;
    return &session();
}
