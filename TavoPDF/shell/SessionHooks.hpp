#pragma once
// What a document window answers its session model's hooks with: the model knows
// no widget, so the shell installs the alerts and prompts in each model it makes.
#include "session/PasswordStore.hpp"

#include <QString>

#include <optional>

class DocumentViewModel;
class QWidget;

namespace SessionHooks {
// A warning alert "TavoPDF" with the message as its informative text, modal; returns
// at once, without waiting for the user to close it.
void showWarning(const QString& message);
// "Owner Password Required": the reason, a password field and whether to remember
// it; none when cancelled or left empty.
std::optional<PasswordAnswer> ownerPasswordAlert(const QString& reason, QWidget* parent = nullptr);
// Installs them as the model's presentError and askForOwnerPassword, the note
// prompt as its annotations' askForNoteText, and a beep when Find finds nothing.
void install(DocumentViewModel& model);
}  // namespace SessionHooks
