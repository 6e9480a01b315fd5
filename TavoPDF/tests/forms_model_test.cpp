// Form values, the bridge's form conversions and the session model's form design
// operations: looking fields up, adding, changing, deleting, tab order, detection.
#include "forms/FormEngine.hpp"
#include "forms/FormsModel.hpp"
#include "session/CoreBridge.hpp"
#include "support/form_fixtures.hpp"
#include "window/NavigationModel.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kind = FormFieldInfo::Kind;

// A session whose engine reports `fields` and records field edits.
struct FieldSession {
    // The engine is given the address of this vector. Members are built in order and destroyed in
    // reverse, so standing before the session lets it outlive the session.
    std::vector<FormFieldInfo> fields;
    fixtures::FieldCalls calls;
    fixtures::Session session{fixtures::makePdf(3)};
    FormsModel& model = session.model.feature<FormsModel>();

    explicit FieldSession(std::vector<FormFieldInfo> given) : fields(std::move(given)) {
        fixtures::fakeFields(session, &fields, calls);
    }
    QString lastUndo() const { return session.undo.undoText(); }
};

// Reduces the entries to field names in their order. Widget indices are dropped, so a field with
// two widgets on one page would appear twice.
QStringList names(const std::vector<FormsModel::TabEntry>& entries) {
    QStringList out;
    for (const auto& entry : entries) out << entry.ref.name;
    return out;
}

}  // namespace

// Keys match in lower case alone: 'l' is the list tool and 'L' is nothing. Tool names are just as
// strict, so "radio" is found and "Radio" isn't.
TEST(FormValues, ToolsHaveKeysTitlesAndDesigns) {
    EXPECT_EQ(titleWithKey(FormTool::text), "Text Field (T)");
    EXPECT_EQ(titleWithKey(FormTool::signature), "Signature Field (S)");
    EXPECT_EQ(formToolForKey(u'l'), FormTool::list);
    EXPECT_EQ(formToolForKey(u'L'), std::nullopt);
    EXPECT_EQ(formTool("radio"), FormTool::radio);
    EXPECT_EQ(formTool("Radio"), std::nullopt);
    EXPECT_FALSE(design(FormTool::select));
    const FormFieldDesign list = *design(FormTool::list);
    EXPECT_EQ(list.kind, Kind::choice);
    EXPECT_FALSE(list.dropdown);
    EXPECT_EQ(list.options, (QStringList{"Option 1", "Option 2", "Option 3"}));
    EXPECT_TRUE(list.bordered);
    EXPECT_TRUE(design(FormTool::text)->dropdown);
    EXPECT_EQ(defaultSize(FormTool::list), QSizeF(140, 66));
}

// The widget index picks the on state: 1 gives "On1". An index past the end (5 of 2) or below zero
// (-1) gives an empty export value instead of failing.
TEST(FormValues, DesignOfAWidgetTakesItsOnStateAndOnlyAChoiceFieldsOptions) {
    FormFieldInfo box = fixtures::field("Agree", Kind::checkbox, {{0, {0, 0, 14, 14}, 0}, {0, {20, 0, 14, 14}, 1}});
    box.options = {"On0", "On1"};
    box.fontSize = 9;
    EXPECT_EQ(FormFieldDesign::of(box, 1).exportValue, "On1");
    // A checkbox's options hold its on states, not choices, so they mustn't reach the design's
    // choice list.
    EXPECT_TRUE(FormFieldDesign::of(box, 1).options.isEmpty());
    EXPECT_EQ(FormFieldDesign::of(box, 5).exportValue, "");
    EXPECT_EQ(FormFieldDesign::of(box, -1).exportValue, "");
    EXPECT_EQ(CoreBridge::core(FormFieldDesign::of(box, 0)).fontSize, 9.0f);
}

