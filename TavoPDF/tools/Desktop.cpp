/*
 * Passes files, e-mails and web addresses to other programs through D-Bus, xdg-email and
 * QDesktopServices. The public accessors return references to static functions, so assigning to
 * one replaces that service for the whole process. showFiles() goes through reveal() and falls
 * back to a message when that reports failure.
 */
#include "tools/Desktop.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace Desktop {

namespace {

// The same name serves as the bus service and as the interface of the call.
const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");

// False when no program opens folders (QDesktopServices finds no launcher).
bool openFolderOf(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// A service that is not running still counts if the bus can start it on demand, since the call
// itself then launches it.
bool hasFileManager(QDBusConnection& bus) {
    QDBusConnectionInterface* names = bus.interface();
    if (!names) return false;
    if (names->isServiceRegistered(kFileManager).value()) return true;
    return names->activatableServiceNames().value().contains(kFileManager);
}

// True means the call was sent, not that the files appeared: the reply is not waited for, so the
// interface never blocks on the file manager.
bool revealInFileManager(const QStringList& paths) {
    if (paths.isEmpty()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !hasFileManager(bus)) return openFolderOf(paths.first());
    QStringList uris;
    for (const QString& path : paths) uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                      kFileManager, QStringLiteral("ShowItems"));
    // ShowItems takes the list of URIs and a startup id; both arguments must be there for the call
    // to match its signature.
    call << uris << QString();
    // A file manager that fails the call still gets the folder shown.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The watcher has no parent and so deletes itself. The path is captured by value because the
    // list may be gone when the reply comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, first = paths.first()] {
        if (watcher->isError()) openFolderOf(first);
        watcher->deleteLater();
    });
    return true;
}

QString xdgEmail() { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); }

}  // namespace

Reveal& reveal() {
    static Reveal current = revealInFileManager;
    return current;
}

// An empty list counts as shown, which also keeps tellWhere() from taking the first of no paths.
bool showFiles(QWidget* parent, const QStringList& paths) {
    if (paths.isEmpty()) return true;
    if (reveal()(paths)) return true;
    tellWhere(parent, paths);
    return false;
}

// The list must not be empty. For several files, the folder named is that of the first.
QMessageBox* tellWhere(QWidget* parent, const QStringList& paths) {
    const QFileInfo first(paths.first());
    const QString folder = QDir::toNativeSeparators(first.absolutePath());
    const QString text =
        paths.size() == 1
            ? QStringLiteral("“%1” is saved, but no file manager could show it.").arg(first.fileName())
            : QStringLiteral("The %1 files are saved, but no file manager could show them.").arg(paths.size());
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("TavoPDF"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText((paths.size() == 1 ? QStringLiteral("It's") : QStringLiteral("They're")) +
                            QStringLiteral(" in the folder “%1”.").arg(folder));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QString path = paths.size() == 1 ? QDir::toNativeSeparators(first.absoluteFilePath()) : folder;
    QPushButton* copy = box->addButton(QStringLiteral("Copy Path"), QMessageBox::ActionRole);
    QObject::connect(copy, &QPushButton::clicked, box, [path] { QApplication::clipboard()->setText(path); });
    // open() returns at once, so the caller is not held up; the returned pointer is good only
    // until the box closes.
    box->open();
    return box;
}

std::function<bool()>& emailAvailable() {
    static std::function<bool()> current = [] { return !xdgEmail().isEmpty(); };
    return current;
}

std::function<bool(const Email&)>& composeEmail() {
    static std::function<bool(const Email&)> current = [](const Email& email) {
        const QString program = xdgEmail();
        // The program is looked up at each call. A true result says only that it was started, not
        // that a message was written or sent.
        if (program.isEmpty()) return false;
        // Arguments as a list: nothing of the names passes through a shell.
        return QProcess::startDetached(program, {QStringLiteral("--subject"), email.subject, QStringLiteral("--body"),
                                                 email.body, QStringLiteral("--attach"), email.attachment});
    };
    return current;
}

std::function<void(const QString&)>& openUrl() {
    static std::function<void(const QString&)> current = [](const QString& url) {
        QDesktopServices::openUrl(QUrl(url));
    };
    return current;
}

}  // namespace Desktop
