// Form design and filling in driven through the PDF view as a user would: drawing,
// moving and resizing fields, keys, the in-place field editor with Tab order and
// choice menus.
#include "display/TavoPDFView.hpp"
#include "forms/FieldEditor.hpp"
#include "forms/FormEngine.hpp"
#include "forms/FormViewEditing.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/form_fixtures.hpp"
#include "support/shell_fixtures.hpp"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using fixtures::EditingWindow;
using Kind = FormFieldInfo::Kind;

namespace {

// A window over a one-page document whose stand-in engine reports `fields`.
struct Fields {
    std::vector<FormFieldInfo> fields;
    fixtures::FieldCalls calls;
};
// Bases are built in the order listed, so the fields and the call log exist before EditingWindow
// gets the callback that uses them. With the order swapped, the fakes could be handed members that
// are not built yet.
struct FormWindow : Fields, EditingWindow {
    explicit FormWindow(std::vector<FormFieldInfo> given = {}, int pages = 1)
        : Fields{std::move(given), {}},
          EditingWindow(fixtures::makePdf(pages), QSize(700, 900),
                        [this](fixtures::Session& s) { fixtures::fakeFields(s, &fields, calls); }) {}
    FormViewEditing& forms() { return *FormViewEditing::of(view); }
    FormsModel& formModel() { return model().feature<FormsModel>(); }
    // A click is a drag with a single point: it is pressed and released without a move between.
    void click(int page, const QPointF& pagePoint) { drag(page, {pagePoint}); }
    // Hands the key straight to the view, or to the given widget, so keyboard focus plays no part.
    // The edits it starts are landed before it returns, and callers can check the results at once.
    void sendKey(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* to = nullptr) {
        QKeyEvent event(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(to ? to : view, &event);
        fixtures::landEdits();
    }
};

// Turns the engine's rectangle into Qt's, keeping page coordinates, where y is the lower edge and
// grows upwards.
QRectF rectOf(const CoreBridge::Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

// A form in a window of the application, and its fields as File > Save writes them.
struct ShownForm {
    // Declared first and so destroyed last: the shell fixture outlasts the folder that its save
    // answer points into.
    ShellFixture shell;
    QTemporaryDir folder;
    DocumentView* shown = nullptr;
    DocumentWindow* window = nullptr;
    TavoPDFView* view = nullptr;
    explicit ShownForm(const QByteArray& form) {
        // Set before anything can save, so that the Save command has a path to write to.
        shell.saveAnswer = folder.filePath("filled.pdf");
        shown = showInNewWindow(form, 900, 1000);
        // Both pointers stay null if the document could not be shown, so tests assert the window
        // before they use the rest.
        window = shown ? qobject_cast<DocumentWindow*>(shown->window()) : nullptr;
        view = shown ? shown->pageView() : nullptr;
    }
    // Saves through the menu command and parses the written file, so tests see what a reader of
    // the PDF would get and not what the model believes. Needs a window. A file that can't be
    // opened gives an empty list, which then fails the caller's comparison.
    std::vector<FormFieldInfo> savedFields() {
        window->commands().action(MenuCommand::save)->trigger();
        fixtures::landEdits();
        QFile file(shell.saveAnswer);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return CoreBridge::formFields(file.readAll());
    }
};

}  // namespace

TEST(FormDesignView, ClicksPlaceTheToolsDefaultSizeBelowThePointAndDragsKeepTheirSize) {
    struct Case {
        FormTool tool;
        std::vector<QPointF> points;
        QRectF expected;
    };
    // One point is a click and two are a drag. A click puts the top left corner at the point: the
    // checkbox at y 700 gets its lower edge at 700 - 14 = 686, and the text field at (50.4, 300.6)
    // lands on whole points, 50 and 279. The radio drag goes 10 left and 30 down; the longer way
    // gives the side, so the square spans x 170 to 200 and y 470 to 500.
    const std::vector<Case> cases = {
        {FormTool::checkbox, {{100, 700}}, {100, 686, 14, 14}},
        {FormTool::text, {{50.4, 300.6}}, {50, 279, 160, 22}},
        {FormTool::text, {{100, 400}, {103, 430}}, {100, 400, 3, 30}},   // thin but tall: a drawing
        {FormTool::text, {{100, 400}, {103, 403}}, {100, 378, 160, 22}},  // under 4 both ways: a click
        // The square tools grow from the press point towards the pointer.
        {FormTool::radio, {{200, 500}, {190, 470}}, {170, 470, 30, 30}},
    };
    for (const Case& c : cases) {
        // A new window for each case keeps the call log at one rectangle and the first free name
        // at "Field 1".
        FormWindow w;
        w.formModel().setDesigningForm(true);
        w.formModel().setFormTool(c.tool);
        w.drag(0, c.points);
        // Stops here when nothing was placed, since the first rectangle is read next.
        ASSERT_EQ(w.calls.rects.size(), 1u) << title(c.tool).toStdString();
        const QRectF got = rectOf(w.calls.rects[0]);
        EXPECT_NEAR(got.x(), c.expected.x(), 1e-3);
        EXPECT_NEAR(got.y(), c.expected.y(), 1e-3);
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-3);
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-3);
        EXPECT_EQ(w.session.undo.undoText(), "Add " + title(c.tool));
        // Placing a field also selects it, under the name it was just given.
        EXPECT_EQ(w.formModel().selectedField()->name, "Field 1");
    }
}

