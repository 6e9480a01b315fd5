/*
 * Checks how a list of picture files becomes a PDF: the names are put in order, each file is
 * turned into bytes that can be placed on a page, and the locale picks the paper. The pictures are
 * drawn and encoded in memory and then written to a temporary folder, because the code under test
 * takes paths. A file that is no picture must stop the whole job with a message naming it.
 */
#include "tools/PDFFromImages.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    return fixtures::writeFile(dir.path(), name, bytes);
}

// Only ARGB32 gets a see-through colour, so the PNG made from it has transparency to lose if it
// were encoded again.
QImage picture(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(format == QImage::Format_ARGB32 ? QColor(200, 30, 30, 120) : QColor(30, 90, 200));
    return image;
}

}  // namespace

TEST(PDFFromImages, NamesInTheFileManagersOrder) {
    // Only the file name counts, not the folder: "/c/scan 1.png" comes first. Numbers compare by
    // value, so 2 goes before 10, and "Scan" equals "scan".
    EXPECT_EQ(PDFFromImages::sorted({"/a/scan 10.jpg", "/b/Scan 2.jpg", "/c/scan 1.png"}),
              (QStringList{"/c/scan 1.png", "/b/Scan 2.jpg", "/a/scan 10.jpg"}));
    // In "page 2" and "page 10" plain character order would put the 10 first; comparing 2 with 10
    // gives -1. "img007.png" and "IMG7.png" differ only in case and leading zeros, so they give 0.
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {{"page 2", "page 10", -1}, {"Page 10", "page 9", 1}, {"scan", "scan 1", -1},
                 {"img007.png", "IMG7.png", 0},  {"b1", "a2", 1},       {"photo 3b", "photo 3a", 1}};
    for (const Case& c : cases) {
        const int order = PDFFromImages::compareNames(c.a, c.b);
        // Only the sign is promised, so the result is reduced to it: 5 becomes 1 - 0 = 1, and -3
        // becomes 0 - 1 = -1.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " / " << c.b;
    }
    // Names that compare equal keep the dialog's order.
    EXPECT_EQ(PDFFromImages::sorted({"/x/Page.png", "/y/page.png"}), (QStringList{"/x/Page.png", "/y/page.png"}));
}

TEST(PDFFromImages, PaperFollowsTheRegion) {
    // In points; A4 is rounded to whole ones.
    const QSizeF letter(612, 792), a4(595, 842);
    struct Case {
        const char* locale;
        QSizeF size;
    } cases[] = {{"en_US", letter}, {"fr_CA", letter}, {"es_MX", letter}, {"en_PH", letter}, {"es_CL", letter},
                 {"es_CO", letter}, {"de_DE", a4},     {"en_GB", a4},     {"fr_FR", a4}};
    // The territory decides, not the language: French gives Letter for Canada and A4 for France.
    for (const Case& c : cases) EXPECT_EQ(PDFFromImages::pageSize(QLocale(c.locale)), c.size) << c.locale;
}

TEST(PDFFromImages, JpegAndPngPassUntouchedOthersAreReencoded) {
    QTemporaryDir dir;
    const QByteArray jpeg = encoded(picture(40, 30), "jpeg");
    const QByteArray png = encoded(picture(40, 30, QImage::Format_ARGB32), "png");
    EXPECT_EQ(PDFFromImages::placeable(write(dir, "a.jpg", jpeg)), jpeg);
    EXPECT_EQ(PDFFromImages::placeable(write(dir, "b.png", png)), png);

    // A picture of another kind becomes a JPEG of its own size.
    const QByteArray bmp = PDFFromImages::placeable(write(dir, "c.bmp", encoded(picture(40, 30), "bmp")));
    QBuffer buffer;
    buffer.setData(bmp);
    QImageReader reader(&buffer);
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.size(), QSize(40, 30));

    try {
        // The content decides, not the ".jpg" in the name. A try block is used because the message
        // is checked as well as the type.
        PDFFromImages::placeable(write(dir, "photo.jpg", "just some text"));
        ADD_FAILURE() << "a text file was taken for a picture";
    } catch (const PDFFromImages::Failure& failure) {
        EXPECT_STREQ(failure.what(), "\u201Cphoto.jpg\u201D isn't a picture TavoPDF can read.");
    }
    EXPECT_THROW(PDFFromImages::placeable(dir.filePath("missing.png")), std::exception);
}

TEST(PDFFromImages, OnePagePerPictureAndOneBadFileStopsTheJob) {
    QTemporaryDir dir;
    const QStringList paths{write(dir, "1.jpg", encoded(picture(60, 40), "jpeg")),
                            write(dir, "2.png", encoded(picture(30, 60), "png"))};
    // A fixed locale keeps the machine's own region out of the test.
    const QByteArray pdf = PDFFromImages::pdf(paths, QLocale("de_DE"));
    EXPECT_EQ(fixtures::openWith(pdf, "").pages, 2);
    // The first picture is good, yet no one-page PDF comes back.
    EXPECT_THROW(PDFFromImages::pdf({paths[0], write(dir, "3.png", "not a picture")}, QLocale("de_DE")),
                 PDFFromImages::Failure);
}
