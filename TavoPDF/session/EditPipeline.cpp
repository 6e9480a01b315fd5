// The edit pipeline of the session model: owner checks, the operation on the
// current bytes, one undo step, one alert on failure.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

bool DocumentViewModel::allows(const PDFPermissions& p, EditKind kind) {
    switch (kind) {
    case EditKind::Pages: return p.assemble || p.modify;
    case EditKind::Annotations: return p.annotate;
    case EditKind::FormFilling: return p.fillForms || p.annotate;
    case EditKind::FormFields: return p.annotate && p.modify;
    case EditKind::Content: return p.modify;
    }
    return false;
}

QString DocumentViewModel::refusalReason(EditKind kind) {
    switch (kind) {
    case EditKind::Pages: return QStringLiteral("The document's owner doesn't allow changing its pages.");
    case EditKind::Annotations:
        return QStringLiteral("The document's owner doesn't allow adding or changing annotations.");
    case EditKind::FormFilling: return QStringLiteral("The document's owner doesn't allow filling in its form.");
    case EditKind::FormFields: return QStringLiteral("The document's owner doesn't allow changing its form fields.");
    case EditKind::Content: return QStringLiteral("The document's owner doesn't allow changing its content.");
    }
    return {};
}

bool DocumentViewModel::edit(const QString& actionName, EditKind kind, const Operation& operation) {
    return editRecording(actionName, kind, operation, {});
}

bool DocumentViewModel::editRecording(const QString& actionName, EditKind kind, const Operation& operation,
                                      const std::function<void()>& beforeRecording) {
    // What is pending in the view is committed first, each as an edit of its own.
    commitPendingInput();
    if (!document_) return false;
    if (!mayEdit(kind)) return false;
    // The operation and the parse of its result run on a worker thread, after every
    // change asked for earlier has landed; the window keeps painting meanwhile.
    struct Made {
        QByteArray bytes;
        std::shared_ptr<DisplayDocument> pdf;
    };
    auto made = std::make_shared<Made>();
    QPointer<DocumentViewModel> self(this);
    QPointer<PDFFileDocument> document(document_);
    bool applied = false;
    std::exception_ptr failure;
    EditRunner::shared().runAndWait(
        {document.data(),
         [document, &operation, made, self]() -> std::function<void()> {
             const int page = self ? self->currentPageIndex() : -1;
             return [bytes = document->data(), &operation, made, page] {
                 made->bytes = operation(bytes);
                 made->pdf = DisplayDocument::display(made->bytes);
                 if (!made->pdf) return;
                 // What landing reads at once is read here: every page's size (the view
                 // compares them with the old version's) and the shown page's annotations.
                 made->pdf->waitForPageSizes();
                 if (page >= 0) (void)made->pdf->annotations(page);
             };
         },
         [&](std::exception_ptr error) {
             failure = error;
             if (failure || !self || !document) return;
             try {
                 // Bytes that do not parse fail here, before anything changes.
                 document->apply(made->bytes, made->pdf, actionName, self->undoStack_, beforeRecording);
                 applied = true;
             } catch (...) {
                 failure = std::current_exception();
             }
         }});
    if (failure && self)
        self->presentError(actionName + QStringLiteral(" didn't work. ") + CoreBridge::describe(failure));
    return applied;
}

void DocumentViewModel::commitPendingInput() { emit aboutToEdit(); }

bool DocumentViewModel::mayEdit(EditKind kind) {
    if (!document_) return false;
    if (document_->isLocked()) return false;
    const auto& restrictions = document_->restrictions();
    if (!restrictions) return true;
    if (allows(*restrictions, kind)) return true;
    return requestOwnerAccess(refusalReason(kind));
}

bool DocumentViewModel::requestOwnerAccess(const QString& reason) {
    if (!document_) return false;
    if (!document_->restrictions()) return true;
    const std::optional<PasswordAnswer> answer = askForOwnerPassword(reason);
    if (!answer || !document_) return false;
    if (!document_->unlockAsOwner(answer->password)) {
        presentError(QStringLiteral("That isn't the owner password."));
        return false;
    }
    if (answer->remember) remember(answer->password, PasswordKind::Owner);
    return true;
}

bool DocumentViewModel::mayExport() {
    if (!document_ || document_->isLocked()) return false;
    const auto& restrictions = document_->restrictions();
    if (restrictions && !restrictions->copy)
        return requestOwnerAccess(QStringLiteral("The document's owner doesn't allow copying its content."));
    return true;
}

std::optional<PasswordAnswer> DocumentViewModel::ownerPasswordAlert(const QString& reason, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("TavoPDF"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(QStringLiteral("Owner Password Required"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* text = new QLabel(reason + QStringLiteral(" Enter the owner password to make changes."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setFixedWidth(240);
    layout->addWidget(field);
    auto* rememberBox = new QCheckBox(QStringLiteral("Remember in the password store"));
    layout->addWidget(rememberBox);
    auto* buttons = new QDialogButtonBox;
    auto* unlockButton = buttons->addButton(QStringLiteral("Unlock"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    unlockButton->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted || field->text().isEmpty()) return std::nullopt;
    return PasswordAnswer{field->text(), rememberBox->isChecked()};
}
