#pragma once
// The sheet that sets, changes or removes a document's passwords. It changes only
// the protection the document is written with, as one undo step.
#include "session/ApplicationRecords.hpp"

#include <QDialog>
#include <QPointer>

class DocumentViewModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class SetPasswordSheet : public QDialog {
    Q_OBJECT
public:
    explicit SetPasswordSheet(DocumentViewModel* model, QWidget* parent = nullptr);

    // The rules of the form, read from its fields.
    bool openOK() const;
    bool ownerOK() const;
    QString problem() const;
    const PDFPermissions& permissions() const { return permissions_; }

    QCheckBox* requireOpenToggle() const { return requireOpen_; }
    QCheckBox* restrictToggle() const { return restrict_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* verifyField() const { return verify_; }
    QLineEdit* ownerField() const { return owner_; }
    QLineEdit* verifyOwnerField() const { return verifyOwner_; }
    QCheckBox* permissionToggle(const QString& label) const;
    QPushButton* defaultButton() const { return setButton_; }
    QPushButton* removeButton() const { return removeButton_; }
    QLabel* problemLine() const { return problem_; }

    void submit();
    void removePassword();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    // Gives every control at least its size hint at the fixed width.
    void fitHeight();
    void setPermission(const QString& label, bool on);

    QPointer<DocumentViewModel> model_;
    PDFPermissions permissions_{true, true, false, true, false, true, false};
    QCheckBox* requireOpen_;
    QCheckBox* restrict_;
    QWidget* openFields_;
    QWidget* ownerFields_;
    QLineEdit* password_;
    QLineEdit* verify_;
    QLineEdit* owner_;
    QLineEdit* verifyOwner_;
    std::vector<std::pair<QString, QCheckBox*>> toggles_;
    QLabel* problem_;
    QPushButton* setButton_;
    QPushButton* removeButton_ = nullptr;
};
