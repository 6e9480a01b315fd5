// Text and list appearances, filling fields in, and filled fields on page pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <qpdf/QPDFFormFieldObjectHelper.hh>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "export.hpp"
#include "flatten.hpp"
#include "form_design.hpp"
#include "forms.hpp"
#include "pages.hpp"
#include "forms/objects.hpp"
#include "security.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/page_probe.hpp"

namespace {

namespace forms = tavocore::forms;
using tavotest::FormDoc;
using Bytes = std::vector<std::uint8_t>;

// Generalized decoding undoes filters such as Flate, so the tests compare plain operators. The
// text is built from pointer and length, so zero bytes don't cut it short.
std::string stream_text(QPDFObjectHandle stream) {
    auto data = stream.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

// The widget's text appearance drawn in a loaded copy of the fixture.
struct Drawn {
    // Both holders are heap-allocated, so a returned Drawn keeps its bytes and document at the
    // same addresses. Members are destroyed in reverse order: the widget handle first, then the
    // document, then the bytes it was loaded from.
    std::unique_ptr<Bytes> bytes;
    std::unique_ptr<tavocore::incremental::Document> doc;
    QPDFObjectHandle widget;
    std::string content() { return stream_text(widget.getKey("/AP").getKey("/N")); }
};

// Saves the fixture, loads that copy and draws there. A handle belongs to one document, so the
// widget is carried over by its object number and generation, which saving the fixture must keep.
// The id has to be that of a field which is its own widget, since it is looked up among the field
// ids.
Drawn drawn_text(FormDoc& fixture, QPDFObjectHandle widget, const std::string& text, bool multiline,
                 const forms::Rect& rect) {
    auto id = widget.getObjGen();
    Drawn d;
    d.bytes = std::make_unique<Bytes>(fixture.bytes());
    d.doc = std::make_unique<tavocore::incremental::Document>(tavocore::security::load_plain(*d.bytes));
    const auto fields = forms::collect(d.doc->pdf());
    const auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.id == id; });
    EXPECT_NE(found, fields.end());
    // EXPECT_NE records a failure but does not return, so this test keeps the end iterator from
    // being dereferenced.
    if (found != fields.end()) forms::draw_text_appearance(*d.doc, *found, id, rect, text, multiline);
    d.widget = d.doc->pdf().getObject(id);
    return d;
}

// The field's own /Rect stays at 10 by 10; the size under test is handed to the drawing call as w
// and h. An empty da leaves the key out of the field altogether, and any parentheses in da have to
// balance because it is pasted into a PDF string.
std::string text_content(const std::string& da, const std::string& text, bool multiline, float w, float h) {
    FormDoc doc;
    auto widget = doc.text_field("t", "[0 0 10 10]", da.empty() ? "" : "/DA (" + da + ")");
    return drawn_text(doc, widget, text, multiline, {0, 0, w, h}).content();
}

// Returns what stands between the font line and the end of the text object. The marker "Tf 0 g\n"
// is 7 characters long, hence the 7 in both the start and the length. Both markers must be
// present, and the first "ET\n" ends the body.
std::string body_of(const std::string& content) {
    auto start = content.find("Tf 0 g\n");
    auto end = content.find("ET\n");
    return content.substr(start + 7, end - start - 7);
}

// The expected baselines follow height / 2 - 0.28 * size: 10 - 3.36 = 6.64 for height 20 at size
// 12, and 5 - 1.96 = 3.04 for height 10 at size 7. The clip is the box less 1 on each side.
TEST(TextAppearance, SingleLineSizesAndBaselines) {
    EXPECT_EQ(text_content("", "Hello", false, 200, 20),
              "/Tx BMC\nq 1 1 198 18 re W n\nBT /Helv 12 Tf 0 g\n2 6.64 Td (Hello) Tj\nET\nQ\nEMC\n");
    EXPECT_EQ(text_content("", "x", false, 50, 10),
              "/Tx BMC\nq 1 1 48 8 re W n\nBT /Helv 7 Tf 0 g\n2 3.04 Td (x) Tj\nET\nQ\nEMC\n");
    // A height below 1 counts as 1: the clip height is 1 - 2 = -1 and the baseline 0.5 - 0.28 * 4
    // = -0.62, with the size held at 4. The output must stay well formed even for such a box.
    EXPECT_EQ(text_content("", "x", false, 50, 0.5f),
              "/Tx BMC\nq 1 1 48 -1 re W n\nBT /Helv 4 Tf 0 g\n2 -0.62 Td (x) Tj\nET\nQ\nEMC\n");
    // A size given in /DA wins over the fitted one; the next check shows that the same box without
    // /DA gets 12.
    EXPECT_NE(text_content("/Helv 9 Tf 0 g", "x", false, 50, 30).find("BT /Helv 9 Tf 0 g\n"), std::string::npos);
    EXPECT_NE(text_content("", "x", false, 50, 30).find("BT /Helv 12 Tf 0 g\n"), std::string::npos);
    EXPECT_EQ(body_of(text_content("", "", false, 50, 20)), "2 6.64 Td () Tj\n");
    // On a single line a line feed is not a break. It becomes a question mark, as does a character
    // the font's encoding can't show.
    EXPECT_EQ(body_of(text_content("", "a\nb \u4E00", false, 50, 20)), "2 6.64 Td (a?b ?) Tj\n");
    EXPECT_NE(text_content("/Helv inf Tf 0 g", "x", false, 50, 20).find("BT /Helv 12 Tf 0 g\n"), std::string::npos)
        << "a size that is not finite is fitted";
}

