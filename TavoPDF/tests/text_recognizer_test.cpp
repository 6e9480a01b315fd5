/*
 * Checks how a page becomes words: TextRecognizer draws it as a picture, hasInk tells whether it
 * holds anything dark, and tesseractRecognize returns lines whose words carry boxes in points of
 * the displayed page. The PDFs and pictures are made by the tests, so the right sizes are known
 * and the right boxes can be measured from the ink. Boxes have y growing upwards, unlike picture
 * rows. Marks added by withEngineMarks must neither reach the picture nor count as ink.
 */
#include "display/DisplayDocument.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/TextRecognizer.hpp"

#include <QTransform>

#include <gtest/gtest.h>

namespace {

using fixtures::PageSpec;

std::shared_ptr<DisplayDocument> pageOf(const QSizeF& size, int rotation = 0, const std::string& content = {}) {
    PageSpec spec;
    spec.size = size;
    spec.rotation = rotation;
    return DisplayDocument::display(fixtures::makePdfWithContent(std::vector<std::pair<PageSpec, std::string>>{{spec, content}}));
}

QStringList words(const std::vector<RecognizedLine>& lines) {
    QStringList out;
    for (const RecognizedLine& line : lines)
        for (const RecognizedWord& word : line.words) out << word.text;
    return out;
}

// The ink of a picture column range in points of a page `pageSize` big.
QRectF inkBox(const QImage& picture, int fromX, int toX, const QSizeF& pageSize) {
    QRect box;
    // The box starts null, and uniting a null QRect with a pixel gives just that pixel, so the
    // origin is not drawn in by mistake.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = fromX; x < toX; ++x)
            if (qGray(picture.pixel(x, y)) < 128) box |= QRect(x, y, 1, 1);
    const double sx = pageSize.width() / picture.width(), sy = pageSize.height() / picture.height();
    // Picture rows count down from the top and page y counts up, so the box is flipped.
    // QRect::bottom() is the last row inside, hence the extra 1: in a 140-row picture with ink
    // down to row 99, 140 - 99 - 1 = 40 rows lie below it, which at 300 dpi is 9.6 pt. The
    // result's top() is therefore its lower edge on the page.
    return QRectF(box.left() * sx, (picture.height() - box.bottom() - 1) * sy, box.width() * sx, box.height() * sy);
}

// Comparing all four edges catches a box of the right size in the wrong place as well as one of
// the wrong size.
bool near(const QRectF& a, const QRectF& b, double tolerance) {
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.right() - b.right()) <= tolerance &&
           std::abs(a.top() - b.top()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

}  // namespace

TEST(TextRecognizer, RendersAsDisplayedAtThreeHundredDpiCappedAtFourThousandPixels) {
    struct Case {
        QSizeF size;
        int rotation;
        QSize pixels;
        QSizeF shown;
    } cases[] = {
        {{612, 792}, 0, {2550, 3300}, {612, 792}},
        {{612, 792}, 90, {3300, 2550}, {792, 612}},
        {{612, 792}, 270, {3300, 2550}, {792, 612}},
    };
    // A point is 1/72 inch, so 612 pt gives 612 * 300 / 72 = 2550 pixels and 792 pt gives 3300. A
    // quarter turn swaps the sides of both the picture and the reported size, as the recognizer
    // works on the page as shown.
    for (const Case& c : cases) {
        auto pdf = pageOf(c.size, c.rotation);
        ASSERT_TRUE(pdf);
        const auto rendered = TextRecognizer::image(*pdf, 0);
        ASSERT_TRUE(rendered) << c.rotation;
        EXPECT_EQ(rendered->image.size(), c.pixels) << c.rotation;
        EXPECT_EQ(rendered->size, c.shown) << c.rotation;
        EXPECT_EQ(rendered->image.pixel(10, 10), qRgb(255, 255, 255));
    }
    // At 300 dpi these would be 60000 and 12500 pixels on the longer side. The longer side is held
    // to 4000 and the other follows in proportion: 2000 * 4000 / 3000 = 2666.7, rounded to 2667.
    EXPECT_EQ(TextRecognizer::pixelSize({14400, 14400}), QSize(4000, 4000));
    EXPECT_EQ(TextRecognizer::pixelSize({2000, 3000}), QSize(2667, 4000));
    // Pages count from 0, so index 1 is past the end of a one-page document and gives no picture.
    EXPECT_FALSE(TextRecognizer::image(*pageOf({612, 792}), 1));
}

TEST(TextRecognizer, InkIsAnyDarkPixelOfTheThumbnail) {
    struct Case {
        const char* name;
        std::string content;
        bool ink;
    } cases[] = {
        {"blank", "", false},
        {"small black mark", "0 g 300 400 20 20 re f", true},
        {"light grey page", "0.92 g 0 0 612 792 re f", false},
        {"mid grey page", "0.5 g 0 0 612 792 re f", true},
    };
    // The cut between paper and ink lies between the two greys: 0.92 g is about 235 of 255 and
    // counts as paper, 0.5 g about 128 and counts as ink.
    for (const Case& c : cases) EXPECT_EQ(TextRecognizer::hasInk(*pageOf({612, 792}, 0, c.content), 0), c.ink) << c.name;
}

TEST(TextRecognizer, WordsAreRunsOfCharactersWithoutWhiteSpace) {
    struct Case {
        QString text;
        QStringList words;
    } cases[] = {
        {"  Hello   world ", {"Hello", "world"}},
        {"Hello, world.", {"Hello,", "world."}},
        {"   \t\n", {}},
        {"", {}},
        {QString::fromUtf8("a\u00A0b"), {"a", "b"}},
        {QString::fromUtf8("東京\u3000大阪"), {QString::fromUtf8("東京"), QString::fromUtf8("大阪")}},
        {QString::fromUtf8("line\u2028next\u2029end"), {"line", "next", "end"}},
        // A base with a combining mark, and a family emoji, are one character each.
        {QString::fromUtf8("e\u0301 x"), {QString::fromUtf8("e\u0301"), "x"}},
        {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467 ok"),
         {QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467"), "ok"}},
    };
    for (const Case& c : cases) {
        QStringList found;
        // Each range is a start and an end just past the word, in UTF-16 units, while mid() wants
        // a length.
        for (const auto& [start, end] : TextRecognizer::wordRanges(c.text)) found << c.text.mid(start, end - start);
        EXPECT_EQ(found, c.words) << c.text.toStdString();
    }
}

TEST(TextRecognizer, ReadsTwoWordsWithTheirBoxes) {
    const QImage picture = fixtures::textPicture(QStringLiteral("Hello world"), QSize(760, 140), 64);
    // The size in points that a picture of these pixels has at 300 dpi: 182.4 x 33.6.
    const QSizeF page(760 * 72.0 / 300, 140 * 72.0 / 300);
    const auto lines = TextRecognizer::tesseractRecognize(picture, page);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(words(lines), (QStringList{"Hello", "world"}));
    // The widest run of empty columns inside the ink splits the two words.
    std::vector<bool> inkColumn(size_t(picture.width()), false);
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y) inkColumn[size_t(x)] = inkColumn[size_t(x)] || qGray(picture.pixel(x, y)) < 128;
    int gapAt = 0, widest = 0;
    // A run is measured only when ink ends it, and only after some ink was seen, so neither the
    // left nor the right margin can win. The split lands mid-gap: ink at x = 300 after 20 empty
    // columns gives gapAt = 290.
    for (int x = 0, run = 0, seenInk = 0; x < picture.width(); ++x) {
        if (inkColumn[size_t(x)]) {
            if (seenInk && run > widest) widest = run, gapAt = x - run / 2;
            run = 0, seenInk = 1;
        } else {
            ++run;
        }
    }
    const QRectF hello = inkBox(picture, 0, gapAt, page), world = inkBox(picture, gapAt, picture.width(), page);
    // The tolerance of 1.5 pt is about 6 pixels of this picture.
    EXPECT_TRUE(near(lines[0].words[0].rect, hello, 1.5)) << lines[0].words[0].rect.x() << " " << hello.x();
    EXPECT_TRUE(near(lines[0].words[1].rect, world, 1.5)) << lines[0].words[1].rect.x() << " " << world.x();
}

TEST(TextRecognizer, BlankPictureGivesNoLinesAndNoError) {
    QImage blank(400, 200, QImage::Format_RGBX8888);
    blank.fill(Qt::white);
    EXPECT_TRUE(TextRecognizer::tesseractRecognize(blank, QSizeF(96, 48)).empty());
}

TEST(TextRecognizer, TurnedPageIsReadUprightInDisplayedSpace) {
    // Displayed 288 x 144 pt with the words near the top; stored a quarter turn back.
    const QImage shown = fixtures::textPicture(QStringLiteral("Quarterly report"), QSize(1200, 600), 56, 30);
    // A negative angle turns counterclockwise in Qt, so 1200 x 600 becomes 600 x 1200, matching
    // the stored 144 x 288 pt page. The page's rotation of 90 turns it clockwise again for
    // display.
    const QImage stored = shown.transformed(QTransform().rotate(-90));
    auto turned = DisplayDocument::display(fixtures::makeScanPdf({stored}, QSizeF(144, 288), 90));
    ASSERT_TRUE(turned);
    const auto rendered = TextRecognizer::image(*turned, 0);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->size, QSizeF(288, 144));
    const auto lines = TextRecognizer::tesseractRecognize(rendered->image, rendered->size);
    ASSERT_EQ(words(lines), (QStringList{"Quarterly", "report"}));
    // Near the displayed top edge: y plus height close to the displayed height.
    EXPECT_GT(lines[0].words[0].rect.top(), 100);
    // With y growing upwards, bottom() is the word's upper edge and must stay under the page
    // height of 144.
    EXPECT_LT(lines[0].words[0].rect.bottom(), 144);
}

TEST(TextRecognizer, ThePageIsReadWithoutTheEnginesOwnMarks) {
    // A 150 dpi scan of words under a tiled watermark, a header and a Bates number.
    const QImage words = fixtures::textPicture(QStringLiteral("Quarterly invoice"), QSize(625, 208), 30);
    const QByteArray scan = fixtures::makeScanPdf({words}, QSizeF(300, 100));
    const auto plain = DisplayDocument::display(scan);
    const auto marked = DisplayDocument::display(fixtures::withEngineMarks(scan));
    ASSERT_TRUE(plain && marked);
    const auto asScanned = TextRecognizer::image(*plain, 0);
    const auto read = TextRecognizer::image(*marked, 0);
    ASSERT_TRUE(asScanned && read);
    EXPECT_TRUE(read->image == asScanned->image) << "the marks were drawn for the recognizer";

    // The marks are left out of that drawing only: the page still shows them after it.
    auto reddish = [](const QImage& picture) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                // Black, white and grey have equal channels, so only a coloured mark can pass the
                // margin of 40.
                const QRgb p = picture.pixel(x, y);
                if (qRed(p) > qGreen(p) + 40) return true;
            }
        return false;
    };
    EXPECT_FALSE(reddish(read->image));
    // Drawn after the recognizer's picture and from the same document, so a setting left switched
    // off by image() would show here.
    EXPECT_TRUE(reddish(marked->renderPage(0, read->image.size())));
}

TEST(TextRecognizer, TheEnginesOwnMarksAreNoInk) {
    fixtures::PageSpec letter;
    auto marked = [&](const std::string& content) {
        return DisplayDocument::display(fixtures::withEngineMarks(
            fixtures::makePdfWithContent(std::vector<std::pair<PageSpec, std::string>>{{letter, content}})));
    };
    EXPECT_FALSE(TextRecognizer::hasInk(*marked(""), 0)) << "a blank page under marks";
    EXPECT_TRUE(TextRecognizer::hasInk(*marked("0 g 300 400 20 20 re f"), 0)) << "a mark of its own under them";
}
