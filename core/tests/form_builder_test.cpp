/*
 * Checks the form builder from text measuring up to collected answers. Early tests call the
 * measuring and drawing steps directly and compare exact widths, rectangles and page operators;
 * the layout tests then run a whole spec and look at where each block lands. The later ones build
 * a PDF, reopen it with qpdf or the forms module, and compare its fields and the questionnaire
 * stored under TavoForm with the spec. The last group fills in, marks or locks copies of a built
 * form and reads them back as a table of answers. Coordinates are PDF points with y growing
 * upwards, so layout runs from a high y down.
 */
#include "form_builder.hpp"

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <iterator>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forms.hpp"
#include "lib/text_format.hpp"
#include "security.hpp"
#include "support/errors.hpp"
#include "support/objmodel_fixtures.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using namespace tavocore::form_builder;
using forms::FieldKind;

namespace {

// Members not set here keep their defaults, and several expected sizes rest on them: an unset line
// count is 4, which gives a paragraph box of 64 points.
FormBlock block(FormBlockKind kind, std::string label = "Question", std::vector<std::string> options = {}) {
    FormBlock b;
    b.kind = kind;
    b.label = std::move(label);
    b.options = std::move(options);
    return b;
}

// Takes the block by value, so the caller's block stays full width and only the returned copy is
// marked.
FormBlock half(FormBlock b) {
    b.half = true;
    return b;
}

// On a page 612 wide, side margins of 54 leave the 504-point column that most of the expected
// widths use.
FormSpec letter(std::vector<FormBlock> blocks) { return {{612, 792}, std::move(blocks)}; }

// The layout of one block placed alone at (54, 700) in a column `width` wide.
Layout placed(const FormBlock& b, float width = 504) {
    Layout layout;
    // A fresh name register for each call, so a block placed here gets its plain name and is not
    // numbered because of an earlier call.
    Names names;
    // The first 0 is the block's index in the spec and the second is the page. The index is copied
    // to each field's `block`, which is how a field is traced back to its question.
    place(layout, names, 0, b, 0, 54, 700, width);
    return layout;
}

}  // namespace

// ---- Measuring ----

TEST(FormBuilderMeasure, TextWidthsInTheTwoFonts) {
    // Widths are thousandths of the font size, summed over the letters: N 722, a 556, m 833 and e
    // 556 make 2667, so 26.67 at 10 points. In bold only the m differs here, at 889, which gives
    // 27.23.
    EXPECT_FLOAT_EQ(text_width("Name", false, 10), 26.67f);
    EXPECT_FLOAT_EQ(text_width("Name", true, 10), 27.23f);
    EXPECT_EQ(text_width("", true, 10), 0);
    // ' and ` as WinAnsi draws them; @, i and W from the metrics.
    EXPECT_FLOAT_EQ(text_width("'`", false, 1000), 191 + 333);
    EXPECT_FLOAT_EQ(text_width("'", true, 1000), 238);
    EXPECT_FLOAT_EQ(text_width("@iW", false, 1000), 1015 + 222 + 944);
    EXPECT_FLOAT_EQ(text_width("@i", true, 1000), 975 + 278);
    // Typographic punctuation in the regular font; everything else 556.
    EXPECT_FLOAT_EQ(text_width("\u2014\u2019\u201c\u2022\u2026\u2020\u2015", false, 1000),
                    1000 + 222 + 333 + 350 + 1000 + 556 + 556);
    // The bold font has no special width for the dash: it takes the fallback of 556, where the
    // regular font gives it 1000. Text measured in one font therefore can't be reused for the
    // other.
    EXPECT_FLOAT_EQ(text_width("\u2014\u00e9", true, 1000), 556 * 2);
    EXPECT_FLOAT_EQ(text_width("\u00e9\u4e2d", false, 1000), 556 * 2);
}

TEST(FormBuilderMeasure, LineBreaking) {
    using Lines = std::vector<std::string>;
    // Empty text still makes one empty line, so a caller can count on at least one line coming
    // back.
    EXPECT_EQ(wrap("", false, 10, 100), Lines{""});
    // Each newline starts a line, even at the end of the text: two newlines make three lines, and
    // the trailing one in the next case makes an empty last line.
    EXPECT_EQ(wrap("\n\n", false, 10, 100), (Lines{"", "", ""}));
    EXPECT_EQ(wrap("one two\nthree\n", false, 10, 100), (Lines{"one two", "three", ""}));
    // Runs of blanks shrink to one space and those at the ends go. A carriage return counts as a
    // blank, not as a line break.
    EXPECT_EQ(wrap("  a \r  b  ", false, 10, 100), Lines{"a b"});
    // "aaaa" is 22.24 wide at 10 pt: a width of 20 keeps three letters a line.
    EXPECT_EQ(wrap("ab aaaaaaa", false, 10, 20), (Lines{"ab", "aaa", "aaa", "a"}));
    // A single character wider than the line stays alone on it.
    EXPECT_EQ(wrap("WW", false, 10, 5), (Lines{"W", "W"}));
}

TEST(FormBuilderMeasure, BlockHeights) {
    auto paragraph = [](std::uint32_t lines) {
        FormBlock b = block(FormBlockKind::paragraph);
        b.lines = lines;
        return answer_height(b, 504);
    };
    // The box is 14 points a line plus 8, with a floor of 36. One line would give 22 and is raised
    // to 36; 50 lines are held to 20, and 20 * 14 + 8 = 288.
    EXPECT_EQ(paragraph(0), 36);
    EXPECT_EQ(paragraph(1), 36);
    EXPECT_EQ(paragraph(50), 288);
    EXPECT_EQ(answer_height(block(FormBlockKind::checkboxes), 504), 18);  // no options still takes a row
    // Two rows of fields: the second starts 40 points under the first, and takes 34 with its
    // caption.
    EXPECT_EQ(answer_height(block(FormBlockKind::address), 504), 74);

    EXPECT_EQ(measure(block(FormBlockKind::title, "Form"), 504), 34);
    EXPECT_EQ(measure(block(FormBlockKind::heading, "Part"), 504), 30);
    EXPECT_EQ(measure(block(FormBlockKind::pageBreak), 504), 0);
    FormBlock helped = block(FormBlockKind::shortAnswer, "Name");
    // The sum is the label line (13), the gap to the answer (4), the box (22) and the space under
    // the question (14). That last part belongs to the block's height, so stacked blocks need no
    // extra spacing.
    EXPECT_EQ(measure(helped, 504), 13 + 4 + 22 + 14);
    // Help made only of blanks counts as no help, so it must not add its 11-point line.
    helped.help = "   ";
    EXPECT_EQ(measure(helped, 504), 13 + 4 + 22 + 14);
    helped.help = "As in your passport";
    EXPECT_EQ(measure(helped, 504), 13 + 11 + 4 + 22 + 14);
    // This is the text drawn on the page. The field's own name for a blank label comes from the
    // question's number instead, as the unlabelled questions test shows.
    EXPECT_EQ(label_text("  "), "Untitled question");
    EXPECT_EQ(label_text(" Age "), "Age");
}

