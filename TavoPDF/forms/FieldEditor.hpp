#pragma once
// The in-place editor over a text field's widget (or a choice field's typed
// value): one line that scrolls sideways, or wrapping lines for a multiline field.
// Return commits a single line; Tab and Shift-Tab commit and move on; Escape drops
// what was typed; losing the focus commits.
#include "forms/FormFields.hpp"

#include <QPlainTextEdit>

class FieldEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    enum class Movement { none, ret, tab, backtab };

    FieldEditor(const FormFieldInfo& field, const FormFieldInfo::Widget& widget, QWidget* parent);

    const FormFieldInfo& field() const { return field_; }
    const FormFieldInfo::Widget& widget() const { return widget_; }
    bool cancelled() const { return cancelled_; }
    // The font's size in view pixels: page points times the zoom.
    double fontSize() const { return fontSize_; }
    void setFontSize(double viewPixels);
    // The size in page points a widget's editor gets: 12 for multiline, else 0.65 ×
    // the widget's height clamped to 6 … 12.
    static double pointSize(const FormFieldInfo& field, const FormFieldInfo::Widget& widget);

signals:
    // Editing ends (not sent for a cancel, which finishes through `cancel`).
    void finished(FieldEditor::Movement movement);
    void cancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    FormFieldInfo field_;
    FormFieldInfo::Widget widget_;
    bool cancelled_ = false;
    double fontSize_ = 12;

    friend class FormViewEditing;
};
