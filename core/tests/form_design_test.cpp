// Adding, changing, deleting and moving fields, button states, and the Tab order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "export.hpp"
#include "flatten.hpp"
#include "form_design.hpp"
#include "forms.hpp"
#include "forms/objects.hpp"
#include "security.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"

namespace {

namespace forms = tavocore::forms;
namespace design = tavocore::form_design;
using design::FieldDesign;
using forms::FieldKind;
using tavotest::FormDoc;
using Bytes = std::vector<std::uint8_t>;

// Rect takes left, bottom, width and height, not two corners: widget_dict turns {10, 20, 100, 30}
// into /Rect [10 20 110 50]. This box therefore ends at 250, 620, and a frame drawn inside it
// measures 149 by 19 once half a point is taken off at both ends.
const forms::Rect kBox{100, 600, 150, 20};

// Leaves the other members at FieldDesign's defaults, so a test sets just what it is about. An
// empty name asks add for a made-up one, while in update it keeps the name the field already has.
FieldDesign of_kind(FieldKind kind, const std::string& name = "") {
    FieldDesign d;
    d.kind = kind;
    d.name = name;
    return d;
}

// Pages count from 0 here, although error messages name them from 1. The result carries the new
// file together with the name and widget index that were settled on, which can differ from what
// was asked.
design::AddedField add(const Bytes& pdf, const FieldDesign& d, const forms::Rect& rect = kBox, std::uint32_t page = 0) {
    return design::add_form_field(pdf, page, rect, d);
}

// error_of gives back the message of what the call threw, or "no error" when it returned normally,
// so a refusal that stops happening shows up as a plain string mismatch.
std::string add_error(const Bytes& pdf, const FieldDesign& d, const forms::Rect& rect = kBox, std::uint32_t page = 0) {
    return tavotest::error_of([&] { add(pdf, d, rect, page); });
}

// Keeps the order in which form_fields reports the fields, so comparing the result with a list
// checks order as well as presence.
std::vector<std::string> names_in(const Bytes& pdf) {
    std::vector<std::string> out;
    for (const auto& f : forms::form_fields(pdf)) out.push_back(f.name);
    return out;
}

// The reference points into the vector passed in. Calls that hand over a fresh form_fields result
// must copy the field or read a member within the same statement, as the tests do with auto; a
// reference kept longer would dangle.
const forms::FormField& field_named(const std::vector<forms::FormField>& fields, const std::string& name) {
    for (const auto& f : fields)
        if (f.name == name) return f;
    // Throws instead of returning an empty field, so a missing name ends the test with that name
    // in the message and doesn't go on to compare default values.
    throw std::runtime_error("no field " + name);
}

Bytes blank(int pages = 1) {
    FormDoc doc(pages, false);
    return doc.bytes();
}

// ---- The form and widget dictionaries ----

struct Loaded {
    // The bytes sit on the heap so that their address stays put when Loaded is moved out of
    // loaded(). They are declared before doc because members are destroyed in reverse order, which
    // keeps the bytes alive until the document is gone.
    std::unique_ptr<Bytes> bytes;
    std::unique_ptr<tavocore::incremental::Document> doc;
    QPDF& pdf() { return doc->pdf(); }
    QPDFObjectHandle form() { return pdf().getRoot().getKey("/AcroForm"); }
};

// Saves the fixture and reads it back, so the design functions work on a parsed file and not on
// the fixture's own objects. Handles taken from the fixture belong to another QPDF; carry over the
// object number, not the handle.
Loaded loaded(FormDoc& fixture) {
    Loaded l{std::make_unique<Bytes>(fixture.bytes()), nullptr};
    l.doc = std::make_unique<tavocore::incremental::Document>(tavocore::security::load_plain(*l.bytes));
    return l;
}

// Covers three starting points: no form, a form that has its own settings, and a form written
// directly into the catalog with a /Fields that is no array.
TEST(FormSetUp, TheFormGetsFieldsHelveticaAndADefaultAppearance) {
    FormDoc none(1, false);
    auto l = loaded(none);
    auto id = design::ensure_form(*l.doc);
    auto form = l.form();
    EXPECT_TRUE(form.isIndirect());
    EXPECT_EQ(form.getObjGen(), id);
    EXPECT_EQ(form.getKey("/Fields").unparse(), "[ ]");
    EXPECT_TRUE(form.getKey("/DR").getKey("/Font").getKey("/Helv").getKey("/BaseFont").isNameAndEquals("/Helvetica"));
    EXPECT_EQ(form.getKey("/DA").getStringValue(), "/Helv 0 Tf 0 g");

    FormDoc kept;
    // Helv is Courier here on purpose. Set-up looks for the resource key and not for the font
    // behind it, so the entry counts as present and no Helvetica object is added.
    auto font = kept.make("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    kept.form().replaceKey("/DR", kept.make("<< /Font << /Helv " + FormDoc::ref(font) + " >> >>"));
    kept.form().replaceKey("/DA", QPDFObjectHandle::newString("/Cour 9 Tf 1 0 0 rg"));
    kept.form().replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    // /Fields starts as an object of its own and must end up as an array inside the form
    // dictionary with its one entry intact, which the last two checks on this form confirm.
    kept.form().replaceKey("/Fields", kept.make("[" + FormDoc::ref(kept.make("<< /T (x) >>")) + "]"));
    auto k = loaded(kept);
    // Counted after loading and before ensure_form, so the comparison sees just the objects that
    // set-up itself creates.
    const auto objects = k.pdf().getObjectCount();
    design::ensure_form(*k.doc);
    EXPECT_EQ(k.pdf().getObjectCount(), objects) << "no font object is added";
    EXPECT_TRUE(k.form().getKey("/DR").isIndirect()) << "the resources stay as they were";
    EXPECT_EQ(k.form().getKey("/DA").getStringValue(), "/Cour 9 Tf 1 0 0 rg");
    // The flag tells viewers to build appearances themselves, which would override the ones this
    // code draws, so set-up removes it.
    EXPECT_FALSE(k.form().hasKey("/NeedAppearances"));
    EXPECT_FALSE(k.form().getKey("/Fields").isIndirect());
    EXPECT_EQ(k.form().getKey("/Fields").getArrayNItems(), 1);

    FormDoc direct(1, false);
    // The number 7 in place of an array has to give way to an empty array, while the unrelated
    // /SigFlags is carried over when the dictionary becomes an object of its own.
    direct.pdf().getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse("<< /Fields 7 /SigFlags 1 >>"));
    auto d = loaded(direct);
    design::ensure_form(*d.doc);
    // The second run checks that set-up can be repeated: operations that follow one another on the
    // same file meet a form that is already in order.
    design::ensure_form(*d.doc);
    EXPECT_TRUE(d.form().isIndirect());
    EXPECT_EQ(d.form().getKey("/SigFlags").unparse(), "1");
    EXPECT_EQ(d.form().getKey("/Fields").unparse(), "[ ]");
}

TEST(FormSetUp, FlagsWidgetsBordersAndStrings) {
    // Builds a design of the given kind, lets the callback change it and returns the /Ff number.
    // The callback is generic, so each case states nothing but the members it turns on.
    auto with = [](FieldKind kind, auto set) {
        auto d = of_kind(kind);
        set(d);
        return design::flags(d);
    };
    // 4098 is 4096 for multiline plus 2 for required.
    EXPECT_EQ(with(FieldKind::Text, [](auto& d) { d.required = d.multiline = true; }), 4098);
    // 49153 is 32768 for radio, 16384 for a button that a second click can't turn off, and 1 for
    // read-only. The first two come with the kind, without being asked for.
    EXPECT_EQ(with(FieldKind::Radio, [](auto& d) { d.read_only = true; }), 49153);
    // 393216 is 131072 for a dropdown plus 262144 for one that accepts typed text.
    EXPECT_EQ(with(FieldKind::Choice, [](auto& d) { d.dropdown = d.editable = true; }), 393216);
    EXPECT_EQ(with(FieldKind::Choice, [](auto& d) { d.multi_select = true; }), 2097152);
    // A dropdown holds one value, so multi_select is dropped and 131072 is left. In the same way
    // the next two cases give 0: editable means nothing without dropdown, and a checkbox takes
    // neither multiline nor dropdown.
    EXPECT_EQ(with(FieldKind::Choice, [](auto& d) { d.dropdown = d.multi_select = true; }), 131072);
    EXPECT_EQ(with(FieldKind::Choice, [](auto& d) { d.editable = true; }), 0);
    EXPECT_EQ(with(FieldKind::Checkbox, [](auto& d) { d.multiline = d.dropdown = true; }), 0);

    FormDoc doc;
    // The last argument asks for a border. Without one neither /BS nor /MK is written, and
    // set_border then has to create both.
    auto widget = design::widget_dict(doc.pdf(), doc.page(0).getObjGen(), {10, 20, 100, 30}, false);
    EXPECT_EQ(widget.getKey("/Rect").unparse(), "[ 10 20 110 50 ]");
    EXPECT_FALSE(widget.hasKey("/BS"));
    EXPECT_FALSE(widget.hasKey("/MK"));
    design::set_border(widget, true);
    EXPECT_EQ(widget.getKey("/MK").getKey("/BC").unparse(), "[ 0.6 0.6 0.6 ]");
    EXPECT_EQ(widget.getKey("/BS").getKey("/W").unparse(), "1");

    // Removing the border takes /BC out of /MK but leaves the background and caption, which belong
    // to other settings. /BS describes nothing but the border, so it goes as a whole, dash pattern
    // included.
    auto rich = QPDFObjectHandle::parse("<< /MK << /BC [0] /BG [1] /CA (4) >> /BS << /W 3 /D [2] >> >>");
    design::set_border(rich, false);
    EXPECT_EQ(rich.getKey("/MK").unparse(), "<< /BG [ 1 ] /CA (4) >>");
    EXPECT_FALSE(rich.hasKey("/BS"));
    // With the border colour as its sole entry, /MK would be left empty, so the key itself is
    // removed.
    auto bare = QPDFObjectHandle::parse("<< /MK << /BC [0] >> >>");
    design::set_border(bare, false);
    EXPECT_FALSE(bare.hasKey("/MK"));

    // Sizes are written without padding zeros: 10.5 stays 10.5 and 12.25 keeps both decimals.
    // Comparisons of /DA strings elsewhere in these tests rely on that.
    EXPECT_EQ(design::da("Helv", "0 g", 10.5f).getStringValue(), "/Helv 10.5 Tf 0 g");
    EXPECT_EQ(design::da("Helv", "0 g", 12.25f).getStringValue(), "/Helv 12.25 Tf 0 g");
    // Choices are trimmed, but a blank one still takes its place in the array, giving three
    // entries. Refusing blank choices is the job of the checks in add_form_field, not of this
    // function.
    EXPECT_EQ(design::options_array({" a ", "", "\u00E9"}).getArrayNItems(), 3);
    EXPECT_EQ(design::options_array({" a "}).getArrayItem(0).getStringValue(), "a");
}

// ---- Button states ----

TEST(ButtonStates, StateNamesAreCleanedAndKeptApart) {
    // Blanks at the ends go first, then each character that can't stand plainly in a PDF name
    // turns into one underscore, so "a/b (c)" gives two in a row for the space and the bracket.
    // The no-break space takes two bytes in UTF-8 yet yields a single underscore. Nothing left, or
    // exactly Off, falls back to the second argument; lower-case off is an ordinary name.
    const std::vector<std::pair<std::string, std::string>> cleaned = {
        {"  Agree now ", "Agree_now"}, {"a/b (c)", "a_b__c_"}, {"", "Yes"}, {"   ", "Yes"},
        {"Off", "Yes"}, {"off", "off"}, {"\u00E9t\u00E9\u00A0x", "\u00E9t\u00E9_x"}, {"[x]{y}<z>%#", "_x__y__z___"}};
    for (const auto& [requested, state] : cleaned) EXPECT_EQ(design::clean_state(requested, "Yes"), state) << requested;

    struct Case {
        std::vector<std::string> existing;
        std::string requested;
        std::string state;
    };
    // A blank request or Off counts up from Choice1 to the first free name, so Choice1 and Choice2
    // lead to Choice3. A request that is taken gets the first free number after it: Yes, with Yes
    // and Yes1 present, becomes Yes2. Case matters, so yes doesn't block Yes.
    const std::vector<Case> radios = {
        {{}, "", "Choice1"},           {{"Choice1", "Choice2"}, "Off", "Choice3"}, {{"Yes"}, "Yes", "Yes1"},
        {{"Yes", "Yes1"}, "Yes", "Yes2"}, {{"yes"}, "Yes", "Yes"},                   {{"Small", "Large"}, "Small", "Small1"},
    };
    for (const auto& c : radios) EXPECT_EQ(design::radio_state(c.existing, c.requested), c.state) << c.requested;
}

// Returns the bounding box and the decoded drawing commands of one state as a single string, so a
// test compares the size and the drawing at once. The on state is named On in these drawings; the
// off state is Off.
std::string drawn_button(FormDoc& fixture, const std::string& widget_syntax, bool radio, float w, float h,
                         const std::string& state) {
    // The widget is made in the fixture but looked up by its number in the reloaded document, so
    // this depends on the fixture's bytes() keeping object numbers.
    auto widget = fixture.make(widget_syntax);
    auto l = loaded(fixture);
    design::draw_button(*l.doc, widget.getObjGen(), "On", radio, w, h);
    auto normal = l.pdf().getObject(widget.getObjGen()).getKey("/AP").getKey("/N");
    auto stream = normal.getKey("/" + state);
    auto data = stream.getStreamData(qpdf_dl_generalized);
    return stream.getDict().getKey("/BBox").unparse() + " " +
           std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST(ButtonStates, CheckMarksDotsAndFrames) {
    FormDoc doc;
    // The mark scales with the shorter side. For 12 points the pen is 0.12 * 12 = 1.44 wide, and
    // the first point lies at 0.22 * 12 = 2.64 and 0.52 * 12 = 6.24.
    EXPECT_EQ(drawn_button(doc, "<< >>", false, 12, 12, "On"),
              "[ 0 0 12 12 ] q 0 G 1.44 w 1 J 1 j 2.64 6.24 m 5.04 3.36 l 9.6 8.88 l S Q\n");
    // In a box of 20 by 10 the mark uses a square of 10 centred across the width, so x starts at
    // (20 - 10) / 2 = 5 and the first point is 5 + 2.2 = 7.2, while y needs no shift.
    EXPECT_EQ(drawn_button(doc, "<< >>", false, 20, 10, "On"),
              "[ 0 0 20 10 ] q 0 G 1.2 w 1 J 1 j 7.2 5.2 m 9.2 2.8 l 13 7.4 l S Q\n");
    // The dot sits in the middle of the box with a radius of 0.27 times the shorter side, here
    // 2.7.
    EXPECT_EQ(drawn_button(doc, "<< >>", true, 20, 10, "On"),
              "[ 0 0 20 10 ] q 0 g " + forms::circle(10, 5, 2.7f) + " f Q\n");
    // A box under one point is drawn as 1 by 1, which avoids an empty bounding box. An off state
    // without a border has no commands, yet its stream must exist for the state to be shown.
    EXPECT_EQ(drawn_button(doc, "<< >>", false, 0.5f, 0.5f, "Off"), "[ 0 0 1 1 ] ");
    // The frame of a radio button is a circle. Its radius is 5 less half the 1-point line, so the
    // stroke stays inside the box, and its colour comes from /BC, where [0] is black.
    EXPECT_EQ(drawn_button(doc, "<< /MK << /BC [0] >> >>", true, 10, 10, "Off"),
              "[ 0 0 10 10 ] q 0 G 1 w " + forms::circle(5, 5, 4.5f) + " S Q\n");
}

// ---- Adding ----

TEST(AddingFields, MadeUpNamesFillGapsAndListTheField) {
    // A blank page without a form is enough: adding the field also sets up the form, as the /DA
    // check below shows.
    auto first = add(blank(), of_kind(FieldKind::Text));
    EXPECT_EQ(first.name, "Text1");
    EXPECT_EQ(first.widget_index, 0u);
    auto reopened = tavotest::reopen(first.pdf);
    auto form = reopened.pdf->getRoot().getKey("/AcroForm");
    EXPECT_EQ(form.getKey("/Fields").getArrayNItems(), 1);
    EXPECT_EQ(form.getKey("/DA").getStringValue(), "/Helv 0 Tf 0 g");
    // The new widget goes to the end of /Annots, which also puts it last in the Tab order. Field
    // and widget are one and the same object here, hence the equal object numbers.
    auto annots = reopened.page(0).getKey("/Annots");
    EXPECT_EQ(annots.getArrayItem(annots.getArrayNItems() - 1).getObjGen(), reopened.field("Text1").getObjGen());

    auto second = add(first.pdf, of_kind(FieldKind::Text));
    EXPECT_EQ(second.name, "Text2");
    // Text2 is still there after this, so the next made-up name shows that the search starts again
    // from 1 and takes the first gap instead of counting on from the highest number.
    auto gap = design::delete_form_field(second.pdf, "Text1", std::nullopt);
    EXPECT_EQ(add(gap, of_kind(FieldKind::Text)).name, "Text1");

    auto dropdown = of_kind(FieldKind::Choice);
    dropdown.dropdown = true;
    EXPECT_EQ(add(blank(), dropdown).name, "Dropdown1");
    EXPECT_EQ(add(blank(), of_kind(FieldKind::Choice)).name, "List1");
    // A name of nothing but blanks counts as no name.
    EXPECT_EQ(add(blank(), of_kind(FieldKind::Checkbox, " \t")).name, "Checkbox1");
    EXPECT_EQ(add(blank(), of_kind(FieldKind::Signature)).name, "Signature1");
    auto group = add(blank(), of_kind(FieldKind::Radio));
    EXPECT_EQ(group.name, "Group1");
    // A radio design joins a group only when it names one. Without a name it must not slip into
    // Group1, which would tie unrelated buttons together.
    EXPECT_EQ(add(group.pdf, of_kind(FieldKind::Radio)).name, "Group2") << "a made-up group is always new";
}

TEST(AddingFields, NamesAreTrimmedAndMustBeFree) {
    // The dot is refused because it separates the parts of a full field name; a field called a.b
    // couldn't be told from b under a parent a.
    EXPECT_EQ(add(blank(), of_kind(FieldKind::Text, " Email ")).name, "Email");
    EXPECT_EQ(add_error(blank(), of_kind(FieldKind::Text, "a.b")), "invalid input: a field name can't contain a dot");

    FormDoc doc;
    // person has no type and no widget of its own, so it is merely a step in the name person.name.
    // Its name is taken all the same: a second top-level person would make full names ambiguous.
    auto person = doc.list(doc.make("<< /T (person) >>"));
    auto child = doc.show(doc.make("<< /FT /Tx /T (name) /Rect [0 0 9 9] /Parent " + FormDoc::ref(person) + " >>"));
    person.replaceKey("/Kids", QPDFObjectHandle::newArray({child}));
    doc.list(doc.make("<< /FT /Tx /T (notes) >>"));  // no widget but listed
    doc.text_field("Size");
    doc.radio_group("Group", {"a"});
    const auto pdf = doc.bytes();
    EXPECT_EQ(add_error(pdf, of_kind(FieldKind::Text, "person")), "invalid input: a field named person already exists");
    EXPECT_EQ(add(pdf, of_kind(FieldKind::Text, "Person")).name, "Person");
    EXPECT_EQ(add_error(pdf, of_kind(FieldKind::Checkbox, "notes")), "invalid input: a field named notes already exists");
    // Joining works between radio buttons alone. A radio design that names a text field, or a text
    // design that names a radio group, is refused as a duplicate.
    EXPECT_EQ(add_error(pdf, of_kind(FieldKind::Radio, "Size")), "invalid input: a field named Size already exists");
    EXPECT_EQ(add_error(pdf, of_kind(FieldKind::Text, "Group")), "invalid input: a field named Group already exists");
}

TEST(AddingFields, ARadioButtonJoinsItsGroupUnderAStateOfItsOwn) {
    FormDoc doc;
    auto group = doc.radio_group("Size", {"Small", "Large"});
    const auto fields_before = doc.form().getKey("/Fields").unparse();
    auto d = of_kind(FieldKind::Radio, "Size");
    // Small is in use, so the new button becomes Small1. Sharing the state would make both buttons
    // turn on together.
    d.export_value = "Small";
    auto added = add(doc.bytes(), d, {200, 400, 12, 12});
    EXPECT_EQ(added.name, "Size");
    // Buttons are numbered in the order of /Kids, so the third one has index 2. The group stays a
    // single entry in /Fields; just its /Kids grows.
    EXPECT_EQ(added.widget_index, 2u);
    auto reopened = tavotest::reopen(added.pdf);
    auto size = reopened.field("Size");
    EXPECT_EQ(size.getKey("/Kids").getArrayNItems(), 3);
    EXPECT_EQ(reopened.pdf->getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 1);
    auto field = field_named(forms::form_fields(added.pdf), "Size");
    EXPECT_EQ(field.options, (std::vector<std::string>{"Small", "Large", "Small1"}));
    auto button = size.getKey("/Kids").getArrayItem(2);
    // The caption is a character of the ZapfDingbats font: l is the filled circle, as 4 is the
    // check mark for check boxes.
    EXPECT_EQ(button.getKey("/MK").getKey("/CA").getStringValue(), "l");
    // A button that joins a group starts out off, so adding it doesn't change the group's value.
    EXPECT_EQ(button.getKey("/AS").unparse(), "/Off");
    (void)fields_before;
    (void)group;
}

TEST(AddingFields, AGroupWhoseKidsAreHeldByReferenceKeepsThem) {
    FormDoc doc;
    auto group = doc.radio_group("g", {"a", "b"});
    // unparse writes the array's references as text, and make turns that text into an object of
    // its own. The group then reaches its buttons through a reference, which must be followed
    // before the new button is appended; otherwise the first two would be lost.
    auto kids = doc.make(group.getKey("/Kids").unparse());
    group.replaceKey("/Kids", kids);
    auto added = add(doc.bytes(), of_kind(FieldKind::Radio, "g"), {200, 400, 12, 12});
    EXPECT_EQ(added.widget_index, 2u);
    // With no export value given, the name is Choice1 and not Choice3: what counts is which names
    // are free, not how many buttons there are.
    EXPECT_EQ(field_named(forms::form_fields(added.pdf), "g").options, (std::vector<std::string>{"a", "b", "Choice1"}));
}

TEST(AddingFields, WhatEachKindWrites) {
    auto check = of_kind(FieldKind::Checkbox, "agree");
    check.export_value = "I agree";
    check.bordered = true;
    auto choice = of_kind(FieldKind::Choice, "colour");
    choice.options = {" Red ", "Gr\u00FCn"};
    auto text = of_kind(FieldKind::Text, "note");
    text.font_size = 9;
    text.multiline = true;
    text.required = true;
    // Each add works on the file the one before it returned, so this also checks that later fields
    // leave earlier ones alone.
    auto pdf = add(add(add(blank(), check).pdf, choice).pdf, text).pdf;
    auto reopened = tavotest::reopen(pdf);

    auto agree = reopened.field("agree");
    EXPECT_EQ(agree.getKey("/V").unparse(), "/Off");
    EXPECT_EQ(agree.getKey("/MK").getKey("/CA").getStringValue(), "4");
    EXPECT_EQ(agree.getKey("/MK").getKey("/BC").unparse(), "[ 0.6 0.6 0.6 ]");
    EXPECT_EQ(agree.getKey("/AP").getKey("/N").getKeys(), (std::set<std::string>{"/I_agree", "/Off"}));
    // The frame is inset by half its 1-point line: a box of 150 by 20 gives a rectangle of 149 by
    // 19 starting at 0.5, 0.5. The off state has a border to draw and so isn't empty.
    EXPECT_EQ(reopened.appearance(agree, "Off"), "q 0.6 0.6 0.6 RG 1 w 0.5 0.5 149 19 re S Q\n");

    auto colour = reopened.field("colour");
    EXPECT_EQ(colour.getKey("/Opt").getArrayItem(0).getStringValue(), "Red");
    // The text goes through decode_text because the stored bytes follow a PDF string encoding,
    // which for a letter such as this one need not match UTF-8. Plain ASCII can be compared
    // directly.
    EXPECT_EQ(forms::decode_text(colour.getKey("/Opt").getArrayItem(1)), "Gr\u00FCn");
    EXPECT_EQ(colour.getKey("/DA").getStringValue(), "/Helv 0 Tf 0 g");
    EXPECT_NE(reopened.appearance(colour).find("(Red) Tj"), std::string::npos);

    auto note = reopened.field("note");
    EXPECT_EQ(note.getKey("/Ff").unparse(), "4098");
    EXPECT_EQ(note.getKey("/DA").getStringValue(), "/Helv 9 Tf 0 g");
    // Line spacing is 1.15 times the text size, so 9 points give 10.35.
    EXPECT_NE(reopened.appearance(note).find("BT /Helv 9 Tf 0 g\n10.35 TL"), std::string::npos);

    const auto fields = forms::form_fields(pdf);
    EXPECT_EQ(field_named(fields, "agree").options, std::vector<std::string>{"I_agree"});
    EXPECT_EQ(field_named(fields, "colour").options, (std::vector<std::string>{"Red", "Gr\u00FCn"}));
    EXPECT_TRUE(field_named(fields, "note").multiline);
    EXPECT_TRUE(tavotest::qpdf_accepts(pdf));

    auto off = of_kind(FieldKind::Checkbox);
    // Off is the reserved name for an unticked box and can't be an on state, so the default Yes
    // takes its place.
    off.export_value = "Off";
    EXPECT_EQ(forms::form_fields(add(blank(), off).pdf).at(0).options, std::vector<std::string>{"Yes"});
    // A list may be made before its choices are known, and /Opt is then written as an empty array.
    // A blank entry among the choices is what gets refused, not their absence.
    EXPECT_EQ(tavotest::reopen(add(blank(), of_kind(FieldKind::Choice)).pdf).field("List1").getKey("/Opt").unparse(),
              "[ ]");
}

// Several cases break more than one rule, so the message shows which check runs first. Moving a
// check around changes what the caller is told.
TEST(AddingFields, RefusalsComeInOrder) {
    const auto pdf = blank(3);
    // Comparisons with NaN are false, so a check written as size < 0 or size > 144 would let it
    // through. The checks have to accept what is in range rather than reject what is out.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto sized = [](FieldKind kind, float size) {
        auto d = of_kind(kind);
        d.font_size = size;
        return d;
    };
    auto options = of_kind(FieldKind::Choice);
    options.options = {"Red", " ", "Blue"};
    struct Case {
        FieldDesign design;
        forms::Rect rect;
        std::uint32_t page;
        std::string message;
    };
    const std::string box = "a form field needs a box at least 2 points each way";
    const std::string size = "text size must be between 0 (fit) and 144 points";
    // The pages have indexes 0 to 2, so index 3 is reported as page 4. The second case has both a
    // blank choice and a box of 1 by 1, and the complaint about the choice must come first. The
    // checkbox case shows that the text size is checked even for a kind that shows no text.
    const std::vector<Case> cases = {
        {of_kind(FieldKind::Text), kBox, 3, "page 4 out of range"},
        {options, {0, 0, 1, 1}, 0, "a choice can't be empty"},
        {of_kind(FieldKind::PushButton), kBox, 0, "push buttons can't be made here"},
        {sized(FieldKind::Text, 144.5f), kBox, 0, size},
        {sized(FieldKind::Checkbox, 200), kBox, 0, size},
        {sized(FieldKind::Text, nan), kBox, 0, size},
        {sized(FieldKind::Text, -1), kBox, 0, size},
        {of_kind(FieldKind::Text), {0, 0, 1.5f, 20}, 0, box},
        {of_kind(FieldKind::Text), {0, 0, 20, nan}, 0, box},
        {of_kind(FieldKind::Text), {nan, 0, 20, 20}, 0, box},
        {of_kind(FieldKind::Text), {0, std::numeric_limits<float>::infinity(), 20, 20}, 0, box},
    };
    for (const auto& c : cases)
        EXPECT_EQ(add_error(pdf, c.design, c.rect, c.page), "invalid input: " + c.message) << c.message;
    // Both limits are inclusive: 144 points and a box of exactly 2 by 2 go through.
    EXPECT_EQ(add(pdf, sized(FieldKind::Text, 144), {0, 0, 2, 2}).name, "Text1");

    // The same kind of field goes onto an unencrypted page without trouble, so the encryption
    // alone causes this refusal.
    auto locked = tavotest::qpdf_encrypt(pdf, tavotest::Legacy::Aes256, "", "owner");
    EXPECT_EQ(add_error(locked, of_kind(FieldKind::Text)),
              "invalid input: the document is password-protected; unlock it first");
}

// ---- Changing ----

Bytes update(const Bytes& pdf, const std::string& name, const FieldDesign& d, std::uint32_t widget = 0) {
    // The widget index comes last here so that it can default to 0; the function under test takes
    // it before the design.
    return design::update_form_field(pdf, name, widget, d);
}

std::string update_error(const Bytes& pdf, const std::string& name, const FieldDesign& d, std::uint32_t widget = 0) {
    return tavotest::error_of([&] { update(pdf, name, d, widget); });
}

// Address holds two fields, so a rename has a parent's part to keep and a neighbour to collide
// with. Top has no parent and carries the required flag.
TEST(ChangingFields, RenamingKeepsTheParentsPart) {
    FormDoc doc;
    auto address = doc.list(doc.make("<< /T (Address) >>"));
    auto street = doc.show(doc.make("<< /FT /Tx /T (Street) /Rect [0 0 9 9] /Parent " + FormDoc::ref(address) + " >>"));
    auto city = doc.show(doc.make("<< /FT /Tx /T (City) /Rect [0 0 9 9] /Parent " + FormDoc::ref(address) + " >>"));
    address.replaceKey("/Kids", QPDFObjectHandle::newArray({street, city}));
    doc.text_field("Top", "[0 0 9 9]", "/Ff 2");
    const auto pdf = doc.bytes();

    // What counts is the text after the last dot: Home.Road renames Street to Road, and Address
    // stays in front. Home neither moves the field nor creates a new parent.
    EXPECT_EQ(names_in(update(pdf, "Address.Street", of_kind(FieldKind::Text, "Home.Road"))),
              (std::vector<std::string>{"Address.Road", "Address.City", "Top"}));
    // Nothing follows the last dot here, which is an error. A name that is blank throughout, tried
    // further down, means keep the present one.
    EXPECT_EQ(update_error(pdf, "Address.Street", of_kind(FieldKind::Text, "Road.")),
              "invalid input: a field needs a name");
    // The clash is looked for under the full name, so City collides with Address.City and not with
    // some top-level City.
    EXPECT_EQ(update_error(pdf, "Address.Street", of_kind(FieldKind::Text, "City")),
              "invalid input: a field named Address.City already exists");
    // Address has no widget and isn't reported as a field, but a top-level field may not take its
    // name.
    EXPECT_EQ(update_error(pdf, "Top", of_kind(FieldKind::Text, "Address")),
              "invalid input: a field named Address already exists");
    // The trimmed name is the field's own, which must not count as a clash with itself.
    auto same = update(pdf, "Top", of_kind(FieldKind::Text, "  Top  "));
    EXPECT_EQ(names_in(same), names_in(pdf));
    auto blank_name = update(pdf, "Top", of_kind(FieldKind::Text, "   "));
    EXPECT_EQ(names_in(blank_name), names_in(pdf));
    EXPECT_FALSE(field_named(forms::form_fields(blank_name), "Top").required) << "everything else changes";
}

TEST(ChangingFields, RefusalsComeInOrder) {
    FormDoc doc;
    doc.text_field("t");
    doc.show(doc.list(doc.make("<< /FT /Btn /Ff 65536 /T (push) /Rect [0 0 9 9] >>")));
    doc.show(doc.list(doc.make("<< /FT /Sig /T (signed) /V (sig) /Rect [0 0 9 9] >>")));
    doc.radio_group("r", {"a", "b"});
    const auto pdf = doc.bytes();
    auto big = of_kind(FieldKind::Checkbox);
    big.font_size = 200;
    struct Case {
        std::string name;
        FieldDesign design;
        std::uint32_t widget;
        std::string message;
    };
    auto radio_b = of_kind(FieldKind::Radio);
    radio_b.export_value = "b";
    // The order runs from the field to the design to the two together. Asking for a push button on
    // push says it can't be changed, while the same design on t says it can't be made. The design
    // big has the wrong type as well as the wrong size, and the size is reported. Button and
    // option come last.
    const std::vector<Case> cases = {
        {"T", of_kind(FieldKind::Text), 0, "no form field named T"},
        {"push", of_kind(FieldKind::PushButton), 0, "push buttons can't be changed here"},
        {"signed", of_kind(FieldKind::Signature), 0, "a signed signature field can't be changed"},
        {"t", of_kind(FieldKind::PushButton), 0, "push buttons can't be made here"},
        {"t", big, 0, "text size must be between 0 (fit) and 144 points"},
        {"t", of_kind(FieldKind::Checkbox), 0, "t is a Text field; make a new one to change its type"},
        {"r", of_kind(FieldKind::Radio), 2, "r has no button 2"},
        {"r", radio_b, 0, "r already has an option b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_error(pdf, c.name, c.design, c.widget), "invalid input: " + c.message) << c.message;
}

TEST(ChangingFields, CheckBoxAndRadioStatesFollowTheExportValue) {
    FormDoc doc;
    doc.checkbox("ok", "Yes", "/V /Yes /AS /Yes");
    auto group = doc.radio_group("r", {"a", "b"}, "/V /b");
    // The group's value is b, so its second button must show state b for the fixture to agree with
    // itself; the changes below have to carry the two along together.
    group.getKey("/Kids").getArrayItem(1).replaceKey("/AS", QPDFObjectHandle::newName("/b"));
    const auto pdf = doc.bytes();

    auto check = of_kind(FieldKind::Checkbox);
    check.export_value = "Sure thing";
    auto renamed = tavotest::reopen(update(pdf, "ok", check));
    auto ok = renamed.field("ok");
    // The value and the shown state both name the on state, so renaming it to Sure_thing must
    // change them together. If one stayed at Yes, the box would look unticked or hold a value it
    // has no drawing for.
    EXPECT_EQ(ok.getKey("/V").unparse(), "/Sure_thing");
    EXPECT_EQ(ok.getKey("/AS").unparse(), "/Sure_thing");
    check.export_value = "Off";
    // Off falls back to Yes. The second update asks for the state the box already has, and that
    // must leave the name as it is rather than number it.
    EXPECT_EQ(tavotest::reopen(update(update(pdf, "ok", check), "ok", check)).field("ok").getKey("/V").unparse(), "/Yes");

    auto radio = of_kind(FieldKind::Radio);
    radio.export_value = "beta";
    // The index 1 picks the button to rename. The group's value follows because that button was
    // the chosen one, and the order of the options stays as it was.
    auto changed = tavotest::reopen(update(pdf, "r", radio, 1));
    auto r = changed.field("r");
    EXPECT_EQ(r.getKey("/V").unparse(), "/beta");
    EXPECT_EQ(r.getKey("/Kids").getArrayItem(1).getKey("/AS").unparse(), "/beta");
    EXPECT_EQ(field_named(forms::form_fields(update(pdf, "r", radio, 1)), "r").options,
              (std::vector<std::string>{"a", "beta"}));

    // Only the border: every button keeps its state and is drawn again.
    auto bordered = of_kind(FieldKind::Radio);
    bordered.bordered = true;
    auto framed = tavotest::reopen(update(pdf, "r", bordered));
    auto kids = framed.field("r").getKey("/Kids");
    EXPECT_EQ(kids.getArrayItem(0).getKey("/AS").unparse(), "/Off");
    EXPECT_EQ(kids.getArrayItem(1).getKey("/AS").unparse(), "/b");
    EXPECT_NE(framed.appearance(kids.getArrayItem(0), "a").find("0.6 0.6 0.6 RG"), std::string::npos);
    EXPECT_EQ(field_named(forms::form_fields(update(pdf, "r", bordered)), "r").kind, FieldKind::Radio);
}

TEST(ChangingFields, ARadioBitOnAnAncestorSurvivesAChange) {
    FormDoc doc;
    // 49152 is 32768 plus 16384, the radio bits, and it stands two levels above the button. A /Ff
    // written nearer to the button hides the inherited one, so a bare 2 for required would turn
    // the group into check boxes. The new number has to include the radio bits.
    auto outer = doc.list(doc.make("<< /T (outer) /FT /Btn /Ff 49152 >>"));
    auto inner = doc.make("<< /T (inner) /Parent " + FormDoc::ref(outer) + " >>");
    outer.replaceKey("/Kids", QPDFObjectHandle::newArray({inner}));
    auto on = doc.make("<< >>");
    auto button = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 12 12] /AP << /N << /a " + FormDoc::ref(on) +
                                    " >> >> /Parent " + FormDoc::ref(inner) + " >>"));
    inner.replaceKey("/Kids", QPDFObjectHandle::newArray({button}));
    auto d = of_kind(FieldKind::Radio);
    d.required = true;
    auto changed = forms::form_fields(update(doc.bytes(), "outer.inner", d)).at(0);
    EXPECT_EQ(changed.kind, FieldKind::Radio);
    EXPECT_TRUE(changed.required);
}

