/*
 * Turns three stored choices into palettes, fonts and pixel filters, and puts them on the
 * application and its widgets. A choice travels as an enum value: fromRaw reads it from the
 * settings, rawValue writes it back, and palette, factor and filters map it to colours, a scale
 * and a filter list. ThemeStore keeps the current values; a setter updates the field, then the
 * setting, then emits signals, and views call the styling methods again to pick up the change. The
 * desktop palette must be captured by systemPalette before a theme replaces it, as both themed
 * palettes and the way back start from it. Page filters work separately on rendered pixels,
 * through a graphics effect that showPages installs.
 */
#include "ui/ThemeStore.hpp"

#include <QApplication>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPixmap>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QSettings>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// These keys and the rawValue texts are the stored format: renaming either makes saved choices
// read back as the defaults.
const QString themeKey = QStringLiteral("theme");
const QString textSizeKey = QStringLiteral("textSize");
const QString pageAppearanceKey = QStringLiteral("pageAppearance");

// Splits 0xRRGGBB into an opaque colour: 0x1F4E96 gives red 31, green 78, blue 150.
QColor hex(unsigned rgb) { return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The desktop's own palette, kept from before the first theme was applied so the
// system theme can return to it.
const QPalette& systemPalette() {
    // Initialised by the first call only, so that call has to come before any setPalette.
    // applyToApp keeps this order because both of its branches evaluate systemPalette() before the
    // new palette is set.
    static const QPalette original = QApplication::palette();
    return original;
}

// Draws check box and radio button indicators as the desktop's style does, with
// an outline in the text colour over dark palettes, where the style's own outline
// (a darker shade of the window) disappears.
class IndicatorStyle : public QProxyStyle {
public:
    // The desktop's style paints first and the outline goes on top, so the check mark and fill
    // stay the style's own.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
        // Lightness runs from 0 to 255. The night window 0x1F2024 is at about 33 and gets the
        // outline; the paper window 0xF4EFE6 is at about 237 and keeps the style's drawing alone.
        if (!indicator || option->palette.color(QPalette::Window).lightness() >= 128) return;
        const bool enabled = option->state & State_Enabled;
        QColor line = option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        line.setAlphaF(enabled ? 0.7f : 0.5f);
        // The style goes on using this painter, so pen, brush and antialiasing must be put back
        // afterwards.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(line, 1));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel pen is centred on its path. Moving the path in by half a pixel makes the
        // line cover whole pixels and stay inside the rectangle: edges at 0 and 16 become 0.5 and
        // 15.5, inked from 0 to 1 and from 15 to 16.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton) painter->drawEllipse(box);
        else painter->drawRoundedRect(box, 2, 2);
        painter->restore();
    }
};

// Starts from the desktop palette, so roles not set here keep the desktop's colours. setColor
// without a group writes the active, inactive and disabled groups alike.
QPalette qtPalette(const ThemePalette& p) {
    QPalette out = systemPalette();
    const QColor text = p.dark ? hex(0xE8E4DC) : hex(0x1B2838);
    const QColor base = p.dark ? hex(0x2A2C31) : hex(0xFCFAF6);
    const QColor disabledText = p.dark ? hex(0x6E7078) : hex(0xA09A90);
    out.setColor(QPalette::Window, p.window);
    out.setColor(QPalette::WindowText, text);
    out.setColor(QPalette::Base, base);
    out.setColor(QPalette::AlternateBase, p.sidebar);
    out.setColor(QPalette::Text, text);
    out.setColor(QPalette::Button, p.toolbar);
    out.setColor(QPalette::ButtonText, text);
    out.setColor(QPalette::ToolTipBase, p.sidebar);
    out.setColor(QPalette::ToolTipText, text);
    out.setColor(QPalette::PlaceholderText, disabledText);
    out.setColor(QPalette::Highlight, p.accent);
    out.setColor(QPalette::HighlightedText, p.dark ? hex(0x1F2024) : hex(0xFFFFFF));
    out.setColor(QPalette::Link, p.accent);
    // The bevel shades are derived from the toolbar colour, apart from white for Light in light
    // themes and a darkened window colour for Dark in dark ones.
    out.setColor(QPalette::Light, p.dark ? p.toolbar.lighter(150) : hex(0xFFFFFF));
    out.setColor(QPalette::Midlight, p.dark ? p.toolbar.lighter(125) : p.toolbar.lighter(105));
    out.setColor(QPalette::Mid, p.dark ? p.toolbar.darker(120) : p.toolbar.darker(115));
    out.setColor(QPalette::Dark, p.dark ? p.window.darker(140) : p.toolbar.darker(140));
    out.setColor(QPalette::Shadow, hex(0x000000));
    // Has to follow the calls above, which also wrote the disabled group and would otherwise
    // overwrite the dimmed text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        out.setColor(QPalette::Disabled, role, disabledText);
    return out;
}