// The text tool is active throughout, so a press that missed the widget's hit test would draw a
// second field instead of moving this one.
TEST(FormDesignView, PressingOnAWidgetSelectsAndMovesItWhateverTheTool) {
    FormWindow w({fixtures::field("name", Kind::text, {{0, {100, 600, 160, 22}, 0}})});
    w.formModel().setDesigningForm(true);
    w.formModel().setFormTool(FormTool::text);
    // Moved by half a point or less: selected, nothing changes.
    w.drag(0, {{150, 610}, {150.4, 610}});
    EXPECT_EQ(w.formModel().selectedField(), (FieldRef{"name", 0}));
    EXPECT_TRUE(w.calls.operations.isEmpty());
    EXPECT_EQ(w.session.undo.count(), 0);

    // 20 right and 20 down on the page takes the corner from (100, 600) to (120, 580). The size
    // must not change.
    w.drag(0, {{150, 610}, {170, 590}});
    // The log names a widget by its field and its index within that field, here the first widget
    // of "name".
    ASSERT_EQ(w.calls.operations, QStringList{"rect name/0"});
    const QRectF got = rectOf(w.calls.rects.back());
    EXPECT_NEAR(got.x(), 120, 0.01);
    EXPECT_NEAR(got.y(), 580, 0.01);
    EXPECT_NEAR(got.width(), 160, 0.01);
    EXPECT_EQ(w.session.undo.undoText(), "Move Field");
    EXPECT_EQ(w.formModel().selectedField(), (FieldRef{"name", 0}));
}

TEST(FormDesignView, ResizingStopsAtSixPointsKeepingTheOppositeEdgeAndKeepsCheckboxesSquare) {
    FormWindow w({fixtures::field("name", Kind::text, {{0, {100, 600, 160, 22}, 0}}),
                  fixtures::field("tick", Kind::checkbox, {{0, {100, 400, 14, 14}, 1}})});
    w.formModel().setDesigningForm(true);
    // The field is selected first because a drag from an edge resizes only through the handles of
    // the selected field; (100, 611) is the middle of its left edge.
    w.formModel().setSelectedField(FieldRef{"name", 0});
    // The left handle dragged to 2 points short of the right edge.
    w.drag(0, {{100, 611}, {258, 611}});
    // The left edge would go to 258 and leave a width of 2. It stops at 254 instead, so the width
    // is 6 and the right edge stays at 260.
    ASSERT_EQ(w.calls.operations, QStringList{"rect name/0"});
    QRectF got = rectOf(w.calls.rects.back());
    EXPECT_NEAR(got.right(), 260, 0.01);
    EXPECT_NEAR(got.width(), 6, 0.01);
    EXPECT_EQ(w.session.undo.undoText(), "Resize Field");
    // Dragged past it, the edges are stored in order.
    w.drag(0, {{100, 611}, {400, 611}});
    got = rectOf(w.calls.rects.back());
    EXPECT_NEAR(got.left(), 260, 0.01);
    EXPECT_NEAR(got.width(), 140, 0.01);

    // Checkboxes have corner handles only; the top-right one grows both sides.
    w.formModel().setSelectedField(FieldRef{"tick", 0});
    const auto handles = w.forms().fieldHandles(FieldRef{"tick", 0});
    EXPECT_EQ(handles.size(), 4u);
    // The corner moves 16 right but only 6 up. The larger growth counts for both sides, 14 + 16 =
    // 30, and the lower left corner stays put.
    w.drag(0, {{114, 414}, {130, 420}});
    got = rectOf(w.calls.rects.back());
    EXPECT_NEAR(got.x(), 100, 0.01);
    EXPECT_NEAR(got.y(), 400, 0.01);
    EXPECT_NEAR(got.width(), 30, 0.01);
    EXPECT_NEAR(got.height(), 30, 0.01);
}

