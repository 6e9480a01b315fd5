#pragma once
// The model of a window's read-only second pane: which document it shows (the
// window's own or another window's), whether it follows the main view page by
// page, and its page view, made once and kept so its document, page and zoom
// survive hiding and showing the pane.
#include "display/DisplayDocument.hpp"

#include <QObject>

#include <memory>
#include <optional>

class TavoPDFView;

class SplitPane : public QObject {
    Q_OBJECT
public:
    explicit SplitPane(QObject* parent = nullptr);
    ~SplitPane() override;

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

private:
    std::optional<quint64> source_;
    bool together_ = false;
    std::unique_ptr<TavoPDFView> view_;
};
