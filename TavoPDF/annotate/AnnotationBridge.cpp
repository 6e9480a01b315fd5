// The core bridge's annotation and ink operations: application values to the
// engine's records and back, page indices checked before any engine call.
#include "annotate/AnnotationEngine.hpp"
#include "session/CoreBridge.hpp"
#include "session/CoreBridgeWire.hpp"


namespace CoreBridge {

namespace {

using wire::coreColor;
using wire::coreRect;
using wire::coreShape;
using wire::toBytes;
using wire::toData;
using wire::toText;

// Qt's double coordinates are narrowed to floats here, so a point that goes to the engine and back
// can differ slightly from the one sent.
TavoCore::PagePoint corePoint(const QPointF& p) { return TavoCore::PagePoint{float(p.x()), float(p.y())}; }

// Keeps the order of strokes and of the points within them. An empty stroke stays in the list as
// an empty stroke, so positions in the result match those in the input.
std::vector<std::vector<TavoCore::PagePoint>> coreStrokes(const Strokes& strokes) {
    std::vector<std::vector<TavoCore::PagePoint>> out;
    out.reserve(strokes.size());
    for (const auto& stroke : strokes) {
        std::vector<TavoCore::PagePoint> points;
        points.reserve(stroke.size());
        for (const QPointF& p : stroke) points.push_back(corePoint(p));
        out.push_back(std::move(points));
    }
    return out;
}

// The way back from coreStrokes, again stroke for stroke. Widening float to double is exact, but
// it does not restore digits lost on the way in.
Strokes fromCore(const std::vector<std::vector<TavoCore::PagePoint>>& strokes) {
    Strokes out;
    out.reserve(strokes.size());
    for (const auto& stroke : strokes) {
        std::vector<QPointF> points;
        points.reserve(stroke.size());
        for (const auto& p : stroke) points.emplace_back(p.x, p.y);
        out.push_back(std::move(points));
    }
    return out;
}

// The switch has no default label, so compilers can warn when an enumerator is added without a
// case. The return after it serves values outside the enumerators and falls back to helvetica.
TavoCore::TextFont coreFont(TextBoxFont font) {
    switch (font) {
    case TextBoxFont::helvetica: return TavoCore::TextFont::helvetica;
    case TextBoxFont::times: return TavoCore::TextFont::times;
    case TextBoxFont::courier: return TavoCore::TextFont::courier;
    }
    return TavoCore::TextFont::helvetica;
}

// Expects a style whose font file is already resolved, as textBoxStyle returns it; no lookup
// happens here. Without a file the engine's field keeps its default.
TavoCore::TextBoxStyle coreStyle(const TextBoxStyle& style) {
    TavoCore::TextBoxStyle s;
    s.fontSize = style.fontSize;
    s.font = coreFont(style.font);
    if (style.fontFile) s.fontFile = toText(*style.fontFile);
    return s;
}

// The engine's kind of an application spec: rectangles and points as 32-bit
// floats, a text box with the font file its text needs.
TavoCore::AnnotationKind coreKind(const AnnotationSpec& spec) {
    using K = TavoCore::AnnotationKind;
    // The branch is chosen at compile time for each alternative of the variant, and the explicit
    // return type gives all of them the same result. The final else takes whatever is not named
    // above it, so a new alternative without its own branch is compiled as an image and must have
    // rect and png to build at all.
    return std::visit(
        [](const auto& s) -> K {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, AnnotationSpec::MarkupLines>) {
                std::vector<TavoCore::Rect> lines;
                for (const QRectF& r : s.lines) lines.push_back(coreRect(r));
                // Any kind other than highlight and underline becomes a strike-out, so a new
                // markup kind needs its own test here.
                const TavoCore::MarkupKind kind = s.kind == AnnotationSpec::Markup::highlight ? TavoCore::MarkupKind::highlight
                                                  : s.kind == AnnotationSpec::Markup::underline
                                                      ? TavoCore::MarkupKind::underline
                                                      : TavoCore::MarkupKind::strikeOut;
                return K::markup(kind, std::move(lines));
            } else if constexpr (std::is_same_v<S, AnnotationSpec::Note>) {
                return K::note(corePoint(s.at), toText(s.text));
            } else if constexpr (std::is_same_v<S, AnnotationSpec::ShapeBox>) {
                std::optional<TavoCore::RgbColor> fill;
                // The fill is a palette colour and goes through rgb() first. Without one the
                // optional stays empty, which is different from passing some default colour.
                if (s.fill) fill = coreColor(rgb(*s.fill));
                return K::shape(s.kind == AnnotationSpec::Shape::ellipse ? TavoCore::ShapeKind::ellipse
                                                                        : TavoCore::ShapeKind::rectangle,
                                coreRect(s.rect), float(s.lineWidth), fill);
            } else if constexpr (std::is_same_v<S, AnnotationSpec::Line>) {
                return K::line(corePoint(s.from), corePoint(s.to), float(s.lineWidth), s.arrow);
            } else if constexpr (std::is_same_v<S, AnnotationSpec::Ink>) {
                return K::ink(coreStrokes(s.strokes), float(s.lineWidth));
            } else if constexpr (std::is_same_v<S, AnnotationSpec::Stamp>) {
                return K::stamp(coreRect(s.rect), toText(s.text), coreShape(s.shape), toText(s.detail));
            } else if constexpr (std::is_same_v<S, AnnotationSpec::TextBox>) {
                // The spec carries only font and size; the font file depends on the text and is
                // looked up now. measureTextBox resolves its style through the same function, so
                // measuring and adding the same text and style choose the font in the same way.
                const TextBoxStyle style = textBoxStyle(s.style, s.text);
                std::optional<std::string> file;
                if (style.fontFile) file = toText(*style.fontFile);
                return K::textBox(coreRect(s.rect), toText(s.text), style.fontSize, coreFont(style.font), file);
            } else {
                return K::image(coreRect(s.rect), toData(s.png));
            }
        },
        spec.value);
}

// Callers need both parts: the bytes are the whole new document, and the id is how later calls
// find the annotation in it.
AddedAnnotation fromCore(const TavoCore::AddedAnnotation& added) {
    return AddedAnnotation{toBytes(added.pdf), QString::fromStdString(added.id)};
}

}  // namespace

