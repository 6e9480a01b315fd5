#pragma once
// The three appearance settings (interface theme, text size, how pages look on
// screen), their stored values, and the colours, fonts and page filters derived
// from them. One shared store; every window reads it.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class QSettings;
class QWidget;

enum class AppTheme { system, paper, night };
enum class TextSize { small, medium, large, xlarge };
enum class PageAppearance { normal, sepia, night };

// Raw values are what the settings store; titles are what the pickers show.
QString rawValue(AppTheme);
QString rawValue(TextSize);
QString rawValue(PageAppearance);
QString title(AppTheme);
QString title(TextSize);
QString title(PageAppearance);
const std::vector<AppTheme>& allAppThemes();
const std::vector<TextSize>& allTextSizes();
const std::vector<PageAppearance>& allPageAppearances();

// Any text other than a raw value reads as the default case.
AppTheme appThemeFrom(const QString& raw);
TextSize textSizeFrom(const QString& raw);
PageAppearance pageAppearanceFrom(const QString& raw);

double factor(TextSize);

// Window colours of a theme that does not follow the system.
struct ThemePalette {
    QColor window;
    QColor toolbar;
    QColor sidebar;
    std::optional<QColor> sidebarText;
    QColor accent;
    bool dark = false;
};
// None for the system theme, whose windows keep the desktop's look.
std::optional<ThemePalette> palette(AppTheme);

// One colour filter of the on-screen page rendering, applied in list order.
struct PageFilter {
    enum class Kind { colorMatrix, colorInvert, hueAdjust };
    Kind kind = Kind::colorMatrix;
    // colorMatrix: out.r = dot(rVector, in) + bias.r, likewise g, b, a (rgba, 0...1).
    std::array<float, 4> rVector{}, gVector{}, bVector{}, aVector{}, biasVector{};
    float angle = 0;  // hueAdjust, radians
    QString name() const;
};
std::vector<PageFilter> filters(PageAppearance);
// Runs the filters over a rendered page; the image is converted to ARGB32 when needed.
void applyPageFilters(QImage& image, const std::vector<PageFilter>& filters);
// Shows a page view's content through the appearance's filters; normal removes them.
void showPages(QWidget* viewport, PageAppearance appearance);

class ThemeStore : public QObject {
    Q_OBJECT
public:
    // Reads the three settings from the given store, then sets the application's look.
    explicit ThemeStore(QSettings* defaults, QObject* parent = nullptr);
    // The one store of the application, made on first use over the standard settings.
    static ThemeStore& shared();

    AppTheme theme() const { return theme_; }
    TextSize textSize() const { return textSize_; }
    PageAppearance pageAppearance() const { return pageAppearance_; }
    // Every set writes the setting; setting the theme also sets the application's look.
    void setTheme(AppTheme);
    void setTextSize(TextSize);
    void setPageAppearance(PageAppearance);

    QColor accent() const;
    // The colour behind the pages.
    QColor documentBackground() const;
    // The interface font of base size scaled by the text size, in whole logical pixels
    // (the unit the sizes are given in), halves rounded away from zero.
    QFont font(double base, QFont::Weight weight = QFont::Normal) const;
    static int scaledSize(double base, TextSize);

    // Gives a window the light or dark look of the theme; the system theme leaves it alone.
    void apply(QWidget* window) const;
    // The modifiers windows use: window content, sidebars, sheets, sized text, tool bars.
    void themed(QWidget* content) const;
    void themedSidebar(QWidget* sidebar) const;
    void themedSheet(QWidget* sheet) const;
    void textSized(QWidget* view, double base) const;
    void toolbarStyled(QWidget* toolbar) const;

signals:
    void themeChanged();
    void textSizeChanged();
    void pageAppearanceChanged();
    void changed();

private:
    void applyToApp() const;

    QSettings* defaults_;
    AppTheme theme_ = AppTheme::system;
    TextSize textSize_ = TextSize::medium;
    PageAppearance pageAppearance_ = PageAppearance::normal;
};
