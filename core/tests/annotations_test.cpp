#include "annotations.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include <cmath>
#include <limits>
#include <regex>

#include "support/pdf_fixtures.hpp"

using namespace tavocore;
using namespace tavocore::annotations;

namespace {

struct NumberCase {
    float value;
    const char* text;
};

TEST(AnnotationPrimitives, NumbersHaveThreeDecimalsAndNoTrailingZeros) {
    const NumberCase cases[] = {
        {1.0f, "1"},         {0.85f, "0.85"},     {1234.5678f, "1234.568"}, {-0.0004f, "0"},
        {-2.5f, "-2.5"},     {0.0005f, "0.001"},  {2.0005f, "2"},           {0.0625f, "0.062"},
        {0.1875f, "0.188"},  {-0.0f, "0"},        {100.0f, "100"},          {0.1f, "0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(n(c.value), c.text) << c.value;
}

TEST(AnnotationPrimitives, ColoursRectanglesAndPaths) {
    EXPECT_EQ(rgb({1, 0.85f, 0}), "1 0.85 0");
    EXPECT_EQ(rgb({0.1f, 0.1f, 0.1f}), "0.1 0.1 0.1");
    EXPECT_EQ(rect_ops({10, 20, 30.25f, 40}), "10 20 30.25 40");
    auto ellipse = ellipse_ops({0, 0, 100, 50});
    EXPECT_EQ(ellipse.substr(0, ellipse.find('\n')), "100 25 m");
    EXPECT_NE(ellipse.find("\n100 38.807 77.614 50 50 50 c\n"), std::string::npos);
    EXPECT_TRUE(ellipse.ends_with("h\n"));
    auto rounded = rounded_rect_ops({0, 0, 100, 50}, 10);
    EXPECT_TRUE(rounded.starts_with("10 0 m 90 0 l "));
    EXPECT_TRUE(rounded.ends_with(" c h\n"));
    EXPECT_EQ(std::count(rounded.begin(), rounded.end(), '\n'), 1);
    // A zero-size rectangle gives coinciding points, no error.
    EXPECT_EQ(ellipse_ops({5, 5, 0, 0}).substr(0, 6), "5 5 m\n");
}

TEST(AnnotationPrimitives, TextStringsAreAsciiOrUtf16) {
    EXPECT_EQ(text_string("").getStringValue(), "");
    EXPECT_EQ(text_string("a (b)").getStringValue(), "a (b)");
    auto accented = text_string("caf\xc3\xa9").getStringValue();
    ASSERT_GE(accented.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(accented[0]), 0xFE);
    EXPECT_EQ(static_cast<unsigned char>(accented[1]), 0xFF);
    EXPECT_EQ(text_string("caf\xc3\xa9").getUTF8Value(), "caf\xc3\xa9");
}

TEST(AnnotationPrimitives, DatesAndNames) {
    EXPECT_TRUE(std::regex_match(pdf_date_now(), std::regex("D:20[0-9]{12}Z")));
    auto a = unique_id(), b = unique_id();
    std::regex form("tavo-[1-9a-f][0-9a-f]*-[1-9a-f][0-9a-f]*-(0|[1-9a-f][0-9a-f]*)");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1), nullptr, 16); };
    EXPECT_EQ(counter(b), counter(a) + 1);
    EXPECT_TRUE(is_own("tavo-1"));
    EXPECT_FALSE(is_own("tavo"));
    EXPECT_FALSE(is_own("TAVO-1"));
}

TEST(AnnotationPrimitives, FadingAPicture) {
    auto image = QPDFObjectHandle::newName("/X");
    auto opaque = faded("q 1 0 0 1 0 0 cm /Im0 Do Q\n", image, 1);
    EXPECT_EQ(opaque.content, "q 1 0 0 1 0 0 cm /Im0 Do Q\n");
    EXPECT_FALSE(opaque.resources.hasKey("/ExtGState"));
    auto clear = faded("x", image, 0);
    EXPECT_EQ(clear.content, "/Fade gs\nx");
    auto fade = clear.resources.getKey("/ExtGState").getKey("/Fade");
    EXPECT_EQ(fade.getKey("/ca").getNumericValue(), 0);
    EXPECT_EQ(fade.getKey("/CA").getNumericValue(), 0);
    EXPECT_EQ(picture_content({100, 100, 200, 100}), "q 200 0 0 100 100 100 cm /Im0 Do Q\n");
}

}  // namespace
