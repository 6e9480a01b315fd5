/*
 * Asks for a note in a modal dialog with a small plain-text editor, blocking the caller until it
 * is accepted or dismissed.
 */
#include "annotate/NoteAlert.hpp"

#include "ui/AlertParts.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

std::optional<QString> noteAlert(const QString& title, const QString& initial, QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("TavoPDF"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(AlertParts::title(title));
    auto* text = new QPlainTextEdit(initial);
    text->setFixedSize(300, 110);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(text);
    layout->addWidget(AlertParts::buttons(
        dialog, title == QLatin1String("Add Note") ? QStringLiteral("Add") : QStringLiteral("Save")));
    text->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Accepting a blank text gives an empty string, which callers can tell apart from a cancelled
    // dialog.
    return text->toPlainText().trimmed();
}
