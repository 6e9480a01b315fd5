#pragma once
// The software-update command. This build carries no update framework and its
// information names no update feed, so the controller stays unconfigured and the
// command stays disabled with a short explanation.
#include <QObject>
#include <QVariantMap>

class QAction;

class UpdateController : public QObject {
    Q_OBJECT
public:
    // The names of the two information entries that configure the updater.
    static const QString feedKey;
    static const QString publicKeyKey;

    explicit UpdateController(const QVariantMap& information, QObject* parent = nullptr);
    // The one controller, made on first use from this build's information (which has
    // neither entry).
    static UpdateController& shared();

    // True only while an updater reports that a check can start; none exists here.
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool isConfigured() const { return isConfigured_; }
    // Starts a check when an updater exists; without one it does nothing.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool);

private:
    bool isConfigured_ = false;
    bool canCheckForUpdates_ = false;
};

// The menu item "Check for Updates…", following the controller's state.
class CheckForUpdatesCommand : public QObject {
    Q_OBJECT
public:
    CheckForUpdatesCommand(UpdateController& updates, QObject* parent);
    QAction* action() const { return action_; }

private:
    void refresh();
    UpdateController& updates_;
    QAction* action_;
};