TEST(ChangingFields, ChoicesTextSizesAndFlags) {
    FormDoc doc;
    // The starting point is an editable dropdown with B chosen, its index in /I and a scroll
    // position in /TI, so a change of choices has several entries to keep in step.
    doc.choice("pick", {"A", "B"}, "/V (B) /I [1] /TI 1 /Ff 393216");
    doc.text_field("t", "[0 0 100 20]", "/DA (/Helv 12 Tf 0.5 g) /Ff 4096 /V (kept)");
    // Two widgets with different looks share this field: plain inherits Courier at 8 points, and
    // own sets red Helvetica at 7. Changing the size has to settle what the field's own /DA
    // becomes.
    auto field = doc.list(doc.make("<< /FT /Tx /T (two) /DA (/Cour 8 Tf 0 g) >>"));
    auto plain = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 50 20] /Parent " + FormDoc::ref(field) + " >>"));
    auto own = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 50 20] /DA (/Helv 7 Tf 1 0 0 rg) /Parent " +
                                 FormDoc::ref(field) + " >>"));
    field.replaceKey("/Kids", QPDFObjectHandle::newArray({plain, own}));
    const auto pdf = doc.bytes();

    auto choice = of_kind(FieldKind::Choice);
    choice.options = {"A", "C"};
    // B is no longer on offer and the field has become a plain list, so the value goes, and with
    // it the index and scroll position that referred to the old choices.
    auto lost = tavotest::reopen(update(pdf, "pick", choice)).field("pick");
    EXPECT_FALSE(lost.hasKey("/V"));
    EXPECT_FALSE(lost.hasKey("/I"));
    EXPECT_FALSE(lost.hasKey("/TI"));
    EXPECT_EQ(lost.getKey("/Ff").unparse(), "0");
    // An editable dropdown may hold text that isn't among its choices, so B survives although only
    // A and C are offered, and it is still drawn.
    choice.dropdown = choice.editable = true;
    auto typed = tavotest::reopen(update(pdf, "pick", choice));
    EXPECT_EQ(typed.field("pick").getKey("/V").unparse(), "(B)");
    EXPECT_NE(typed.appearance(typed.field("pick")).find("(B) Tj"), std::string::npos);
    choice.options = {"A", "B"};
    // Even when the choices end up the same as before, /I isn't carried over from the old field.
    EXPECT_FALSE(tavotest::reopen(update(pdf, "pick", choice)).field("pick").hasKey("/I"));

    auto text = of_kind(FieldKind::Text);
    // Size 0 means fit the text to the box. Just the size in /DA is replaced; the font and the
    // grey 0.5 g stay. The flags do follow the design, so multiline is cleared while the value is
    // kept.
    text.font_size = 0;
    auto t = tavotest::reopen(update(pdf, "t", text));
    EXPECT_EQ(t.field("t").getKey("/DA").getStringValue(), "/Helv 0 Tf 0.5 g");
    EXPECT_EQ(t.field("t").getKey("/Ff").unparse(), "0");
    EXPECT_NE(t.appearance(t.field("t")).find("(kept) Tj"), std::string::npos);

    text.font_size = 10;
    auto two = tavotest::reopen(update(pdf, "two", text)).field("two");
    EXPECT_EQ(two.getKey("/DA").getStringValue(), "/Helv 10 Tf 1 0 0 rg") << "the last widget's";
    // The first widget had no /DA and gets none, so it now takes the field's new one and turns
    // from Courier to red Helvetica. The second keeps its own entry with the new size.
    EXPECT_FALSE(two.getKey("/Kids").getArrayItem(0).hasKey("/DA"));
    EXPECT_EQ(two.getKey("/Kids").getArrayItem(1).getKey("/DA").getStringValue(), "/Helv 10 Tf 1 0 0 rg");
}