// Covers the keys of design mode: arrows move by 1 point and by 10 with Shift, Delete removes one
// widget, and Escape takes back one thing at a time.
TEST(FormDesignView, KeysNudgeDeleteAndStepBack) {
    FormWindow w({fixtures::field("name", Kind::text, {{0, {100, 600, 160, 22}, 0}}),
                  fixtures::field("choice", Kind::radio, {{0, {100, 400, 14, 14}, 1}, {0, {120, 400, 14, 14}, 2},
                                                          {0, {140, 400, 14, 14}, 3}})});
    w.formModel().setDesigningForm(true);
    // Nothing selected: Delete goes on to the view's own handling.
    w.sendKey(Qt::Key_Delete);
    EXPECT_TRUE(w.calls.operations.isEmpty());

    w.formModel().setSelectedField(FieldRef{"name", 0});
    w.sendKey(Qt::Key_Left);
    w.sendKey(Qt::Key_Up, Qt::ShiftModifier);
    ASSERT_EQ(w.calls.rects.size(), 2u);
    EXPECT_EQ(rectOf(w.calls.rects[0]), QRectF(99, 600, 160, 22));
    EXPECT_EQ(rectOf(w.calls.rects[1]), QRectF(100, 610, 160, 22));  // the fake keeps the fields where they were
    // Each key press is an undo step of its own; the two nudges are not merged.
    EXPECT_EQ(w.session.undo.count(), 2);

    // The second of three buttons in one radio field. Only that widget is deleted, and the undo
    // text names the kind of field.
    w.formModel().setSelectedField(FieldRef{"choice", 1});
    w.sendKey(Qt::Key_Delete);
    EXPECT_EQ(w.calls.operations.last(), "delete choice/1");
    EXPECT_EQ(w.session.undo.undoText(), "Delete Radio Button");
    // The selection has to go with the widget, or it would refer to one that was deleted.
    EXPECT_FALSE(w.formModel().selectedField());

    w.formModel().setFormTool(FormTool::list);
    w.formModel().setSelectedField(FieldRef{"name", 0});
    // The first Escape only puts the tool back to select and leaves the field selected. The second
    // one, with no tool left to drop, clears the selection.
    w.sendKey(Qt::Key_Escape);
    EXPECT_EQ(w.formModel().formTool(), FormTool::select);
    EXPECT_TRUE(w.formModel().selectedField());
    w.sendKey(Qt::Key_Escape);
    EXPECT_FALSE(w.formModel().selectedField());

    // A tool letter picks the tool in design mode.
    w.key(Qt::Key_C, "c");
    EXPECT_EQ(w.formModel().formTool(), FormTool::checkbox);
}

// The badge is 13 high and as wide as its text plus 6, but at least 13: text of 5 gives 13, text
// of 12 gives 18. Inside a widget its bottom lies its own width plus 1.5 below the widget's top,
// which is why the wider badge sits 5 lower. Outside, it ends 2 left of the widget: 100 - 2 - 13 =
// 85.
TEST(FormDesignView, TabBadgesSitInsideWideWidgetsAndLeftOfNarrowOnes) {
    struct Case {
        QRectF widget;  // viewport
        double textWidth;
        QRectF badge;
    };
    const std::vector<Case> cases = {
        {{100, 100, 14, 14}, 5, {85, 100 + 7 + 6.5 - 13, 13, 13}},       // 14 < 2.5 × 13: outside, centred
        {{100, 100, 160, 22}, 5, {102, 101.5, 13, 13}},                  // inside, 1.5 below the top
        {{100, 100, 160, 22}, 12, {102, 100 + 18 + 1.5 - 13, 18, 13}},  // two digits: wider, and lower
    };
    for (const Case& c : cases) EXPECT_EQ(FormViewEditing::tabBadgeRect(c.widget, c.textWidth), c.badge);
}

TEST(FormFillView, ClicksToggleChooseEditOrAreConsumed) {
    FormFieldInfo tick = fixtures::field("tick", Kind::checkbox, {{0, {100, 700, 14, 14}, 0}});
    // The checkbox starts out ticked, so the click below has to ask for "Off".
    tick.value = "On0";
    FormFieldInfo locked = fixtures::field("locked", Kind::text, {{0, {100, 600, 100, 20}, 0}});
    locked.readOnly = true;
    FormFieldInfo button = fixtures::field("go", Kind::pushButton, {{0, {100, 500, 60, 20}, 0}});
    FormWindow w({tick, locked, button});
    w.click(0, {105, 705});
    ASSERT_EQ(w.calls.values.size(), 1u);
    EXPECT_EQ(w.calls.values[0], FieldEdit::option("Off"));
    EXPECT_EQ(w.session.undo.undoText(), "Fill In Field");

    // A read-only field and a push button take the click without a new value or an editor. The
    // count stays at the one from the checkbox.
    w.click(0, {120, 610});
    w.click(0, {120, 510});
    EXPECT_EQ(w.calls.values.size(), 1u);
    EXPECT_FALSE(w.forms().fieldEditor());
    // Beside every widget the click goes on to the view.
    EXPECT_FALSE(w.forms().handleFormClick(w.at(0, {400, 300})));
    // True tells the caller that the click is used up, even though a read-only field does nothing
    // with it.
    EXPECT_TRUE(w.forms().handleFormClick(w.at(0, {120, 610})));
}