// The no-break space U+00A0 and the ideographic space U+3000 count as blanks along with space and
// tab; a line feed doesn't.
TEST(FormValues, BlanksAreTrimmedButNotLineBreaks) {
    EXPECT_EQ(trimmedBlanks(QString::fromUtf8(" \t\u00a0Name\u3000 ")), "Name");
    EXPECT_EQ(trimmedBlanks("\nName\n"), "\nName\n");
    // Splitting at the dots gives a, empty, b, empty. The empty parts are dropped, so doubled and
    // trailing dots add no level to a name.
    EXPECT_EQ(nameParts("a..b."), (QStringList{"a", "b"}));
}

// A width of -20 from x = 50 spans 30 to 50, so the rectangle crosses as left 30 and width 20.
TEST(FormBridge, RectanglesCrossWithTheirEdgesInOrder) {
    EXPECT_EQ(CoreBridge::rect(QRectF(50, 40, -20, 10)), (CoreBridge::Rect{30, 40, 20, 10}));
}

// Callers count in qint64 and the engine in uint32_t. A bare cast would turn -1 into 4294967295
// and 4294967296 into 0, so the bridge has to check first and name the refused index in its error.
TEST(FormBridge, IndicesOutsideTheEnginesRangeAreRefusedBeforeAnyCall) {
    FieldSession s({});
    const QByteArray pdf = s.session.document->data();
    const struct {
        std::function<void()> call;
        // The index the error must carry. Where two are out of range, as in the detection case
        // with -6 and -7, the first is expected.
        qint64 index;
    } cases[] = {
        {[&] { CoreBridge::addFormField(pdf, -1, {}, {}); }, -1},
        {[&] { CoreBridge::updateFormField(pdf, "a", 4294967296, {}); }, 4294967296},
        {[&] { CoreBridge::deleteFormField(pdf, "a", -2); }, -2},
        {[&] { CoreBridge::setFormFieldRect(pdf, "a", -3, {}); }, -3},
        {[&] { CoreBridge::setTabOrder({{"a", 0}, {"b", -4}}, 0, pdf); }, -4},
        {[&] { CoreBridge::setTabOrder({}, -5, pdf); }, -5},
        {[&] { CoreBridge::detectFormFields(pdf, {0, -6, -7}); }, -6},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.index;
        } catch (const CoreBridgeError& e) {
            EXPECT_EQ(e.index(), c.index);
        }
    }
    EXPECT_TRUE(s.calls.operations.isEmpty());
}

// No fake is installed here: a document is built and read back by the engine itself. The two
// buttons named Size share one field, so three placed widgets come back as two fields.
TEST(FormBridge, FieldsReadFromARealFormWithTheirWidgets) {
    const QByteArray pdf = fixtures::formDocument(
        2, {{FormTool::text, 1, {72, 600, 160, 22}, "Name"}, {FormTool::radio, 0, {72, 500, 14, 14}, "Size"},
            {FormTool::radio, 0, {100, 500, 14, 14}, "Size"}});
    const auto fields = CoreBridge::formFields(pdf);
    ASSERT_EQ(fields.size(), 2u);
    const auto& name = fields[0].name == "Name" ? fields[0] : fields[1];
    const auto& size = fields[0].name == "Size" ? fields[0] : fields[1];
    EXPECT_EQ(name.kind, Kind::text);
    ASSERT_EQ(name.widgets.size(), 1u);
    EXPECT_EQ(name.widgets[0].page, 1);
    EXPECT_EQ(name.widgets[0].rect, QRectF(72, 600, 160, 22));
    EXPECT_EQ(size.kind, Kind::radio);
    ASSERT_EQ(size.widgets.size(), 2u);
    EXPECT_TRUE(size.widgets[1].onState);
}

