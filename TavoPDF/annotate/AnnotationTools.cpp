/*
 * Turns the small enumerations of annotation editing into the names, keys, colours and fonts that
 * go with them, and reads annotations back into tools and words. Two static tables, one for tools
 * and one for colours, are indexed by enumerator; the tool list and the default colours are
 * derived from the first, and the reverse lookups compare their input with what the forward
 * functions give. Unknown input to a reverse lookup gives an empty optional, which leaves the
 * fallback to the caller. Font files are found through Fontconfig, while the annotationKinds
 * functions go by an annotation's subtype and tell pictures from other stamps by name.
 */
#include "annotate/AnnotationTools.hpp"

#include <QPainter>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <mutex>

namespace {

// One tool's fixed data. The pointers refer to string literals, so copying a row is harmless;
// color is empty for a tool that starts without one.
struct ToolRow {
    AnnotationTool tool;
    const char* raw;
    const char* title;
    const char* symbol;
    char key;  // 0: none
    std::optional<AnnotationColor> color;
};

// Row order has to match the enumerators of AnnotationTool, because row() indexes by the
// enumerator's value. A row added or left out in the middle would give the tools after it their
// neighbour's title, key and colour.
const std::vector<ToolRow>& toolRows() {
    using T = AnnotationTool;
    using C = AnnotationColor;
    static const std::vector<ToolRow> rows = {
        {T::select, "select", "Select", "cursorarrow", 'v', std::nullopt},
        {T::highlight, "highlight", "Highlight", "highlighter", 'h', C::yellow},
        {T::underline, "underline", "Underline", "underline", 'u', C::blue},
        {T::strikeOut, "strikeOut", "Strikethrough", "strikethrough", 'k', C::red},
        {T::note, "note", "Note", "note.text", 'n', C::yellow},
        {T::rectangle, "rectangle", "Rectangle", "rectangle", 'r', C::red},
        {T::ellipse, "ellipse", "Ellipse", "circle", 'o', C::red},
        {T::line, "line", "Line", "line.diagonal", 'l', C::red},
        {T::arrow, "arrow", "Arrow", "arrow.up.right", 'a', C::red},
        {T::pen, "pen", "Pen", "pencil.tip", 'p', C::blue},
        {T::stamp, "stamp", "Stamp", "seal", 0, C::red},
        {T::text, "text", "Text", "character.textbox", 't', C::black},
        {T::signature, "signature", "Signature", "signature", 0, std::nullopt},
        {T::eraser, "eraser", "Eraser", "eraser", 'e', std::nullopt},
        {T::selectArea, "selectArea", "Select Area", "rectangle.dashed", 'm', std::nullopt},
    };
    return rows;
}

// The cast is the whole lookup, so tool must be a declared enumerator that has its row.
const ToolRow& row(AnnotationTool tool) { return toolRows()[size_t(tool)]; }

struct ColorRow {
    const char* raw;
    const char* title;
    double r, g, b;
};

// Rows follow the enum's declaration, from yellow at 0 to black at 4. A new colour needs its row
// at the same position and an entry in allAnnotationColors().
const ColorRow& colorRow(AnnotationColor c) {
    static const ColorRow rows[] = {
        {"yellow", "Yellow", 1.0, 0.85, 0.0},   {"green", "Green", 0.13, 0.62, 0.27}, {"blue", "Blue", 0.1, 0.4, 0.9},
        {"red", "Red", 0.88, 0.12, 0.12},       {"black", "Black", 0.1, 0.1, 0.1},
    };
    return rows[int(c)];
}

}  // namespace

QString rawValue(AnnotationTool tool) { return QString::fromLatin1(row(tool).raw); }
QString title(AnnotationTool tool) { return QString::fromLatin1(row(tool).title); }
QString symbol(AnnotationTool tool) { return QString::fromLatin1(row(tool).symbol); }

// The table's 0 becomes an empty optional, so callers need not know about that marker.
std::optional<QChar> key(AnnotationTool tool) {
    if (!row(tool).key) return std::nullopt;
    return QChar(QLatin1Char(row(tool).key));
}