// The enumerator's numeric value is the row number, with no range check. The rows must therefore
// follow the enum's order, and a new colour needs a row in the matching place. Components run from
// 0 to 1.
RgbColor rgb(AnnotationColor color) {
    static const RgbColor table[] = {{1.0f, 0.85f, 0.0f}, {0.13f, 0.62f, 0.27f}, {0.1f, 0.4f, 0.9f},
                                     {0.88f, 0.12f, 0.12f}, {0.1f, 0.1f, 0.1f}};
    return table[int(color)];
}

namespace wire {

// Fills the table through which the functions at the end of the namespace reach the engine. Each
// entry converts its arguments, makes one engine call and converts the result back. The lambdas
// capture nothing, so no document or selection is remembered between calls. Page numbers arrive
// here as unsigned engine indices, already converted by coreIndex.
void addAnnotationOperations(AnnotationEngine& e) {
    e.addAnnotation = [](const QByteArray& pdf, const NewAnnotation& a) {
        TavoCore::NewAnnotation n;
        n.pageIndex = a.page;
        n.kind = coreKind(a.spec);
        n.color = coreColor(a.color);
        n.opacity = a.opacity;
        n.author = toText(a.author);
        return fromCore(TavoCore::addAnnotation(toData(pdf), n));
    };
    // One change carries one alternative, and each alternative maps to one engine setter. The
    // document and the id are converted once, before the visit, as every branch needs them; every
    // branch returns engine data, so the conversion back to bytes is also written once, around the
    // visit.
    e.changeAnnotation = [](const QByteArray& pdf, uint32_t page, const QString& id, const AnnotationChange& change) {
        const TavoCore::Data data = toData(pdf);
        const std::string name = toText(id);
        return toBytes(std::visit(
            [&](const auto& c) -> TavoCore::Data {
                using C = std::decay_t<decltype(c)>;
                // As in coreKind, the last else is a catch-all: it handles the text box change,
                // which sets text, style and rectangle in one call so that they change together.
                if constexpr (std::is_same_v<C, AnnotationChange::Note>)
                    return TavoCore::setAnnotationNote(data, page, name, toText(c.text));
                else if constexpr (std::is_same_v<C, AnnotationChange::Frame>)
                    return TavoCore::setAnnotationRect(data, page, name, coreRect(c.rect));
                else if constexpr (std::is_same_v<C, AnnotationChange::Color>)
                    return TavoCore::setAnnotationColor(data, page, name, coreColor(c.color));
                else if constexpr (std::is_same_v<C, AnnotationChange::Opacity>)
                    return TavoCore::setAnnotationOpacity(data, page, name, c.opacity);
                else if constexpr (std::is_same_v<C, AnnotationChange::Rotation>)
                    return TavoCore::setAnnotationRotation(data, page, name, c.degrees);
                else if constexpr (std::is_same_v<C, AnnotationChange::LineWidth>)
                    return TavoCore::setAnnotationLineWidth(data, page, name, c.width);
                else
                    return TavoCore::setTextBox(data, page, name, toText(c.text), coreStyle(c.style), coreRect(c.rect));
            },
            change.value));
    };
    e.deleteAnnotation = [](const QByteArray& pdf, uint32_t page, const QString& id) {
        return toBytes(TavoCore::deleteAnnotation(toData(pdf), page, toText(id)));
    };
    e.copyAnnotation = [](const QByteArray& pdf, uint32_t page, const QString& id) {
        return toBytes(TavoCore::copyAnnotation(toData(pdf), page, toText(id)));
    };
    // Besides the document this takes the clip as a second block of bytes. The result has the same
    // form as after adding, so the caller learns the id of the pasted annotation.
    e.pasteAnnotation = [](const QByteArray& pdf, uint32_t page, const QByteArray& clip) {
        return fromCore(TavoCore::pasteAnnotation(toData(pdf), page, toData(clip)));
    };
    // Needs no document, only the text, the width to wrap at and a resolved style.
    e.measureTextBox = [](const QString& text, float wrapWidth, const TextBoxStyle& style) {
        const TavoCore::PageSize size = TavoCore::measureTextBox(toText(text), wrapWidth, coreStyle(style));
        return QSizeF(size.width, size.height);
    };
    // Copies each drawing into application types, in the engine's order. The strokes are separate
    // copies, so changing them has no effect on the document until they are sent back through
    // setInkStrokes.
    e.inkDrawings = [](const QByteArray& pdf, uint32_t page) {
        std::vector<InkDrawingInfo> drawings;
        for (const TavoCore::InkDrawing& d : TavoCore::inkDrawings(toData(pdf), page)) {
            InkDrawingInfo info;
            info.id = QString::fromStdString(d.id);
            info.strokes = fromCore(d.strokes);
            info.lineWidth = d.lineWidth;
            info.color = qColor(RgbColor{d.color.red, d.color.green, d.color.blue});
            info.opacity = d.opacity;
            drawings.push_back(std::move(info));
        }
        return drawings;
    };
    e.addInkStrokes = [](const QByteArray& pdf, uint32_t page, const QString& id, const Strokes& strokes) {
        return toBytes(TavoCore::addInkStrokes(toData(pdf), page, toText(id), coreStrokes(strokes)));
    };
    e.setInkStrokes = [](const QByteArray& pdf, uint32_t page, const QString& id, const Strokes& strokes) {
        return toBytes(TavoCore::setInkStrokes(toData(pdf), page, toText(id), coreStrokes(strokes)));
    };
    // Works on strokes alone and touches no document; storing the outcome is a separate call.
    e.eraseStrokes = [](const Strokes& strokes, const std::vector<QPointF>& path, float radius,
                        bool whole) -> std::optional<Strokes> {
        std::vector<TavoCore::PagePoint> corePath;
        for (const QPointF& p : path) corePath.push_back(corePoint(p));
        const TavoCore::ErasedStrokes erased = TavoCore::eraseStrokes(coreStrokes(strokes), corePath, radius, whole);
        // An empty optional means that nothing was hit and no edit is needed. A present but empty
        // list is a different answer: the strokes changed and none are left.
        if (!erased.changed) return std::nullopt;
        return fromCore(erased.strokes);
    };
}

}  // namespace wire

