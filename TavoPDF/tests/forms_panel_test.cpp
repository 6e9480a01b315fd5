// The form toolbar, the field panel and the field inspector, driven as the user
// would, against a stand-in engine whose fields the test gives.
#include "forms/FieldSettings.hpp"
#include "forms/FormEngine.hpp"
#include "forms/FormFieldPanel.hpp"
#include "forms/FormToolbar.hpp"
#include "forms/FormWidgets.hpp"
#include "forms/FormsModel.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/form_fixtures.hpp"
#include "ui/ThemeStore.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using Kind = FormFieldInfo::Kind;

// A shown panel over a session whose engine reports `fields` (which a test may change
// before an edit, as the engine would have).
struct PanelSession {
    std::vector<FormFieldInfo> fields;
    fixtures::FieldCalls calls;
    fixtures::Session session{fixtures::makePdf(3)};
    DocumentViewModel& model = session.model;
    FormsModel& forms = session.model.feature<FormsModel>();
    // Declared last so that it is destroyed first: the panel is built on the model, which lives in
    // the session above.
    std::unique_ptr<FormFieldPanel> panel;

    // prepare: changes to the engine before the panel first reads the document.
    explicit PanelSession(std::vector<FormFieldInfo> given,
                          const std::function<void(CoreBridge::FormEngine&)>& prepare = {})
        : fields(std::move(given)) {
        // The order matters: prepare() overrides parts of the fake, so the fake goes in first. The
        // other way round it could overwrite what the test prepared.
        fixtures::fakeFields(session, &fields, calls);
        if (prepare) prepare(CoreBridge::formEngine());
        panel = std::make_unique<FormFieldPanel>(model);
        panel->resize(260, 700);
        panel->show();
        // Typing goes by keyboard focus, which Qt gives to widgets of the active window, so the
        // panel must be active before a test types.
        QApplication::setActiveWindow(panel.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        settle();
    }
    // Lets the panel rebuild after the model's changes, and again once the fields
    // of a version its rebuild made (committing the inspector) have been read.
    void settle() {
        QTest::qWait(1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return forms.formRead(); }));
        QTest::qWait(1);
        // What the rebuild committed lands, and its version's fields are read.
        fixtures::landEdits();
        EXPECT_TRUE(QTest::qWaitFor([&] { return forms.formRead(); }));
    }
    // Gives the inspector as it is after the rebuild. Selecting another widget may replace it, so
    // tests that change the selection ask the panel for it again.
    FieldSettings* select(const FieldRef& ref) {
        forms.setSelectedField(ref);
        settle();
        return panel->inspector();
    }
    QString lastUndo() const { return session.undo.undoText(); }
    // The old text is selected first so that the keys replace it. Nothing is committed here: that
    // takes Return or another step from the test, which lets a test leave a name pending.
    void type(QWidget* box, const QString& text) {
        box->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(box)) line->selectAll();
        if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) plain->selectAll();
        QTest::keyClicks(box, text);
    }
    // Presses near the left edge because a check box reacts on its box and label, which may not
    // reach the middle of a wide control. A null control is recorded as a failure, but gtest's
    // ASSERT leaves just this function, and the calling test goes on.
    void click(QWidget* control) {
        ASSERT_TRUE(control);
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(5, control->height() / 2));
    }
};

// Two options, so a box that also offers None has three entries. Page and tab index both start at
// 0; a test that needs other places changes the widget itself.
FormFieldInfo choice(const QString& name, bool dropdown, bool multiSelect = false) {
    FormFieldInfo f = fixtures::field(name, Kind::choice, {{0, {10, 10, 140, 22}, 0}});
    f.options = {"Red", "Green"};
    f.dropdown = dropdown;
    f.multiSelect = multiSelect;
    return f;
}

}  // namespace

