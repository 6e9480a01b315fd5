#pragma once
// Annotations and ink: the engine operations the feature calls, in Qt types, and its
// conversions (annotate/AnnotationBridge.cpp). Tests replace entries of the table to put a
// fake in front of the engine.
#include "annotate/AnnotationTools.hpp"
#include "session/CoreBridge.hpp"

namespace CoreBridge {

// The exact sRGB components of an annotation colour.
RgbColor rgb(AnnotationColor color);

struct NewAnnotation {
    uint32_t page = 0;
    AnnotationSpec spec;
    RgbColor color;
    float opacity = 1;
    QString author;
};
struct AddedAnnotation {
    QByteArray pdf;
    QString id;
};
struct TextBoxStyle {
    float fontSize = 12;
    TextBoxFont font = TextBoxFont::helvetica;
    std::optional<QString> fontFile;
};
// One change of an existing annotation: the engine operation it takes.
struct AnnotationChange {
    struct Note { QString text; };
    struct Frame { QRectF rect; };
    struct Color { RgbColor color; };
    struct Opacity { float opacity; };
    struct Rotation { float degrees; };
    struct LineWidth { float width; };
    struct TextBox { QString text; TextBoxStyle style; QRectF rect; };
    std::variant<Note, Frame, Color, Opacity, Rotation, LineWidth, TextBox> value;
};
using Strokes = std::vector<std::vector<QPointF>>;
struct InkDrawingInfo {
    QString id;
    Strokes strokes;
    double lineWidth = 1;
    QColor color;  // opaque
    double opacity = 1;
};

struct AnnotationEngine {
    std::function<AddedAnnotation(const QByteArray& pdf, const NewAnnotation& annotation)> addAnnotation;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id, const AnnotationChange& change)>
        changeAnnotation;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id)> deleteAnnotation;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id)> copyAnnotation;
    std::function<AddedAnnotation(const QByteArray& pdf, uint32_t page, const QByteArray& clip)> pasteAnnotation;
    std::function<QSizeF(const QString& text, float wrapWidth, const TextBoxStyle& style)> measureTextBox;
    std::function<std::vector<InkDrawingInfo>(const QByteArray& pdf, uint32_t page)> inkDrawings;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id, const Strokes& strokes)>
        addInkStrokes;
    std::function<QByteArray(const QByteArray& pdf, uint32_t page, const QString& id, const Strokes& strokes)>
        setInkStrokes;
    std::function<std::optional<Strokes>(const Strokes& strokes, const std::vector<QPointF>& path, float radius,
                                         bool whole)>
        eraseStrokes;
};
// The table in use (the real one unless a test replaced it). Read it on the main
// thread; work on another thread takes a copy made there first.
AnnotationEngine& annotationEngine();

// Page indices are checked before the engine is called.
AddedAnnotation addAnnotation(const QByteArray& pdf, qint64 page, const AnnotationSpec& spec, const RgbColor& color,
                              double opacity, const QString& author);
QByteArray changeAnnotation(const QByteArray& pdf, qint64 page, const QString& id, const AnnotationChange& change);
QByteArray deleteAnnotation(const QByteArray& pdf, qint64 page, const QString& id);
QByteArray copyAnnotation(const QByteArray& pdf, qint64 page, const QString& id);
AddedAnnotation pasteAnnotation(const QByteArray& pdf, qint64 page, const QByteArray& clip);
// The style a text box is written in: the font file is asked for the text.
TextBoxStyle textBoxStyle(const TextStyle& style, const QString& text);
// The size a text box needs for the text laid out at the wrap width (0: no wrapping).
QSizeF measureTextBox(const QString& text, double wrapWidth, const TextStyle& style);
std::vector<InkDrawingInfo> inkDrawings(qint64 page, const QByteArray& pdf);
QByteArray addInkStrokes(const Strokes& strokes, const QString& id, qint64 page, const QByteArray& pdf);
QByteArray setInkStrokes(const Strokes& strokes, const QString& id, qint64 page, const QByteArray& pdf);
// The strokes left after erasing along the path; none when the eraser reached nothing.
std::optional<Strokes> eraseStrokes(const Strokes& strokes, const std::vector<QPointF>& path, double radius,
                                    bool whole);

}  // namespace CoreBridge
