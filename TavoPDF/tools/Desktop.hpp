#pragma once
// The desktop's services the document tools hand work to: showing files in the file
// manager, a new e-mail with an attachment, a web page in the browser. Each is a
// replaceable function so tests can stand in for the desktop.
#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace Desktop {

// Shows the files selected in the file manager (its org.freedesktop.FileManager1
// service), or else opens the folder of the first one. False when the desktop has
// nothing to show them with.
using Reveal = std::function<bool(const QStringList& paths)>;
Reveal& reveal();
// Reveals the files; when the desktop cannot, a message over `parent` says which
// folder they are in, with a button that copies the path. Whether they were shown.
bool showFiles(QWidget* parent, const QStringList& paths);
// That message (open, deleted when closed): "Copy Path" copies the file's path, or
// the folder's for several files.
QMessageBox* tellWhere(QWidget* parent, const QStringList& paths);

struct Email {
    QString subject;
    QString body;
    QString attachment;  // a file path
};
// Whether the desktop has a way to write e-mail (xdg-email).
std::function<bool()>& emailAvailable();
// Opens a new e-mail in the user's mail program; false when it could not be started.
std::function<bool(const Email& email)>& composeEmail();

// Opens the address in the user's web browser.
std::function<void(const QString& url)>& openUrl();

}  // namespace Desktop