TEST(FormBuilderMeasure, OptionRows) {
    // Each row is a list of pairs: the x offset from the column's left edge and the option's text.
    // The blank option is dropped before placing, so it leaves no hole between A and B.
    auto rows = option_rows({"A", " ", "B", "C"}, 504);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 3u);
    EXPECT_EQ(rows[0][0].first, 0);
    // A is 6.67 wide at 10 points, and each option takes 34 more for its button and spacing, so B
    // starts at 40.67. B is as wide as A, which puts C at twice that.
    EXPECT_FLOAT_EQ(rows[0][1].first, 40.67f);
    EXPECT_FLOAT_EQ(rows[0][2].first, 81.34f);
    EXPECT_EQ(rows[0][1].second, "B");
    // An option wider than the column has a row of its own.
    rows = option_rows({"A", std::string(200, 'W'), "B"}, 100);
    // The wide option neither joins A's row nor lets B join its own, hence three rows of one.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(option_rows({"", "  "}, 100).empty());
}

// ---- Drawing and planning ----

TEST(FormBuilderPlace, NamesFromLabels) {
    // A closing colon or question mark is punctuation of the label, not part of the field's name.
    EXPECT_EQ(clean("Your name:"), "Your name");
    EXPECT_EQ(clean("Age?"), "Age");
    // A full stop separates parent and child in a PDF field name, so it can't stay in a name; it
    // becomes a space.
    EXPECT_EQ(clean("Date of birth (dd.mm.yyyy)"), "Date of birth (dd mm yyyy)");
    // Tabs and control characters turn into spaces, and the runs are then joined. The space after
    // \x01 is needed in the literal: c is a hex digit and would otherwise become part of the
    // escape.
    EXPECT_EQ(clean(" a\tb\x01 c ::"), "a b c");
    EXPECT_EQ(clean(std::string(70, 'x')), std::string(60, 'x'));

    Names names;
    // Names are compared without regard to case, but the claimed spelling is kept. The second
    // claim becomes "NAME 2", and the third finds both "Name" and "Name 2" taken and moves on to
    // 3.
    EXPECT_EQ(names.claim("Name"), "Name");
    EXPECT_EQ(names.claim("NAME"), "NAME 2");
    EXPECT_EQ(names.claim("Name"), "Name 3");
    EXPECT_EQ(names.claim("Email"), "Email");
    EXPECT_EQ(names.claim("email"), "email 2");
}

TEST(FormBuilderPlace, TextOperatorsWriteShortestNumbers) {
    // Parentheses delimit a string in PDF content, so those in the text are escaped with a
    // backslash.
    EXPECT_EQ(text_op("Hi (there)", true, {0, 0, 0}, 54, 737.5f, 20),
              "BT /B 20 Tf 0 0 0 rg 54 737.5 Td (Hi \\(there\\)) Tj ET\n");
    // Text comes in as UTF-8 and goes out in WinAnsi: the two bytes of é become the single code
    // 0xE9, written as octal 351. The tiny x is written 0.001, since PDF numbers have no exponent
    // form.
    EXPECT_EQ(text_op("\xc3\xa9", false, {0.35f, 0.35f, 0.35f}, 1e-3f, 0, 8.5f),
              "BT /F 8.5 Tf 0.35 0.35 0.35 rg 0.001 0 Td (\\351) Tj ET\n");
}

TEST(FormBuilderPlace, ReadingBlocks) {
    Layout layout;
    Names names;
    // The return value is the y where the next block starts: 24 for the title's line and 10 under
    // it. The baseline sits one font size under the top, at 738 - 20 = 718.
    EXPECT_EQ(place(layout, names, 0, block(FormBlockKind::title, "Form"), 0, 54, 738, 504), 738 - 24 - 10);
    EXPECT_EQ(layout.pages[0], "BT /B 20 Tf 0 0 0 rg 54 718 Td (Form) Tj ET\n");
    // Placing appends to the page's content, so the title is cleared before the heading is
    // compared as a whole.
    layout.pages[0].clear();
    EXPECT_EQ(place(layout, names, 0, block(FormBlockKind::heading, "Part"), 0, 54, 700, 504), 700 - 16 - 12);
    EXPECT_EQ(layout.pages[0],
              "BT /B 13 Tf 0 0 0 rg 54 687 Td (Part) Tj ET\nq 0.6 G 0.75 w 54 682 m 558 682 l S Q\n");
    // A page break draws nothing and moves nothing here. Starting the new page is the work of the
    // layout pass, which handles breaks itself.
    EXPECT_EQ(place(layout, names, 0, block(FormBlockKind::pageBreak), 0, 54, 700, 504), 700);
    EXPECT_TRUE(layout.fields.empty());
    // Titles, headings and breaks must not advance the question counter, or the numbers given to
    // unlabelled questions would skip.
    EXPECT_EQ(names.questions, 0u);
}

