/*
 * Builds widgets for modal prompts without a parent, so the caller's layout or dialog has to take
 * them over.
 */
#include "ui/AlertParts.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace AlertParts {

QLabel* title(const QString& text) {
    auto* label = new QLabel(text);
    // font() gives a copy's worth of settings, so the bold one must be set back on the label.
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QDialogButtonBox* buttons(QDialog& dialog, const QString& accept) {
    auto* buttons = new QDialogButtonBox;
    auto* accepting = buttons->addButton(accept, QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Enter in the dialog then accepts it.
    accepting->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

}  // namespace AlertParts
