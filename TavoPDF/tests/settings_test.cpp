/*
 * Checks the settings window against an INI file in a temporary directory. The fixture builds the
 * settings and the theme store over that one file and each test hands both to its window, so a
 * choice made in the window can be read back from either. The tests follow values in both
 * directions: from a control to the file and the store, and from the store to the controls of an
 * open window.
 */
#include "shell/SettingsWindow.hpp"
#include "ui/ThemeStore.hpp"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class Settings : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QSettings settings{dir.filePath("settings.ini"), QSettings::IniFormat};
    ThemeStore themes{&settings};
    // Runs while the store and its settings still exist, so the themes set by the tests can be put
    // back.
    void TearDown() override { themes.setTheme(AppTheme::system); }
};

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

TEST_F(Settings, DefaultsShowWithoutWritingAnything) {
    SettingsWindow window(settings, themes);
    EXPECT_TRUE(window.tabsChoice()->isChecked());
    EXPECT_EQ(window.tabsChoice()->text(), "Tabs in the front window");
    EXPECT_EQ(window.windowsChoice()->text(), "Separate windows");
    EXPECT_EQ(window.themeChoice()->currentText(), "System");
    EXPECT_EQ(window.textSizeChoice()->currentText(), "Medium");
    EXPECT_EQ(window.pageAppearanceChoice()->currentText(), "Normal");
    EXPECT_EQ(items(window.themeChoice()), (QStringList{"System", "Paper & Ink", "Night Ledger"}));
    EXPECT_EQ(items(window.textSizeChoice()), (QStringList{"Small", "Medium", "Large", "X-Large"}));
    EXPECT_EQ(items(window.pageAppearanceChoice()), (QStringList{"Normal", "Sepia", "Night"}));
    EXPECT_EQ(window.width(), 460);
    // Showing a default must not store it: a missing key is what stands for the default.
    EXPECT_TRUE(settings.allKeys().isEmpty());
}

TEST_F(Settings, PickingStoresAtOnce) {
    SettingsWindow window(settings, themes);
    window.windowsChoice()->click();
    EXPECT_EQ(settings.value("openDocumentsIn").toString(), "windows");
    window.tabsChoice()->click();
    EXPECT_EQ(settings.value("openDocumentsIn").toString(), "tabs");

    window.themeChoice()->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it itself. Index 2 is Night Ledger.
    emit window.themeChoice()->activated(2);
    EXPECT_EQ(themes.theme(), AppTheme::night);
    EXPECT_EQ(settings.value("theme").toString(), "night");
    emit window.pageAppearanceChoice()->activated(1);
    EXPECT_EQ(settings.value("pageAppearance").toString(), "sepia");
    emit window.textSizeChoice()->activated(0);
    EXPECT_EQ(settings.value("textSize").toString(), "small");
}

TEST_F(Settings, FollowsChangesMadeElsewhere) {
    SettingsWindow window(settings, themes);
    themes.setTheme(AppTheme::paper);
    themes.setTextSize(TextSize::large);
    EXPECT_EQ(window.themeChoice()->currentText(), "Paper & Ink");
    EXPECT_EQ(window.textSizeChoice()->currentText(), "Large");
}

}  // namespace
