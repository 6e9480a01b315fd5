// The PDF view's annotation editing driven as a user would: tool keys, drawing,
// dragging handles, markups over selected text, notes, text boxes.
#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QLineEdit>
#include <QPaintEvent>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

using fixtures::EditingWindow;

// The checks that a key changes nothing would also pass if the keys were dead, so the test first
// shows H at work and ends with R at work.
TEST(AnnotationView, ToolKeysPickToolsOnlyWithoutModifiersTextFocusOrModalDialogs) {
    EditingWindow w(fixtures::makePdf(1));
    EXPECT_TRUE(w.key(Qt::Key_H, "h"));
    EXPECT_EQ(w.model().tool(), AnnotationTool::highlight);
    // Caps Lock gives the capital without a modifier: still the tool.
    w.model().setTool(AnnotationTool::select);
    w.key(Qt::Key_H, "H");
    EXPECT_EQ(w.model().tool(), AnnotationTool::highlight);

    w.model().setTool(AnnotationTool::select);
    w.key(Qt::Key_H, "H", Qt::ShiftModifier);
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    w.key(Qt::Key_X, "x");
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);

    // The key goes straight to a line edit that has the focus. The tool stays and the letter
    // arrives as text, so the shortcut neither acts on typing nor swallows it.
    auto* field = new QLineEdit(&w.window);
    w.window.layout()->addWidget(field);
    field->show();
    field->setFocus();
    QApplication::processEvents();
    w.key(Qt::Key_R, "r", Qt::NoModifier, field);
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    EXPECT_EQ(field->text(), "r");

    // Focus leaves the line edit before the dialog opens, so that a refused R is the dialog's
    // doing. The same key works again once the dialog is closed.
    w.view->setFocus();
    QDialog dialog(&w.window);
    dialog.setModal(true);
    dialog.show();
    QApplication::processEvents();
    w.key(Qt::Key_R, "r");
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    dialog.close();
    QApplication::processEvents();
    w.key(Qt::Key_R, "r");
    EXPECT_EQ(w.model().tool(), AnnotationTool::rectangle);
}

// A rectangle needs some size both ways: 3 by 0 and 10 by 1 are dropped without an undo step. A
// line of 4 by 0 has no height at all and is still added.
TEST(AnnotationView, ShortShapesAreNoDrawingButAFourPointLineIs) {
    EditingWindow w(fixtures::makePdf(1));
    w.model().setTool(AnnotationTool::rectangle);
    w.drag(0, {{100, 500}, {103, 500}});
    w.drag(0, {{100, 500}, {110, 501}});  // 10 wide, 1 high
    EXPECT_TRUE(w.annotations(0).empty());
    EXPECT_EQ(w.session.undo.count(), 0);

    w.model().setTool(AnnotationTool::line);
    w.drag(0, {{100, 500}, {104, 500}});
    ASSERT_EQ(w.annotations(0).size(), 1u);
    EXPECT_EQ(w.annotations(0)[0].subtype, "Line");
    EXPECT_EQ(w.session.undo.undoText(), "Add Line");
    // The shape just drawn becomes the selected one. A reference pairs the page index with the
    // annotation's name.
    EXPECT_EQ(w.model().selectedAnnotation(), (AnnotationRef{0, *w.annotations(0)[0].name}));

    w.model().setTool(AnnotationTool::rectangle);
    w.drag(0, {{100, 300}, {150, 320}, {200, 340}});
    ASSERT_EQ(w.annotations(0).size(), 2u);
    EXPECT_EQ(w.annotations(0)[1].subtype, "Square");
    EXPECT_EQ(w.session.undo.undoText(), "Add Rectangle");
}

