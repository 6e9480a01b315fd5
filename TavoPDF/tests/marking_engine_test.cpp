// Watermarks, headers and footers through the real engine: one-click use of a
// saved design, and the menus' tests of what the document carries, also after a
// removal saved as an incremental update.
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "support/app_fixtures.hpp"

#include <QTemporaryDir>
#include <QUndoStack>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

namespace {

// A document the engine saves as incremental updates: its bytes hold "/ByteRange".
QByteArray appendedTo(const QByteArray& pdf) {
    QPDF q;
    q.processMemoryFile("pdf", pdf.constData(), size_t(pdf.size()));
    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Keywords", QPDFObjectHandle::newString("/ByteRange"));
    q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
    QPDFWriter writer(q);
    writer.setOutputMemory();
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
}

}  // namespace

TEST(MarkingEngine, OneClickMarksEveryPageInOneStep) {
    QTemporaryDir dir;
    WatermarkLibrary library(dir.filePath("Watermarks"), false);
    WatermarkDesign draft;
    draft.text = "DRAFT";
    draft = library.save(draft, std::nullopt);
    fixtures::Session session(fixtures::makePdf(10));
    const QByteArray before = session.document->data();
    EXPECT_FALSE(session.model.hasWatermark());

    session.model.applySavedWatermark(draft, library);
    EXPECT_TRUE(session.errors.isEmpty()) << session.errors.join("\n").toStdString();
    EXPECT_EQ(session.undo.count(), 1);
    EXPECT_EQ(session.undo.undoText(), "Add Watermark");
    EXPECT_EQ(CoreBridge::engine().watermarkedPages(session.document->data()), 10u);
    EXPECT_TRUE(session.model.hasWatermark());
    session.undo.undo();
    EXPECT_EQ(session.document->data(), before);
    EXPECT_FALSE(session.model.hasWatermark());
}

TEST(MarkingEngine, AWatermarkRemovedAsAnUpdateIsGone) {
    fixtures::Session session(appendedTo(fixtures::makePdf(2)));
    ASSERT_TRUE(session.model.applyWatermark(WatermarkDesign(), std::nullopt, {}));
    EXPECT_TRUE(session.model.hasWatermark());
    const QByteArray marked = session.document->data();
    session.model.removeWatermark();
    const QByteArray removed = session.document->data();
    // The earlier revision is still in the bytes, the watermark no longer on a page.
    ASSERT_TRUE(removed.startsWith(marked));
    EXPECT_TRUE(removed.contains("/TavoWatermark"));
    EXPECT_FALSE(session.model.hasWatermark());
}
