/*
 * Pins the wording of errors and the text forms of numbers and quoted strings. An error's kind
 * supplies a fixed prefix and its message follows unchanged, even when empty. The number checks
 * cover two formats: one for messages, which keeps the digits a float needs, and one for content,
 * which rounds to a few decimals.
 */
#include "lib/core_error.hpp"
#include "lib/text_format.hpp"
#include "library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavocore;

TEST(CoreError, DisplayTextIsThePrefixAndTheMessage) {
    struct Case {
        CoreError error;
        const char* display;
    } cases[] = {
        {CoreError::library("x"), "PDFium library error: x"},
        {CoreError::pdf("x"), "PDF error: x"},
        {CoreError::invalid_input("no pages selected"), "invalid input: no pages selected"},
        {CoreError::layout_failed("x"), "layout failed: x"},
        {CoreError::wrong_password(""), "wrong password: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        // what() yields a C string, so STREQ compares characters where EQ would compare pointers.
        EXPECT_STREQ(c.error.what(), c.display);
    }
}

TEST(CoreError, APdfiumFailureIsPdfNotLibrary) {
    auto e = CoreError::from(library::PdfiumError{"page not found or content error"});
    EXPECT_EQ(e.kind(), ErrorKind::Pdf);
    EXPECT_EQ(e.display(), "PDF error: page not found or content error");
}

// No exponent appears at either end: 1e30 is written as a 1 with thirty zeros, 1e-7 with its
// leading zeros.
TEST(TextFormat, MessageNumbersAreShortestPlainDecimals) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {17.5f, "17.5"},     {0.1f, "0.1"},   {1e30f, "1000000000000000000000000000000"},
        {0.0f, "0"},         {792.0f, "792"}, {-3.25f, "-3.25"},
        {1e-7f, "0.0000001"}, {1200.0f, "1200"}, {std::nanf(""), "NaN"},
        {inf, "inf"},        {-inf, "-inf"},  {16777216.0f, "16777216"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_format::message_number(c.value), c.text) << c.value;
}

// Rounding comes before the sign: -0.0001 rounds to zero and must lose its minus, as -0.0 does.
TEST(TextFormat, ContentNumbersHaveAtMostThreeDecimals) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1"}, {0.5, "0.5"}, {1.23456, "1.235"}, {-0.0001, "0"}, {-0.0, "0"}, {100.1, "100.1"}, {-2.5, "-2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_format::content_number(c.value), c.text) << c.value;
    EXPECT_EQ(text_format::content_number(0.12345, 4), "0.1235");
}

// U+00A0, just past C1, stays as it is. The literals are split before "b" because it would
// otherwise be read as another hex digit.
TEST(TextFormat, QuotingEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(text_format::quoted("Chapter \"1\"\\\n"), "\"Chapter \\\"1\\\"\\\\\\n\"");
    EXPECT_EQ(text_format::quoted("Résumé"), "\"Résumé\"");
    // Every control character the same way: C0, DEL and C1 (U+0085 is C2 85).
    EXPECT_EQ(text_format::quoted("a\x01\x7f\xc2\x85\xc2\x9f\xc2\xa0" "b"),
              "\"a\\u{1}\\u{7f}\\u{85}\\u{9f}\xc2\xa0" "b\"");
}