TEST(FormModel, FieldsAreReadOncePerVersionOfTheBytes) {
    fixtures::Session session(fixtures::formDocument(1, {{FormTool::text, 0, {72, 600, 160, 22}, "Name"}}));
    int reads = 0;
    // The hook is copied before it is replaced, because a wrapper that called
    // formEngine().formFields would call itself without end.
    auto real = CoreBridge::formEngine().formFields;
    CoreBridge::formEngine().formFields = [&](const QByteArray& pdf) {
        ++reads;
        return real(pdf);
    };
    FormsModel& forms = session.model.feature<FormsModel>();
    ASSERT_EQ(forms.formFields().size(), 1u);
    forms.formFields();
    EXPECT_EQ(reads, 1);
    // The edit makes new bytes once it has landed, which sends the next formFields() to the
    // engine: one read for the first version and one for the filled-in version, 2 together.
    forms.setField(forms.formFields()[0], FieldEdit::textValue("Ada"));
    fixtures::landEdits();
    EXPECT_EQ(forms.formFields()[0].value, "Ada");
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(session.undo.undoText(), "Fill In Field");
}

// A throwing read is kept like a successful one. Without that, the second call would go to the
// failing engine again and reads would be 2.
TEST(FormModel, AFailedReadIsNoFormUntilTheBytesChange) {
    FieldSession s({});
    int reads = 0;
    CoreBridge::formEngine().formFields = [&](const QByteArray&) -> std::vector<FormFieldInfo> {
        ++reads;
        throw fixtures::EngineFailure();
    };
    EXPECT_TRUE(s.model.formFields().empty());
    EXPECT_TRUE(s.model.formFields().empty());
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(s.session.errors.isEmpty());
}

TEST(FormModel, HitTestPrefersLaterFieldsAndLaterWidgetsWithTwoPointsOfSlack) {
    FieldSession s({fixtures::field("A", Kind::text, {{0, {100, 100, 50, 20}, 0}}),
                    fixtures::field("B", Kind::radio, {{0, {120, 105, 14, 14}, 1}, {0, {125, 105, 14, 14}, 2}}),
                    fixtures::field("C", Kind::text, {{1, {100, 100, 50, 20}, 0}})});
    // The point lies in A (x 100 to 150), in B's first button (120 to 134) and in its second (125
    // to 139). B comes after A and button 1 after button 0, so B/1 wins.
    EXPECT_EQ(s.model.designHit({130, 110}, 0), (FieldRef{"B", 1}));
    EXPECT_EQ(s.model.designHit({101, 101}, 0), (FieldRef{"A", 0}));
    // Two points of slack move A's left edge from 100 to 98, so 98.5 is a hit and 97.5 below is a
    // miss.
    EXPECT_EQ(s.model.designHit({98.5, 100}, 0), (FieldRef{"A", 0}));
    EXPECT_EQ(s.model.designHit({97.5, 100}, 0), std::nullopt);
    EXPECT_EQ(s.model.designHit({101, 101}, 1), (FieldRef{"C", 0}));
    EXPECT_EQ(s.model.designHit({101, 101}, 2), std::nullopt);
    // Filling in takes the first field and no slack.
    EXPECT_EQ(s.model.formWidget({130, 110}, 0)->field.name, "A");
    // 99 is one point left of A, close enough for designHit but outside the bare rectangle used
    // for filling in.
    EXPECT_FALSE(s.model.formWidget({99, 101}, 0));
}