// The width of 100 plays no part in breaking. The first baseline is 14 below the top of the 100
// high box, and T* steps down by the 13.8 set with TL.
TEST(TextAppearance, MultiLineBreaksOnlyAtLineFeeds) {
    struct Case {
        std::string text;
        std::string body;
    };
    const std::string header = "13.8 TL 2 86 Td\n";
    // Empty lines in the middle are kept, a carriage return before a line feed is dropped, and a
    // final line feed adds no further line. So "\n" is one empty line, while empty text shows no
    // string at all.
    const std::vector<Case> cases = {
        {"a\n\nb", header + "(a) Tj\nT*\n() Tj\nT*\n(b) Tj\n"},
        {"a\r\nb\n", header + "(a) Tj\nT*\n(b) Tj\n"},
        {"\n", header + "() Tj\n"},
        {"", header},
    };
    for (const auto& c : cases) EXPECT_EQ(body_of(text_content("", c.text, true, 100, 100)), c.body) << c.text;
}

TEST(TextAppearance, TheStreamReplacesTheWholeAppearanceAndNamesItsFont) {
    FormDoc doc;
    // The background in /MK has to be painted by the new stream itself, as the old appearance is
    // thrown away.
    auto widget = doc.text_field("t", "[0 0 10 10]", "/MK << /BG [1] >>");
    auto old = doc.make("<< >>");
    widget.replaceKey("/AP", QPDFObjectHandle::parse(&doc.pdf(), "<< /N " + FormDoc::ref(old) + " /D " +
                                                                     FormDoc::ref(old) + " >>"));
    auto d = drawn_text(doc, widget, "x", false, {0, 0, 40.5f, 20});
    auto ap = d.widget.getKey("/AP");
    // The /D state must go too: left in place, it would still show the old look while the widget
    // is pressed.
    EXPECT_EQ(ap.getKeys(), std::set<std::string>{"/N"});
    auto stream = ap.getKey("/N");
    EXPECT_EQ(stream.getDict().getKey("/BBox").unparse(), "[ 0 0 40.5 20 ]");
    EXPECT_TRUE(stream.getDict().getKey("/Subtype").isNameAndEquals("/Form"));
    auto font = stream.getDict().getKey("/Resources").getKey("/Font").getKey("/Helv");
    EXPECT_TRUE(font.getKey("/BaseFont").isNameAndEquals("/Helvetica"));
    // rfind with position 0 can match at the very start alone, so this is a prefix test. The
    // background goes before /Tx BMC, outside the marked text part.
    EXPECT_EQ(d.content().rfind("q 1 g 0 0 40.5 20 re f Q\n/Tx BMC\n", 0), 0u) << "the frame comes first";
}

// A list widget drawn with `selected`; returns its content and the field's TI after.
struct ListDrawn {
    std::string content;
    QPDFObjectHandle ti;
};

// Options are named A, B, C and so on, so the count should stay within 26. The rectangle comes
// from the collected widget here, unlike in drawn_text, so the height is written into the field's
// /Rect.
ListDrawn drawn_list(int options, const std::string& extra, const std::vector<std::size_t>& selected,
                     float height = 50) {
    FormDoc doc;
    std::vector<std::string> names;
    for (int i = 0; i < options; ++i) names.push_back(std::string(1, static_cast<char>('A' + i)));
    auto widget = doc.choice("l", names, extra, "[0 0 100 " + std::to_string(height) + "]");
    auto bytes = doc.bytes();
    auto loaded = tavocore::security::load_plain(bytes);
    auto found = forms::collect(loaded.pdf()).at(0);
    // A reference into found, which therefore has to outlive the drawing call.
    auto& w = found.widget_refs.at(0);
    forms::draw_list_appearance(loaded, found, w.id, w.rect, selected);
    auto dict = loaded.pdf().getObject(widget.getObjGen());
    // The content is copied into a string while the loaded document still exists; the callers only
    // see this result after it is gone.
    return {stream_text(dict.getKey("/AP").getKey("/N")), dict.getKey("/TI")};
}