TEST(ChangingFields, SignaturesUntilSignedAndPushButtonsNever) {
    FormDoc doc;
    // There is no /V, so the field is unsigned and may still be changed. Its box of 90 by 30 gives
    // a frame of 89 by 29.
    doc.show(doc.list(doc.make("<< /FT /Sig /T (sign) /Rect [0 0 90 30] >>")));
    auto d = of_kind(FieldKind::Signature);
    d.bordered = true;
    auto changed = tavotest::reopen(update(doc.bytes(), "sign", d));
    EXPECT_EQ(changed.appearance(changed.field("sign")), "q 0.6 0.6 0.6 RG 1 w 0.5 0.5 89 29 re S Q\n");
}

// ---- Deleting and moving ----

Bytes remove(const Bytes& pdf, const std::string& name, std::optional<std::uint32_t> widget = std::nullopt) {
    return design::delete_form_field(pdf, name, widget);
}

// Counts 0 when the page has no /Annots array, so a page that lost the key altogether and one with
// an empty array look the same to the tests.
std::size_t annots_count(const Bytes& pdf, int page = 0) {
    auto annots = tavotest::reopen(pdf).page(page).getKey("/Annots");
    return annots.isArray() ? static_cast<std::size_t>(annots.getArrayNItems()) : 0;
}