TEST(FormModel, AddingNamesSelectsAndReportsBadPages) {
    FieldSession s({fixtures::field("Size", Kind::radio, {{0, {10, 10, 14, 14}, 0}}),
                    fixtures::field("Name", Kind::text, {{0, {10, 50, 100, 20}, 1}})});
    // With nothing selected the design goes out unnamed. The engine picks the name, and the model
    // selects the widget it reports back, here Field 1.
    s.model.addField(FormTool::text, QRectF(50, 279, 160, 22), 0);
    fixtures::landEdits();
    EXPECT_EQ(s.lastUndo(), "Add Text Field");
    EXPECT_EQ(s.model.selectedField(), (FieldRef{"Field 1", 0}));
    EXPECT_EQ(s.calls.rects.back(), (CoreBridge::Rect{50, 279, 160, 22}));
    EXPECT_EQ(s.calls.designs.back().name, "");

    // A radio button joins the selected group; with a text field selected it starts its own.
    s.model.setSelectedField(FieldRef{"Size", 0});
    fixtures::landEdits();
    s.model.addField(FormTool::radio, QRectF(40, 10, 14, 14), 0);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.designs.back().name, "Size");
    EXPECT_EQ(s.lastUndo(), "Add Radio Button");
    s.model.setSelectedField(FieldRef{"Name", 0});
    fixtures::landEdits();
    s.model.addField(FormTool::radio, QRectF(60, 10, 14, 14), 0);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.designs.back().name, "");

    s.model.addField(FormTool::list, QRectF(0, 0, 140, 66), -1);
    fixtures::landEdits();
    EXPECT_EQ(s.session.errors, QStringList{"Add List didn't work. Page index -1 isn't valid."});
    // 4294967296 is 2 to the power 32 and would wrap to page 0 if narrowed; it is refused and
    // quoted whole instead.
    s.model.addField(FormTool::text, QRectF(0, 0, 140, 66), 4294967296);
    fixtures::landEdits();
    EXPECT_EQ(s.session.errors.last(), "Add Text Field didn't work. Page index 4294967296 isn't valid.");
    // The two refused additions left the selection on the third field that was added. The select
    // tool below adds nothing, so three designs remain.
    EXPECT_EQ(s.model.selectedField()->name, "Field 3");
    s.model.addField(FormTool::select, QRectF(0, 0, 10, 10), 0);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.designs.size(), 3u);
}

TEST(FormModel, ARenameNamesTheLastPartAndTheSelectionFollows) {
    FieldSession s({fixtures::field("person.name", Kind::text, {{0, {10, 10, 100, 20}, 0}}),
                    fixtures::field("other", Kind::text, {{0, {10, 50, 100, 20}, 1}})});
    const FieldRef ref{"person.name", 0};
    // Builds on the field's present design and swaps in the name. The fake goes on reporting
    // person.name after an edit, so ref can be looked up again for the next case.
    auto renamed = [&](const QString& name, bool select) {
        FormFieldDesign d = FormFieldDesign::of(*s.model.fieldInfo(ref), 0);
        d.name = name;
        s.model.updateField(ref, d, "Rename Field", select);
        fixtures::landEdits();
    };
    // The typed name is split at its dots, and its last part replaces the last part of the full
    // name: a.b gives b, hence person.b. A lone dot has no parts, so the old name stays.
    const struct {
        QString name;
        QString selected;
    } cases[] = {{"fullName", "person.fullName"}, {"a.b", "person.b"}, {".", "person.name"}, {" given\t", "person.given"}};
    for (const auto& c : cases) {
        s.model.setSelectedField(ref);
        fixtures::landEdits();
        renamed(c.name, true);
        EXPECT_EQ(s.model.selectedField(), (FieldRef{c.selected, 0})) << c.name.toStdString();
    }
    EXPECT_EQ(s.calls.designs.back().name, "given");

    // The same design with blanks around its name is no change.
    const int before = s.session.undo.count();
    renamed("person.name ", true);
    EXPECT_EQ(s.session.undo.count(), before);

    // Without select, another field's selection stays.
    s.model.setSelectedField(FieldRef{"other", 0});
    fixtures::landEdits();
    renamed("x", false);
    EXPECT_EQ(s.session.undo.count(), before + 1);
    EXPECT_EQ(s.model.selectedField(), (FieldRef{"other", 0}));
}

