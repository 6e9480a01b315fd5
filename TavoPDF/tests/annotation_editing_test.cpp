// The window model's changes of existing annotations, groups, copy and paste, the
// context menu, and the values of the annotation tools.
#include "annotate/AnnotationDrag.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "library/LibraryModel.hpp"
#include "library/StampLibrary.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"
#include "window/NavigationModel.hpp"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QMenu>
#include <QMimeData>
#include "session/EditHistory.hpp"
#include <QWidgetAction>

#include <gtest/gtest.h>

using fixtures::EditingWindow;

namespace {

// Separators come out as "-", so one list comparison checks the entries, their order and where the
// separators stand.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

}  // namespace

// Pure functions only: no window or document is needed for the keys, titles, colour matching and
// angle rounding checked here.
TEST(AnnotationTools, KeysTitlesAndAngles) {
    // Keys are matched by case: a small h picks the highlighter, a capital H picks nothing, and so
    // does a letter without a tool.
    EXPECT_EQ(toolForKey(u'h'), AnnotationTool::highlight);
    EXPECT_EQ(toolForKey(u'H'), std::nullopt);
    EXPECT_EQ(toolForKey(u'x'), std::nullopt);
    EXPECT_EQ(titleWithKey(AnnotationTool::selectArea), "Select Area (M)");
    EXPECT_EQ(titleWithKey(AnnotationTool::strikeOut), "Strikethrough (K)");
    // A tool without a key gets its bare title, with no empty brackets after it.
    EXPECT_EQ(titleWithKey(AnnotationTool::stamp), "Stamp");
    EXPECT_EQ(defaultToolColors().size(), 11u);

    // The match has a cut-off: a colour close to yellow is named yellow, but one slightly further
    // off gives nullopt instead of the least distant palette entry.
    EXPECT_EQ(nearestAnnotationColor(QColor::fromRgbF(0.96f, 0.88f, 0.05f)), AnnotationColor::yellow);
    EXPECT_EQ(nearestAnnotationColor(QColor::fromRgbF(0.93f, 0.85f, 0.0f)), std::nullopt);
    EXPECT_EQ(nearestAnnotationColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f)), std::nullopt);

    // Without steps an angle snaps only when very near a right angle: 89.7 is 0.3 away and becomes
    // 90, 89.4 is 0.6 away and stays. Angles wrap into the range above -180 up to 180, so 190
    // gives 190 - 360 = -170 and -180 gives 180. With steps they go to the nearest multiple of 15:
    // 37 is 7 from 30 and 8 from 45, 38 the other way round.
    const struct {
        double degrees;
        bool steps;
        double snapped;
    } angles[] = {{89.7, false, 90}, {89.4, false, 89.4}, {190, false, -170}, {-180, false, 180},
                  {0.6 - 1, false, 0},  {91.4, false, 91.4}, {37, true, 30},     {38, true, 45}};
    for (const auto& a : angles) EXPECT_NEAR(AnnotationDrag::snapped(a.degrees, a.steps), a.snapped, 1e-9) << a.degrees;
    // The label rounds to one decimal and drops a zero after the point: 44.96 rounds to 45.0 and
    // shows as 45, while 12.46 keeps its 12.5.
    EXPECT_EQ(AnnotationDrag::angleLabel(44.96), "45°");
    EXPECT_EQ(AnnotationDrag::angleLabel(12.46), "12.5°");
    EXPECT_EQ(AnnotationDrag::angleLabel(0.04), "0°");
    EXPECT_EQ(AnnotationDrag::angleLabel(-170), "-170°");
}

