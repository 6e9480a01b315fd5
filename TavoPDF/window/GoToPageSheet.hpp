#pragma once
// The "Go to Page" sheet: a page label or a page number counted from 1.
#include "display/DisplayDocument.hpp"

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>

#include <optional>
#include <vector>

class DocumentViewModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace GoToPage {
// The page the text names among pages with these labels (empty: no label): the
// first whose label matches ignoring case, else a whole number from 1; none when
// nothing matches.
std::optional<int> pageNamed(const std::vector<QString>& labels, const QString& text);
}  // namespace GoToPage

class GoToPageSheet : public QDialog {
    Q_OBJECT
public:
    explicit GoToPageSheet(DocumentViewModel* model, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QLabel* missingLine() const { return missing_; }
    QPushButton* goButton() const { return go_; }
    QProgressBar* progress() const { return progress_; }
    // Goes to the typed page and closes, or shows that there is no such page. A long
    // document's labels are read on a worker from the moment the sheet is made; a go
    // asked before they have been read goes once they have (showing its progress
    // after half a second; Cancel drops it).
    void go();
    // Whether a go waits for the labels.
    bool going() const { return pending_.has_value(); }

private:
    void resolve();
    void updateGoButton();

    QPointer<DocumentViewModel> model_;
    QLineEdit* field_;
    QLabel* missing_;
    QPushButton* go_;
    QProgressBar* progress_;
    QTimer* progressDelay_;
    QFutureWatcher<DisplayDocument::Labels> labels_;
    std::optional<QString> pending_;
};
