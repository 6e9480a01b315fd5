/*
 * Checks how stamps are measured, drawn as PDF content, read back from an annotation and rendered
 * to PNG. Titles are trimmed and upper-cased first, then the text and shape give a natural size,
 * and a frame, colour and opacity give the content and its resources. Many tests compare the
 * content as text, so a change in number format, operator order or line breaks fails them even
 * when the drawing looks the same. Previews are decoded and checked by size and pixels. The tests
 * share only a constant colour and small string helpers, so they can run in any order.
 */
#include "stamps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "annotations.hpp"
#include "lib/core_error.hpp"
#include "support/page_probe.hpp"

using namespace tavocore;
using stamps::StampShape;

namespace {

const annotations::RgbColor kRed{0.8f, 0.1f, 0.1f};

// A line break at the very end adds no empty last line, so back() is the last line with content.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Moves on by one character after a match, not by the needle's length, so overlapping matches
// count too.
std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Prepares a title for the stamps functions that take text as it stands, such as natural_size.
std::string normalized(std::string_view text) { return stamps::upper(stamps::trim(text)); }

}  // namespace

TEST(Stamps, NaturalSizes) {
    struct Case {
        const char* text;
        StampShape shape;
        const char* detail;
        PageSize size;
    } cases[] = {
        {"ANY WORDS", StampShape::check, "", {36, 36}},
        {"", StampShape::cross, "detail", {36, 36}},
        {"", StampShape::tag, "", {38, 30}},
        {"", StampShape::tagRight, "ignored", {38, 30}},
        {"", StampShape::badge, "", {51, 36}},
        // APPROVED is 5.612 em in bold: badge 18 × 5.612 + 32.4 = 133.416, tag 13.8 × 5.612 + 37.5 = 114.946;
        // with a detail 18.4 × 5.612 + 41.4 = 144.66.
        {"APPROVED", StampShape::badge, "", {134, 36}},
        {"APPROVED", StampShape::tag, "", {115, 30}},
        {"APPROVED", StampShape::badge, "by me", {145, 46}},
    };
    // Widths round up: 133.416 gives 134, not 133. The empty badge expects 51 although 32.4 alone
    // would give 33, so the formula in the table doesn't set its width. Marks keep 36 by 36
    // whatever the text or detail.
    for (const auto& c : cases)
        EXPECT_EQ(stamps::natural_size(c.text, c.shape, c.detail), c.size) << c.text << " " << int(c.shape);
}

// Trimming must know Unicode spaces, here U+3000 and U+00A0, and upper-casing may lengthen the
// text: ß becomes SS. Measuring before that step would give a stamp too narrow for the title
// drawn.
TEST(Stamps, TitlesAreTrimmedAndUpperCasedWithFullUnicodeRules) {
    EXPECT_EQ(normalized(" approved "), "APPROVED");
    EXPECT_EQ(normalized("\u3000\u00a0stra\u00dfe\t\n"), "STRASSE");
    EXPECT_EQ(stamps::trim("  keep Case  "), "keep Case");
    EXPECT_EQ(stamps::natural_size(normalized("stra\u00dfe"), StampShape::badge, ""),
              stamps::natural_size("STRASSE", StampShape::badge, ""));
    EXPECT_EQ(stamps::natural_size(normalized("  draft "), StampShape::tag, ""),
              stamps::natural_size("DRAFT", StampShape::tag, ""));
}

// stamp_size and stamp_preview take raw input, while natural_size measures what it is given. The
// detail is trimmed but keeps its case, unlike the title.
TEST(Stamps, InterfaceOperationsNormaliseLikeAdding) {
    EXPECT_EQ(stamp_size(" stra\u00dfe ", StampShape::badge, "  by me \n"),
              stamps::natural_size("STRASSE", StampShape::badge, "by me"));
    // A detail of white space only is no detail.
    EXPECT_EQ(stamp_size("ok", StampShape::badge, " \t ").height, 36);
    // Here the opacity comes before the height, whereas stamps::preview takes the height first.
    const auto png = tavotest::decode_png(stamp_preview(" draft ", StampShape::tag, "", kRed, 1, 30));
    const PageSize size = stamps::natural_size("DRAFT", StampShape::tag, "");
    // The preview covers the stamp plus 4 points in each direction, so a tag 30 high fills 34.
    // DRAFT is 85 wide, and 30 / 34 × 89 = 78.5 rounds to 79 pixels.
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(std::lround(30.0f / 34.0f * (size.width + 4))));
}

