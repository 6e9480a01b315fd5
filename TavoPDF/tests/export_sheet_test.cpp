/*
 * Drives the export sheet through its own buttons, from the stored format and resolution to the
 * files written and shown in the file manager. A sheet reads the settings when it is built, so
 * Settings must come before it in each test. A click on the export button checks the owner's
 * permission, asks chooseDestination for a place and then starts a job that goes on after the
 * click returns; the tests wait for it by running the event loop. The chooseDestination hook and
 * RevealedFiles take the place of the file dialog and the file manager.
 */
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/Desktop.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/ToolsEngine.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace {

using fixtures::RevealedFiles;
using fixtures::Session;
using Range = ExportSheet::Range;

// Clears both keys before writing, so values left by an earlier test don't leak in. An invalid
// QVariant leaves its key absent: Settings({}, 300) stores a resolution but no format. Nothing is
// put back on destruction.
struct Settings {
    Settings(const QVariant& format, const QVariant& dpi = {}) {
        QSettings settings;
        settings.remove("exportFormat");
        settings.remove("exportDPI");
        if (format.isValid()) settings.setValue("exportFormat", format);
        if (dpi.isValid()) settings.setValue("exportDPI", dpi);
    }
};

QString checkedFormat(ExportSheet& sheet) {
    QAbstractButton* button = sheet.formatButtons()->checkedButton();
    return button ? button->text() : QString();
}

// The button ids are the Format values cast to int. A format without a button would give a null
// pointer here.
void choose(ExportSheet& sheet, PageExport::Format format) {
    sheet.formatButtons()->button(int(format))->click();
}

// Runs the event loop for up to 20 seconds and returns false if the sheet isn't accepted by then.
// A failed export never gets there, so wait on running() for that.
bool closed(ExportSheet& sheet) {
    return QTest::qWaitFor([&] { return sheet.result() == QDialog::Accepted; }, 20000);
}

}  // namespace

TEST(ExportSheet, OpensWithTheStoredFormatAndDescribesIt) {
    Session s(fixtures::makePdf(3));
    // No stored value and one that isn't on offer, such as "Pages", both end at PNG. The
    // resolution picker is enabled for the picture formats only.
    struct Case {
        QVariant stored;
        QString format;
        bool resolution;
        QString description;
    } cases[] = {
        {{}, "PNG", true, "One file per page."},
        {"JPEG", "JPEG", true, "One file per page."},
        {"Text", "Text", false, "Plain text, pages separated by page breaks."},
        {"Word", "Word", false,
         "Text and pictures in reading order, each page starting a new page, for Word or LibreOffice. Tables, "
         "columns and exact layout aren't kept."},
        {"Pages", "PNG", true, "One file per page."},
        {"png", "PNG", true, "One file per page."},
    };
    for (const Case& c : cases) {
        Settings settings(c.stored);
        ExportSheet sheet(&s.model);
        EXPECT_EQ(checkedFormat(sheet), c.format) << c.stored.toString().toStdString();
        EXPECT_EQ(sheet.resolutionPicker()->isEnabled(), c.resolution);
        EXPECT_EQ(sheet.description()->text(), c.description);
    }
    Settings settings({}, 300);
    ExportSheet sheet(&s.model);
    EXPECT_EQ(sheet.resolutionPicker()->currentText(), "300 dpi (print)");
    choose(sheet, PageExport::Format::text);
    // The choice is stored on the click, without an export. The stored resolution stays at 300
    // although its picker is now disabled.
    EXPECT_EQ(QSettings().value("exportFormat").toString(), "Text");
    EXPECT_FALSE(sheet.resolutionPicker()->isEnabled());
    EXPECT_EQ(QSettings().value("exportDPI").toInt(), 300);
}

TEST(ExportSheet, RangesFollowTheSelection) {
    Settings settings({});
    Session s(fixtures::makePdf(1));
    {
        ExportSheet sheet(&s.model);
        EXPECT_EQ(sheet.rangeButton(Range::all)->text(), "All 1 pages");
        EXPECT_TRUE(sheet.rangeButton(Range::selected)->isHidden());
        EXPECT_EQ(sheet.rangeButton(Range::current)->text(), "This page (1)");
        EXPECT_EQ(sheet.pages(), std::vector<qint64>{0});
    }
    Session five(fixtures::makePdf(5));
    five.model.setSelectedPages({3});
    ExportSheet one(&five.model);
    // A single selected page doesn't change the default range; with two selected, below, the sheet
    // opens on the selection.
    EXPECT_EQ(one.range(), Range::all);
    EXPECT_EQ(one.rangeButton(Range::selected)->text(), "The 1 selected");

    five.model.setSelectedPages({4, 1});
    ExportSheet sheet(&five.model);
    EXPECT_EQ(sheet.range(), Range::selected);
    EXPECT_TRUE(sheet.rangeButton(Range::selected)->isChecked());
    // Pages come out in document order, not in the order given: {4, 1} becomes {1, 4}. They count
    // from 0, while the labels count from 1.
    EXPECT_EQ(sheet.pages(), (std::vector<qint64>{1, 4}));
    // Emptying the selection while it is the chosen range doesn't move the choice elsewhere. The
    // sheet has no pages to export until another range is picked.
    five.model.setSelectedPages({});
    EXPECT_TRUE(sheet.rangeButton(Range::selected)->isHidden());
    EXPECT_FALSE(sheet.exportButton()->isEnabled());
    sheet.rangeButton(Range::current)->click();
    EXPECT_TRUE(sheet.exportButton()->isEnabled());
    EXPECT_EQ(sheet.pages(), std::vector<qint64>{0});
}