TEST(DeletingFields, OneButtonOrTheWholeField) {
    FormDoc doc;
    doc.form().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));  // updates keep object numbers
    auto group = doc.radio_group("r", {"a", "b", "c"}, "/V /b");
    doc.text_field("t");
    const auto pdf = doc.bytes();
    // Taken from the fixture before anything is deleted, because the test later looks the object
    // up by its number to see that it is gone from the file as well as from the lists.
    const auto middle = group.getKey("/Kids").getArrayItem(1).getObjGen();

    auto one = remove(pdf, "r", 1);
    auto r = field_named(forms::form_fields(one), "r");
    EXPECT_EQ(r.widgets.size(), 2u);
    EXPECT_EQ(r.value, "Off") << "the removed button was the chosen one";
    // The page had four annotations, three buttons and the text field.
    EXPECT_EQ(annots_count(one), 3u);
    EXPECT_TRUE(tavotest::reopen(one).pdf->getObject(middle).isNull());
    // Removing a button that wasn't chosen leaves the value alone.
    EXPECT_EQ(field_named(forms::form_fields(remove(pdf, "r", 0)), "r").value, "b");

    EXPECT_EQ(tavotest::error_of([&] { remove(pdf, "r", 5); }), "invalid input: r has no widget 5");
    // An index that doesn't exist is an error for a field with several widgets, but a field with a
    // single widget ignores it and is deleted whole.
    EXPECT_EQ(names_in(remove(pdf, "t", 5)), std::vector<std::string>{"r"}) << "a single widget takes the field";
    auto whole = remove(pdf, "r");
    EXPECT_EQ(names_in(whole), std::vector<std::string>{"t"});
    EXPECT_EQ(annots_count(whole), 1u);
    EXPECT_TRUE(tavotest::qpdf_accepts(whole));
}

