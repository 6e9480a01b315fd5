#pragma once
// Where the Open, Insert and Save dialogs start: the folder last used in any of
// them (remembered across launches), else the document's own folder, else home.
#include <QString>

// documentPath: the file of the document the dialog is for; empty when none.
QString dialogStartFolder(const QString& documentPath);
// Remembers the folder of a file the user chose in a dialog.
void rememberDialogFolder(const QString& chosenPath);
