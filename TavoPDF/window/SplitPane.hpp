#pragma once
// The model of a window's read-only second pane: which document it shows (the
// window's own or another window's), whether it follows the main view page by
// page, and its page view, made once and kept so its document, page and zoom
// survive hiding and showing the pane; and whether the window shows it.
#include "display/DisplayDocument.hpp"
#include "session/DocumentViewModel.hpp"
#include "window/Navigation.hpp"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class TavoPDFView;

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

    // The pane's page view, made on first use.
    TavoPDFView& view();
    bool hasView() const { return view_ != nullptr; }

    // With Scroll Together on, shows that page of the pane's document (when it has one).
    void follow(int page);
    // Shows a document at the page index the pane was at, clamped to its last page.
    void display(const std::shared_ptr<DisplayDocument>& document);

signals:
    void sourceChanged();
    void togetherChanged(bool on);
    void showSplitViewChanged(bool show);

private:
    bool showSplitView_ = false;
    std::optional<quint64> source_;
    bool together_ = false;
    std::unique_ptr<TavoPDFView> view_;
};
