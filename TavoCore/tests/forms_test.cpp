// The seven form field operations end to end, through the real engine library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"
#include "tavocore/interface_entries.h"

namespace {

using TavoCore::Data;
using TavoCore::FieldDesign;
using TavoCore::FieldKind;
using TavoCore::FieldValue;

// Value initialisation clears the members not set here, so each test names only what it cares
// about.
FieldDesign designOf(FieldKind kind, std::string name = "") {
    FieldDesign d{};
    d.kind = kind;
    d.name = std::move(name);
    return d;
}

// The reference points into the vector passed in, so callers must keep that vector in a variable
// while they use the field. A missing name throws and ends the test.
const TavoCore::FormField& named(const std::vector<TavoCore::FormField>& fields, const std::string& name) {
    for (const auto& f : fields)
        if (f.name == name) return f;
    throw std::runtime_error("no field " + name);
}

std::string messageOf(const TavoCore::CoreError& e) { return e.message; }

// Each operation returns a new document, so the result of one step has to be handed to the next or
// its change is lost.
TEST(FormFieldOperations, AddFillChangeMoveOrderAndDelete) {
    const Data blank = TavoCore::blankDocument(612, 792);
    EXPECT_TRUE(TavoCore::formFields(blank).empty());

    // The design has no name, so the engine makes one from the kind and a number.
    auto text = TavoCore::addFormField(blank, 0, {72, 700, 200, 20}, designOf(FieldKind::text));
    EXPECT_EQ(text.name, "Text1");
    EXPECT_EQ(text.widgetIndex, 0u);
    auto radio = designOf(FieldKind::radio, "Size");
    // Both buttons are added with this same export value. The second is stored as Small1, which
    // keeps the two states of the group distinct.
    radio.exportValue = "Small";
    auto small = TavoCore::addFormField(text.pdf, 0, {72, 600, 12, 12}, radio);
    auto large = TavoCore::addFormField(small.pdf, 0, {92, 600, 12, 12}, radio);
    EXPECT_EQ(large.name, "Size");
    EXPECT_EQ(large.widgetIndex, 1u) << "the group's widget count before";

    Data pdf = TavoCore::setFieldValue(large.pdf, "Text1", FieldValue::text("Caf\u00E9"));
    // The group is set through the state of one button, here the second, and not through its
    // widget index.
    pdf = TavoCore::setFieldValue(pdf, "Size", FieldValue::option("Small1"));
    auto fields = TavoCore::formFields(pdf);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(named(fields, "Text1").value, "Caf\u00E9");
    EXPECT_EQ(named(fields, "Text1").kind, FieldKind::text);
    const auto& size = named(fields, "Size");
    EXPECT_EQ(size.value, "Small1");
    EXPECT_EQ(size.options, (std::vector<std::string>{"Small", "Small1"}));
    ASSERT_EQ(size.widgets.size(), 2u);
    EXPECT_EQ(size.widgets[1].onState, "Small1");
    EXPECT_EQ(size.widgets[1].rect, (TavoCore::Rect{92, 600, 12, 12}));

    auto changed = designOf(FieldKind::text, "Name");
    changed.fontSize = 10;
    changed.required = true;
    // The field is addressed by its old name and renamed by the design, so later steps must say
    // Name.
    pdf = TavoCore::updateFormField(pdf, "Text1", 0, changed);
    pdf = TavoCore::setFormFieldRect(pdf, "Name", 0, {72, 650, 300, 30});
    const auto renamed = TavoCore::formFields(pdf);
    const auto& name = named(renamed, "Name");
    EXPECT_TRUE(name.required);
    EXPECT_EQ(name.fontSize, 10);
    EXPECT_EQ(name.widgets[0].rect, (TavoCore::Rect{72, 650, 300, 30}));

    // Only two of the three widgets are listed. They take positions 0 and 1, and the unlisted
    // first button of Size follows at 2.
    pdf = TavoCore::setTabOrder(pdf, 0, {{"Size", 1}, {"Name", 0}});
    const auto ordered = TavoCore::formFields(pdf);
    EXPECT_EQ(named(ordered, "Size").widgets[1].tabIndex, 0u);
    EXPECT_EQ(named(ordered, "Name").widgets[0].tabIndex, 1u);
    EXPECT_EQ(named(ordered, "Size").widgets[0].tabIndex, 2u);
    // An empty order is accepted and still yields a document.
    EXPECT_NE(TavoCore::setTabOrder(pdf, 0, {}), Data{});

    // Without a widget index the whole group goes, both buttons at once, which leaves only Name.
    pdf = TavoCore::deleteFormField(pdf, "Size", std::nullopt);
    EXPECT_EQ(TavoCore::formFields(pdf).size(), 1u);
}

TEST(FormFieldOperations, DeletingByWidgetIndex) {
    const Data blank = TavoCore::blankDocument(612, 792);
    auto one = TavoCore::addFormField(blank, 0, {72, 700, 200, 20}, designOf(FieldKind::text, "single"));
    EXPECT_TRUE(TavoCore::formFields(TavoCore::deleteFormField(one.pdf, "single", 5u)).empty())
        << "a one-widget field goes whole, whatever the index";

    auto radio = designOf(FieldKind::radio, "pair");
    auto first = TavoCore::addFormField(blank, 0, {72, 600, 12, 12}, radio);
    auto second = TavoCore::addFormField(first.pdf, 0, {92, 600, 12, 12}, radio);
    // The group has widgets 0 and 1, so 2 is just out of range. The index is checked here because
    // the field has more than one widget, unlike the single field above.
    auto e = coreErrorOf([&] { TavoCore::deleteFormField(second.pdf, "pair", 2u); });
    EXPECT_EQ(e.kind, TavoCore::CoreError::Kind::InvalidInput);
    EXPECT_EQ(messageOf(e), "invalid input: pair has no widget 2");
    // Removing one button keeps the field with the other.
    auto left = TavoCore::formFields(TavoCore::deleteFormField(second.pdf, "pair", 0u));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].widgets.size(), 1u);
}

