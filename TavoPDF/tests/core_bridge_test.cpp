// The session over the real engine: the bridge's index rule, conversions and errors.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "support/app_fixtures.hpp"

#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

#include <cmath>

// A plain cast to uint32_t would turn -1 into 4294967295 and 4294967296 into 0, both of which look
// like real pages. The largest unsigned value itself is still accepted.
TEST(CoreBridge, PageIndicesOutsideTheUnsignedRangeAreRefused) {
    struct Case {
        qint64 index;
        bool valid;
    } cases[] = {{0, true}, {4294967295, true}, {-1, false}, {4294967296, false}, {-5, false}};
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_EQ(CoreBridge::coreIndex(c.index), uint32_t(c.index));
            continue;
        }
        try {
            CoreBridge::coreIndex(c.index);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.index;
        } catch (const CoreBridgeError& e) {
            EXPECT_EQ(e.index(), c.index);
            EXPECT_EQ(e.description(), QString("Page index %1 isn't valid.").arg(c.index));
        }
    }
    EXPECT_EQ(CoreBridgeError::wrongPassword().description(), "That password doesn't open this document.");
}

// Results line up with the indices asked for, repeats included: {2, 0, 2} gives the texts of pages
// 3, 1 and 3.
TEST(CoreBridge, PageTextsKeepTheOrderAndCheckEveryIndexFirst) {
    const QByteArray pdf = fixtures::makePdf(3);
    EXPECT_EQ(CoreBridge::pageTexts(pdf, {2, 0, 2}).size(), 3);
    EXPECT_TRUE(CoreBridge::pageTexts(pdf, {2, 0, 2})[0].contains("Page 3"));
    EXPECT_TRUE(CoreBridge::pageTexts(pdf, {2, 0, 2})[1].contains("Page 1"));
    try {
        // 0 and 7 pass the index rule, which knows nothing of the page count, so -1 is the one
        // reported.
        CoreBridge::pageTexts(QByteArray("not even a pdf"), {0, -1, 7});
        FAIL();
    } catch (const CoreBridgeError& e) {
        EXPECT_EQ(e.index(), -1);  // refused before the engine saw the bytes
    }
}

// An edit that throws must leave no trace but its message: the same bytes and no undo step.
TEST(CoreBridge, FailingEngineCallIsReportedWithItsDescription) {
    auto document = PDFFileDocument::read(fixtures::makePdf(2));
    EditHistory undo;
    DocumentViewModel model;
    model.passwords = std::make_shared<MemoryPasswords>();
    QStringList errors;
    model.presentError = [&](const QString& m) { errors << m; };
    model.attach(document.get(), &undo, QString());
    const QByteArray before = document->data();
    // Index 7 is a valid unsigned number, so it gets as far as the engine, which refuses it for a
    // two-page file. Its message counts pages from 1 and says 8, and the edit's name is put in
    // front.
    model.edit("Delete Pages", DocumentViewModel::EditKind::Pages,
               [](const QByteArray& pdf) { return CoreBridge::engine().deletePages(pdf, {7}); });
    fixtures::landEdits();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Delete Pages didn't work. Page 8 out of range.") << errors[0].toStdString();
    EXPECT_EQ(document->data(), before);
    EXPECT_EQ(undo.count(), 0);
}

TEST(CoreBridge, NewBlankDocumentComesFromTheEngine) {
    auto document = PDFFileDocument::newBlank();
    ASSERT_EQ(document->pdf()->pageCount(), 1);
    // US Letter in points, at 72 to the inch: 8.5 x 11 inches.
    EXPECT_EQ(document->pdf()->pageBounds(0, DisplayDocument::Box::Media), QRectF(0, 0, 612, 792));
}

// The fake engine counts its calls, so a refusal can be shown to come before the engine is
// reached.
TEST(CoreBridge, NegativeOutlineLevelsAndPagesAreRefusedNotWrapped) {
    fixtures::FakeEngine fake;
    int calls = 0;
    fake.engine().setOutline = [&](const QByteArray& pdf, const std::vector<OutlineItem>&) {
        ++calls;
        return pdf;
    };
    const QByteArray pdf = fixtures::makePdf(1);
    OutlineItem good;
    good.title = "Start";
    good.page = 0;
    // No page is set here. An item without a destination is allowed, unlike one whose page is
    // negative.
    OutlineItem noDestination;
    noDestination.title = "Nowhere";
    EXPECT_EQ(CoreBridge::setOutline({good, noDestination}, pdf), pdf);
    EXPECT_EQ(calls, 1);

    OutlineItem negativePage = good;
    negativePage.page = -1;
    OutlineItem negativeLevel = good;
    negativeLevel.level = -2;
    struct Case {
        OutlineItem item;
        qint64 index;
    } cases[] = {{negativePage, -1}, {negativeLevel, -2}};
    for (const Case& c : cases) {
        try {
            // The bad item comes second, so the whole list has to be checked before anything is
            // passed on; calls staying at 1 confirms it.
            CoreBridge::setOutline({good, c.item}, pdf);
            ADD_FAILURE() << c.index;
        } catch (const CoreBridgeError& e) {
            EXPECT_EQ(e.index(), c.index);
        }
    }
    EXPECT_EQ(calls, 1);
}

TEST(ApplicationRecords, OutlineItemsCompareWithoutTheirIds) {
    OutlineItem a;
    a.source = "12 0";
    a.title = "Intro";
    a.page = 3;
    a.top = 700;
    OutlineItem b = a;
    // A new id alone must not make two items differ.
    b.id = QUuid::createUuid();
    EXPECT_EQ(a, b);
    b.top = std::nan("");
    EXPECT_FALSE(a == b);
    a.top = std::nan("");
    EXPECT_FALSE(a == b);  // NaN never equal
}

TEST(ApplicationRecords, CropModesAndDrawnPieces) {
    // The lookup takes the full raw value; "Auto" is just the start of one and finds nothing.
    EXPECT_EQ(cropMode("Auto (content)"), CropMode::Auto);
    EXPECT_FALSE(cropMode("Auto"));
    EXPECT_EQ(allCropModes().size(), 4u);
    for (CropMode mode : allCropModes()) EXPECT_EQ(cropMode(rawValue(mode)), mode);

    ComposedPiece piece;
    piece.crop = QRectF(0, 0, 100, 50);
    piece.target = QRectF(10, 20, 300, 300);
    // The scale is the smaller of 300 / 100 = 3 and 300 / 50 = 6, so the crop keeps its shape: 300
    // x 150, placed at the target's origin.
    EXPECT_EQ(piece.drawn(), QRectF(10, 20, 300, 150));
    piece.crop = QRectF(0, 0, 100, 0);  // no height: scaled by the width alone
    EXPECT_EQ(piece.drawn(), QRectF(10, 20, 300, 0));
}