// At size 11 a row is 1.2 * 11 = 13.2 high, so the 48 high inside of the box holds three whole
// rows. Row r below the top row has its band at 49 - 13.2 * (r + 1).
TEST(ListAppearance, RowsScrollToTheFirstSelection) {
    // Row 4 is out of view from the top, so it becomes the first row shown: its band is at 49 -
    // 13.2 = 35.8, and /TI records 4. The list isn't filled up with earlier rows.
    auto scrolled = drawn_list(5, "", {4});
    EXPECT_EQ(scrolled.content,
              "/Tx BMC\nq 1 1 98 48 re W n\n0.6 0.75 0.95 rg 1 35.8 98 13.2 re f\nBT /Helv 11 Tf 0 g\n"
              "2 39.32 Td (E) Tj\nET\nQ\nEMC\n");
    EXPECT_EQ(scrolled.ti.unparse(), "4");

    // Row 2 is the last one that fits, with its band at 49 - 39.6 = 9.4. Nothing scrolls, and no
    // /TI is added to a field that had none.
    auto stays = drawn_list(5, "", {2});
    EXPECT_NE(stays.content.find("0.6 0.75 0.95 rg 1 9.4 98 13.2 re f\n"), std::string::npos);
    EXPECT_NE(stays.content.find("2 39.32 Td (A) Tj\n0 -13.2 Td (B) Tj\n0 -13.2 Td (C) Tj\nET"), std::string::npos);
    EXPECT_TRUE(stays.ti.isNull());

    // A top index beyond the end is pulled back to the last option, 2 of 0 to 2, and the corrected
    // index is stored.
    auto past = drawn_list(3, "/TI 9", {});
    EXPECT_NE(past.content.find("(C) Tj\nET"), std::string::npos);
    EXPECT_EQ(past.ti.unparse(), "2");

    // Scrolling looks at the first selection only. Row 1 is already in view, so the list stays put
    // and row 3 remains out of sight.
    auto two = drawn_list(5, "", {1, 3});
    EXPECT_EQ(two.content.find("re f\n"), two.content.rfind("re f\n")) << "only row 1 of rows 0 to 2 is shown";
    EXPECT_TRUE(two.ti.isNull());
}

TEST(ListAppearance, SizesAndEmptyLists) {
    // The row height follows the /DA size: 1.2 * 10 = 12.
    EXPECT_NE(drawn_list(3, "/DA (/Helv 10 Tf 0 g)", {}).content.find("0 -12 Td (B) Tj"), std::string::npos);
    // The inside of this box is 8 high, less than one row of 13.2, yet the first option is still
    // drawn.
    auto low = drawn_list(3, "", {}, 10);
    EXPECT_NE(low.content.find("(A) Tj\nET"), std::string::npos) << "one row at least";
    // Without options the stream still has its clip and a balanced text object, just no strings.
    EXPECT_EQ(drawn_list(0, "", {}).content, "/Tx BMC\nq 1 1 98 48 re W n\nBT /Helv 11 Tf 0 g\nET\nQ\nEMC\n");
}

// ---- Filling in ----

Bytes fill(const Bytes& pdf, const std::string& name, const forms::FieldValue& value) {
    return forms::set_field_value(pdf, name, value);
}

std::string fill_error(const Bytes& pdf, const std::string& name, const forms::FieldValue& value) {
    return tavotest::error_of([&] { fill(pdf, name, value); });
}