TEST(FormFillView, TheEditorsFontFollowsTheWidgetHeightAndTheZoom) {
    FormFieldInfo tall = fixtures::field("tall", Kind::text, {{0, {100, 700, 160, 20}, 0}});
    FormFieldInfo small = fixtures::field("small", Kind::text, {{0, {100, 600, 160, 8}, 1}});
    FormFieldInfo lines = fixtures::field("lines", Kind::text, {{0, {100, 400, 160, 100}, 2}});
    lines.multiline = true;
    // A height of 20 gives 12 points and a height of 8 gives 6. The multiline field is 100 high
    // and still gets 12, so its size does not grow with the box.
    EXPECT_EQ(FieldEditor::pointSize(tall, tall.widgets[0]), 12);
    EXPECT_EQ(FieldEditor::pointSize(small, small.widgets[0]), 6);
    EXPECT_EQ(FieldEditor::pointSize(lines, lines.widgets[0]), 12);

    FormWindow w({tall});
    // The zoom is set before the editor opens, so the editor has to take it in from the start: 12
    // points at scale 2 make 24.
    w.view->setScaleFactor(2);
    QApplication::processEvents();
    w.click(0, {150, 710});
    ASSERT_TRUE(w.forms().fieldEditor());
    EXPECT_DOUBLE_EQ(w.forms().fieldEditor()->fontSize(), 24);
    // toAlignedRect rounds outwards to whole pixels, so the editor covers the widget entirely.
    EXPECT_EQ(QRectF(w.forms().fieldEditor()->geometry()),
              w.view->pageToViewport(0, tall.widgets[0].rect).toAlignedRect());
}

TEST(FormFillView, TypingCommitsOnceAndTabWrapsThroughTheTextFields) {
    // The last number in each widget is its place in the tab order: 0 here and 1 for the second
    // field.
    FormFieldInfo first = fixtures::field("first", Kind::text, {{0, {100, 700, 160, 20}, 0}});
    FormFieldInfo second = fixtures::field("second", Kind::text, {{0, {100, 650, 160, 20}, 1}});
    first.value = "same";
    FormWindow w({second, first});  // tab order, not field order, decides
    w.click(0, {150, 655});
    FieldEditor* editor = w.forms().fieldEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->field().name, "second");
    editor->setPlainText("Ada");
    // Tab from the last text field opens the first.
    w.sendKey(Qt::Key_Tab, Qt::NoModifier, editor);
    // Lets pending events run before the next editor is looked up. The old pointer is not used
    // again, because Tab may have replaced that editor.
    QApplication::processEvents();
    ASSERT_EQ(w.calls.values.size(), 1u);
    EXPECT_EQ(w.calls.values[0], FieldEdit::textValue("Ada"));
    ASSERT_TRUE(w.forms().fieldEditor());
    EXPECT_EQ(w.forms().fieldEditor()->field().name, "first");

    // The same text again makes no edit; Shift-Tab from the first opens the last.
    w.sendKey(Qt::Key_Backtab, Qt::ShiftModifier, w.forms().fieldEditor());
    QApplication::processEvents();
    EXPECT_EQ(w.calls.values.size(), 1u);
    ASSERT_TRUE(w.forms().fieldEditor());
    EXPECT_EQ(w.forms().fieldEditor()->field().name, "second");

    // Escape drops what was typed.
    w.forms().fieldEditor()->setPlainText("dropped");
    w.sendKey(Qt::Key_Escape, Qt::NoModifier, w.forms().fieldEditor());
    EXPECT_FALSE(w.forms().fieldEditor());
    EXPECT_EQ(w.calls.values.size(), 1u);

    // Tab in the view opens the first in tab order.
    w.sendKey(Qt::Key_Tab);
    ASSERT_TRUE(w.forms().fieldEditor());
    EXPECT_EQ(w.forms().fieldEditor()->field().name, "first");
}

// The typed text exists only in the editor until the fill succeeds, so closing it on a failure
// would lose the user's input.
TEST(FormFillView, AFailedFillKeepsTheTypedTextInAnOpenEditor) {
    FormWindow w({fixtures::field("name", Kind::text, {{0, {100, 700, 160, 20}, 0}})});
    // Every fill now fails with an engine error, whatever the value.
    CoreBridge::formEngine().setFieldValue = [](const QByteArray&, const QString&, const FieldEdit&) -> QByteArray {
        throw CoreBridgeError::invalidPageIndex(7);
    };
    w.click(0, {150, 710});
    fixtures::landEdits();
    ASSERT_TRUE(w.forms().fieldEditor());
    w.forms().fieldEditor()->setPlainText("typed");
    // Return commits the text. sendKey waits for the edit, so the failure has already come back
    // when the editor is checked.
    w.sendKey(Qt::Key_Return, Qt::NoModifier, w.forms().fieldEditor());
    ASSERT_TRUE(w.forms().fieldEditor());
    EXPECT_EQ(w.forms().fieldEditor()->toPlainText(), "typed");
    // A failed fill must leave no undo step, as there is no change to take back.
    EXPECT_EQ(w.session.undo.count(), 0);
}

