/*
 * Keeps one last-used folder in the settings and picks a starting folder from it. Choosing PDFs
 * reads that folder before the dialog opens and stores it again only after files were accepted.
 */
#include "ui/DialogFolders.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kLastFolder = QStringLiteral("lastFolder");

}  // namespace

QString dialogStartFolder(const QString& documentPath) {
    const QString last = QSettings().value(kLastFolder).toString();
    // A remembered folder may since have been deleted or unmounted, in which case the next choice
    // is tried.
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    if (!documentPath.isEmpty()) {
        const QString folder = QFileInfo(documentPath).absolutePath();
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

void rememberDialogFolder(const QString& chosenPath) {
    if (chosenPath.isEmpty()) return;
    QSettings().setValue(kLastFolder, QFileInfo(chosenPath).absolutePath());
}

QStringList choosePdfFiles(QWidget* parent, const QString& acceptLabel) {
    QFileDialog dialog(parent, QStringLiteral("Add PDFs"), dialogStartFolder(QString()),
                       QStringLiteral("PDF documents (*.pdf *.PDF)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (!acceptLabel.isEmpty()) dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList paths = dialog.selectedFiles();
    // The first file stands for them all, as one dialog selects within one folder.
    if (!paths.isEmpty()) rememberDialogFolder(paths.front());
    return paths;
}
