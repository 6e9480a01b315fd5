// A document window after drawing a rectangle, a highlight and ink with the
// selection's handles showing. With TAVOPDF_SCREENSHOTS set (run under Xvfb) it is
// also saved there as a PNG for a look.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationToolbar.hpp"
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "ui/ThemeStore.hpp"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Plays a whole gesture on page 0 from points in page coordinates. The list must not be empty,
// since the first point is the press and the last the release; a single point makes a click.
void drag(TavoPDFView* view, const std::vector<QPointF>& pagePoints) {
    // The mapping gives a position relative to the page, so the page's own offset in the view is
    // added to reach viewport coordinates.
    auto at = [view](const QPointF& p) { return view->mapping(0).toView(p) + view->pageRect(0).topLeft(); };
    auto send = [view](QEvent::Type type, const QPointF& p, Qt::MouseButtons buttons) {
        QMouseEvent event(type, p, view->viewport()->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &event);
    };
    send(QEvent::MouseButtonPress, at(pagePoints.front()), Qt::LeftButton);
    for (size_t i = 1; i < pagePoints.size(); ++i) send(QEvent::MouseMove, at(pagePoints[i]), Qt::LeftButton);
    // By Qt's convention the buttons still held no longer include the one being released, hence
    // NoButton here against LeftButton for the press and moves.
    send(QEvent::MouseButtonRelease, at(pagePoints.back()), Qt::NoButton);
}

// Pixels of the shot within the view rectangle whose colour is near the given one.
int pixelsNear(const QImage& shot, const QRect& area, const QColor& colour, int tolerance = 40) {
    int count = 0;
    // The area is cut to the image, so a rectangle reaching outside is no error and one wholly
    // outside counts 0. Both ends are inclusive, as QRect's bottom() and right() are the last row
    // and column. Each channel must differ by less than the tolerance: with 40, a difference of 39
    // counts and 40 does not.
    for (int y = std::max(0, area.top()); y <= std::min(shot.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < tolerance && std::abs(c.green() - colour.green()) < tolerance &&
                std::abs(c.blue() - colour.blue()) < tolerance)
                ++count;
        }
    return count;
}

}  // namespace

TEST(AnnotationScreenshot, RectangleHighlightInkAndHandlesShow) {
    ShellFixture shell;
    DocumentView* shown = showInNewWindow(fixtures::makePdf({{{612, 792}, 0, "Annotate this line of text"}}), 1100, 800);
    ASSERT_TRUE(shown);
    QWidget* window = shown->window();
    QApplication::processEvents();
    TavoPDFView* view = shown->pageView();
    DocumentViewModel* model = shown->model();

    model->feature<AnnotationModel>().chooseTool(AnnotationTool::highlight);
    fixtures::landEdits();
    // The drag runs along the page's line of text.
    drag(view, {{70, 710}, {200, 710}, {360, 710}});
    fixtures::landEdits();
    model->feature<AnnotationModel>().chooseTool(AnnotationTool::pen);
    fixtures::landEdits();
    drag(view, {{100, 300}, {140, 360}, {180, 300}, {220, 360}});
    fixtures::landEdits();
    // Ink is ended by a call of its own, unlike the highlight and rectangle, before the next tool
    // is chosen.
    model->feature<AnnotationModel>().finishInk();
    fixtures::landEdits();
    model->feature<AnnotationModel>().chooseTool(AnnotationTool::rectangle);
    fixtures::landEdits();
    drag(view, {{300, 400}, {400, 480}, {460, 520}});
    fixtures::landEdits();
    // One annotation per gesture, which also shows that the pen's path became a single ink
    // annotation.
    ASSERT_EQ(view->document()->annotations(0).size(), 3u);
    ASSERT_TRUE(model->selectedAnnotation());
    model->setTool(AnnotationTool::select);
    fixtures::landEdits();
    EXPECT_TRUE(window->findChild<AnnotationToolbar*>());

    // Rendering finishes some time after the edits, so the shot waits up to five seconds for the
    // page; the short wait after it lets the event loop deliver outstanding paints.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isPageRendered(0); }, 5000));
    QTest::qWait(50);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) window->grab().save(QDir(folder).filePath(QStringLiteral("annotations.png")));

    // The shot is of the whole view while page rectangles map to its viewport, so the viewport's
    // position inside the view is added. toAlignedRect rounds outwards, so no edge pixel is lost.
    auto area = [&](const QRectF& page) { return view->pageToViewport(0, page).toAlignedRect().translated(view->viewport()->pos()); };
    EXPECT_GT(pixelsNear(shot, area({300, 400, 160, 120}), color(AnnotationColor::red)), 200);
    // Highlights are made at half opacity, and every reader now draws them so: half-way
    // from the white page to yellow.
    const QColor yellow = color(AnnotationColor::yellow);
    // Averaging with 255 puts a channel of 0 at 127, so in such a channel both the white page and
    // the full colour lie far outside the tolerance of 20.
    const QColor halfYellow((255 + yellow.red()) / 2, (255 + yellow.green()) / 2, (255 + yellow.blue()) / 2);
    EXPECT_GT(pixelsNear(shot, area({70, 700, 290, 30}), halfYellow, 20), 200);
    // The ink runs from (100, 300) to (220, 360); the area adds 5 points on each side to take in
    // the stroke's width.
    EXPECT_GT(pixelsNear(shot, area({95, 295, 130, 70}), color(AnnotationColor::blue)), 100);
    // The handles are white squares outlined in the accent colour.
    const auto handles = AnnotationInteraction::of(view)->handles(*model->selectedAnnotation());
    // Eight handles mark a freely resizable shape, so the selection is the rectangle drawn last; a
    // stamp would show four.
    ASSERT_EQ(handles.size(), 8u);
    const QRect corner = handles[0].second.toAlignedRect().translated(view->viewport()->pos());
    // A handle covers few pixels, so the count asked for is low and the tolerance wider than
    // usual.
    EXPECT_GT(pixelsNear(shot, corner, ThemeStore::shared().accent(), 60), 4);
    closeAllDocumentWindows();
}
