// The annotation toolbar: what each control shows, enables and does.
#include "annotate/AnnotationModel.hpp"
#include "annotate/AnnotationToolbar.hpp"
#include "library/LibraryModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"
#include "window/NavigationModel.hpp"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using fixtures::EditingWindow;

namespace {

// Finds a menu entry by its exact text and gives null when none matches. The button must have a
// menu.
QAction* entry(QToolButton* button, const QString& title) {
    for (QAction* a : button->menu()->actions())
        if (a->text() == title) return a;
    return nullptr;
}

}  // namespace

TEST(AnnotationToolbar, ControlsFollowTheModelAndCallIt) {
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    AnnotationToolbar bar(m);
    // Controls are looked up by their full title; a button shared by several tools lists them all
    // with their keys.
    const QString markups = "Highlight (H), Underline (U), Strikethrough (K)";
    // A shared button shows the current tool if it is one of its own, otherwise the one passed in
    // second: underline belongs to the group and is shown, the pen does not and leaves highlight.
    EXPECT_EQ(AnnotationToolbar::shownTool({AnnotationTool::highlight, AnnotationTool::underline}, AnnotationTool::highlight,
                                           AnnotationTool::underline),
              AnnotationTool::underline);
    EXPECT_EQ(AnnotationToolbar::shownTool({AnnotationTool::highlight, AnnotationTool::underline}, AnnotationTool::highlight,
                                           AnnotationTool::pen),
              AnnotationTool::highlight);
    // Sizes are rounded to whole pixels. Both results fit a base of 28 by 24: at 0.9 that is 25.2
    // by 21.6, giving 25 by 22.
    EXPECT_EQ(AnnotationToolbar::buttonSize(0.9), QSize(25, 22));
    EXPECT_EQ(AnnotationToolbar::buttonSize(1.3), QSize(36, 31));

    ASSERT_TRUE(bar.control(markups));
    bar.control(markups)->click();
    EXPECT_EQ(m.tool(), AnnotationTool::highlight);
    QTest::qWait(10);  // the toolbar is built again after the change
    EXPECT_TRUE(bar.control(markups)->property("highlighted").toBool());
    bar.control("Pen (P)")->click();
    EXPECT_EQ(m.tool(), AnnotationTool::pen);
    QTest::qWait(10);
    EXPECT_FALSE(bar.control(markups)->property("highlighted").toBool());
    EXPECT_EQ(bar.control("Color for Pen")->isEnabled(), true);

    // The line widths mark the one within 0.3 of what is shown.
    annotations.setToolLineWidth(AnnotationTool::pen, 2.8);
    QTest::qWait(10);
    // Fetched only after the wait, because a rebuilt toolbar has new buttons and a pointer from
    // before would be stale.
    QToolButton* widths = bar.control("Line width for Pen");
    ASSERT_TRUE(widths);
    // The width was set to 2.8, which is 0.2 from 3, so the 3 pt entry is marked. The title is
    // formatted through QLocale to match the menu in any locale.
    EXPECT_TRUE(entry(widths, QLocale().toString(3.0) + " pt")->isChecked());
    entry(widths, QLocale().toString(5.0) + " pt")->trigger();
    EXPECT_DOUBLE_EQ(annotations.toolLineWidths().at(AnnotationTool::pen), 5);

    // The eraser's choices set a field, save the settings and take up the eraser.
    QTest::qWait(10);
    QToolButton* eraser = bar.control("Eraser (E): rubs out drawings");
    ASSERT_TRUE(eraser);
    entry(eraser, "Whole Strokes")->trigger();
    EXPECT_TRUE(annotations.eraser().whole);
    EXPECT_EQ(m.tool(), AnnotationTool::eraser);
    // Reading the settings back from storage shows that the choice was saved at once, not just
    // held in the model.
    EXPECT_EQ(EraserSettings::saved(), annotations.eraser());
    QTest::qWait(10);
    // A tool without a colour keeps its colour button, but disabled.
    EXPECT_FALSE(bar.control("Color for Eraser")->isEnabled());

    m.setTool(AnnotationTool::signature);
    QTest::qWait(10);
    EXPECT_FALSE(bar.control("Color for Signature")->isEnabled());
    m.setTool(AnnotationTool::text);
    annotations.setTextStyle(TextBoxFont::courier, 11.8);
    QTest::qWait(10);
    QToolButton* text = bar.control("Font and size for text boxes");
    ASSERT_TRUE(text);
    EXPECT_TRUE(entry(text, "Courier")->isChecked());
    // The same closeness rule applies to font sizes: 11.8 marks the 12 pt entry.
    EXPECT_TRUE(entry(text, QLocale().toString(12.0) + " pt")->isChecked());
    // The choice above was written to stored settings that outlast this test, so they are
    // overwritten here to keep "Whole Strokes" from carrying over.
    EraserSettings{false, 20}.save();
}

TEST(AnnotationToolbar, StampsAndSignaturesButtonsTogglePanelsAndMarkTheirTool) {
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationToolbar bar(m);
    const QString stamps = "Stamps (Ctrl+Meta+T)", signatures = "Signatures (Ctrl+Meta+S)";
    ASSERT_TRUE(bar.control(stamps));
    ASSERT_TRUE(bar.control(signatures));
    bar.control(stamps)->click();
    EXPECT_TRUE(m.feature<NavigationModel>().showStamps());
    QTest::qWait(10);
    // The mark comes from the open panel alone; no stamp has been chosen yet.
    EXPECT_TRUE(bar.control(stamps)->property("highlighted").toBool());
    // One panel at a time: signatures take the stamps' place.
    bar.control(signatures)->click();
    EXPECT_TRUE(m.feature<NavigationModel>().showSignatures());
    EXPECT_FALSE(m.feature<NavigationModel>().showStamps());
    QTest::qWait(10);
    EXPECT_FALSE(bar.control(stamps)->property("highlighted").toBool());
    EXPECT_TRUE(bar.control(signatures)->property("highlighted").toBool());
    // A second click on the same button closes its panel.
    bar.control(signatures)->click();
    EXPECT_FALSE(m.feature<NavigationModel>().showSignatures());
    // The stamp tool marks its button with the panel closed; closing the panel
    // drops it.
    m.feature<LibraryModel>().chooseStamp(StampDesign{});
    // Choosing a stamp directly takes up its tool without opening the panel, so the mark checked
    // next can only come from the tool.
    QTest::qWait(10);
    EXPECT_FALSE(m.feature<NavigationModel>().showStamps());
    EXPECT_TRUE(bar.control(stamps)->property("highlighted").toBool());
    // Two clicks are needed: the panel is closed, so the first opens it and the second closes it,
    // which is what puts the stamp tool down.
    bar.control(stamps)->click();
    bar.control(stamps)->click();
    EXPECT_EQ(m.tool(), AnnotationTool::select);
}
