/*
 * Supplies the user-facing answers to a session model that knows no widgets. install() stores
 * callbacks in the model and its annotation feature, and those callbacks open the dialogs here
 * when invoked. Errors go one way and return at once, while the password and note prompts hand an
 * answer back to the model.
 */
#include "shell/SessionHooks.hpp"

#include "annotate/AnnotationModel.hpp"
#include "annotate/NoteAlert.hpp"
#include "session/DocumentViewModel.hpp"
#include "ui/AlertParts.hpp"
#include "window/SearchModel.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace SessionHooks {

// Shown without waiting for its answer: failures are reported as changes land, and
// an event loop run there would land the changes queued behind inside this one.
void showWarning(const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("TavoPDF"), QStringLiteral("TavoPDF"));
    box->setInformativeText(message);
    // The box has no parent and nobody keeps the pointer, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

std::optional<PasswordAnswer> ownerPasswordAlert(const QString& reason, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("TavoPDF"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(AlertParts::title(QStringLiteral("Owner Password Required")));
    auto* text = new QLabel(reason + QStringLiteral(" Enter the owner password to make changes."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setFixedWidth(240);
    layout->addWidget(field);
    auto* rememberBox = new QCheckBox(QStringLiteral("Remember in the password store"));
    layout->addWidget(rememberBox);
    layout->addWidget(AlertParts::buttons(dialog, QStringLiteral("Unlock")));
    field->setFocus();
    // exec() waits in its own event loop. An accepted but empty field counts as a cancel, and the
    // answer is read here because the widgets die with the dialog on return.
    if (dialog.exec() != QDialog::Accepted || field->text().isEmpty()) return std::nullopt;
    return PasswordAnswer{field->text(), rememberBox->isChecked()};
}

void install(DocumentViewModel& model) {
    model.presentError = showWarning;
    model.askForOwnerPassword = [](const QString& reason) { return ownerPasswordAlert(reason); };
    model.feature<AnnotationModel>().askForNoteText = [](const QString& title, const QString& initial) {
        return noteAlert(title, initial);
    };
    // The model is the connection's context, so the beep is disconnected when the model is
    // destroyed.
    QObject::connect(&model.feature<SearchModel>(), &SearchModel::nothingFound, &model, [] { QApplication::beep(); });
}

}  // namespace SessionHooks
