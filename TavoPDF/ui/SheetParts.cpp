/*
 * Builds the labels, rows and buttons of a sheet, and holds a sheet still while a change it asked
 * for is under way. The widgets are made without a parent and belong to the sheet once its layout
 * takes them in. A wait is a child object of the sheet: its presence is the waiting state, and it
 * remembers what it disabled and whether Escape was pressed. The callback handed out at the start
 * ends the wait and settles whether the sheet closes.
 */
#include "ui/SheetParts.hpp"

#include "ui/ThemeStore.hpp"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace SheetParts {

QVBoxLayout* column(QDialog* sheet, int width, int spacing) {
    sheet->setFixedWidth(width);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* headline(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(ThemeStore::shared().font(13, QFont::Bold));
    return label;
}

QLabel* explanation(const QString& text, double base) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ThemeStore::shared().font(base));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* failureLine() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ThemeStore::shared().font(12));
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(red);
    label->hide();
    return label;
}

void setFailure(QLabel* line, const std::optional<QString>& text) {
    // Compared before the line is changed. isVisibleTo() tells whether the line is shown within
    // its sheet even while the sheet itself is hidden.
    const bool changed = line->text() != text.value_or(QString()) || line->isVisibleTo(line->window()) != text.has_value();
    line->setText(text.value_or(QString()));
    line->setVisible(text.has_value());
    // The sheet grows with the line (and shrinks back) instead of squeezing the
    // texts above it.
    QWidget* sheet = line->window();
    if (changed && sheet != line && sheet->isVisible()) {
        // The layout takes in the new text first, so the height asked for next counts it.
        // heightForWidth() is not positive when the height doesn't depend on the width; the size
        // hint serves then.
        if (sheet->layout()) sheet->layout()->activate();
        sheet->resize(sheet->width(), sheet->heightForWidth(sheet->width()) > 0
                                          ? sheet->heightForWidth(sheet->width())
                                          : sheet->sizeHint().height());
    }
}

QHBoxLayout* buttonRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    return row;
}

QPushButton* addButton(QBoxLayout* row, const QString& title, bool isDefault) {
    auto* button = new QPushButton(title);
    // An auto-default button would take over Return when focused, so only the button marked as
    // default answers it.
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    row->addWidget(button);
    return button;
}

}  // namespace SheetParts

namespace {

constexpr const char* kWhileWaiting = "tavoWhileWaiting";

// A sheet's wait, while it lasts: the content it greyed, and Escape, which it takes
// to close the sheet once the change landed, so a failure still finds the sheet with
// what it held.
class Waiting : public QObject {
public:
    explicit Waiting(QDialog* sheet) : QObject(sheet) {
        for (QWidget* child : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A child that was disabled before the wait is left off the list, so ending the wait
            // doesn't enable it by mistake. Disabling a direct child disables everything inside
            // it.
            if (!child->isEnabled()) continue;
            greyed.append(child);
            child->setEnabled(false);
        }
        sheet->installEventFilter(this);
    }

    QList<QPointer<QWidget>> greyed;
    bool closeAsked = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        closeAsked = true;
        return true;
    }
};

Waiting* waiting(const QDialog* sheet) {
    if (sheet)
        for (QObject* child : sheet->children())
            if (auto* wait = dynamic_cast<Waiting*>(child)) return wait;
    return nullptr;
}

void enableWaitingShortcuts(QDialog* sheet, bool enabled) {
    for (QShortcut* shortcut : sheet->findChildren<QShortcut*>())
        if (shortcut->property(kWhileWaiting).toBool()) shortcut->setEnabled(enabled);
}

}  // namespace

namespace SheetParts {

static void beginWaiting(QDialog* sheet) {
    // A second wait would find the children already disabled, so the running one is kept with its
    // list.
    if (!sheet || isWaiting(sheet)) return;
    new Waiting(sheet);
    enableWaitingShortcuts(sheet, true);
}

// The content is live again; whether a close was asked for meanwhile.
static bool endWaiting(QDialog* sheet) {
    Waiting* wait = waiting(sheet);
    if (!wait) return false;
    for (QWidget* child : wait->greyed)
        if (child) child->setEnabled(true);
    // Copied out because the wait is deleted before the return.
    const bool closeAsked = wait->closeAsked;
    delete wait;  // its filter goes with it
    enableWaitingShortcuts(sheet, false);
    return closeAsked;
}

std::function<void(bool)> waitForChange(QDialog* sheet, std::function<void()> applied) {
    beginWaiting(sheet);
    // The change may outlast the sheet: the guarded pointer is then null and nothing runs, not
    // even `applied`. Otherwise the content is enabled first, so a failed change leaves a usable
    // sheet. `applied` must leave the sheet alive, since accept() follows it.
    return [sheet = QPointer<QDialog>(sheet), applied = std::move(applied)](bool done) {
        if (!sheet) return;
        const bool closeAsked = endWaiting(sheet);
        if (done) {
            if (applied) applied();
            sheet->accept();
        } else if (closeAsked) {
            sheet->reject();
        }
    };
}

bool isWaiting(const QDialog* sheet) { return waiting(sheet) != nullptr; }

// The shortcut must sit under the sheet in the object tree, where the start and end of a wait look
// for marked ones. One marked during a wait stays off until the next.
void whileWaiting(QShortcut* shortcut) {
    shortcut->setProperty(kWhileWaiting, true);
    shortcut->setEnabled(false);
}

}  // namespace SheetParts
