// Text recognition of a generated scanned document (one 300 dpi picture of text
// per page, no text layer), page by page as a recognition run does it, timed beside
// ocrmypdf with the same Tesseract language. Run on demand:
// tavopdf_recognition_bench [pages] (default 10). Needs ocrmypdf (setup.sh --bench).
#include "display/DisplayDocument.hpp"
#include "session/CoreBridge.hpp"
#include "tools/TextRecognizer.hpp"
#include "tools/ToolsEngine.hpp"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Draws pages of words as pictures, wraps them in one PDF and times reading the words back, first
// in this process and then through ocrmypdf. The peer gets the PDF as a file in a temporary
// folder, while our loop works on the same bytes in memory. Each round of that loop takes the
// bytes the round before it returned, so its pages run one after another and the document gathers
// text layers as it goes. The peer starts only once our time is taken, so the two never compete
// for the processor.
const char* const kWords[] = {"invoice", "delivery", "account", "balance", "quarter", "report", "payment",
                              "customer", "service",  "order",   "amount",  "review",  "summary", "schedule"};

// A Letter page at 300 dpi: forty lines of words in a 40-pixel font.
QByteArray scannedPage(int page) {
    // Letter is 8.5 by 11 inches, so 300 dots an inch give 2550 by 3300. scannedDocument states
    // the same size and a single 8-bit gray channel in the image's dictionary, so the two must
    // change together.
    QImage image(2550, 3300, QImage::Format_Grayscale8);
    image.fill(255);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 40; ++line) {
        QString text = QStringLiteral("Line %1 of page %2:").arg(line + 1).arg(page + 1);
        for (int word = 0; word < 8; ++word) text += QLatin1Char(' ') + QLatin1String(kWords[(line * 3 + word + page) % 14]);
        // Baselines run from 250 to 250 + 39 * 72 = 3058, which keeps the last line inside the
        // 3300 rows.
        painter.drawText(200, 250 + line * 72, text);
    }
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpeg", 85);
    return jpeg;
}

QByteArray scannedDocument(int pages) {
    QPDF q;
    q.emptyPDF();
    QPDFPageDocumentHelper helper(q);
    for (int i = 0; i < pages; ++i) {
        const QByteArray jpeg = scannedPage(i);
        auto picture = q.newStream(jpeg.toStdString());
        picture.replaceDict(QPDFObjectHandle::parse(
            "<< /Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceGray "
            "/BitsPerComponent 8 /Filter /DCTDecode >>"));
        // The filter tells QPDF that the data is JPEG already, so it isn't taken for raw pixels.
        // This comes after replaceDict, which drops the stream's old dictionary, and it sets the
        // length anew.
        picture.replaceStreamData(jpeg.toStdString(), QPDFObjectHandle::parse("/DCTDecode"),
                                  QPDFObjectHandle::newNull());
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
        auto resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
        resources.getKey("/XObject").replaceKey("/Im0", picture);
        page.replaceKey("/Resources", resources);
        // An image fills a unit square, so the matrix stretches it over the whole 612 by 792 point
        // page, which makes it 300 dpi.
        page.replaceKey("/Contents", q.newStream("q 612 0 0 792 0 0 cm /Im0 Do Q\n"));
        helper.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

double seconds(QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Returns the seconds the whole process took, its start-up included, or -1 when it can't start or
// exits with an error.
double runPeer(const QString& in, const QString& out, const QStringList& extra) {
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    peer.start(QStringLiteral("ocrmypdf"),
               QStringList{QStringLiteral("-l"), QStringLiteral("eng"), QStringLiteral("--force-ocr"),
                           QStringLiteral("--output-type"), QStringLiteral("pdf"), QStringLiteral("--quiet")} +
                   extra + QStringList{in, out});
    if (!peer.waitForFinished(-1) || peer.exitCode() != 0) return -1;
    return seconds(timer);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int pages = argc > 1 ? std::atoi(argv[1]) : 10;
    const QByteArray pdf = scannedDocument(pages);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("scan.pdf"));
    QFile file(in);
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    // Closing writes out what is still buffered, so the peer finds the whole file.
    file.close();

    QElapsedTimer timer;
    timer.start();
    // Called with the clock running, so its cost counts in both the total and the first page's
    // figure.
    TextRecognizer::warmUp();
    QByteArray bytes = pdf;
    std::size_t words = 0;
    double warm = 0;
    for (int page = 0; page < pages; ++page) {
        // Opened anew for each page, because addTextLayer returned new bytes.
        const auto document = DisplayDocument::display(bytes);
        const auto image = TextRecognizer::image(*document, page);
        if (!image) return 1;
        const auto lines = TextRecognizer::recognize(image->image, image->size);
        // Taken before page 0 gets its text layer, so the first page's figure leaves that step
        // out, while the total includes it.
        if (page == 0) warm = seconds(timer);
        for (const auto& line : lines) words += line.words.size();
        bytes = CoreBridge::addTextLayer(lines, page, bytes);
    }
    const double ours = seconds(timer);
    std::printf("TavoPDF: %d pages recognised in %.2f s (%.2f s/page, first page incl. start-up %.2f s), %zu words\n",
                pages, ours, ours / pages, warm, words);

    // Once held to one job and once with ocrmypdf's own default. A ratio below 1 means ours was
    // faster: 20 s against 40 s prints 0.50.
    const double single = runPeer(in, dir.filePath(QStringLiteral("peer1.pdf")), {QStringLiteral("--jobs"), QStringLiteral("1")});
    const double parallel = runPeer(in, dir.filePath(QStringLiteral("peer.pdf")), {});
    if (single < 0 || parallel < 0) {
        std::printf("ocrmypdf: not available or failed\n");
        return 0;
    }
    std::printf("ocrmypdf --jobs 1: %.2f s (ratio ours/peer %.2f)\n", single, ours / single);
    std::printf("ocrmypdf (all cores): %.2f s (ratio ours/peer %.2f)\n", parallel, ours / parallel);
    return 0;
}