TEST(DeletingFields, EmptiedParentsGoAndTheFormForgetsTheField) {
    FormDoc doc;
    doc.form().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));  // updates keep object numbers
    // The tree is top, then only, then leaf, with other next to only. Deleting leaf empties only,
    // which must go too, while top still has a child and stays.
    auto top = doc.list(doc.make("<< /T (top) >>"));
    auto only = doc.make("<< /T (only) /Parent " + FormDoc::ref(top) + " >>");
    auto leaf = doc.show(doc.make("<< /FT /Tx /T (leaf) /Rect [0 0 9 9] /Parent " + FormDoc::ref(only) + " >>"));
    only.replaceKey("/Kids", QPDFObjectHandle::newArray({leaf}));
    auto other = doc.show(doc.make("<< /FT /Tx /T (other) /Rect [0 0 9 9] /Parent " + FormDoc::ref(top) + " >>"));
    top.replaceKey("/Kids", QPDFObjectHandle::newArray({only, other}));
    auto solo = doc.text_field("solo");
    doc.form().replaceKey("/CO", QPDFObjectHandle::newArray({solo}));
    const auto pdf = doc.bytes();

    auto gone = remove(pdf, "top.only.leaf");
    EXPECT_EQ(names_in(gone), (std::vector<std::string>{"top.other", "solo"}));
    auto reopened = tavotest::reopen(gone);
    // The emptied parent must be gone as an object, not just missing from the /Kids of top.
    EXPECT_TRUE(reopened.pdf->getObject(only.getObjGen()).isNull());
    EXPECT_EQ(reopened.pdf->getObject(top.getObjGen()).getKey("/Kids").getArrayNItems(), 1);

    // With both leaves deleted, top is empty as well and leaves /Fields, where solo remains as the
    // single entry.
    auto all = remove(remove(pdf, "top.only.leaf"), "top.other");
    EXPECT_EQ(tavotest::reopen(all).pdf->getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 1);
    // /CO lists the fields in the order they are calculated. A deleted field has to leave it, or
    // the form would refer to an object that no longer exists. The empty array itself stays.
    auto solo_gone = tavotest::reopen(remove(pdf, "solo")).pdf->getRoot().getKey("/AcroForm");
    EXPECT_EQ(solo_gone.getKey("/CO").unparse(), "[ ]");
    EXPECT_EQ(solo_gone.getKey("/Fields").getArrayNItems(), 1);
}

