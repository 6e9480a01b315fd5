#pragma once
// The model of a window's read-only second pane: which document it shows (the
// window's own or another window's), whether it follows the main view page by
// page, and whether the window shows it. The pane's page view is the widget's.
#include "session/DocumentViewModel.hpp"
#include "window/Navigation.hpp"

#include <QObject>

#include <optional>
#include <vector>

class SplitPane : public FeatureModel {
    Q_OBJECT
public:
    explicit SplitPane(DocumentViewModel& session);
    ~SplitPane() override;

    bool showSplitView() const { return showSplitView_; }
    void toggleSplitView();
    // The window's own document, then the other open, unlocked ones by name.
    std::vector<SplitSource> splitSources() const;
    // The model of the document the pane shows.
    DocumentViewModel* splitModel() const;

    // None: the window's own document; else the serial of another window's model.
    const std::optional<quint64>& source() const { return source_; }
    void setSource(std::optional<quint64> source);
    // "Scroll Together".
    bool together() const { return together_; }
    void setTogether(bool on);

    // With Scroll Together on, asks the pane to show that page.
    void follow(int page);
    // Where a pane at page index `at` (none: it showed no pages) lands in a
    // document of `pageCount` pages: the same index, clamped to the last page.
    static std::optional<int> keptPage(std::optional<int> at, int pageCount);

signals:
    void sourceChanged();
    void togetherChanged(bool on);
    void showSplitViewChanged(bool show);
    // The pane's view shows this page of its document, if it has it.
    void pageRequested(int page);

private:
    bool showSplitView_ = false;
    std::optional<quint64> source_;
    bool together_ = false;
};
