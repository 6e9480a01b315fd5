// Stamp sizes and previews and text-box measuring end to end, through the real
// engine library.
#include <gtest/gtest.h>

#include <string>

#include "TavoCore.hpp"

namespace {

using TavoCore::StampShape;

TEST(StampAndTextOperations, StampSizeNormalisesTheTitle) {
    EXPECT_EQ(TavoCore::stampSize(" stra\u00dfe ", StampShape::badge, " "),
              TavoCore::stampSize("STRASSE", StampShape::badge, ""));
    const auto check = TavoCore::stampSize("anything", StampShape::check, "");
    EXPECT_EQ(check.width, 36);
    EXPECT_EQ(check.height, 36);
}

TEST(StampAndTextOperations, StampPreviewIsAPng) {
    const auto png = TavoCore::stampPreview("approved", StampShape::badge, "", {0, 0.5f, 0}, 1, 44);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // Height sits in bytes 20 to 23 of the header.
    EXPECT_EQ(png[22] * 256 + png[23], 44);
}

TEST(StampAndTextOperations, MeasureTextBox) {
    const auto size = TavoCore::measureTextBox("one\ntwo", 0, {10, TavoCore::TextFont::courier, std::nullopt});
    EXPECT_FLOAT_EQ(size.width, 18 + 4);  // three Courier characters of 600
    EXPECT_FLOAT_EQ(size.height, 2 * 10 * 1.2f + 4);
}

}  // namespace