TEST(AnnotationEditing, WhatMayBeDoneFollowsKindAndOwner) {
    QString square, note, mark, seal;
    QByteArray pdf = fixtures::makePdf(1);
    // Each fixture call returns a new file and writes the new annotation's name through the
    // pointer, so the result has to be fed into the next call to collect them all in one document.
    pdf = fixtures::add(pdf, 0, fixtures::rectangle({100, 100, 50, 50}), &square);
    pdf = fixtures::add(pdf, 0, fixtures::note({300, 300}), &note);
    pdf = fixtures::add(pdf, 0, fixtures::highlight({72, 700, 80, 20}), &mark);
    pdf = fixtures::add(pdf, 0, fixtures::stamp({300, 500, 150, 40}), &seal);
    // This square gets a fixed name from the test, and below it stands for an annotation the
    // application did not make.
    pdf = fixtures::addForeignSquare(pdf, 0, {20, 20, 30, 30}, "theirs");
    EditingWindow w(pdf);
    using E = AnnotationModel::Editability;
    // Compares the three flags one by one, so a mismatch in any of them fails the check.
    auto same = [](const E& a, const E& b) {
        return a.movable == b.movable && a.resizable == b.resizable && a.keepsAspect == b.keepsAspect;
    };
    // Kind and owner both count: the square made here gets two of the flags, while the foreign
    // square equals the default value just as the highlight does.
    EXPECT_TRUE(same(w.annotationModel().editability({0, square}), E{true, true, false}));
    EXPECT_TRUE(same(w.annotationModel().editability({0, note}), E{true, false, false}));
    EXPECT_TRUE(same(w.annotationModel().editability({0, mark}), E{}));
    EXPECT_TRUE(same(w.annotationModel().editability({0, seal}), E{true, true, true}));
    EXPECT_TRUE(same(w.annotationModel().editability({0, "theirs"}), E{}));
    EXPECT_TRUE(w.annotationModel().canRotate({0, seal}));
    EXPECT_FALSE(w.annotationModel().canRotate({0, square}));
    // A stamp keeps its aspect: corner handles only.
    EXPECT_EQ(w.tools().handles({0, seal}).size(), 4u);
    // The rotation knob follows canRotate: the stamp has one, the square has none.
    EXPECT_TRUE(w.tools().knob({0, seal}));
    EXPECT_FALSE(w.tools().knob({0, square}));

    // Recolouring remembers the colour for the next annotation of that kind.
    EXPECT_TRUE(w.annotationModel().recolor({0, mark}, AnnotationColor::green));
    // Edits are given time to land before their outcome is read; the checks of the colour and the
    // undo title depend on this order.
    fixtures::landEdits();
    EXPECT_EQ(w.annotationModel().toolColors().at(AnnotationTool::highlight), AnnotationColor::green);
    EXPECT_EQ(w.session.undo.undoText(), "Change Color");
    // Another program's annotation can be deleted but not recoloured.
    w.annotationModel().recolor({0, "theirs"}, AnnotationColor::red);
    // The refusal arrives as a message in the session's errors, so the errors are read only after
    // landing.
    fixtures::landEdits();
    // ASSERT rather than EXPECT, because the next lines index the first error. The message opens
    // with the title of the action that failed and then gives the reason.
    ASSERT_EQ(w.session.errors.size(), 1);
    EXPECT_TRUE(w.session.errors[0].startsWith("Change Color didn't work. "));
    EXPECT_TRUE(w.session.errors[0].contains("recoloured"));
    // The annotation is passed in explicitly, so the test never has to select it. The step's title
    // depends on the kind: a square is a "Shape" to delete, a highlight is "removed".
    w.annotationModel().deleteSelectedAnnotation(AnnotationRef{0, "theirs"});
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Delete Shape");
    w.annotationModel().deleteSelectedAnnotation(AnnotationRef{0, mark});
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Remove Highlight");
}

