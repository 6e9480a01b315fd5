#include "session/PasswordStore.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QStringDecoder>
#include <qt6keychain/keychain.h>

namespace {

// Runs a keychain job to its end; the calls are synchronous for their callers.
void runToEnd(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

}  // namespace

KeychainPasswords::KeychainPasswords(QString service) : service_(std::move(service)) {}

std::shared_ptr<PasswordStore> KeychainPasswords::shared() {
    static std::shared_ptr<PasswordStore> store =
        std::make_shared<KeychainPasswords>(QStringLiteral("TavoPDF document password"));
    return store;
}

std::optional<QString> KeychainPasswords::password(const QString& account) {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(account);
    runToEnd(job);
    // Any failure reads as no remembered password.
    if (job.error() != QKeychain::NoError) return std::nullopt;
    const QByteArray bytes = job.binaryData();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError()) return std::nullopt;
    return text;
}

void KeychainPasswords::save(const QString& password, const QString& account, const QString& label) {
    // The secret service replaces an item with the same service and account in
    // place, so the account never goes without a password between two steps.
    // QtKeychain gives the item its own label; ours is not kept.
    Q_UNUSED(label);
    QKeychain::WritePasswordJob job(service_);
    job.setKey(account);
    job.setBinaryData(password.toUtf8());
    runToEnd(job);
}

bool KeychainPasswords::canStore() const {
    // QtKeychain answers every job, stored or not; the bus says whether a store is there.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QStringList stores{QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
                             QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    const QStringList startable = bus.interface()->activatableServiceNames().value();
    for (const QString& name : stores)
        if (bus.interface()->isServiceRegistered(name).value() || startable.contains(name)) return true;
    return false;
}

void KeychainPasswords::forget(const QString& account) {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(account);
    runToEnd(job);
}

std::optional<QString> MemoryPasswords::password(const QString& account) {
    auto it = items.find(account);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

void MemoryPasswords::save(const QString& password, const QString& account, const QString&) {
    items[account] = password;
}

void MemoryPasswords::forget(const QString& account) { items.erase(account); }
