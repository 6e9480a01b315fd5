/*
 * Shows the settings of one form field and sends each change to FormsModel as an edit. build
 * creates the controls that suit the field's kind, load fills the text boxes, and syncControls
 * sets the rest from field_, the stored state. A click goes through change, which starts from
 * design, so text still pending in the boxes travels in the same edit. Text boxes are also
 * committed when the focus leaves them: focusMoved tracks the current box in focus_, and finish
 * commits the last one. New stored values return through setField, which leaves the box being
 * typed in alone.
 */
#include "forms/FieldSettings.hpp"

#include "forms/FormWidgets.hpp"
#include "forms/FormsModel.hpp"
#include "ui/Symbols.hpp"
#include "ui/ThemeStore.hpp"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Kind = FormFieldInfo::Kind;

// The picker lists these in this order, with 0 shown as "Fit to box". syncControls looks for an
// exact match, so a stored size outside the list, such as 13, leaves the picker with nothing
// selected.
const double kFontSizes[] = {0, 8, 9, 10, 11, 12, 14, 16, 18, 24};

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // The range covers line feed, vertical tab, form feed and carriage return. The others are next
    // line, line separator and paragraph separator.
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// A caption above a control.
QWidget* labelled(const QString& caption, QWidget* control) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(Forms::label(caption, 11, QFont::Normal, true));
    column->addWidget(control);
    return box;
}

// A control with its title beside it, as a pop-up menu or a segmented choice shows.
QWidget* titled(const QString& title, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Forms::label(title, 12));
    layout->addWidget(control, 1);
    return row;
}

QCheckBox* toggle(const QString& title) {
    auto* box = new QCheckBox(title);
    // The title doubles as the object name, which is what control searches by.
    box->setObjectName(title);
    return box;
}

}  // namespace

FieldSettings::FieldSettings(DocumentViewModel& model, FieldRef ref, FormFieldInfo field, QWidget* parent)
    : QScrollArea(parent), model_(&model.feature<FormsModel>()), ref_(std::move(ref)), field_(std::move(field)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A click beside the boxes leaves the keyboard where it is.
    setFocusPolicy(Qt::NoFocus);
    // The order matters: load and syncControls write to widgets that build creates. Filling the
    // choices box in load already runs syncControls through textChanged, so the whole panel must
    // exist by then.
    build();
    load();
    syncControls();
    // One application-wide connection covers the four text boxes and also reports where the focus
    // goes, which focusMoved needs.
    connect(qApp, &QApplication::focusChanged, this, &FieldSettings::focusMoved);
}

// Pending text is not committed here; that is the work of finish. The flag makes focusMoved and
// the rename callback do nothing from now on.
FieldSettings::~FieldSettings() { finished_ = true; }

int FieldSettings::choicesHeight(TextSize size) { return ThemeStore::scaledSize(96, size); }

QString FieldSettings::kindTitle() const {
    // ref_.widget counts from 0 and the title from 1, so widget 0 of three reads "Radio button 1
    // of 3".
    if (field_.kind == Kind::radio)
        return QStringLiteral("Radio button %1 of %2").arg(ref_.widget + 1).arg(field_.widgets.size());
    return kindLabel(field_);
}

