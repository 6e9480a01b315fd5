/*
 * Walks up from the focused widget, so the nearest enclosing target wins.
 */
#include "ui/DeleteTarget.hpp"

#include <QApplication>
#include <QWidget>

DeleteTarget* DeleteTarget::focused() {
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget())
        if (auto* target = dynamic_cast<DeleteTarget*>(widget)) return target;
    return nullptr;
}
