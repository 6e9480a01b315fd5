/*
 * Makes a password-protected copy of the open document and hands it over as a saved file, through
 * the file manager or in a new email. The actions record what happened in copied_, sent_ and
 * failure_, and refresh() turns those and the password's length into texts, usable buttons and the
 * default button. Saving asks for a path and writes the bytes there, while sharing and emailing
 * both start from the file copyFile() returns. Exceptions from making or writing the copy end up
 * in the message line. Success leaves the sheet open, so the password can still be copied and sent
 * separately.
 */
#include "tools/SendProtectedCopySheet.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/Desktop.hpp"
#include "tools/ProtectedCopy.hpp"
#include "tools/ToolsModel.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SheetParts.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// documentName() strips this from the proposed file name, so it must match the ending ToolsModel
// gives: "Report (protected).pdf" becomes "Report", but a name with another ending would be shown
// whole.
const QString kProtectedSuffix = QStringLiteral(" (protected).pdf");

}  // namespace

SendProtectedCopySheet::SendProtectedCopySheet(DocumentViewModel* model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setWindowTitle(QStringLiteral("Send Protected Copy"));
    // A replaceable default: a caller can assign its own function to supply the path without a
    // dialog.
    chooseFile = [this](const QString& proposed) { return defaultFile(proposed); };
    QVBoxLayout* layout = SheetParts::column(this, 520);
    layout->addWidget(SheetParts::headline(QStringLiteral("Send Protected Copy")));
    explanation_ = SheetParts::explanation(QString());
    layout->addWidget(explanation_);

    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(8);
    field_ = new QLineEdit(ProtectedCopy::newPassword());
    field_->setAccessibleName(QStringLiteral("Password"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(ThemeStore::shared().font(15).pixelSize());
    field_->setFont(mono);
    copy_ = new QPushButton;
    // Push buttons in a dialog are auto-default, so this one would take Return while focused;
    // switched off, Return goes to the sheet's default button.
    copy_->setAutoDefault(false);
    generate_ = new QToolButton;
    generate_->setIcon(symbolIcon("arrow.clockwise"));
    generate_->setToolTip(QStringLiteral("A new password"));
    generate_->setAccessibleName(QStringLiteral("New Password"));
    passwordRow->addWidget(field_, 1);
    passwordRow->addWidget(copy_);
    passwordRow->addWidget(generate_);
    layout->addLayout(passwordRow);

    message_ = SheetParts::failureLine();
    layout->addWidget(message_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    buttons->insertWidget(0, SheetParts::explanation(QStringLiteral("AES-256. This document isn't changed."), 11));
    cancel_ = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    save_ = SheetParts::addButton(buttons, QStringLiteral("Save…"));
    share_ = SheetParts::addButton(buttons, QStringLiteral("Share…"));
    email_ = SheetParts::addButton(buttons, QStringLiteral("Email"), true);
    done_ = SheetParts::addButton(buttons, QStringLiteral("Done"));
    layout->addLayout(buttons);

    // textChanged also fires for setText(), so a newly generated password resets the "Copied" mark
    // just as typing does.
    connect(field_, &QLineEdit::textChanged, this, [this] {
        copied_ = false;
        refresh();
    });
    connect(copy_, &QPushButton::clicked, this, &SendProtectedCopySheet::copyPassword);
    connect(generate_, &QToolButton::clicked, this, [this] { field_->setText(ProtectedCopy::newPassword()); });
    connect(cancel_, &QPushButton::clicked, this, &SendProtectedCopySheet::reject);
    connect(save_, &QPushButton::clicked, this, &SendProtectedCopySheet::save);
    connect(share_, &QPushButton::clicked, this, &SendProtectedCopySheet::share);
    connect(email_, &QPushButton::clicked, this, &SendProtectedCopySheet::email);
    connect(done_, &QPushButton::clicked, this, &SendProtectedCopySheet::accept);
    refresh();
}

// Counts the boundaries after the start, one at the end of each grapheme: "e" followed by a
// combining accent is two code units but counts as 1, and an empty string gives 0.
int SendProtectedCopySheet::length(const QString& password) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, password);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) ++count;
    return count;
}

QString SendProtectedCopySheet::password() const { return field_->text(); }

QString SendProtectedCopySheet::documentName() const {
    if (!model_) return QStringLiteral("Untitled");
    return model_->feature<ToolsModel>().protectedCopyName().remove(kProtectedSuffix);
}