TEST(ExportSheet, ExportsThePicturesAndShowsThemInTheFileManager) {
    Settings settings("PNG", 72);
    QTemporaryDir dir;
    RevealedFiles revealed;
    Session s(fixtures::makePdf(3));
    ExportSheet sheet(&s.model);
    QString asked;
    sheet.chooseDestination = [&](const PageExport& job) {
        asked = job.makesOneFile() ? job.singleFileName() : QStringLiteral("folder of %1").arg(job.pages.size());
        return dir.path();
    };
    sheet.exportButton()->click();
    // These checks belong before closed(), which runs the event loop and lets the export move on.
    EXPECT_TRUE(sheet.running());
    EXPECT_FALSE(sheet.exportButton()->isEnabled());
    EXPECT_EQ(sheet.progressLabel()->text(), "Exporting page 1 of 3…");
    ASSERT_TRUE(closed(sheet));
    EXPECT_EQ(asked, "folder of 3");
    ASSERT_EQ(revealed.calls.size(), 1);
    EXPECT_EQ(revealed.calls[0], (QStringList{dir.filePath("Untitled page 1.png"), dir.filePath("Untitled page 2.png"),
                                              dir.filePath("Untitled page 3.png")}));
}

TEST(ExportSheet, CancelStopsBeforeTheNextPageAndFailureKeepsTheSheetOpen) {
    Settings settings("PNG");
    QTemporaryDir dir;
    RevealedFiles revealed;
    Session s(fixtures::makePdf(20), "/tmp/Report.pdf");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook below runs on another thread while this one waits, hence the atomics. A failAt of
    // -1 means no page fails.
    std::atomic<int> started{0};
    std::atomic<int> failAt{-1};
    // The sixth page is held up until the test lets it go.
    CoreBridge::toolsEngine().exportPageImage = [&](const QByteArray&, uint32_t page, float, std::optional<int>) {
        ++started;
        if (page == 5 && failAt < 0) released.wait();
        if (int(page) == failAt) throw fixtures::EngineFailure();
        return QByteArray("png");
    };
    ExportSheet sheet(&s.model);
    sheet.chooseDestination = [&](const PageExport&) { return dir.path(); };
    sheet.exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 6; }, 20000));
    // Cancel (and Escape, the same) keeps the sheet open while the page finishes.
    sheet.cancelButton()->click();
    EXPECT_TRUE(sheet.running());
    EXPECT_EQ(sheet.result(), 0);
    release.set_value();
    ASSERT_TRUE(closed(sheet));
    // Five pages were done and the sixth was in work when Cancel came, so the sixth is finished
    // and the seventh never starts. The six files are kept and shown.
    EXPECT_EQ(started, 6);
    ASSERT_EQ(revealed.calls.size(), 1);
    EXPECT_EQ(revealed.calls[0].size(), 6);
    // The number is padded to the width of the page count: 20 pages give 01, whereas 3 pages give
    // a plain 1.
    EXPECT_EQ(QFileInfo(revealed.calls[0].first()).fileName(), "Report page 01.png");

    QTemporaryDir again;
    failAt = 5;
    started = 0;
    ExportSheet failing(&s.model);
    failing.chooseDestination = [&](const PageExport&) { return again.path(); };
    failing.exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failing.running(); }, 20000));
    EXPECT_EQ(failing.failureLine()->text(), "The export stopped. Broken.");
    // The sheet is never shown, so isVisible() would be false in any case; isVisibleTo() asks
    // whether the line would appear along with it.
    EXPECT_TRUE(failing.failureLine()->isVisibleTo(&failing));
    EXPECT_TRUE(failing.exportButton()->isEnabled());
    // Page index 5 fails, so pages 0 to 4 stay on disk. The fresh folder keeps the six files of
    // the first run out of the count.
    EXPECT_EQ(QDir(again.path()).entryList(QDir::Files).size(), 5);
    EXPECT_EQ(revealed.calls.size(), 1);
}

TEST(ExportSheet, OwnersRestrictionOnCopyingAsksFirst) {
    Settings settings("Text");
    PDFPermissions noCopy = PDFPermissions::all();
    noCopy.copy = false;
    Session s(fixtures::encrypt(fixtures::makePdf(2), "", "owner", noCopy));
    ASSERT_TRUE(s.document->restrictions());
    ExportSheet sheet(&s.model);
    int asked = 0;
    sheet.chooseDestination = [&](const PageExport&) {
        ++asked;
        // An empty path counts as a cancelled chooser: it was asked once, yet no export starts.
        return QString();
    };
    sheet.exportButton()->click();
    EXPECT_EQ(s.prompts, QStringList{"The document's owner doesn't allow copying its content."});
    EXPECT_EQ(asked, 0);
    s.answer = PasswordAnswer{"owner", false};
    sheet.exportButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(sheet.running());

    Session locked(fixtures::encrypt(fixtures::makePdf(1), "open", "owner", PDFPermissions::all()));
    // Without the opening password the answer is no at once, with no prompt for the owner's.
    EXPECT_FALSE(locked.model.mayExport());
    EXPECT_TRUE(locked.prompts.isEmpty());
}
