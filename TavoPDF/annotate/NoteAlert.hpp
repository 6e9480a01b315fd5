#pragma once
// The note prompt: a bold title over the note's text; the shell installs it as the
// annotation model's askForNoteText.
#include <QString>

#include <optional>

class QWidget;

// The entered text, trimmed; none when cancelled. "Add Note" accepts with "Add",
// any other title with "Save".
std::optional<QString> noteAlert(const QString& title, const QString& initial, QWidget* parent = nullptr);