TEST(DeletingFields, ArraysHeldByReferenceLoseTheFieldAndNothingDangles) {
    FormDoc doc;
    doc.form().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));  // saved as an update
    auto group = doc.list(doc.make("<< /T (g) /FT /Btn /Ff 49152 >>"));
    // The array is made empty and filled afterwards because the buttons need the group as their
    // parent before they can be added to it.
    auto kids = doc.make("[]");
    group.replaceKey("/Kids", kids);
    for (int i = 0; i < 2; ++i) {
        auto button = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 9 9] /Parent " + FormDoc::ref(group) + " >>"));
        kids.appendItem(button);
    }
    auto text = doc.text_field("t");
    doc.form().replaceKey("/CO", doc.make("[" + FormDoc::ref(text) + "]"));
    const auto pdf = doc.bytes();

    auto one = remove(pdf, "g", 0);
    EXPECT_EQ(field_named(forms::form_fields(one), "g").widgets.size(), 1u);
    // The change must reach the array object that /Kids refers to, so it is looked up by its own
    // number and not through the group.
    EXPECT_EQ(tavotest::reopen(one).pdf->getObject(kids.getObjGen()).getArrayNItems(), 1);
    auto no_t = tavotest::reopen(remove(pdf, "t"));
    EXPECT_EQ(no_t.pdf->getRoot().getKey("/AcroForm").getKey("/CO").getArrayNItems(), 0);
    EXPECT_TRUE(tavotest::qpdf_accepts(remove(pdf, "t")));

    // A field listed in Fields as well as under its parent stays while Fields names it.
    FormDoc twice;
    // /Fields starts with two entries, p and the child that p also holds. Deleting p.c empties p,
    // so one entry is left, and it must still lead to a dictionary.
    auto parent = twice.list(twice.make("<< /T (p) >>"));
    auto child = twice.show(twice.make("<< /FT /Tx /T (c) /Rect [0 0 9 9] /Parent " + FormDoc::ref(parent) + " >>"));
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({child}));
    twice.list(child);
    auto widowed = remove(twice.bytes(), "p.c");
    auto listed = tavotest::reopen(widowed).pdf->getRoot().getKey("/AcroForm").getKey("/Fields");
    ASSERT_EQ(listed.getArrayNItems(), 1);
    EXPECT_TRUE(listed.getArrayItem(0).isDictionary()) << "no reference to a deleted object";
}

TEST(DeletingFields, AParentChainThatNeverEndsIsTooDeep) {
    FormDoc doc;
    auto field = doc.text_field("f");
    // This parent is its own parent. Listing still finds the field as f, but deletion climbs from
    // a field to its parents, and without a limit on depth it would climb forever.
    auto loop = doc.make("<< /Kids [" + FormDoc::ref(field) + "] >>");
    loop.replaceKey("/Parent", loop);
    field.replaceKey("/Parent", loop);
    const auto pdf = doc.bytes();
    ASSERT_EQ(names_in(pdf), std::vector<std::string>{"f"});
    EXPECT_EQ(tavotest::error_of([&] { remove(pdf, "f"); }), "PDF error: form field tree is too deep");
}

TEST(DeletingFields, AParentThatIsMissingLeavesTheFieldAtTheTop) {
    FormDoc doc;
    doc.text_field("f", "[100 700 300 720]", "/TU (parent-to-be)");
    doc.text_field("g", "[100 600 300 620]");
    auto bytes = doc.bytes();
    // Same length, so the cross-reference still holds: /Parent names no object.
    const std::string marker = "/TU (parent-to-be)", missing = "/Parent 9999 0 R  ";
    // The copy overwrites bytes in place. A longer text would run into what follows, and any
    // change of length would shift the offsets in the cross-reference table, so the test stops if
    // the two differ.
    ASSERT_EQ(marker.size(), missing.size());
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    std::copy(missing.begin(), missing.end(), at);
    ASSERT_EQ(names_in(bytes), (std::vector<std::string>{"f", "g"}));

    Bytes after;
    // The call runs inside the lambda and stores its result outside, so an error is reported with
    // its message instead of ending the test with an exception.
    ASSERT_EQ(tavotest::error_of([&] { after = remove(bytes, "f"); }), "no error");
    EXPECT_EQ(names_in(after), std::vector<std::string>{"g"});
    EXPECT_EQ(annots_count(after), 1u);
    // Status 0 is stricter than a file that merely opens: qpdf returns 3 when it had to warn, and
    // a leftover reference or a damaged table could show up that way.
    EXPECT_EQ(tavotest::qpdf_cli(after, "--check").status, 0) << tavotest::qpdf_cli(after, "--check").output;
}

// Changing and moving refuse both kinds. Deleting has no such rule, and the second removal works
// on the result of the first.
TEST(DeletingFields, PushButtonsAndSignedSignaturesCanBeDeleted) {
    FormDoc doc;
    doc.show(doc.list(doc.make("<< /FT /Btn /Ff 65536 /T (push) /Rect [0 0 9 9] >>")));
    doc.show(doc.list(doc.make("<< /FT /Sig /T (signed) /V (sig) /Rect [0 0 9 9] >>")));
    EXPECT_TRUE(names_in(remove(remove(doc.bytes(), "push"), "signed")).empty());
}

Bytes move(const Bytes& pdf, const std::string& name, std::uint32_t widget, const forms::Rect& rect) {
    return design::set_form_field_rect(pdf, name, widget, rect);
}

TEST(MovingFields, OneWidgetGetsItsNewBoxAndAppearance) {
    FormDoc doc(2);
    doc.checkbox("ok", "Yes", "/V /Yes /AS /Yes");
    auto shown = doc.list(doc.make("<< /FT /Tx /T (t) /V (hi) >>"));
    // The first widget is on page index 0 and the second on page index 1, so moving widget 1 shows
    // that the index runs over the whole field, whatever page a widget is on.
    auto first = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 50 20] /Parent " + FormDoc::ref(shown) + " >>"));
    auto second = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 50 20] /Parent " + FormDoc::ref(shown) + " >>"), 1);
    shown.replaceKey("/Kids", QPDFObjectHandle::newArray({first, second}));
    doc.show(doc.list(doc.make("<< /FT /Btn /Ff 65536 /T (push) /Rect [0 0 9 9] >>")));
    doc.show(doc.list(doc.make("<< /FT /Sig /T (signed) /V (sig) /Rect [0 0 9 9] >>")));
    const auto pdf = doc.bytes();

    auto moved = tavotest::reopen(move(pdf, "ok", 0, {300, 300, 20, 20}));
    auto ok = moved.field("ok");
    EXPECT_EQ(ok.getKey("/Rect").unparse(), "[ 300 300 320 320 ]");
    EXPECT_EQ(ok.getKey("/V").unparse(), "/Yes");
    EXPECT_EQ(ok.getKey("/AS").unparse(), "/Yes");
    // The check mark is drawn afresh for the new size, not stretched: 0.12 * 20 gives a pen of
    // 2.4. The value and state come through unchanged.
    EXPECT_NE(moved.appearance(ok, "Yes").find("2.4 w"), std::string::npos);

    auto text = tavotest::reopen(move(pdf, "t", 1, {10, 10, 80, 30}));
    auto kids = text.field("t").getKey("/Kids");
    EXPECT_EQ(kids.getArrayItem(0).getKey("/Rect").unparse(), "[ 0 0 50 20 ]");
    // The other widget had no appearance before and still has none, so a move draws just the
    // widget it moves.
    EXPECT_FALSE(kids.getArrayItem(0).hasKey("/AP"));
    // The text is clipped 1 point inside the box, so 80 by 30 leaves 78 by 28.
    EXPECT_NE(text.appearance(kids.getArrayItem(1)).find("q 1 1 78 28 re W n"), std::string::npos);

    const std::string box = "invalid input: a form field needs a box at least 2 points each way";
    EXPECT_EQ(tavotest::error_of([&] { move(pdf, "ok", 0, {0, 0, 20, 1.5f}); }), box);
    EXPECT_EQ(tavotest::error_of([&] { move(pdf, "ok", 0, {0, 0, std::nanf(""), 20}); }), box);
    // Two points each way is the smallest box allowed, the same limit as for adding a field.
    EXPECT_NO_THROW(move(pdf, "ok", 0, {0, 0, 2, 2}));
    // The field t has two widgets, with indexes 0 and 1.
    EXPECT_EQ(tavotest::error_of([&] { move(pdf, "t", 2, {0, 0, 20, 20}); }), "invalid input: t has no widget 2");
    EXPECT_EQ(tavotest::error_of([&] { move(pdf, "push", 0, {0, 0, 20, 20}); }),
              "invalid input: push buttons can't be changed here");
    EXPECT_EQ(tavotest::error_of([&] { move(pdf, "signed", 0, {0, 0, 20, 20}); }),
              "invalid input: a signed signature field can't be changed");
}