// Each case must fail with exactly this message, which fixes the wording and also the order of the
// checks where a value is wrong in two ways.
TEST(FillingIn, RefusalsNameTheFieldAndTheValue) {
    FormDoc doc;
    doc.text_field("name");
    // The field already holds the value that the read-only case sets, which shows that an
    // unchanged value is refused as well.
    doc.text_field("locked", "[0 0 10 10]", "/Ff 1 /V (same)");
    doc.checkbox("ja", "Ja");
    doc.radio_group("size", {"a", "b"});
    doc.choice("pick", {"One", "Two"});
    doc.choice("combo", {"One"}, "/Ff 131072");
    doc.show(doc.list(doc.make("<< /FT /Btn /Ff 65536 /T (push) /Rect [0 0 9 9] >>")));
    doc.show(doc.list(doc.make("<< /FT /Sig /T (sig) /Rect [0 0 9 9] >>")));
    const auto pdf = doc.bytes();
    const std::string invalid = "invalid input: ";
    struct Case {
        std::string name;
        forms::FieldValue value;
        std::string message;
    };
    // Names are matched with case, so "Name" doesn't find "name". For pick, the number of names is
    // checked before the names: One with Nine is refused for being two, not for the unknown Nine.
    const std::vector<Case> cases = {
        {"Name", forms::Text{"x"}, "no form field named Name"},
        {"locked", forms::Text{"same"}, "field locked is read-only"},
        {"size", forms::Checked{true}, "can't set a Radio field to Checked { on: true }"},
        {"name", forms::Checked{false}, "can't set a Text field to Checked { on: false }"},
        {"ja", forms::Text{"x"}, "can't set a Checkbox field to Text { value: \"x\" }"},
        {"ja", forms::Options{{"Ja"}}, "can't set a Checkbox field to Options { names: [\"Ja\"] }"},
        {"pick", forms::Checked{true}, "can't set a Choice field to Checked { on: true }"},
        {"push", forms::Text{""}, "can't set a PushButton field to Text { value: \"\" }"},
        {"sig", forms::Option{"x"}, "can't set a Signature field to Option { name: \"x\" }"},
        {"ja", forms::Option{"Yes"}, "ja has no option Yes"},
        {"size", forms::Option{"c"}, "size has no option c"},
        {"pick", forms::Text{"Three"}, "pick has no option Three"},
        {"combo", forms::Option{"Other"}, "combo has no option Other"},
        {"pick", forms::Options{{"One", "Two"}}, "only one option of pick can be chosen"},
        {"pick", forms::Options{{"One", "Nine"}}, "only one option of pick can be chosen"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_error(pdf, c.name, c.value), invalid + c.message) << c.name;

    // The field exists and the value fits, so the encryption alone causes this refusal.
    auto locked = tavotest::qpdf_encrypt(pdf, tavotest::Legacy::Aes256, "", "owner");
    EXPECT_EQ(fill_error(locked, "name", forms::Text{"x"}),
              "invalid input: the document is password-protected; unlock it first");
}

// The value belongs on the parent, while each child widget needs a picture of its own, because the
// two rectangles are 20 and 100 high.
TEST(FillingIn, TextFieldsGetTheirValueAndANewAppearanceOnEveryWidget) {
    FormDoc doc;
    auto field = doc.list(doc.make("<< /FT /Tx /T (note) /Ff 4096 /Kids [] >>"));
    for (const char* rect : {"[0 700 200 720]", "[0 600 200 700]"}) {
        auto widget = doc.show(doc.make("<< /Subtype /Widget /Rect " + std::string(rect) + " /Parent " +
                                        FormDoc::ref(field) + " >>"));
        field.getKey("/Kids").appendItem(widget);
    }
    doc.text_field("note");  // a second field of the same name is not filled
    auto filled = tavotest::reopen(fill(doc.bytes(), "note", forms::Text{"Gr\u00FC\u00DFe\n\u4E16"}));
    auto note = filled.field("note");
    EXPECT_EQ(forms::decode_text(note.getKey("/V")), "Gr\u00FC\u00DFe\n\u4E16");
    // The bytes FE FF mark UTF-16 big-endian text, needed here because U+4E16 has no place in
    // PDF's one-byte text encoding.
    EXPECT_EQ(note.getKey("/V").getStringValue().substr(0, 2), "\xFE\xFF");
    auto kids = note.getKey("/Kids");
    const auto first = filled.appearance(kids.getArrayItem(0));
    // The appearance uses the font's one-byte codes in octal: 374 is 0xFC for U+00FC and 337 is
    // 0xDF for U+00DF. The character outside them is shown as a question mark, although /V keeps
    // it.
    EXPECT_NE(first.find("(Gr\\374\\337e) Tj\nT*\n(?) Tj\n"), std::string::npos) << first;
    EXPECT_NE(filled.appearance(kids.getArrayItem(1)).find("2 86 Td\n"), std::string::npos);
    // Two distinct stream objects: sharing one would draw a widget with the box and baseline of
    // the other.
    EXPECT_NE(kids.getArrayItem(0).getKey("/AP").getKey("/N").getObjGen(),
              kids.getArrayItem(1).getKey("/AP").getKey("/N").getObjGen());
    auto second = forms::collect(*filled.pdf).at(1);
    EXPECT_EQ(second.field.value, "");
}

namespace {

// What an appearance stream draws, read operator by operator: where each shown
// string starts (x of the text matrix), and the x of each vertical line.
struct Drawing {
    std::vector<std::pair<std::string, float>> shown;
    std::vector<float> lines;
    float size = 0;
};

// A small reader for the operators the comb test needs. Tokens are split at white space, so a
// shown string must not contain a space, and a token starting with a letter counts as an operator.
// Operands pile up until their operator comes and are then cleared.
Drawing drawing_of(const std::string& content) {
    Drawing out;
    std::vector<std::string> operands;
    float line_x = 0, x = 0;
    std::optional<float> moved_to;
    std::istringstream in(content);
    for (std::string token; in >> token;) {
        const bool op = std::isalpha(static_cast<unsigned char>(token[0])) || token == "T*";
        if (!op) {
            operands.push_back(token);
            continue;
        }
        // Counts from the end: 1 is the last operand. So number(2) is the x of "x y Td", "x y m"
        // and "x y l", and the fifth of the six numbers of Tm.
        auto number = [&](std::size_t from_end) { return std::stof(operands.at(operands.size() - from_end)); };
        if (token == "Tf") out.size = number(1);
        if (token == "BT") line_x = x = 0;
        if (token == "Tm") line_x = x = number(2);
        // Td moves from the start of the current line, not from the end of the last string, so
        // line_x is kept and added to. Showing a string doesn't advance x here.
        if (token == "Td") line_x = x = line_x + number(2);
        if (token == "Tj") out.shown.emplace_back(operands.back().substr(1, operands.back().size() - 2), x);
        if (token == "m") moved_to = number(2);
        // A line counts as vertical when both ends have the same x. Exact comparison will do,
        // since equal numbers in the text parse to equal floats.
        if (token == "l" && moved_to && *moved_to == number(2)) out.lines.push_back(number(2));
        // Forgetting the point after other operators means that only a line directly after its
        // move is recorded.
        if (token != "m") moved_to.reset();
        operands.clear();
    }
    return out;
}

}  // namespace

// A comb field shows character i centred in cell i (the field's width over MaxLen),
// with lines between the cells: drawn in its border's colour, or kept from the
// appearance it had, which drew them around its text.
TEST(FillingIn, CombFieldsShowACharacterACell) {
    // The fields below are 110 wide, so 11 cells are 10 wide each and cell i has its centre at 10
    // * i + 5.
    const std::string comb = "/Ff 16777216 /MaxLen 11";
    const std::string drawn_lines = "0.5 G 1 w 10 0 m 10 20 l 20 0 m 20 20 l 30 0 m 30 20 l S\n";
    struct Case {
        const char* name;
        std::function<void(FormDoc&)> make;
        std::vector<float> lines;
    };
    std::vector<float> every_cell;
    // Eleven cells have ten lines between them, at 10 to 100; the outer edges are not among them.
    for (int k = 1; k < 11; ++k) every_cell.push_back(10.0f * static_cast<float>(k));
    const Case cases[] = {
        {"a bordered field",
         [&](FormDoc& doc) { doc.text_field("code", "[100 700 210 720]", comb + " /MK << /BC [0 0 1] >>"); },
         every_cell},
        {"a field whose flags and length its parent holds",
         [&](FormDoc& doc) {
             auto parent = doc.list(doc.make("<< /FT /Tx /T (code) " + comb + " /Kids [] >>"));
             auto widget = doc.show(doc.make("<< /Subtype /Widget /Rect [100 700 210 720] /MK << /BC [0] >> /Parent " +
                                             FormDoc::ref(parent) + " >>"));
             parent.getKey("/Kids").appendItem(widget);
         },
         every_cell},
        {"a field whose appearance drew its cells",
         [&](FormDoc& doc) {
             // No border colour here, so the lines can come only from the old stream. It draws
             // three of them before /Tx BMC, and exactly those three must remain rather than a
             // full set of ten.
             auto widget = doc.text_field("code", "[100 700 210 720]", comb);
             auto normal = QPDFObjectHandle::newStream(&doc.pdf(), drawn_lines + "/Tx BMC\nEMC\n");
             normal.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 110 20] >>"));
             widget.replaceKey("/AP", QPDFObjectHandle::parse(&doc.pdf(), "<< /N " + FormDoc::ref(normal) + " >>"));
         },
         {10, 20, 30}},
        {"a field without a border or cells",
         [&](FormDoc& doc) { doc.text_field("code", "[100 700 210 720]", comb); },
         {}},
    };
    // Helvetica's advances of the characters, in thousandths of the size.
    const std::vector<std::pair<std::string, float>> characters = {{"W", 944}, {"1", 556}, {"i", 222}, {"m", 833}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormDoc doc;
        c.make(doc);
        auto filled = tavotest::reopen(fill(doc.bytes(), "code", forms::Text{"W1im"}));
        const auto content = filled.appearance(filled.page().getKey("/Annots").getArrayItem(0));
        const auto drawing = drawing_of(content);
        ASSERT_EQ(drawing.shown.size(), characters.size()) << content;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            EXPECT_EQ(drawing.shown[i].first, characters[i].first);
            // The string starts half its advance left of the centre, and the advance is the width
            // / 1000 * size. For the "i" in cell 2 at size 12 that is 2.664 wide, so a start at
            // 23.668 gives the centre 25.
            const float centre = drawing.shown[i].second + characters[i].second * drawing.size / 2000;
            EXPECT_NEAR(centre, 10.0f * static_cast<float>(i) + 5, 0.01f) << characters[i].first;
        }
        EXPECT_EQ(drawing.lines, c.lines) << content;
        // Three lines occur only in the case with the old appearance, whose drawing must come
        // through unchanged, colour and line width included.
        if (c.lines.size() == 3) EXPECT_NE(content.find(drawn_lines), std::string::npos) << content;
    }
}

