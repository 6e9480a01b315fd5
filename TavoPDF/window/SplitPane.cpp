#include "window/SplitPane.hpp"

#include "display/TavoPDFView.hpp"

#include <algorithm>

SplitPane::SplitPane(DocumentViewModel& session) : FeatureModel(session) {}

SplitPane::~SplitPane() {
    // The view may sit in a window's layout; it goes with the pane, not with it.
    if (view_) view_->setParent(nullptr);
}

void SplitPane::setSource(std::optional<quint64> source) {
    if (source == source_) return;
    source_ = source;
    emit sourceChanged();
}

void SplitPane::setTogether(bool on) {
    if (on == together_) return;
    together_ = on;
    emit togetherChanged(on);
}

TavoPDFView& SplitPane::view() {
    if (!view_) view_ = std::make_unique<TavoPDFView>();
    return *view_;
}

void SplitPane::follow(int page) {
    if (!together_ || !view_) return;
    const auto& document = view_->document();
    if (!document || page < 0 || page >= document->pageCount()) return;
    // Already there: the pane keeps its place within the page.
    if (view_->currentPageIndex() == page) return;
    view_->goToPage(page);
}

void SplitPane::display(const std::shared_ptr<DisplayDocument>& document) {
    TavoPDFView& shown = view();
    if (shown.document() == document) return;
    const bool hadDocument = shown.document() != nullptr;
    const std::optional<int> position =
        hadDocument && shown.document()->pageCount() > 0 ? std::optional<int>(shown.currentPageIndex()) : std::nullopt;
    shown.setDocument(document);
    if (!hadDocument || !document || !position) return;
    shown.goToPage(std::min(std::max(document->pageCount() - 1, 0), *position));
}

void SplitPane::toggleSplitView() {
    showSplitView_ = !showSplitView_;
    emit showSplitViewChanged(showSplitView_);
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