// At size 1000 a width reads directly in thousandths of an em, the unit of the font metrics.
TEST(Stamps, Widths) {
    EXPECT_FLOAT_EQ(stamps::width("", true, 12), 0);
    EXPECT_FLOAT_EQ(stamps::width("'`", true, 1000), 238 + 333);
    EXPECT_FLOAT_EQ(stamps::width("'`", false, 1000), 191 + 333);
    EXPECT_FLOAT_EQ(stamps::width("\u00e9\u2014", true, 1000), 556 + 556);
    // U+2015 has no WinAnsi code but must still count, as 556, so that such a character doesn't
    // shrink the measured text.
    EXPECT_FLOAT_EQ(stamps::width("\u2014\u2018\u201c\u2022\u2026\u2030\u2015\u00e9", false, 1000),
                    1000 + 222 + 333 + 350 + 1000 + 1000 + 556 + 556);
}

// The text is centred on x = 100: 100 - 19.44 / 2 = 90.28. Parentheses are escaped because they
// delimit the literal, and é is written as its WinAnsi code in octal, 351.
TEST(Stamps, TextLinesAreCentredWinAnsiLiterals) {
    const std::string line = stamps::line("A(\u00e9)", true, kRed, 10, 100, 20);
    // "A(é)" in bold: 722 + 333 + 556 + 333 = 1944 thousandths, 19.44 pt at size 10.
    EXPECT_EQ(line, "BT /HeBo 10 Tf 0.8 0.1 0.1 rg 90.28 20 Td (A\\(\\351\\)) Tj ET\n");
    EXPECT_EQ(stamps::line("", false, kRed, 5, 0, 0), "BT /Helv 5 Tf 0.8 0.1 0.1 rg 0 0 Td () Tj ET\n");
}

// Opacity 0 is tested because it is a real value that must reach the states, not be taken as
// unset. For 0.5, /Tint gets 0.25 and /TagTint 0.35.
TEST(Stamps, AppearanceResourcesFollowTheOpacity) {
    for (float opacity : {0.5f, 0.0f}) {
        auto ap = stamps::appearance({0, 0, 100, 36}, "OK", StampShape::badge, "", kRed, opacity);
        EXPECT_EQ(ap.content.rfind("/Solid gs\n", 0), 0u);
        auto fonts = ap.resources.getKey("/Font");
        EXPECT_EQ(fonts.getKey("/HeBo").getKey("/BaseFont").getName(), "/Helvetica-Bold");
        EXPECT_EQ(fonts.getKey("/Helv").getKey("/Encoding").getName(), "/WinAnsiEncoding");
        auto states = ap.resources.getKey("/ExtGState");
        EXPECT_FLOAT_EQ(states.getKey("/Solid").getKey("/ca").getNumericValue(), opacity);
        EXPECT_FLOAT_EQ(states.getKey("/Solid").getKey("/CA").getNumericValue(), opacity);
        EXPECT_FLOAT_EQ(states.getKey("/Tint").getKey("/ca").getNumericValue(), 0.5f * opacity);
        EXPECT_FLOAT_EQ(states.getKey("/TagTint").getKey("/ca").getNumericValue(), 0.7f * opacity);
        // A graphics state changes only the entries it has, so without /CA the tint leaves the
        // stroke opacity as /Solid set it.
        EXPECT_FALSE(states.getKey("/Tint").hasKey("/CA"));
    }
}

