#pragma once
// The inspector of one field widget in form design mode: its kind, name, contents,
// settings, export value, choices and delete buttons. The four text boxes keep what
// is typed until Return, focus leaving them, "Update Choices" or the inspector going
// away; every other control changes the field at once. All changes go through the
// session model.
#include "forms/FormFields.hpp"
#include "ui/ThemeStore.hpp"

#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <optional>

class DocumentViewModel;
class FormsModel;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class FieldSettings : public QScrollArea {
    Q_OBJECT
public:
    enum class Box { name, exportValue, options, contents };

    FieldSettings(DocumentViewModel& model, FieldRef ref, FormFieldInfo field, QWidget* parent = nullptr);
    ~FieldSettings() override;

    const FieldRef& ref() const { return ref_; }
    // The field as the document now has it: the boxes without the keyboard are
    // loaded again and the controls show the stored settings.
    void setField(const FormFieldInfo& field);
    // The inspector goes away: the focused box is committed without selecting the
    // field again. Nothing is committed after this.
    void finish();

    // "Text field", "Radio button 2 of 3", ….
    QString kindTitle() const;
    // What a change sends: the stored design with the boxes' name, export value and
    // choices.
    FormFieldDesign design() const;
    // The choices box's lines, trimmed of blanks, empty ones left out.
    QStringList optionLines() const;
    // Base sizes scaled by the text size: the choices box is 96 high at medium.
    static int choicesHeight(TextSize size);

    QLineEdit* nameBox() const { return name_; }
    QLineEdit* exportValueBox() const { return exportValue_; }
    QPlainTextEdit* optionsBox() const { return options_; }
    QLineEdit* contentsBox() const { return contents_; }
    // A control by its title ("Required", "Delete Field", "Update Choices", …), or none
    // when the kind does not show it.
    QWidget* control(const QString& title) const;
    // The visible texts, top to bottom (titles, captions and hints).
    QStringList shownTexts() const;
    std::optional<Box> focusedBox() const { return focus_; }

private:
    void build();
    void load();
    void syncControls();
    void commit(std::optional<Box> box, bool select);
    void commitName(bool select);
    void commitContents();
    // One setting changed by a control, with the boxes' pending texts.
    void change(const std::function<void(FormFieldDesign&)>& set);
    void focusMoved(QWidget* from, QWidget* to);
    std::optional<Box> boxOf(QWidget* widget) const;
    QString currentName() const;

    QPointer<FormsModel> model_;
    FieldRef ref_;
    FormFieldInfo field_;
    std::optional<Box> focus_;
    bool finished_ = false;

    QLabel* title_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* exportValue_ = nullptr;
    QPlainTextEdit* options_ = nullptr;
    QLineEdit* contents_ = nullptr;
    QPushButton* updateChoices_ = nullptr;
    QCheckBox* required_ = nullptr;
    QCheckBox* readOnly_ = nullptr;
    QCheckBox* multiline_ = nullptr;
    QCheckBox* editable_ = nullptr;
    QCheckBox* multiSelect_ = nullptr;
    QCheckBox* bordered_ = nullptr;
    QCheckBox* checked_ = nullptr;
    QCheckBox* chosen_ = nullptr;
    QComboBox* choice_ = nullptr;
    QComboBox* fontSize_ = nullptr;
    QButtonGroup* style_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* deleteWholeGroup_ = nullptr;
    QWidget* content_ = nullptr;
};
