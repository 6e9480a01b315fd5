/*
 * Lets the user choose between flattening form fields alone or together with annotations, then
 * passes that choice to the document's ToolsModel. The choice is held in everything_ and written
 * to the settings as soon as it changes, so the next sheet starts with it even if this one is
 * cancelled. The buttons, the explanation and the enabled state are all derived in refresh(),
 * which runs after a click and after the model's signals.
 */
#include "tools/FlattenSheet.hpp"

#include "session/DocumentViewModel.hpp"
#include "tools/ToolsModel.hpp"
#include "ui/SheetParts.hpp"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
const QString kEverythingKey = QStringLiteral("flattenEverything");
}

bool FlattenSheet::storedEverything() { return QSettings().value(kEverythingKey, false).toBool(); }

FlattenSheet::FlattenSheet(DocumentViewModel* model, QWidget* parent)
    : QDialog(parent), model_(model), everything_(storedEverything()) {
    setWindowTitle(QStringLiteral("Flatten"));
    QVBoxLayout* layout = SheetParts::column(this, 440);
    layout->addWidget(SheetParts::headline(QStringLiteral("Flatten")));
    layout->addWidget(SheetParts::explanation(
        QStringLiteral("What's flattened becomes part of the page, exactly as it looks now. It can't be "
                       "changed after that, and other apps show it the same way. Undo brings it back.")));

    auto* form = new QFormLayout;
    auto* choices = new QVBoxLayout;
    auto* group = new QButtonGroup(this);
    formFields_ = new QRadioButton(QStringLiteral("Form fields"));
    everythingButton_ = new QRadioButton(QStringLiteral("Form fields and annotations"));
    group->addButton(formFields_, 0);
    group->addButton(everythingButton_, 1);
    choices->addWidget(formFields_);
    choices->addWidget(everythingButton_);
    form->addRow(QStringLiteral("Flatten:"), choices);
    layout->addLayout(form);

    scope_ = SheetParts::explanation(QString(), 12);
    layout->addWidget(scope_);

    QHBoxLayout* buttons = SheetParts::buttonRow();
    QPushButton* cancel = SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    flatten_ = SheetParts::addButton(buttons, QStringLiteral("Flatten"), true);
    layout->addLayout(buttons);

    // idClicked comes from a click, not from setChecked(), so refresh() can set the buttons
    // without coming back into setEverything().
    connect(group, &QButtonGroup::idClicked, this, [this](int id) { setEverything(id == 1); });
    connect(cancel, &QPushButton::clicked, this, &FlattenSheet::reject);
    connect(flatten_, &QPushButton::clicked, this, &FlattenSheet::flatten);
    // What there is to flatten follows the document as changes land.
    if (model) {
        connect(model, &DocumentViewModel::displayed, this, &FlattenSheet::refresh);
        connect(&model->feature<ToolsModel>(), &ToolsModel::flattenableRead, this, &FlattenSheet::refresh);
    }
    // Needs every widget above to exist; it gives the buttons and the explanation their first
    // state.
    refresh();
}

void FlattenSheet::setEverything(bool everything) {
    everything_ = everything;
    QSettings().setValue(kEverythingKey, everything);
    refresh();
}

// With annotations but no form fields, the answer is true only when everything_ is set. A document
// that is gone counts like one not yet read: nothing to flatten.
bool FlattenSheet::canFlatten() const {
    const auto found = model_ ? model_->feature<ToolsModel>().flattenable() : std::nullopt;
    return found && (found->formFields || (everything_ && found->annotations));
}

// If the document has gone away, this only closes the sheet.
void FlattenSheet::flatten() {
    if (model_) {
        model_->feature<ToolsModel>().flatten(everything_);
        model_->setSelectedAnnotation(std::nullopt);
    }
    accept();
}

// In an exclusive group the checked button can't be unchecked directly, so that call does nothing;
// checking the other button is what moves the mark. Setting both therefore works in either
// direction and whichever was checked before.
void FlattenSheet::refresh() {
    formFields_->setChecked(!everything_);
    everythingButton_->setChecked(everything_);
    scope_->setText(everything_ ? QStringLiteral("Filled-in fields, notes, highlights, drawings, stamps and "
                                                 "signatures. Links still work.")
                                : QStringLiteral("Filled-in fields only; notes, drawings, stamps and signatures "
                                                 "stay editable."));
    flatten_->setEnabled(canFlatten());
}
