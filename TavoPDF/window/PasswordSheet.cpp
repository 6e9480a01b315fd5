/*
 * Builds the password dialog and keeps its fields, permission checkboxes, problem line and default
 * button in step with one another. Edits to a password field and toggles of the two main
 * checkboxes lead straight to refresh(), and a click on a permission goes there through
 * setPermission(). refresh() rereads the widgets, applies the rules in openOK(), ownerOK() and
 * problem(), and ends by refitting the window. The document model is touched only when the sheet
 * is submitted or the password removed, so cancelling leaves it as it was.
 */
#include "window/PasswordSheet.hpp"

#include "session/DocumentViewModel.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QLineEdit* secureField() {
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// These labels are also the keys by which setPermission() and permissionToggle() tell the
// checkboxes apart, so they must stay distinct. They are built as UTF-8 but compared as Latin-1 in
// setPermission(), which agrees only while they are plain ASCII.
const char* const kPrint = "Print";
const char* const kCopy = "Copy text and pictures";
const char* const kAnnotate = "Add notes and markup";
const char* const kFillForms = "Fill in forms";
const char* const kAssemble = "Insert, delete and rotate pages";
const char* const kModify = "Make other changes";
constexpr int kWidth = 460;
// Serves both as a message of problem() and as the text fitHeight() reserves room for. A longer
// message added to problem() would have to take over that second role, or the sheet would change
// height when it appears.
const char* const kLongestProblem = "The owner password must be different, or anyone who can open it can change it.";

// Texts compare exactly, except that canonically equivalent ones are equal.
bool sameText(const QString& a, const QString& b) {
    // An é typed as one character equals an e followed by a combining accent, as both compose to
    // the same form. Case and spaces still count.
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

}  // namespace