TEST(FormModel, DeletingOneRadioButtonOrTheWholeField) {
    FieldSession s({fixtures::field("Size", Kind::radio, {{0, {10, 10, 14, 14}, 0}, {0, {30, 10, 14, 14}, 1},
                                                          {0, {50, 10, 14, 14}, 2}}),
                    fixtures::field("Solo", Kind::radio, {{0, {10, 40, 14, 14}, 3}})});
    s.model.setSelectedField(FieldRef{"Size", 1});
    fixtures::landEdits();
    // One of three buttons goes, so the engine is told the widget, Size/1. The fake still lists
    // the field afterwards, which lets the next call delete it whole.
    s.model.deleteField({"Size", 1}, false);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations.last(), "delete Size/1");
    EXPECT_EQ(s.lastUndo(), "Delete Radio Button");
    EXPECT_EQ(s.model.selectedField(), std::nullopt);
    s.model.deleteField({"Size", 1}, true);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations.last(), "delete Size");
    EXPECT_EQ(s.lastUndo(), "Delete Field");
    // Solo has a single button, so removing the button means removing the field even though the
    // whole field wasn't asked for.
    s.model.deleteField({"Solo", 0}, false);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations.last(), "delete Solo");
    s.model.deleteField({"Gone", 0}, false);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations.size(), 3);
}

TEST(FormModel, TabOrderSortsStablyByTabIndexAndMovesOnePlace) {
    FieldSession s({fixtures::field("A", Kind::text, {{0, {0, 700, 10, 10}, 2}}),
                    fixtures::field("B", Kind::text, {{0, {0, 600, 10, 10}, 1}}),
                    fixtures::field("C", Kind::text, {{0, {0, 500, 10, 10}, 1}, {2, {0, 0, 10, 10}, 0}})});
    // B and C share tab index 1 and keep the order in which their fields are listed; A with index
    // 2 follows.
    EXPECT_EQ(names(s.model.tabOrder(0)), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(s.model.pagesWithFields(), (std::vector<qint64>{0, 2}));

    s.model.setSelectedField(FieldRef{"A", 0});
    fixtures::landEdits();
    // B is already first and A already last, so neither move has a place to go to and no edit is
    // made.
    s.model.moveInTabOrder({"B", 0}, -1);
    fixtures::landEdits();
    s.model.moveInTabOrder({"A", 0}, 1);
    fixtures::landEdits();
    EXPECT_TRUE(s.calls.operations.isEmpty());
    s.model.moveInTabOrder({"B", 0}, 1);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations, QStringList{"tabs 0: C/0 B/0 A/0"});
    EXPECT_EQ(s.lastUndo(), "Change Tab Order");
    EXPECT_EQ(s.model.selectedField(), (FieldRef{"A", 0}));
    // C's second widget is alone on page 2. A move stays within its page, so nothing is sent.
    s.model.moveInTabOrder({"C", 1}, -1);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations.size(), 1);
}

TEST(FormModel, OrderByRowsMeasuresEachRowFromItsFirstWidget) {
    // Tops 700, 698.5, 696 and 650; lefts 300, 100, 200 and 50.
    FieldSession s({fixtures::field("W", Kind::text, {{0, {300, 680, 40, 20}, 0}}),
                    fixtures::field("X", Kind::text, {{0, {100, 678.5, 40, 20}, 1}}),
                    fixtures::field("Y", Kind::text, {{0, {200, 676, 40, 20}, 2}}),
                    fixtures::field("Z", Kind::text, {{0, {50, 630, 40, 20}, 3}})});
    // W opens the first row at 700. X is 1.5 below it and joins; Y is 4 below W, though just 2.5
    // below X, and opens a new row. Within a row the left edge decides, so X at 100 comes before W
    // at 300.
    s.model.orderTabsByRows(0);
    fixtures::landEdits();
    EXPECT_EQ(s.calls.operations, QStringList{"tabs 0: X/0 W/0 Y/0 Z/0"});

    // One widget is still stored as a change.
    FieldSession one({fixtures::field("Only", Kind::text, {{1, {0, 0, 40, 20}, 0}})});
    one.model.orderTabsByRows(1);
    fixtures::landEdits();
    EXPECT_EQ(one.calls.operations, QStringList{"tabs 1: Only/0"});
    EXPECT_EQ(one.lastUndo(), "Change Tab Order");
}