TEST(FormFillView, AnyEditCommitsTheOpenEditorFirstAsAStepOfItsOwn) {
    FormWindow w({fixtures::field("name", Kind::text, {{0, {100, 700, 160, 20}, 0}})});
    w.click(0, {150, 710});
    fixtures::landEdits();
    ASSERT_TRUE(w.forms().fieldEditor());
    w.forms().fieldEditor()->setPlainText("Ada");
    // The rotation starts with the editor still open, so its text has to be committed ahead of it.
    // If both were one step, undoing the rotation would also take away the name.
    w.model().rotatePages(true);
    fixtures::landEdits();
    EXPECT_FALSE(w.forms().fieldEditor());
    ASSERT_EQ(w.calls.values.size(), 1u);
    EXPECT_EQ(w.calls.values[0], FieldEdit::textValue("Ada"));
    // Order matters here: the fill is step 0 and the rotation step 1, so undo takes back the
    // rotation first.
    ASSERT_EQ(w.session.undo.count(), 2);
    EXPECT_EQ(w.session.undo.text(0), "Fill In Field");
    EXPECT_EQ(w.session.undo.text(1), "Rotate Clockwise");
}

TEST(FormFillView, ChoiceMenusMarkTheValueAndMultiSelectTogglesMembership) {
    FormFieldInfo drop = fixtures::field("drop", Kind::choice, {{0, {100, 700, 160, 20}, 0}});
    drop.options = {"Red", "Green"};
    // The value is deliberately not one of the options. An editable choice may hold such a value,
    // and the menu then ticks "Other…" instead of an option.
    drop.value = "Blue";
    drop.editable = true;
    FormFieldInfo list = fixtures::field("list", Kind::choice, {{0, {100, 500, 160, 60}, 1}});
    list.options = {"A", "B", "C"};
    list.multiSelect = true;
    list.selected = {"B", "A"};
    FormWindow w({drop, list});

    // The caller owns the menu; the test only reads it and triggers an action without showing it.
    std::unique_ptr<QMenu> menu(w.forms().choiceMenu(drop, drop.widgets[0]));
    QStringList titles;
    // Writes each entry as its text, with "*" if it is ticked and "-" for a separator, so the
    // whole menu compares as one list.
    for (QAction* a : menu->actions()) titles << (a->isSeparator() ? "-" : a->text() + (a->isChecked() ? "*" : ""));
    EXPECT_EQ(titles, (QStringList{"Red", "Green", "-", "Other…*"}));
    menu->actions()[0]->trigger();
    fixtures::landEdits();
    EXPECT_EQ(w.calls.values.back(), FieldEdit::option("Red"));

    // B is selected already, so choosing it takes it out and leaves A.
    w.forms().chooseOption(list, "B");
    fixtures::landEdits();
    EXPECT_EQ(w.calls.values.back(), FieldEdit::options({"A"}));
    // The local list still has B and A selected, as it is not updated by the edit before. C is
    // added at the end and the order B, A is kept, not sorted.
    w.forms().chooseOption(list, "C");
    fixtures::landEdits();
    EXPECT_EQ(w.calls.values.back(), FieldEdit::options({"B", "A", "C"}));

    // Choosing the current value of a single choice makes no edit.
    drop.value = "Green";
    const size_t before = w.calls.values.size();
    w.forms().chooseOption(drop, "Green");
    fixtures::landEdits();
    EXPECT_EQ(w.calls.values.size(), before);
}

TEST(FormFillView, ADropDownChoiceMadeByMouseOrKeysIsSavedAndReadBack) {
    // A drop-down as a public form carries it, filled in through the window's own page
    // view and menus: the choice menu goes away under its own release or key press
    // while the change is still being made.
    FormFieldDesign nationality = *design(FormTool::dropdown);
    nationality.name = "Nationality";
    nationality.options = {"Chilean", "Danish", "Nigerian"};
    const QRectF widget(100, 600, 160, 22);
    // The form is made by the real engine, so the drop-down has to survive writing, filling and
    // reading back.
    ShownForm w(CoreBridge::addFormField(fixtures::makePdf(1), 0, widget, nationality).pdf);
    ASSERT_TRUE(w.window);
    DocumentView* shown = w.shown;
    TavoPDFView* view = w.view;

    auto openMenu = [&]() -> QMenu* {
        // Earlier edits are landed first, so the menu is built from the value the previous case
        // left.
        fixtures::landEdits();
        const QPoint inside = view->pageToViewport(0, widget).center().toPoint();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
        // Null if no popup is open or if it is not a menu, and the case then stops at its
        // assertion.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    auto savedValue = [&]() -> QString {
        for (const FormFieldInfo& field : w.savedFields())
            if (field.name == "Nationality") return field.value;
        // This text tells a missing field apart from one whose value is empty.
        return "(no field)";
    };

    // The cases share one window and run in order. Each picks a value other than the one before
    // it, because choosing the current value makes no edit: the mouse sets "Nigerian", then the
    // keys set "Danish".
    const struct {
        const char* how;
        std::function<void(QMenu*)> choose;
        QString expected;
    } cases[] = {
        {"mouse",
         [](QMenu* menu) {
             // Index 2 is the third option; the click goes to the middle of its row in the menu.
             QAction* item = menu->actions().at(2);
             QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
         },
         "Nigerian"},
        {"keys",
         [](QMenu* menu) {
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Down);
             QTest::keyClick(menu, Qt::Key_Return);
         },
         "Danish"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QMenu* menu = openMenu();
        ASSERT_TRUE(menu);
        c.choose(menu);
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(shown->history()->undoText(), "Fill In Field");
        EXPECT_EQ(savedValue(), c.expected);
        EXPECT_TRUE(w.shell.errors.isEmpty());
    }
}