// coreIndex runs while the arguments are built, so a page it refuses never reaches the table's
// entry. Opacity is narrowed to float here, as the engine's record needs it.
AddedAnnotation addAnnotation(const QByteArray& pdf, qint64 page, const AnnotationSpec& spec, const RgbColor& color,
                              double opacity, const QString& author) {
    return annotationEngine().addAnnotation(pdf, NewAnnotation{coreIndex(page), spec, color, float(opacity), author});
}

QByteArray changeAnnotation(const QByteArray& pdf, qint64 page, const QString& id, const AnnotationChange& change) {
    return annotationEngine().changeAnnotation(pdf, coreIndex(page), id, change);
}

QByteArray deleteAnnotation(const QByteArray& pdf, qint64 page, const QString& id) {
    return annotationEngine().deleteAnnotation(pdf, coreIndex(page), id);
}

QByteArray copyAnnotation(const QByteArray& pdf, qint64 page, const QString& id) {
    return annotationEngine().copyAnnotation(pdf, coreIndex(page), id);
}

AddedAnnotation pasteAnnotation(const QByteArray& pdf, qint64 page, const QByteArray& clip) {
    return annotationEngine().pasteAnnotation(pdf, coreIndex(page), clip);
}

// The font file is chosen for this particular text, so the result belongs to the text it was made
// for. When the text changes, build the style again instead of keeping the old one.
TextBoxStyle textBoxStyle(const TextStyle& style, const QString& text) {
    return TextBoxStyle{float(style.size), style.font, unicodeFontFile(style.font, text)};
}