TEST(FormToolbar, HighlightFollowsTheToolAndIconsFollowTheTextSize) {
    fixtures::Session session(fixtures::makePdf(1));
    FormToolbar toolbar(session.model, true);
    EXPECT_TRUE(toolbar.highlighted(FormTool::select));
    toolbar.toolButton(FormTool::checkbox)->click();
    EXPECT_EQ(session.model.feature<FormsModel>().formTool(), FormTool::checkbox);
    EXPECT_TRUE(toolbar.highlighted(FormTool::checkbox));
    EXPECT_FALSE(toolbar.highlighted(FormTool::select));
    EXPECT_EQ(toolbar.toolButton(FormTool::radio)->toolTip(), "Radio Button (R)");
    EXPECT_EQ(FormToolbar::iconFrame(TextSize::small), QSize(25, 22));
    EXPECT_EQ(FormToolbar::iconFrame(TextSize::medium), QSize(28, 24));
    EXPECT_EQ(FormToolbar::iconFrame(TextSize::large), QSize(32, 28));
    EXPECT_EQ(FormToolbar::iconFrame(TextSize::xlarge), QSize(36, 31));
    EXPECT_EQ(toolbar.doneButton()->toolTip(), "Leave Form mode");
    // The second argument decides whether there is a Done button. Without it doneButton() is null,
    // so callers must check.
    EXPECT_FALSE(FormToolbar(session.model, false).doneButton());
}

TEST(FormFieldPanel, EmptyStateOffersDetectFieldsAndTheNote) {
    PanelSession s({});
    const QStringList texts = s.panel->shownTexts();
    EXPECT_TRUE(texts.contains("No Fields Yet"));
    EXPECT_TRUE(texts.contains("Detect Fields"));
    EXPECT_FALSE(texts.contains("Made with the form builder"));
    // The hook is replaced after the panel is up and is looked up when detection runs, so this
    // version answers the click.
    CoreBridge::formEngine().detectFormFields = [](const QByteArray&, const std::vector<uint32_t>&) {
        return std::vector<CoreBridge::DetectedField>{};
    };
    s.panel->button("Detect Fields")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.forms.formNote().has_value(); }, 5000));
    s.settle();
    EXPECT_TRUE(s.panel->shownTexts().last().startsWith("No new fields found."));
}

TEST(FormFieldPanel, SectionsByPageWithArrowsThatMoveInTabOrder) {
    // Page indices count from zero, so 2 is headed Page 3. Pick keeps tab index 0 and Many gets 2,
    // which puts both after Size's second button, also at 0 but listed earlier.
    FormFieldInfo pick = choice("Pick", true);
    FormFieldInfo many = choice("Many", false);
    pick.widgets[0].page = 2;
    many.widgets[0].page = 2;
    many.widgets[0].tabIndex = 2;
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 700, 10, 10}, 0}}),
                    fixtures::field("B", Kind::text, {{0, {0, 600, 10, 10}, 1}}),
                    fixtures::field("Size", Kind::radio, {{0, {0, 500, 10, 10}, 2}, {2, {0, 0, 10, 10}, 0}}), pick,
                    many});
    const QStringList texts = s.panel->shownTexts();
    EXPECT_TRUE(texts.contains("Page 1"));
    EXPECT_FALSE(texts.contains("Page 2"));
    EXPECT_TRUE(texts.contains("Page 3"));
    EXPECT_TRUE(texts.contains("Dropdown"));
    EXPECT_TRUE(texts.contains("List"));
    // Rows stand for widgets, not fields: Size has a button on page 1 and one on page 3, so its
    // kind is shown twice.
    EXPECT_EQ(texts.count("Radio buttons"), 2);

    EXPECT_FALSE(s.panel->button("Move A earlier")->isEnabled());
    EXPECT_TRUE(s.panel->button("Move A later")->isEnabled());
    EXPECT_TRUE(s.panel->button("Move B earlier")->isEnabled());
    // Without a number button() gives the first match, which is the row on page 1. Size is last of
    // A, B, Size there, so it can't go later.
    EXPECT_FALSE(s.panel->button("Move Size later")->isEnabled());
    s.panel->button("Move B earlier")->click();
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations, QStringList{"tabs 0: B/0 A/0 Size/0"});
    // Index 1 is the second such button, that of page 3. Pick and Many have their tops at 10 + 22
    // = 32 and Size at 10, so Size goes last. Pick and Many lie in the same place and keep their
    // order.
    s.panel->button("Order by Rows", 1)->click();
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations.last(), "tabs 2: Pick/0 Many/0 Size/1");
}

