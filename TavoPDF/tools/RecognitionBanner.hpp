#pragma once
// The bar over the top of the page view: the progress of a text-recognition run
// with Cancel, or else the offer to recognise the text of pages that look scanned.
// Hidden (and letting every click through) when it has neither.
#include <QPointer>
#include <QWidget>

class DocumentViewModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

class RecognitionBanner : public QWidget {
    Q_OBJECT
public:
    explicit RecognitionBanner(DocumentViewModel* model, QWidget* parent = nullptr);

    // The offer's sentence for n pages without text of a document of pageCount
    // pages, the first of them `first` (from 0).
    static QString message(int n, int first, int pageCount);
    bool shown() const;

    QWidget* progressRow() const { return progressRow_; }
    QWidget* offerRow() const { return offerRow_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* progressLabel() const { return progressLabel_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* recognizeButton() const { return recognize_; }
    QToolButton* hideButton() const { return hide_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<DocumentViewModel> model_;
    QWidget* progressRow_;
    QWidget* offerRow_;
    QProgressBar* bar_;
    QLabel* progressLabel_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* recognize_;
    QToolButton* hide_;
};