TEST(FormBuilderPlace, RequiredMarkFollowsTheLastLabelLine) {
    FormBlock b = block(FormBlockKind::shortAnswer, "Name Name");
    b.required = true;
    // In bold at 10 points each word is 27.23 wide, so both with a space pass 40. The baselines
    // are 690 and, 13 lower, 677; the mark starts where the second word ends.
    const Layout layout = placed(b, 40);  // "Name Name" breaks into two lines
    const std::string& content = layout.pages[0];
    EXPECT_NE(content.find("(Name) Tj ET\nBT /B 10 Tf 0 0 0 rg 54 677 Td (Name) Tj ET\n"
                           "BT /B 10 Tf 0.75 0.1 0.1 rg 81.229996 677 Td ( *) Tj ET\n"),  // 54 + 27.23 in 32 bits
              std::string::npos)
        << content;
    ASSERT_EQ(layout.fields.size(), 1u);
    EXPECT_TRUE(layout.fields[0].design.required);
    // The name comes from the label itself, not from its wrapped lines, so the column's width has
    // no influence on it.
    EXPECT_EQ(layout.fields[0].design.name, "Name Name");
}

TEST(FormBuilderPlace, AnswerAreasByKind) {
    // Rectangles are x, y, width and height with y at the bottom edge: a 22-point box hanging from
    // 683 has y 661. The date box stops at 170 in a wide column, the number box shrinks to its
    // 100-point column, and the initials box keeps its 70 points even in a column of 30.
    const struct {
        FormBlockKind kind;
        float width;
        FieldKind field;
        Rect rect;
    } cases[] = {
        // The label takes 13 points and the gap 4: answer areas start at 683.
        {FormBlockKind::shortAnswer, 504, FieldKind::Text, {54, 661, 504, 22}},
        {FormBlockKind::email, 243, FieldKind::Text, {54, 661, 243, 22}},
        {FormBlockKind::date, 504, FieldKind::Text, {54, 661, 170, 22}},
        {FormBlockKind::number, 100, FieldKind::Text, {54, 661, 100, 22}},
        {FormBlockKind::paragraph, 504, FieldKind::Text, {54, 683 - 64, 504, 64}},
        {FormBlockKind::signature, 504, FieldKind::Signature, {54, 647, 260, 36}},
        {FormBlockKind::initials, 30, FieldKind::Signature, {54, 655, 70, 28}},
        {FormBlockKind::dropdown, 504, FieldKind::Choice, {54, 661, 140, 22}},
    };
    for (const auto& c : cases) {
        const Layout layout = placed(block(c.kind, "Q"), c.width);
        ASSERT_EQ(layout.fields.size(), 1u);
        const auto& field = layout.fields[0];
        EXPECT_EQ(field.design.kind, c.field);
        EXPECT_EQ(field.rect, c.rect) << static_cast<int>(c.kind);
        EXPECT_EQ(field.design.font_size, 10);
        EXPECT_TRUE(field.design.bordered);
        EXPECT_EQ(field.design.multiline, c.kind == FormBlockKind::paragraph);
    }
}

TEST(FormBuilderPlace, DropdownOptionsAndWidth) {
    Layout layout = placed(block(FormBlockKind::dropdown, "Pick", {" ", ""}));
    // With no usable option the list gets a single placeholder entry, so the dropdown is not left
    // empty.
    EXPECT_EQ(layout.fields[0].design.options, std::vector<std::string>{"Choose\u2026"});
    EXPECT_EQ(layout.fields[0].rect.width, 140);
    // 36 W's are 339.84 wide at 10 pt.
    const std::string wide(36, 'W');
    layout = placed(block(FormBlockKind::dropdown, "Pick", {" a ", wide}), 400);
    EXPECT_EQ(layout.fields[0].design.options, (std::vector<std::string>{"a", wide}));
    // The box is the widest option plus 40: 339.84 + 40 = 379.84. It is no narrower than 140 and
    // no wider than its column, as the cases before and after this one show.
    EXPECT_FLOAT_EQ(layout.fields[0].rect.width, 379.84f);
    EXPECT_EQ(placed(block(FormBlockKind::dropdown, "Pick", {wide}), 150).fields[0].rect.width, 150);
}

TEST(FormBuilderPlace, ChecksAndChoicesGetOneButtonPerOption) {
    Layout layout = placed(block(FormBlockKind::checkboxes, "Options", {"A", " ", "a"}));
    ASSERT_EQ(layout.fields.size(), 2u);
    EXPECT_EQ(layout.fields[0].design.name, "Options - A");
    // The clash is between the full names "Options - A" and "Options - a", which differ only in
    // case, so the second one gets a number.
    EXPECT_EQ(layout.fields[1].design.name, "Options - a 2");
    EXPECT_EQ(layout.fields[0].design.kind, FieldKind::Checkbox);
    EXPECT_EQ(layout.fields[0].design.export_value, "Yes");
    // Rows start at 683 and the 11-point box sits 3 points below that: 683 - 3 - 11 = 669.
    EXPECT_EQ(layout.fields[0].rect, (Rect{54, 669, 11, 11}));
    EXPECT_FLOAT_EQ(layout.fields[1].rect.x, 54 + 40.67f);

    layout = placed(block(FormBlockKind::multipleChoice, "Size", {" Small ", "Large", "Huge"}));
    ASSERT_EQ(layout.fields.size(), 3u);
    // Radio buttons work as a group only when they share one field name, so the name is claimed
    // once for the question and not once per option. The export values tell the buttons apart.
    for (const auto& f : layout.fields) {
        EXPECT_EQ(f.design.kind, FieldKind::Radio);
        EXPECT_EQ(f.design.name, "Size");
    }
    EXPECT_EQ(layout.fields[0].design.export_value, "Small");
    EXPECT_EQ(layout.fields[2].design.export_value, "Huge");

    // An option too wide for the column is drawn cut with an ellipsis but named in full.
    const std::string long_option(80, 'x');
    layout = placed(block(FormBlockKind::checkboxes, "Q", {long_option}), 100);
    // 14 x's of 5 points and the 10-point ellipsis fit in 84 points.
    EXPECT_NE(layout.pages[0].find("(" + std::string(14, 'x') + "\\205) Tj"), std::string::npos) << layout.pages[0];
    // The limit of 60 characters applies to the option's part alone; the label and the dash come
    // on top of it.
    EXPECT_EQ(layout.fields[0].design.name, "Q - " + std::string(60, 'x'));
}

