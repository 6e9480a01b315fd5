#include "tools/Desktop.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace Desktop {

namespace {

void openFolderOf(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void revealInFileManager(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolderOf(paths.first());
    QStringList uris;
    for (const QString& path : paths) uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.FileManager1"),
                                                      QStringLiteral("ShowItems"));
    call << uris << QString();
    // A desktop without the service still gets the folder shown.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, first = paths.first()] {
        if (watcher->isError()) openFolderOf(first);
        watcher->deleteLater();
    });
}

QString xdgEmail() { return QStandardPaths::findExecutable(QStringLiteral("xdg-email")); }

}  // namespace

Reveal& reveal() {
    static Reveal current = revealInFileManager;
    return current;
}

std::function<bool()>& emailAvailable() {
    static std::function<bool()> current = [] { return !xdgEmail().isEmpty(); };
    return current;
}

std::function<bool(const Email&)>& composeEmail() {
    static std::function<bool(const Email&)> current = [](const Email& email) {
        const QString program = xdgEmail();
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
