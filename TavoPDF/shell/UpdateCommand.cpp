#include "shell/UpdateCommand.hpp"

#include <QAction>

const QString UpdateController::feedKey = QStringLiteral("TavoUpdateFeedURL");
const QString UpdateController::publicKeyKey = QStringLiteral("TavoUpdatePublicKey");

namespace {

// An entry counts only when present, text, and not empty.
bool counts(const QVariantMap& information, const QString& key) {
    const QVariant value = information.value(key);
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty();
}

}  // namespace

UpdateController::UpdateController(const QVariantMap& information, QObject* parent)
    : QObject(parent), isConfigured_(counts(information, feedKey) && counts(information, publicKeyKey)) {
    // No update framework ships with this build: even a configured controller has no
    // updater to start, so a check can never begin and canCheckForUpdates stays false.
}

UpdateController& UpdateController::shared() {
    static UpdateController* controller = new UpdateController(QVariantMap{});
    return *controller;
}

void UpdateController::checkForUpdates() {}

CheckForUpdatesCommand::CheckForUpdatesCommand(UpdateController& updates, QObject* parent)
    : QObject(parent), updates_(updates), action_(new QAction(QStringLiteral("Check for Updates…"), this)) {
    action_->setMenuRole(QAction::ApplicationSpecificRole);
    connect(action_, &QAction::triggered, &updates_, &UpdateController::checkForUpdates);
    connect(&updates_, &UpdateController::canCheckForUpdatesChanged, this, &CheckForUpdatesCommand::refresh);
    refresh();
}

void CheckForUpdatesCommand::refresh() {
    action_->setEnabled(updates_.canCheckForUpdates());
    const QString help = updates_.isConfigured() ? QString() : QStringLiteral("Updates are available in release builds");
    action_->setToolTip(help);
    action_->setStatusTip(help);
}