// Declared without a body: each enum supplies its own specialisation, matched by the return type.
// A new enum value must be added to its list too, or fromRaw can't find it and a saved choice
// falls back to the default.
template <typename E>
const std::vector<E>& cases();
template <>
const std::vector<AppTheme>& cases() {
    // Static, so the reference handed out through allAppThemes stays valid.
    static const std::vector<AppTheme> all{AppTheme::system, AppTheme::paper, AppTheme::night};
    return all;
}
template <>
const std::vector<TextSize>& cases() {
    static const std::vector<TextSize> all{TextSize::small, TextSize::medium, TextSize::large, TextSize::xlarge};
    return all;
}
template <>
const std::vector<PageAppearance>& cases() {
    static const std::vector<PageAppearance> all{PageAppearance::normal, PageAppearance::sepia,
                                                 PageAppearance::night};
    return all;
}

// Compares the text with the rawValue of each listed case, exactly and with regard to case:
// "night" is found, "Night" gives the fallback.
template <typename E>
E fromRaw(const QString& raw, E fallback) {
    for (E e : cases<E>())
        if (rawValue(e) == raw) return e;
    return fallback;
}

// Builds a diagonal matrix: each colour is scaled by its own factor without mixing in the others,
// one bias is added to all three, and alpha passes through unchanged.
PageFilter colorMatrix(float r, float g, float b, float bias) {
    PageFilter f;
    f.kind = PageFilter::Kind::colorMatrix;
    f.rVector = {r, 0, 0, 0};
    f.gVector = {0, g, 0, 0};
    f.bVector = {0, 0, b, 0};
    f.aVector = {0, 0, 0, 1};
    f.biasVector = {bias, bias, bias, 0};
    return f;
}

}  // namespace

// The switch has no default, so compilers that check enum switches can report a case left out; the
// return after it serves values outside the enum.
QString rawValue(AppTheme t) {
    switch (t) {
    case AppTheme::system: return QStringLiteral("system");
    case AppTheme::paper: return QStringLiteral("paper");
    case AppTheme::night: return QStringLiteral("night");
    }
    return {};
}
QString rawValue(TextSize s) {
    switch (s) {
    case TextSize::small: return QStringLiteral("small");
    case TextSize::medium: return QStringLiteral("medium");
    case TextSize::large: return QStringLiteral("large");
    case TextSize::xlarge: return QStringLiteral("xlarge");
    }
    return {};
}
QString rawValue(PageAppearance a) {
    switch (a) {
    case PageAppearance::normal: return QStringLiteral("normal");
    case PageAppearance::sepia: return QStringLiteral("sepia");
    case PageAppearance::night: return QStringLiteral("night");
    }
    return {};
}
QString title(AppTheme t) {
    switch (t) {
    case AppTheme::system: return QStringLiteral("System");
    case AppTheme::paper: return QStringLiteral("Paper & Ink");
    case AppTheme::night: return QStringLiteral("Night Ledger");
    }
    return {};
}
QString title(TextSize s) {
    switch (s) {
    case TextSize::small: return QStringLiteral("Small");
    case TextSize::medium: return QStringLiteral("Medium");
    case TextSize::large: return QStringLiteral("Large");
    case TextSize::xlarge: return QStringLiteral("X-Large");
    }
    return {};
}
QString title(PageAppearance a) {
    switch (a) {
    case PageAppearance::normal: return QStringLiteral("Normal");
    case PageAppearance::sepia: return QStringLiteral("Sepia");
    case PageAppearance::night: return QStringLiteral("Night");
    }
    return {};
}
const std::vector<AppTheme>& allAppThemes() { return cases<AppTheme>(); }
const std::vector<TextSize>& allTextSizes() { return cases<TextSize>(); }
const std::vector<PageAppearance>& allPageAppearances() { return cases<PageAppearance>(); }

