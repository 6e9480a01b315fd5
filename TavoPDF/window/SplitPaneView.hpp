#pragma once
// The second pane beside the page view: a header (which document, Scroll Together,
// close) above the pane's own read-only page view.
#include <QPointer>
#include <QWidget>

class DocumentViewModel;
class PDFFileDocument;
class QCheckBox;
class QComboBox;
class QStackedLayout;
class QToolButton;

class SplitPaneView : public QWidget {
    Q_OBJECT
public:
    explicit SplitPaneView(DocumentViewModel* model, QWidget* parent = nullptr);
    ~SplitPaneView() override;

    QComboBox* sourceMenu() const { return sources_; }
    QCheckBox* togetherToggle() const { return together_; }
    QToolButton* closeButton() const { return close_; }
    // Reads the list of documents and the target document again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyTheme();

    QPointer<DocumentViewModel> model_;
    QPointer<PDFFileDocument> shown_;
    QComboBox* sources_;
    QCheckBox* together_;
    QToolButton* close_;
    QStackedLayout* area_;
    QWidget* empty_;
    bool refreshing_ = false;
};