// Derives the widgets' state afresh, so it can be called after any change and in any order.
// Whoever changes copied_, sent_ or failure_ must call it, or the sheet keeps showing the old
// state.
void SendProtectedCopySheet::refresh() {
    explanation_->setText(sent_ ? *sent_ + QStringLiteral(" Now send the password another way, such as a text message.")
                                : QStringLiteral("TavoPDF makes a copy of “%1” that opens only with this password. "
                                                 "Send the copy by email and the password another way, such as a "
                                                 "text message.")
                                      .arg(documentName()));
    copy_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copy_->setIcon(symbolIcon(copied_ ? "checkmark" : "doc.on.doc"));
    // Once a copy is out, a new password would no longer open it.
    generate_->setEnabled(!sent_);
    const bool longEnough = length(password()) >= kMinimumLength;
    // A failure takes the line before the length hint, and stays there until save() or copyFile()
    // clears it.
    if (failure_) SheetParts::setFailure(message_, failure_);
    else if (!longEnough) SheetParts::setFailure(message_, QStringLiteral("Use at least %1 characters.").arg(kMinimumLength));
    else SheetParts::setFailure(message_, std::nullopt);
    cancel_->setVisible(!sent_);
    // The minimum length is enforced by disabling the buttons: 7 characters disable Save, Share
    // and Email, 8 enable them.
    save_->setEnabled(longEnough);
    share_->setEnabled(longEnough);
    email_->setVisible(!sent_);
    email_->setEnabled(longEnough);
    // The default button moves from Email to Done after the hand-over, so Return then closes the
    // sheet instead of making another copy.
    email_->setDefault(!sent_);
    done_->setVisible(sent_.has_value());
    done_->setDefault(sent_.has_value());
}

void SendProtectedCopySheet::copyPassword() {
    QApplication::clipboard()->setText(password());
    copied_ = true;
    refresh();
}

void SendProtectedCopySheet::save() {
    if (!model_) return;
    // The path is asked for before the copy is made, so cancelling costs nothing and leaves
    // earlier messages as they were.
    const QString path = chooseFile(model_->feature<ToolsModel>().protectedCopyName());
    if (path.isEmpty()) return;
    failure_.reset();
    refresh();
    try {
        const std::optional<QByteArray> bytes = model_->feature<ToolsModel>().protectedCopy(password());
        // No bytes without an exception means there is no copy to write; sent_ keeps its value and
        // the sheet stays for another try.
        if (!bytes) return;
        FileWriting::writeReplacing(path, *bytes);
        // Reached only when the write didn't throw, so the sheet never reports a file that failed
        // to save.
        sent_ = QStringLiteral("Saved “%1”.").arg(QFileInfo(path).fileName());
    } catch (...) {
        failure_ = QStringLiteral("TavoPDF couldn't save the copy. ") + CoreBridge::describe(std::current_exception());
    }
    refresh();
}

// An empty result tells share() and email() to stop; if an exception was the cause, its message is
// already on the sheet.
std::optional<QString> SendProtectedCopySheet::copyFile() {
    if (!model_) return std::nullopt;
    failure_.reset();
    refresh();
    try {
        return model_->feature<ToolsModel>().writeProtectedCopy(password());
    } catch (...) {
        failure_ = QStringLiteral("TavoPDF couldn't make the copy. ") + CoreBridge::describe(std::current_exception());
        refresh();
        return std::nullopt;
    }
}

void SendProtectedCopySheet::share() {
    // The copy is shown in the file manager, from where it goes wherever the user drags it.
    const std::optional<QString> file = copyFile();
    if (!file) return;
    // Without a file manager nothing is shared yet: the sheet stays as it was and
    // says where the copy is.
    if (Desktop::showFiles(this, {*file})) sent_ = QStringLiteral("The copy is ready to share.");
    refresh();
}

void SendProtectedCopySheet::email() {
    // Checked before copyFile(), so no copy is written when there is no way to email it. The
    // second pair of parentheses calls the function that emailAvailable() returns.
    if (!Desktop::emailAvailable()()) {
        failure_ = QStringLiteral("Email isn't available. Use Share… or Save… instead.");
        return refresh();
    }
    const std::optional<QString> file = copyFile();
    if (!file) return;
    const QString name = documentName();
    Desktop::Email message;
    message.subject = name;
    // The text announces the password but must not contain it, since it travels with the copy.
    message.body = QStringLiteral("Here's “%1”. It opens with a password, which I'll send you separately.").arg(name);
    message.attachment = *file;
    // The copy has been written by now, but sent_ stays unset, so the sheet still offers the other
    // ways.
    if (!Desktop::composeEmail()(message)) {
        failure_ = QStringLiteral("Email isn't set up on this computer. Use Share… or Save… instead.");
        return refresh();
    }
    sent_ = QStringLiteral("The copy is in a new email.");
    refresh();
}

QString SendProtectedCopySheet::defaultFile(const QString& proposedName) {
    QFileDialog dialog(this);
    // In save mode the dialog itself asks before an existing file is chosen, which matters because
    // save() goes on to replace it.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("PDF document (*.pdf)"));
    // Added when the typed name has no extension: "Report" comes back as "Report.pdf".
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (model_ && !model_->filePath().isEmpty()) dialog.setDirectory(QFileInfo(model_->filePath()).absolutePath());
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}
