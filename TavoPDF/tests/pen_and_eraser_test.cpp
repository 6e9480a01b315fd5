// Pen drafts: joining, per-stroke undo, the commit that replaces it, a failed commit
// that keeps the strokes; the eraser: parts, whole strokes, writing once.
#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"

#include <QSettings>
#include <QTest>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

using fixtures::EditingWindow;

namespace {

// Keeps the order in which the page lists its annotations, so a caller can take index 1 as the
// second drawing.
std::vector<PageAnnotation> inks(const EditingWindow& w, int page) {
    std::vector<PageAnnotation> out;
    for (const PageAnnotation& a : w.annotations(page))
        if (a.subtype == QLatin1String("Ink")) out.push_back(a);
    return out;
}

std::vector<QPointF> stroke(double x, double y) { return {{x, y}, {x + 20, y + 10}, {x + 40, y}}; }

}  // namespace

TEST(PenDrawing, NearbyStrokesJoinAndAFarOneCommitsThemFirst) {
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    m.setTool(AnnotationTool::pen);
    fixtures::landEdits();
    annotations.addPenStroke(stroke(100, 400), 0);
    // The first stroke reaches up to 410 and this one starts at 440, which leaves a gap of 30.
    annotations.addPenStroke(stroke(100, 400 + 30 + 10), 0);  // 30 points above the first
    ASSERT_TRUE(annotations.inkDraft());
    EXPECT_EQ(annotations.inkDraft()->strokes.size(), 2u);
    EXPECT_TRUE(inks(w, 0).empty());
    // Each pending stroke is an undo step of its own, although the document holds no drawing yet.
    EXPECT_EQ(w.session.undo.count(), 2);

    annotations.addPenStroke(stroke(300, 400), 0);  // 100 points away
    fixtures::landEdits();
    ASSERT_EQ(inks(w, 0).size(), 1u);
    EXPECT_EQ(annotations.inkDraft()->strokes.size(), 1u);
    // The two stroke steps became one "Draw" step; the new stroke has its own.
    EXPECT_EQ(w.session.undo.count(), 2);
    EXPECT_EQ(w.session.undo.text(0), "Draw");
    const auto drawings = CoreBridge::inkDrawings(0, w.document().data());
    ASSERT_EQ(drawings.size(), 1u);
    // Both joined strokes went into one annotation, rather than one annotation each.
    EXPECT_EQ(drawings[0].strokes.size(), 2u);

    // Leaving the pen writes the draft and selects what was drawn.
    m.setTool(AnnotationTool::select);
    fixtures::landEdits();
    EXPECT_FALSE(annotations.inkDraft());
    ASSERT_EQ(inks(w, 0).size(), 2u);
    // The second drawing is the draft just written by leaving the pen, not the one committed
    // earlier.
    EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{0, *inks(w, 0)[1].name}));
    // With the last drawing forgotten, strokes made after coming back to the pen have nothing to
    // be added to.
    EXPECT_FALSE(annotations.lastInk());
}

TEST(PenDrawing, StrokesUndoOneByOneUntilTheDraftIsWrittenAsOneStep) {
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    m.setTool(AnnotationTool::pen);
    fixtures::landEdits();
    // The strokes start at 400, 410 and 420, so their boxes touch and all three stay in one draft.
    for (int i = 0; i < 3; ++i) annotations.addPenStroke(stroke(100, 400 + 10 * i), 0);
    w.session.undo.undo();
    fixtures::landEdits();
    EXPECT_EQ(annotations.inkDraft()->strokes.size(), 2u);
    w.session.undo.redo();
    fixtures::landEdits();
    EXPECT_EQ(annotations.inkDraft()->strokes.size(), 3u);
    annotations.finishInk();
    fixtures::landEdits();
    // The three stroke steps are replaced by a single one, so the undo below takes away the whole
    // drawing at once.
    EXPECT_EQ(w.session.undo.count(), 1);
    EXPECT_EQ(w.session.undo.undoText(), "Draw");
    ASSERT_EQ(inks(w, 0).size(), 1u);
    w.session.undo.undo();
    fixtures::landEdits();
    EXPECT_TRUE(inks(w, 0).empty());

    // Every stroke undone: nothing is written and no step is left.
    w.session.undo.clear();
    annotations.addPenStroke(stroke(100, 400), 0);
    w.session.undo.undo();
    fixtures::landEdits();
    annotations.finishInk();
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.count(), 0);
    EXPECT_TRUE(inks(w, 0).empty());
}