TEST(FormFieldPanel, ARowSelectsItsWidgetAndTheListReturnsWhenItGoes) {
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 700, 10, 10}, 0}})});
    s.forms.setFormTool(FormTool::checkbox);
    QTest::mouseClick(s.panel->row({"A", 0}), Qt::LeftButton);
    fixtures::landEdits();
    s.settle();
    EXPECT_EQ(s.forms.formTool(), FormTool::select);
    ASSERT_TRUE(s.panel->inspector());
    EXPECT_EQ(s.panel->inspector()->ref(), (FieldRef{"A", 0}));
    // The engine would report no fields after the deletion, so the list is emptied before the edit
    // that makes the panel read again.
    s.fields.clear();
    // The button has the focus when its own press takes the inspector away; the panel must get
    // back to its list from there.
    s.panel->inspector()->control("Delete Field")->setFocus();
    static_cast<QPushButton*>(s.panel->inspector()->control("Delete Field"))->click();
    fixtures::landEdits();
    s.settle();
    EXPECT_EQ(s.lastUndo(), "Delete Field");
    EXPECT_FALSE(s.panel->inspector());
    EXPECT_TRUE(s.panel->shownTexts().contains("No Fields Yet"));
}

TEST(FormFieldPanel, DetectingShowsTheSpinnerAndDisablesTheButton) {
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 700, 10, 10}, 0}})});
    // Holds the background run in the engine until the test has looked at the busy state. It is
    // atomic because two threads use it.
    std::atomic<bool> release = false;
    CoreBridge::formEngine().detectFormFields = [&](const QByteArray&, const std::vector<uint32_t>&) {
        while (!release) QThread::msleep(2);
        return std::vector<CoreBridge::DetectedField>{};
    };
    s.forms.detectFields();
    s.settle();
    QAbstractButton* busy = s.panel->button("Detect Fields");
    EXPECT_FALSE(busy->isEnabled());
    EXPECT_TRUE(s.panel->shownTexts().contains("Looking for Fields…"));
    // The checks above don't stop the test when they fail, so this line is still reached and the
    // worker can end before release goes out of scope.
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.forms.detectingFields(); }, 5000));
    s.settle();
    EXPECT_TRUE(s.panel->button("Detect Fields")->isEnabled());
}

TEST(FormFieldPanel, BuiltFormsOfferTheBuilderAndResponses) {
    // The form description has to be there at the panel's first read, so it is passed as prepare
    // and not set afterwards.
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 700, 10, 10}, 0}})}, [](CoreBridge::FormEngine& e) {
        e.formSpec = [](const QByteArray&) { return std::optional(CoreBridge::FormSpec{612, 792, {}}); };
    });
    s.panel->button("Collect Responses…")->click();
    EXPECT_TRUE(s.model.showResponses());
    s.panel->button("Edit in Form Builder…")->click();
    EXPECT_TRUE(s.model.showFormBuilder());
    EXPECT_EQ(FormFieldPanel::numberWidth(TextSize::medium), 16);
    EXPECT_EQ(FormFieldPanel::symbolWidth(TextSize::medium), 18);
    EXPECT_EQ(FormFieldPanel::numberWidth(TextSize::xlarge), 21);
    EXPECT_EQ(FormFieldPanel::symbolWidth(TextSize::xlarge), 23);
}

