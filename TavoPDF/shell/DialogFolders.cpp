/*
 * Picks a dialog's start folder by trying candidates in turn, and keeps the last choice in
 * QSettings.
 */
#include "shell/DialogFolders.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kLastFolder = QStringLiteral("lastFolder");

}  // namespace

QString dialogStartFolder(const QString& documentPath) {
    const QString last = QSettings().value(kLastFolder).toString();
    // The remembered folder may have been deleted or unmounted since, so it must still exist to be
    // used.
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