// Takes the plain style and resolves the font file itself, so callers need not call textBoxStyle
// first.
QSizeF measureTextBox(const QString& text, double wrapWidth, const TextStyle& style) {
    return annotationEngine().measureTextBox(text, float(wrapWidth), textBoxStyle(style, text));
}

// The page comes before the document here, the reverse of the table's entry, so the arguments are
// swapped on the way through.
std::vector<InkDrawingInfo> inkDrawings(qint64 page, const QByteArray& pdf) {
    return annotationEngine().inkDrawings(pdf, coreIndex(page));
}

// The parameters run in the opposite order to the table's entry: strokes, id, page, document here,
// and document, page, id, strokes there.
QByteArray addInkStrokes(const Strokes& strokes, const QString& id, qint64 page, const QByteArray& pdf) {
    return annotationEngine().addInkStrokes(pdf, coreIndex(page), id, strokes);
}

QByteArray setInkStrokes(const Strokes& strokes, const QString& id, qint64 page, const QByteArray& pdf) {
    return annotationEngine().setInkStrokes(pdf, coreIndex(page), id, strokes);
}

// There is no page to check, since the strokes and the path are given directly. Both must be in
// the same coordinates for the radius to have a meaning.
std::optional<Strokes> eraseStrokes(const Strokes& strokes, const std::vector<QPointF>& path, double radius,
                                    bool whole) {
    return annotationEngine().eraseStrokes(strokes, path, float(radius), whole);
}

// The functions above ask for the table at each call and keep no reference to it. It is returned
// by a non-const reference, so its entries can also be replaced through this function.
AnnotationEngine& annotationEngine() { return tableInUse<AnnotationEngine, wire::addAnnotationOperations>(); }

}  // namespace CoreBridge