SetPasswordSheet::SetPasswordSheet(DocumentViewModel* model, QWidget* parent) : QDialog(parent), model_(model) {
    // Read once, so the title, the button text and the removal row stay as they were when the
    // sheet opened. A null model counts as unprotected.
    const bool isProtected = model && model->isProtected();
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(isProtected ? QStringLiteral("Password") : QStringLiteral("Set Password"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    if (isProtected) {
        auto* row = new QHBoxLayout;
        auto* note = new QLabel(QStringLiteral(
            "This document has a password. Set a new one below, or remove it so anyone can open it."));
        note->setWordWrap(true);
        row->addWidget(note, 1);
        // Created only for a protected document; otherwise the pointer stays null, and callers of
        // removeButton() must allow for that.
        removeButton_ = new QPushButton(QStringLiteral("Remove Password"));
        // Return belongs to the sheet's own button alone, whatever has the focus.
        removeButton_->setAutoDefault(false);
        connect(removeButton_, &QPushButton::clicked, this, &SetPasswordSheet::removePassword);
        row->addWidget(removeButton_);
        layout->addLayout(row);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
    }

    requireOpen_ = new QCheckBox(QStringLiteral("Require a password to open"));
    requireOpen_->setChecked(true);
    layout->addWidget(requireOpen_);
    openFields_ = new QWidget;
    auto* openForm = new QFormLayout(openFields_);
    openForm->setContentsMargins(20, 0, 0, 0);
    password_ = secureField();
    verify_ = secureField();
    openForm->addRow(QStringLiteral("Password:"), password_);
    openForm->addRow(QStringLiteral("Verify:"), verify_);
    layout->addWidget(openFields_);

    restrict_ = new QCheckBox(QStringLiteral("Restrict what others can do with an owner password"));
    layout->addWidget(restrict_);
    ownerFields_ = new QWidget;
    auto* ownerLayout = new QVBoxLayout(ownerFields_);
    ownerLayout->setContentsMargins(20, 0, 0, 0);
    ownerLayout->setSpacing(8);
    auto* ownerForm = new QFormLayout;
    owner_ = secureField();
    verifyOwner_ = secureField();
    ownerForm->addRow(QStringLiteral("Owner password:"), owner_);
    ownerForm->addRow(QStringLiteral("Verify:"), verifyOwner_);
    ownerLayout->addLayout(ownerForm);
    ownerLayout->addWidget(new QLabel(QStringLiteral("Without it, people may:")));
    for (const char* label : {kPrint, kCopy, kAnnotate, kFillForms, kAssemble, kModify}) {
        auto* toggle = new QCheckBox(QString::fromUtf8(label));
        toggles_.emplace_back(QString::fromUtf8(label), toggle);
        ownerLayout->addWidget(toggle);
        // Listens to clicked, not toggled: refresh() sets these boxes with setChecked(), which
        // emits toggled but not clicked, so updating them does not come back into setPermission().
        connect(toggle, &QCheckBox::clicked, this,
                [this, name = QString::fromUtf8(label)](bool on) { setPermission(name, on); });
    }
    layout->addWidget(ownerFields_);

    problem_ = new QLabel(QStringLiteral(" "));
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    problem_->setPalette(red);
    layout->addWidget(problem_);

    auto* bottom = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Encrypted with AES-256 when saved. TavoPDF can't recover a lost password."));
    caption->setWordWrap(true);
    bottom->addWidget(caption, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    setButton_ = new QPushButton(isProtected ? QStringLiteral("Change Password") : QStringLiteral("Set Password"));
    setButton_->setDefault(true);
    connect(setButton_, &QPushButton::clicked, this, &SetPasswordSheet::submit);
    bottom->addWidget(setButton_);
    layout->addLayout(bottom);

    // Connected only now that every widget exists, because refresh() reads and writes nearly all
    // of them.
    for (QLineEdit* field : {password_, verify_, owner_, verifyOwner_})
        connect(field, &QLineEdit::textChanged, this, &SetPasswordSheet::refresh);
    connect(requireOpen_, &QCheckBox::toggled, this, &SetPasswordSheet::refresh);
    connect(restrict_, &QCheckBox::toggled, this, &SetPasswordSheet::refresh);
    // Brings the new widgets into their starting state: the owner fields are hidden, the
    // permission boxes take their values from permissions_, and the default button is disabled
    // while the password is empty.
    refresh();
    // Typing can begin at once.
    password_->setFocus();
}

void SetPasswordSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitHeight();
}

void SetPasswordSheet::fitHeight() {
    // The problem line keeps the height of its longest message, so nothing moves
    // when one is shown.
    const int width = std::max(kWidth, this->width()) - 40;
    // At the normal width of 460 the text has 420 to wrap in, as the layout keeps a margin of 20
    // on each side. The 10000 is just a height the wrapped text will not reach.
    const QRect longest = problem_->fontMetrics().boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                              QString::fromUtf8(kLongestProblem));
    problem_->setMinimumHeight(longest.height());
    // 460 wide unless a text that cannot wrap needs more at a large text size; then
    // the height that wrapped texts need at that width. The window would otherwise
    // squeeze the fields into a height reckoned without wrapping.
    layout()->invalidate();
    // Measured after the problem line's minimum height is set and the layout's cached sizes are
    // dropped, or the result would be out of date. A minimum of 430 gives a width of 460; a
    // minimum of 500 gives 500, with the height reckoned for 500.
    const int wide = std::max(kWidth, layout()->totalMinimumSize().width());
    setFixedSize(wide, layout()->totalHeightForWidth(wide));
}

QCheckBox* SetPasswordSheet::permissionToggle(const QString& label) const {
    for (const auto& [name, toggle] : toggles_)
        if (name == label) return toggle;
    // Reached only for a label that is none of the six. refresh() uses the result without a check
    // because it passes the same constants the boxes were made with.
    return nullptr;
}

void SetPasswordSheet::setPermission(const QString& label, bool on) {
    if (label == QLatin1String(kPrint)) permissions_.print = permissions_.printHighQuality = on;
    else if (label == QLatin1String(kCopy)) permissions_.copy = on;
    else if (label == QLatin1String(kAnnotate)) {
        permissions_.annotate = on;
        // Annotating brings form filling with it. Turning annotating off again leaves form filling
        // on, but refresh() then lets it be changed separately.
        if (on) permissions_.fillForms = true;
    } else if (label == QLatin1String(kFillForms)) permissions_.fillForms = on;
    else if (label == QLatin1String(kAssemble)) permissions_.assemble = on;
    else if (label == QLatin1String(kModify)) permissions_.modify = on;
    // Needed even for a single change, since one permission can alter another box's check mark or
    // whether it can be clicked.
    refresh();
}

bool SetPasswordSheet::openOK() const {
    // With the box off there is nothing to verify, so this passes whatever the hidden fields still
    // hold.
    if (!requireOpen_->isChecked()) return true;
    return !password_->text().isEmpty() && sameText(password_->text(), verify_->text());
}

bool SetPasswordSheet::ownerOK() const {
    if (!restrict_->isChecked()) return true;
    const QString owner = owner_->text();
    if (owner.isEmpty() || !sameText(owner, verifyOwner_->text())) return false;
    // The owner password is compared with the open password only while the latter is required;
    // text left in the hidden field must not block the sheet.
    return !requireOpen_->isChecked() || !sameText(owner, password_->text());
}

QString SetPasswordSheet::problem() const {
    const bool requireOpen = requireOpen_->isChecked();
    const bool restrict = restrict_->isChecked();
    // An empty verify field raises no message, so nobody is told of a mismatch before starting to
    // retype. With "abc" above and nothing below, the line stays blank while openOK() is false and
    // keeps the button disabled.
    if (requireOpen && !verify_->text().isEmpty() && !sameText(password_->text(), verify_->text()))
        return QStringLiteral("The passwords don't match.");
    if (restrict && !verifyOwner_->text().isEmpty() && !sameText(owner_->text(), verifyOwner_->text()))
        return QStringLiteral("The owner passwords don't match.");
    if (restrict && requireOpen && !owner_->text().isEmpty() && sameText(owner_->text(), password_->text()))
        return QString::fromUtf8(kLongestProblem);
    // A single space stands for no problem, and checks run in order, so only the first one found
    // is shown.
    return QStringLiteral(" ");
}

void SetPasswordSheet::refresh() {
    // Visibility is settled before fitHeight() at the end, so that hidden fields take up no
    // height.
    openFields_->setVisible(requireOpen_->isChecked());
    ownerFields_->setVisible(restrict_->isChecked());
    const std::pair<const char*, bool> states[] = {
        {kPrint, permissions_.print},         {kCopy, permissions_.copy},
        {kAnnotate, permissions_.annotate},   {kFillForms, permissions_.fillForms},
        {kAssemble, permissions_.assemble},   {kModify, permissions_.modify}};
    for (const auto& [label, on] : states) permissionToggle(QString::fromUtf8(label))->setChecked(on);
    // While annotating is allowed, form filling is fixed on and cannot be unchecked by itself.
    permissionToggle(QString::fromUtf8(kFillForms))->setEnabled(!permissions_.annotate);
    problem_->setText(problem());
    // One of the two boxes must be on, because openOK() and ownerOK() both pass when their box is
    // off, and the sheet could then be submitted with no password at all.
    setButton_->setEnabled((requireOpen_->isChecked() || restrict_->isChecked()) && openOK() && ownerOK());
    fitHeight();
}

void SetPasswordSheet::submit() {
    // submit() is public and can be called without the button; the button's state, renewed at each
    // edit, carries the form's rules here too.
    if (!setButton_->isEnabled()) return;
    // A password whose box is off is passed as an empty string, since its hidden field may still
    // hold text. If the model has gone in the meantime, the sheet just closes.
    if (model_)
        model_->setProtection(requireOpen_->isChecked() ? password_->text() : QString(),
                              restrict_->isChecked() ? owner_->text() : QString(), permissions_);
    accept();
}

void SetPasswordSheet::removePassword() {
    if (model_) model_->removePassword();
    accept();
}
