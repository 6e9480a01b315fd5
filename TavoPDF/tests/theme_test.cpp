/*
 * Follows a look from its saved text to the pixels: ThemeStore reads and writes raw values in
 * QSettings, turns them into fonts, palettes and accents, and applies them to the application and
 * to single widgets, while page appearance goes its own way as a list of colour filters put on the
 * page view. The application palette is shared by the whole process, so tests that set a theme
 * through the store return to the system theme at the end.
 */
#include "ui/ThemeStore.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QGraphicsEffect>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The folder is declared first because the settings file's path is built from it. It is also
// destroyed last, after QSettings has written what it still holds.
struct Settings {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
};

TEST(ThemeStore, ReadsDefaultsAndFallsBackOnUnknownText) {
    struct Case {
        const char* theme;
        const char* textSize;
        const char* page;
        AppTheme wantTheme;
        TextSize wantSize;
        PageAppearance wantPage;
    };
    // A null leaves the key unwritten, as on a first start. The last two rows show that a value
    // must belong to its own setting ("sepia" is no theme) and match in case ("Night" is not
    // "night"); anything else falls back to the default.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, AppTheme::system, TextSize::medium, PageAppearance::normal},
        {"paper", "large", "sepia", AppTheme::paper, TextSize::large, PageAppearance::sepia},
        {"night", "xlarge", "night", AppTheme::night, TextSize::xlarge, PageAppearance::night},
        {"sepia", "sepia", "sepia2", AppTheme::system, TextSize::medium, PageAppearance::normal},
        {"Night", "Small", "Night", AppTheme::system, TextSize::medium, PageAppearance::normal},
    };
    for (const Case& c : cases) {
        Settings s;
        if (c.theme) s.settings.setValue("theme", c.theme);
        if (c.textSize) s.settings.setValue("textSize", c.textSize);
        if (c.page) s.settings.setValue("pageAppearance", c.page);
        ThemeStore store(&s.settings);
        EXPECT_EQ(store.theme(), c.wantTheme) << c.theme;
        EXPECT_EQ(store.textSize(), c.wantSize) << c.textSize;
        EXPECT_EQ(store.pageAppearance(), c.wantPage) << c.page;
    }
}

TEST(ThemeStore, EverySetWritesTheRawValue) {
    Settings s;
    ThemeStore store(&s.settings);
    int themeSignals = 0;
    QObject::connect(&store, &ThemeStore::themeChanged, [&] { ++themeSignals; });
    store.setTheme(AppTheme::night);
    store.setTextSize(TextSize::xlarge);
    store.setPageAppearance(PageAppearance::sepia);
    EXPECT_EQ(s.settings.value("theme").toString(), "night");
    EXPECT_EQ(s.settings.value("textSize").toString(), "xlarge");
    EXPECT_EQ(s.settings.value("pageAppearance").toString(), "sepia");
    // Setting the same theme again still writes and applies it.
    s.settings.remove("theme");
    store.setTheme(AppTheme::night);
    EXPECT_EQ(s.settings.value("theme").toString(), "night");
    // One for each setTheme call, including the one that set the same theme again. Text size and
    // page appearance do not raise this signal.
    EXPECT_EQ(themeSignals, 2);
    // A store made later reads what was written.
    ThemeStore again(&s.settings);
    EXPECT_EQ(again.theme(), AppTheme::night);
    EXPECT_EQ(again.textSize(), TextSize::xlarge);
    EXPECT_EQ(again.pageAppearance(), PageAppearance::sepia);
    // Gives the application its own look back for the tests that run after this one.
    store.setTheme(AppTheme::system);
}

TEST(ThemeStore, CasesTitlesAndRawValuesInOrder) {
    QStringList themes, sizes, pages;
    // The raw value is what the settings hold, so changing one would make saved choices
    // unreadable; the title is only what is shown.
    for (AppTheme t : allAppThemes()) themes << rawValue(t) + "=" + title(t);
    for (TextSize t : allTextSizes()) sizes << rawValue(t) + "=" + title(t);
    for (PageAppearance t : allPageAppearances()) pages << rawValue(t) + "=" + title(t);
    EXPECT_EQ(themes.join(","), "system=System,paper=Paper & Ink,night=Night Ledger");
    EXPECT_EQ(sizes.join(","), "small=Small,medium=Medium,large=Large,xlarge=X-Large");
    EXPECT_EQ(pages.join(","), "normal=Normal,sepia=Sepia,night=Night");
}