// ---- Tab order ----

Bytes order_page(const Bytes& pdf, std::uint32_t page, const std::vector<design::FieldWidgetRef>& order) {
    return design::set_tab_order(pdf, page, order);
}

// The T of each Annots entry, or its Subtype when it has none.
std::vector<std::string> annots_labels(const Bytes& pdf, int page = 0) {
    // The labels stand for the annotations in page order, which makes a reordering readable in a
    // comparison. The slash in front of a subtype's name is cut off.
    std::vector<std::string> out;
    for (auto a : tavotest::reopen(pdf).page(page).getKey("/Annots").aitems())
        out.push_back(a.hasKey("/T") ? a.getKey("/T").getStringValue() : a.getKey("/Subtype").getName().substr(1));
    return out;
}

TEST(TabOrder, ListedWidgetsComeFirstAndOtherAnnotationsStay) {
    FormDoc doc(3);
    auto link = doc.make("<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] >>");
    auto note = doc.make("<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] >>");
    auto a = doc.text_field("A");
    auto b = doc.text_field("B");
    auto c = doc.checkbox("C");
    // Replaces the order the fixture built with one where the link and the note stand between the
    // fields, at indexes 0 and 2.
    doc.page(0).replaceKey("/Annots", QPDFObjectHandle::newArray({link, a, note, b, c}));
    // /Tabs /R tells viewers to go by rows. While it is there, the order of /Annots doesn't decide
    // where Tab goes, so setting an order must remove it.
    doc.page(0).replaceKey("/Tabs", QPDFObjectHandle::newName("/R"));
    doc.text_field("far", "[0 0 9 9]", "", 2);
    const auto pdf = doc.bytes();

    // The widgets own the slots 1, 3 and 4. The listed C and A fill the first two, the unlisted B
    // takes what is left, and the link and the note never move.
    auto ordered = order_page(pdf, 0, {{"C", 0}, {"A", 0}});
    EXPECT_EQ(annots_labels(ordered), (std::vector<std::string>{"Link", "C", "Text", "A", "B"}));
    EXPECT_FALSE(tavotest::reopen(ordered).page(0).hasKey("/Tabs"));
    std::vector<std::uint32_t> tabs;
    for (const auto& f : forms::form_fields(ordered)) tabs.push_back(f.widgets[0].tab_index);
    // form_fields reports A, B, C and far in that order. After the change C is the first widget on
    // its page, A the second and B the third. The last 0 is far, the first on a page of its own,
    // and annotations that are no widgets aren't counted.
    EXPECT_EQ(tabs, (std::vector<std::uint32_t>{1, 2, 0, 0}));

    // The repeated B counts once; placing it twice would push another widget out of the page.
    EXPECT_EQ(annots_labels(order_page(pdf, 0, {{"B", 0}, {"B", 0}, {"A", 0}})),
              (std::vector<std::string>{"Link", "B", "Text", "A", "C"}));
    // An empty list is a valid order: the widgets stay as they are, but /Tabs goes all the same,
    // so the order of /Annots takes effect.
    auto unchanged = order_page(pdf, 0, {});
    EXPECT_EQ(annots_labels(unchanged), (std::vector<std::string>{"Link", "A", "Text", "B", "C"}));
    EXPECT_FALSE(tavotest::reopen(unchanged).page(0).hasKey("/Tabs"));

    struct Case {
        std::vector<design::FieldWidgetRef> order;
        std::uint32_t page;
        std::string message;
    };
    // One bad entry fails the whole call, even after a good one such as A. Page numbers in
    // messages count from 1, so index 3 in a document of three pages is page 4.
    const std::vector<Case> refusals = {
        {{{"far", 0}}, 0, "far isn't on page 1"},
        {{{"A", 0}, {"Z", 0}}, 0, "no form field named Z"},
        {{{"A", 1}}, 0, "A has no widget 1"},
        {{}, 3, "page 4 out of range"},
    };
    for (const auto& c : refusals)
        EXPECT_EQ(tavotest::error_of([&] { order_page(pdf, c.page, c.order); }), "invalid input: " + c.message);
}

TEST(TabOrder, AListedWidgetTheAnnotsLackIsLeftOut) {
    FormDoc doc;
    auto a = doc.text_field("A");
    auto b = doc.text_field("B");
    // This field names the page in /P but was never put into its /Annots. It has no slot to move,
    // so it is passed over and B still comes first, unlike a widget on another page, which is an
    // error.
    doc.list(doc.make("<< /FT /Tx /T (loose) /Rect [0 0 9 9] /P " + FormDoc::ref(doc.page(0)) + " >>"));
    auto ordered = order_page(doc.bytes(), 0, {{"loose", 0}, {"B", 0}});
    EXPECT_EQ(annots_labels(ordered), (std::vector<std::string>{"B", "A"}));
    (void)a;
    (void)b;
}

// ---- Through PDFium ----

TEST(DesignedFieldsOnPagePictures, AddedAndFilledFieldsShow) {
    // Goes from designing to filling to rendering, so it catches appearances that look right as
    // text but don't show on the page.
    auto text = of_kind(FieldKind::Text, "name");
    text.bordered = true;
    auto pdf = add(blank(), text, {100, 600, 200, 30}).pdf;
    auto box = of_kind(FieldKind::Checkbox, "ok");
    pdf = add(pdf, box, {100, 500, 30, 30}).pdf;
    pdf = forms::set_field_value(pdf, "ok", forms::Checked{true});
    pdf = forms::set_field_value(pdf, "name", forms::Text{"MMMMMM"});
    // At 72 dots per inch one pixel is one point, so field boxes can be used as pixel positions.
    auto picture = tavotest::decode_png(tavocore::export_::page_image(pdf, 0, 72, tavocore::export_::Png{}));
    auto dark_in = [&](int x, int y, int w, int h, int below = 128) {
        int dark = 0;
        // The picture counts rows from the top and the PDF counts from the bottom, on a page 792
        // points high. A box with y 603 and height 24 covers rows 165 to 188.
        for (int py = 792 - y - h; py < 792 - y; ++py)
            for (int px = x; px < x + w; ++px) dark += picture.at(px, py)[0] < below ? 1 : 0;
        return dark;
    };
    EXPECT_GT(dark_in(103, 603, 100, 24), 30) << "the text";
    EXPECT_GT(dark_in(103, 503, 24, 24), 20) << "the check mark";
    // The border grey of 0.6 comes out near 153 of 255, above the usual limit of 128, so this
    // check raises the limit to 200. It adds up the bottom and the top row of the frame, 200
    // pixels each.
    EXPECT_GT(dark_in(100, 600, 200, 1, 200) + dark_in(100, 629, 200, 1, 200), 150) << "the grey border";
    EXPECT_TRUE(tavotest::qpdf_accepts(pdf));
    auto fields = forms::form_fields(pdf);
    EXPECT_EQ(field_named(fields, "ok").value, "Yes");
    EXPECT_EQ(field_named(fields, "name").value, "MMMMMM");
}

TEST(DesignedFieldsOnPagePictures, EveryOperationLeavesAFileQpdfAccepts) {
    // Runs the same chain twice, because the two ways of saving differ: one writes the file anew,
    // the other appends to it and must leave the object numbers alone.
    for (bool signed_document : {false, true}) {
        SCOPED_TRACE(signed_document ? "as an update" : "rewritten");
        FormDoc doc;
        // The value 3 says that the form holds signatures and that the file should only be
        // appended to, which makes the operations save as an update.
        if (signed_document) doc.form().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
        doc.text_field("given", "[300 300 400 320]", "/V (x)");
        auto pdf = doc.bytes();
        auto list = of_kind(FieldKind::Choice, "list");
        list.options = {"a", "b", "c"};
        pdf = add(pdf, list, {100, 100, 100, 50}).pdf;
        pdf = add(pdf, of_kind(FieldKind::Radio, "r"), {100, 200, 12, 12}).pdf;
        // The second button names the group r and joins it, so the two unnamed states become
        // Choice1 and Choice2.
        pdf = add(pdf, of_kind(FieldKind::Radio, "r"), {120, 200, 12, 12}).pdf;
        pdf = add(pdf, of_kind(FieldKind::Checkbox, "c"), {100, 250, 12, 12}).pdf;
        pdf = forms::set_field_value(pdf, "list", forms::Options{{"c"}});
        pdf = forms::set_field_value(pdf, "r", forms::Option{"Choice2"});
        // The value c is still on offer after the change, so it must survive, while a and b go.
        auto changed = list;
        changed.options = {"c", "d"};
        changed.bordered = true;
        pdf = update(pdf, "list", changed);
        pdf = move(pdf, "r", 1, {140, 200, 14, 14});
        pdf = order_page(pdf, 0, {{"c", 0}, {"r", 1}});
        // Removes Choice1, which isn't chosen. The remaining button moves from index 1 to 0, and
        // the group's value Choice2 has to hold.
        pdf = remove(pdf, "r", 0);
        pdf = remove(pdf, "given");
        EXPECT_TRUE(tavotest::qpdf_accepts(pdf));
        EXPECT_EQ(names_in(pdf), (std::vector<std::string>{"list", "r", "c"}));
        EXPECT_EQ(field_named(forms::form_fields(pdf), "list").value, "c");
        EXPECT_EQ(field_named(forms::form_fields(pdf), "r").value, "Choice2");
    }
}

}  // namespace