namespace {

// Keys as the desktop delivers them: to whichever widget has the focus when each
// arrives, one every `everyMs`, with the event loop running in between. "\t" is Tab,
// kBacktab Shift-Tab, kEnd End and "\r" Return.
constexpr QChar kBacktab = u'\u21E4';
constexpr QChar kEnd = u'\u21F2';
void typeInto(QWidget* window, const QString& keys, int everyMs) {
    // The index of the next key. The timer's callback holds it by reference, which works because
    // the timer is a local too and is gone when this function returns.
    int next = 0;
    QTimer timer;
    timer.setInterval(everyMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The timer may fire once more after the last key, before the wait below notices the end.
        if (next >= keys.size()) return;
        const QChar c = keys[next++];
        // Characters outside the branches below, such as the accented letters in a name, keep the
        // unknown key and are carried by their text alone.
        Qt::Key key = Qt::Key_unknown;
        QString text(c);
        Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        if (c == u'\t') {
            key = Qt::Key_Tab;
            // Tab, Shift-Tab and End carry no text, so the marker characters used for them can't
            // end up in a field.
            text.clear();
        } else if (c == kBacktab) {
            key = Qt::Key_Backtab;
            modifiers = Qt::ShiftModifier;
            text.clear();
        } else if (c == kEnd) {
            key = Qt::Key_End;
            text.clear();
        } else if (c == u'\r') {
            key = Qt::Key_Return;
        } else if (c == u' ') {
            key = Qt::Key_Space;
        } else if (c.isDigit()) {
            key = Qt::Key(Qt::Key_0 + c.digitValue());
        } else if (c.toLatin1() >= 'a' && c.toLatin1() <= 'z') {
            key = Qt::Key(Qt::Key_A + (c.toLatin1() - 'a'));
        } else if (c.toLatin1() >= 'A' && c.toLatin1() <= 'Z') {
            key = Qt::Key(Qt::Key_A + (c.toLatin1() - 'A'));
        }
        // Keys go to the window and not to a widget, so Qt picks the receiver by focus at that
        // moment. Keys sent to an editor held in a variable would miss a wrong focus after Tab.
        QTest::sendKeyEvent(QTest::Press, window->windowHandle(), key, text, modifiers);
        QTest::sendKeyEvent(QTest::Release, window->windowHandle(), key, text, modifiers);
    });
    timer.start();
    // Returns once the last key is sent, which does not mean the values have landed; callers wait
    // for that with landEdits. Gives up after 60 seconds.
    QTest::qWaitFor([&] { return next >= keys.size(); }, 60000);
}

// Real text fields of these names, one under the other from (100, 700), 200 x 22 each.
QByteArray textFields(const QStringList& names) {
    // Rows are 50 apart, so the seventh field sits at y 700 - 300 = 400, still on the page.
    std::vector<fixtures::PlacedField> fields;
    for (int i = 0; i < names.size(); ++i)
        fields.push_back({FormTool::text, 0, QRectF(100, 700 - 50 * i, 200, 22), names[i]});
    return fixtures::formDocument(1, fields);
}

}  // namespace

TEST(FormFillView, KeysTypedRightAfterTabReachTheNextFieldWhileTheValueLands) {
    // Seven fields filled at a key every 25 ms (as paste tools, password managers
    // and a fast typist send them) while each value takes 400 ms to land.
    const QStringList names = {"Given", "Family", "Street", "Number", "Floor", "Postcode", "City"};
    const QByteArray form = textFields(names);
    // A reference to the engine's own entry, so assigning to it swaps the function the application
    // calls. The line below copies the original, which the wrapper calls and which is put back
    // later.
    auto& fill = CoreBridge::formEngine().setFieldValue;
    const auto real = fill;
    fill = [real](const QByteArray& pdf, const QString& name, const FieldEdit& value) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return real(pdf, name, value);
    };
    ShownForm w(form);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(fixtures::landEdits());
    // Opens the first field with the mouse; from here on, only Tab moves between fields.
    QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      w.view->pageToViewport(0, QRectF(100, 700, 200, 22)).center().toPoint());
    ASSERT_TRUE(FormViewEditing::of(w.view)->fieldEditor());

    // 47 keys at 25 ms take about 1.2 seconds, while seven values of 400 ms one after another need
    // 2.8. Most of the typing is therefore done before the earlier values have landed.
    typeInto(w.window, QStringLiteral("Maria\tN\u00FA\u00F1ez\tCalle Mayor\t12\tPiso 3\t28013\tMadrid\t"), 25);
    ASSERT_TRUE(fixtures::landEdits(60000));
    fill = real;
    QStringList values;
    const auto fields = w.savedFields();
    // Collects values in the order of the names, not in the file's field order. A missing field
    // shortens the list and fails the comparison.
    for (const QString& name : names)
        for (const FormFieldInfo& field : fields)
            if (field.name == name) values << field.value;
    EXPECT_EQ(values, (QStringList{"Maria", "N\u00FA\u00F1ez", "Calle Mayor", "12", "Piso 3", "28013", "Madrid"}));
    // A tool still on select shows that no letter was taken as a shortcut in the gap between two
    // editors.
    EXPECT_EQ(w.shown->model()->tool(), AnnotationTool::select);
    EXPECT_TRUE(w.shell.errors.isEmpty());
}

