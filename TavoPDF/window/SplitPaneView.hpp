#pragma once
// The second pane beside the page view: a header (which document, Scroll Together,
// close) above the pane's own read-only page view. The window hides this widget
// rather than destroying it, so the view's document, page and zoom survive.
#include <QPointer>
#include <QWidget>

#include <memory>

class DisplayDocument;
class DocumentViewModel;
class PDFFileDocument;
class QCheckBox;
class QComboBox;
class QStackedLayout;
class QToolButton;
class TavoPDFView;

class SplitPaneView : public QWidget {
    Q_OBJECT
public:
    explicit SplitPaneView(DocumentViewModel* model, QWidget* parent = nullptr);

    TavoPDFView* pageView() const { return view_; }
    QComboBox* sourceMenu() const { return sources_; }
    QCheckBox* togetherToggle() const { return together_; }
    QToolButton* closeButton() const { return close_; }
    // Reads the list of documents and the target document again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyTheme();
    // Shows a document at the page index the pane was at, clamped to its last page.
    void display(const std::shared_ptr<DisplayDocument>& document);
    // With a document, turns to that page unless already there (keeping the place within it).
    void follow(int page);

    QPointer<DocumentViewModel> model_;
    QPointer<PDFFileDocument> shown_;
    QComboBox* sources_;
    QCheckBox* together_;
    QToolButton* close_;
    QStackedLayout* area_;
    QWidget* empty_;
    TavoPDFView* view_;
    bool refreshing_ = false;
};
