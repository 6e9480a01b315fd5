#include "ui/SheetParts.hpp"

#include "ui/ThemeStore.hpp"

#include <QDialog>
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
