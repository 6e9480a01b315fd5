// Watermarks, headers and footers through the real engine: one-click use of a
// saved design, and the menus' tests of what the document carries, also after a
// removal saved as an incremental update.
#include "marking/HeaderFooterSheet.hpp"
#include "marking/MarkingModel.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "support/app_fixtures.hpp"
#include "support/marking_fixtures.hpp"

#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include "session/EditHistory.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Rewritten by QPDF: with an Info entry holding "/ByteRange", which makes the
// engine save as incremental updates, or with the objects packed in streams.
QByteArray rewritten(const QByteArray& pdf, bool byteRange, bool objectStreams) {
    QPDF q;
    // QPDF reads from this memory without copying it, so pdf has to stay alive while q is in use.
    // The first argument is just a name for QPDF's messages.
    q.processMemoryFile("pdf", pdf.constData(), size_t(pdf.size()));
    if (byteRange) {
        auto info = QPDFObjectHandle::newDictionary();
        // An ordinary string is enough, since what counts is that the text appears in the file; no
        // signature is made. Packed into a compressed object stream it could not be found by
        // searching the bytes, and no test asks for both options.
        info.replaceKey("/Keywords", QPDFObjectHandle::newString("/ByteRange"));
        // The trailer's Info entry has to refer to an indirect object, hence the wrapping. An Info
        // dictionary already there is replaced.
        q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
    }
    QPDFWriter writer(q);
    // The output has to be chosen before write(), and the buffer can be fetched after it.
    writer.setOutputMemory();
    if (objectStreams) writer.setObjectStreamMode(qpdf_o_generate);
    writer.write();
    // getBuffer() hands the buffer over to the caller, so the unique_ptr frees it. The QByteArray
    // below makes its own copy first.
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

}  // namespace

// The path from a saved design to the page and back: the library stores it, the model applies it
// in the background, the engine draws it, and one undo takes it all away again.
TEST(MarkingEngine, OneClickMarksEveryPageInOneStep) {
    QTemporaryDir dir;
    WatermarkLibrary library(dir.filePath("Watermarks"), false);
    WatermarkDesign draft;
    draft.text = "DRAFT";
    // The stored copy is the one applied, as a menu would take it from the library.
    draft = library.save(draft, std::nullopt);
    fixtures::Session session(fixtures::makePdf(10));
    const QByteArray before = session.document->data();
    EXPECT_FALSE(fixtures::marksRead(session.model.feature<MarkingModel>()).watermark);

    session.model.feature<MarkingModel>().applySavedWatermark(draft, library);
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join("\n").toStdString();
    EXPECT_EQ(session.undo.count(), 1);
    EXPECT_EQ(session.undo.undoText(), "Add Watermark");
    // The engine is asked directly and answers with the number of pages carrying the mark, so 10
    // means that none of the ten was left out.
    EXPECT_EQ(CoreBridge::markingEngine().watermarkedPages(session.document->data()), 10u);
    EXPECT_TRUE(fixtures::marksRead(session.model.feature<MarkingModel>()).watermark);
    session.undo.undo();
    ASSERT_TRUE(fixtures::landEdits());
    // Undo has to restore the very same bytes, not just a document that looks the same without the
    // watermark.
    EXPECT_EQ(session.document->data(), before);
    EXPECT_FALSE(fixtures::marksRead(session.model.feature<MarkingModel>()).watermark);
}

// An incremental update appends to the file and leaves the old objects in place. The test shows
// that the model goes by what the pages use now and not by what the bytes contain.
TEST(MarkingEngine, AWatermarkRemovedAsAnUpdateIsGone) {
    // The "/ByteRange" text is put in and the objects stay unpacked, so the engine saves by
    // appending.
    fixtures::Session session(rewritten(fixtures::makePdf(2), true, false));
    ASSERT_TRUE(session.model.feature<MarkingModel>().applyWatermark(WatermarkDesign(), std::nullopt, {}));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(fixtures::marksRead(session.model.feature<MarkingModel>()).watermark);
    // Kept to show below that the removal left these bytes untouched and added to them.
    const QByteArray marked = session.document->data();
    session.model.feature<MarkingModel>().removeWatermark();
    ASSERT_TRUE(fixtures::landEdits());
    const QByteArray removed = session.document->data();
    // The earlier revision is still in the bytes, the watermark no longer on a page.
    ASSERT_TRUE(removed.startsWith(marked));
    // A plain search for the name would still find the watermark here, so it can't serve as the
    // test for whether one is present.
    EXPECT_TRUE(removed.contains("/TavoWatermark"));
    EXPECT_FALSE(fixtures::marksRead(session.model.feature<MarkingModel>()).watermark);
}

