// A document in form design mode with its outlines and tab badges, and the form
// builder with the engine's preview. With TAVOPDF_SCREENSHOTS set (run under Xvfb)
// both are also saved there as PNGs for a look.
#include "display/TavoPDFView.hpp"
#include "forms/FormBuilderView.hpp"
#include "forms/FormViewEditing.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/form_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Counts the pixels of one area whose red, green and blue each differ from the colour by less than
// the tolerance. With white and 10, channels from 246 to 255 pass and 245 does not.
int pixelsNear(const QImage& shot, const QRect& area, const QColor& colour, int tolerance) {
    int count = 0;
    // QRect's bottom and right are its last row and column, so both loops include them. Clipping
    // to the picture makes an area outside it count 0 where pixelColor would be given a bad
    // position.
    for (int y = std::max(0, area.top()); y <= std::min(shot.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < tolerance && std::abs(c.green() - colour.green()) < tolerance &&
                std::abs(c.blue() - colour.blue()) < tolerance)
                ++count;
        }
    return count;
}

void saveShot(QWidget* widget, const char* name) {
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    // Does nothing when the variable is unset or empty, so an ordinary run leaves no files behind.
    if (!folder.isEmpty()) widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
}

}  // namespace

// Checks the badge by its colour rather than against a stored picture, so fonts may differ between
// machines.
TEST(FormsScreenshot, DesignModeShowsOutlinesNamesAndTabBadges) {
    ShellFixture shell;
    auto* window = new DocumentWindow;
    const QByteArray form = fixtures::formDocument(
        1, {{FormTool::text, 0, {72, 680, 220, 22}, "fullName"},
            {FormTool::text, 0, {320, 680, 220, 22}, "email"},
            {FormTool::checkbox, 0, {72, 620, 14, 14}, "agree"},
            {FormTool::dropdown, 0, {72, 560, 200, 22}, "country"}});
    auto made = DocumentView::untitled(form);
    ASSERT_TRUE(made);
    DocumentView* shown = made.release();
    window->addView(shown);
    window->resize(1200, 820);
    window->show();
    QApplication::processEvents();
    FormsModel& forms = shown->model()->feature<FormsModel>();
    TavoPDFView* view = shown->pageView();
    forms.setDesigningForm(true);
    // The flag is set on the forms model and read back from the navigation model, so both have to
    // agree on it.
    ASSERT_TRUE(shown->model()->feature<NavigationModel>().designingForm());
    forms.setSelectedField(FieldRef{"email", 0});
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isPageRendered(0); }, 5000));
    QTest::qWait(100);
    saveShot(window, "form-design.png");

    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRectF widget = view->pageToViewport(0, {72, 680, 220, 22});
    // The badge is worked out in viewport coordinates but the shot is of the whole view, so it is
    // shifted by the viewport's place in it.
    const QRect badge = FormViewEditing::tabBadgeRect(widget, 6).toAlignedRect().translated(view->viewport()->pos());
    EXPECT_GT(pixelsNear(shot, badge, ThemeStore::shared().accent(), 60), 20);
    closeAllDocumentWindows();
}

TEST(FormsScreenshot, TheBuilderShowsTheEnginesPagesWithBlockFrames) {
    ShellFixture shell;
    FormBuilderView builder(FormDraft::starter(QLocale(QLocale::English, QLocale::UnitedStates)),
                            FormBuilderPurpose::create, {});
    builder.resize(1180, 760);
    builder.show();
    // The pages arrive while the event loop runs. The test stops if none come, since pages()[0] is
    // read below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !builder.pages().empty(); }, 10000));
    QTest::qWait(100);
    saveShot(&builder, "form-builder.png");
    EXPECT_FALSE(builder.pages()[0].isNull());
    EXPECT_EQ(builder.places().size(), 5u);
    ASSERT_FALSE(builder.pageFrames().empty());
    // The page picture is drawn white with the engine's dark text on it.
    const QImage shot = builder.previewPane()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // 10000 pixels is a patch of 100 by 100, more than stray light pixels around the page would
    // make.
    EXPECT_GT(pixelsNear(shot, shot.rect(), Qt::white, 10), 10000);
}

