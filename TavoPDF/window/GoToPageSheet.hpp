#pragma once
// The "Go to Page" sheet: a page label or a page number counted from 1.
#include <QDialog>
#include <QPointer>

class DocumentViewModel;
class QLabel;
class QLineEdit;
class QPushButton;

namespace GoToPage {
// A page label (ignoring case) or else a number from 1; false when none matches.
bool goToPageNamed(DocumentViewModel& model, const QString& text);
}  // namespace GoToPage

class GoToPageSheet : public QDialog {
    Q_OBJECT
public:
    explicit GoToPageSheet(DocumentViewModel* model, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QLabel* missingLine() const { return missing_; }
    QPushButton* goButton() const { return go_; }
    // Goes to the typed page and closes, or shows that there is no such page.
    void go();

private:
    QPointer<DocumentViewModel> model_;
    QLineEdit* field_;
    QLabel* missing_;
    QPushButton* go_;
};