namespace {

// The region a widget was asked to paint since it was last cleared.
struct PaintedRegion : QObject {
    // Adds up over paint events, because Qt may deliver more than one for a change. Assigning an
    // empty region starts the count afresh.
    QRegion region;
    explicit PaintedRegion(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

}  // namespace

// Each move repaints all of the shape being drawn as it was and as it is, not only
// around the pointer: else pieces of it stay behind, and pieces of it never show.
TEST(AnnotationView, DrawingAShapeRepaintsItWholeBeforeAndAfterEachMove) {
    for (AnnotationTool tool : {AnnotationTool::rectangle, AnnotationTool::ellipse, AnnotationTool::line,
                                AnnotationTool::pen}) {
        SCOPED_TRACE(rawValue(tool).toStdString());
        EditingWindow w(fixtures::makePdf(1));
        w.model().setTool(tool);
        PaintedRegion painted(w.view->overlay());
        const QPointF a = w.at(0, {100, 600}), b = w.at(0, {300, 400}), c = w.at(0, {200, 500});
        w.press(a);
        w.move(b);
        // Press and first move are painted out before the region is cleared, so what is gathered
        // afterwards comes from the second move alone.
        QApplication::processEvents();
        painted.region = QRegion();
        w.move(c);
        QApplication::processEvents();
        // The first rectangle is the shape before the second move, the other the shape after it;
        // subtracting the painted region leaves what was missed. Without normalized() a rectangle
        // with a negative side would give an empty region, and the check would pass with nothing
        // painted.
        for (const QRectF& shape : {QRectF(a, b), QRectF(a, c)})
            EXPECT_TRUE((QRegion(shape.normalized().toAlignedRect()) - painted.region).isEmpty());
        w.release(c);
    }
}

TEST(AnnotationView, HighlightAcrossTwoPagesIsOneStepSelectingThePageThreeOne) {
    EditingWindow w(fixtures::makePdf(3));
    auto doc = w.view->document();
    w.view->setCurrentSelection(TextSelection::between(*doc, TextPosition{1, 2}, TextPosition{2, 4}));
    // Here choosing the tool acts on text that is already selected, unlike the tests that set a
    // tool first and then drag.
    w.annotationModel().chooseTool(AnnotationTool::highlight);
    fixtures::landEdits();
    // With text selected the markup is made at once and the tool stays.
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    ASSERT_EQ(w.annotations(1).size(), 1u);
    ASSERT_EQ(w.annotations(2).size(), 1u);
    EXPECT_EQ(w.annotations(1)[0].subtype, "Highlight");
    // Annotations on two pages count as one undo step, so the single undo below has to remove
    // both.
    EXPECT_EQ(w.session.undo.count(), 1);
    EXPECT_EQ(w.session.undo.undoText(), "Highlight");
    EXPECT_EQ(w.model().selectedAnnotation(), (AnnotationRef{2, *w.annotations(2)[0].name}));
    EXPECT_TRUE(w.view->currentSelection().isEmpty());
    w.session.undo.undo();
    fixtures::landEdits();
    EXPECT_TRUE(w.annotations(1).empty());
    EXPECT_TRUE(w.annotations(2).empty());
}

TEST(AnnotationView, MarkupToolMarksTheDraggedTextOnRelease) {
    EditingWindow w(fixtures::makePdf({{{612, 792}, 0, "Hello world"}}));
    w.model().setTool(AnnotationTool::underline);
    // Nothing is selected beforehand: the release marks the text the drag ran over, and the tool
    // stays chosen for the next piece of text.
    w.drag(0, {{70, 710}, {150, 710}, {230, 710}});
    ASSERT_EQ(w.annotations(0).size(), 1u);
    EXPECT_EQ(w.annotations(0)[0].subtype, "Underline");
    EXPECT_EQ(w.session.undo.undoText(), "Underline");
    EXPECT_EQ(w.model().tool(), AnnotationTool::underline);
}

TEST(AnnotationView, TinyMovesCommitNothingAndResizingStopsAtSixPoints) {
    QString id;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 400, 100, 50}), &id));
    const QRectF before = w.annotations(0)[0].rect;
    w.model().setSelectedAnnotation(AnnotationRef{0, id});
    // A move of 0.4 points on every edge is no change.
    w.drag(0, {{150, 425}, {150.4, 425.4}});
    EXPECT_EQ(w.session.undo.count(), 0);
    EXPECT_FALSE(w.tools().editDrag());

    // The right handle dragged far past the left edge: the frame becomes 6 points wide
    // with its left edge where it was.
    const auto handles = w.tools().handles(AnnotationRef{0, id});
    ASSERT_EQ(handles.size(), 8u);
    const QRectF right = handles[5].second;  // right middle
    w.press(right.center());
    // The pointer stops 2 points right of the left edge, which would make the frame 2 wide. The
    // limit holds it at 6 by placing the dragged right edge, so the left edge and the height stay
    // as they were.
    w.move(w.at(0, {before.left() + 2, 425}));
    w.release(w.at(0, {before.left() + 2, 425}));
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Resize");
    const QRectF after = w.annotations(0)[0].rect;
    EXPECT_NEAR(after.width(), 6, 0.01);
    EXPECT_NEAR(after.left(), before.left(), 0.01);
    EXPECT_NEAR(after.height(), before.height(), 0.01);
    EXPECT_EQ(w.model().selectedAnnotation(), (AnnotationRef{0, id}));
}