// The fields of a real tax form share one long start and differ at the end; each
// row still shows which field it is, and says the whole name on hover and to
// assistive technology.
TEST(FormFieldPanel, NamesSharingALongStartKeepTheEndThatDiffers) {
    std::vector<FormFieldInfo> fields;
    // The numbers run 4, 8 and on to 48, so the names agree up to the last part and differ there.
    for (int i = 1; i <= 12; ++i)
        fields.push_back(fixtures::field(QStringLiteral("topmostSubform[0].Page1[0].p1-t%1[0]").arg(i * 4), Kind::text,
                                         {{0, {72, 700.0 - 20 * i, 200, 14}, i - 1}}));
    PanelSession s(fields);
    QSet<QString> seen;
    for (const FormFieldInfo& field : fields) {
        const QString end = field.name.section(u'.', -1);
        QWidget* row = s.panel->row({field.name, 0});
        ASSERT_TRUE(row) << field.name.toStdString();
        EXPECT_EQ(row->toolTip().toStdString(), field.name.toStdString());
        EXPECT_EQ(row->accessibleName().toStdString(), field.name.toStdString());
        QLabel* name = nullptr;
        // Looks for the label whose text ends with the last part, such as p1-t4[0]; finding none
        // means the end was cut off.
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->text().endsWith(end)) name = label;
        ASSERT_TRUE(name) << field.name.toStdString();
        // The text must fit as measured, or the label would clip the very end the row is meant to
        // keep.
        EXPECT_LE(QFontMetricsF(name->font()).horizontalAdvance(name->text()), name->width())
            << name->text().toStdString();
        EXPECT_NE(name->text().toStdString(), field.name.toStdString());
        seen.insert(name->text());
    }
    // Equal texts would collapse in the set, so twelve entries mean twelve rows that can be told
    // apart.
    EXPECT_EQ(seen.size(), qsizetype(fields.size()));
}

// Where a name too long for its room is cut: the end that tells it apart stays.
TEST(FormFieldPanel, ElidedFieldNamesKeepTheirEnd) {
    const QFontMetricsF m(ThemeStore::shared().font(12.5));
    const QString name = QStringLiteral("topmostSubform[0].Page1[0].p1-t46[0]");
    const QString e(QChar(0x2026));
    // Widths are measured from the expected text, so the cases don't depend on the font's real
    // sizes. Exactly enough room shows …Page1[0].p1-t46[0]; one unit less drops to the next dot
    // and shows …p1-t46[0].
    struct Case {
        QString name;
        double width;
        QString shown;  // empty: checked by its shape below
    } cases[] = {
        {name, m.horizontalAdvance(name), name},
        {name, m.horizontalAdvance(e + "Page1[0].p1-t46[0]"), e + "Page1[0].p1-t46[0]"},
        {name, m.horizontalAdvance(e + "Page1[0].p1-t46[0]") - 1, e + "p1-t46[0]"},
        {name, m.horizontalAdvance(e + "p1-t46[0]") - 1, {}},
        {QStringLiteral("householdMember2Answer1"), m.horizontalAdvance("householdMember"), {}},
    };
    for (const Case& c : cases) {
        const QString shown = Forms::elidedFieldName(c.name, m, c.width);
        EXPECT_LE(m.horizontalAdvance(shown), c.width) << shown.toStdString();
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(shown.toStdString(), c.shown.toStdString());
            continue;
        }
        // Too narrow for the last part: its end stays; a name without dots keeps
        // both its start and its end.
        ASSERT_TRUE(shown.contains(e)) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(c.name.right(3))) << shown.toStdString();
        // Both ways are checked: a name with dots loses its start, while householdMember2Answer1
        // keeps its first three letters as well as its last three.
        EXPECT_EQ(shown.startsWith(c.name.left(3)), !c.name.contains(u'.')) << shown.toStdString();
    }
}