TEST(FormModel, ShowFieldPicksSelectAndTurnsToItsPage) {
    FieldSession s({fixtures::field("Far", Kind::text, {{2, {0, 0, 40, 20}, 0}})});
    s.model.setFormTool(FormTool::text);
    s.model.showField({"Far", 0});
    EXPECT_EQ(s.model.formTool(), FormTool::select);
    EXPECT_EQ(s.model.selectedField(), (FieldRef{"Far", 0}));
}

TEST(FormModel, MovingAndResizingStoreTheRectangleAndKeepTheSelection) {
    FieldSession s({fixtures::field("A", Kind::text, {{0, {0, 700, 10, 10}, 0}})});
    s.model.moveField({"A", 0}, QRectF(10, 20, 30, 40), false);
    fixtures::landEdits();
    EXPECT_EQ(s.lastUndo(), "Move Field");
    // A drag past the opposite edge gives a width of -30 from x = 50. It is stored as the span 20
    // to 50, so left 20 and width 30.
    s.model.moveField({"A", 0}, QRectF(50, 20, -30, 40), true);
    fixtures::landEdits();
    EXPECT_EQ(s.lastUndo(), "Resize Field");
    EXPECT_EQ(s.calls.rects.back(), (CoreBridge::Rect{20, 20, 30, 40}));
    // The test doesn't select A beforehand, so the selection comes from the move itself.
    EXPECT_EQ(s.model.selectedField(), (FieldRef{"A", 0}));
}

TEST(FormModel, DesignModeNeedsTheOwnersLeaveAndStartsAfreshEachTime) {
    fixtures::Session session(fixtures::encrypt(fixtures::makePdf(1), "", "owner", PDFPermissions{}));
    FormsModel& model = session.model.feature<FormsModel>();
    const NavigationModel& navigation = session.model.feature<NavigationModel>();
    // With an empty user password the document opens, but changing its fields takes the owner's
    // password. No answer is set yet, so the user is asked once and the mode stays off.
    model.setDesigningForm(true);
    EXPECT_FALSE(navigation.designingForm());
    EXPECT_EQ(session.prompts, QStringList{"The document's owner doesn't allow changing its form fields."});
    session.answer = PasswordAnswer{"owner", false};
    model.setDesigningForm(true);
    EXPECT_TRUE(navigation.designingForm());
    model.setFormTool(FormTool::radio);
    model.setSelectedField(FieldRef{"X", 0});
    model.setDesigningForm(false);
    EXPECT_FALSE(navigation.designingForm());
    EXPECT_EQ(model.formTool(), FormTool::select);
    EXPECT_EQ(model.selectedField(), std::nullopt);
}

TEST(FormModel, TextFieldOrderSkipsReadOnlyAndOtherKindsByPageThenTabIndex) {
    FormFieldInfo locked = fixtures::field("Locked", Kind::text, {{0, {0, 0, 10, 10}, 0}});
    locked.readOnly = true;
    // Locked is read-only and Box is a checkbox, so both drop out. Two's widgets are listed as 3,
    // 2 and come out as 2, 3. Late has tab index 0 but is on page 1, and the page counts first.
    FieldSession s({fixtures::field("Late", Kind::text, {{1, {0, 0, 10, 10}, 0}}), locked,
                    fixtures::field("Box", Kind::checkbox, {{0, {0, 0, 10, 10}, 1}}),
                    fixtures::field("Two", Kind::text, {{0, {0, 0, 10, 10}, 3}, {0, {0, 0, 10, 10}, 2}})});
    QStringList order;
    for (const auto& pair : s.model.textFieldOrder()) order << QStringLiteral("%1@%2").arg(pair.field.name).arg(pair.widget.tabIndex);
    EXPECT_EQ(order, (QStringList{"Two@2", "Two@3", "Late@0"}));
}