TEST(FillingIn, CheckBoxesAndRadioGroupsSwitchStates) {
    FormDoc doc;
    doc.checkbox("ja", "Ja");
    // Turned into a button below, this field has no named on state from the fixture, unlike "ja".
    auto only_off = doc.text_field("blank");
    only_off.replaceKey("/FT", QPDFObjectHandle::newName("/Btn"));
    doc.radio_group("size", {"a", "b"});
    const auto pdf = doc.bytes();

    auto ticked = tavotest::reopen(fill(pdf, "ja", forms::Checked{true}));
    EXPECT_EQ(ticked.field("ja").getKey("/V").unparse(), "/Ja");
    EXPECT_EQ(ticked.field("ja").getKey("/AS").unparse(), "/Ja");
    auto untick = tavotest::reopen(fill(pdf, "ja", forms::Checked{false}));
    EXPECT_EQ(untick.field("ja").getKey("/AS").unparse(), "/Off");

    auto yes = tavotest::reopen(fill(pdf, "blank", forms::Checked{true}));
    // Ticking it still records a value, /Yes, but /AS stays /Off: the value and the state shown
    // may differ here.
    EXPECT_EQ(yes.field("blank").getKey("/V").unparse(), "/Yes");
    EXPECT_EQ(yes.field("blank").getKey("/AS").unparse(), "/Off");

    auto b = tavotest::reopen(fill(pdf, "size", forms::Option{"b"}));
    auto group = b.field("size");
    EXPECT_EQ(group.getKey("/V").unparse(), "/b");
    // Choosing one button has to switch its sibling off as well, or both could show as chosen.
    EXPECT_EQ(group.getKey("/Kids").getArrayItem(0).getKey("/AS").unparse(), "/Off");
    EXPECT_EQ(group.getKey("/Kids").getArrayItem(1).getKey("/AS").unparse(), "/b");
    // Filled twice so that there is a choice to take back. "Off" is accepted as a choice although
    // the group's options are just a and b.
    auto off = tavotest::reopen(fill(fill(pdf, "size", forms::Option{"b"}), "size", forms::Option{"Off"}));
    EXPECT_EQ(off.field("size").getKey("/V").unparse(), "/Off");
    EXPECT_EQ(off.field("size").getKey("/Kids").getArrayItem(1).getKey("/AS").unparse(), "/Off");
}

