/*
 * Makes the inputs of the document tool tests and puts settings back after them. Text is painted
 * into grey pictures, which become pages holding an image and no text, so a tool has to work from
 * the pixels. Other helpers stamp a PDF through the marking engine, hold a setting for a scope and
 * write bytes to disk.
 */
#include "tool_fixtures.hpp"

#include "app_fixtures.hpp"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QSettings>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Buffer.hh>

#include <memory>
#include <string>

namespace fixtures {

QImage textPicture(const QString& text, const QSize& size, int pixelSize, std::optional<int> top) {
    QImage picture(size, QImage::Format_Grayscale8);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    if (top) painter.drawText(QRect(20, *top, size.width() - 20, size.height() - *top), Qt::AlignLeft | Qt::AlignTop, text);
    else painter.drawText(QRect(20, 0, size.width() - 20, size.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    return picture;
}

QByteArray makeScanPdf(const std::vector<QImage>& pictures, const QSizeF& pageSize, int rotation) {
    QPDF q;
    q.emptyPDF();
    QPDFPageDocumentHelper helper(q);
    for (const QImage& source : pictures) {
        const QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
        std::string pixels;
        // Qt pads each scan line to a multiple of four bytes, while PDF image rows at 8 bits have
        // no padding. Copying only the width keeps rows aligned: a picture 101 pixels wide has 104
        // bytes per line, of which 101 are taken.
        for (int y = 0; y < grey.height(); ++y)
            pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), size_t(grey.width()));
        auto image = q.newStream(pixels);
        auto dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(grey.width()));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(grey.height()));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(
                                         QPDFObjectHandle::Rectangle(0, 0, pageSize.width(), pageSize.height())));
        if (rotation) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotation));
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        page.replaceKey("/Resources", resources);
        const std::string width = QByteArray::number(pageSize.width()).toStdString();
        const std::string height = QByteArray::number(pageSize.height()).toStdString();
        // An image is drawn into a unit square, so the matrix scales it to the page: "612 0 0 792
        // 0 0 cm" fills a Letter page. A picture of other proportions is stretched.
        page.replaceKey("/Contents", q.newStream("q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q"));
        // False appends the page instead of putting it first, which keeps the order of the
        // pictures.
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(q);
    writer.setOutputMemory();
    // A fixed file ID in place of a generated one, so equal input can give equal bytes; it must be
    // set before writing.
    writer.setStaticID(true);
    writer.write();
    // The writer hands over ownership of the buffer, and the QByteArray below copies from it
    // before it is freed.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

CoreBridge::HeaderFooter caseHeaderAndBates() {
    CoreBridge::HeaderFooter marks;
    marks.topLeft = QStringLiteral("Case 7");
    marks.bottomRight = QStringLiteral("{bates}");
    marks.batesPrefix = QStringLiteral("EX-");
    marks.batesStart = 1;
    marks.batesDigits = 6;
    marks.fontSize = 10;
    marks.marginX = marks.marginY = 36;
    return marks;
}

QByteArray withEngineMarks(const QByteArray& pdf) {
    WatermarkDesign design;  // the sheet's opacity, angle and size
    design.ink = WatermarkDesign::Ink::red;
    design.position = WatermarkDesign::Position::tiled;
    const CoreBridge::Watermark watermark = CoreBridge::watermark(design, std::nullopt);
    // The watermark goes on first, and the header and Bates number are added to the bytes it
    // returns.
    return CoreBridge::markingEngine().addHeaderFooter(CoreBridge::markingEngine().addWatermark(pdf, watermark, {}),
                                                     caseHeaderAndBates());
}

// The old value is read before the new one is written. An invalid value stands for an absent key
// in both directions: a key that did not exist before is removed at the end, not stored empty.
// Objects for the same key must end in reverse order to restore the first value.
StoredSetting::StoredSetting(const QString& key, const QVariant& value) : key(key), previous(QSettings().value(key)) {
    if (value.isValid()) QSettings().setValue(key, value);
    else QSettings().remove(key);
}

StoredSetting::~StoredSetting() {
    if (previous.isValid()) QSettings().setValue(key, previous);
    else QSettings().remove(key);
}

QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes) {
    QFile file(QDir(folder).filePath(name));
    // Opening for writing only empties a file that already has this name; the folder itself must
    // exist.
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

}  // namespace fixtures
