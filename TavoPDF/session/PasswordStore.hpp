#pragma once
// Where remembered document passwords live: the desktop's secret service through
// QtKeychain, or memory for tests. Passwords are never logged. The secret service
// answers later: nothing waits for it.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The answer of the owner-password prompt.
struct PasswordAnswer {
    QString password;
    bool remember = false;
};

class PasswordStore {
public:
    using Found = std::function<void(const std::optional<QString>& password)>;
    virtual ~PasswordStore() = default;
    // Looks the account's password up and hands it (none on any failure) to `found`, on
    // the main thread, after every change asked for before.
    virtual void password(const QString& account, Found found) = 0;
    // Replaces whatever the account held with this password in one step.
    virtual void save(const QString& password, const QString& account, const QString& label) = 0;
    virtual void forget(const QString& account) = 0;
    // Whether a password saved now would be kept: false where no password store runs.
    virtual bool canStore() const = 0;
};

class KeychainPasswords final : public PasswordStore {
public:
    explicit KeychainPasswords(QString service);
    // The one store of the application, service "TavoPDF document password".
    static std::shared_ptr<PasswordStore> shared();

    void password(const QString& account, Found found) override;
    void save(const QString& password, const QString& account, const QString& label) override;
    void forget(const QString& account) override;
    // A Secret Service or a KDE wallet is running, or can be started, on the session bus.
    bool canStore() const override;

    const QString& service() const { return service_; }

private:
    QString service_;
};

// Answers at once.
class MemoryPasswords final : public PasswordStore {
public:
    std::optional<QString> password(const QString& account) const;
    void password(const QString& account, Found found) override { found(password(account)); }
    void save(const QString& password, const QString& account, const QString& label) override;
    void forget(const QString& account) override;
    bool canStore() const override { return available; }

    std::map<QString, QString> items;
    bool available = true;
};