TEST(AnnotationEditing, PastingOntoTheSourcePageShiftsTheCopyUnderANewName) {
    QString id;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 400, 100, 50}), &id));
    // Taken before the paste, as the reference the offset is measured from.
    const QRectF source = w.annotations(0)[0].rect;
    w.model().setSelectedAnnotation(AnnotationRef{0, id});
    ASSERT_TRUE(w.annotationModel().canCopyAnnotation());
    // Copy and paste work on the QMimeData they are handed, so the test can use its own object in
    // place of the system clipboard.
    QMimeData clipboard;
    ASSERT_TRUE(w.annotationModel().copyAnnotation(&clipboard));
    // The copy offers the application's own format and nothing else. Copying is no edit, so the
    // undo history stays empty.
    EXPECT_EQ(clipboard.formats(), QStringList{AnnotationModel::annotationMimeType});
    EXPECT_EQ(w.session.undo.count(), 0);
    EXPECT_TRUE(w.annotationModel().canPasteAnnotation(&clipboard));

    // A drawing tool is taken up first so that the later check for the select tool proves that
    // pasting switched to it.
    w.model().setTool(AnnotationTool::pen);
    fixtures::landEdits();
    w.annotationModel().pasteAnnotation(&clipboard, 0);
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Paste");
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    const auto list = w.annotations(0);
    // The copy follows the source in the page's list. Both the size and the name are asserted
    // because the lines below index the list and dereference the optional name.
    ASSERT_EQ(list.size(), 2u);
    ASSERT_TRUE(list[1].name);
    EXPECT_NE(*list[1].name, id);
    EXPECT_EQ(w.model().selectedAnnotation(), (AnnotationRef{0, *list[1].name}));
    // Page coordinates grow upwards, so 12 points to the right and 12 down means +12 and -12: a
    // copy of something at (100, 400) lands at (112, 388).
    EXPECT_NEAR(list[1].rect.left() - source.left(), 12, 0.01);
    EXPECT_NEAR(list[1].rect.top() - source.top(), -12, 0.01);
}

TEST(AnnotationEditing, GroupsFormByShiftClickAndMarqueeAndDeleteAsOneStep) {
    QString a, b, c, mark;
    QByteArray pdf = fixtures::makePdf(2);
    pdf = fixtures::add(pdf, 0, fixtures::rectangle({100, 100, 50, 50}), &a);
    pdf = fixtures::add(pdf, 0, fixtures::rectangle({200, 100, 50, 50}), &b);
    pdf = fixtures::add(pdf, 0, fixtures::note({300, 120}), &c);
    pdf = fixtures::add(pdf, 0, fixtures::highlight({100, 300, 100, 20}), &mark);
    EditingWindow w(pdf);
    DocumentViewModel& m = w.model();
    // One toggled annotation is a plain selection, a second makes a group of two, and toggling the
    // second again takes it out and leaves the first as a plain selection.
    m.toggleSelection({0, a});
    EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{0, a}));
    m.toggleSelection({0, b});
    EXPECT_EQ(m.selectedGroup().size(), 2u);
    m.toggleSelection({0, b});
    EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{0, a}));
    // Puts the group of two back, so that the next toggle starts from a group.
    m.toggleSelection({0, b});
    // A selection stays on one page: toggling something on page 1 replaces the group on page 0
    // instead of joining it. The name belongs to no annotation in the file, which toggling does
    // not mind.
    m.toggleSelection({1, "elsewhere"});
    EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{1, "elsewhere"}));

    // A marquee over the highlight and one rectangle takes only the rectangle.
    m.setTool(AnnotationTool::selectArea);
    fixtures::landEdits();
    // The area ends at x 160, before the second rectangle at x 200. The single hit becomes a plain
    // selection, and the marquee tool gives way to the select tool.
    w.drag(0, {{90, 90}, {160, 330}});
    EXPECT_EQ(m.tool(), AnnotationTool::select);
    EXPECT_EQ(m.selectedAnnotation(), (AnnotationRef{0, a}));
    // The first marquee switched back to the select tool, so the area tool must be chosen again
    // before the second drag.
    m.setTool(AnnotationTool::selectArea);
    fixtures::landEdits();
    // This area holds both rectangles and the note's point at (300, 120); it ends at y 160, well
    // below the highlight at y 300.
    w.drag(0, {{90, 90}, {320, 160}});
    ASSERT_EQ(m.selectedGroup().size(), 3u);
    EXPECT_TRUE(w.annotationModel().groupBounds());

    // Dragging a member moves the group (the note with it) as one step.
    w.drag(0, {{125, 125}, {135, 135}, {145, 145}});
    // The press at (125, 125) falls inside the first rectangle and the drag runs 20 points each
    // way, so its left edge goes from 100 to 120.
    EXPECT_EQ(w.session.undo.undoText(), "Move");
    EXPECT_NEAR(w.annotationModel().annotation({0, a})->rect.left(), 120, 1);
    // The group has to survive the move whole, because the deletion below acts on it and counts
    // its members in the step's title.
    ASSERT_EQ(m.selectedGroup().size(), 3u);

    w.annotationModel().deleteGroup();
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Delete 3 Items");
    EXPECT_TRUE(m.selectedGroup().empty());
    EXPECT_FALSE(m.selectedAnnotation());
    // Only the highlight is left, as it was never part of the group.
    EXPECT_EQ(w.annotations(0).size(), 1u);
    // A single undo must bring all three back, which shows the deletion was recorded as one step.
    w.session.undo.undo();
    fixtures::landEdits();
    EXPECT_EQ(w.annotations(0).size(), 4u);
}