AppTheme appThemeFrom(const QString& raw) { return fromRaw(raw, AppTheme::system); }
TextSize textSizeFrom(const QString& raw) { return fromRaw(raw, TextSize::medium); }
PageAppearance pageAppearanceFrom(const QString& raw) { return fromRaw(raw, PageAppearance::normal); }

// Multiplier that scaledSize applies to a base size; medium leaves sizes as given.
double factor(TextSize s) {
    switch (s) {
    case TextSize::small: return 0.9;
    case TextSize::medium: return 1.0;
    case TextSize::large: return 1.15;
    case TextSize::xlarge: return 1.3;
    }
    return 1.0;
}

// An empty result tells callers to use the desktop's palette rather than a themed one.
std::optional<ThemePalette> palette(AppTheme t) {
    switch (t) {
    case AppTheme::system: return std::nullopt;
    // Values go by position, in the order of the ThemePalette fields. Only paper gives a sidebar
    // text colour; night leaves it empty, and themedSidebar then keeps the text colours the widget
    // has.
    case AppTheme::paper: return ThemePalette{hex(0xF4EFE6), hex(0xE7DECE), hex(0xEEE7DA), hex(0x1B2838), hex(0x1F4E96), false};
    case AppTheme::night: return ThemePalette{hex(0x1F2024), hex(0x1B2838), hex(0x1B2838), std::nullopt, hex(0xD99A3C), true};
    }
    return std::nullopt;
}

QString PageFilter::name() const {
    switch (kind) {
    case Kind::colorMatrix: return QStringLiteral("colorMatrix");
    case Kind::colorInvert: return QStringLiteral("colorInvert");
    case Kind::hueAdjust: return QStringLiteral("hueAdjust");
    }
    return {};
}

// The order of the list matters, as each filter works on the result of the one before.
std::vector<PageFilter> filters(PageAppearance a) {
    switch (a) {
    case PageAppearance::normal: return {};
    case PageAppearance::sepia: {
        // Narrows the range and tints it: white becomes 231, 214, 175 and black 27, 16, 9. The
        // zero bias passed here is replaced by one per channel on the next line.
        PageFilter f = colorMatrix(0.801f, 0.777f, 0.649f, 0);
        f.biasVector = {0.105f, 0.061f, 0.037f, 0};
        return {f};
    }
    case PageAppearance::night: {
        // Inverting swaps light and dark but also turns hues to their opposites; the half turn
        // brings the hues roughly back, and the matrix softens the contrast. White paper ends at
        // grey 3, black text at grey 190, and pure red at about 190, 78, 78.
        PageFilter invert;
        invert.kind = PageFilter::Kind::colorInvert;
        PageFilter hue;
        hue.kind = PageFilter::Kind::hueAdjust;
        hue.angle = std::numbers::pi_v<float>;
        return {invert, hue, colorMatrix(0.7321f, 0.7321f, 0.7321f, 0.0129f)};
    }
    }
    return {};
}