TEST(AnnotationView, DraggingMovesTheAnnotationWithItsPictureAndCommitsOnce) {
    QString id;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 400, 100, 50}), &id));
    const QRectF before = w.annotations(0)[0].rect;
    // No selection is made first: the press begins the drag at once. From then on a snapshot
    // stands for the annotation and the document hides the original, which would otherwise show at
    // its old place too.
    w.press(w.at(0, {150, 425}));
    ASSERT_TRUE(w.tools().editDrag());
    EXPECT_FALSE(w.tools().editDrag()->snapshot.isNull());
    EXPECT_TRUE(w.view->document()->isAnnotationHidden(0, id));
    w.move(w.at(0, {170, 400}));
    w.move(w.at(0, {190, 375}));
    // Moves leave the history alone. The one step is made on release, so a drag of many moves is
    // undone in one go.
    EXPECT_EQ(w.session.undo.count(), 0);
    w.release(w.at(0, {190, 375}));
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.count(), 1);
    EXPECT_EQ(w.session.undo.undoText(), "Move");
    const QRectF after = w.annotations(0)[0].rect;
    // From (150, 425) to (190, 375) is 40 right and 50 down, and down is negative because page y
    // runs up.
    EXPECT_NEAR(after.left() - before.left(), 40, 0.5);
    EXPECT_NEAR(after.top() - before.top(), -50, 0.5);
    EXPECT_FALSE(w.view->document()->isAnnotationHidden(0, id));
}

// The open text box commits when an edit is about to start and is dropped when
// another version is about to show.
TEST(AnnotationView, TheOpenTextBoxAnswersTheSessionsEditAndDisplaySignals) {
    EditingWindow w(fixtures::makePdf(1));
    w.tools().beginTextBox(QPointF(100, 600), 0);
    ASSERT_TRUE(w.tools().textBoxEditor());
    w.tools().textBoxEditor()->setPlainText("First");
    // The signal is emitted by hand with no edit behind it, so the one undo step counted below is
    // the text box's own.
    emit w.model().aboutToEdit();
    fixtures::landEdits();
    EXPECT_FALSE(w.tools().textBoxEditor());
    EXPECT_EQ(w.session.undo.count(), 1);
    EXPECT_EQ(w.session.undo.undoText(), "Add Text");

    w.tools().beginTextBox(QPointF(100, 400), 0);
    ASSERT_TRUE(w.tools().textBoxEditor());
    w.tools().textBoxEditor()->setPlainText("Dropped");
    // Dropping leaves no trace: the undo count stays at 1 and the page keeps just the first box.
    // The editor is already gone when the signal returns.
    emit w.model().aboutToDisplay();
    EXPECT_FALSE(w.tools().textBoxEditor());
    EXPECT_EQ(w.session.undo.count(), 1);
    ASSERT_EQ(w.annotations(0).size(), 1u);
    EXPECT_EQ(w.annotations(0)[0].contents, "First");
}

