#pragma once
// The "Send Protected Copy" sheet: a generated password the user may change, copy
// or generate again, and a copy of the document protected by it saved to a file,
// shown in the file manager to share, or attached to a new e-mail.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class DocumentViewModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class SendProtectedCopySheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinimumLength = 8;

    explicit SendProtectedCopySheet(DocumentViewModel* model, QWidget* parent = nullptr);

    // User-perceived characters, not code units.
    static int length(const QString& password);

    QString password() const;
    const std::optional<QString>& sent() const { return sent_; }
    const std::optional<QString>& failure() const { return failure_; }

    void copyPassword();
    void save();
    void share();
    void email();
    // The file to save the copy as, asked of the user; empty when cancelled.
    std::function<QString(const QString& proposedName)> chooseFile;

    QLabel* explanationLabel() const { return explanation_; }
    QLineEdit* passwordField() const { return field_; }
    QPushButton* copyButton() const { return copy_; }
    QToolButton* generateButton() const { return generate_; }
    QLabel* messageLine() const { return message_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* shareButton() const { return share_; }
    QPushButton* emailButton() const { return email_; }
    QPushButton* doneButton() const { return done_; }

private:
    // A protected copy in the private folder for Share… and Email.
    std::optional<QString> copyFile();
    QString documentName() const;
    QString defaultFile(const QString& proposedName);
    void refresh();

    QPointer<DocumentViewModel> model_;
    bool copied_ = false;
    std::optional<QString> sent_;
    std::optional<QString> failure_;

    QLabel* explanation_;
    QLineEdit* field_;
    QPushButton* copy_;
    QToolButton* generate_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* save_;
    QPushButton* share_;
    QPushButton* email_;
    QPushButton* done_;
};