TEST(AnnotationEditing, RemovingAnnotationCommandsKeepsOnlyTheOthers) {
    QMenu menu;
    menu.addSeparator();
    menu.addAction("Add Note")->setObjectName("editNoteFromMenu");
    menu.addSeparator();
    menu.addSeparator();
    menu.addAction("Copy")->setObjectName("copy:");
    menu.addSeparator();
    // Taking out "Add Note" leaves separators at the start, in a row and at the end. They have to
    // go as well, or the list would still contain "-" entries around "Copy".
    AnnotationInteraction::removeAnnotationEditing(&menu);
    EXPECT_EQ(titles(&menu), QStringList{"Copy"});

    QMenu custom;
    // An action that only carries a widget has no text to go by, yet it is removed too. A menu may
    // end up with no actions at all.
    custom.addAction(new QWidgetAction(&custom));
    custom.addAction("Highlight")->setObjectName("markupFromMenu:");
    AnnotationInteraction::removeAnnotationEditing(&custom);
    EXPECT_TRUE(custom.actions().isEmpty());
}

TEST(AnnotationEditing, ContextMenuOffersTheAnnotationsCommands) {
    QString seal, theirs = "theirs";
    QByteArray pdf = fixtures::add(fixtures::makePdf(1), 0, fixtures::stamp({300, 500, 150, 40}), &seal,
                                   AnnotationColor::green, 0.49);
    pdf = fixtures::addForeignSquare(pdf, 0, {20, 20, 30, 30}, theirs);
    EditingWindow w(pdf);
    // The caller owns the returned menu, hence the unique_ptr. The point (375, 520) is the middle
    // of the stamp, and opening the menu there also selects it.
    std::unique_ptr<QMenu> menu(w.view->contextMenuAt(w.at(0, {375, 520}).toPoint()));
    EXPECT_EQ(w.model().selectedAnnotation(), (AnnotationRef{0, seal}));
    EXPECT_EQ(titles(menu.get()), (QStringList{"Color", "Add Note\u2026", "Opacity", "Straighten", "Delete Stamp", "-", "Copy"}));
    EXPECT_FALSE(menu->actions()[3]->isEnabled());  // not turned
    // The positions used here rest on the title list checked just above: 0 is Color, 2 is Opacity,
    // 3 is Straighten. A new entry in the menu shifts them.
    QMenu* opacity = menu->actions()[2]->menu();
    ASSERT_TRUE(opacity);
    EXPECT_EQ(titles(opacity), (QStringList{"100%", "75%", "50%", "25%", "10%"}));
    // The stamp was made with an opacity of 0.49, which is none of the choices; the nearest one,
    // 50%, carries the check mark.
    EXPECT_TRUE(opacity->actions()[2]->isChecked());
    QMenu* colours = menu->actions()[0]->menu();
    EXPECT_TRUE(colours->actions()[1]->isChecked());  // green

    // The foreign square has no Opacity or Straighten entry, and Color is listed but disabled, in
    // line with the refusal to recolour such annotations.
    std::unique_ptr<QMenu> foreign(w.view->contextMenuAt(w.at(0, {35, 35}).toPoint()));
    EXPECT_EQ(titles(foreign.get()), (QStringList{"Color", "Add Note\u2026", "Delete Shape", "-", "Copy"}));
    EXPECT_FALSE(foreign->actions()[0]->isEnabled());
}