TEST(PenDrawing, DrawingNextToTheLastDrawingAddsToIt) {
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    m.setTool(AnnotationTool::pen);
    fixtures::landEdits();
    annotations.addPenStroke(stroke(100, 400), 0);
    annotations.finishInk();  // as the pause would
    // Starts 10 points above the first drawing and overlaps it sideways, so it is near enough to
    // be added. There is no landEdits between the two commits, so joining must not depend on the
    // caller waiting for the first.
    annotations.addPenStroke(stroke(120, 420), 0);
    annotations.finishInk();
    fixtures::landEdits();
    ASSERT_EQ(inks(w, 0).size(), 1u);
    // One annotation holding both strokes: the second commit extended the drawing already on the
    // page.
    EXPECT_EQ(CoreBridge::inkDrawings(0, w.document().data())[0].strokes.size(), 2u);
    // Another colour starts a drawing of its own.
    annotations.setToolColor(AnnotationTool::pen, AnnotationColor::red);
    // Same place as the stroke before, so only the colour can be what keeps it apart.
    annotations.addPenStroke(stroke(120, 420), 0);
    annotations.finishInk();
    fixtures::landEdits();
    EXPECT_EQ(inks(w, 0).size(), 2u);
}

TEST(PenDrawing, AFailedCommitKeepsTheStrokesPendingAndUndoable) {
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    // annotationEngine() gives access to shared state that outlives this test. The real function
    // is kept so that it can be put back for the second commit and for the tests that follow.
    const auto real = CoreBridge::annotationEngine().addAnnotation;
    CoreBridge::annotationEngine().addAnnotation = [](const QByteArray&, const CoreBridge::NewAnnotation&) -> CoreBridge::AddedAnnotation {
        throw fixtures::EngineFailure();
    };
    m.setTool(AnnotationTool::pen);
    fixtures::landEdits();
    annotations.addPenStroke(stroke(100, 400), 0);
    annotations.addPenStroke(stroke(100, 420), 0);
    annotations.finishInk();
    fixtures::landEdits();
    // The failure is reported to the user once, under the name of the action, and doesn't reach
    // the caller as an exception.
    ASSERT_EQ(w.session.errors.size(), 1);
    EXPECT_TRUE(w.session.errors[0].startsWith("Draw didn't work. "));
    ASSERT_TRUE(annotations.inkDraft());
    EXPECT_EQ(annotations.inkDraft()->strokes.size(), 2u);
    // Still the two stroke steps: they may be replaced by a "Draw" step only once the write has
    // succeeded.
    EXPECT_EQ(w.session.undo.count(), 2);
    w.session.undo.undo();
    fixtures::landEdits();
    EXPECT_EQ(annotations.inkDraft()->strokes.size(), 1u);

    CoreBridge::annotationEngine().addAnnotation = real;
    // Nothing has to be drawn again for a second try. Two strokes less the one undone leaves one
    // to write, which the last check finds.
    annotations.finishInk();
    fixtures::landEdits();
    EXPECT_FALSE(annotations.inkDraft());
    EXPECT_EQ(w.session.undo.count(), 1);
    EXPECT_EQ(CoreBridge::inkDrawings(0, w.document().data())[0].strokes.size(), 1u);
}

TEST(PenDrawing, PenGesturesBecomeStrokesAndTheTimerWritesThem) {
    EditingWindow w(fixtures::makePdf(1));
    w.model().setTool(AnnotationTool::pen);
    // A click is a stroke of one point; points closer than half a point are dropped.
    w.drag(0, {{200, 200}});
    // 210.2 lies only 0.2 points from 210 and is dropped, while 230 is far enough away, so two of
    // the three points remain.
    w.drag(0, {{210, 200}, {210.2, 200}, {230, 210}});
    ASSERT_TRUE(w.annotationModel().inkDraft());
    // Each gesture gives its own stroke, even though both are close enough to share a draft.
    EXPECT_EQ(w.annotationModel().inkDraft()->strokes[0].size(), 1u);
    EXPECT_EQ(w.annotationModel().inkDraft()->strokes[1].size(), 2u);
    EXPECT_TRUE(w.annotationModel().inkTimerActive());
    // Nothing here calls finishInk. The macro runs the event loop for up to four seconds, in which
    // the timer has to fire and write the draft.
    QTRY_VERIFY_WITH_TIMEOUT(!w.annotationModel().inkDraft(), 4000);
    fixtures::landEdits();
    EXPECT_EQ(inks(w, 0).size(), 1u);
}