void FieldSettings::build() {
    content_ = new QWidget;
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    const bool radio = field_.kind == Kind::radio;
    const bool button = field_.kind == Kind::checkbox || radio;

    // Heading: the kind, and the way back to the list.
    auto* heading = new QHBoxLayout;
    auto* icon = new QLabel;
    const int glyph = Forms::scaled(14);
    icon->setPixmap(symbolIcon(kindSymbol(field_)).pixmap(glyph, glyph));
    heading->addWidget(icon);
    // The label is kept because the number of radio buttons can change; syncControls writes the
    // title again.
    title_ = Forms::label(kindTitle(), 12, QFont::Medium, true);
    heading->addWidget(title_);
    heading->addStretch(1);
    auto* all = new QToolButton;
    all->setObjectName(QStringLiteral("All fields"));
    all->setAutoRaise(true);
    all->setIcon(symbolIcon("list.bullet"));
    all->setToolTip(QStringLiteral("All fields"));
    connect(all, &QToolButton::clicked, this, [this] {
        if (model_) model_->setSelectedField(std::nullopt);
    });
    heading->addWidget(all);
    column->addLayout(heading);

    // Name.
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("Name"));
    name_->setPlaceholderText(QStringLiteral("Name"));
    connect(name_, &QLineEdit::returnPressed, this, [this] { commitName(true); });
    column->addWidget(labelled(radio ? QStringLiteral("Group name") : QStringLiteral("Field name"), name_));
    auto* nameHint = Forms::label(QStringLiteral("Identifies the field; it isn't shown on the page."), 10.5, QFont::Normal, true);
    nameHint->setWordWrap(true);
    column->addWidget(nameHint);

    // Contents.
    switch (field_.kind) {
    // Only the control for this field's kind is made, so load and syncControls test these pointers
    // before using them.
    case Kind::text:
        contents_ = new QLineEdit;
        contents_->setObjectName(QStringLiteral("In the field"));
        contents_->setPlaceholderText(QStringLiteral("Text shown in the field"));
        connect(contents_, &QLineEdit::returnPressed, this, [this] { commitContents(); });
        column->addWidget(labelled(QStringLiteral("In the field"), contents_));
        break;
    case Kind::checkbox:
        checked_ = toggle(QStringLiteral("Checked"));
        // clicked is sent for a user's click but not for setChecked, so syncControls can set the
        // box without starting another edit.
        connect(checked_, &QCheckBox::clicked, this, [this](bool on) {
            if (!model_) return;
            // The stored value for "on" is the first option, or "Yes" when there are none. With
            // the option "Agree", ticking stores "Agree" and unticking stores "Off".
            const QString onState = field_.options.isEmpty() ? QStringLiteral("Yes") : field_.options.first();
            model_->setField(field_, FieldEdit::option(on ? onState : QStringLiteral("Off")));
            // The tick is set again from field_, so a click that did not change the stored value
            // does not stay on screen.
            syncControls();
        });
        column->addWidget(checked_);
        break;
    case Kind::radio:
        chosen_ = toggle(QStringLiteral("This button is chosen"));
        connect(chosen_, &QCheckBox::clicked, this, [this](bool on) {
            if (!model_) return;
            // A widget number outside the list is treated like a button without an on state, and
            // nothing is sent.
            const auto widget = ref_.widget >= 0 && ref_.widget < qint64(field_.widgets.size())
                                    ? field_.widgets[size_t(ref_.widget)].onState
                                    : std::nullopt;
            if (widget) model_->setField(field_, FieldEdit::option(on ? *widget : QStringLiteral("Off")));
            syncControls();
        });
        column->addWidget(chosen_);
        break;
    case Kind::choice:
        choice_ = new QComboBox;
        choice_->setObjectName(QStringLiteral("Chosen"));
        // activated comes only from the user's choice, so refilling the list in syncControls sends
        // no edit. The item's data is used and not its label, which keeps an option spelled "None"
        // apart from the added "None" entry.
        connect(choice_, &QComboBox::activated, this, [this](int index) {
            if (model_) model_->setField(field_, FieldEdit::option(choice_->itemData(index).toString()));
            syncControls();
        });
        column->addWidget(titled(QStringLiteral("Chosen"), choice_));
        break;
    case Kind::pushButton:
    case Kind::signature: break;
    }

    // Settings.
    auto bind = [this](QCheckBox* box, bool FormFieldDesign::*setting) {
        // The member pointer says which flag to write, so one handler serves every plain toggle.
        // As with the tick boxes above, clicked keeps setChecked from coming back as an edit.
        connect(box, &QCheckBox::clicked, this, [this, setting](bool on) { change([&](FormFieldDesign& d) { d.*setting = on; }); });
        return box;
    };
    if (field_.kind != Kind::signature) {
        column->addWidget(required_ = bind(toggle(QStringLiteral("Required")), &FormFieldDesign::required));
        column->addWidget(readOnly_ = bind(toggle(QStringLiteral("Read-only")), &FormFieldDesign::readOnly));
    }
    auto sizePicker = [&] {
        fontSize_ = new QComboBox;
        fontSize_->setObjectName(QStringLiteral("Text size"));
        for (double size : kFontSizes)
            fontSize_->addItem(size == 0 ? QStringLiteral("Fit to box") : QStringLiteral("%1 pt").arg(int(size)), size);
        connect(fontSize_, &QComboBox::activated, this, [this](int index) {
            const double size = fontSize_->itemData(index).toDouble();
            change([&](FormFieldDesign& d) { d.fontSize = size; });
        });
        column->addWidget(titled(QStringLiteral("Text size"), fontSize_));
    };
    if (button) {
        exportValue_ = new QLineEdit;
        exportValue_->setObjectName(QStringLiteral("Value"));
        exportValue_->setPlaceholderText(QStringLiteral("Value"));
        connect(exportValue_, &QLineEdit::returnPressed, this, [this] {
            // design already reads this box, so the new value needs no separate step.
            if (model_) model_->updateField(ref_, design(), QStringLiteral("Change Field"), true);
        });
        column->addWidget(labelled(radio ? QStringLiteral("This button's value") : QStringLiteral("Value when checked"),
                                   exportValue_));
    } else if (field_.kind == Kind::choice) {
        auto* segments = new QWidget;
        auto* row = new QHBoxLayout(segments);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        style_ = new QButtonGroup(this);
        for (const auto& [text, dropdown] : {std::pair{QStringLiteral("Dropdown"), true}, {QStringLiteral("List"), false}}) {
            auto* segment = new QPushButton(text);
            segment->setObjectName(text);
            segment->setCheckable(true);
            // The ids carry the meaning: 1 is dropdown and 0 is list. The idClicked handler and
            // syncControls both rely on them.
            style_->addButton(segment, dropdown ? 1 : 0);
            row->addWidget(segment);
        }
        connect(style_, &QButtonGroup::idClicked, this,
                [this](int id) { change([&](FormFieldDesign& d) { d.dropdown = id == 1; }); });
        column->addWidget(titled(QStringLiteral("Style"), segments));
        column->addWidget(editable_ = bind(toggle(QStringLiteral("Allow typing other values")), &FormFieldDesign::editable));
        column->addWidget(multiSelect_ = bind(toggle(QStringLiteral("Allow choosing several")), &FormFieldDesign::multiSelect));
        options_ = new QPlainTextEdit;
        options_->setObjectName(QStringLiteral("Choices"));
        options_->setFont(ThemeStore::shared().font(12));
        options_->setFixedHeight(choicesHeight(ThemeStore::shared().textSize()));
        // Tab leaves the box instead of typing a tab, and leaving it commits the choices. Return
        // has to start a new line here, so the button below offers a way to commit in place.
        options_->setTabChangesFocus(true);
        // Each keystroke decides again whether Update Choices is enabled. syncControls does not
        // write to the text boxes, so this cannot loop.
        connect(options_, &QPlainTextEdit::textChanged, this, [this] { syncControls(); });
        column->addWidget(labelled(QStringLiteral("Choices, one per line"), options_));
        updateChoices_ = new QPushButton(QStringLiteral("Update Choices"));
        updateChoices_->setObjectName(QStringLiteral("Update Choices"));
        connect(updateChoices_, &QPushButton::clicked, this, [this] {
            if (model_) model_->updateField(ref_, design(), QStringLiteral("Change Choices"), true);
        });
        column->addWidget(updateChoices_, 0, Qt::AlignLeft);
        sizePicker();
    } else if (field_.kind == Kind::text) {
        column->addWidget(multiline_ = bind(toggle(QStringLiteral("Several lines")), &FormFieldDesign::multiline));
        sizePicker();
    }
    column->addWidget(bordered_ = bind(toggle(QStringLiteral("Border")), &FormFieldDesign::bordered));
    column->addWidget(Forms::divider());

    // Deleting.
    auto destructive = [&](const QString& text, bool wholeGroup) {
        auto* b = new QPushButton(text);
        b->setObjectName(text);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #d70015; }"));
        connect(b, &QPushButton::clicked, this, [this, wholeGroup] {
            if (model_) model_->deleteField(ref_, wholeGroup);
        });
        column->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };
    // The caption is provisional for a radio group: syncControls changes it, and the object name
    // with it, when the group has several buttons.
    deleteButton_ = destructive(QStringLiteral("Delete Field"), false);
    if (radio) deleteWholeGroup_ = destructive(QStringLiteral("Delete Whole Group"), true);

    auto* hint = Forms::label(radio ? QStringLiteral("Radio buttons with the same group name work together: placing one "
                                                     "while another is selected adds it to that group.")
                                    : QStringLiteral("Drag the field to move it, or a handle to resize it."),
                              11, QFont::Normal, true);
    hint->setWordWrap(true);
    column->addWidget(hint);
    column->addStretch(1);
    // The keyboard stays in a box while its controls are used, so a pending name
    // goes with the change rather than ahead of it.
    for (QWidget* w : content_->findChildren<QWidget*>())
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)) w->setFocusPolicy(Qt::NoFocus);
    // The scroll area owns content_ from here on.
    setWidget(content_);
}