TEST(FormModel, ToggleTicksClearsCheckboxesAndLeavesAChosenRadioButton) {
    FormFieldInfo box = fixtures::field("Box", Kind::checkbox, {{0, {0, 0, 10, 10}, 0}});
    FormFieldInfo radio = fixtures::field("Radio", Kind::radio, {{0, {20, 0, 10, 10}, 1}});
    radio.value = "On0";
    FieldSession s({box, radio});
    s.model.toggle(box, box.widgets[0]);
    fixtures::landEdits();
    // toggle() goes by the value in the field it is handed, so the test's copy is brought up to
    // date by hand before the second press.
    box.value = "On0";
    s.model.toggle(box, box.widgets[0]);
    fixtures::landEdits();
    // A chosen radio button stays chosen, and the widget below without an on state has nothing to
    // store. Neither makes an edit, which leaves two values from four calls.
    s.model.toggle(radio, radio.widgets[0]);
    fixtures::landEdits();
    FormFieldInfo::Widget bare = box.widgets[0];
    bare.onState.reset();
    s.model.toggle(box, bare);
    fixtures::landEdits();
    ASSERT_EQ(s.calls.values.size(), 2u);
    EXPECT_EQ(s.calls.values[0], FieldEdit::option("On0"));
    EXPECT_EQ(s.calls.values[1], FieldEdit::option("Off"));
}

TEST(FormModel, FillingInARestrictedFormAsksTheOwner) {
    fixtures::Session session(fixtures::encrypt(
        fixtures::formDocument(1, {{FormTool::text, 0, {72, 600, 160, 22}, "Name"}}), "", "owner", PDFPermissions{}));
    FormsModel& forms = session.model.feature<FormsModel>();
    const auto fields = forms.formFields();
    ASSERT_EQ(fields.size(), 1u);
    // Reading the fields raised no prompt, but filling one in does. The false return tells the
    // caller that the edit was refused.
    EXPECT_FALSE(forms.setField(fields[0], FieldEdit::textValue("x")));
    EXPECT_EQ(session.prompts, QStringList{"The document's owner doesn't allow filling in its form."});
}

TEST(DetectFields, NotesCountTheAddedNamesAndGiveHints) {
    EXPECT_EQ(FormsModel::detectFieldsNote(1, false, false),
              "Added 1 field. Check them over and delete any that aren't fields.");
    EXPECT_EQ(FormsModel::detectFieldsNote(3, true, true),
              "Added 3 fields. Check them over and delete any that aren't fields. Give each dropdown its choices in "
              "the panel. Recognize Text first and Detect Fields names them from their labels.");
    EXPECT_EQ(FormsModel::detectFieldsNote(0, false, false),
              "Added 0 fields. Check them over and delete any that aren't fields.");
}

TEST(DetectFields, ProposalsAreAddedAsOneEditInTheBackground) {
    FieldSession s({});
    std::vector<CoreBridge::DetectedField> proposals = {
        {0, Kind::text, {72, 600, 200, 20}, "Name", false, ""},
        {0, Kind::pushButton, {72, 500, 200, 20}, "Date", false, ""},
        {1, Kind::checkbox, {72, 400, 12, 12}, "Agree", false, ""},
    };
    CoreBridge::formEngine().detectFormFields = [&](const QByteArray&, const std::vector<uint32_t>& pages) {
        EXPECT_TRUE(pages.empty());
        return proposals;
    };
    QSignalSpy changed(&s.model, &FormsModel::formStateChanged);
    s.model.setSelectedField(FieldRef{"Old", 0});
    fixtures::landEdits();
    s.model.detectFields();
    EXPECT_TRUE(s.model.detectingFields());
    s.model.detectFields();  // a second press during the run is ignored
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.model.detectingFields(); }, 5000));
    // The additions are an edit that follows the run, so it has to land before the undo entry and
    // the designs are looked at.
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(s.model.formNote(), "Added 3 fields. Check them over and delete any that aren't fields.");
    EXPECT_EQ(s.session.undo.count(), 1);
    EXPECT_EQ(s.lastUndo(), "Detect Fields");
    // The proposal for a push button is added as a text field.
    EXPECT_EQ(s.calls.designs[1].kind, Kind::text);
    EXPECT_EQ(s.model.selectedField(), std::nullopt);
}