TEST(ThemeStore, FontSizesFollowTheTextSize) {
    const std::pair<TextSize, int> cases[] = {
        {TextSize::small, 12}, {TextSize::medium, 13}, {TextSize::large, 15}, {TextSize::xlarge, 17}};
    for (auto [size, want] : cases) {
        Settings s;
        ThemeStore store(&s.settings);
        store.setTextSize(size);
        // The size asked for is the one at medium, and the store scales it: at large, 13 * 1.15 =
        // 14.95 becomes 15 pixels. The weight passes through unchanged.
        const QFont font = store.font(13, QFont::Bold);
        EXPECT_EQ(font.pixelSize(), want) << rawValue(size).toStdString();
        EXPECT_EQ(font.weight(), QFont::Bold);
    }
    EXPECT_EQ(ThemeStore::scaledSize(15, TextSize::large), 17);  // 17.25
    EXPECT_EQ(ThemeStore::scaledSize(10, TextSize::large), 12);  // 11.5 rounds away from zero
}

TEST(ThemeStore, PalettesAccentsAndPageBackgrounds) {
    // The system theme has no palette of its own: the desktop's colours are used, so callers must
    // handle the empty value.
    EXPECT_FALSE(palette(AppTheme::system).has_value());
    const auto paper = palette(AppTheme::paper);
    ASSERT_TRUE(paper);
    EXPECT_EQ(paper->window.name(), "#f4efe6");
    EXPECT_EQ(paper->toolbar.name(), "#e7dece");
    EXPECT_EQ(paper->sidebar.name(), "#eee7da");
    // The sidebar's text colour is optional: paper sets one and night does not.
    ASSERT_TRUE(paper->sidebarText);
    EXPECT_EQ(paper->sidebarText->name(), "#1b2838");
    EXPECT_EQ(paper->accent.name(), "#1f4e96");
    EXPECT_FALSE(paper->dark);
    const auto night = palette(AppTheme::night);
    ASSERT_TRUE(night);
    EXPECT_EQ(night->window.name(), "#1f2024");
    EXPECT_EQ(night->toolbar.name(), "#1b2838");
    EXPECT_EQ(night->sidebar.name(), "#1b2838");
    EXPECT_FALSE(night->sidebarText);
    EXPECT_EQ(night->accent.name(), "#d99a3c");
    EXPECT_TRUE(night->dark);

    Settings s;
    ThemeStore store(&s.settings);
    store.setTheme(AppTheme::paper);
    EXPECT_EQ(store.accent().name(), "#1f4e96");
    EXPECT_EQ(store.documentBackground().name(), "#e4ddd1");
    store.setTheme(AppTheme::night);
    EXPECT_EQ(store.accent().name(), "#d99a3c");
    EXPECT_EQ(store.documentBackground().name(), "#d6d0c6");
    store.setTheme(AppTheme::system);
}

TEST(ThemeStore, ThemesSetTheApplicationLookAndSystemGivesItBack) {
    Settings s;
    ThemeStore store(&s.settings);
    // Read before this test sets a theme, as the colour that the system theme must bring back.
    const QColor desktopWindow = QApplication::palette().color(QPalette::Window);
    store.setTheme(AppTheme::night);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#1f2024");
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight).name(), "#d99a3c");
    store.setTheme(AppTheme::paper);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).name(), "#f4efe6");
    QWidget window;
    store.apply(&window);
    EXPECT_EQ(window.palette().color(QPalette::Highlight).name(), "#1f4e96");
    store.setTheme(AppTheme::system);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), desktopWindow);
    // The window was given the paper palette directly, so it is applied again to follow the change
    // back.
    store.apply(&window);
    EXPECT_EQ(window.palette().color(QPalette::Window), desktopWindow);
}

TEST(ThemeStore, IndicatorsAndDisabledLabelsStandOutInEveryTheme) {
    Settings s;
    ThemeStore store(&s.settings);
    for (AppTheme theme : allAppThemes()) {
        store.setTheme(theme);
        // A new window for each theme, so nothing from the previous one carries over. It owns the
        // two buttons and deletes them with itself.
        QWidget window;
        store.apply(&window);
        auto* box = new QCheckBox(QStringLiteral("Print"), &window);
        auto* radio = new QRadioButton(QStringLiteral("Tabs"), &window);
        radio->move(0, 40);
        window.resize(200, 80);
        window.show();
        const QColor background = window.palette().color(QPalette::Window);
        for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{box, radio}) {
            QStyleOptionButton option;
            option.initFrom(button);
            // The style is asked where it draws the box or circle, in the button's own
            // coordinates, which are also those of the grabbed picture.
            const QRect indicator = button->style()->subElementRect(
                button == box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button);
            const QImage image = button->grab().toImage();
            int strongest = 0;
            // QRect's bottom() and right() are the last pixels inside, so the loops include them.
            // What counts is the pixel differing most in grey from the window: one clear outline
            // is enough, as the inside may well match the background.
            for (int y = indicator.top(); y <= indicator.bottom(); ++y)
                for (int x = indicator.left(); x <= indicator.right(); ++x)
                    strongest = std::max(strongest, std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())));
            EXPECT_GT(strongest, 40) << rawValue(theme).toStdString() << " " << button->text().toStdString();
        }
        // Tool bars dim what they disable.
        QWidget toolbar;
        store.toolbarStyled(&toolbar);
        const QPalette bar = toolbar.palette();
        const int dimmed = qGray(bar.color(QPalette::Disabled, QPalette::ButtonText).rgb());
        const int shown = qGray(bar.color(QPalette::Active, QPalette::ButtonText).rgb());
        const int behind = qGray(bar.color(QPalette::Window).rgb());
        // Compared as distances from the bar's background, so the same check holds for light and
        // dark themes: disabled text must be nearer to it than active text.
        EXPECT_LT(std::abs(dimmed - behind), std::abs(shown - behind)) << rawValue(theme).toStdString();
    }
    store.setTheme(AppTheme::system);
}