QString FieldSettings::currentName() const {
    const QStringList parts = nameParts(field_.name);
    // The box shows only the last part of the full name: for the parts "person" and "city" it
    // shows "city". A name without parts is shown whole.
    return parts.isEmpty() ? field_.name : parts.last();
}

void FieldSettings::load() {
    // A box that has the focus is skipped throughout this method, so an edit arriving from
    // elsewhere does not wipe out what is being typed.
    if (focus_ != Box::name) name_->setText(currentName());
    if (exportValue_ && focus_ != Box::exportValue) {
        const bool inRange = ref_.widget >= 0 && ref_.widget < qint64(field_.widgets.size());
        exportValue_->setText(inRange ? field_.widgets[size_t(ref_.widget)].onState.value_or(QString()) : QString());
    }
    if (options_ && focus_ != Box::options) options_->setPlainText(field_.options.join(u'\n'));
    if (contents_ && focus_ != Box::contents) contents_->setText(field_.kind == Kind::text ? field_.value : QString());
}

void FieldSettings::setField(const FormFieldInfo& field) {
    // An equal field changes nothing, so text pending in a box without focus is not reset for no
    // reason.
    if (field == field_) return;
    field_ = field;
    load();
    syncControls();
}

void FieldSettings::syncControls() {
    // Everything below is read from the stored field and not from the controls, so calling this
    // after an edit also undoes a click that was not taken.
    const FormFieldDesign stored = FormFieldDesign::of(field_, ref_.widget);
    title_->setText(kindTitle());
    auto show = [](QCheckBox* box, bool on) {
        if (box) box->setChecked(on);
    };
    show(required_, stored.required);
    show(readOnly_, stored.readOnly);
    show(multiline_, stored.multiline);
    show(editable_, stored.editable);
    show(multiSelect_, stored.multiSelect);
    show(bordered_, stored.bordered);
    // Which of the two shows follows the stored style, not a pending click.
    if (editable_) editable_->setVisible(field_.dropdown);
    if (multiSelect_) multiSelect_->setVisible(!field_.dropdown);
    if (style_) style_->button(field_.dropdown ? 1 : 0)->setChecked(true);
    if (fontSize_) {
        // -1 leaves the picker without a selection when no entry equals the stored size.
        int index = -1;
        for (int i = 0; i < fontSize_->count(); ++i)
            if (fontSize_->itemData(i).toDouble() == field_.fontSize) index = i;
        fontSize_->setCurrentIndex(index);
    }
    // An empty value counts as unticked just as "Off" does; any other value counts as ticked.
    if (checked_) checked_->setChecked(!field_.value.isEmpty() && field_.value != QStringLiteral("Off"));
    if (chosen_) {
        const bool inRange = ref_.widget >= 0 && ref_.widget < qint64(field_.widgets.size());
        const auto onState = inRange ? field_.widgets[size_t(ref_.widget)].onState : std::nullopt;
        // Without an on state there is no value that could choose this button, so the toggle is
        // hidden.
        chosen_->setVisible(onState.has_value());
        chosen_->setChecked(onState && field_.value == *onState);
    }
    if (choice_) {
        // The parent is the row made by titled, so the caption disappears together with the menu.
        // A field that allows several choices has no single one to show.
        choice_->parentWidget()->setVisible(!field_.multiSelect);
        choice_->clear();
        choice_->addItem(QStringLiteral("None"), QString());
        for (const QString& option : field_.options) choice_->addItem(option, option);
        // A value that is not among the options, such as a typed one, is not found, and the
        // resulting -1 selects nothing.
        choice_->setCurrentIndex(choice_->findData(field_.value));
    }
    if (updateChoices_) {
        const QStringList lines = optionLines();
        // The parsed lines are compared and not the raw text: with the stored choices A and B,
        // adding an empty line between them leaves the button disabled.
        updateChoices_->setEnabled(!lines.isEmpty() && lines != field_.options);
    }
    // With a single button left, deleting it is the same as deleting the field, so the group
    // wording and the second button appear only from two upwards.
    const bool severalButtons = field_.kind == Kind::radio && field_.widgets.size() >= 2;
    deleteButton_->setText(severalButtons ? QStringLiteral("Delete This Button") : QStringLiteral("Delete Field"));
    // The name follows the caption so that control finds the button by what it currently says.
    deleteButton_->setObjectName(deleteButton_->text());
    if (deleteWholeGroup_) deleteWholeGroup_->setVisible(severalButtons);
}

