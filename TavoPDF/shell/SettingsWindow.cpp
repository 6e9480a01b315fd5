/*
 * Builds a form whose controls write straight into two stores: the radio buttons into QSettings,
 * the three combo boxes into the ThemeStore. refresh() carries values the other way, from both
 * stores into the controls. The writes hang on clicked and activated, which Qt does not emit when
 * code calls setChecked or setCurrentIndex, so refresh() never writes back what it has just read.
 */
#include "shell/SettingsWindow.hpp"

#include "shell/Application.hpp"
#include "shell/Menus.hpp"
#include "ui/ThemeStore.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString openInKey = QStringLiteral("openDocumentsIn");

// Items follow the order of cases, so the activated index also picks the case, while the raw value
// stored as item data lets refresh() find the item. The lambda copies cases and set because it
// outlives this call.
template <typename E, typename Set>
QComboBox* picker(const std::vector<E>& cases, Set set, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (E e : cases) box->addItem(title(e), rawValue(e));
    QObject::connect(box, &QComboBox::activated, parent, [cases, set](int index) {
        if (index >= 0 && index < static_cast<int>(cases.size())) set(cases[static_cast<size_t>(index)]);
    });
    return box;
}

}  // namespace

// Both stores are kept as references and must outlive the window.
SettingsWindow::SettingsWindow(QSettings& defaults, ThemeStore& themes, QWidget* parent)
    : QWidget(parent, Qt::Window), defaults_(defaults), themes_(themes) {
    setWindowTitle(QStringLiteral("Settings"));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(24, 24, 24, 24);
    form->setLabelAlignment(Qt::AlignRight);

    auto* openIn = new QWidget(this);
    auto* radios = new QVBoxLayout(openIn);
    radios->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QRadioButton(literalTitle(title(OpenDocumentsIn::tabs)), openIn);
    windows_ = new QRadioButton(literalTitle(title(OpenDocumentsIn::windows)), openIn);
    radios->addWidget(tabs_);
    radios->addWidget(windows_);
    auto* group = new QButtonGroup(this);
    group->addButton(tabs_);
    group->addButton(windows_);
    // Written only when the user picks, so a missing setting stays missing.
    connect(tabs_, &QRadioButton::clicked, this, [this] { defaults_.setValue(openInKey, rawValue(OpenDocumentsIn::tabs)); });
    connect(windows_, &QRadioButton::clicked, this,
            [this] { defaults_.setValue(openInKey, rawValue(OpenDocumentsIn::windows)); });
    form->addRow(QStringLiteral("Open documents as:"), openIn);

    note_ = new QLabel(QStringLiteral("File › Open in New Window (Ctrl+Alt+O) opens a document on its own either way."), this);
    note_->setWordWrap(true);
    QFont caption = note_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note_->setFont(caption);
    note_->setForegroundRole(QPalette::PlaceholderText);
    note_->setContentsMargins(0, 0, 0, 8);
    // The empty label keeps the note in the field column under the radio buttons; without it the
    // row would span both columns.
    form->addRow(QString(), note_);

    theme_ = picker(allAppThemes(), [this](AppTheme t) { themes_.setTheme(t); }, this);
    textSize_ = picker(allTextSizes(), [this](TextSize s) { themes_.setTextSize(s); }, this);
    pageAppearance_ = picker(allPageAppearances(), [this](PageAppearance a) { themes_.setPageAppearance(a); }, this);
    form->addRow(QStringLiteral("Theme:"), theme_);
    form->addRow(QStringLiteral("Text size:"), textSize_);
    form->addRow(QStringLiteral("Pages on screen:"), pageAppearance_);

    setFixedWidth(460);
    connect(&themes_, &ThemeStore::changed, this, &SettingsWindow::refresh);
    // Comes last because refresh() uses the radio buttons and all three combo boxes.
    refresh();
}

// A missing setting reads as an empty string. Whatever openDocumentsInFrom does not turn into
// windows shows as tabs.
void SettingsWindow::refresh() {
    const bool separate = openDocumentsInFrom(defaults_.value(openInKey).toString()) == OpenDocumentsIn::windows;
    (separate ? windows_ : tabs_)->setChecked(true);
    theme_->setCurrentIndex(theme_->findData(rawValue(themes_.theme())));
    textSize_->setCurrentIndex(textSize_->findData(rawValue(themes_.textSize())));
    pageAppearance_->setCurrentIndex(pageAppearance_->findData(rawValue(themes_.pageAppearance())));
}

// Closing the window deletes it and the QPointer turns null, so the next call builds a new one.
// The QSettings object is never deleted, since each new window refers to it.
void SettingsWindow::showShared() {
    static QPointer<SettingsWindow> window;
    static QSettings* defaults = new QSettings;
    if (!window) {
        window = new SettingsWindow(*defaults, ThemeStore::shared());
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    // QSettings sends no change signal, so a window already open has to read the stored choice
    // again here.
    window->refresh();
    window->show();
    window->raise();
    window->activateWindow();
}