TEST(FormBuilderPlace, AddressRows) {
    const Layout layout = placed(block(FormBlockKind::address, "Home"));
    ASSERT_EQ(layout.fields.size(), 4u);
    const char* names[] = {"Home - Street", "Home - City", "Home - State", "Home - ZIP"};
    // The lower row fills the column exactly: 338 + 8 + 60 + 8 + 90 = 504, with gaps of 8 between
    // the fields.
    const Rect rects[] = {{54, 661, 504, 22}, {54, 621, 338, 22}, {54 + 346, 621, 60, 22}, {54 + 414, 621, 90, 22}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(layout.fields[i].design.name, names[i]);
        EXPECT_EQ(layout.fields[i].rect, rects[i]);
    }
    EXPECT_NE(layout.pages[0].find("BT /F 8.5 Tf 0.35 0.35 0.35 rg 400 611 Td (State) Tj ET"), std::string::npos);
}

TEST(FormBuilderPlace, UnlabelledQuestionsAreNumbered) {
    Layout layout;
    Names names;
    place(layout, names, 0, block(FormBlockKind::title, ""), 0, 54, 700, 504);
    place(layout, names, 1, block(FormBlockKind::shortAnswer, "Name"), 0, 54, 700, 504);
    place(layout, names, 2, block(FormBlockKind::email, "  "), 0, 54, 600, 504);
    ASSERT_EQ(layout.fields.size(), 2u);
    // The title has no answer and isn't counted, so "Name" is question 1 and the blank label is
    // question 2. The field's `block` is the index in the spec, where the title does count; here
    // the two happen to be equal.
    EXPECT_EQ(layout.fields[1].design.name, "Question 2");
    EXPECT_EQ(layout.fields[1].block, 2u);
    EXPECT_NE(layout.pages[0].find("(Untitled question)"), std::string::npos);
}

// ---- Flowing over pages ----

TEST(FormBuilderLayout, EmptyAndPageBreaks) {
    Layout layout = lay_out(letter({}));
    EXPECT_EQ(layout.pages.size(), 1u);
    EXPECT_TRUE(layout.places.empty());

    layout = lay_out(letter({block(FormBlockKind::pageBreak), block(FormBlockKind::pageBreak),
                             block(FormBlockKind::shortAnswer), block(FormBlockKind::pageBreak)}));
    // Only the break after the short answer finds something above it on the page, so it alone
    // starts a new one: two pages in all.
    EXPECT_EQ(layout.pages.size(), 2u);  // breaks at the top add nothing; the last leaves an empty page
    ASSERT_EQ(layout.places.size(), 1u);
    EXPECT_EQ(layout.places[0].page, 0u);

    layout = lay_out(letter({block(FormBlockKind::title), block(FormBlockKind::pageBreak),
                             block(FormBlockKind::shortAnswer)}));
    ASSERT_EQ(layout.places.size(), 2u);
    EXPECT_EQ(layout.places[0].block, 0u);
    // A break gets no place of its own, so places and blocks don't share indices. The `block`
    // member has to be used to get from a place to its block.
    EXPECT_EQ(layout.places[1].block, 2u);
    EXPECT_EQ(layout.places[1].page, 1u);
    // The top of the usable area is 54 points under the page's edge: 792 - 54 = 738.
    EXPECT_EQ(layout.places[1].rect.y + layout.places[1].rect.height, 738);
}

TEST(FormBuilderLayout, HalfWidthPairs) {
    FormBlock tall = half(block(FormBlockKind::paragraph));
    tall.lines = 6;
    // Two half columns of 243 with a gap of 18 fill the 504 points, so the right one starts at 54
    // + 243 + 18 = 315.
    const auto places = form_builder::form_layout(letter({half(block(FormBlockKind::shortAnswer)), tall,
                                            half(block(FormBlockKind::email)), block(FormBlockKind::date),
                                            half(block(FormBlockKind::heading))}));
    ASSERT_EQ(places.size(), 5u);
    EXPECT_EQ(places[0].rect.x, 54);
    EXPECT_EQ(places[1].rect.x, 315);
    EXPECT_EQ(places[0].rect.width, 243);
    EXPECT_EQ(places[1].rect.width, 243);
    const float top0 = places[0].rect.y + places[0].rect.height;
    EXPECT_EQ(top0, places[1].rect.y + places[1].rect.height);
    // The third half block starts under the lower of the pair; a full block after it
    // goes under it, not beside it.
    EXPECT_EQ(places[2].rect.y + places[2].rect.height, std::fmin(places[0].rect.y, places[1].rect.y));
    EXPECT_EQ(places[2].rect.x, 54);
    EXPECT_EQ(places[3].rect.x, 54);
    EXPECT_EQ(places[3].rect.width, 504);
    // The two rectangles touch because the space under a question is part of its own height.
    EXPECT_EQ(places[3].rect.y + places[3].rect.height, places[2].rect.y);
    // A half-width heading is laid out full width.
    EXPECT_EQ(places[4].rect.width, 504);
}

TEST(FormBuilderLayout, HeadingsKeepWithTheirQuestion) {
    // Fillers of 319 and 235 points leave y at 184: the heading alone (40 with its gap)
    // would fit above the floor of 78, but not with its text (23.5) and question (53).
    FormBlock filler = block(FormBlockKind::paragraph);
    filler.lines = 20;
    FormBlock shorter = filler;
    shorter.lines = 14;
    std::vector<FormBlock> blocks{filler, shorter, block(FormBlockKind::heading, "Part"),
                                  block(FormBlockKind::text, "Read this"), block(FormBlockKind::shortAnswer)};
    const auto places = form_builder::form_layout(letter(blocks));
    ASSERT_EQ(places.size(), 5u);
    // 738 - 319 - 235 = 184. After the heading with its gap, the text and the question, y would be
    // 184 - 40 - 23.5 - 53 = 67.5, under the floor of 78, so the heading moves to the next page
    // and takes the others with it.
    EXPECT_EQ(places[1].rect.y, 184);
    EXPECT_EQ(places[2].page, 1u);
    EXPECT_EQ(places[2].rect.y + places[2].rect.height, 738);  // no gap at the top of a page

    // Lower on a page a heading starts 10 points under the previous block.
    const auto gap = form_builder::form_layout(letter({block(FormBlockKind::shortAnswer), block(FormBlockKind::heading)}));
    EXPECT_EQ(gap[1].rect.y + gap[1].rect.height, gap[0].rect.y - 10);
}