TEST(AnnotationEditing, ToolbarValuesFollowTheSelectionElseTheTool) {
    QString square, picture, box;
    QByteArray pdf = fixtures::makePdf(1);
    pdf = fixtures::add(pdf, 0, fixtures::rectangle({100, 100, 50, 50}, 2), &square, AnnotationColor::green);
    pdf = fixtures::add(pdf, 0, fixtures::picture({300, 300, 80, 40}), &picture);
    pdf = fixtures::add(pdf, 0, fixtures::textBox({100, 500, 200, 40}, "Some words", {TextBoxFont::helvetica, 12}), &box);
    EditingWindow w(pdf);
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    // With the select tool and no selection there is nothing to take a colour from, so a neutral
    // grey is shown and the menu is off.
    EXPECT_EQ(annotations.shownColor(), QColor(Qt::gray));
    EXPECT_FALSE(annotations.colorMenuEnabled());
    m.setTool(AnnotationTool::pen);
    fixtures::landEdits();
    // Nothing is selected yet, so these are the pen's own starting values.
    EXPECT_EQ(nearestAnnotationColor(annotations.shownColor()), AnnotationColor::blue);
    EXPECT_DOUBLE_EQ(annotations.shownLineWidth(), 2.5);
    m.setTool(AnnotationTool::select);
    fixtures::landEdits();

    // The select tool alone would show grey; green and width 2 can only come from the selected
    // rectangle.
    m.setSelectedAnnotation(AnnotationRef{0, square});
    EXPECT_EQ(nearestAnnotationColor(annotations.shownColor()), AnnotationColor::green);
    EXPECT_DOUBLE_EQ(annotations.shownLineWidth(), 2);
    // One choice does two things: it changes the selected rectangle as an undoable step, and it
    // becomes the rectangle tool's width for the next one drawn.
    annotations.chooseLineWidth(5);
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Change Line Width");
    EXPECT_DOUBLE_EQ(annotations.shownLineWidth(), 5);
    EXPECT_DOUBLE_EQ(annotations.toolLineWidths().at(AnnotationTool::rectangle), 5);

    // A picture takes no colour: choosing one only sets the current tool's.
    m.setSelectedAnnotation(AnnotationRef{0, picture});
    EXPECT_FALSE(annotations.colorMenuEnabled());
    // The count is noted first, because the earlier width change has already made a step.
    const int steps = w.session.undo.count();
    annotations.chooseColor(AnnotationColor::black);
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.count(), steps);

    // A new font rewrites the box keeping its top-left corner; the same text and
    // style make no step.
    m.setSelectedAnnotation(AnnotationRef{0, box});
    const QRectF before = annotations.annotation({0, box})->rect;
    EXPECT_TRUE(annotations.textMenuEnabled());
    // A nullopt size means "leave it": the box ends up in Times and still at 12.
    annotations.chooseTextStyle(TextBoxFont::times, std::nullopt);
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Change Text Style");
    const auto after = annotations.annotation({0, box});
    EXPECT_EQ(TextStyle::of(*after), (TextStyle{TextBoxFont::times, 12}));
    // With y growing upwards, QRectF's bottom() is the larger y and so the upper edge on the page.
    // Left and bottom together are therefore the corner that must stay put.
    EXPECT_NEAR(after->rect.left(), before.left(), 0.01);
    EXPECT_NEAR(after->rect.bottom(), before.bottom(), 0.01);
    const int now = w.session.undo.count();
    EXPECT_FALSE(annotations.editTextBox({0, box}, "Some words", TextStyle{TextBoxFont::times, 12}));
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.count(), now);
    // Text of nothing but white space counts as empty: the box is deleted instead of kept blank,
    // and the selection goes with it.
    annotations.editTextBox({0, box}, "  \n", std::nullopt);
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.undoText(), "Delete Text");
    EXPECT_FALSE(m.selectedAnnotation());
}

