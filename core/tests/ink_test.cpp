/*
 * Checks cutting strokes with a round eraser, and reading and editing the ink annotations of a
 * PDF. The eraser tests work on plain point lists: they pass strokes, eraser points, a radius and
 * a flag that picks between cutting a stroke and dropping it whole, then look at the strokes left
 * and the changed flag. The drawing test builds a small PDF with one ink and one square
 * annotation. Its edits return new bytes, so they all start from the same unedited document.
 */
#include "ink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "support/annotation_fixtures.hpp"
#include "support/errors.hpp"
#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using namespace tavocore::annotations;

namespace {

using tavotest::error_of;

TEST(EraseStrokes, ADiscCutsAStrokeInTwo) {
    Strokes line{{{0, 0}, {10, 0}}};
    auto cut = ink::erase_strokes(line, {{5, 0}}, 1, false);
    EXPECT_TRUE(cut.changed);
    ASSERT_EQ(cut.strokes.size(), 2u);
    ASSERT_EQ(cut.strokes[0].size(), 2u);
    EXPECT_EQ(cut.strokes[0][0], (PagePoint{0, 0}));
    // The disc covers x from 4 to 6. A point exactly at the radius counts as erased, so the new
    // ends must lie strictly outside it, with up to 0.1 allowed for how finely the cut is placed.
    EXPECT_LT(cut.strokes[0][1].x, 4.0f);
    EXPECT_GT(cut.strokes[0][1].x, 3.9f);
    EXPECT_GT(cut.strokes[1][0].x, 6.0f);
    EXPECT_LT(cut.strokes[1][0].x, 6.1f);
    EXPECT_EQ(cut.strokes[1][1], (PagePoint{10, 0}));

    // With the last argument true, one touch removes the entire stroke, so the same eraser leaves
    // nothing.
    auto whole = ink::erase_strokes(line, {{5, 0}}, 1, true);
    EXPECT_TRUE(whole.changed);
    EXPECT_TRUE(whole.strokes.empty());
}

TEST(EraseStrokes, UnusableInputAndUntouchedStrokesComeBackUnchanged) {
    Strokes strokes{{{0, 0}, {10, 0}}, {}, {{50, 50}}};
    // The eraser point lies on the line, so only the radius can be the reason that nothing is cut.
    // NaN needs its own case because a test such as radius <= 0 is false for it.
    for (float radius : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(ink::erase_strokes(strokes, {{5, 0}}, radius, false), (ErasedStrokes{strokes, false}));
    EXPECT_EQ(ink::erase_strokes(strokes, {}, 1, false), (ErasedStrokes{strokes, false}));
    // Far away: nothing touched, the empty stroke stays.
    EXPECT_EQ(ink::erase_strokes(strokes, {{500, 500}}, 1, false), (ErasedStrokes{strokes, false}));
    // The dot is erased; the empty stroke is dropped once anything changed.
    auto result = ink::erase_strokes(strokes, {{50, 50}}, 1, false);
    EXPECT_EQ(result, (ErasedStrokes{{{{0, 0}, {10, 0}}}, true}));
    // Exactly at the radius counts as under the eraser.
    EXPECT_TRUE(ink::erase_strokes({{{0, 0}}}, {{3, 4}}, 5, false).changed);
}

TEST(EraseStrokes, AStrokeStartingUnderTheEraserLosesItsStart) {
    // Around (0, 0) the eraser reaches x = 2, around (0, 1) only about 1.73, so the first point
    // decides where the remainder starts.
    auto result = ink::erase_strokes({{{0, 0}, {10, 0}}}, {{0, 0}, {0, 1}}, 2, false);
    ASSERT_EQ(result.strokes.size(), 1u);
    EXPECT_GT(result.strokes[0][0].x, 2.0f);
    EXPECT_LT(result.strokes[0][0].x, 2.1f);
    EXPECT_EQ(result.strokes[0].back(), (PagePoint{10, 0}));
}

TEST(EraseStrokes, HugeCoordinatesStayQuick) {
    auto start = std::chrono::steady_clock::now();
    // Walking such a segment in steps of the eraser's size would never finish. The squares of
    // these coordinates also overflow a float, and so does the second stroke's length of 6e38.
    auto result = ink::erase_strokes({{{-1e30f, 0}, {1e30f, 0}}, {{0, -3e38f}, {0, 3e38f}}}, {{0, 0}}, 1, false);
    EXPECT_TRUE(result.changed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A long but ordinary segment is cut exactly around the eraser.
    auto cut = ink::erase_strokes({{{0, 0}, {5000, 0}}}, {{2500, 0}}, 1, false);
    ASSERT_EQ(cut.strokes.size(), 2u);
    EXPECT_NEAR(cut.strokes[0][1].x, 2499, 0.05);
    EXPECT_NEAR(cut.strokes[1][0].x, 2501, 0.05);
}

Bytes blank() { return tavotest::make_pdf({{}}); }

TEST(InkDrawings, ListAppendReplaceAndDelete) {
    auto doc = blank();
    auto first = add_annotation(doc, {0, Ink{{{{10, 10}, {20, 20}}}, 3}, {0, 0, 1}, 1, "me"});
    auto square = add_annotation(first.pdf, {0, Shape{ShapeKind::rectangle, {0, 0, 5, 5}, 1, {}}, {0, 0, 0}, 1, ""});
    auto bytes = square.pdf;

    auto drawings = ink::ink_drawings(bytes, 0);
    ASSERT_EQ(drawings.size(), 1u);
    EXPECT_EQ(drawings[0], (InkDrawing{first.id, {{{10, 10}, {20, 20}}}, 3, {0, 0, 1}, 1}));

    // The empty stroke in the addition is dropped, while the dot, a stroke of one point, is kept.
    auto added = ink::add_ink_strokes(bytes, 0, first.id, {{{30, 30}}, {}});
    EXPECT_EQ(ink::ink_drawings(added, 0)[0].strokes, (Strokes{{{10, 10}, {20, 20}}, {{30, 30}}}));
    // Adding nothing rewrites the drawing with its old strokes.
    EXPECT_EQ(ink::ink_drawings(ink::add_ink_strokes(bytes, 0, first.id, {}), 0)[0].strokes,
              drawings[0].strokes);

    auto replaced = ink::set_ink_strokes(bytes, 0, first.id, {{{1, 1}, {2, 2}}});
    auto after = ink::ink_drawings(replaced, 0);
    EXPECT_EQ(after[0].strokes, (Strokes{{{1, 1}, {2, 2}}}));
    EXPECT_EQ(after[0].line_width, 3);
    EXPECT_EQ(after[0].id, first.id);

    // A drawing left with only empty strokes is no longer listed at all.
    auto emptied = ink::set_ink_strokes(bytes, 0, first.id, {{}, {}});
    EXPECT_TRUE(ink::ink_drawings(emptied, 0).empty());

    EXPECT_EQ(error_of([&] { ink::add_ink_strokes(bytes, 0, square.id, {{{1, 1}}}); }),
              "invalid input: that annotation isn't a drawing");
    // Page indices count from 0 but messages count from 1, so index 0 reads as page 1 and index 3
    // below as page 4.
    EXPECT_EQ(error_of([&] { ink::set_ink_strokes(bytes, 0, "tavo-missing", {}); }),
              "invalid input: no annotation tavo-missing on page 1");
    EXPECT_EQ(error_of([&] { ink::ink_drawings(bytes, 3); }), "invalid input: page 4 out of range");
}

}  // namespace
