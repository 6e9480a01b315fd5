#include "ui/SheetParts.hpp"

#include "ui/ThemeStore.hpp"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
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
    const bool changed = line->text() != text.value_or(QString()) || line->isVisibleTo(line->window()) != text.has_value();
    line->setText(text.value_or(QString()));
    line->setVisible(text.has_value());
    // The sheet grows with the line (and shrinks back) instead of squeezing the
    // texts above it.
    QWidget* sheet = line->window();
    if (changed && sheet != line && sheet->isVisible()) {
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
    button->setAutoDefault(false);
    button->setDefault(isDefault);
    row->addWidget(button);
    return button;
}

}  // namespace SheetParts

namespace {

constexpr const char* kWaiting = "tavoSheetWaiting";
constexpr const char* kCloseAsked = "tavoSheetCloseAsked";
constexpr const char* kGreyed = "tavoGreyedWhileWaiting";
constexpr const char* kWhileWaiting = "tavoWhileWaiting";
constexpr const char* kKeys = "tavoWaitingKeys";

// Takes Escape while the sheet waits: it closes the sheet once the change landed,
// so a failure still finds the sheet with what it held.
class WaitingKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        watched->setProperty(kCloseAsked, true);
        return true;
    }
};

void enableWaitingShortcuts(QDialog* sheet, bool enabled) {
    for (QShortcut* shortcut : sheet->findChildren<QShortcut*>())
        if (shortcut->property(kWhileWaiting).toBool()) shortcut->setEnabled(enabled);
}

}  // namespace

namespace SheetParts {

void beginWaiting(QDialog* sheet) {
    if (!sheet || isWaiting(sheet)) return;
    sheet->setProperty(kWaiting, true);
    sheet->setProperty(kCloseAsked, false);
    for (QWidget* child : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isEnabled()) continue;
        child->setProperty(kGreyed, true);
        child->setEnabled(false);
    }
    auto* keys = new WaitingKeys(sheet);
    sheet->installEventFilter(keys);
    sheet->setProperty(kKeys, QVariant::fromValue<QObject*>(keys));
    enableWaitingShortcuts(sheet, true);
}

bool endWaiting(QDialog* sheet) {
    if (!sheet || !isWaiting(sheet)) return false;
    sheet->setProperty(kWaiting, false);
    if (auto* keys = sheet->property(kKeys).value<QObject*>()) {
        sheet->removeEventFilter(keys);
        delete keys;
    }
    sheet->setProperty(kKeys, QVariant());
    for (QWidget* child : sheet->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->property(kGreyed).toBool()) continue;
        child->setProperty(kGreyed, QVariant());
        child->setEnabled(true);
    }
    enableWaitingShortcuts(sheet, false);
    return sheet->property(kCloseAsked).toBool();
}

bool isWaiting(const QDialog* sheet) { return sheet && sheet->property(kWaiting).toBool(); }

void whileWaiting(QObject* shortcut) {
    shortcut->setProperty(kWhileWaiting, true);
    if (auto* keys = qobject_cast<QShortcut*>(shortcut)) keys->setEnabled(false);
}

}  // namespace SheetParts
