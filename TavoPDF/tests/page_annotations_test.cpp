/*
 * Exercises how a DisplayDocument reads, hides and draws annotations, on PDFs built in memory. The
 * fixtures add annotations to the PDF bytes and hand back the generated name through a pointer;
 * the bytes are then displayed, and the document is asked about the annotation by zero-based page
 * index and name. Hiding is checked by counting pixels in a page rendering, drawing alone by
 * reading the alpha of the returned picture.
 */
#include "display/DisplayDocument.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

// Pixels of the annotation's rectangle that differ from white in a rendering.
int inkedPixels(const DisplayDocument& pdf, int page, const QRectF& rect) {
    // At 612 by 792 pixels, a page of that size in points gets one pixel per point, so the
    // annotation's rectangle serves as pixel bounds without scaling.
    const QImage image = pdf.renderPage(page, QSize(612, 792));
    int inked = 0;
    // PDF heights count up from the page's bottom and image rows down from the top, so the rows
    // are mirrored. A rect at y 300 with height 100 covers rows 392 to 491.
    for (int y = int(792 - rect.bottom()); y < int(792 - rect.top()); ++y)
        for (int x = int(rect.left()); x < int(rect.right()); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) ++inked;
    return inked;
}

}  // namespace

TEST(PageAnnotations, ReadsWhatTheToolsNeedOfEachAnnotation) {
    QString square, box, seal, drawing;
    QByteArray pdf = fixtures::makePdf(2);
    pdf = fixtures::add(pdf, 1, fixtures::rectangle({100, 100, 200, 100}, 3.5), &square, AnnotationColor::blue);
    pdf = fixtures::add(pdf, 1, fixtures::textBox({100, 400, 200, 50}, "Hello", {TextBoxFont::courier, 14}), &box,
                        AnnotationColor::red);
    pdf = fixtures::add(pdf, 1, fixtures::stamp({300, 500, 150, 40}), &seal, AnnotationColor::green, 0.5);
    pdf = fixtures::add(pdf, 1, fixtures::ink({{{10, 10}, {40, 60}}}), &drawing);
    pdf = fixtures::addForeignSquare(pdf, 1, {20, 700, 30, 30}, "theirs");
    auto doc = DisplayDocument::display(pdf);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->annotations(0).empty());
    const auto list = doc->annotations(1);
    // The indexing below depends on this count, and the order expected is the order in which the
    // fixtures added the annotations.
    ASSERT_EQ(list.size(), 5u);

    EXPECT_EQ(list[0].subtype, "Square");
    EXPECT_EQ(list[0].name, square);
    EXPECT_TRUE(list[0].isOwn());
    // The tolerances allow a stored rectangle a little off the one asked for; the width gets twice
    // as much because both sides can shift.
    EXPECT_NEAR(list[0].rect.left(), 100, 4);
    EXPECT_NEAR(list[0].rect.width(), 200, 8);
    ASSERT_TRUE(list[0].color);
    EXPECT_EQ(nearestAnnotationColor(list[0].color), AnnotationColor::blue);
    ASSERT_TRUE(list[0].borderWidth);
    EXPECT_DOUBLE_EQ(*list[0].borderWidth, 3.5);

    EXPECT_EQ(list[1].subtype, "FreeText");
    EXPECT_EQ(list[1].contents, "Hello");
    EXPECT_EQ(TextStyle::of(list[1]), (TextStyle{TextBoxFont::courier, 14}));
    // The text box's color is read through displayColor, while the square's above came straight
    // from its color field.
    EXPECT_EQ(nearestAnnotationColor(annotationKinds::displayColor(list[1])), AnnotationColor::red);

    EXPECT_EQ(list[2].subtype, "Stamp");
    EXPECT_EQ(list[2].stampName, "Approved");
    ASSERT_TRUE(list[2].opacity);
    EXPECT_DOUBLE_EQ(*list[2].opacity, 0.5);
    EXPECT_FALSE(list[2].angle);
    EXPECT_FALSE(annotationKinds::isPicture(list[2]));

    EXPECT_EQ(list[3].subtype, "Ink");
    EXPECT_DOUBLE_EQ(list[3].borderWidth.value_or(0), 2.5);

    EXPECT_EQ(list[4].name, "theirs");
    EXPECT_FALSE(list[4].isOwn());
    EXPECT_EQ(list[4].color, QColor(0, 0, 255));
    EXPECT_EQ(doc->annotation(1, drawing)->subtype, "Ink");
    // Names are looked up within one page: the drawing lies on page index 1, so asking page 0
    // finds nothing.
    EXPECT_FALSE(doc->annotation(0, drawing));
}

TEST(PageAnnotations, HiddenAnnotationsLeaveTheRenderingUntilShownAgain) {
    QString id;
    const QRectF rect(100, 300, 200, 100);
    auto doc = DisplayDocument::display(fixtures::add(fixtures::makePdf({{}}), 0, fixtures::rectangle(rect, 4), &id));
    ASSERT_TRUE(doc);
    // The frame's perimeter is 600, so even if just the inner half of its line, 2 wide, falls
    // within rect, about 1200 pixels are inked; 500 leaves a margin.
    EXPECT_GT(inkedPixels(*doc, 0, rect), 500);
    doc->setAnnotationHidden(0, id, true);
    EXPECT_TRUE(doc->isAnnotationHidden(0, id));
    // Hiding is kept by page and name together, so the same name on another page index doesn't
    // count as hidden.
    EXPECT_FALSE(doc->isAnnotationHidden(1, id));
    EXPECT_EQ(inkedPixels(*doc, 0, rect), 0);
    doc->setAnnotationHidden(0, id, false);
    EXPECT_GT(inkedPixels(*doc, 0, rect), 500);
}

TEST(PageAnnotations, DrawsOneAnnotationAloneWithinAPixelBudget) {
    QString id;
    const QRectF rect(100, 300, 200, 100);
    auto doc = DisplayDocument::display(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle(rect, 4), &id));
    ASSERT_TRUE(doc);
    const auto bounds = doc->annotation(0, id)->rect;
    // A budget of 0 sets no limit, so the picture keeps the full 4 pixels per point.
    const QImage picture = doc->renderAnnotation(0, id, 4, 0);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), int(std::ceil(bounds.width() * 4)));
    // The frame is drawn; the page's text ("Page 1") and background are not.
    EXPECT_NE(qAlpha(picture.pixel(2, picture.height() / 2)), 0);
    EXPECT_EQ(qAlpha(picture.pixel(picture.width() / 2, picture.height() / 2)), 0);

    const QImage capped = doc->renderAnnotation(0, id, 4, 10000);
    ASSERT_FALSE(capped.isNull());
    // Unlimited, the picture has over 300000 pixels. The 400 above the budget allow for sides
    // rounded up to whole pixels, and the product is taken in 64 bits so that it can't overflow.
    EXPECT_LE(qint64(capped.width()) * capped.height(), 10400);
    EXPECT_TRUE(doc->renderAnnotation(0, "missing", 4, 0).isNull());
}