namespace {

// Hue rotation turns the chroma plane of YIQ about the luma axis.
std::array<float, 3> hueRotate(std::array<float, 3> c, float angle) {
    // For greys both i and q are zero, since their coefficients add up to zero, so a rotation
    // leaves greys as they are.
    const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    const float i = 0.596f * c[0] - 0.274f * c[1] - 0.322f * c[2];
    const float q = 0.211f * c[0] - 0.523f * c[1] + 0.312f * c[2];
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float i2 = i * cs - q * sn, q2 = i * sn + q * cs;
    // Results can leave 0...1: cyan turned by half a circle gives a red of about 1.40. The caller
    // clamps them.
    return {y + 0.956f * i2 + 0.621f * q2, y - 0.272f * i2 - 0.647f * q2, y - 1.106f * i2 + 1.703f * q2};
}

// Runs one pixel through the whole list, with channels as 0...1. Invert and hue leave alpha alone;
// only a matrix can change it.
QRgb filterColour(QRgb px, const std::vector<PageFilter>& list) {
    std::array<float, 4> c{qRed(px) / 255.f, qGreen(px) / 255.f, qBlue(px) / 255.f, qAlpha(px) / 255.f};
    for (const PageFilter& f : list) {
        switch (f.kind) {
        case PageFilter::Kind::colorInvert:
            for (int k = 0; k < 3; ++k) c[k] = 1.f - c[k];
            break;
        case PageFilter::Kind::hueAdjust: {
            const auto rgb = hueRotate({c[0], c[1], c[2]}, f.angle);
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(rgb[k], 0.f, 1.f);
            break;
        }
        case PageFilter::Kind::colorMatrix: {
            auto dot = [&](const std::array<float, 4>& v) { return v[0] * c[0] + v[1] * c[1] + v[2] * c[2] + v[3] * c[3]; };
            // All four results are computed before c is overwritten, because each row may read
            // every old channel.
            const std::array<float, 4> out{dot(f.rVector) + f.biasVector[0], dot(f.gVector) + f.biasVector[1],
                                           dot(f.bVector) + f.biasVector[2], dot(f.aVector) + f.biasVector[3]};
            for (int k = 0; k < 4; ++k) c[k] = std::clamp(out[k], 0.f, 1.f);
            break;
        }
        }
    }
    return qRgba(qRound(c[0] * 255.f), qRound(c[1] * 255.f), qRound(c[2] * 255.f), qRound(c[3] * 255.f));
}

// Paints its widget through the filters of a page appearance.
class PageAppearanceEffect : public QGraphicsEffect {
public:
    // The filter list is built once here rather than at every repaint; the appearance is kept so
    // that showPages can tell whether a new effect is needed.
    PageAppearanceEffect(PageAppearance appearance, QObject* parent)
        : QGraphicsEffect(parent), appearance_(appearance), filters_(filters(appearance)) {}
    PageAppearance appearance() const { return appearance_; }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        // Device coordinates give the source at the resolution it is shown in, with offset as its
        // place on the device.
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        QImage image = source.toImage();
        applyPageFilters(image, filters_);
        painter->save();
        // The pixmap already includes the painter's transform; without this reset it would be
        // applied a second time.
        painter->setWorldTransform(QTransform());
        painter->drawImage(offset, image);
        painter->restore();
    }

private:
    PageAppearance appearance_;
    std::vector<PageFilter> filters_;
};

}  // namespace

