// Field detection end to end, through the real engine library.
#include <gtest/gtest.h>

#include <string>

#include "TavoCore.hpp"
#include "support/core_errors.hpp"

namespace {

using TavoCore::AnnotationKind;
using TavoCore::CoreError;
using TavoCore::Data;
using TavoCore::FieldKind;

// A black 1-point rectangle drawn on page `page` as a shape annotation.
Data withBox(const Data& pdf, std::uint32_t page, TavoCore::Rect rect) {
    // The annotated copy comes back in the result's pdf member and the input is untouched, so
    // calls can be nested to draw several boxes.
    return TavoCore::addAnnotation(
               pdf, {page, AnnotationKind::shape(TavoCore::ShapeKind::rectangle, rect, 1, std::nullopt), {0, 0, 0}, 1, ""})
        .pdf;
}

// Indices 1 and 2 are the page counts at each step, so both pages are appended.
Data threePages() {
    const Data one = TavoCore::blankDocument(612, 792);
    return TavoCore::insertBlankPage(TavoCore::insertBlankPage(one, 1, 612, 792), 2, 612, 792);
}

}  // namespace

TEST(FieldDetection, ProposalsCrossTheInterface) {
    Data pdf = withBox(threePages(), 2, {100, 600, 200, 60});
    pdf = withBox(pdf, 0, {100, 500, 10, 10});
    // Proposals follow the order of the request: page 2 comes first although page 0 precedes it in
    // the document.
    const auto found = TavoCore::detectFormFields(pdf, {2, 0});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pageIndex, 2u);
    EXPECT_EQ(found[0].kind, FieldKind::text);
    // The height of 60 points makes this box multiline, while the 10 × 10 one becomes a checkbox.
    EXPECT_TRUE(found[0].multiline);
    EXPECT_EQ(found[0].name, "");
    EXPECT_EQ(found[0].option, "");
    EXPECT_NEAR(found[0].rect.x, 100, 2);
    EXPECT_NEAR(found[0].rect.width, 200, 3);
    EXPECT_EQ(found[1].pageIndex, 0u);
    EXPECT_EQ(found[1].kind, FieldKind::checkbox);
    // An empty list means the whole document, so the same two boxes are found.
    EXPECT_EQ(TavoCore::detectFormFields(pdf, {}).size(), 2u);
}

TEST(FieldDetection, BoxesOfExistingFieldsAreNotProposedAgain) {
    const Data boxes = withBox(withBox(TavoCore::blankDocument(612, 792), 0, {100, 600, 200, 20}), 0, {100, 500, 200, 20});
    const TavoCore::FieldDesign design{FieldKind::text, "name", false, false, 0, false, {}, false, false, false, "", false};
    // The field covers the upper box exactly, leaving only the one at y 500 to propose.
    const Data form = TavoCore::addFormField(boxes, 0, {100, 600, 200, 20}, design).pdf;
    const auto found = TavoCore::detectFormFields(form, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].rect.y, 500, 2);
    EXPECT_EQ(found[0].name, "");
}

TEST(FieldDetection, PagesThatDontExistFail) {
    const Data pdf = threePages();
    // Pages without boxes give an empty result, not an error.
    EXPECT_TRUE(TavoCore::detectFormFields(pdf, {}).empty());
    // Valid indices are 0 to 2; the message counts from 1, so index 5 is page 6.
    const CoreError error = coreErrorOf([&] { TavoCore::detectFormFields(pdf, {5}); });
    EXPECT_EQ(error.kind, CoreError::Kind::InvalidInput);
    EXPECT_EQ(error.message, "invalid input: no page 6");
}