// The table holds lower-case letters and the label alone is upper-cased: pen gives "Pen (P)"
// although the key that picks it is 'p'.
QString titleWithKey(AnnotationTool tool) {
    const auto k = key(tool);
    return k ? title(tool) + QStringLiteral(" (") + k->toUpper() + QStringLiteral(")") : title(tool);
}

// Collected once from the table and in its order, so a new row appears here without further work.
const std::vector<AnnotationTool>& allAnnotationTools() {
    static const std::vector<AnnotationTool> tools = [] {
        std::vector<AnnotationTool> all;
        for (const ToolRow& r : toolRows()) all.push_back(r.tool);
        return all;
    }();
    return tools;
}

// The inverse of rawValue(), compared exactly: "strikeOut" is found, "strikeout" gives none.
std::optional<AnnotationTool> annotationToolFrom(const QString& raw) {
    for (AnnotationTool tool : allAnnotationTools())
        if (rawValue(tool) == raw) return tool;
    return std::nullopt;
}

// An empty key is unequal to any character, even the null one, so stamp and signature cannot be
// returned. The first match wins, so letters in the table must stay unique.
std::optional<AnnotationTool> toolForKey(QChar c) {
    for (AnnotationTool tool : allAnnotationTools())
        if (key(tool) == c) return tool;
    return std::nullopt;
}

// Tools without a colour have no entry at all, so look them up with find(); at() would throw for
// select.
const std::map<AnnotationTool, AnnotationColor>& defaultToolColors() {
    static const std::map<AnnotationTool, AnnotationColor> colors = [] {
        std::map<AnnotationTool, AnnotationColor> all;
        for (const ToolRow& r : toolRows())
            if (r.color) all[r.tool] = *r.color;
        return all;
    }();
    return colors;
}

QString rawValue(AnnotationColor c) { return QString::fromLatin1(colorRow(c).raw); }
QString title(AnnotationColor c) { return QString::fromLatin1(colorRow(c).title); }

QColor color(AnnotationColor c) {
    const ColorRow& r = colorRow(c);
    return QColor::fromRgbF(float(r.r), float(r.g), float(r.b));
}

const std::vector<AnnotationColor>& allAnnotationColors() {
    static const std::vector<AnnotationColor> colors = {AnnotationColor::yellow, AnnotationColor::green,
                                                        AnnotationColor::blue, AnnotationColor::red,
                                                        AnnotationColor::black};
    return colors;
}