// Changes the image in place. An empty list or a null image returns before any conversion, and an
// image that had to be converted stays in ARGB32.
void applyPageFilters(QImage& image, const std::vector<PageFilter>& list) {
    if (list.empty() || image.isNull()) return;
    const QImage::Format original = image.format();
    // The loop reads scan lines as QRgb, which needs 32-bit pixels, and the filters expect colours
    // not multiplied by alpha.
    if (original != QImage::Format_ARGB32 && original != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    // Pages are mostly a few colours: remember recent results in a direct-mapped table.
    constexpr size_t tableSize = 4096;
    // Every slot starts as a true entry for pixel 0. With a placeholder result instead, a fully
    // transparent black pixel would match an unused slot and get the wrong colour.
    std::vector<std::pair<QRgb, QRgb>> memo(tableSize, {0, filterColour(0, list)});
    for (int row = 0; row < image.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = line[x];
            // Folds the pixel's upper bits into a 12-bit index: 0xFF123456 gives 0x456 ^ 0x123 ^
            // 0x0FF = 0x58A, slot 1418. The mask needs a table size that is a power of two.
            // Colours sharing a slot replace each other, and comparing the whole pixel keeps the
            // result right.
            auto& slot = memo[(px ^ (px >> 12) ^ (px >> 24)) & (tableSize - 1)];
            if (slot.first != px) slot = {px, filterColour(px, list)};
            line[x] = slot.second;
        }
    }
}

void showPages(QWidget* viewport, PageAppearance appearance) {
    if (!viewport) return;
    // Null when the viewport has no effect or one of another kind, so normal removes only an
    // effect installed here.
    auto* current = dynamic_cast<PageAppearanceEffect*>(viewport->graphicsEffect());
    if (appearance == PageAppearance::normal) {
        if (current) viewport->setGraphicsEffect(nullptr);
        return;
    }
    if (current && current->appearance() == appearance) return;
    // The widget takes ownership of the effect and deletes the one it replaces.
    viewport->setGraphicsEffect(new PageAppearanceEffect(appearance, viewport));
}

// The settings object is not owned and must outlive the store. A setting never written reads as
// empty text, which matches no case and gives the default.
ThemeStore::ThemeStore(QSettings* defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    theme_ = appThemeFrom(defaults_->value(themeKey).toString());
    textSize_ = textSizeFrom(defaults_->value(textSizeKey).toString());
    pageAppearance_ = pageAppearanceFrom(defaults_->value(pageAppearanceKey).toString());
    applyToApp();
}

ThemeStore& ThemeStore::shared() {
    // Neither object is deleted, so references to the store stay valid until the process ends. A
    // default QSettings takes its location from the application's organisation and name, which
    // must be set before the first call.
    static QSettings* settings = new QSettings;
    static ThemeStore* store = new ThemeStore(settings);
    return *store;
}

// Called on the application's thread, the new palette is in place before the signals go out, so
// slots can read the new colours at once. Setting the current value again still writes and
// signals.
void ThemeStore::setTheme(AppTheme t) {
    theme_ = t;
    defaults_->setValue(themeKey, rawValue(t));
    applyToApp();
    emit themeChanged();
    emit changed();
}

// Touches no widget: fonts are computed when asked for, so views have to call font or textSized
// again on the signal.
void ThemeStore::setTextSize(TextSize s) {
    textSize_ = s;
    defaults_->setValue(textSizeKey, rawValue(s));
    emit textSizeChanged();
    emit changed();
}

// Open pages change only when showPages is called with the new value.
void ThemeStore::setPageAppearance(PageAppearance a) {
    pageAppearance_ = a;
    defaults_->setValue(pageAppearanceKey, rawValue(a));
    emit pageAppearanceChanged();
    emit changed();
}

QColor ThemeStore::accent() const {
    if (auto p = palette(theme_)) return p->accent;
    return systemPalette().color(QPalette::Highlight);
}

QColor ThemeStore::documentBackground() const {
    switch (theme_) {
    case AppTheme::paper: return hex(0xE4DDD1);
    case AppTheme::night: return hex(0xD6D0C6);
    case AppTheme::system: break;
    }
    return systemPalette().color(QPalette::Dark);
}

// Large turns a base of 13 into 14.95 and so 15; small gives 11.7 and so 12.
int ThemeStore::scaledSize(double base, TextSize size) {
    return static_cast<int>(std::round(base * factor(size)));
}