// DRAFT at size 18 is about 61 points wide, so a frame of 120 leaves the height to decide the text
// size.
TEST(Stamps, BadgeLayouts) {
    auto one = stamps::appearance({0, 0, 120, 36}, "DRAFT", StampShape::badge, "", kRed, 1).content;
    EXPECT_EQ(count(one, " Tj ET"), 1u);
    EXPECT_EQ(count(one, "/HeBo 18 Tf"), 1u);  // 0.5 × 36, the text has room
    auto two = stamps::appearance({0, 0, 200, 46}, "DRAFT", StampShape::badge, "by me", kRed, 1).content;
    EXPECT_EQ(count(two, " Tj ET"), 2u);
    EXPECT_LT(two.find("/Helv "), two.find("/HeBo "));  // the detail line comes first
    // A zero-height frame keeps the minimum border; a narrow one text size 1.
    auto flat = stamps::appearance({0, 0, 10, 0}, "WIDE TITLE", StampShape::badge, "", kRed, 1).content;
    EXPECT_NE(flat.find("q 1.2 w "), std::string::npos) << flat;
    EXPECT_NE(flat.find("/HeBo 1 Tf"), std::string::npos) << flat;
    auto tag = stamps::appearance({0, 0, 100, 0}, "X", StampShape::tag, "", kRed, 1).content;
    EXPECT_NE(tag.find("q 1 w 1 j "), std::string::npos) << tag;
}

// PDF has no notation for NaN or infinity, so one such number would spoil the content. Frame,
// colour and opacity are all bad at once, and the short texts contain neither searched word.
TEST(Stamps, NonFiniteNumbersNeverReachTheContent) {
    const float inf = INFINITY;
    for (auto shape : {StampShape::badge, StampShape::tag, StampShape::tagRight, StampShape::check, StampShape::cross}) {
        const auto content =
            stamps::appearance({NAN, inf, -inf, NAN}, "T", shape, "d", {NAN, inf, 0}, NAN).content;
        EXPECT_EQ(content.find("nan"), std::string::npos) << content;
        EXPECT_EQ(content.find("inf"), std::string::npos) << content;
    }
}

TEST(Stamps, TagRightMirrorsTag) {
    // Centred on x = 0, mirroring negates every x of the outline.
    const geometry::Rect frame{-60, 0, 120, 30};
    const auto left = lines_of(stamps::tag(frame, "PAID", kRed, false));
    const auto right = lines_of(stamps::tag(frame, "PAID", kRed, true));
    ASSERT_EQ(left.size(), right.size());
    const std::string outline = left[1];
    EXPECT_EQ(outline.substr(outline.size() - 3), "l h");
    std::istringstream l(left[1]), r(right[1]);
    int index = 0;
    for (std::string a, b; l >> a && r >> b;) {
        if (std::isalpha(static_cast<unsigned char>(a[0]))) {
            EXPECT_EQ(a, b);
            index = 0;
            continue;
        }
        // Despite the names, x is the left tag's number and y the right tag's number at the same
        // position. The tolerance allows for rounding in the printed decimals.
        const float x = std::stof(a), y = std::stof(b);
        if (index++ % 2 == 0)
            EXPECT_NEAR(x, -y, 0.002) << a << " " << b;
        else
            EXPECT_EQ(a, b);
    }
    // Both titles are centred on mirrored text boxes.
    EXPECT_EQ(left.back().substr(0, 20), right.back().substr(0, 20));
}

// A closed polygon has one line fewer than it has points: 6 points give 5 for the check mark, 12
// give 11 for the cross. The square is as wide as the frame is high, so it starts at x = 25 and 25
// + 0.06 × 50 = 28. The line is 0.035 of the side: 1.75 for 50, but 0.35 for 10, which is raised
// to 0.5.
TEST(Stamps, MarksAreClosedPolygonsInACentredSquare) {
    auto check = stamps::appearance({0, 0, 100, 50}, "ignored", StampShape::check, "ignored", kRed, 1).content;
    EXPECT_EQ(count(check, " m "), 1u);
    EXPECT_EQ(count(check, " l "), 5u);
    EXPECT_EQ(check.find("Tj"), std::string::npos);
    // Side 50 centred: the first point (0.06, 0.52) is at (28, 26).
    EXPECT_NE(check.find("q 1.75 w 1 j 0.44 0.055 0.055 RG 0.8 0.1 0.1 rg\n28 26 m "), std::string::npos) << check;
    auto cross = stamps::appearance({0, 0, 10, 10}, "", StampShape::cross, "", kRed, 1).content;
    EXPECT_EQ(count(cross, " l "), 11u);
    EXPECT_NE(cross.find("q 0.5 w"), std::string::npos);  // the minimum line width
    EXPECT_NE(cross.find("h B Q\n"), std::string::npos);
}

