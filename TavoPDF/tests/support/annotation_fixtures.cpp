#include "annotation_fixtures.hpp"

#include <QBuffer>
#include <QImage>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>

namespace fixtures {

QByteArray add(const QByteArray& pdf, int page, const AnnotationSpec& spec, QString* id, AnnotationColor color,
               double opacity) {
    const CoreBridge::AddedAnnotation added =
        CoreBridge::addAnnotation(pdf, page, spec, CoreBridge::rgb(color), opacity, QStringLiteral("Tester"));
    if (id) *id = added.id;
    return added.pdf;
}

AnnotationSpec rectangle(const QRectF& rect, double lineWidth) {
    return {AnnotationSpec::ShapeBox{AnnotationSpec::Shape::rectangle, rect, lineWidth, std::nullopt}};
}

AnnotationSpec note(const QPointF& at, const QString& text) { return {AnnotationSpec::Note{at, text}}; }

AnnotationSpec highlight(const QRectF& line) {
    return {AnnotationSpec::MarkupLines{AnnotationSpec::Markup::highlight, {line}}};
}

AnnotationSpec stamp(const QRectF& rect, const QString& text) {
    return {AnnotationSpec::Stamp{rect, text, AnnotationSpec::StampShape::badge, QString()}};
}

AnnotationSpec ink(const std::vector<std::vector<QPointF>>& strokes, double lineWidth) {
    return {AnnotationSpec::Ink{strokes, lineWidth}};
}

AnnotationSpec picture(const QRectF& rect) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {AnnotationSpec::Image{rect, png}};
}

AnnotationSpec textBox(const QRectF& rect, const QString& text, TextStyle style) {
    return {AnnotationSpec::TextBox{rect, text, style}};
}

QByteArray addForeignSquare(const QByteArray& pdf, int page, const QRectF& rect, const QString& name) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("pdf", pdf.constData(), size_t(pdf.size()));
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    auto annot = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /C [0 0 1] /Border [0 0 1] >>");
    annot.replaceKey("/Rect", QPDFObjectHandle::newArray(
                                  QPDFObjectHandle::Rectangle(rect.left(), rect.top(), rect.right(), rect.bottom())));
    if (!name.isEmpty()) annot.replaceKey("/NM", QPDFObjectHandle::newString(name.toStdString()));
    auto page0 = pages.at(size_t(page)).getObjectHandle();
    if (!page0.hasKey("/Annots")) page0.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page0.getKey("/Annots").appendItem(q.makeIndirectObject(annot));
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

}  // namespace fixtures