TEST(AnnotationView, ATextBoxNearTheRightEdgeMayStillGrowToSixtyPoints) {
    EditingWindow w(fixtures::makePdf(1));
    w.model().setTool(AnnotationTool::text);
    // The press is 20 points from the right edge of a 612 point wide page. The box is not held to
    // those 20 points but may grow to 60.
    w.press(w.at(0, {612 - 20, 500}));
    w.release(w.at(0, {612 - 20, 500}));
    TextBoxEditor* editor = w.tools().textBoxEditor();
    ASSERT_TRUE(editor);
    EXPECT_DOUBLE_EQ(editor->maxWidth(), 60);
    // The model reports a text style while the editor is open, here the starting font and size.
    // After the commit below it reports none.
    EXPECT_EQ(w.annotationModel().editorTextStyle(), (TextStyle{TextBoxFont::helvetica, 12}));
    // A box holding nothing but white space is closed without adding an annotation or an undo
    // step.
    editor->setPlainText("  \n");
    w.key(Qt::Key_Escape, QString(), Qt::NoModifier, editor);
    EXPECT_FALSE(w.tools().textBoxEditor());
    EXPECT_EQ(w.session.undo.count(), 0);

    w.press(w.at(0, {100, 500}));
    w.release(w.at(0, {100, 500}));
    ASSERT_TRUE(w.tools().textBoxEditor());
    w.tools().textBoxEditor()->setPlainText("\nHello there\n");
    // Esc commits.
    w.key(Qt::Key_Escape, QString(), Qt::NoModifier, w.tools().textBoxEditor());
    EXPECT_EQ(w.session.undo.undoText(), "Add Text");
    ASSERT_EQ(w.annotations(0).size(), 1u);
    const PageAnnotation box = w.annotations(0)[0];
    EXPECT_EQ(box.contents, "Hello there");
    // Page y runs up, so QRectF's bottom(), which is y plus height, is the upper edge of the box.
    EXPECT_NEAR(box.rect.bottom(), 500, 0.5);  // hangs down from the press
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    EXPECT_FALSE(w.annotationModel().editorTextStyle());
}

TEST(AnnotationView, ANoteTheEngineRefusesShowsWhyAndChangesNothing) {
    EditingWindow w(fixtures::makePdf(1));
    const QByteArray before = w.document().data();
    // The engine's function is replaced by one that throws, so the failure comes after the user
    // has answered the note prompt.
    CoreBridge::annotationEngine().addAnnotation = [](const QByteArray&, const CoreBridge::NewAnnotation&) -> CoreBridge::AddedAnnotation {
        throw fixtures::EngineFailure();
    };
    w.model().setTool(AnnotationTool::note);
    fixtures::landEdits();
    w.noteAnswers << "Remember this";
    w.press(w.at(0, {200, 600}));
    w.release(w.at(0, {200, 600}));
    fixtures::landEdits();
    EXPECT_EQ(w.noteTitles, QStringList{"Add Note"});
    // The message joins the step's title with the engine's own reason. The document must then be
    // the same byte for byte, with no undo step and no selection pointing at a note that does not
    // exist.
    EXPECT_EQ(w.session.errors, QStringList{"Add Note didn't work. Broken."});
    EXPECT_EQ(w.document().data(), before);
    EXPECT_EQ(w.session.undo.count(), 0);
    EXPECT_FALSE(w.model().selectedAnnotation());
}

TEST(AnnotationView, EscapeStopsDrawingThenDeselects) {
    QString id;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 400, 100, 50}), &id));
    w.model().setSelectedAnnotation(AnnotationRef{0, id});
    w.model().setTool(AnnotationTool::rectangle);
    w.press(w.at(0, {300, 300}));
    w.move(w.at(0, {350, 350}));
    ASSERT_TRUE(w.tools().gesture());
    w.key(Qt::Key_Escape, QString());
    EXPECT_FALSE(w.tools().gesture());
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    // The button is still down when Escape comes, so a release follows. It belongs to no gesture
    // any more and must not add a shape: the one annotation left is the one from the start.
    w.release(w.at(0, {350, 350}));
    EXPECT_EQ(w.annotations(0).size(), 1u);
    w.model().setSelectedAnnotation(AnnotationRef{0, id});
    w.key(Qt::Key_Escape, QString());
    EXPECT_FALSE(w.model().selectedAnnotation());
}

TEST(AnnotationView, LinksAreFollowedWithTheSelectionTool) {
    EditingWindow w(fixtures::addLink(fixtures::makePdf(3), 0, {72, 690, 100, 40}, 2));
    EXPECT_EQ(w.view->currentPageIndex(), 0);
    // The point lies inside the link, which spans x 72 to 172 and y 690 to 730. With a single
    // point the pointer does not travel, so no text gets selected.
    w.drag(0, {{100, 710}});
    EXPECT_EQ(w.view->currentPageIndex(), 2);
    EXPECT_TRUE(w.view->currentSelection().isEmpty());
}