TEST(FieldSettings, ShowsWhatEachKindHas) {
    FormFieldInfo push = fixtures::field("Go", Kind::pushButton, {{0, {0, 0, 50, 20}, 1}});
    PanelSession s({fixtures::field("Name", Kind::text, {{0, {0, 0, 50, 20}, 0}}),
                    fixtures::field("Size", Kind::radio, {{0, {0, 30, 14, 14}, 2}, {0, {20, 30, 14, 14}, 3},
                                                          {0, {40, 30, 14, 14}, 4}}),
                    fixtures::field("Solo", Kind::radio, {{0, {0, 60, 14, 14}, 5}}),
                    fixtures::field("Sign", Kind::signature, {{0, {0, 90, 100, 30}, 6}}), push});
    EXPECT_EQ(s.select({"Name", 0})->shownTexts(),
              (QStringList{"Text field", "Field name", "Identifies the field; it isn't shown on the page.",
                           "In the field", "Required", "Read-only", "Several lines", "Text size", "Border",
                           "Delete Field", "Drag the field to move it, or a handle to resize it."}));
    // Widget index 1 is shown as button 2, counted from one. With three buttons the group can also
    // go whole; Solo below has one, so a single Delete Field is enough.
    const QStringList radio = s.select({"Size", 1})->shownTexts();
    EXPECT_EQ(radio.first(), "Radio button 2 of 3");
    for (const char* text : {"Group name", "This button's value", "Delete This Button", "Delete Whole Group",
                             "Radio buttons with the same group name work together: placing one while another is "
                             "selected adds it to that group."})
        EXPECT_TRUE(radio.contains(text)) << text;
    const QStringList solo = s.select({"Solo", 0})->shownTexts();
    EXPECT_TRUE(solo.contains("Delete Field"));
    EXPECT_FALSE(solo.contains("Delete Whole Group"));
    FieldSettings* sign = s.select({"Sign", 0});
    EXPECT_FALSE(sign->control("Required"));
    EXPECT_FALSE(sign->control("Read-only"));
    EXPECT_TRUE(sign->control("Border"));
    FieldSettings* button = s.select({"Go", 0});
    EXPECT_TRUE(button->control("Required") && button->control("Read-only") && button->control("Border"));
    EXPECT_FALSE(button->contentsBox());
}

TEST(FieldSettings, RenamingNamesTheLastPartAndSkipsBlanksAndTheSameName) {
    PanelSession s({fixtures::field("Client.Address", Kind::text, {{0, {0, 0, 50, 20}, 0}})});
    FieldSettings* inspector = s.select({"Client.Address", 0});
    // The box shows the last part of Client.Address. Client stays out of it and is put back when
    // the rename is made.
    EXPECT_EQ(inspector->nameBox()->text(), "Address");
    // Trimming gives the same name again, so Return makes no undo entry.
    s.type(inspector->nameBox(), " Address ");
    QTest::keyClick(inspector->nameBox(), Qt::Key_Return);
    fixtures::landEdits();
    EXPECT_EQ(s.session.undo.count(), 0);
    s.type(inspector->nameBox(), "Street ");
    // The engine would report the new full name once the edit lands, so the test changes it before
    // Return. Otherwise the panel would look for Client.Street in a form that doesn't have it.
    s.fields[0].name = "Client.Street";
    QTest::keyClick(inspector->nameBox(), Qt::Key_Return);
    fixtures::landEdits();
    EXPECT_EQ(s.lastUndo(), "Rename Field");
    EXPECT_EQ(s.calls.designs.back().name, "Street");
    EXPECT_EQ(s.forms.selectedField(), (FieldRef{"Client.Street", 0}));
    s.settle();
    EXPECT_EQ(s.panel->inspector()->ref(), (FieldRef{"Client.Street", 0}));
}

TEST(FieldSettings, ARefusedRenameReloadsTheNameSoLaterChangesDontCarryIt) {
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 0, 50, 20}, 0}})});
    // Kept so that names other than Taken still reach the fake, which logs the designs the test
    // looks at.
    auto update = CoreBridge::formEngine().updateFormField;
    CoreBridge::formEngine().updateFormField = [&](const QByteArray& pdf, const QString& name, uint32_t widget,
                                                    const CoreBridge::FieldDesign& d) {
        if (d.name == "Taken") throw fixtures::EngineFailure();
        return update(pdf, name, widget, d);
    };
    FieldSettings* inspector = s.select({"A", 0});
    s.type(inspector->nameBox(), "Taken");
    QTest::keyClick(inspector->nameBox(), Qt::Key_Return);
    fixtures::landEdits();
    ASSERT_EQ(s.session.errors.size(), 1);
    EXPECT_TRUE(s.session.errors[0].startsWith("Rename Field didn't work. "));
    EXPECT_EQ(inspector->nameBox()->text(), "A");
    // A toggle sends the whole design, name included. Had the box kept Taken, this change would be
    // refused as well.
    s.click(inspector->control("Required"));
    fixtures::landEdits();
    EXPECT_EQ(s.lastUndo(), "Change Field");
    EXPECT_EQ(s.calls.designs.back().name, "A");
    EXPECT_TRUE(s.calls.designs.back().required);
}