// Children sometimes carry a /V of their own. A reader that starts at the widget would find that
// one and never reach the new value on the parent, so filling has to remove it.
TEST(FillingIn, WidgetsLoseTheirOwnStaleValues) {
    FormDoc doc;
    auto text = doc.list(doc.make("<< /FT /Tx /T (name) /V (old) /Kids [] >>"));
    auto group = doc.radio_group("size", {"a", "b"}, "/V /a");
    for (auto y : {700, 650}) {
        auto widget = doc.show(doc.make("<< /Type /Annot /Subtype /Widget /Parent " + FormDoc::ref(text) +
                                        " /Rect [100 " + std::to_string(y) + " 300 " + std::to_string(y + 20) +
                                        "] /V (stale) >>"));
        text.getKey("/Kids").appendItem(widget);
    }
    // The handles refer to the document's own objects, so the change lands in the fixture although
    // the loop variable is a copy.
    for (auto widget : group.getKey("/Kids").aitems()) widget.replaceKey("/V", QPDFObjectHandle::newName("/a"));
    const auto pdf = doc.bytes();

    const struct {
        const char* field;
        forms::FieldValue value;
        const char* read;
    } cases[] = {{"name", forms::Text{"new"}, "(new)"}, {"size", forms::Option{"b"}, "/b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto filled = tavotest::reopen(fill(pdf, c.field, c.value));
        for (auto widget : filled.field(c.field).getKey("/Kids").aitems()) {
            EXPECT_FALSE(widget.hasKey("/V"));
            // QPDF, like other readers, reads a widget's value from the widget up.
            EXPECT_EQ(QPDFFormFieldObjectHelper(widget).getInheritableFieldValue("/V").unparse(), c.read);
        }
    }
}

// The old /I points at option 1. Once option 2 is chosen it would contradict /V, and this kind of
// list gets no new one, so the key has to go.
TEST(FillingIn, OnlyMultipleChoiceListsGetIndices) {
    FormDoc doc;
    doc.show(doc.list(doc.make("<< /FT /Ch /T (one) /Rect [0 0 100 60] /I [1] "
                               "/Opt [[(e1) (One)] [(e2) (Two)] [(e3) (Three)]] >>")));
    const auto pdf = doc.bytes();
    // Three ways to state one choice must give the same result. Callers name the display text
    // "Three"; the file stores the export value e3.
    for (const forms::FieldValue& value : {forms::FieldValue{forms::Option{"Three"}}, forms::FieldValue{forms::Text{"Three"}},
                                           forms::FieldValue{forms::Options{{"Three"}}}}) {
        SCOPED_TRACE(forms::debug_text(value));
        auto filled = tavotest::reopen(fill(pdf, "one", value));
        EXPECT_EQ(filled.field("one").getKey("/V").unparse(), "(e3)");
        EXPECT_FALSE(filled.field("one").hasKey("/I"));
        EXPECT_NE(filled.appearance(filled.field("one")).find("0.6 0.75 0.95 rg"), std::string::npos)
            << "the choice still shows";
    }
}

TEST(FillingIn, ListBoxesStoreExportValuesAndIndices) {
    FormDoc doc;
    doc.show(doc.list(doc.make("<< /FT /Ch /T (l) /Ff 2097152 /Rect [0 0 100 60] "
                               "/Opt [[(e1) (One)] [(e2) (Two)] [(e3) (Three)]] >>")));
    const auto pdf = doc.bytes();
    // The names are given in reverse, but /V and /I come out in option order, which keeps the two
    // arrays parallel and the indices ascending.
    auto two = tavotest::reopen(fill(pdf, "l", forms::Options{{"Three", "One"}}));
    EXPECT_EQ(two.field("l").getKey("/V").unparse(), "[ (e1) (e3) ]");
    EXPECT_EQ(two.field("l").getKey("/I").unparse(), "[ 0 2 ]");
    auto bands = two.appearance(two.field("l"));
    // In the 60 high box the bands of rows 0 and 2 lie at 59 - 13.2 = 45.8 and 59 - 39.6 = 19.4.
    EXPECT_NE(bands.find("rg 1 45.8 98 13.2 re f\n0.6 0.75 0.95 rg 1 19.4 98 13.2 re f\n"), std::string::npos)
        << bands;

    // A repeated name counts once, and a single choice is stored as a plain string instead of an
    // array, while /I remains an array.
    auto once = tavotest::reopen(fill(pdf, "l", forms::Options{{"One", "One"}}));
    EXPECT_EQ(once.field("l").getKey("/V").unparse(), "(e1)");
    EXPECT_EQ(once.field("l").getKey("/I").unparse(), "[ 0 ]");

    // An empty set of options clears the field. Both keys are removed rather than left as empty
    // arrays, and no band is drawn; the clip ends in "re W n", so it doesn't match "re f".
    auto cleared = tavotest::reopen(fill(fill(pdf, "l", forms::Text{"Two"}), "l", forms::Options{}));
    EXPECT_FALSE(cleared.field("l").hasKey("/V"));
    EXPECT_FALSE(cleared.field("l").hasKey("/I"));
    EXPECT_EQ(cleared.appearance(cleared.field("l")).find("re f"), std::string::npos);
}

TEST(FillingIn, ComboBoxesShowTheDisplayText) {
    FormDoc doc;
    const std::string opt = "/Opt [[(e1) (One)] [(e2) (Two)]] /Rect [0 0 100 20] ";
    // The stale /I of option 0 must be gone after choosing the other option.
    doc.show(doc.list(doc.make("<< /FT /Ch /T (c) /Ff 131072 " + opt + "/I [0] >>")));
    // These flags let the field take a text that isn't among its options, which is then stored
    // just as typed; the field above refuses such values.
    doc.show(doc.list(doc.make("<< /FT /Ch /T (e) /Ff 393216 " + opt + ">>")));
    const auto pdf = doc.bytes();

    auto two = tavotest::reopen(fill(pdf, "c", forms::Option{"Two"}));
    EXPECT_EQ(two.field("c").getKey("/V").unparse(), "(e2)");
    EXPECT_FALSE(two.field("c").hasKey("/I"));
    EXPECT_NE(two.appearance(two.field("c")).find("(Two) Tj"), std::string::npos);

    auto typed = tavotest::reopen(fill(pdf, "e", forms::Text{"Other"}));
    EXPECT_EQ(typed.field("e").getKey("/V").unparse(), "(Other)");
    EXPECT_NE(typed.appearance(typed.field("e")).find("(Other) Tj"), std::string::npos);

    auto listed = tavotest::reopen(fill(pdf, "c", forms::Options{{"Two"}}));
    EXPECT_EQ(listed.field("c").getKey("/V").unparse(), "(e2)");
    EXPECT_FALSE(listed.field("c").hasKey("/I"));
    EXPECT_NE(listed.appearance(listed.field("c")).find("(Two) Tj"), std::string::npos);
}

// Changing bytes that a signature covers would break it, so a filled copy must be the old file
// with an update added at its end. The form's /SigFlags stands in for an actual signature, as this
// document has no signature field.
TEST(FillingIn, SignedDocumentsGetAnUpdateThatReadsBack) {
    FormDoc doc;
    doc.form().replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    doc.text_field("name");
    doc.choice("pick", {"A", "B", "C", "D", "E"}, "", "[0 0 100 20]");
    const auto pdf = doc.bytes();
    auto filled = fill(fill(pdf, "name", forms::Text{"Ada"}), "pick", forms::Option{"E"});
    // Has to stop the test on failure: std::equal below reads as many bytes from filled as pdf
    // has.
    ASSERT_GT(filled.size(), pdf.size());
    EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), filled.begin())) << "the original bytes stay in front";
    auto fields = forms::form_fields(filled);
    EXPECT_EQ(fields.at(0).value, "Ada");
    EXPECT_EQ(fields.at(1).value, "E");
    // The box is 20 high and shows a single row, so choosing E, option 4, has to scroll the list
    // there.
    EXPECT_EQ(tavotest::reopen(filled).field("pick").getKey("/TI").unparse(), "4");
    EXPECT_FALSE(tavotest::reopen(filled).field("pick").hasKey("/I")) << "no change beyond filling in";
    EXPECT_TRUE(tavotest::qpdf_accepts(filled));
}