std::optional<AnnotationColor> annotationColorFrom(const QString& raw) {
    for (AnnotationColor c : allAnnotationColors())
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

// An absent or invalid colour gives none. For example (0.90, 0.15, 0.10) differs from red by 0.02,
// 0.03 and 0.02 and so counts as red, while a mid grey of 0.5 matches nothing.
std::optional<AnnotationColor> nearestAnnotationColor(const std::optional<QColor>& given) {
    if (!given || !given->isValid()) return std::nullopt;
    const QColor rgb = given->toRgb();
    for (AnnotationColor c : allAnnotationColors()) {
        const ColorRow& r = colorRow(c);
        // A margin instead of equality lets components rounded to 8 bits still match. Any two of
        // the five colours differ by more than 0.12 in some component, so no colour can match two
        // of them and the order of the loop does not matter.
        if (std::abs(r.r - rgb.redF()) < 0.06 && std::abs(r.g - rgb.greenF()) < 0.06 &&
            std::abs(r.b - rgb.blueF()) < 0.06)
            return c;
    }
    return std::nullopt;
}

// Sizes are in logical units and the image in device pixels. Width 3, length 40 and ratio 2 give a
// height of max(7, 14) = 14 and an image of 80 by 28 pixels. The floor of 14 gives thin lines
// samples of equal height, and the floor of 1 pixel avoids a null image.
QImage lineSample(double width, double length, const QColor& c, double ratio) {
    const double height = std::max(width + 4, 14.0);
    QImage image(std::max(1, int(std::ceil(length * ratio))), std::max(1, int(std::ceil(height * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Has to precede the painter, which then scales logical coordinates by the ratio; the line
    // below would otherwise come out too small on a dense screen.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap));
    // The ends are inset by 2 because a round cap reaches half the line's width beyond its end
    // point.
    p.drawLine(QPointF(2, height / 2), QPointF(length - 2, height / 2));
    return image;
}

QString rawValue(TextBoxFont f) {
    switch (f) {
    case TextBoxFont::helvetica: return QStringLiteral("helvetica");
    case TextBoxFont::times: return QStringLiteral("times");
    case TextBoxFont::courier: return QStringLiteral("courier");
    }
    // The switch handles each enumerator, so this serves just a value cast from outside the enum.
    return {};
}

QString title(TextBoxFont f) {
    switch (f) {
    case TextBoxFont::helvetica: return QStringLiteral("Helvetica");
    case TextBoxFont::times: return QStringLiteral("Times");
    case TextBoxFont::courier: return QStringLiteral("Courier");
    }
    return {};
}

// Differs from title() for Times alone. textBoxFontNamed() compares with these names, so
// "Times-Roman" is found and "Times" is not.
QString fontName(TextBoxFont f) {
    switch (f) {
    case TextBoxFont::helvetica: return QStringLiteral("Helvetica");
    case TextBoxFont::times: return QStringLiteral("Times-Roman");
    case TextBoxFont::courier: return QStringLiteral("Courier");
    }
    return {};
}

const std::vector<TextBoxFont>& allTextBoxFonts() {
    static const std::vector<TextBoxFont> fonts = {TextBoxFont::helvetica, TextBoxFont::times, TextBoxFont::courier};
    return fonts;
}

std::optional<TextBoxFont> textBoxFontNamed(const QString& name) {
    for (TextBoxFont f : allTextBoxFonts())
        if (fontName(f) == name) return f;
    return std::nullopt;
}

// Tries the families in order and returns the first installed one that has every needed character.
// If none has them all, the last one installed is returned, so a result does not promise full
// coverage.
std::optional<QString> unicodeFontFile(TextBoxFont font, const QString& text) {
    // TrueType families installed with the application (metric-compatible with the
    // base fonts first), then broader ones.
    std::vector<const char*> families;
    switch (font) {
    case TextBoxFont::helvetica: families = {"Liberation Sans", "DejaVu Sans", "Droid Sans Fallback"}; break;
    case TextBoxFont::times: families = {"Liberation Serif", "DejaVu Serif", "Droid Sans Fallback"}; break;
    case TextBoxFont::courier: families = {"Liberation Mono", "DejaVu Sans Mono", "Droid Sans Fallback"}; break;
    }
    std::vector<char32_t> codes;
    for (char32_t c : text.toUcs4()) {
        // Line breaks, joiners and the like need no glyph of their own; counting them could reject
        // a font that shows the text well.
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) continue;
        codes.push_back(c);
    }
    static std::once_flag initialised;
    std::call_once(initialised, [] { FcInit(); });
    std::optional<QString> remembered;
    for (const char* family : families) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Fontconfig answers with its closest font even when the family is not installed, so a
        // match alone proves nothing and the name is compared below.
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match) continue;
        FcChar8* matchedFamily = nullptr;
        FcChar8* file = nullptr;
        FcCharSet* charset = nullptr;
        std::optional<QString> path;
        bool coversAll = false;
        // A substituted family is not the font asked for.
        if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
            QString::fromUtf8(reinterpret_cast<const char*>(matchedFamily)) == QLatin1String(family) &&
            FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
            // The string belongs to the match pattern; this copy is what outlives
            // FcPatternDestroy().
            const QString candidate = QString::fromUtf8(reinterpret_cast<const char*>(file));
            if (candidate.toLower().endsWith(QLatin1String(".ttf"))) {
                path = candidate;
                coversAll = true;
                if (FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch) {
                    for (char32_t c : codes)
                        if (!FcCharSetHasChar(charset, c)) coversAll = false;
                } else {
                    // Without a character set coverage cannot be shown, so the font counts as
                    // complete only for text that needs no glyphs.
                    coversAll = codes.empty();
                }
            }
        }
        FcPatternDestroy(match);
        if (!path) continue;
        if (coversAll) return path;
        // Overwrites an earlier partial candidate on purpose of the order above: the later
        // families are the broader ones.
        remembered = path;
    }
    return remembered;
}

// A font name other than the three base names, such as "Times-Bold", is treated as Helvetica,
// while the size is kept as it is.
std::optional<TextStyle> TextStyle::of(const PageAnnotation& a) {
    if (a.subtype != QLatin1String("FreeText") || !a.hasFont()) return std::nullopt;
    return TextStyle{textBoxFontNamed(a.fontName).value_or(TextBoxFont::helvetica), a.fontSize};
}

namespace annotationKinds {

// Slashes at either end are ignored, so "/TavoImage" and "TavoImage" both count. The comparison is
// case-sensitive.
bool isPicture(const PageAnnotation& a) {
    if (a.subtype != QLatin1String("Stamp")) return false;
    QString name = a.stampName;
    while (name.startsWith(u'/')) name.remove(0, 1);
    while (name.endsWith(u'/')) name.chop(1);
    return name == QLatin1String("TavoImage");
}

// Stamps are decided before the table because their subtype alone does not tell a picture from a
// stamp. Subtypes missing from the table, such as "Popup", give none.
std::optional<AnnotationTool> making(const PageAnnotation& a) {
    using T = AnnotationTool;
    static const std::map<QString, AnnotationTool> tools = {
        {"Highlight", T::highlight}, {"Underline", T::underline}, {"StrikeOut", T::strikeOut}, {"Text", T::note},
        {"Square", T::rectangle},    {"Circle", T::ellipse},      {"Line", T::line},           {"Ink", T::pen},
        {"FreeText", T::text},
    };
    if (a.subtype == QLatin1String("Stamp")) return isPicture(a) ? std::nullopt : std::optional(T::stamp);
    auto found = tools.find(a.subtype);
    return found == tools.end() ? std::nullopt : std::optional(found->second);
}

// Square and Circle share "Shape", and an unlisted subtype falls back to "Annotation", so the
// result is never empty.
QString noun(const PageAnnotation& a) {
    static const std::map<QString, QString> nouns = {
        {"Highlight", "Highlight"}, {"Underline", "Underline"}, {"StrikeOut", "Strikethrough"}, {"Text", "Note"},
        {"Square", "Shape"},        {"Circle", "Shape"},        {"Line", "Line"},               {"Ink", "Drawing"},
        {"FreeText", "Text"},
    };
    if (a.subtype == QLatin1String("Stamp")) return isPicture(a) ? QStringLiteral("Signature") : QStringLiteral("Stamp");
    auto found = nouns.find(a.subtype);
    return found == nouns.end() ? QStringLiteral("Annotation") : found->second;
}

// A strikeout gives "Remove Strikethrough", an ink annotation "Delete Drawing".
QString removalTitle(const PageAnnotation& a) {
    const bool markup = a.subtype == QLatin1String("Highlight") || a.subtype == QLatin1String("Underline") ||
                        a.subtype == QLatin1String("StrikeOut");
    return (markup ? QStringLiteral("Remove ") : QStringLiteral("Delete ")) + noun(a);
}

std::optional<QColor> displayColor(const PageAnnotation& a) {
    return a.subtype == QLatin1String("FreeText") ? a.fontColor : a.color;
}

// annotationHit() relies on this to keep hitting such annotations while they are hidden.
bool drawsItself(const PageAnnotation& a) {
    static const QStringList kept = {"Highlight", "Underline", "StrikeOut", "Text", "Popup"};
    return a.isOwn() && !kept.contains(a.subtype);
}

}  // namespace annotationKinds
