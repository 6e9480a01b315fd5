#include "session/PasswordStore.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringDecoder>
#include <qt6keychain/keychain.h>

namespace {

// Starts a keychain job, which deletes itself once it has finished. QtKeychain runs
// the jobs one after another, in the order they were started.
void start(QKeychain::Job* job, const QString& account) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->start();
}

}  // namespace

KeychainPasswords::KeychainPasswords(QString service) : service_(std::move(service)) {}

std::shared_ptr<PasswordStore> KeychainPasswords::shared() {
    static std::shared_ptr<PasswordStore> store =
        std::make_shared<KeychainPasswords>(QStringLiteral("TavoPDF document password"));
    return store;
}

void KeychainPasswords::password(const QString& account, Found found) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    QObject::connect(job, &QKeychain::Job::finished, job, [job, found = std::move(found)] {
        // Any failure reads as no remembered password.
        if (job->error() != QKeychain::NoError) return found(std::nullopt);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(job->binaryData());
        if (utf8.hasError()) return found(std::nullopt);
        found(text);
    });
    start(job, account);
}

void KeychainPasswords::save(const QString& password, const QString& account, const QString& label) {
    // The secret service replaces an item with the same service and account in
    // place, so the account never goes without a password between two steps.
    // QtKeychain gives the item its own label; ours is not kept.
    Q_UNUSED(label);
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setBinaryData(password.toUtf8());
    start(job, account);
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
    start(new QKeychain::DeletePasswordJob(service_), account);
}

std::optional<QString> MemoryPasswords::password(const QString& account) const {
    auto it = items.find(account);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

void MemoryPasswords::save(const QString& password, const QString& account, const QString&) {
    items[account] = password;
}

void MemoryPasswords::forget(const QString& account) { items.erase(account); }