// Runs one pixel through the filters, so the colour that comes out can be compared exactly.
QRgb filtered(PageAppearance appearance, QRgb colour) {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, colour);
    applyPageFilters(image, filters(appearance));
    return image.pixel(0, 0);
}

TEST(PageAppearance, FiltersChangeOnlyTheOnScreenColours) {
    EXPECT_TRUE(filters(PageAppearance::normal).empty());
    EXPECT_EQ(filtered(PageAppearance::normal, qRgb(12, 200, 99)), qRgb(12, 200, 99));

    const auto sepia = filters(PageAppearance::sepia);
    ASSERT_EQ(sepia.size(), 1u);
    EXPECT_EQ(sepia[0].name(), "colorMatrix");
    // The factor and the offset are fractions of full brightness. For white the green channel is
    // (0.777 + 0.061) * 255 = 213.7, hence the 214 below.
    EXPECT_FLOAT_EQ(sepia[0].gVector[1], 0.777f);
    EXPECT_FLOAT_EQ(sepia[0].biasVector[0], 0.105f);
    // White paper turns warm: (0.801 + 0.105, 0.777 + 0.061, 0.649 + 0.037).
    EXPECT_EQ(filtered(PageAppearance::sepia, qRgb(255, 255, 255)), qRgb(231, 214, 175));

    const auto night = filters(PageAppearance::night);
    // The order matters: the colours are inverted, then their hue is turned, and the matrix comes
    // last to soften the contrast, so that black ends at 190 and not at 255.
    ASSERT_EQ(night.size(), 3u);
    EXPECT_EQ(night[0].name(), "colorInvert");
    EXPECT_EQ(night[1].name(), "hueAdjust");
    EXPECT_EQ(night[2].name(), "colorMatrix");
    // White paper turns near black, black ink light grey.
    EXPECT_EQ(filtered(PageAppearance::night, qRgb(255, 255, 255)), qRgb(3, 3, 3));
    EXPECT_EQ(filtered(PageAppearance::night, qRgb(0, 0, 0)), qRgb(190, 190, 190));
    // Inversion and the half-turn of hue keep a colour's hue: red stays reddish.
    const QColor red = QColor::fromRgb(filtered(PageAppearance::night, qRgb(200, 30, 30)));
    // Inverting (200, 30, 30) gives (55, 225, 225), a cyan; half a turn of hue brings it back to
    // the red side.
    EXPECT_GT(red.red(), red.green());
    EXPECT_GT(red.red(), red.blue());
}

}  // namespace

namespace {

TEST(PageAppearance, ShowPagesPutsTheFiltersOnTheViewAndTakesThemOff) {
    QWidget viewport;
    showPages(&viewport, PageAppearance::normal);
    EXPECT_EQ(viewport.graphicsEffect(), nullptr);
    showPages(&viewport, PageAppearance::sepia);
    // Kept to compare by address: setting the same appearance again must not build a new effect.
    QGraphicsEffect* sepia = viewport.graphicsEffect();
    ASSERT_NE(sepia, nullptr);
    // The same appearance again keeps the filters in place.
    showPages(&viewport, PageAppearance::sepia);
    EXPECT_EQ(viewport.graphicsEffect(), sepia);
    showPages(&viewport, PageAppearance::night);
    // Only its presence is checked, as Qt deletes an effect when another replaces it and the kept
    // pointer may no longer be valid.
    EXPECT_NE(viewport.graphicsEffect(), nullptr);
    showPages(&viewport, PageAppearance::normal);
    // Normal has no filters, so the effect is removed altogether and not left in place with
    // nothing to do.
    EXPECT_EQ(viewport.graphicsEffect(), nullptr);
}

}  // namespace
