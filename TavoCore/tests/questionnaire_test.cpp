// Questionnaires end to end, through the real engine library: layout, building,
// reading back, collecting answers and their CSV text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"

namespace {

using TavoCore::CoreError;
using TavoCore::Data;
using TavoCore::FormBlock;
using TavoCore::FormBlockKind;
using TavoCore::FormSpec;

// Gives the tests a plain block in which kind, label and options vary; other members are set
// afterwards by name where a test needs them.
FormBlock block(FormBlockKind kind, std::string label = "", std::vector<std::string> options = {}) {
    return {kind, std::move(label), "", false, std::move(options), false, 4};
}

}  // namespace

TEST(Questionnaire, LayoutPlacesEveryBlockButPageBreaks) {
    const FormSpec spec{{612, 792},
                        {block(FormBlockKind::title, "Form"), block(FormBlockKind::pageBreak),
                         block(FormBlockKind::shortAnswer, "Name")}};
    const auto places = TavoCore::formLayout(spec);
    // The page break takes no place of its own, so three blocks give two places.
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].block, 0u);
    EXPECT_EQ(places[0].page, 0u);
    // The block number refers to the questionnaire's list and not to the list of places, so the
    // field after the break is 2. The break itself shows as page 1.
    EXPECT_EQ(places[1].block, 2u);
    EXPECT_EQ(places[1].page, 1u);
    EXPECT_EQ(places[1].rect.x, 54);
    // With a margin of 54 on both sides, 612 - 2 * 54 leaves 504.
    EXPECT_EQ(places[1].rect.width, 504);
}

TEST(Questionnaire, AnyPageHasALayoutButOnlySensibleOnesBuild) {
    // Comparisons with NaN are false, so a layout that relies on size checks could drop blocks or
    // loop. Both blocks must still get a place.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (TavoCore::PageSize page : {TavoCore::PageSize{100, 100}, TavoCore::PageSize{nan, 792}}) {
        const FormSpec spec{page, {block(FormBlockKind::shortAnswer, "Name"), block(FormBlockKind::address)}};
        EXPECT_EQ(TavoCore::formLayout(spec).size(), 2u);
    }
    // The same 100 x 100 page that was laid out above is refused when a PDF is to be built from
    // it.
    const FormSpec small{{100, 100}, {block(FormBlockKind::shortAnswer, "Name")}};
    const CoreError error = coreErrorOf([&] { TavoCore::buildForm(small); });
    EXPECT_EQ(error.kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(error.message, "invalid input: a page of 100 × 100 points is out of range");
}

TEST(Questionnaire, ABuiltFormCarriesItsQuestionnaire) {
    // The blank option here and the padded help text below must survive untouched, because the
    // questionnaire read back is compared for equality.
    FormSpec spec{{595, 842},
                  {block(FormBlockKind::title, "Caf\u00e9 survey"), block(FormBlockKind::checkboxes, "Pick", {"A", " ", "B"}),
                   block(FormBlockKind::paragraph, "Notes")}};
    spec.blocks[2].lines = 7;
    spec.blocks[2].half = true;
    spec.blocks[1].required = true;
    spec.blocks[1].help = " help ";
    const Data pdf = TavoCore::buildForm(spec);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 8), "%PDF-1.7");
    EXPECT_EQ(TavoCore::formSpec(pdf), spec);

    // A readable PDF without a questionnaire gives an empty optional, while a locked one throws,
    // since its content can't be examined.
    EXPECT_EQ(TavoCore::formSpec(TavoCore::blankDocument(612, 792)), std::nullopt);
    const Data locked = TavoCore::protect(pdf, "open", "owner", {});
    EXPECT_EQ(coreErrorOf([&] { TavoCore::formSpec(locked); }).kind, CoreError::Kind::InvalidInput);
}

TEST(Questionnaire, CollectingNamesCopiesAndReportsUnreadableOnes) {
    const FormSpec spec{{612, 792},
                        {block(FormBlockKind::title, "Form"), block(FormBlockKind::shortAnswer, "Name"),
                         block(FormBlockKind::email), block(FormBlockKind::address, "Home")}};
    const Data form = TavoCore::buildForm(spec);
    const Data locked = TavoCore::protect(form, "open", "owner", {});

    // Three copies but one name: the others are named by position, "Copy 2" and "Copy 3". The
    // locked copy in the middle shows that a failure doesn't stop the ones after it.
    const auto responses = TavoCore::collectFormResponses(form, {form, locked, form}, {"alice.pdf"});
    // The title gets no column. The unlabelled email is "Question 2" because questions are
    // counted, not blocks, of which it is the third. The address spreads over four columns, which
    // makes seven with the file name.
    EXPECT_EQ(responses.columns,
              (std::vector<std::string>{"File", "Name", "Question 2", "Home (Street)", "Home (City)", "Home (State)",
                                        "Home (ZIP)"}));
    ASSERT_EQ(responses.rows.size(), 3u);
    EXPECT_EQ(responses.rows[0].values.size(), 7u);
    EXPECT_EQ(responses.rows[0].values[0], "alice.pdf");
    // An unreadable copy keeps just its name here; the reason travels separately in error.
    EXPECT_EQ(responses.rows[1].values, std::vector<std::string>{"Copy 2"});
    EXPECT_EQ(responses.rows[1].error, "invalid input: the document is password-protected; unlock it first");
    EXPECT_EQ(responses.rows[2].values[0], "Copy 3");
    EXPECT_TRUE(responses.rows[2].error.empty());

    const std::string csv = TavoCore::formResponsesCsv(responses);
    // Six commas make seven cells: the name, five empty ones, and the reason in the last column.
    // The reason holds no comma, so it stands unquoted.
    EXPECT_NE(csv.find("\r\nCopy 2,,,,,,(couldn't read: invalid input: the document is password-protected; "
                       "unlock it first)\r\n"),
              std::string::npos)
        << csv;

    EXPECT_TRUE(TavoCore::collectFormResponses(form, {}, {}).rows.empty());
    // The form itself is checked even when there are no copies to read.
    const CoreError notBuilt = coreErrorOf([] {
        TavoCore::collectFormResponses(TavoCore::blankDocument(612, 792), {}, {});
    });
    EXPECT_EQ(notBuilt.message, "invalid input: this PDF wasn't made with the form builder");
}

TEST(Questionnaire, CsvQuotesCellsWithCommas) {
    // The comma puts quotes around the first cell, while the empty second cell leaves a bare
    // trailing comma. Both lines end in CR LF, the last one included.
    const TavoCore::FormResponses table{{"File", "Name"}, {{{"a, b"}, ""}}};
    EXPECT_EQ(TavoCore::formResponsesCsv(table), "File,Name\r\n\"a, b\",\r\n");
}