TEST(FormBuilderLayout, AnyPageSizeGetsPlaces) {
    const std::vector<FormBlock> blocks{block(FormBlockKind::title), half(block(FormBlockKind::shortAnswer)),
                                        half(block(FormBlockKind::checkboxes, "Q", {"A", "B"})),
                                        block(FormBlockKind::address)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (PageSize size : {PageSize{100, 100}, PageSize{nan, nan}, PageSize{0, 0}, PageSize{inf, -inf}}) {
        // Layout has to finish and give each block a place even for sizes that aren't numbers or
        // leave no room. The check on page sizes belongs to building, which is tested further
        // down.
        const auto places = form_builder::form_layout({size, blocks});
        EXPECT_EQ(places.size(), 4u);
    }
}

// ---- CSV ----

TEST(FormBuilderCsv, LinesEndInCrLfAndQuoteOnlyWhenNeeded) {
    // A value is put in quotes when it holds a comma, quote or line break, and its inner quotes
    // are doubled; a semicolon alone needs none. Short rows are filled up with empty cells, extra
    // values are dropped, and a row's error goes in the last column.
    FormResponses table;
    table.columns = {"File", "Name", "Note"};
    table.rows = {{{"a.pdf", "He said \"yes\", then left", "line\nbreak"}, ""},
                  {{"b.pdf", "x"}, ""},
                  {{"c.pdf"}, "invalid input: the document is password-protected; unlock it first"},
                  {{"d.pdf", "1", "2", "extra"}, ""}};
    EXPECT_EQ(responses_csv(table),
              "File,Name,Note\r\n"
              "a.pdf,\"He said \"\"yes\"\", then left\",\"line\nbreak\"\r\n"
              "b.pdf,x,\r\n"
              "c.pdf,,(couldn't read: invalid input: the document is password-protected; unlock it first)\r\n"
              "d.pdf,1,2\r\n");

    // With "File" only, an unreadable copy shows just the error.
    EXPECT_EQ(responses_csv({{"File"}, {{{"x.pdf"}, "PDF error: bad"}}}), "File\r\n(couldn't read: PDF error: bad)\r\n");
    // Without columns there is no cell to hold the error, so both the header and the row come out
    // as empty lines.
    EXPECT_EQ(responses_csv({{}, {{{"x.pdf"}, "PDF error: bad"}}}), "\r\n\r\n");
}

// ---- Building and reading back ----

namespace {

// A built form kept together with its parsed document. The order of the members matters: `bytes`
// is initialised first, and `pdf` is opened from that member because the parameter has already
// been moved from. On destruction `pdf` goes first.
struct Reread {
    Bytes bytes;
    std::shared_ptr<QPDF> pdf;
    explicit Reread(Bytes b) : bytes(std::move(b)), pdf(tavotest::open_qpdf(bytes)) {}
    QPDFObjectHandle stored() { return pdf->getRoot().getKey("/TavoForm"); }
    // The page's content after its stream filters are undone, copied into a string so that it
    // outlives the buffer. It expects Contents to be one stream, not an array, and throws when the
    // page doesn't exist.
    std::string content(int page) {
        auto stream = QPDFPageDocumentHelper(*pdf).getAllPages().at(static_cast<std::size_t>(page)).getObjectHandle();
        auto data = stream.getKey("/Contents").getStreamData();
        return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
    }
};

// A document whose catalog holds `tavo_form` (PDF syntax) as TavoForm.
Bytes with_stored(const std::string& tavo_form) {
    QPDF pdf;
    pdf.emptyPDF();
    pdf.getRoot().replaceKey("/TavoForm", QPDFObjectHandle::parse(tavo_form));
    return tavotest::write_qpdf(pdf);
}

}  // namespace

TEST(FormBuilderBuild, PagesFontsAndFooters) {
    FormBlock filler = block(FormBlockKind::paragraph);
    filler.lines = 20;
    // Each filler takes 319 points. Two bring y from 738 to 100 and a third would pass the floor
    // of 78, so five of them spread over three pages as 2, 2 and 1.
    Reread built(build_form(letter({filler, filler, filler, filler, filler})));
    EXPECT_EQ(std::string(built.bytes.begin(), built.bytes.begin() + 8), "%PDF-1.7");
    const auto pages = QPDFPageDocumentHelper(*built.pdf).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto page = pages[static_cast<std::size_t>(i)].getObjectHandle();
        EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 612 792 ]");
        auto fonts = page.getKey("/Resources").getKey("/Font");
        EXPECT_EQ(fonts.getKey("/F").getKey("/BaseFont").getName(), "/Helvetica");
        EXPECT_EQ(fonts.getKey("/B").getKey("/BaseFont").getName(), "/Helvetica-Bold");
        EXPECT_EQ(fonts.getKey("/B").getKey("/Encoding").getName(), "/WinAnsiEncoding");
        const std::string footer = "Page " + std::to_string(i + 1) + " of 3";
        // The footer is centred by its measured width. The expected x goes through the same number
        // formatter as the page content, so the comparison is on exact text.
        const float x = (612 - text_width(footer, false, 8.5f)) * 0.5f;
        EXPECT_NE(built.content(i).find("BT /F 8.5 Tf 0.35 0.35 0.35 rg " + text_format::shortest_number(x) +
                                        " 27 Td (" + footer + ") Tj ET\n"),
                  std::string::npos);
    }
    // One page needs no footer.
    Reread single(build_form(letter({block(FormBlockKind::title, "Hello")})));
    EXPECT_EQ(single.content(0).find("Page 1"), std::string::npos);
}

TEST(FormBuilderBuild, NoBlocksMakeOneBlankPage) {
    Reread built(build_form(letter({})));
    EXPECT_EQ(QPDFPageDocumentHelper(*built.pdf).getAllPages().size(), 1u);
    EXPECT_EQ(built.content(0), "");
    EXPECT_TRUE(forms::form_fields(built.bytes).empty());
    // The questionnaire is stored even when it is empty, so such a form can still be read back.
    EXPECT_EQ(built.stored().getKey("/Blocks").unparse(), "[ ]");
}

