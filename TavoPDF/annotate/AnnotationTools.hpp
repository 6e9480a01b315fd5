#pragma once
// The small values of annotation editing: the tools with their titles, keys and
// colours (the tool and annotation identity themselves: session/AnnotationTool.hpp),
// the five annotation colours, the text-box fonts and styles, and the description
// of one to create.
#include "display/PageAnnotations.hpp"
#include "session/AnnotationTool.hpp"
#include "session/ApplicationRecords.hpp"

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <variant>
#include <vector>

QString rawValue(AnnotationTool);
QString title(AnnotationTool);
// The name of the tool's symbol (the desktop icon theme's, with a drawn fallback:
// symbolIcon() in session/AnnotationTool.hpp).
QString symbol(AnnotationTool);
// The one-letter key that picks the tool in the page view; stamp and signature have none.
std::optional<QChar> key(AnnotationTool);
// "Highlight (H)"; a tool without a key gives its title alone.
QString titleWithKey(AnnotationTool);
const std::vector<AnnotationTool>& allAnnotationTools();
std::optional<AnnotationTool> annotationToolFrom(const QString& raw);
// The tool whose key is exactly this character (case-sensitive).
std::optional<AnnotationTool> toolForKey(QChar c);

enum class AnnotationColor { yellow, green, blue, red, black };

QString rawValue(AnnotationColor);
QString title(AnnotationColor);  // "Yellow"
QColor color(AnnotationColor);   // opaque sRGB
const std::vector<AnnotationColor>& allAnnotationColors();
std::optional<AnnotationColor> annotationColorFrom(const QString& raw);
// The annotation colour a colour shows: the first whose components each differ
// by less than 0.06; alpha is not compared.
std::optional<AnnotationColor> nearestAnnotationColor(const std::optional<QColor>& c);
// A line of the given width for the line-width menu.
QImage lineSample(double width, double length, const QColor& c, double devicePixelRatio = 1);

// The colour each tool starts with; select, signature, eraser and selectArea have none.
const std::map<AnnotationTool, AnnotationColor>& defaultToolColors();

enum class TextBoxFont { helvetica, times, courier };

QString rawValue(TextBoxFont);
QString title(TextBoxFont);     // "Helvetica", "Times", "Courier"
QString fontName(TextBoxFont);  // the PDF base font: "Helvetica", "Times-Roman", "Courier"
const std::vector<TextBoxFont>& allTextBoxFonts();
std::optional<TextBoxFont> textBoxFontNamed(const QString& baseFontName);
// A system TrueType font file that shows the text, for the engine to embed when
// the base font lacks characters; none when no candidate is installed.
std::optional<QString> unicodeFontFile(TextBoxFont font, const QString& text);

struct TextStyle {
    TextBoxFont font = TextBoxFont::helvetica;
    double size = 12;
    bool operator==(const TextStyle&) const = default;

    // The style of an existing text box; none for any other annotation or one without a font.
    static std::optional<TextStyle> of(const PageAnnotation& annotation);
};

// What the application asks the engine to create; page space, y up.
struct AnnotationSpec {
    enum class Markup { highlight, underline, strikeOut };
    enum class Shape { rectangle, ellipse };
    using StampShape = ::StampShape;

    struct MarkupLines {
        Markup kind;
        std::vector<QRectF> lines;
    };
    struct Note {
        QPointF at;
        QString text;
    };
    struct ShapeBox {
        Shape kind;
        QRectF rect;
        double lineWidth;
        std::optional<QColor> fill;
    };
    struct Line {
        QPointF from, to;
        double lineWidth;
        bool arrow;
    };
    struct Ink {
        std::vector<std::vector<QPointF>> strokes;
        double lineWidth;
    };
    struct Stamp {
        QRectF rect;
        QString text;
        StampShape shape;
        QString detail;
    };
    struct TextBox {
        QRectF rect;
        QString text;
        TextStyle style;
    };
    struct Image {
        QRectF rect;
        QByteArray png;
    };
    std::variant<MarkupLines, Note, ShapeBox, Line, Ink, Stamp, TextBox, Image> value;
};

// Kinds and names of annotations, by their subtype.
namespace annotationKinds {
// The tool that makes annotations like this one; lines map to `line`, pictures to none.
std::optional<AnnotationTool> making(const PageAnnotation& a);
// The word that names it in undo names: "Highlight", "Shape", "Drawing", ...
QString noun(const PageAnnotation& a);
// "Remove Highlight" for the markups, else "Delete " and the noun.
QString removalTitle(const PageAnnotation& a);
// One of the application's pictures or placed signatures.
bool isPicture(const PageAnnotation& a);
// FreeText shows its text colour, all others their colour.
std::optional<QColor> displayColor(const PageAnnotation& a);
// Annotations the page draws itself in the platform's model: own, and not one of
// the markups, notes and pop-ups.
bool drawsItself(const PageAnnotation& a);
}  // namespace annotationKinds