namespace {

// Every operation on odd or damaged forms either works or fails with a CoreError.
template <typename Call>
void survives(const std::string& what, Call call) {
    // Handlers are tried in order, so CoreError comes first and ends quietly. Another standard
    // exception is recorded with its text without stopping the test, so the remaining operations
    // still run.
    try {
        call();
    } catch (const tavocore::CoreError&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
    }
}

// Each call starts from the same bytes and drops its result, so one operation can't hide the
// trouble of another. Names that a shape doesn't have are tried as well, and the error for an
// unknown field counts as a clean failure.
void every_operation(const Bytes& pdf, const std::string& what) {
    survives(what + ": list", [&] { forms::form_fields(pdf); });
    for (const char* name : {"f", "g", "g.k"}) {
        survives(what + ": fill", [&] { forms::set_field_value(pdf, name, forms::Text{"x"}); });
        survives(what + ": choose", [&] { forms::set_field_value(pdf, name, forms::Options{{"a"}}); });
        survives(what + ": tick", [&] { forms::set_field_value(pdf, name, forms::Checked{true}); });
        survives(what + ": change", [&] { update(pdf, name, of_kind(FieldKind::Text, "n")); });
        survives(what + ": move", [&] { move(pdf, name, 0, {0, 0, 20, 20}); });
        survives(what + ": delete", [&] { remove(pdf, name); });
        survives(what + ": delete one", [&] { remove(pdf, name, 0); });
        survives(what + ": order", [&] { order_page(pdf, 0, {{name, 0}}); });
    }
    survives(what + ": add", [&] { add(pdf, of_kind(FieldKind::Radio, "g")); });
    survives(what + ": add text", [&] { add(pdf, of_kind(FieldKind::Text)); });
}

TEST(OddForms, OperationsWorkOrFailCleanly) {
    // Each shape has entries of the wrong type, references to nothing or numbers out of range. The
    // text size 1e39 is beyond the largest float, which is about 3.4e38, so a careless conversion
    // gives infinity.
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {"odd entries", "<< /FT /Tx /T (f) /Rect [(a) 1 2] /V 5 /DA 7 /MK 3 /BS (x) /AP 4 /Ff (x) /TI -3 >>"},
        {"odd choice", "<< /FT /Ch /T (f) /Opt [[1 2] [(a)] /n 7 [(e) (d) (x)]] /V [/a 1 (e)] /I 9 /Ff 131072 >>"},
        {"odd kids", "<< /T (g) /FT /Btn /Ff 49152 /Kids [1 (x) << /T (k) >> null] /V 3 >>"},
        {"missing kid", "<< /T (g) /FT /Btn /Kids [99 0 R] >>"},
        {"big numbers", "<< /FT /Tx /T (f) /Rect [0 0 10000000000000000000000000000000000000000.0 -10000000000000000000000000000000000000000.5] /DA (/Helv 1e39 Tf) >>"},
        {"kids by number", "<< /FT /Ch /T (f) /Kids 5 /Opt 9 /V 99 0 R >>"},
    };
    for (const auto& [what, syntax] : shapes) {
        FormDoc doc;
        // The same object is listed as a field and shown on the page, so operations reach it from
        // the form as well as from the annotations.
        doc.show(doc.list(doc.make(syntax)));
        // A /DR that is a number gets in the way of looking up or adding the Helv font, which
        // appearances need.
        doc.form().replaceKey("/DR", QPDFObjectHandle::newInteger(1));
        every_operation(doc.bytes(), what);
    }
    FormDoc broken(1, false);
    // The text contains a reference, so parse needs the document it belongs to; the form parsed in
    // the set-up test has none and does without.
    broken.pdf().getRoot().replaceKey("/AcroForm", QPDFObjectHandle::parse(&broken.pdf(), "<< /Fields [7 0 R 1] /CO 3 >>"));
    every_operation(broken.bytes(), "fields that are no fields");
}

TEST(OddForms, EntriesThatAreNoDictionariesAreSkipped) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"null", "null"}, {"array", "[1 2]"}, {"integer", "4"}, {"dangling reference", "99 0 R"}, {"string", "(x)"}};
    // The five entries are tried in three places, which makes fifteen documents. In each, the good
    // entries next to the bad one have to go on working.
    enum class Where { fields, kids, annots };
    for (const auto& [what, syntax] : entries)
        for (auto where : {Where::fields, Where::kids, Where::annots}) {
            SCOPED_TRACE(what + (where == Where::fields ? " in Fields" : where == Where::kids ? " in Kids" : " in Annots"));
            FormDoc doc;
            doc.text_field("t");
            auto group = doc.radio_group("g", {"a", "b"});
            // Held as an object of its own, as a reference names it.
            const bool dangling = syntax == "99 0 R";
            // A dangling reference starts as an object holding null, since a plain reference to a
            // number that was never written might not survive saving. It is turned into a missing
            // object further down.
            auto bad = doc.make(dangling ? "null" : syntax);
            auto array = where == Where::fields ? doc.form().getKey("/Fields")
                         : where == Where::kids ? group.getKey("/Kids")
                                                : doc.page(0).getKey("/Annots");
            // The bad entry goes in front, so code that stops at it instead of skipping it would
            // lose the fields behind it.
            array.insertItem(0, bad);
            auto pdf = doc.bytes();
            if (dangling) {
                // The object's entry in the cross-reference table marked free.
                auto reread = tavotest::reopen(pdf);
                auto listed = where == Where::fields ? reread.pdf->getRoot().getKey("/AcroForm").getKey("/Fields")
                              : where == Where::kids ? reread.field("g").getKey("/Kids")
                                                     : reread.page(0).getKey("/Annots");
                // The number is read from the saved file, because that is what its cross-reference
                // table goes by.
                const auto written = listed.getArrayItem(0).getObjectID();
                const std::string text(pdf.begin(), pdf.end());
                // Finds the last table, skips the 6 characters of its heading and then the line
                // with the object range, and so arrives at the first entry.
                const auto table = text.find("\n", text.rfind("\nxref\n") + 6) + 1;
                // Entries are 20 bytes long and start with object 0, so object 7 begins 140 bytes
                // in. Ten digits, a space, five digits and a space come before the letter, which
                // puts it at offset 17.
                const auto entry = table + 20 * static_cast<std::size_t>(written);
                // Makes sure the arithmetic landed on an entry in use before a byte is
                // overwritten. Marked f for free, the object counts as missing, and the file keeps
                // its length.
                ASSERT_EQ(text.substr(entry + 17, 1), "n");
                pdf[entry + 17] = 'f';
            }

            EXPECT_EQ(names_in(pdf), (std::vector<std::string>{"t", "g"}));
            // The inner call fills the text field and the outer one picks a button in the group,
            // so the second works on a file that was already saved once around the bad entry.
            const auto filled = forms::set_field_value(forms::set_field_value(pdf, "t", forms::Text{"hello"}), "g",
                                                       forms::Option{"b"});
            const auto fields = forms::form_fields(filled);
            EXPECT_EQ(field_named(fields, "t").value, "hello");
            EXPECT_EQ(field_named(fields, "g").value, "b");
            const auto added = add(filled, of_kind(FieldKind::Text, "new"));
            EXPECT_EQ(names_in(added.pdf), (std::vector<std::string>{"t", "g", "new"}));
            EXPECT_TRUE(tavotest::qpdf_accepts(added.pdf));
            // Either scope must remove the fields altogether, including when the bad entry still
            // sits in one of the arrays.
            for (auto scope : {tavocore::flatten::FlattenScope::form_fields, tavocore::flatten::FlattenScope::everything}) {
                const auto flat = tavocore::flatten::flatten(added.pdf, scope);
                EXPECT_TRUE(forms::form_fields(flat).empty());
                EXPECT_TRUE(tavotest::qpdf_accepts(flat));
            }
        }
}

TEST(OddForms, DamagedBytesFailCleanly) {
    FormDoc doc;
    doc.text_field("f");
    doc.radio_group("g", {"a", "b"});
    doc.choice("c", {"a", "b"});
    const auto pdf = doc.bytes();
    // A fixed start value makes the damage the same on each run, so a failing round can be
    // repeated.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 40; ++round) {
        // Each round damages a fresh copy in at most eight places, so damage doesn't pile up. The
        // seed does run on from round to round, which makes the rounds differ.
        auto damaged = pdf;
        for (int k = 0; k < 8; ++k) {
            // The unsigned product wraps at 32 bits, which is well defined and part of how this
            // generator works. Its lowest bits repeat quickly, so the position leaves out the
            // lower 8 and the new byte uses the top 8.
            seed = seed * 1103515245u + 12345u;
            damaged[(seed >> 8) % damaged.size()] = static_cast<std::uint8_t>(seed >> 24);
        }
        survives("round " + std::to_string(round), [&] { forms::form_fields(damaged); });
        survives("round " + std::to_string(round), [&] { forms::set_field_value(damaged, "f", forms::Text{"x"}); });
        // Asks for one button of the group, which leads through the parent, the array of buttons
        // and the page's annotations, all of which may be damaged.
        survives("round " + std::to_string(round), [&] { remove(damaged, "g", 1); });
    }
}

}  // namespace