QStringList FieldSettings::optionLines() const {
    QStringList lines;
    if (!options_) return lines;
    QString piece;
    // Ends the current line: a blank one is dropped, and the piece is emptied for the next.
    // Repeated choices are kept.
    auto take = [&] {
        const QString trimmed = trimmedBlanks(piece);
        if (!trimmed.isEmpty()) lines << trimmed;
        piece.clear();
    };
    for (QChar c : options_->toPlainText()) {
        if (isLineBreak(c)) take();
        else piece += c;
    }
    // The last line usually has no break after it, so it is taken here. "Red", an empty line and
    // "Blue" give Red and Blue.
    take();
    return lines;
}

FormFieldDesign FieldSettings::design() const {
    // The stored design is the base, and only the text boxes are laid over it; the toggles and
    // menus add theirs through change.
    FormFieldDesign d = FormFieldDesign::of(field_, ref_.widget);
    // An unchanged name keeps the full stored name, so a change of another setting
    // is not also a rename.
    const QString name = trimmedBlanks(name_->text());
    if (!name.isEmpty() && name != currentName()) d.name = name;
    // The value is taken exactly as typed, without trimming, even when it is empty.
    if (exportValue_) d.exportValue = exportValue_->text();
    if (options_) {
        const QStringList lines = optionLines();
        // An empty choices box keeps the stored options, so changing another setting in the
        // meantime does not remove them.
        if (!lines.isEmpty()) d.options = lines;
    }
    return d;
}