TEST(FormBuilderBuild, PageSizesOutOfRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limits of 200 and 2000 are themselves allowed. NaN needs its own case because it
    // compares false with both limits.
    const struct {
        PageSize page;
        const char* error;
    } cases[] = {
        {{199.5f, 792}, "invalid input: a page of 199.5 × 792 points is out of range"},
        {{612, 2000.5f}, "invalid input: a page of 612 × 2000.5 points is out of range"},
        {{nan, 792}, "invalid input: a page of NaN × 792 points is out of range"},
        {{200, 2000}, "no error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tavotest::error_of([&] { build_form({c.page, {}}); }), c.error);
}

TEST(FormBuilderBuild, StoredQuestionnaireFormat) {
    FormBlock title = block(FormBlockKind::title, " Caf\u00e9 ");
    FormBlock choice = block(FormBlockKind::checkboxes, "Colour", {"Red", " ", "Blue"});
    choice.help = "any";
    choice.required = true;
    choice.half = true;
    // Lines is set on a block that has no text box, and above the limit, to show that the builder
    // stores what it was given; the limit is applied on reading.
    choice.lines = 50;
    Reread built(build_form({{595, 842}, {title, choice, block(FormBlockKind::pageBreak)}}));
    auto stored = built.stored();
    ASSERT_TRUE(stored.isIndirect());
    EXPECT_EQ(stored.getKey("/Version").getIntValue(), 1);
    EXPECT_EQ(stored.getKey("/Page").unparse(), "[ 595 842 ]");
    auto blocks = stored.getKey("/Blocks");
    ASSERT_EQ(blocks.getArrayNItems(), 3);
    auto first = blocks.getArrayItem(0);
    EXPECT_FALSE(first.isIndirect());
    EXPECT_EQ(first.getKey("/Kind").getName(), "/Title");
    // The label is stored with its outer spaces, which are trimmed only when drawing and naming.
    // Otherwise the questionnaire read back would differ from the one built.
    EXPECT_EQ(first.getKey("/Label").getUTF8Value(), " Caf\u00e9 ");
    // Text outside ASCII is stored as UTF-16, marked by the leading bytes FE FF, while "Colour"
    // below stays a plain string.
    EXPECT_EQ(first.getKey("/Label").getStringValue().substr(0, 2), "\xfe\xff");
    EXPECT_EQ(first.getKey("/Fields").unparse(), "[ ]");
    auto second = blocks.getArrayItem(1);
    EXPECT_EQ(second.getKey("/Kind").getName(), "/Checkboxes");
    EXPECT_EQ(second.getKey("/Label").unparse(), "(Colour)");
    EXPECT_EQ(second.getKey("/Help").unparse(), "(any)");
    EXPECT_TRUE(second.getKey("/Required").getBoolValue());
    EXPECT_TRUE(second.getKey("/Half").getBoolValue());
    EXPECT_EQ(second.getKey("/Lines").getIntValue(), 50);
    // The blank option is kept here although it gets no checkbox, so it comes back when the form
    // is read again.
    EXPECT_EQ(second.getKey("/Options").unparse(), "[ (Red) ( ) (Blue) ]");
    EXPECT_EQ(blocks.getArrayItem(2).getKey("/Kind").getName(), "/PageBreak");

    // Read back as it was, except Lines held to 20.
    auto spec = form_spec(built.bytes);
    ASSERT_TRUE(spec);
    choice.lines = 20;
    EXPECT_EQ(*spec, (FormSpec{{595, 842}, {title, choice, block(FormBlockKind::pageBreak)}}));
}

TEST(FormBuilderBuild, ReadingBackSkipsWhatItCannotUse) {
    auto read = [](const std::string& tavo_form) { return form_spec(with_stored(tavo_form)); };
    // No questionnaire, or an unusable page size: nothing.
    EXPECT_FALSE(form_spec(with_stored("null")));
    EXPECT_FALSE(read("<< /Page [612 792 1] /Blocks [] >>"));
    // What is lacking here is Blocks. The stray name in Page is no obstacle, as the last of these
    // cases shows: entries that aren't numbers are skipped, and exactly two numbers must remain.
    EXPECT_FALSE(read("<< /Page [612 /x 792] >>"));
    EXPECT_FALSE(read("<< /Page 612 /Blocks [] >>"));
    EXPECT_EQ(read("<< /Page [612 /x 792.5] /Blocks [] >>"), (FormSpec{{612, 792.5f}, {}}));

    // Unknown kinds and indirect blocks are dropped; defaults fill the rest.
    const auto spec = read(
        "<< /Page [612 792] /Blocks [ << /Kind /Bogus /Label (x) >> << /Kind (Email) >> "
        "<< /Kind /Email /Label 5 /Required 1 /Options [ (a) 7 (b) ] >> << /Kind /Paragraph /Lines 50 >> ] >>");
    ASSERT_TRUE(spec);
    // Two of the four blocks remain: /Bogus is not a known kind, and (Email) is a string where a
    // name is needed.
    ASSERT_EQ(spec->blocks.size(), 2u);
    EXPECT_EQ(spec->blocks[0].kind, FormBlockKind::email);
    // A value of the wrong type counts as absent: the label 5 reads as empty, the required flag 1
    // as false, and the 7 among the options is left out. Missing Lines give the default of 4.
    EXPECT_EQ(spec->blocks[0].label, "");
    EXPECT_FALSE(spec->blocks[0].required);
    EXPECT_EQ(spec->blocks[0].options, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(spec->blocks[0].lines, 4u);
    EXPECT_EQ(spec->blocks[1].lines, 20u);

    // The dictionary may also stand in the catalog directly; the field lists follow
    // the kept blocks.
    QPDF pdf;
    pdf.emptyPDF();
    pdf.getRoot().replaceKey("/TavoForm", QPDFObjectHandle::parse(
                                              "<< /Page [612 792] /Blocks [ << /Kind /Nope /Fields [(x)] >> "
                                              "<< /Kind /Email /Fields [(Email) 3] >> ] >>"));
    const auto stored = stored_form(pdf);
    ASSERT_TRUE(stored);
    // The dropped block takes its field list with it, so `fields[i]` still belongs to `blocks[i]`
    // of the spec. The 3 is no string and is skipped.
    EXPECT_EQ(stored->fields, std::vector<std::vector<std::string>>{{"Email"}});
}

// ---- Fields of a built form, and collected answers ----

namespace {

// Gives the first field with this name, or null. The pointer leads into the caller's vector; when
// that is a temporary, it can be used only within the same expression.
const forms::FormField* field_named(const std::vector<forms::FormField>& fields, const std::string& name) {
    for (const auto& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// The copy with an annotation of `subtype` over `rect` on page `page`.
Bytes with_mark(const Bytes& pdf, int page, const std::string& subtype, const std::string& rect) {
    auto q = tavotest::open_qpdf(pdf);
    auto pageobj = QPDFPageDocumentHelper(*q).getAllPages().at(static_cast<std::size_t>(page)).getObjectHandle();
    auto mark = q->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /" + subtype + " /Rect " + rect + " >>"));
    auto annots = pageobj.getKey("/Annots");
    if (!annots.isArray()) {
        annots = QPDFObjectHandle::newArray();
        // The new array goes into the page before the mark is added. A qpdf handle refers to a
        // shared object, so the append below changes the page's own array in both cases.
        pageobj.replaceKey("/Annots", annots);
    }
    annots.appendItem(mark);
    return tavotest::write_qpdf(*q);
}

// The copy with the field's V set straight to a name (a state no option made).
Bytes with_value(const Bytes& pdf, const std::string& field, QPDFObjectHandle value) {
    auto q = tavotest::open_qpdf(pdf);
    // Only the top level of the field tree is searched, and a name that isn't found leaves the
    // copy as it was. Just V is replaced: the appearance state of the buttons stays the same, so
    // the answer has to be read from V.
    for (auto f : q->getRoot().getKey("/AcroForm").getKey("/Fields").aitems())
        if (f.getKey("/T").getUTF8Value() == field) f.replaceKey("/V", value);
    return tavotest::write_qpdf(*q);
}

Bytes with_value_name(const Bytes& pdf, const std::string& field, const std::string& state) {
    return with_value(pdf, field, QPDFObjectHandle::newName("/" + state));
}

}  // namespace

TEST(FormBuilderFields, EveryQuestionBecomesRealFields) {
    FormBlock required = block(FormBlockKind::shortAnswer, "Email");
    required.required = true;
    const FormSpec spec = letter({block(FormBlockKind::title, "Form"), required, block(FormBlockKind::email, "email"),
                                  block(FormBlockKind::checkboxes, "Colour", {"Red", " ", "Blue"}),
                                  block(FormBlockKind::multipleChoice, "Work", {"Full time", "Part time", "None"}),
                                  block(FormBlockKind::dropdown, "Size", {"S", "M"}),
                                  block(FormBlockKind::address, "Home"), block(FormBlockKind::signature, "Sign here"),
                                  block(FormBlockKind::initials, "")});
    const Bytes pdf = build_form(spec);
    const auto fields = forms::form_fields(pdf);
    const struct {
        const char* name;
        FieldKind kind;
    } expected[] = {{"Email", FieldKind::Text},        {"email 2", FieldKind::Text},
                    {"Colour - Red", FieldKind::Checkbox}, {"Colour - Blue", FieldKind::Checkbox},
                    {"Work", FieldKind::Radio},        {"Size", FieldKind::Choice},
                    {"Home - Street", FieldKind::Text}, {"Home - City", FieldKind::Text},
                    {"Home - State", FieldKind::Text}, {"Home - ZIP", FieldKind::Text},
                    {"Sign here", FieldKind::Signature}, {"Question 8", FieldKind::Signature}};
    // Twelve fields from nine blocks: the title gives none, the checkboxes two, the address four
    // and the other six questions one each. The initials are the eighth question, hence "Question
    // 8".
    ASSERT_EQ(fields.size(), std::size(expected));
    for (const auto& e : expected) {
        const auto* f = field_named(fields, e.name);
        ASSERT_TRUE(f) << e.name;
        EXPECT_EQ(f->kind, e.kind) << e.name;
    }
    EXPECT_TRUE(field_named(fields, "Email")->required);
    EXPECT_EQ(field_named(fields, "Work")->widgets.size(), 3u);
    // Button states are PDF names, and the space in an option becomes an underscore there.
    // Collecting answers has to turn the state back into the option's own text.
    EXPECT_EQ(field_named(fields, "Work")->options, (std::vector<std::string>{"Full_time", "Part_time", "None"}));
    EXPECT_EQ(field_named(fields, "Size")->options, (std::vector<std::string>{"S", "M"}));

    const auto stored = stored_form(*tavotest::open_qpdf(pdf));
    ASSERT_TRUE(stored);
    using Names = std::vector<std::string>;
    // The lists run parallel to the blocks, so a block without an answer keeps an empty one.
    EXPECT_EQ(stored->fields[0], Names{});
    EXPECT_EQ(stored->fields[3], (Names{"Colour - Red", "Colour - Blue"}));
    EXPECT_EQ(stored->fields[4], Names{"Work"});
    EXPECT_EQ(stored->fields[6], (Names{"Home - Street", "Home - City", "Home - State", "Home - ZIP"}));
    EXPECT_EQ(stored->spec, spec);

    // The same questionnaire builds the same form again.
    EXPECT_EQ(forms::form_fields(build_form(spec)), fields);
}

TEST(FormBuilderFields, AnswersOfReturnedCopies) {
    const FormSpec spec = letter({block(FormBlockKind::title, "Form"), block(FormBlockKind::shortAnswer, "Name"),
                                  block(FormBlockKind::checkboxes, "Colour", {"Red", "Green", "Blue"}),
                                  block(FormBlockKind::multipleChoice, "Work", {"Full time", "Part time"}),
                                  block(FormBlockKind::signature, "Signature"), block(FormBlockKind::address, "Home")});
    const Bytes form = build_form(spec);
    Bytes first = forms::set_field_value(form, "Name", forms::Text{"Ann, \"A\""});
    first = forms::set_field_value(first, "Colour - Red", forms::Checked{true});
    first = forms::set_field_value(first, "Colour - Blue", forms::Checked{true});
    first = forms::set_field_value(first, "Work", forms::Option{"Full_time"});
    first = forms::set_field_value(first, "Home - City", forms::Text{"Lyon"});
    // The rectangle is copied out before the temporary list of fields is destroyed at the end of
    // the statement.
    const auto signature = field_named(forms::form_fields(form), "Signature")->widgets.at(0).rect;
    const std::string over = "[" + std::to_string(signature.x + 5) + " " + std::to_string(signature.y + 5) + " " +
                             std::to_string(signature.x + 50) + " " + std::to_string(signature.y + 20) + "]";
    first = with_mark(first, 0, "Ink", over);
    // "Other" is not a state of any of the options, so the table can only show it as it stands. In
    // the next copy "Off" means no choice and gives an empty cell.
    const Bytes stamped = with_mark(with_value_name(form, "Work", "Other"), 0, "Stamp", over);
    const Bytes elsewhere = with_mark(with_value_name(form, "Work", "Off"), 0, "Ink", "[0 0 20 20]");
    const Bytes locked = security::protect(form, "open", "owner", {});

    // There are four copies but two names: names go with copies by position, and the rest are
    // called by their place, "Copy 3" and "Copy 4".
    const auto table = collect_responses(form, {first, stamped, elsewhere, locked}, {"a.pdf", "b.pdf"});
    // One column for each question, but four for an address; the title has none. The address
    // headings use parentheses, unlike the field names with their dash.
    EXPECT_EQ(table.columns, (std::vector<std::string>{"File", "Name", "Colour", "Work", "Signature", "Home (Street)",
                                                       "Home (City)", "Home (State)", "Home (ZIP)"}));
    ASSERT_EQ(table.rows.size(), 4u);
    using Values = std::vector<std::string>;
    EXPECT_EQ(table.rows[0].values, (Values{"a.pdf", "Ann, \"A\"", "Red; Blue", "Full time", "Signed", "", "Lyon", "", ""}));
    EXPECT_EQ(table.rows[1].values, (Values{"b.pdf", "", "", "Other", "Signed", "", "", "", ""}));
    EXPECT_EQ(table.rows[2].values, (Values{"Copy 3", "", "", "", "", "", "", "", ""}));
    // A copy that can't be opened keeps its row, with just the name and the error, so the others
    // are still collected.
    EXPECT_EQ(table.rows[3].values, Values{"Copy 4"});
    EXPECT_EQ(table.rows[3].error, "invalid input: the document is password-protected; unlock it first");

    const std::string csv = responses_csv(table);
    EXPECT_NE(csv.find("\r\na.pdf,\"Ann, \"\"A\"\"\",Red; Blue,Full time,Signed,,Lyon,,\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nCopy 4,,,,,,,,(couldn't read: invalid input: the document is password-protected; unlock "
                       "it first)\r\n"),
              std::string::npos);

    // A damaged copy fails alone; a form that wasn't built fails the call.
    const auto damaged = collect_responses(form, {Bytes{'x'}}, {});
    // Only the start of the message is compared, since what follows comes from the PDF parser;
    // finding it at position 0 means the text begins with it.
    EXPECT_EQ(damaged.rows.at(0).error.rfind("PDF error: ", 0), 0u);
    EXPECT_EQ(tavotest::error_of([&] { collect_responses(tavotest::make_pdf({{}}), {form}, {}); }),
              "invalid input: this PDF wasn't made with the form builder");
}

TEST(FormBuilderFields, AnswersStoredAsStringsReadAsTheNamesTheySpell) {
    const FormSpec spec = letter({block(FormBlockKind::checkboxes, "Colour", {"Red", "Blue"}),
                                  block(FormBlockKind::multipleChoice, "Work", {"Full time", "Part time"})});
    const Bytes form = build_form(spec);
    const auto fields = forms::form_fields(form);
    const auto* red = field_named(fields, "Colour - Red");
    ASSERT_TRUE(red && !red->options.empty());
    // As other programs fill it in: each state a string holding the name.
    Bytes copy = with_value(form, "Work", QPDFObjectHandle::newString("/Part_time"));
    // The checkbox's state name is taken from the built field rather than written out, so the test
    // doesn't depend on how the builder names it.
    copy = with_value(copy, "Colour - Red", QPDFObjectHandle::newString("/" + red->options.front()));
    // Written without a slash, unlike the other two, to show that "Off" in a string counts as
    // unchecked as well.
    copy = with_value(copy, "Colour - Blue", QPDFObjectHandle::newString("Off"));
    const auto table = collect_responses(form, {copy}, {"filled.pdf"});
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0].values, (std::vector<std::string>{"filled.pdf", "Red", "Part time"}));
}

TEST(FormBuilderFields, ASignatureMarkCountsOnlyOnItsPage) {
    const Bytes form = build_form(letter({block(FormBlockKind::shortAnswer, "Name"), block(FormBlockKind::pageBreak),
                                          block(FormBlockKind::signature, "Signature")}));
    const auto widget = field_named(forms::form_fields(form), "Signature")->widgets.at(0);
    ASSERT_EQ(widget.page_index, 1u);
    const std::string over = "[" + std::to_string(widget.rect.x + 60) + " " + std::to_string(widget.rect.y + 30) +
                             " " + std::to_string(widget.rect.x + 10) + " " + std::to_string(widget.rect.y + 2) + "]";
    // Both copies have the same mark at the same coordinates, and only the page differs. Comparing
    // rectangles without the page would report the first copy as signed too.
    const auto table = collect_responses(form, {with_mark(form, 0, "Ink", over), with_mark(form, 1, "Ink", over)}, {});
    EXPECT_EQ(table.rows.at(0).values.back(), "");
    EXPECT_EQ(table.rows.at(1).values.back(), "Signed");  // a mark drawn corner to corner backwards still counts
}