TEST(AnnotationEditing, NotesAddOrEditAndAnUnchangedTextMakesNoStep) {
    QString square;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 100, 50, 50}), &square));
    // The queued answer stands in for what a user would type into the note prompt; the window
    // fixture records the title of each prompt it is asked to show.
    w.noteAnswers << "First thought";
    w.annotationModel().editNote({0, square});
    fixtures::landEdits();
    // The prompt and the undo step share a title, chosen by whether the annotation already has a
    // text: "Add Note" the first time, "Edit Note" once there is one.
    EXPECT_EQ(w.noteTitles, QStringList{"Add Note"});
    EXPECT_EQ(w.session.undo.undoText(), "Add Note");
    EXPECT_EQ(w.annotationModel().annotation({0, square})->contents, "First thought");
    // Setting the text it already has reports false and leaves the count at one step.
    EXPECT_FALSE(w.annotationModel().setNote({0, square}, "First thought"));
    fixtures::landEdits();
    EXPECT_EQ(w.session.undo.count(), 1);
    w.noteAnswers << "Second thought";
    w.annotationModel().editNote({0, square});
    fixtures::landEdits();
    EXPECT_EQ(w.noteTitles.last(), "Edit Note");
    EXPECT_EQ(w.session.undo.undoText(), "Edit Note");
    // A double click on it opens the note prompt too.
    w.press(w.at(0, {125, 125}));
    w.release(w.at(0, {125, 125}));
    fixtures::landEdits();
    // The press and release come first because Qt delivers them before the double-click event. The
    // event goes to the viewport, which is where a scroll area receives its mouse input.
    QMouseEvent click(QEvent::MouseButtonDblClick, w.at(0, {125, 125}), w.view->viewport()->mapToGlobal(w.at(0, {125, 125})),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.view->viewport(), &click);
    fixtures::landEdits();
    EXPECT_EQ(w.noteTitles.size(), 3);
}