TEST(Eraser, ErasingEveryStrokeDeletesTheDrawingAndOneUndoBringsItBack) {
    QString id;
    // Two level strokes, 20 points apart, in one annotation, so that a single drag can pass over
    // them one after the other.
    const QByteArray pdf =
        fixtures::add(fixtures::makePdf(1), 0, fixtures::ink({{{100, 400}, {140, 400}}, {{100, 420}, {140, 420}}}), &id);
    EditingWindow w(pdf);
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    // Whole strokes at size 20: touching any part of a stroke removes all of it.
    annotations.setEraser(EraserSettings{true, 20});
    m.setTool(AnnotationTool::eraser);
    fixtures::landEdits();
    w.press(w.at(0, {90, 390}));
    w.move(w.at(0, {120, 400}));
    ASSERT_TRUE(annotations.erasing());
    EXPECT_EQ(annotations.erasing()->touched().size(), 1u);
    // During the drag the saved drawing is only hidden in the view. The document is left alone
    // until the button is released.
    EXPECT_TRUE(w.view->document()->isAnnotationHidden(0, id));
    w.move(w.at(0, {120, 420}));
    // Both strokes have been passed over by now, and still no step exists; writing on each move
    // would leave many steps for one gesture.
    EXPECT_EQ(w.session.undo.count(), 0);
    w.release(w.at(0, {120, 420}));
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.count(), 1);
    EXPECT_EQ(w.session.undo.undoText(), "Erase");
    // With no stroke left the annotation itself goes, rather than staying behind as an empty
    // drawing.
    EXPECT_TRUE(inks(w, 0).empty());
    w.session.undo.undo();
    fixtures::landEdits();
    ASSERT_EQ(inks(w, 0).size(), 1u);
    // The one undo restores both strokes, though they were erased at different moments of the
    // drag.
    EXPECT_EQ(CoreBridge::inkDrawings(0, w.document().data())[0].strokes.size(), 2u);
}

TEST(Eraser, ADragThatTouchesNothingWritesNothingAndEscapeShowsAgain) {
    QString id;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::ink({{{100, 400}, {140, 400}}}), &id));
    DocumentViewModel& m = w.model();
    m.setTool(AnnotationTool::eraser);
    // Passes well away from the drawing. An undo step here would be one that changes nothing.
    w.drag(0, {{300, 300}, {320, 320}});
    EXPECT_EQ(w.session.undo.count(), 0);

    w.press(w.at(0, {120, 400}));
    // The press alone starts the erasing, before any move.
    EXPECT_TRUE(w.view->document()->isAnnotationHidden(0, id));
    w.key(Qt::Key_Escape, QString());
    EXPECT_FALSE(w.annotationModel().erasing());
    EXPECT_FALSE(w.view->document()->isAnnotationHidden(0, id));
    // The button is still down when Escape is pressed, so its release arrives after the erasing
    // was given up and must not write anything.
    w.release(w.at(0, {120, 400}));
    EXPECT_EQ(w.session.undo.count(), 0);
}

TEST(Eraser, SettingsReadBackOnlyOfferedSizes) {
    // QSettings objects for the same application share their values within a process, so saved()
    // sees what is set here without a sync.
    QSettings settings;
    // 15 is not an offered size, so reading it gives 20. The missing whole-strokes key reads as
    // false.
    settings.setValue("eraserSize", 15);
    settings.remove("eraserWholeStrokes");
    EXPECT_EQ(EraserSettings::saved(), (EraserSettings{false, 20}));
    // 40 is offered and comes back unchanged, so the fallback applies only to sizes outside the
    // choice.
    EraserSettings{true, 40}.save();
    EXPECT_EQ(EraserSettings::saved(), (EraserSettings{true, 40}));
    // Removing both keys tests the defaults, and it also keeps the values saved above from
    // reaching other tests through the shared store.
    settings.remove("eraserSize");
    settings.remove("eraserWholeStrokes");
    EXPECT_EQ(EraserSettings::saved(), (EraserSettings{false, 20}));
}