TEST(FormFillView, AValueTypedWhileItsPageTurnsIsKeptAsTheEditorCloses) {
    FormFieldDesign text = *design(FormTool::text);
    text.name = "Name";
    const QByteArray form = CoreBridge::addFormField(fixtures::makePdf(1), 0, QRectF(100, 700, 200, 22), text).pdf;
    // Slows the page turn the same way the fills are slowed above, so there is time to open an
    // editor and type while it is under way.
    auto& rotate = CoreBridge::engine().rotatePages;
    const auto real = rotate;
    rotate = [real](const QByteArray& pdf, const std::vector<uint32_t>& pages, bool clockwise) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return real(pdf, pages, clockwise);
    };
    ShownForm w(form);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(fixtures::landEdits());
    // Started before the click, so the editor opens over a page that is still upright but about to
    // turn.
    w.shown->model()->rotatePages(true);
    QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      w.view->pageToViewport(0, QRectF(100, 700, 200, 22)).center().toPoint());
    ASSERT_TRUE(FormViewEditing::of(w.view)->fieldEditor());
    // Five keys at 10 ms are done well within the 400 ms of the turn. Neither Tab nor Return
    // follows, so only the landing turn can commit the text.
    typeInto(w.window, QStringLiteral("Maria"), 10);
    ASSERT_TRUE(fixtures::landEdits());
    // Not left open over the turned page, where the field no longer is.
    EXPECT_FALSE(FormViewEditing::of(w.view)->fieldEditor());
    rotate = real;
    const auto fields = w.savedFields();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].value, "Maria");
    // Both changes have to survive: the page is turned and the name is in the saved file. Neither
    // may overwrite the other's document.
    EXPECT_EQ(w.shown->document()->pdf()->pageRotation(0), 90);
    EXPECT_TRUE(w.shell.errors.isEmpty());
}

