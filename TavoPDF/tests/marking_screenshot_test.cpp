// The watermark and header-and-footer sheets with their previews drawn by the
// engine. With TAVOPDF_SCREENSHOTS set (run under Xvfb) each is also saved there
// as a PNG for a look.
#include "marking/HeaderFooterSheet.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "marking/WatermarkSheet.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Draws the widget into a picture and checks that there is one, whether or not it is to be saved.
// The folder has to exist already, because QImage::save makes none.
void keep(QWidget* sheet, const QString& name) {
    const QImage shot = sheet->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

bool drawn(Marking::PreviewRunner* runner, Marking::PreviewPane* pane) {
    // Both are needed: the runner may have nothing left to do while the pane hasn't shown a
    // picture yet. The event loop runs meanwhile, so the result can get through.
    return QTest::qWaitFor([&] { return !runner->pending() && !pane->waiting(); }, 10000);
}

}  // namespace

TEST(MarkingScreenshot, WatermarkSheetWithItsPreview) {
    QTemporaryDir dir;
    WatermarkLibrary library(dir.filePath("Watermarks"), false);
    WatermarkDesign saved;
    saved.name = "Draft";
    saved.text = "DRAFT";
    library.save(saved, std::nullopt);
    // The model is given plain pointers to the history and the document. Both are declared before
    // it, so they are destroyed after it.
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makeTextPdf(
        {{"Quarterly report", "Sales rose in every region but the north.", "The board meets in May."}}));
    DocumentViewModel model;
    model.attach(document.get(), &undo, QString());
    WatermarkSheet sheet(&model, &library, nullptr, Marking::SizeClass::regular);
    sheet.show();
    ASSERT_TRUE(drawn(sheet.previewRunner(), sheet.previewPane()));
    keep(&sheet, QStringLiteral("watermark-sheet"));
}

TEST(MarkingScreenshot, HeaderFooterSheetWithItsPreview) {
    // The sheet opens on the remembered design, so one left by another test would change the
    // picture.
    QSettings().remove("headerFooter");
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makeTextPdf(
        {{"Quarterly report", "Sales rose in every region but the north.", "The board meets in May."}}));
    DocumentViewModel model;
    // The file needn't exist. The path is there to give the design's {file} token a name to show.
    model.attach(document.get(), &undo, QStringLiteral("/tmp/Q3 Report.pdf"));
    HeaderFooterSheet sheet(&model, nullptr, Marking::SizeClass::regular);
    sheet.show();
    // Replaces the design before the wait, so the preview that gets captured belongs to this
    // preset and not to the one the sheet opened with.
    sheet.startFrom(HeaderFooterSheet::presets()[2].second);
    ASSERT_TRUE(drawn(sheet.previewRunner(), sheet.previewPane()));
    keep(&sheet, QStringLiteral("header-footer-sheet"));
}
