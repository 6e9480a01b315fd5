#pragma once
// Shown in place of the pages while the document waits for its password.
#include <QPointer>
#include <QWidget>

class DocumentViewModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class UnlockView : public QWidget {
    Q_OBJECT
public:
    // fileName: the file's name with its extension, or "Untitled".
    UnlockView(DocumentViewModel* model, const QString& fileName, QWidget* parent = nullptr);

    void open();

    QLineEdit* passwordField() const { return field_; }
    QCheckBox* rememberToggle() const { return remember_; }
    // Shown when no password store could keep a remembered password.
    QLabel* storeMissingNote() const { return storeMissing_; }
    QLabel* statusLine() const { return status_; }
    QPushButton* openButton() const { return openButton_; }
    bool wrong() const { return wrong_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<DocumentViewModel> model_;
    QLineEdit* field_;
    QCheckBox* remember_;
    QLabel* storeMissing_;
    QLabel* status_;
    QPushButton* openButton_;
    bool wrong_ = false;
};