// ---- Page pictures ----

// Pixels of a 150 dpi PNG of page 1 inside the page-space rectangle that are dark,
// and those that are bluish (blue clearly above red).
struct Counted {
    int dark = 0;
    int bluish = 0;
};

// The rectangle is in page space with y going up, on a page taken to be 792 high; picture rows go
// down. At 2 pixels a point, y 700 with height 20 becomes rows 144 up to 184.
Counted count_pixels(const Bytes& pdf, float x, float y, float w, float h) {
    auto png = tavocore::export_::page_image(pdf, 0, 144, tavocore::export_::Png{});
    auto picture = tavotest::decode_png(png);
    Counted out;
    const float s = 2;  // 144 dpi
    for (auto py = static_cast<std::uint32_t>((792 - y - h) * s); py < static_cast<std::uint32_t>((792 - y) * s); ++py)
        for (auto px = static_cast<std::uint32_t>(x * s); px < static_cast<std::uint32_t>((x + w) * s); ++px) {
            const auto* p = picture.at(px, py);
            if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++out.dark;
            // The band colour 0.6 0.75 0.95 comes to about 153 red and 242 blue, well beyond the
            // margin of 40, while greys and black have equal channels and don't count.
            if (p[2] > p[0] + 40) ++out.bluish;
        }
    return out;
}

TEST(FilledPagePictures, FieldsShowAsAReaderShowsThem) {
    FormDoc doc;
    doc.text_field("name", "[100 700 300 720]");
    doc.choice("pick", {"A", "B", "C"}, "", "[100 500 200 550]");
    const auto pdf = doc.bytes();
    // The empty field leaves no dark pixels, so those counted after filling come from the text.
    EXPECT_EQ(count_pixels(pdf, 100, 700, 200, 20).dark, 0);
    auto filled = fill(fill(pdf, "name", forms::Text{"WWWWWWWW"}), "pick", forms::Option{"B"});
    EXPECT_GT(count_pixels(filled, 100, 700, 200, 20).dark, 50) << "the text shows";
    const auto list = count_pixels(filled, 100, 500, 100, 50);
    EXPECT_GT(list.bluish, 500) << "the selected row's band shows in its own colour";
    EXPECT_GT(list.dark, 20);
    EXPECT_TRUE(tavotest::qpdf_accepts(filled));

    // Page thumbnails and content bounds see the fields too.
    tavotest::TempFile file(filled);
    // At 792 pixels for the page height a pixel is a point, so the field from y 700 to 720 lies in
    // rows 792 - 720 = 72 up to 92.
    auto thumbnail = tavotest::decode_png(tavocore::render_page_png(file.path(), 0, 792));
    int dark = 0;
    for (std::uint32_t y = 72; y < 92; ++y)
        for (std::uint32_t x = 100; x < 300; ++x) dark += thumbnail.at(x, y)[0] < 100 ? 1 : 0;
    EXPECT_GT(dark, 20);
    const auto bounds = tavocore::content_bounds(file.path(), 0);
    // The two fields span y 500 to 720; both limits leave some slack around that.
    EXPECT_GT(bounds.y, 450);
    EXPECT_LT(bounds.y + bounds.height, 730);
}