TEST(FieldSettings, AToggleCarriesThePendingNameInOneChange) {
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 0, 50, 20}, 0}})});
    FieldSettings* inspector = s.select({"A", 0});
    // No Return follows, so the name is still pending when the toggle is pressed. Two edits would
    // make the undo count 2; the one entry carries both B and the read-only flag.
    s.type(inspector->nameBox(), "B");
    s.fields[0].name = "B";
    s.click(inspector->control("Read-only"));
    fixtures::landEdits();
    EXPECT_EQ(s.session.undo.count(), 1);
    EXPECT_EQ(s.lastUndo(), "Change Field");
    EXPECT_EQ(s.calls.designs.back().name, "B");
    EXPECT_TRUE(s.calls.designs.back().readOnly);
    EXPECT_EQ(s.forms.selectedField(), (FieldRef{"B", 0}));
}

TEST(FieldSettings, ExportValuesAreSentAsTyped) {
    PanelSession s({fixtures::field("Agree", Kind::checkbox, {{0, {0, 0, 14, 14}, 0}})});
    FieldSettings* inspector = s.select({"Agree", 0});
    EXPECT_EQ(inspector->exportValueBox()->text(), "On0");
    // Unlike a field name, an export value keeps the blanks at both ends.
    s.type(inspector->exportValueBox(), " yes ");
    QTest::keyClick(inspector->exportValueBox(), Qt::Key_Return);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.designs.back().exportValue, " yes ");
    EXPECT_EQ(s.lastUndo(), "Change Field");
}

TEST(FieldSettings, ChoicesAreReadLineByLineAndUpdatedOnRequest) {
    PanelSession s({choice("Colour", true)});
    FieldSettings* inspector = s.select({"Colour", 0});
    auto* update = static_cast<QPushButton*>(inspector->control("Update Choices"));
    EXPECT_FALSE(update->isEnabled());
    inspector->optionsBox()->setFocus();
    inspector->optionsBox()->selectAll();
    // The empty line goes, the blanks around Green go, and the second Red stays, since duplicates
    // aren't merged.
    inspector->optionsBox()->insertPlainText("Red\n\n  Green  \nRed");
    EXPECT_EQ(inspector->optionLines(), (QStringList{"Red", "Green", "Red"}));
    EXPECT_TRUE(update->isEnabled());
    // Blank lines give no choices, and the button won't store an empty list. design() goes on
    // giving the stored Red and Green while the text is like this.
    inspector->optionsBox()->setPlainText(" \n ");
    EXPECT_FALSE(update->isEnabled());
    EXPECT_EQ(inspector->design().options, (QStringList{"Red", "Green"}));
    // U+2028 separates lines too, so the text reads as Blue and Gold.
    inspector->optionsBox()->setPlainText("Blue\u2028Gold");
    update->click();
    fixtures::landEdits();
    EXPECT_EQ(s.lastUndo(), "Change Choices");
    EXPECT_EQ(s.calls.designs.back().options, (QStringList{"Blue", "Gold"}));
    EXPECT_EQ(FieldSettings::choicesHeight(TextSize::xlarge), 125);
    EXPECT_EQ(FieldSettings::choicesHeight(TextSize::small), 86);
}

TEST(FieldSettings, ContentsAreFilledInWhenAnotherWidgetIsSelected) {
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 0, 50, 20}, 0}}),
                    fixtures::field("B", Kind::text, {{0, {0, 40, 50, 20}, 1}})});
    FieldSettings* inspector = s.select({"A", 0});
    s.type(inspector->contentsBox(), "typed");
    // The change of selection itself commits what was typed. The fill must go to A without pulling
    // the selection back from B.
    s.forms.setSelectedField(FieldRef{"B", 0});
    fixtures::landEdits();
    s.settle();
    EXPECT_EQ(s.lastUndo(), "Fill In Field");
    EXPECT_EQ(s.calls.values.back(), FieldEdit::textValue("typed"));
    EXPECT_EQ(s.forms.selectedField(), (FieldRef{"B", 0}));
    EXPECT_EQ(s.panel->inspector()->ref(), (FieldRef{"B", 0}));
}

