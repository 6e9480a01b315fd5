#include "forms/FieldEditor.hpp"

#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>

FieldEditor::FieldEditor(const FormFieldInfo& field, const FormFieldInfo::Widget& widget, QWidget* parent)
    : QPlainTextEdit(parent), field_(field), widget_(widget) {
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(field.multiline ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    document()->setDocumentMargin(1);
    // Black on white whatever the theme: it stands for the page's own field.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    setPlainText(field.value);
    // What is typed goes on from the value (also when it is still on its way).
    moveCursor(QTextCursor::End);
}

double FieldEditor::pointSize(const FormFieldInfo& field, const FormFieldInfo::Widget& widget) {
    if (field.multiline) return 12;
    return std::clamp(0.65 * std::abs(widget.rect.height()), 6.0, 12.0);
}

void FieldEditor::setFontSize(double viewPixels) {
    fontSize_ = viewPixels;
    QFont f = font();
    f.setPixelSize(std::max(1, int(std::lround(viewPixels))));
    setFont(f);
}

bool FieldEditor::event(QEvent* event) {
    // Tab and Shift-Tab move between fields, never focus between widgets.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
            emit finished(back ? Movement::backtab : Movement::tab);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void FieldEditor::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        cancelled_ = true;
        emit cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (field_.multiline) {
            insertPlainText(QStringLiteral("\n"));
        } else {
            emit finished(Movement::ret);
        }
        return;
    default: QPlainTextEdit::keyPressEvent(event);
    }
}

void FieldEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // A menu or another window taking the focus for a while does not end the editing.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    emit finished(Movement::none);
}
