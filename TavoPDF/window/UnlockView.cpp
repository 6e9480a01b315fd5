/*
 * Asks for a locked document's password and passes it to the model. The Enter key and the Open
 * button both lead to open(), which has the model try the password and shows whether it failed;
 * the user can then try again in the same view. The remember choice is a setting shared by all
 * documents, and it counts only where the model has a password store that can keep something.
 */
#include "window/UnlockView.hpp"

#include "session/DocumentViewModel.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Holds the state of the checkbox, not a password.
const QString kRememberKey = QStringLiteral("rememberPasswords");

}  // namespace

UnlockView::UnlockView(DocumentViewModel* model, const QString& fileName, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    layout->addStretch();

    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(52, 52));
    icon->setAlignment(Qt::AlignHCenter);
    layout->addWidget(icon);

    auto* title = new QLabel(QStringLiteral("\u201C") + fileName + QStringLiteral("\u201D is password-protected"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto* prompt = new QLabel(QStringLiteral("Enter its password to open it."));
    prompt->setAlignment(Qt::AlignHCenter);
    prompt->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(prompt);

    field_ = new QLineEdit;
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Password"));
    field_->setFixedWidth(240);
    layout->addWidget(field_, 0, Qt::AlignHCenter);

    remember_ = new QCheckBox(QStringLiteral("Remember in the password store"));
    remember_->setToolTip(QStringLiteral("Opens this document without asking next time, on this computer."));
    // Restored before toggled is connected, so reading the setting doesn't write it back. It is
    // off until the user first chooses.
    remember_->setChecked(QSettings().value(kRememberKey, false).toBool());
    connect(remember_, &QCheckBox::toggled, this, [](bool on) { QSettings().setValue(kRememberKey, on); });
    layout->addWidget(remember_, 0, Qt::AlignHCenter);
    // Where nothing would keep the password, the choice is not offered as if it were.
    storeMissing_ = new QLabel(QStringLiteral("No password store is running on this computer, so the password "
                                              "can't be remembered."));
    storeMissing_->setForegroundRole(QPalette::PlaceholderText);
    storeMissing_->setAlignment(Qt::AlignHCenter);
    storeMissing_->setWordWrap(true);
    layout->addWidget(storeMissing_);
    // Asked once, while the view is built: a store that starts later doesn't enable the checkbox
    // of this view. A model without a passwords object counts as having no store.
    const bool canStore = model && model->passwords && model->passwords->canStore();
    remember_->setEnabled(canStore);
    storeMissing_->setVisible(!canStore);

    // A space instead of an empty text keeps the line's height, so the button below doesn't jump
    // when a message appears.
    status_ = new QLabel(QStringLiteral(" "));
    QPalette red = status_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    status_->setPalette(red);
    status_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(status_);

    openButton_ = new QPushButton(QStringLiteral("Open"));
    openButton_->setDefault(true);
    // The field starts empty; its textChanged handler below enables the button with the first
    // character.
    openButton_->setEnabled(false);
    layout->addWidget(openButton_, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { openButton_->setEnabled(!text.isEmpty()); });
    connect(field_, &QLineEdit::returnPressed, this, &UnlockView::open);
    connect(openButton_, &QPushButton::clicked, this, &UnlockView::open);
}

void UnlockView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setFocus();
}

void UnlockView::open() {
    // The Enter key reaches here with an empty field too, as only the button is disabled then.
    // model_ turns null if the model is destroyed first.
    if (field_->text().isEmpty() || !model_) return;
    // Both are checked because a disabled checkbox still shows the saved choice and may be ticked
    // where nothing can store the password.
    wrong_ = !model_->unlock(field_->text(), remember_->isEnabled() && remember_->isChecked());
    status_->setText(wrong_ ? QStringLiteral("That password doesn't open this document.") : QStringLiteral(" "));
    if (wrong_) {
        // Clearing also disables the Open button through textChanged, while the message stays
        // until the next try.
        field_->clear();
        QApplication::beep();
    }
}