TEST(FieldSettings, AllFieldsCommitsWithoutSelectingAgain) {
    PanelSession s({fixtures::field("A", Kind::text, {{0, {0, 0, 50, 20}, 0}})});
    FieldSettings* inspector = s.select({"A", 0});
    s.type(inspector->nameBox(), "Renamed");
    s.fields[0].name = "Renamed";
    // Going back to the list commits the pending name. A rename made with Return takes the
    // selection with it; here that would open the inspector again, so the selection stays cleared.
    static_cast<QToolButton*>(inspector->control("All fields"))->click();
    fixtures::landEdits();
    s.settle();
    EXPECT_EQ(s.lastUndo(), "Rename Field");
    EXPECT_EQ(s.forms.selectedField(), std::nullopt);
    EXPECT_FALSE(s.panel->inspector());
}

TEST(FieldSettings, ContentsControlsByKind) {
    FormFieldInfo box = fixtures::field("Box", Kind::checkbox, {{0, {0, 0, 14, 14}, 0}});
    box.value = "Off";
    FormFieldInfo bare = fixtures::field("Bare", Kind::checkbox, {{0, {0, 20, 14, 14}, 1}});
    FormFieldInfo radio = fixtures::field("R", Kind::radio, {{0, {0, 40, 14, 14}, 2}});
    radio.widgets[0].onState.reset();
    // A box with an option is ticked with it, here Yes2. Bare has no options and is ticked with
    // Yes.
    box.options = {"Yes2"};
    FormFieldInfo single = choice("Single", false);
    single.fontSize = 12;
    PanelSession s({box, bare, radio, single, choice("Several", false, true)});

    auto* checked = static_cast<QCheckBox*>(s.select({"Box", 0})->control("Checked"));
    EXPECT_FALSE(checked->isChecked());
    s.click(checked);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.values.back(), FieldEdit::option("Yes2"));
    s.click(s.select({"Bare", 0})->control("Checked"));
    fixtures::landEdits();
    EXPECT_EQ(s.calls.values.back(), FieldEdit::option("Yes"));

    // R's button has no on state to store, so it can't be chosen here. Several allows more than
    // one choice, which a single Chosen box can't show.
    EXPECT_FALSE(s.select({"R", 0})->control("This button is chosen"));
    EXPECT_FALSE(s.select({"Several", 0})->control("Chosen"));

    auto* chosen = static_cast<QComboBox*>(s.select({"Single", 0})->control("Chosen"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->itemText(0), "None");
    // The entries are None, Red and Green; None is stored as an empty option.
    EXPECT_EQ(chosen->count(), 3);
    // Emits the signal a user's pick would send; the call by itself doesn't change the box's
    // current entry.
    chosen->activated(0);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.values.back(), FieldEdit::option(""));

    auto* sizes = static_cast<QComboBox*>(s.panel->inspector()->control("Text size"));
    QStringList entries;
    for (int i = 0; i < sizes->count(); ++i) entries << sizes->itemText(i);
    EXPECT_EQ(entries, (QStringList{"Fit to box", "8 pt", "9 pt", "10 pt", "11 pt", "12 pt", "14 pt", "16 pt", "18 pt",
                                    "24 pt"}));
    // Fit to box is the first entry and is stored as size 0.
    sizes->activated(0);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.designs.back().fontSize, 0.0f);
}

TEST(FieldSettings, TheStyleDecidesWhichToggleShowsOnceStored) {
    PanelSession s({choice("Pick", true)});
    FieldSettings* inspector = s.select({"Pick", 0});
    EXPECT_TRUE(inspector->control("Allow typing other values"));
    EXPECT_FALSE(inspector->control("Allow choosing several"));
    s.fields[0].dropdown = false;
    s.click(inspector->control("List"));
    fixtures::landEdits();
    EXPECT_FALSE(s.calls.designs.back().dropdown);
    // The toggles follow the stored field and not the click, so they are looked at after the new
    // version has been read. The inspector stays the same object through this.
    s.settle();
    EXPECT_FALSE(inspector->control("Allow typing other values"));
    EXPECT_TRUE(inspector->control("Allow choosing several"));
}
