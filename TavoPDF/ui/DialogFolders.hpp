#pragma once
// Where the Open, Insert and Save dialogs start: the folder last used in any of
// them (remembered across launches), else the document's own folder, else home.
#include <QString>
#include <QStringList>

class QWidget;

// documentPath: the file of the document the dialog is for; empty when none.
QString dialogStartFolder(const QString& documentPath);
// Remembers the folder of a file the user chose in a dialog.
void rememberDialogFolder(const QString& chosenPath);

// -- Batch and compose: the Open dialog for several PDFs, starting and remembering
// as above; empty when cancelled. acceptLabel empty: the dialog's own.
QStringList choosePdfFiles(QWidget* parent, const QString& acceptLabel);
