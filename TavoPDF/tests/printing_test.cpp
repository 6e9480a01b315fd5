#include "Printing.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Printing, JobTitleDropsOnlyTheLastExtension) {
    EXPECT_EQ(printJobTitle(""), "Untitled");
    EXPECT_EQ(printJobTitle("/home/a/Report.final.pdf"), "Report.final");
    EXPECT_EQ(printJobTitle("/home/a/Notes"), "Notes");
    EXPECT_EQ(printJobTitle("/home/a/.hidden"), ".hidden");
}

TEST(Printing, PagesScaleDownToFitAndTurnToThePaper) {
    const QRectF letter(0, 0, 612, 792);
    // A3 on Letter: scaled down to fit, centred.
    const PagePlacement big = placePage(QSizeF(842, 1191), letter);
    EXPECT_FALSE(big.rotated);
    EXPECT_NEAR(big.scale, 792.0 / 1191.0, 1e-9);
    EXPECT_NEAR(big.target.height(), 792, 1e-6);
    EXPECT_NEAR(big.target.center().x(), 306, 1e-6);
    // A small page prints at its own size.
    const PagePlacement small = placePage(QSizeF(300, 400), letter);
    EXPECT_EQ(small.scale, 1.0);
    EXPECT_EQ(small.target, QRectF(156, 196, 300, 400));
    // A landscape page on portrait paper is turned, then fitted.
    const PagePlacement wide = placePage(QSizeF(792, 612), letter);
    EXPECT_TRUE(wide.rotated);
    EXPECT_EQ(wide.scale, 1.0);
    EXPECT_EQ(wide.target.size(), QSizeF(612, 792));
    // A square page is never turned.
    EXPECT_FALSE(placePage(QSizeF(500, 500), letter).rotated);
}

}  // namespace
