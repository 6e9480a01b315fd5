#pragma once
// The pieces the document tools' sheets are made of: a headline, explanations in
// the secondary colour that wrap instead of being cut, a red line for failures,
// and the row of buttons at the bottom. Sizes follow the interface's text size.
#include <QString>

#include <functional>
#include <optional>

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace SheetParts {

// The sheet's column: a fixed width, 20 points of margin, `spacing` between rows.
QVBoxLayout* column(QDialog* sheet, int width, int spacing = 14);
QLabel* headline(const QString& text);
// Secondary text of the given base size (13 body, 12 callout, 11 caption).
QLabel* explanation(const QString& text, double base = 13);
// Red callout text, hidden while there is nothing to say.
QLabel* failureLine();
void setFailure(QLabel* line, const std::optional<QString>& text);
// A row that starts with flexible space; buttons are added after it.
QHBoxLayout* buttonRow();
// A button of the row; the default one answers Return, the cancel one Escape
// (through the dialog's reject).
QPushButton* addButton(QBoxLayout* row, const QString& title, bool isDefault = false);

// A sheet waiting for the change it asked for: its content is greyed, but the
// sheet still takes keys. Escape asks it to close once the change has landed, and
// the shortcuts the window gave it for such a wait work meanwhile.
// Begins the wait and gives what to call with the change's outcome: it ends the
// wait, then accepts the sheet when the change was applied (after `applied`), or
// rejects it when it failed and a close was asked for meanwhile. A failure leaves
// the sheet open with what the user made.
std::function<void(bool applied)> waitForChange(QDialog* sheet, std::function<void()> applied = {});
bool isWaiting(const QDialog* sheet);
// Marks a shortcut of the sheet as one that works only while the sheet waits.
void whileWaiting(QShortcut* shortcut);

}  // namespace SheetParts
