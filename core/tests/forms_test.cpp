// Text strings, content-stream helpers, the field walk and the Tab order.
#include <gtest/gtest.h>
#include <qpdf/QUtil.hh>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forms.hpp"
#include "forms/objects.hpp"
#include "security.hpp"
#include "support/errors.hpp"
#include "support/form_fixtures.hpp"
#include "support/objmodel_fixtures.hpp"

namespace {

using tavocore::forms::FieldKind;
using tavocore::forms::FoundField;
using tavotest::FormDoc;
namespace forms = tavocore::forms;

// Taking ints lets the tests write bytes such as 0xFE directly, where a braced list of char would
// reject them as narrowing on platforms with a signed char. Appending one byte at a time also
// keeps zero bytes, which a C string would cut off at.
QPDFObjectHandle bytes_string(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return QPDFObjectHandle::newString(s);
}

// The loop variable must be unsigned char: with a signed char, 0xFE would come out as -2 and never
// equal the expected 254.
std::vector<int> bytes_of(QPDFObjectHandle string) {
    std::vector<int> out;
    for (unsigned char c : string.getStringValue()) out.push_back(c);
    return out;
}

// Writes the document out and loads it again, so the walk sees a parsed file and not the live
// fixture objects. Tests can therefore edit the fixture and call this again. The loaded document
// is gone once this returns, so callers use only the plain values and object ids in the result.
// Comparing those ids with getObjGen() of fixture handles relies on object numbers surviving the
// write.
std::vector<FoundField> collected(FormDoc& doc) {
    auto bytes = doc.bytes();
    auto loaded = tavocore::security::load_plain(bytes);
    return forms::collect(loaded.pdf());
}

// Returns a reference into the vector, so the vector has to be kept in a local variable; passing a
// temporary would leave the reference dangling. With duplicate names the first one wins. A missing
// name throws, which gtest reports as a failure of that test alone.
const FoundField& named(const std::vector<FoundField>& found, const std::string& name) {
    for (const auto& f : found)
        if (f.field.name == name) return f;
    throw std::runtime_error("no field " + name);
}

// ---- Text strings ----

TEST(FormText, DecodingReadsUtf16AfterTheMarkAndSingleBytesOtherwise) {
    struct Case {
        const char* what;
        QPDFObjectHandle object;
        std::optional<std::string> text;
    };
    // UTF-16 is read big-endian after FE FF. For the pair D83D DE00 the sum is 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A high surrogate with no partner becomes U+FFFD, while half a code
    // unit at the end is dropped. The little-endian case needs the explicit length 6 (two
    // characters of two bytes each, then A and a zero byte), because the expected text ends in a
    // zero byte.
    const std::vector<Case> cases = {
        {"lone high surrogate", bytes_string({0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}), "A\uFFFD"},
        {"odd trailing byte", bytes_string({0xFE, 0xFF, 0x00, 0x41, 0x00}), "A"},
        {"only the mark", bytes_string({0xFE, 0xFF}), ""},
        {"the mark needs two bytes", bytes_string({0xFE}), "\u00FE"},
        {"surrogate pair", bytes_string({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\U0001F600"},
        {"Latin-1 letter", bytes_string({0xE9}), "\u00E9"},
        {"little-endian mark is two bytes", bytes_string({0xFF, 0xFE, 0x41, 0x00}), std::string("\u00FF\u00FE" "A\0", 6)},
        {"UTF-8 mark is three bytes", bytes_string({0xEF, 0xBB, 0xBF, 0x41}), "\u00EF\u00BB\u00BF" "A"},
        {"name", QPDFObjectHandle::newName("/Yes"), std::nullopt},
        {"number", QPDFObjectHandle::newInteger(3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(forms::decode_text(c.object), c.text) << c.what;

    // An indirect object has to belong to a document, hence the fixture here. The handle refers to
    // a real string, yet decode_text answers nullopt, so a caller that wants the target must
    // resolve it first.
    FormDoc doc;
    auto referenced = doc.pdf().makeIndirectObject(QPDFObjectHandle::newString("a"));
    EXPECT_EQ(forms::decode_text(referenced), std::nullopt) << "a reference is not followed";
}

TEST(FormText, BytesWherePdfDocEncodingDiffersFromLatin1ReadAsPdfDocEncoding) {
    // Gathers 8 + 31 + 1 = 40 codes and takes the expected text from qpdf's own PDFDocEncoding
    // table, so no second table has to be kept here. 0x9F is left out of the range because it is
    // undefined in that encoding; it has its own check at the end.
    std::vector<int> differing;
    for (int b = 0x18; b <= 0x1F; ++b) differing.push_back(b);
    for (int b = 0x80; b <= 0x9E; ++b) differing.push_back(b);
    differing.push_back(0xA0);
    for (int b : differing)
        EXPECT_EQ(forms::decode_text(bytes_string({b})), QUtil::pdf_doc_to_utf8(std::string(1, static_cast<char>(b))))
            << "byte " << b;
    // Read as Latin-1, 0x84 would be an invisible control character and not a dash.
    EXPECT_EQ(forms::decode_text(bytes_string({0x41, 0x84, 0x42})), "A\u2014B") << "an em dash stays a dash";
    EXPECT_EQ(forms::decode_text(bytes_string({0x9F})), "\u009F") << "undefined codes keep their value";
}

TEST(FormText, EncodingIsLiteralForAsciiAndUtf16OtherwiseAndRoundTrips) {
    // An empty text gives no bytes at all, not a lone FE FF mark.
    EXPECT_EQ(bytes_of(forms::text_string("")), std::vector<int>{});
    EXPECT_EQ(forms::text_string("a(b").getStringValue(), "a(b");
    EXPECT_EQ(forms::text_string("Name").getStringValue(), "Name");
    // One character outside ASCII switches the whole string to UTF-16, so the plain letters C, a
    // and f take two bytes each as well. This holds even though é would fit in a single byte.
    EXPECT_EQ(bytes_of(forms::text_string("Caf\u00E9")),
              (std::vector<int>{0xFE, 0xFF, 0x00, 0x43, 0x00, 0x61, 0x00, 0x66, 0x00, 0xE9}));
    EXPECT_EQ(bytes_of(forms::text_string("\u00E9")), (std::vector<int>{0xFE, 0xFF, 0x00, 0xE9}));
    EXPECT_EQ(bytes_of(forms::text_string("\U0001F600")), (std::vector<int>{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}));
    for (const char* text : {"", "plain", "Caf\u00E9", "\u2014 \U0001F600 \u00FF"})
        EXPECT_EQ(forms::decode_text(forms::text_string(text)), text);
    // 0xC3 announces a two-byte sequence, but the parenthesis after it is no continuation byte.
    // Only the bad byte is replaced, and the parenthesis is kept.
    EXPECT_EQ(forms::decode_text(forms::text_string("a\xC3(")), "a\uFFFD(") << "invalid UTF-8";
}

// ---- Content-stream helpers ----

TEST(FormHelpers, NumbersEscapesAndCircles) {
    // A value that rounds to zero must lose its sign too, so -0.0004 gives "0" and not "-0".
    // Trimming zeros applies only after the decimal point, or 1000 would shrink. 1.15f * 12.0f is
    // not exactly 13.8 in binary, so the case shows that rounding hides the error. Infinity has no
    // spelling in PDF syntax and is written as 0.
    const std::vector<std::pair<float, std::string>> numbers = {
        {0.0f, "0"}, {-0.0004f, "0"}, {-2.5f, "-2.5"}, {1.15f * 12.0f, "13.8"}, {1000.0f, "1000"},
        {2.6400001f, "2.64"}, {13.2f, "13.2"}, {std::numeric_limits<float>::infinity(), "0"}};
    for (const auto& [value, text] : numbers) EXPECT_EQ(forms::n(value), text) << value;

    // Characters above ASCII become three-digit octal escapes of their Latin-1 code: é is 0xE9,
    // which is 351 in octal. The euro sign lies outside Latin-1 and turns into a question mark, as
    // do the newline and the tab.
    const std::vector<std::pair<std::string, std::string>> escapes = {
        {"(a\\b)", "\\(a\\\\b\\)"}, {"caf\u00E9", "caf\\351"}, {"\u20AC5", "?5"},
        {"two\nlines", "two?lines"}, {"", ""}, {"tab\there", "tab?here"}, {"\u00A0\u00FF", "\\240\\377"}};
    for (const auto& [text, escaped] : escapes) EXPECT_EQ(forms::escape(text), escaped) << text;

    // The path starts at the rightmost point, 10 + 5 = 15, and the first curve climbs to the top
    // at (10, 15). Its control points sit about 0.552 of the radius from the axis: 10 + 5 * 0.552
    // is roughly 12.76. The rfind call with position 0 is a starts-with test.
    const auto path = forms::circle(10, 10, 5);
    EXPECT_EQ(path.rfind("15 10 m 15 12.761 12.761 15 10 15 c ", 0), 0u) << path;
    // The path is closed with h but not painted, so the caller has to add the painting operator,
    // as widget_frame does with f.
    EXPECT_EQ(path.substr(path.size() - 4), " c h");
}

TEST(FormHelpers, DebugTextsOfKindsAndValues) {
    EXPECT_EQ(forms::kind_name(FieldKind::PushButton), "PushButton");
    EXPECT_EQ(forms::debug_text(forms::Checked{true}), "Checked { on: true }");
    EXPECT_EQ(forms::debug_text(forms::Text{"say \"hi\"\n"}), "Text { value: \"say \\\"hi\\\"\\n\" }");
    EXPECT_EQ(forms::debug_text(forms::Option{"Off"}), "Option { name: \"Off\" }");
    EXPECT_EQ(forms::debug_text(forms::Options{{"a", "b"}}), "Options { names: [\"a\", \"b\"] }");
    EXPECT_EQ(forms::debug_text(forms::Options{}), "Options { names: [] }");
}

TEST(FormHelpers, DefaultAppearanceParsing) {
    struct Case {
        std::string da;
        std::string font;
        float size;
        std::string color;
    };
    // The last Tf and the last supported colour operator win, independently of each other, and
    // only operands directly before the operator count. The fallbacks are Helv, size 0 and "0 g".
    // A CMYK colour set with k is not taken over, so that case falls back to "0 g". Tab, newline
    // and carriage return separate tokens just as a space does.
    const std::vector<Case> cases = {
        {"/Helv 0 Tf 0 g", "Helv", 0, "0 g"},
        {"/Cour 9 Tf 1 0 0 rg", "Cour", 9, "1 0 0 rg"},
        {"/Helv 12 Tf /Helv 8 Tf", "Helv", 8, "0 g"},
        {"1 0 0 rg 0.5 g /Helv 10 Tf", "Helv", 10, "0.5 g"},
        {"//Helv 10 Tf", "Helv", 10, "0 g"},
        {"/Helv big Tf", "Helv", 0, "0 g"},
        {"g Tf", "Helv", 0, "0 g"},
        {"0 0 0 1 k /Helv 10 Tf", "Helv", 10, "0 g"},
        {"/Helv +7.5 Tf", "Helv", 7.5f, "0 g"},
        {"/Helv 1e1 Tf", "Helv", 10, "0 g"},
        {"/Helv\t11\nTf\r0.2 g", "Helv", 11, "0.2 g"},
        // Sizes that are not finite mean the automatic size.
        {"/Helv inf Tf", "Helv", 0, "0 g"},
        {"/Helv nan Tf", "Helv", 0, "0 g"},
        {"/Helv 1e60 Tf", "Helv", 0, "0 g"},
    };
    for (const auto& c : cases) {
        auto parsed = forms::parse_da(c.da);
        EXPECT_EQ(parsed.font, c.font) << c.da;
        EXPECT_EQ(parsed.size, c.size) << c.da;
        EXPECT_EQ(parsed.color, c.color) << c.da;
    }
}

TEST(FormHelpers, TheRowRuleGroupsTopsWithinThreePoints) {
    using Box = std::pair<float, float>;  // left, top
    // Distance is measured from the first box of a row, not from the previous box. Top 698.5 is
    // only 1.5 below 700 but 3.5 below 702, which opened the row, so it starts a new one. Had it
    // joined, its left edge of 50 would have put it first.
    std::vector<Box> boxes = {{300, 700}, {50, 698.5f}, {50, 650}, {200, 702}};
    auto rows = forms::in_rows(boxes, [](const Box& b) { return b.second; }, [](const Box& b) { return b.first; });
    EXPECT_EQ(rows, (std::vector<Box>{{200, 702}, {300, 700}, {50, 698.5f}, {50, 650}}));
    // Here the tops differ by 2.5, so both boxes share a row and the left edge decides the order,
    // although the box at 50 is lower.
    boxes = {{300, 700}, {50, 697.5f}};
    rows = forms::in_rows(boxes, [](const Box& b) { return b.second; }, [](const Box& b) { return b.first; });
    EXPECT_EQ(rows, (std::vector<Box>{{50, 697.5f}, {300, 700}}));
}

TEST(FormHelpers, WidgetFramesPaintBackgroundAndBorder) {
    FormDoc doc;
    // The number of colour entries picks the operator: one gives g or G, three rg or RG, four k or
    // K. A stroke is centred on its path, so the rectangle moves in by half the border width to
    // stay inside the box: with width 1 it starts at 0.5 and measures 100 - 1 = 99 by 20 - 1 = 19.
    auto both = doc.make("<< /MK << /BG [1] /BC [0 0 1] >> >>");
    EXPECT_EQ(forms::widget_frame(doc.pdf(), both.getObjGen(), 100, 20, false),
              "q 1 g 0 0 100 20 re f Q\nq 0 0 1 RG 1 w 0.5 0.5 99 19 re S Q\n");
    auto thick = doc.make("<< /MK << /BC [0 0 0 1] >> /BS << /W 2 >> >>");
    EXPECT_EQ(forms::widget_frame(doc.pdf(), thick.getObjGen(), 10, 10, false), "q 0 0 0 1 K 2 w 1 1 8 8 re S Q\n");
    // An empty colour array means no colour, and two entries match no colour space, so neither
    // background nor border is painted.
    auto none = doc.make("<< /MK << /BC [] /BG [1 0] >> /BS << /W 0 >> >>");
    EXPECT_EQ(forms::widget_frame(doc.pdf(), none.getObjGen(), 10, 10, false), "");
    // The circle is centred in the box, and its radius is half the shorter side: a 20 by 10 box
    // gives centre (10, 5) and radius 5.
    auto round = doc.make("<< /MK << /BG [0.5] >> >>");
    EXPECT_EQ(forms::widget_frame(doc.pdf(), round.getObjGen(), 20, 10, true),
              "q 0.5 g " + forms::circle(10, 5, 5) + " f Q\n");
    EXPECT_EQ(forms::widget_frame(doc.pdf(), QPDFObjGen(999, 0), 10, 10, false), "");
}

// ---- The field walk ----

TEST(FormReading, ATreeGivesDottedNamesAndInheritsItsType) {
    // Runs the same tree twice, with /FT on the parent and then on the child, expecting equal
    // results. The nameless widgets add nothing to the dotted name and become the two widgets of
    // a.b, not fields of their own.
    for (bool type_on_parent : {false, true}) {
        FormDoc doc;
        auto a = doc.list(doc.make(std::string("<< /T (a) ") + (type_on_parent ? "/FT /Tx " : "") + ">>"));
        auto b = doc.make("<< /T (b) /Parent " + FormDoc::ref(a) + (type_on_parent ? "" : " /FT /Tx") + " >>");
        // Parent and child point at each other, so the child is made first with a reference to the
        // parent, and /Kids is filled in afterwards.
        a.replaceKey("/Kids", QPDFObjectHandle::newArray({b}));
        auto w1 = doc.show(doc.make("<< /Subtype /Widget /Parent " + FormDoc::ref(b) + " /Rect [0 0 10 10] >>"));
        auto w2 = doc.show(doc.make("<< /Subtype /Widget /Parent " + FormDoc::ref(b) + " /Rect [20 0 30 10] >>"));
        b.replaceKey("/Kids", QPDFObjectHandle::newArray({w1, w2}));
        auto found = collected(doc);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].field.name, "a.b");
        EXPECT_EQ(found[0].field.kind, FieldKind::Text);
        ASSERT_EQ(found[0].field.widgets.size(), 2u);
        // A Rect holds left, bottom, width and height, whereas the PDF array holds two corners:
        // [20 0 30 10] becomes 20, 0, 10, 10.
        EXPECT_EQ(found[0].field.widgets[1].rect, (forms::Rect{20, 0, 10, 10}));
        EXPECT_EQ(found[0].widget_refs[0].id, w1.getObjGen());
    }
}

TEST(FormReading, KindsFollowTypeAndFlags) {
    struct Case {
        std::string entries;
        std::optional<FieldKind> kind;
    };
    // 98304 is 65536 + 32768, the push button and radio flags together, and push button wins. A
    // flag value written as the real number 32768.0 is ignored, which leaves a checkbox. /FT must
    // be a name, so the string (Tx) gives no type.
    const std::vector<Case> cases = {
        {"/FT /Btn /Ff 98304", FieldKind::PushButton}, {"/FT /Btn /Ff 32768", FieldKind::Radio},
        {"/FT /Btn", FieldKind::Checkbox},             {"/FT /Btn /Ff 32768.0", FieldKind::Checkbox},
        {"/FT /Ch", FieldKind::Choice},                {"/FT /Sig", FieldKind::Signature},
        {"/FT /Tx", FieldKind::Text},                  {"/FT (Tx)", std::nullopt},
        {"/FT /Xx", std::nullopt},                     {"", std::nullopt},
    };
    for (const auto& c : cases) {
        FormDoc doc;
        doc.show(doc.list(doc.make("<< /T (f) " + c.entries + " /Rect [0 0 10 10] >>")));
        auto found = collected(doc);
        // A field with no recognised type is left out of the result altogether, not reported with
        // some default kind.
        if (!c.kind) {
            EXPECT_TRUE(found.empty()) << c.entries;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.entries;
        EXPECT_EQ(found[0].field.kind, *c.kind) << c.entries;
    }
}

TEST(FormReading, KidsWithoutANameAreWidgetsOnlyWhenNoKidHasOne) {
    FormDoc doc;
    auto parent = doc.list(doc.make("<< /T (p) /FT /Tx >>"));
    auto named_kid = doc.show(doc.make("<< /T (x) /Parent " + FormDoc::ref(parent) + " /Rect [0 0 5 5] >>"));
    auto widget = doc.show(doc.make("<< /Parent " + FormDoc::ref(parent) + " /Rect [0 0 5 5] >>"));
    // Since one kid has a name, the nameless one is no longer taken as a widget of p and
    // disappears from the result. shallowCopy() makes the third kid a direct dictionary with no
    // object number of its own; it yields no field, although it has a name.
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({widget, named_kid, doc.make("<< /T (q) >>").shallowCopy()}));
    auto found = collected(doc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].field.name, "p.x");
    EXPECT_EQ(found[0].field.widgets.size(), 1u) << "a merged field is its own widget";
    EXPECT_EQ(found[0].widget_refs[0].id, named_kid.getObjGen());
}

TEST(FormReading, ButtonValuesAndOnStates) {
    FormDoc doc;
    doc.checkbox("plain");
    doc.checkbox("stringy", "Yes", "/V (Yes)");
    doc.checkbox("ticked", "Ja", "/V /Ja");
    doc.checkbox("empty string", "Yes", "/V ()");
    // Two buttons share the state a. The options list it once, in the order first met, while each
    // widget keeps its own on_state, so options and widgets cannot be matched by index.
    doc.radio_group("r", {"a", "b", "a"}, "/V /b");
    // Some writers store the state as a string spelling the name.
    doc.radio_group("spelled", {"a", "b"}, "/V (/b)");
    auto found = collected(doc);
    EXPECT_EQ(named(found, "plain").field.value, "Off");
    EXPECT_EQ(named(found, "plain").field.options, std::vector<std::string>{"Yes"});
    EXPECT_EQ(named(found, "stringy").field.value, "Yes");
    EXPECT_EQ(named(found, "empty string").field.value, "Off");
    EXPECT_EQ(named(found, "spelled").field.value, "b");
    EXPECT_EQ(named(found, "ticked").field.value, "Ja");
    const auto& radio = named(found, "r");
    EXPECT_EQ(radio.field.kind, FieldKind::Radio);
    EXPECT_EQ(radio.field.options, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(radio.field.widgets[2].on_state, "a");
    EXPECT_EQ(radio.field.value, "b");
}

TEST(FormReading, TextValuesRectanglesAndNames) {
    FormDoc doc;
    // /V is a reference here, and decode_text does not follow references, so the value reads as
    // empty and the text behind it is not shown.
    auto referenced = doc.make("(hidden)");
    doc.text_field("byref", "[100 200 50 180]", "/V " + FormDoc::ref(referenced));
    doc.text_field("short", "[0 0 10]", "/V (shown)");
    auto found = collected(doc);
    EXPECT_EQ(named(found, "byref").field.value, "");
    // The corners come in the wrong order in the file. The smaller coordinates become left and
    // bottom, giving 50 and 180 with a size of 100 - 50 by 200 - 180.
    EXPECT_EQ(named(found, "byref").field.widgets[0].rect, (forms::Rect{50, 180, 50, 20}));
    EXPECT_EQ(named(found, "short").field.value, "shown");
    // A rectangle with fewer than four numbers becomes all zeros, and the field is still reported.
    EXPECT_EQ(named(found, "short").field.widgets[0].rect, (forms::Rect{0, 0, 0, 0}));

    FormDoc hex;
    hex.show(hex.list(hex.make("<< /FT /Tx /T <FEFF00C4> /Rect [0 0 1 1] >>")));
    EXPECT_EQ(collected(hex)[0].field.name, "\u00C4");
}

TEST(FormReading, PagesComeFromPThenAnnotsThenZero) {
    FormDoc doc(3);
    // This widget names page 2 in /P but is listed in the /Annots of page 0, so the two sources
    // disagree and the test shows which one counts.
    auto p_wins = doc.make("<< /FT /Tx /T (p) /Rect [0 0 1 1] /P " + FormDoc::ref(doc.page(2)) + " >>");
    doc.list(p_wins);
    doc.page(0).replaceKey("/Annots", QPDFObjectHandle::newArray({p_wins}));
    auto listed = doc.list(doc.make("<< /FT /Tx /T (listed) /Rect [0 0 1 1] >>"));
    doc.page(1).replaceKey("/Annots", QPDFObjectHandle::newArray({listed}));
    doc.list(doc.make("<< /FT /Tx /T (nowhere) /Rect [0 0 1 1] >>"));
    auto found = collected(doc);
    EXPECT_EQ(named(found, "p").field.widgets[0].page_index, 2u);
    EXPECT_EQ(named(found, "listed").field.widgets[0].page_index, 1u);
    // Index 0 is also the fallback, so a caller cannot tell a widget on the first page from one
    // whose page is unknown.
    EXPECT_EQ(named(found, "nowhere").field.widgets[0].page_index, 0u);
}

TEST(FormReading, ChoicesSelectionsFlagsAndHighlights) {
    FormDoc doc;
    // An option is either a string or a pair of export value and display text. The one-element
    // array and the name are skipped. /V holds the export value e1, which is translated, so both
    // selected and value carry "Display 1".
    doc.show(doc.list(doc.make(
        "<< /FT /Ch /T (pairs) /Rect [0 0 100 20] /Opt [[(e1) (Display 1)] (Plain) [(x)] /Name] /V (e1) >>")));
    doc.choice("list", {"A", "B", "C", "D", "E"}, "/V [(D)] /TI 0 /DA (/Helv 12 Tf 0 g)", "[10 500 110 530]");
    // 393216 is 131072 + 262144, the combo and edit flags; 2097152 in the next field is the
    // multi-select flag.
    doc.choice("combo", {"A"}, "/Ff 393216 /V (A)");
    doc.choice("multi", {"a", "b"}, "/Ff 2097152 /V [(a) (b) /c]");
    auto found = collected(doc);
    const auto& pairs = named(found, "pairs").field;
    EXPECT_EQ(pairs.options, (std::vector<std::string>{"Display 1", "Plain"}));
    EXPECT_EQ(pairs.selected, std::vector<std::string>{"Display 1"});
    EXPECT_EQ(pairs.value, "Display 1");

    const auto& list = named(found, "list");
    EXPECT_EQ(list.field.font_size, 12);
    ASSERT_EQ(list.field.widgets[0].highlights.size(), 1u) << "the list scrolls to its first selection";
    // The row height is 1.2 * 12 = 14.4, so the 30 point high box has room for only one full row.
    // With /TI 0 the fourth option D would be out of sight; scrolling puts it in the top row. One
    // point of inset on each side gives left 10 + 1 = 11, width 100 - 2 = 98 and bottom 530 - 1 -
    // 14.4 = 514.6.
    const auto h = list.field.widgets[0].highlights[0];
    const float row = 1.2f * 12.0f;
    EXPECT_EQ(h, (forms::Rect{11, 500.0f + 30.0f - 1.0f - row, 98, row}));
    EXPECT_FALSE(list.field.dropdown);

    const auto& combo = named(found, "combo").field;
    EXPECT_TRUE(combo.dropdown);
    EXPECT_TRUE(combo.editable);
    EXPECT_FALSE(combo.multi_select);
    EXPECT_TRUE(combo.widgets[0].highlights.empty());

    const auto& multi = named(found, "multi").field;
    EXPECT_TRUE(multi.multi_select);
    EXPECT_EQ(multi.selected, (std::vector<std::string>{"a", "b"}));
    // With several selections value holds just the first. The name /c in /V is not a string and is
    // skipped.
    EXPECT_EQ(multi.value, "a");
}

TEST(FormReading, FontSizeAndBorderComeFromTheFirstWidget) {
    FormDoc doc;
    // The default appearance on the form applies to fields that carry none of their own; "own"
    // shows that a field's entry takes precedence.
    doc.form().replaceKey("/DA", QPDFObjectHandle::newString("/Helv 9 Tf 0 g"));
    doc.text_field("form-da", "[0 0 10 10]");
    doc.text_field("own", "[0 0 10 10]", "/DA (/Cour 11 Tf 1 0 0 rg) /MK << /BC [0.6] >>");
    // An empty /BC array means a transparent border, so having the key alone does not make a field
    // bordered.
    doc.text_field("empty-border", "[0 0 10 10]", "/MK << /BC [] >>");
    doc.list(doc.make("<< /FT /Tx /T (empty-kids) /DA (/Helv 8 Tf 0 g) /Kids [] /MK << /BC [0] >> >>"));
    auto found = collected(doc);
    EXPECT_EQ(named(found, "form-da").field.font_size, 9);
    EXPECT_EQ(named(found, "own").field.font_size, 11);
    EXPECT_TRUE(named(found, "own").field.bordered);
    EXPECT_FALSE(named(found, "empty-border").field.bordered);
    const auto& own = named(found, "empty-kids").field;
    EXPECT_EQ(own.widgets.size(), 1u) << "an empty Kids makes the field its own widget";
    EXPECT_EQ(own.font_size, 8);
    EXPECT_TRUE(own.bordered);
}

TEST(FormReading, KidsCyclesAreTooDeep) {
    FormDoc doc;
    auto a = doc.list(doc.make("<< /T (a) /FT /Tx >>"));
    auto b = doc.make("<< /T (b) /Parent " + FormDoc::ref(a) + " >>");
    a.replaceKey("/Kids", QPDFObjectHandle::newArray({b}));
    // Each field is now a kid of the other. The walk stops at a depth limit and reports an error;
    // without the limit this file would recurse until the stack ran out.
    b.replaceKey("/Kids", QPDFObjectHandle::newArray({a}));
    auto bytes = doc.bytes();
    EXPECT_EQ(tavotest::error_of([&] { forms::form_fields(bytes); }), "PDF error: form field tree is too deep");
}

TEST(FormReading, FieldsAndKidsHeldByReferenceAreFollowed) {
    FormDoc doc;
    auto widget = doc.show(doc.make("<< /Subtype /Widget /Rect [0 0 5 5] >>"));
    // /Kids is a reference to an array here, and /Fields below is one as well. Unlike a text value
    // held by reference, these structural entries have to be resolved, or the whole form would
    // look empty.
    auto parent = doc.make("<< /T (deep) /FT /Tx /Kids " + FormDoc::ref(doc.make("[" + FormDoc::ref(widget) + "]")) +
                           " >>");
    widget.replaceKey("/Parent", parent);
    doc.form().replaceKey("/Fields", doc.make("[" + FormDoc::ref(parent) + "]"));
    auto found = collected(doc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].field.name, "deep");
    EXPECT_EQ(found[0].widget_refs.at(0).id, widget.getObjGen());
}

TEST(FormReading, DocumentsWithoutAFormHaveNoFieldsAndProtectedOnesAreRefused) {
    FormDoc bare(1, false);
    EXPECT_TRUE(collected(bare).empty());
    FormDoc numbered(1, false);
    // /AcroForm exists but is a number. It counts as having no form and raises no error.
    numbered.pdf().getRoot().replaceKey("/AcroForm", QPDFObjectHandle::newInteger(3));
    EXPECT_TRUE(collected(numbered).empty());
    FormDoc twice;
    auto field = twice.text_field("same");
    // text_field has already listed the field, so this puts it in /Fields a second time.
    // Duplicates are not merged: the result has two entries with the same name.
    twice.list(field);
    EXPECT_EQ(collected(twice).size(), 2u);

    auto locked = tavotest::qpdf_encrypt(twice.bytes(), tavotest::Legacy::Aes256, "", "owner");
    EXPECT_EQ(tavotest::error_of([&] { forms::form_fields(locked); }),
              "invalid input: the document is password-protected; unlock it first");
}

// ---- Tab order ----

std::vector<std::uint32_t> tab_indices(const std::vector<FoundField>& found) {
    std::vector<std::uint32_t> out;
    for (const auto& f : found)
        for (const auto& w : f.field.widgets) out.push_back(w.tab_index);
    return out;
}

TEST(FormTabOrder, AnnotationOrderByDefaultWithUnlistedWidgetsLast) {
    FormDoc doc(2);
    auto w1 = doc.text_field("w1", "[0 0 10 10]");
    auto w2 = doc.text_field("w2", "[0 0 10 10]");
    auto w3 = doc.text_field("w3", "[0 0 10 10]");
    auto unlisted = doc.list(doc.make("<< /FT /Tx /T (w4) /Rect [0 0 10 10] /P " + FormDoc::ref(doc.page(0)) + " >>"));
    // The array order w3, w1, w2 gives w1 index 1, w2 index 2 and w3 index 0. The fourth widget
    // names this page in /P but is missing from /Annots, so it follows with 3. The field on the
    // second page starts again at 0.
    doc.page(0).replaceKey("/Annots", QPDFObjectHandle::newArray({w3, w1, w2}));
    doc.text_field("other", "[0 0 10 10]", "", 1);
    EXPECT_EQ(tab_indices(collected(doc)), (std::vector<std::uint32_t>{1, 2, 0, 3, 0}));
    // Structure order gives the same result as having no /Tabs entry.
    doc.page(0).replaceKey("/Tabs", QPDFObjectHandle::newName("/S"));
    EXPECT_EQ(tab_indices(collected(doc)), (std::vector<std::uint32_t>{1, 2, 0, 3, 0}));
    (void)unlisted;
}

TEST(FormTabOrder, RowAndColumnOrders) {
    FormDoc doc;
    // The tops are 700, 697.5 and 696.9. The second lies 2.5 below the first and shares its row,
    // where the smaller left edge goes first; the third lies 3.1 below and starts a new row. That
    // makes left 0, right 1 and below 2.
    doc.text_field("right", "[300 690 320 700]");
    doc.text_field("left", "[100 687.5 120 697.5]");
    doc.text_field("below", "[50 600 60 696.9]");
    doc.page(0).replaceKey("/Tabs", QPDFObjectHandle::newName("/R"));
    EXPECT_EQ(tab_indices(collected(doc)), (std::vector<std::uint32_t>{1, 0, 2}));
    doc.page(0).replaceKey("/Tabs", QPDFObjectHandle::newName("/C"));
    // By column the left edge leads: 50, 100, 300, so "below" comes first and "right" last.
    EXPECT_EQ(tab_indices(collected(doc)), (std::vector<std::uint32_t>{2, 1, 0}));
}

}  // namespace