// FEFF marks the string as UTF-16, so 00E9 reads as é. Missing texts become empty, but a missing
// or unknown shape means no design at all; names are case-sensitive, so /badge is refused.
TEST(Stamps, ReadsTheStoredDesign) {
    auto annot = QPDFObjectHandle::parse(
        "<< /TavoStamp << /Shape /TagRight /Text (PAID) /Detail <FEFF00E9> >> >>");
    EXPECT_EQ(stamps::read(annot), (stamps::StampDesign{"PAID", StampShape::tagRight, "\u00e9"}));
    auto bare = QPDFObjectHandle::parse("<< /TavoStamp << /Shape /Check >> >>");
    EXPECT_EQ(stamps::read(bare), (stamps::StampDesign{"", StampShape::check, ""}));
    for (const char* other : {"<< /TavoStamp << /Shape /badge /Text (X) >> >>", "<< /TavoStamp << /Text (X) >> >>",
                              "<< /TavoStamp /Badge >>", "<< /Subtype /Stamp >>"})
        EXPECT_EQ(stamps::read(QPDFObjectHandle::parse(other)), std::nullopt) << other;
}

TEST(Stamps, PreviewIsAnOpaquePngOfTheAskedHeight) {
    const PageSize natural = stamps::natural_size("DRAFT", StampShape::badge, "");
    const auto png = tavotest::decode_png(stamps::preview("DRAFT", StampShape::badge, "", kRed, 44, 1));
    EXPECT_EQ(png.height, 44u);
    // The badge is 36 high plus 4, hence the 40. DRAFT is 94 wide, and 1.1 × 98 = 107.8 rounds to
    // 108 pixels.
    EXPECT_EQ(png.width, static_cast<std::uint32_t>(std::lround(44.0f / 40.0f * (natural.width + 4))));
    // Must stop the test on failure, since the loop reads a fourth channel from each pixel.
    ASSERT_EQ(png.channels, 4);
    std::size_t inked = 0;
    for (std::uint32_t y = 0; y < png.height; ++y)
        for (std::uint32_t x = 0; x < png.width; ++x) {
            const auto* p = png.at(x, y);
            ASSERT_EQ(p[3], 255);
            // Adds 1 for a pixel with any colour channel below 200. Pure red ink would count too,
            // through its low green and blue.
            inked += p[0] < 200 || p[1] < 200 || p[2] < 200;
        }
    EXPECT_GT(inked, 100u);

    // Heights are held between 8 and 1000 pixels, so 0 gives a small image and not an error.
    // Opacity 0 is also accepted.
    for (auto [asked, rendered] : {std::pair{0u, 8u}, {5u, 8u}, {5000u, 1000u}})
        EXPECT_EQ(tavotest::decode_png(stamps::preview("", StampShape::check, "", kRed, asked, 0)).height, rendered);
}

TEST(Stamps, PreviewRefusesWhatAddingRefuses) {
    try {
        // Comparisons with NaN are false, so testing for "below 0 or above 1" would let it
        // through. Any exception other than CoreError leaves the test and fails it.
        stamps::preview("X", StampShape::badge, "", kRed, 40, NAN);
        FAIL() << "accepted";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.display(), "invalid input: opacity must be between 0 and 1");
    }
}

TEST(Stamps, TwoThreadsPreviewAtOnce) {
    std::vector<Bytes> results(2);
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot in vectors sized beforehand, so the test itself needs
    // no lock. The index is captured by value because the loop goes on changing i.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            // An exception that left the thread would end the whole test program, so its message
            // is kept and checked after the join.
            try {
                for (int k = 0; k < 5; ++k)
                    results[i] = stamps::preview(i ? "APPROVED" : "DRAFT", StampShape::tag, "", kRed, 60, 1);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(tavotest::decode_png(results[i]).height, 60u);
    }
}
