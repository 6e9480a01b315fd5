#pragma once
// The settings window: where new documents open and the three appearance settings.
// Every control writes its setting at once; there is no OK or Apply.
#include <QWidget>

class QComboBox;
class QLabel;
class QRadioButton;
class QSettings;
class ThemeStore;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(QSettings& defaults, ThemeStore& themes, QWidget* parent = nullptr);
    // The one settings window over the standard settings, shown and brought to the front.
    static void showShared();

    QRadioButton* tabsChoice() const { return tabs_; }
    QRadioButton* windowsChoice() const { return windows_; }
    QComboBox* themeChoice() const { return theme_; }
    QComboBox* textSizeChoice() const { return textSize_; }
    QComboBox* pageAppearanceChoice() const { return pageAppearance_; }
    QLabel* note() const { return note_; }

private:
    void refresh();

    QSettings& defaults_;
    ThemeStore& themes_;
    QRadioButton* tabs_;
    QRadioButton* windows_;
    QLabel* note_;
    QComboBox* theme_;
    QComboBox* textSize_;
    QComboBox* pageAppearance_;
};