TEST(AnnotationEditing, SignaturesLandWhereTheGestureSaysAndStayPending) {
    // At 300 by 100 pixels the picture is three times as wide as high; the rectangles below follow
    // from that ratio, such as 60 by 20 for a click.
    const QByteArray png = fixtures::png({300, 100}, Qt::black);
    const QImage wide = QImage::fromData(png);
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    m.feature<LibraryModel>().chooseSignature(SavedSignature{"/signatures/Initials 1.png", png, wide});
    EXPECT_EQ(m.tool(), AnnotationTool::signature);
    // A click: the initials' 60-point width, centred; a drag: its width, hanging down.
    EXPECT_EQ(w.tools().signatureRect({200, 200}, {205, 210}), QRectF(170, 190, 60, 20));
    // The drag spans 100 across, so the height is 100 / 3 and the rectangle hangs from y 300 down
    // to about 266.7. The 50 points dragged downwards play no part.
    EXPECT_EQ(w.tools().signatureRect({100, 300}, {200, 250}), QRectF(100, 300 - 100.0 / 3, 100, 100.0 / 3));
    // A path of one point is a press and release on the spot, so this takes the click's route with
    // its fixed width of 60.
    w.drag(0, {{200, 200}});
    EXPECT_EQ(w.session.undo.undoText(), "Add Signature");
    EXPECT_EQ(m.tool(), AnnotationTool::select);
    // The tool is put down after placing, but the chosen signature is kept.
    EXPECT_TRUE(m.feature<LibraryModel>().pendingSignature());
    // Relies on placing to select the new annotation; the optional is dereferenced straight away.
    const auto placed = w.annotationModel().annotation(*m.selectedAnnotation());
    ASSERT_TRUE(placed);
    EXPECT_TRUE(annotationKinds::isPicture(*placed));
    EXPECT_EQ(annotationKinds::removalTitle(*placed), "Delete Signature");
    EXPECT_NEAR(placed->rect.width(), 60, 0.5);
    // Without a picture height the aspect is 3.
    m.feature<LibraryModel>().chooseSignature(SavedSignature{"/signatures/Signature.png", png, QImage()});
    // A null image has no height to divide by, so 3 is assumed: 150 wide gives 50 high, centred on
    // (200, 200). The width is 150 here, against 60 for the initials.
    EXPECT_EQ(w.tools().signatureRect({200, 200}, {200, 200}), QRectF(125, 175, 150, 50));
    // A stamp: a click centres its natural size; a drag keeps its proportions.
    m.feature<LibraryModel>().setPendingStamp(StampDesign{});
    // The width must be well above zero, since the proportions checked at the end divide by it.
    const QSizeF natural = m.feature<LibraryModel>().naturalSize(StampDesign{}, StampLibrary::shared());
    ASSERT_GT(natural.width(), 20);
    EXPECT_EQ(w.tools().stampRect({200, 200}, {210, 200}),
              QRectF(200 - natural.width() / 2, 200 - natural.height() / 2, natural.width(), natural.height()));
    // The width is the 150 points dragged across, and the top edge stays at the starting y of 300,
    // which is bottom() in upward coordinates. The height comes from the stamp's own proportions,
    // not from the 20 points dragged down.
    const QRectF dragged = w.tools().stampRect({100, 300}, {250, 280});
    EXPECT_EQ(dragged.left(), 100);
    EXPECT_EQ(dragged.width(), 150);
    EXPECT_EQ(dragged.bottom(), 300);
    EXPECT_NEAR(dragged.height(), 150 * natural.height() / natural.width(), 1e-9);
}