TEST(AnnotationView, ArrowKeysNudgeByPagePointsAndAltArrowsTurnOnlyWhatTurns) {
    QString a, b, seal;
    QByteArray pdf = fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 400, 100, 50}), &a);
    pdf = fixtures::add(pdf, 0, fixtures::rectangle({300, 400, 50, 50}), &b);
    pdf = fixtures::add(pdf, 0, fixtures::stamp({300, 600, 150, 40}), &seal);
    EditingWindow w(pdf);
    DocumentViewModel& m = w.model();
    auto rect = [&](const QString& id) { return w.annotationModel().annotation({0, id})->rect; };
    const QRectF start = rect(a);
    m.setSelectedAnnotation(AnnotationRef{0, a});

    // Page points, y up: Right is +1 x, Shift+Up +10 y, Alt+Up nudges like Up.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QPointF total;  // from the start
    } nudges[] = {{Qt::Key_Right, Qt::NoModifier, {1, 0}},
                  {Qt::Key_Up, Qt::ShiftModifier, {1, 10}},
                  {Qt::Key_Down, Qt::NoModifier, {1, 9}},
                  {Qt::Key_Up, Qt::AltModifier, {1, 10}},
                  {Qt::Key_Left, Qt::ShiftModifier, {-9, 10}}};
    int steps = 0;
    // The rows build on one another: Right, Shift+Up, Down and Alt+Up bring the total to (1, 10),
    // and Shift+Left takes 10 off x to give -9. Each press is its own undo step.
    for (const auto& n : nudges) {
        w.key(n.key, QString(), n.modifiers);
        EXPECT_EQ(w.session.undo.count(), ++steps);
        EXPECT_NEAR(rect(a).left() - start.left(), n.total.x(), 0.01) << n.key;
        EXPECT_NEAR(rect(a).top() - start.top(), n.total.y(), 0.01) << n.key;
        EXPECT_NEAR(rect(a).width(), start.width(), 0.01);
        EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{0, a}));
    }
    EXPECT_EQ(w.session.undo.undoText(), "Move");
    // A rectangle does not turn: Alt+Left leaves it where it is.
    w.key(Qt::Key_Left, QString(), Qt::AltModifier);
    EXPECT_EQ(w.session.undo.count(), steps);
    EXPECT_NEAR(rect(a).left() - start.left(), -9, 0.01);

    m.setSelectedAnnotation(AnnotationRef{0, seal});
    // Left turns by +1 degree, and Shift makes the step 5, so Alt+Shift+Right goes from 1 to -4.
    w.key(Qt::Key_Left, QString(), Qt::AltModifier);
    EXPECT_NEAR(w.annotationModel().rotationAngle({0, seal}), 1, 0.01);
    EXPECT_EQ(w.session.undo.undoText(), "Rotate");
    w.key(Qt::Key_Right, QString(), Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_NEAR(w.annotationModel().rotationAngle({0, seal}), -4, 0.01);
    EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{0, seal}));

    // With a group the arrows move every member, and Delete removes them together.
    m.setSelection({{0, a}, {0, b}});
    // New starting places are read, as the first rectangle has been nudged since the last ones
    // were taken.
    const QRectF a0 = rect(a), b0 = rect(b);
    w.key(Qt::Key_Left, QString());
    EXPECT_NEAR(rect(a).left() - a0.left(), -1, 0.01);
    EXPECT_NEAR(rect(b).left() - b0.left(), -1, 0.01);
    EXPECT_NEAR(rect(b).top(), b0.top(), 0.01);
    // The group must still be selected after the nudge, because Delete acts on it. Of three
    // annotations the stamp is left, and both removals are one step.
    ASSERT_EQ(m.selectedGroup().size(), 2u);
    w.key(Qt::Key_Delete, QString());
    EXPECT_EQ(w.session.undo.undoText(), "Delete 2 Items");
    EXPECT_EQ(w.annotations(0).size(), 1u);
}