// A field whose Kids name the same node `repeats` times, level after level, down to
// one widget drawn as a black box at [100 600 200 650]; only the top node has a name
// unless `named`. A reader following every path of 30 levels visits 2^30 of them.
Bytes repeated_kids_form(bool named, int levels = 30, int repeats = 2) {
    FormDoc doc;
    auto box = QPDFObjectHandle::newStream(&doc.pdf(), "0 g 0 0 100 50 re f");
    box.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 50] >>"));
    auto child = doc.show(doc.make("<< /Type /Annot /Subtype /Widget /Rect [100 600 200 650] /AP << /N " +
                                   FormDoc::ref(doc.pdf().makeIndirectObject(box)) + " >> >>"));
    auto kids = [&](QPDFObjectHandle c) {
        std::string out;
        for (int i = 0; i < repeats; ++i) out += FormDoc::ref(c) + " ";
        return out;
    };
    for (int level = levels - 1; level >= 1; --level) {
        auto node = doc.make("<< " + (named ? "/T (n" + std::to_string(level) + ") " : std::string()) + "/Kids [" +
                             kids(child) + "] >>");
        child.replaceKey("/Parent", node);
        child = node;
    }
    auto top = doc.list(doc.make("<< /FT /Tx /T (top) /Kids [" + kids(child) + "] >>"));
    child.replaceKey("/Parent", top);
    return doc.bytes();
}

// Runs reading, filling, adding, copying, drawing and flattening on the same form, since one of
// them following each path would be enough to stall. Naming the levels matters because it changes
// the field's full name.
TEST(FilledPagePictures, KidsNamingANodeTwiceTakeLinearTime) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named levels" : "unnamed levels");
        const auto pdf = repeated_kids_form(named);
        ASSERT_LT(pdf.size(), 8000u);
        // Taken after the form is built, so the limit at the end covers the operations under test.
        // The steady clock is unaffected by changes to the system time.
        const auto start = std::chrono::steady_clock::now();

        const auto fields = forms::form_fields(pdf);
        ASSERT_EQ(fields.size(), 1u);
        // The name is taken from the reading above, as it differs between the named and the
        // unnamed form.
        const auto filled = fill(pdf, fields[0].name, forms::Text{"x"});
        EXPECT_EQ(forms::form_fields(filled).at(0).value, "x");
        EXPECT_EQ(tavocore::form_design::add_form_field(pdf, 0, {100, 100, 100, 20}, {}).name, "Text1");

        // The form-fill layer draws from a copy that names each node once.
        const auto copy = forms::form_fill_copy(pdf);
        ASSERT_TRUE(copy);
        auto reread = tavotest::reopen(*copy);
        auto node = reread.pdf->getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
        // From the top field down, 30 steps of one child each end at the widget.
        for (int level = 0; level < 30; ++level) {
            ASSERT_EQ(node.getKey("/Kids").getArrayNItems(), 1) << level;
            node = node.getKey("/Kids").getArrayItem(0);
        }
        EXPECT_EQ(node.getKey("/Subtype").unparse(), "/Widget");
        // A null result means that no copy is needed, so making a copy of the copy must come to
        // nothing.
        EXPECT_EQ(forms::form_fill_copy(*copy), nullptr)
            << "a tree that is a tree is handed over as it is";

        // The counted area lies 10 points inside the black box, which keeps softened edge pixels
        // out of the comparison.
        const auto drawn = count_pixels(pdf, 110, 610, 80, 30).dark;
        EXPECT_EQ(drawn, count_pixels(repeated_kids_form(named, 30, 1), 110, 610, 80, 30).dark)
            << "drawn as the same tree without the repeats";
        tavotest::TempFile file(pdf);
        EXPECT_FALSE(tavocore::render_page_png(file.path(), 0, 200).empty());
        EXPECT_LT(tavocore::content_bounds(file.path(), 0).x, 101);
        const auto flat = tavocore::flatten::flatten(pdf, tavocore::flatten::FlattenScope::form_fields);
        EXPECT_TRUE(forms::form_fields(flat).empty());
        // The area is 80 by 30 points, so 160 * 60 = 9600 pixels; more than 9000 dark ones means
        // the box is still filled.
        EXPECT_GT(count_pixels(flat, 110, 610, 80, 30).dark, 9000) << "flattened, the widget stays drawn";

        // Each of these runs in well under a second; walking every path takes minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

}  // namespace