TEST(FormFieldOperations, RefusalsArriveAsInvalidInput) {
    Data pdf = TavoCore::blankDocument(612, 792);
    pdf = TavoCore::insertBlankPage(pdf, 1, 612, 792);
    pdf = TavoCore::insertBlankPage(pdf, 2, 612, 792);
    pdf = TavoCore::addFormField(pdf, 0, {72, 700, 200, 20}, designOf(FieldKind::text, "t")).pdf;
    // The radio field sits on the third page, so that ordering the first page by it below must
    // fail.
    pdf = TavoCore::addFormField(pdf, 2, {72, 600, 12, 12}, designOf(FieldKind::radio, "r")).pdf;
    // The open password is empty, yet reading the fields is refused until the document is
    // unlocked.
    const auto locked = TavoCore::protect(pdf, "", "owner", {true, true, true, true, true, true, true});
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // The lambdas capture by reference, so pdf and locked must stay alive and unchanged until the
    // loop has run them. The texts leave out the prefix that the loop adds.
    const std::vector<Case> cases = {
        {[&] { TavoCore::formFields(locked); }, "the document is password-protected; unlock it first"},
        {[&] { TavoCore::addFormField(pdf, 0, {0, 0, 1.5f, 20}, designOf(FieldKind::text)); },
         "a form field needs a box at least 2 points each way"},
        {[&] { TavoCore::addFormField(pdf, 9, {0, 0, 20, 20}, designOf(FieldKind::text)); }, "page 10 out of range"},
        {[&] { TavoCore::updateFormField(pdf, "t", 0, designOf(FieldKind::checkbox)); },
         "t is a Text field; make a new one to change its type"},
        {[&] { TavoCore::setFieldValue(pdf, "r", FieldValue::checked(true)); },
         "can't set a Radio field to Checked { on: true }"},
        {[&] { TavoCore::setTabOrder(pdf, 0, {{"r", 0}}); }, "r isn't on page 1"},
        {[&] { TavoCore::setFormFieldRect(pdf, "nope", 0, {0, 0, 20, 20}); }, "no form field named nope"},
    };
    for (const auto& c : cases) {
        auto e = coreErrorOf(c.call);
        EXPECT_EQ(e.kind, TavoCore::CoreError::Kind::InvalidInput) << c.message;
        EXPECT_EQ(messageOf(e), "invalid input: " + c.message);
    }
}

// ---- Arguments that do not decode, straight through the C entry points ----

TavoByteBuffer buffer(const Data& bytes) {
    TavoCallStatus status{};
    // The length is a signed 32-bit number, so the bytes must stay below 2 GiB.
    return ffi_tavocore_buffer_from_bytes({static_cast<int32_t>(bytes.size()), bytes.data()}, &status);
}

// Most significant byte first, the order the interface expects for integers: 9 becomes 0, 0, 0, 9.
Data be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// Copies the text before freeing the buffer, so the buffer must not be used or freed again
// afterwards.
std::string takeText(TavoByteBuffer b) {
    std::string out(reinterpret_cast<const char*>(b.data), b.len);
    TavoCallStatus status{};
    ffi_tavocore_buffer_free(b, &status);
    return out;
}

TEST(FormFieldOperations, UndecodableValuesEndTheCallNamingTheArgument) {
    const Data pdf = TavoCore::blankDocument(612, 792);
    // A byte array travels as its length in four bytes followed by the content, while the name
    // below is passed as bare characters.
    Data pdfValue = be32(static_cast<uint32_t>(pdf.size()));
    pdfValue.insert(pdfValue.end(), pdf.begin(), pdf.end());
    const Data name = {'t'};

    TavoCallStatus status{};
    // The value starts with the number of its variant, and 9 matches none, so decoding stops
    // before the document is searched for a field.
    tavocore_fn_func_set_field_value(buffer(pdfValue), buffer(name), buffer(be32(9)), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(takeText(status.errorBuf), "Failed to convert arg 'value':\nInvalid FieldValue enum value: 9");

    // The kind is read first, so a bad one ends decoding and the rest of the design can be left
    // out.
    Data design = be32(7);
    // The status is cleared before each call, so a code or an error buffer already freed cannot
    // carry over into the next check.
    status = {};
    tavocore_fn_func_add_form_field(buffer(pdfValue), 0, buffer(Data{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                    buffer(design), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(takeText(status.errorBuf), "Failed to convert arg 'design':\nInvalid FieldKind enum value: 7");

    status = {};
    // An optional value starts with a tag byte, 0 for absent and 1 for present, so 2 is neither.
    tavocore_fn_func_delete_form_field(buffer(pdfValue), buffer(name), buffer(Data{2}), &status);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(takeText(status.errorBuf), "Failed to convert arg 'widget_index':\nunexpected tag byte for Option");
}

}  // namespace
