#pragma once
// The "Flatten" sheet: form fields, or form fields and annotations, drawn into the
// page content as one undo step "Flatten".
#include <QDialog>
#include <QPointer>

class DocumentViewModel;
class QLabel;
class QPushButton;
class QRadioButton;

class FlattenSheet : public QDialog {
    Q_OBJECT
public:
    explicit FlattenSheet(DocumentViewModel* model, QWidget* parent = nullptr);

    // The setting "flattenEverything", false when missing.
    static bool storedEverything();
    bool everything() const { return everything_; }
    void setEverything(bool everything);
    // Whether there is anything to flatten under the chosen scope; false until the
    // version shown has been read.
    bool canFlatten() const;
    // Flatten: the edit, then the selection cleared and the sheet closed, whatever
    // the edit's outcome.
    void flatten();

    QRadioButton* formFieldsButton() const { return formFields_; }
    QRadioButton* everythingButton() const { return everythingButton_; }
    QLabel* scopeExplanation() const { return scope_; }
    QPushButton* flattenButton() const { return flatten_; }

private:
    void refresh();

    QPointer<DocumentViewModel> model_;
    bool everything_;
    QRadioButton* formFields_;
    QRadioButton* everythingButton_;
    QLabel* scope_;
    QPushButton* flatten_;
};