// The stored settings have to survive three ways of laying out the file, since reading them back
// depends on finding their objects again in each.
TEST(MarkingEngine, AHeaderAndFooterIsFoundUntilRemoved) {
    // The file stores a finished date and not its style, which on loading comes from the
    // remembered design. With nothing remembered it is the default, and the loaded design can
    // equal the applied one.
    QSettings().remove("headerFooter");
    struct Case {
        const char* name;
        bool byteRange, objectStreams;
    };
    for (const Case& c : {Case{"rewritten whole", false, false}, Case{"updated incrementally", true, false},
                          Case{"objects in streams", false, true}}) {
        fixtures::Session session(rewritten(fixtures::makePdf(3), c.byteRange, c.objectStreams));
        EXPECT_FALSE(fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter.has_value()) << c.name;
        HeaderFooterDesign design;
        design.topLeft = "{file}";
        design.ink = WatermarkDesign::Ink::red;
        // Zero-based, so these are the second and third of the three pages.
        ASSERT_TRUE(session.model.feature<MarkingModel>().applyHeaderFooter(design, {1, 2}));
        ASSERT_TRUE(fixtures::landEdits());
        ASSERT_TRUE(session.errors.isEmpty()) << session.errors.join("\n").toStdString();
        EXPECT_TRUE(fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter.has_value()) << c.name;
        const auto stored = fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter;
        ASSERT_TRUE(stored) << c.name;
        // Red went into the file as an RGB colour and came back as the nearest ink, and the token
        // came back unexpanded, so the whole design compares equal.
        EXPECT_EQ(stored->design, design) << c.name;
        EXPECT_EQ(stored->pages, (std::vector<qint64>{1, 2})) << c.name;

        session.model.feature<MarkingModel>().removeHeaderFooter();
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(session.undo.undoText(), "Remove Header & Footer");
        EXPECT_FALSE(fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter.has_value()) << c.name;
        // After an incremental save the removed header's objects are still in the bytes, although
        // the reading above no longer finds one.
        if (c.byteRange) EXPECT_TRUE(session.document->data().contains("/TavoHeaderFooter")) << c.name;
        // Undoing the removal returns the bytes that had the header and footer, so the next
        // reading has to find it again.
        session.undo.undo();
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_TRUE(fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter.has_value()) << c.name;
    }
}

// The same stored settings seen through the sheet: they choose the fields, the page range and
// whether removal is offered.
TEST(MarkingEngine, TheSheetOffersRemovalAndLoadsTheStoredDesign) {
    QSettings().remove("headerFooter");
    fixtures::Session session(rewritten(fixtures::makePdf(4), false, true));
    HeaderFooterDesign bates = HeaderFooterSheet::presets()[1].second;
    // Just the first and last of four pages, a choice with a gap that the sheet can't show
    // exactly.
    ASSERT_TRUE(session.model.feature<MarkingModel>().applyHeaderFooter(bates, {0, 3}));
    ASSERT_TRUE(fixtures::landEdits());
    HeaderFooterSheet sheet(&session.model, nullptr, Marking::SizeClass::regular);
    sheet.show();
    // The sheet reads the document's settings in the background. Until that ends its fields don't
    // show them, so the checks have to wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.loading(); }, 5000));
    EXPECT_TRUE(sheet.removeButton()->isVisible());
    EXPECT_EQ(sheet.design(), bates);
    // The stored indices 0 and 3 become the range from 1 to 4, the lowest and highest plus one. It
    // stays a range and doesn't turn into all pages, because the stored list lacked the two in
    // between.
    EXPECT_EQ(sheet.pages(), HeaderFooterSheet::Pages::range);
    EXPECT_EQ(sheet.first(), 1);
    EXPECT_EQ(sheet.last(), 4);
    // The button starts the removal as an ordinary edit and also closes the sheet, so both are
    // checked once the edit has landed.
    sheet.removeButton()->click();
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter.has_value());
}
