/*
 * Builds a row of tool buttons whose clicks go straight to the FormsModel. No click changes a
 * button's look here: the model announces formStateChanged, and refresh then reads the current
 * tool back and restyles the whole row. A theme change takes the same path. The highlight is also
 * kept as a property on the button, which is what highlighted() reads.
 */
#include "forms/FormToolbar.hpp"

#include "forms/FormWidgets.hpp"
#include "forms/FormsModel.hpp"
#include "ui/Symbols.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace {

const char* kHighlighted = "highlighted";

QToolButton* iconButton(const char* symbolName, const QString& help) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbolName));
    button->setToolTip(help);
    // A click must not take the keyboard focus from where the user is typing or using keys.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

FormToolbar::FormToolbar(DocumentViewModel& model, bool showsDone, QWidget* parent)
    : QWidget(parent), model_(&model.feature<FormsModel>()) {
    setObjectName(QStringLiteral("formToolbar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (FormTool tool : allFormTools()) {
        QToolButton* button = iconButton(symbol(tool), titleWithKey(tool));
        button->setAccessibleName(title(tool));
        connect(button, &QToolButton::clicked, this, [this, tool] {
            if (model_) model_->setFormTool(tool);
        });
        tools_[tool] = button;
        row->addWidget(button);
    }
    detect_ = iconButton("wand.and.stars", QStringLiteral("Detect Fields: make fields of the lines and boxes on a flat or scanned form"));
    detect_->setAccessibleName(QStringLiteral("Detect Fields"));
    connect(detect_, &QToolButton::clicked, this, [this] {
        if (model_) model_->detectFields();
    });
    row->addWidget(detect_);
    if (showsDone) {
        row->addSpacing(8);
        done_ = new QPushButton(QStringLiteral("Done"));
        done_->setToolTip(QStringLiteral("Leave Form mode"));
        connect(done_, &QPushButton::clicked, this, [this] {
            if (model_) model_->setDesigningForm(false);
        });
        row->addWidget(done_);
    }
    connect(model_, &FormsModel::formStateChanged, this, &FormToolbar::refresh);
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &FormToolbar::refresh);
    // Runs last because refresh styles detect_ and the buttons in tools_, which have to exist by
    // then. done_ stays null when showsDone is false.
    refresh();
}

QSize FormToolbar::iconFrame(TextSize size) {
    return {ThemeStore::scaledSize(28, size), ThemeStore::scaledSize(24, size)};
}

// at() throws for a tool that allFormTools() did not give a button.
bool FormToolbar::highlighted(FormTool tool) const { return tools_.at(tool)->property(kHighlighted).toBool(); }

void FormToolbar::refresh() {
    if (!model_) return;
    const QSize frame = iconFrame(ThemeStore::shared().textSize());
    // The frame with 3 points around it; the symbol sits in its middle.
    const QSize button = frame + QSize(6, 6);
    // The symbol takes three quarters of the frame's height: 18 for a height of 24.
    const int glyph = int(std::round(frame.height() * 0.75));
    const QString accent = Forms::rgba(ThemeStore::shared().accent(), 0.22);
    auto shape = [&](QToolButton* b, bool on) {
        b->setFixedSize(button);
        b->setIconSize(QSize(glyph, glyph));
        b->setProperty(kHighlighted, on);
        b->setStyleSheet(on ? QStringLiteral("QToolButton { background: %1; border: none; border-radius: 5px; }").arg(accent)
                            : QStringLiteral("QToolButton { border: none; border-radius: 5px; }"));
    };
    for (auto& [tool, b] : tools_) shape(b, model_->formTool() == tool);
    shape(detect_, false);
    // The button is off while a detection runs, so a second one can't be started from here.
    detect_->setEnabled(!model_->detectingFields());
}