void FieldSettings::change(const std::function<void(FormFieldDesign&)>& set) {
    if (!model_) return;
    // Pending text is collected first and the clicked setting is applied on top, so both reach the
    // model in one edit.
    FormFieldDesign d = design();
    set(d);
    model_->updateField(ref_, d, QStringLiteral("Change Field"), true);
    syncControls();
}

void FieldSettings::commitName(bool select) {
    if (!model_) return;
    const QString name = trimmedBlanks(name_->text());
    // A blank or unchanged name sends nothing, which also keeps merely passing through the box
    // from becoming an edit.
    if (name.isEmpty() || name == currentName()) return;
    FormFieldDesign d = design();
    d.name = name;
    // A refused name goes back to the stored one, so later changes don't carry it.
    auto restore = [self = QPointer<FieldSettings>(this)](bool applied) {
        // The callback can run after the panel is gone, which the guarded pointer detects, or
        // after finish, when the box no longer matters.
        if (!self || applied || self->finished_) return;
        const QSignalBlocker quiet(self->name_);
        self->name_->setText(self->currentName());
    };
    // A refusal can show up at once as a false result or later through the callback; both end in
    // restore.
    if (!model_->updateField(ref_, d, QStringLiteral("Rename Field"), select, restore)) restore(false);
}

