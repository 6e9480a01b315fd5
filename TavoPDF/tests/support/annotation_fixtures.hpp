#pragma once
// Documents with annotations, made through the real engine, and a foreign one
// (not made by the application) made through QPDF.
#include "annotate/AnnotationTools.hpp"
#include "session/CoreBridge.hpp"

#include <QByteArray>
#include <QString>

namespace fixtures {

// The document with one more annotation of the application; its id in `id`.
QByteArray add(const QByteArray& pdf, int page, const AnnotationSpec& spec, QString* id = nullptr,
               AnnotationColor color = AnnotationColor::red, double opacity = 1);
AnnotationSpec rectangle(const QRectF& rect, double lineWidth = 2);
AnnotationSpec note(const QPointF& at, const QString& text = QStringLiteral("note"));
AnnotationSpec highlight(const QRectF& line);
AnnotationSpec stamp(const QRectF& rect, const QString& text = QStringLiteral("Approved"));
AnnotationSpec ink(const std::vector<std::vector<QPointF>>& strokes, double lineWidth = 2.5);
AnnotationSpec picture(const QRectF& rect);
AnnotationSpec textBox(const QRectF& rect, const QString& text, TextStyle style = {});

// A square annotation of another program on the page, named `name` (none when empty).
QByteArray addForeignSquare(const QByteArray& pdf, int page, const QRectF& rect, const QString& name);

}  // namespace fixtures