namespace {

// Every value stays on its worker until the test lets the fills go.
struct HeldFills {
    // Copied by the member's initializer, which runs before the constructor body puts the waiting
    // function in its place.
    std::function<QByteArray(const QByteArray&, const QString&, const FieldEdit&)> real =
        CoreBridge::formEngine().setFieldValue;
    // Shared with the function below, so a fill still running on its worker has a valid flag even
    // if this object is gone.
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    HeldFills() {
        // Captures copies of the original function and of the flag instead of this object, for the
        // same reason.
        CoreBridge::formEngine().setFieldValue =
            [real = real, released = released](const QByteArray& pdf, const QString& name, const FieldEdit& value) {
                while (!*released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return real(pdf, name, value);
            };
    }
    // Opens the gate for good: waiting fills go on and later ones no longer wait.
    void release() { *released = true; }
    // Also runs when an assertion leaves the test early. The release has to come first, since
    // landEdits would otherwise wait for fills that never finish; the original function goes back
    // only after they have landed.
    ~HeldFills() {
        release();
        fixtures::landEdits();
        CoreBridge::formEngine().setFieldValue = real;
    }
};

}  // namespace

TEST(FormFillView, AnEditorOpenedWhileItsFieldsValueIsOnItsWayShowsThatValueAndBuildsOnIt) {
    struct Case {
        const char* what;
        QStringList names;
        // Typed in turns; before each later turn the open editor shows its text.
        std::vector<std::pair<QString, QString>> turns;
        QStringList saved;
        int steps;  // "Fill In Field" steps: leaving an editor without typing adds none
    };
    // In the first case "Maria" and "Maria Lopez" are two fills, and the last Tab changes nothing,
    // so there are 2 steps. In the second, "Maria", "Lopez" and "Maria Jose" make 3. End puts the
    // cursor behind the shown text, so that the typing adds to it.
    const std::vector<Case> cases = {
        {"Tab wraps to the one field",
         {"Name"},
         {{"Maria\t", "Maria"}, {QString(kEnd) + " Lopez\t", "Maria Lopez"}, {"\t", "Maria Lopez"}},
         {"Maria Lopez"},
         2},
        {"Shift-Tab comes back",
         {"Given", "Family"},
         {{"Maria\tLopez" + QString(kBacktab), "Maria"}, {QString(kEnd) + " Jose\t", "Lopez"}, {"\t", "Maria Jose"}},
         {"Maria Jose", "Lopez"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownForm w(textFields(c.names));
        ASSERT_TRUE(w.window);
        ASSERT_TRUE(fixtures::landEdits());
        {
            // Held in an inner block so that the window is still there while the fills land, and
            // the real function is back before the form is saved.
            HeldFills held;
            QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              w.view->pageToViewport(0, QRectF(100, 700, 200, 22)).center().toPoint());
            for (const auto& [keys, shown] : c.turns) {
                typeInto(w.window, keys, 25);
                // Looked up again after every turn, because Tab closes one editor and opens
                // another, even when it wraps to the same field.
                FieldEditor* editor = FormViewEditing::of(w.view)->fieldEditor();
                ASSERT_TRUE(editor);
                // No fill has landed yet, so this text can only come from the values on their way,
                // not from the document.
                EXPECT_EQ(editor->toPlainText(), shown);
            }
            // A click on the page's margin closes the last editor.
            QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              w.view->pageToViewport(0, QRectF(450, 100, 1, 1)).center().toPoint());
            EXPECT_FALSE(FormViewEditing::of(w.view)->fieldEditor());
            held.release();
            // Waits inside the block, so the steps and the saved values below are final.
            ASSERT_TRUE(fixtures::landEdits());
        }
        QStringList values;
        const auto fields = w.savedFields();
        for (const QString& name : c.names)
            for (const FormFieldInfo& field : fields)
                if (field.name == name) values << field.value;
        EXPECT_EQ(values, c.saved);
        // Counts the steps to catch a fill made from an untouched editor, which the saved values
        // alone would not show.
        EXPECT_EQ(w.shown->history()->count(), c.steps);
        EXPECT_TRUE(w.shell.errors.isEmpty());
    }
}

TEST(FormFillView, AClickOnAFieldWhoseValueIsOnItsWayOpensItWithTheValueItWillHave) {
    struct Turn {
        QString keys;  // typed in the open editor, ending with Return
        std::optional<MenuCommand> then;
        QString opens;  // what a click on the field then shows
    };
    struct Case {
        const char* what;
        std::vector<Turn> turns;
        QString saved;
        int steps;
    };
    // In the second case, undo comes while "Ada" is still held, so the click shows an empty field.
    // The bare Return then closes the editor without an edit, which leaves the redo in place, and
    // after it the click shows "Ada". That is one step in all.
    const std::vector<Case> cases = {
        {"filled", {{"Ada\r", std::nullopt, "Ada"}, {QString(kEnd) + " Lovelace\r", std::nullopt, "Ada Lovelace"}}, "Ada Lovelace", 2},
        // A fill undone before it lands does not count until it is redone.
        {"undone and redone", {{"Ada\r", MenuCommand::undo, ""}, {"\r", MenuCommand::redo, "Ada"}}, "Ada", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownForm w(textFields({"Name"}));
        ASSERT_TRUE(w.window);
        ASSERT_TRUE(fixtures::landEdits());
        const QPoint field = w.view->pageToViewport(0, QRectF(100, 700, 200, 22)).center().toPoint();
        {
            HeldFills held;
            QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier, field);
            for (const Turn& turn : c.turns) {
                typeInto(w.window, turn.keys, 25);
                // Return commits and closes the editor, so the click below has to open a new one.
                EXPECT_FALSE(FormViewEditing::of(w.view)->fieldEditor());
                // The undo or redo goes through the window's menu command while the fill is still
                // held back.
                if (turn.then) w.window->commands().action(*turn.then)->trigger();
                QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier, field);
                FieldEditor* editor = FormViewEditing::of(w.view)->fieldEditor();
                ASSERT_TRUE(editor);
                EXPECT_EQ(editor->toPlainText(), turn.opens);
            }
            // Closes the editor left by the last click. Its text is unchanged, so this adds no
            // step to the count below.
            typeInto(w.window, "\r", 25);
            held.release();
            ASSERT_TRUE(fixtures::landEdits());
        }
        const auto fields = w.savedFields();
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].value, c.saved);
        EXPECT_EQ(w.shown->history()->count(), c.steps);
    }
}

// The second click has to build on the first one's value, though that has not landed. If it read
// the document instead, it would find the box clear and tick it again.
TEST(FormFillView, ACheckboxClickedTwiceWhileItsFirstClickIsOnItsWayIsClearAgain) {
    const QRectF box(100, 700, 14, 14);
    ShownForm w(fixtures::formDocument(1, {{FormTool::checkbox, 0, box, "Agree"}}));
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(fixtures::landEdits());
    {
        HeldFills held;
        const QPoint at = w.view->pageToViewport(0, box).center().toPoint();
        QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(w.view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        held.release();
        ASSERT_TRUE(fixtures::landEdits());
    }
    const auto fields = w.savedFields();
    ASSERT_EQ(fields.size(), 1u);
    // The name of the ticked state is read from the widget, as the file decides it. The assertion
    // guards the dereference below.
    ASSERT_TRUE(fields[0].widgets.at(0).onState);
    EXPECT_NE(fields[0].value, *fields[0].widgets[0].onState);
    // Two clicks are two steps, even though the box ends as it began.
    EXPECT_EQ(w.shown->history()->count(), 2);
}