void FieldSettings::commitContents() {
    // The kind is tested before contents_ is used, because that box exists only for text fields.
    if (!model_ || field_.kind != Kind::text || contents_->text() == field_.value) return;
    model_->setField(field_, FieldEdit::textValue(contents_->text()));
}

void FieldSettings::commit(std::optional<Box> box, bool select) {
    // No box means the focus was outside the text boxes, so there is nothing to commit.
    if (!box || !model_) return;
    switch (*box) {
    case Box::name: commitName(select); break;
    case Box::exportValue: model_->updateField(ref_, design(), QStringLiteral("Change Field"), select); break;
    case Box::options: {
        const QStringList lines = optionLines();
        if (lines.isEmpty() || lines == field_.options) return;
        model_->updateField(ref_, design(), QStringLiteral("Change Choices"), select);
        break;
    }
    case Box::contents: commitContents(); break;
    }
}

void FieldSettings::finish() {
    if (finished_) return;
    disconnect(qApp, &QApplication::focusChanged, this, &FieldSettings::focusMoved);
    // The box is remembered and the state closed before the commit, so focus changes or a second
    // finish set off by the edit do nothing. The commit passes false for select, unlike the one
    // made when the focus moves.
    const std::optional<Box> box = focus_;
    focus_.reset();
    finished_ = true;
    commit(box, false);
}

std::optional<FieldSettings::Box> FieldSettings::boxOf(QWidget* widget) const {
    // Focus going to no widget, as when another application comes forward, counts as leaving the
    // box.
    if (!widget) return std::nullopt;
    if (widget == name_) return Box::name;
    if (exportValue_ && widget == exportValue_) return Box::exportValue;
    // Part of the editor, such as its viewport, counts as the editor itself.
    if (options_ && (widget == options_ || options_->isAncestorOf(widget))) return Box::options;
    if (contents_ && widget == contents_) return Box::contents;
    return std::nullopt;
}

void FieldSettings::focusMoved(QWidget*, QWidget* to) {
    if (finished_) return;
    const std::optional<Box> now = boxOf(to);
    // Moving within the same box, or between two widgets that are not boxes, commits nothing.
    if (now == focus_) return;
    const std::optional<Box> left = focus_;
    // focus_ moves on before the commit. Going from Name to Value, a setField caused by the rename
    // may then refill Name but leaves Value alone.
    focus_ = now;
    commit(left, true);
}

QWidget* FieldSettings::control(const QString& title) const {
    // isHidden tells whether a widget was hidden explicitly, so this also works before the panel
    // is on screen. Checking the direct parent covers controls whose whole row is hidden, such as
    // "Chosen" for a field with several choices.
    for (QWidget* w : content_->findChildren<QWidget*>(title))
        if (!w->isHidden() && (!w->parentWidget() || !w->parentWidget()->isHidden())) return w;
    return nullptr;
}

QStringList FieldSettings::shownTexts() const {
    QStringList texts;
    for (QWidget* w : content_->findChildren<QWidget*>()) {
        // Visibility is judged as in control. Only labels and buttons, including the tick boxes,
        // are listed; what stands in text boxes and menus is not.
        if (w->isHidden() || (w->parentWidget() && w->parentWidget()->isHidden())) continue;
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) texts << l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) texts << b->text();
    }
    return texts;
}
