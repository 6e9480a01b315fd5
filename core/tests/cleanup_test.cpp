#include "cleanup.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavocore;
using cleanup::Grey;
using cleanup::PixelBox;

namespace {

Grey filled(std::uint32_t w, std::uint32_t h, std::uint8_t tone) { return Grey(w, h, 1, tone); }

void fill_rect(Grey& g, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::uint8_t tone) {
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) *g.at(x, y) = tone;
}

// A page of level "text": dark bars 6 pixels high every 20 rows, broken into words.
Grey text_page(std::uint32_t w = 400, std::uint32_t h = 400) {
    Grey g = filled(w, h, 255);
    for (std::uint32_t top = 40; top + 6 < h - 40; top += 20)
        for (std::uint32_t x = 40; x + 40 < w; x += 50) fill_rect(g, x, top, x + 42, top + 6, 20);
    return g;
}

}  // namespace

TEST(Cleanup, BorderToneIsTheUpperMedianOfTheBorder) {
    EXPECT_EQ(cleanup::border_tone(filled(1, 1, 77)), 77);
    Grey framed = filled(20, 10, 255);
    fill_rect(framed, 0, 0, 20, 1, 0);
    fill_rect(framed, 0, 9, 20, 10, 0);
    fill_rect(framed, 0, 0, 1, 10, 0);
    fill_rect(framed, 19, 0, 20, 10, 0);
    EXPECT_EQ(cleanup::border_tone(framed), 0);
    // Dark on the top edge only: 20 + 20 of 60 values are dark, the median is light.
    Grey top_only = filled(20, 10, 255);
    fill_rect(top_only, 0, 0, 20, 1, 0);
    EXPECT_EQ(cleanup::border_tone(top_only), 255);
}

TEST(Cleanup, InkBoxCountsPixelsBelow245) {
    EXPECT_EQ(cleanup::ink_box(filled(10, 10, 255)), std::nullopt);
    EXPECT_EQ(cleanup::ink_box(Grey()), std::nullopt);
    Grey one = filled(10, 10, 255);
    *one.at(3, 5) = 244;
    EXPECT_EQ(cleanup::ink_box(one), (PixelBox{3, 5, 4, 6}));
    *one.at(3, 5) = 245;
    EXPECT_EQ(cleanup::ink_box(one), std::nullopt);
}

TEST(Cleanup, TurningByZeroKeepsTheQuarterTurnsCounterclockwise) {
    Grey g = filled(6, 6, 255);
    fill_rect(g, 0, 0, 2, 1, 0);  // a mark in the top-left corner, along the top edge
    EXPECT_EQ(cleanup::rotate(g, 0, 128), g);
    const Grey turned = cleanup::rotate(g, 90, 128);
    // A quarter counterclockwise as seen: the top edge becomes the left edge.
    EXPECT_EQ(turned, raster::turned_clockwise(g, 3));
    // Uncovered corners of a non-square turn take the fill.
    const Grey wide = cleanup::rotate(filled(40, 10, 0), 90, 200);
    EXPECT_EQ(*wide.at(0, 0), 200);
    EXPECT_EQ(*wide.at(20, 5), 0);
}

TEST(Cleanup, StraighteningFindsTheTurnThatLevelsTheLines) {
    EXPECT_EQ(cleanup::straightening(filled(50, 50, 200)), 0.0f);
    const Grey level = text_page();
    EXPECT_EQ(cleanup::straightening(level), 0.0f);
    EXPECT_EQ(cleanup::straightening(cleanup::rotate(level, 0.2f, 255)), 0.0f);

    const Grey tilted = cleanup::rotate(level, 3, 255);
    const float a = cleanup::straightening(tilted);
    EXPECT_NEAR(std::fabs(a), 3.0f, 0.1f);
    EXPECT_EQ(std::round(a * 100) / 100, a);  // two decimals
    // Turning by the answer levels the lines again.
    EXPECT_EQ(cleanup::straightening(cleanup::rotate(tilted, a, 255)), 0.0f);

    // The search ends at ±5°, the fine steps add at most a quarter degree.
    const float steep = cleanup::straightening(cleanup::rotate(level, 7, 255));
    EXPECT_LE(std::fabs(steep), 5.25f);
    EXPECT_GE(std::fabs(steep), 4.75f);
}

TEST(Cleanup, PaperBoxFindsALightSheetOnADarkSurround) {
    EXPECT_EQ(cleanup::paper_box(filled(3, 100, 0), 11), std::nullopt);
    EXPECT_EQ(cleanup::paper_box(filled(100, 100, 255), 11), std::nullopt);
    Grey almost_all = filled(100, 100, 0);
    fill_rect(almost_all, 1, 1, 99, 99, 255);
    EXPECT_EQ(cleanup::paper_box(almost_all, 11), std::nullopt);

    Grey sheet = filled(100, 80, 0);
    fill_rect(sheet, 25, 20, 75, 60, 255);
    fill_rect(sheet, 35, 30, 65, 32, 0);  // a line of text on the sheet
    const auto box = cleanup::paper_box(sheet, 11);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->box, (PixelBox{25, 20, 75, 60}));
    EXPECT_TRUE(box->left && box->top && box->right && box->bottom);
}

TEST(Cleanup, PaperBoxOfTextOnWhiteHasNoEdge) {
    const auto box = cleanup::paper_box(text_page(), 11);
    if (box) {
        EXPECT_FALSE(box->any_edge());
    }
}
