#pragma once
// The pieces of the small modal prompts (owner password, note text): a bold first
// line and the row of the accepting button and Cancel.
#include <QString>

class QDialog;
class QDialogButtonBox;
class QLabel;

namespace AlertParts {

QLabel* title(const QString& text);
// `accept` as the default button, then Cancel; they accept or reject the dialog.
QDialogButtonBox* buttons(QDialog& dialog, const QString& accept);

}  // namespace AlertParts