// Family and other traits come from the application font; only size and weight are replaced.
QFont ThemeStore::font(double base, QFont::Weight weight) const {
    QFont f = QApplication::font();
    f.setPixelSize(scaledSize(base, textSize_));
    f.setWeight(weight);
    return f;
}

// Does nothing without an application object, so a store can also be made where there is none.
void ThemeStore::applyToApp() const {
    if (!qApp) return;
    // Once, before the first palette: the style that keeps indicators visible.
    static const bool styled = [] {
        if (QThread::currentThread() == qApp->thread()) QApplication::setStyle(new IndicatorStyle);
        return true;
    }();
    Q_UNUSED(styled);
    // Captures the theme by value, so a postponed call uses the theme of this moment and doesn't
    // touch the store.
    auto assign = [theme = theme_] {
        const auto p = palette(theme);
        QApplication::setPalette(p ? qtPalette(*p) : systemPalette());
    };
    // The application palette belongs to the GUI thread; from another thread the change is queued
    // to qApp's thread and happens after this method returns.
    if (QThread::currentThread() == qApp->thread())
        assign();
    else
        QTimer::singleShot(0, qApp, assign);
}

void ThemeStore::apply(QWidget* window) const {
    if (!window) return;
    const auto p = palette(theme_);
    // A default QPalette sets no roles, so the widget inherits its colours again.
    window->setPalette(p ? qtPalette(*p) : QPalette());
}

void ThemeStore::themed(QWidget* content) const {
    const auto p = palette(theme_);
    if (!content) return;
    if (!p) {
        // Back to the desktop's look after another theme.
        content->setPalette(QPalette());
        content->setAutoFillBackground(false);
        return;
    }
    // Keeps the widget's other roles, unlike apply, which replaces the whole palette.
    QPalette pal = content->palette();
    pal.setColor(QPalette::Window, p->window);
    pal.setColor(QPalette::Highlight, p->accent);
    content->setPalette(pal);
    // Child widgets don't paint their background by default; without this the window colour set
    // above might not show.
    content->setAutoFillBackground(true);
}

void ThemeStore::themedSidebar(QWidget* sidebar) const {
    const auto p = palette(theme_);
    if (!sidebar) return;
    if (!p) {
        sidebar->setPalette(QPalette());
        sidebar->setAutoFillBackground(false);
        return;
    }
    QPalette pal = sidebar->palette();
    pal.setColor(QPalette::Window, p->sidebar);
    // Lists and trees paint their background with Base, so it must match Window for an even
    // sidebar.
    pal.setColor(QPalette::Base, p->sidebar);
    if (p->sidebarText) {
        pal.setColor(QPalette::WindowText, *p->sidebarText);
        pal.setColor(QPalette::Text, *p->sidebarText);
    }
    sidebar->setPalette(pal);
    sidebar->setAutoFillBackground(true);
}

void ThemeStore::themedSheet(QWidget* sheet) const {
    if (!sheet) return;
    sheet->setFont(font(13));
    apply(sheet);
}

void ThemeStore::textSized(QWidget* view, double base) const {
    if (view) view->setFont(font(base));
}

void ThemeStore::toolbarStyled(QWidget* toolbar) const {
    if (!toolbar) return;
    textSized(toolbar, 15);
    const auto p = palette(theme_);
    // Starts from the full theme palette, not the tool bar's current one, so nothing of the
    // previous theme remains.
    QPalette pal = p ? qtPalette(*p) : QPalette();
    if (p) {
        // qtPalette put the window colour in this role; the tool bar needs its own shade as
        // background.
        pal.setColor(QPalette::Window, p->toolbar);
        // Enabled labels only: disabled ones keep the palette's dimmed colour.
        if (!p->dark)
            for (auto group : {QPalette::Active, QPalette::Inactive}) pal.setColor(group, QPalette::ButtonText, hex(0x1B2838));
    }
    toolbar->setPalette(pal);
    toolbar->setAutoFillBackground(p.has_value());
}