TEST(DetectFields, NothingFoundRefusedProposalsAndFailures) {
    FieldSession s({});
    auto& e = CoreBridge::formEngine();
    std::vector<CoreBridge::DetectedField> proposals;
    bool fail = false;
    // proposals and fail are captured by reference, so changing them between runs changes what the
    // next run gets.
    e.detectFormFields = [&](const QByteArray&, const std::vector<uint32_t>&) {
        if (fail) throw CoreBridgeError::invalidPageIndex(7);
        return proposals;
    };
    auto run = [&] {
        s.model.detectFields();
        const bool ended = QTest::qWaitFor([&] { return !s.model.detectingFields(); }, 5000);
        // landEdits() stands first so that it is called even when the wait has timed out.
        return fixtures::landEdits() && ended;
    };
    ASSERT_TRUE(run());
    EXPECT_TRUE(s.model.formNote()->startsWith("No new fields found."));
    EXPECT_EQ(s.session.undo.count(), 0);

    // Every proposal refused: still one edit, counted as 0 in the plural; a choice mentioned.
    proposals = {{0, Kind::choice, {72, 600, 200, 20}, "Pick", false, ""}};
    e.addFormField = [](const QByteArray&, uint32_t, const CoreBridge::Rect&, const CoreBridge::FieldDesign&)
        -> CoreBridge::AddedField { throw fixtures::EngineFailure(); };
    ASSERT_TRUE(run());
    EXPECT_EQ(s.model.formNote(), "Added 0 fields. Check them over and delete any that aren't fields. Give each "
                                  "dropdown its choices in the panel.");
    EXPECT_EQ(s.session.undo.count(), 1);

    fail = true;
    ASSERT_TRUE(run());
    EXPECT_EQ(s.model.formNote(), std::nullopt);
    EXPECT_EQ(s.session.errors, QStringList{"Detect Fields didn't work. Page index 7 isn't valid."});
}

TEST(DetectFields, ProposalsAskedForWhileAnUndoIsStillBeingShownAreAdded) {
    // The window shows a restored version only once it is parsed; the proposals are
    // made from the bytes themselves, so the pages they name have not moved.
    fixtures::ParsedInTheBackground background;
    FieldSession s({});
    CoreBridge::formEngine().detectFormFields = [](const QByteArray&, const std::vector<uint32_t>&) {
        return std::vector<CoreBridge::DetectedField>{{0, Kind::text, {72, 600, 200, 20}, "Name", false, ""}};
    };
    s.session.model.setSelectedPages({0});
    s.session.model.rotatePages(true);
    ASSERT_TRUE(fixtures::landEdits());
    // No wait follows the undo, so detection is asked for while the restored version is still
    // being parsed.
    s.session.undo.undo();
    s.model.detectFields();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.model.detectingFields(); }, 5000));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(s.session.errors, QStringList{});
    EXPECT_EQ(s.model.formNote(), "Added 1 field. Check them over and delete any that aren't fields.");
}

TEST(DetectFields, AResultForAClosedWindowIsDropped) {
    auto s = std::make_unique<FieldSession>(std::vector<FormFieldInfo>{});
    std::atomic<bool> release = false;
    std::atomic<bool> finished = false;
    CoreBridge::formEngine().detectFormFields = [&](const QByteArray&, const std::vector<uint32_t>&) {
        while (!release) QThread::msleep(5);
        finished = true;
        return std::vector<CoreBridge::DetectedField>{{0, Kind::text, {0, 0, 10, 10}, "X", false, ""}};
    };
    s->model.detectFields();
    // The session goes while the worker is held in its loop, so the result has no model left to go
    // to.
    s.reset();
    release = true;
    // The worker uses release and finished by reference, so the test mustn't return before it is
    // through with them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, 5000));
    // finished is set before the result is returned. The extra 50 ms let that result be delivered,
    // which is when touching the dead model would show.
    QTest::qWait(50);
}