TEST(AnnotationEditing, SignaturePanelAndDeletionDropOnlyThePendingSignature) {
    // A shelf kept in memory, so the panel and deletion can be tested without touching files.
    // Entries are told apart by their url.
    struct Shelf : SignatureShelf {
        QStringList files;
        bool isEmpty() const override { return files.isEmpty(); }
        void remove(const SavedSignature& s) override { files.removeAll(s.url); }
    } shelf;
    const QByteArray png = fixtures::png({300, 100}, Qt::black);
    // Both signatures share the same picture and differ only in url, so a comparison by picture
    // would wrongly drop the pending one when the other is deleted.
    const SavedSignature mine{"/signatures/Signature.png", png, QImage::fromData(png)};
    const SavedSignature other{"/signatures/Signature 2.png", png, QImage::fromData(png)};
    EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();

    // An empty library opens the new-signature sheet; the stamps panel gives way.
    m.feature<LibraryModel>().setStampsShown(true);
    // The stamps panel was opened first so that its closing can be seen here.
    m.feature<LibraryModel>().setSignaturesShown(true, &shelf);
    EXPECT_TRUE(m.feature<NavigationModel>().showSignatures());
    EXPECT_FALSE(m.feature<NavigationModel>().showStamps());
    EXPECT_TRUE(m.showNewSignature());

    shelf.files = {mine.url, other.url};
    m.feature<LibraryModel>().chooseSignature(mine);
    // Deleting a signature that is not the pending one empties its place on the shelf but leaves
    // the pending one and the tool alone.
    m.feature<LibraryModel>().deleteSignature(other, shelf);
    EXPECT_EQ(shelf.files, QStringList{mine.url});
    EXPECT_EQ(m.feature<LibraryModel>().pendingSignature(), mine);
    EXPECT_EQ(m.tool(), AnnotationTool::signature);
    // Now the pending one itself goes, and the signature tool goes with it, as it would have
    // nothing to place.
    m.feature<LibraryModel>().deleteSignature(mine, shelf);
    EXPECT_TRUE(shelf.files.isEmpty());
    EXPECT_FALSE(m.feature<LibraryModel>().pendingSignature());
    EXPECT_EQ(m.tool(), AnnotationTool::select);

    // Hiding the panel puts the signature tool down; placing with nothing pending does nothing.
    m.feature<LibraryModel>().chooseSignature(other);
    // No shelf is passed when hiding, so this path must work without one.
    m.feature<LibraryModel>().setSignaturesShown(false, nullptr);
    EXPECT_FALSE(m.feature<LibraryModel>().pendingSignature());
    EXPECT_EQ(m.tool(), AnnotationTool::select);
    // A successful placement switches to the select tool, as the test before shows. The pen
    // staying in hand, with no step made, proves that nothing was placed.
    m.setTool(AnnotationTool::pen);
    m.feature<LibraryModel>().placeSignature(QRectF(100, 100, 150, 50), 0, CoreBridge::RgbColor{});
    EXPECT_EQ(m.tool(), AnnotationTool::pen);
    EXPECT_EQ(w.session.undo.count(), 0);
}

TEST(AnnotationEditing, ChoosingToolsClearsTheSelectionAndEndsTyping) {
    QString square;
    EditingWindow w(fixtures::add(fixtures::makePdf(1), 0, fixtures::rectangle({100, 100, 50, 50}), &square));
    DocumentViewModel& m = w.model();
    AnnotationModel& annotations = w.annotationModel();
    m.setSelectedAnnotation(AnnotationRef{0, square});
    // Taking up the select tool is the exception: it keeps the current selection.
    annotations.chooseTool(AnnotationTool::select);
    fixtures::landEdits();
    EXPECT_TRUE(m.selectedAnnotation());
    annotations.chooseTool(AnnotationTool::stamp);  // no stamp pending: the panel opens, the tool stays
    EXPECT_FALSE(m.selectedAnnotation());
    EXPECT_EQ(m.tool(), AnnotationTool::select);
    EXPECT_TRUE(m.feature<NavigationModel>().showStamps());
    // The selection is already gone here, cleared by the stamp choice above.
    annotations.chooseTool(AnnotationTool::highlight);  // nothing selected: the tool is taken up
    EXPECT_EQ(m.tool(), AnnotationTool::highlight);

    annotations.chooseTool(AnnotationTool::text);
    fixtures::landEdits();
    w.tools().beginTextBox(QPointF(100, 600), 0);
    // Asserted because the editor pointer is used on the next line.
    ASSERT_TRUE(w.tools().textBoxEditor());
    w.tools().textBoxEditor()->setPlainText("Typed");
    // Changing tools finishes the open box: the typed text is added as a step and the editor
    // closes.
    annotations.chooseTool(AnnotationTool::pen);
    fixtures::landEdits();
    EXPECT_FALSE(w.tools().textBoxEditor());
    EXPECT_EQ(w.session.undo.undoText(), "Add Text");
    // A new version of the document drops a half-typed box.
    w.tools().beginTextBox(QPointF(100, 300), 0);
    w.tools().textBoxEditor()->setPlainText("Half");
    // Undoing "Add Text" changes the document beneath the open editor, which must then close.
    w.session.undo.undo();
    fixtures::landEdits();
    EXPECT_FALSE(w.tools().textBoxEditor());
    EXPECT_EQ(w.session.undo.count(), 1);
}
