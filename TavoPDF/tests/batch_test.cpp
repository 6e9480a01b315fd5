// Batch runs over the real engine: naming, Bates numbers from file to file,
// problems, compression that gains nothing, never replacing a file; and the batch
// window's list, options and run.
#include "compose/BatchJob.hpp"
#include "compose/BatchWindow.hpp"
#include "display/DisplayDocument.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "support/app_fixtures.hpp"
#include "tools/ToolsEngine.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A path that can't be opened gives empty bytes instead of an error, so a missing copy shows up as
// a failed comparison or display in the caller.
QByteArray read(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Folders are dropped and the order is kept, so expected lists don't depend on where the temporary
// directories lie.
QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) out << QFileInfo(path).fileName();
    return out;
}

// The start is set after initialBates because that call puts it back to 1. Dereferencing the
// result is fine here: the Bates action makes a job from these choices.
BatchJob batesJob(qint64 start) {
    BatchChoices choices;
    choices.action = BatchAction::bates;
    choices.bates = BatchView::initialBates(HeaderFooterDesign{});
    choices.bates.batesStart = start;
    return *makeBatchJob(choices);
}

// Taken from the exception itself, so the expected problem lines follow its wording.
const QString kCorrupt = QString::fromUtf8(PDFFileDocument::CorruptFileError().what());

}  // namespace

TEST(BatchRun, BatesNumbersRunOnFromFileToFile) {
    QTemporaryDir sources, out;
    // Made once: a document made again a second later carries another date.
    const QByteArray first = fixtures::makeTextPdf({{"a"}, {"b"}});
    // The unreadable file stands between two good ones to show that the run goes on after it and
    // that it uses up no numbers: First has two pages and takes 1 to 2, Third has three and takes
    // 3 to 5.
    const QStringList files{fixtures::writtenFile(sources.path(), "First.pdf", first),
                            fixtures::writtenFile(sources.path(), "Second.pdf", "not a pdf"),
                            fixtures::writtenFile(sources.path(), "Third.pdf", fixtures::makeTextPdf({{"c"}, {"d"}, {"e"}}))};
    std::vector<int> progress;
    const BatchResult result = runBatch(files, batesJob(1), out.path(), [&](int n) { progress.push_back(n); });
    // A copy's name is the source's name without its extension, then the first and last number it
    // carries, each with prefix and padding.
    EXPECT_EQ(names(result.written), QStringList({"First ABC000001-ABC000002.pdf", "Third ABC000003-ABC000005.pdf"}));
    EXPECT_EQ(result.problems, QStringList({"Couldn't change “Second.pdf”: " + kCorrupt}));
    // Progress counts files dealt with, the failed one included, so it still reaches the number of
    // files.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    // The numbers are stamped where the job put them.
    const auto third = DisplayDocument::display(read(result.written[1]));
    // An assertion rather than an expectation, because the next check dereferences the document.
    ASSERT_TRUE(third);
    // Page indexes start at 0: index 2 is the last of Third's pages, which carries 3 + 2 = 5.
    EXPECT_TRUE(DisplayDocument::plainText(third->pageText(2)).contains("ABC000005"));
    EXPECT_EQ(read(files[0]), first);  // sources untouched
}

TEST(BatchRun, BatesNumbersPastTheEnginesRangeFailTheFile) {
    QTemporaryDir sources, out;
    const QStringList files{fixtures::writtenFile(sources.path(), "Memo.pdf", fixtures::makeTextPdf({{"a"}})),
                            fixtures::writtenFile(sources.path(), "Pair.pdf", fixtures::makeTextPdf({{"b"}, {"c"}})),
                            fixtures::writtenFile(sources.path(), "Last.pdf", fixtures::makeTextPdf({{"d"}}))};
    // The start is 2^32 - 2, so only two numbers are left below 2^32. Memo's single page takes
    // 4294967294, Pair's two pages would need 4294967295 and 4294967296, and Last's single page
    // then fits exactly.
    const BatchResult result = runBatch(files, batesJob(4294967294), out.path(), {});
    // Pair would end at 4294967296: it fails and uses no numbers, so Last takes them.
    EXPECT_EQ(names(result.written),
              QStringList({"Memo ABC4294967294-ABC4294967294.pdf", "Last ABC4294967295-ABC4294967295.pdf"}));
    // The count must hold before the first problem is indexed.
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_TRUE(result.problems[0].startsWith("Couldn't change “Pair.pdf”: ")) << result.problems[0].toStdString();
}

TEST(BatchRun, CopiesNeverReplaceAFile) {
    // One directory serves as source and destination, so the plain name is already taken by the
    // source itself.
    QTemporaryDir dir;
    const QString a = fixtures::writtenFile(dir.path(), "A.pdf", fixtures::makePdf(1));
    BatchJob job;
    job.action = BatchAction::compress;
    // A.pdf exists, so the first run moves on to "A 2.pdf"; the second finds both names taken and
    // writes "A 3.pdf". Neither clash is reported as a problem.
    const BatchResult first = runBatch({a}, job, dir.path(), {});
    const BatchResult second = runBatch({a}, job, dir.path(), {});
    EXPECT_EQ(names(first.written), QStringList({"A 2.pdf"}));
    EXPECT_EQ(names(second.written), QStringList({"A 3.pdf"}));
    EXPECT_TRUE(first.problems.isEmpty() && second.problems.isEmpty());
}

TEST(BatchRun, CompressionThatGainsNothingCopiesTheFileAsItIs) {
    QTemporaryDir sources, out;
    // Already compressed: a second pass gains nothing.
    const QByteArray once = CoreBridge::toolsEngine().compress(fixtures::makePdf(3), 200, 75);
    const QString file = fixtures::writtenFile(sources.path(), "Small.pdf", once);
    BatchJob job;
    job.action = BatchAction::compress;
    const BatchResult result = runBatch({file}, job, out.path(), {});
    // The output folder is empty, so the copy keeps its name without a number.
    ASSERT_EQ(names(result.written), QStringList({"Small.pdf"}));
    // Equal bytes show that the source itself was copied; a file written anew by the engine could
    // differ even with the same pages.
    EXPECT_EQ(read(result.written[0]), once);
}

TEST(BatchRun, HeaderAndFooterNamesEachFile) {
    QTemporaryDir sources, out;
    HeaderFooterDesign design;
    // This replaces the page-number text that a new design has at the bottom centre. The
    // placeholder has to be filled in during the run, since one job serves both files.
    design.bottomCenter = QStringLiteral("{file}");
    BatchJob job;
    job.action = BatchAction::headerFooter;
    job.design = design;
    const BatchResult result = runBatch({fixtures::writtenFile(sources.path(), "North.pdf", fixtures::makePdf(1)),
                                         fixtures::writtenFile(sources.path(), "South.pdf", fixtures::makePdf(1))},
                                        job, out.path(), {});
    // Both copies must exist before the loop indexes them.
    ASSERT_EQ(result.written.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto copy = DisplayDocument::display(read(result.written[i]));
        ASSERT_TRUE(copy);
        // The stamped name includes the extension, and each copy must carry the name of its own
        // source.
        EXPECT_TRUE(DisplayDocument::plainText(copy->pageText(0)).contains(i == 0 ? "North.pdf" : "South.pdf"));
    }
}

TEST(BatchJobs, AreMadeFromTheChoices) {
    BatchChoices choices;
    // New choices stand on the watermark action with an empty list of saved designs, so there is
    // nothing to make a job from.
    EXPECT_FALSE(makeBatchJob(choices));  // no saved watermark
    WatermarkDesign first, second;
    first.text = "FIRST";
    second.text = "SECOND";
    choices.saved = {first, second};
    // The watermark is chosen by id, not by position, so the second design is found although it
    // isn't first in the list.
    choices.watermark = second.id;
    EXPECT_EQ(makeBatchJob(choices)->watermark.text, "SECOND");
    // An id that matches no saved design falls back to the first one instead of refusing the job.
    choices.watermark = QUuid::createUuid();  // deleted meanwhile
    EXPECT_EQ(makeBatchJob(choices)->watermark.text, "FIRST");

    // A picture that can't be read stops the run before it asks for a folder.
    choices.saved[0].picture = QStringLiteral("gone.png");
    // The chosen id still matches nothing, so the job uses saved[0], which is why the picture is
    // set on that design. The lambda answers as for a picture that can't be read: the job is still
    // made, and pictureProblem is what reports it.
    choices.pictureData = [](const WatermarkDesign&) { return std::nullopt; };
    const auto picture = makeBatchJob(choices);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(pictureProblem(*picture).has_value());

    choices.action = BatchAction::headerFooter;
    // Spaces and line breaks alone count as empty. Every slot is overwritten, because a single one
    // with real text would be enough for a job.
    for (HeaderFooterDesign::Slot slot : allSlots()) choices.lastHeaderFooter[slot] = QStringLiteral(" \n ");
    EXPECT_FALSE(makeBatchJob(choices));  // nothing to draw

    choices.action = BatchAction::bates;
    // Text put into another slot must not reach the job: its design holds "{bates}" in the chosen
    // slot and nothing in the others.
    choices.bates.topLeft = QStringLiteral("kept?");
    choices.batesSlot = HeaderFooterDesign::Slot::topRight;
    const auto bates = makeBatchJob(choices);
    ASSERT_TRUE(bates);
    for (HeaderFooterDesign::Slot slot : allSlots())
        EXPECT_EQ(bates->design[slot], slot == HeaderFooterDesign::Slot::topRight ? "{bates}" : "");
}

TEST(BatchWindow, ShowsTitlesLinesAndStartingValues) {
    // Zero files give a title without a number, one file the singular, more the plural.
    EXPECT_EQ(BatchView::runTitle(0), "Make Copies…");
    EXPECT_EQ(BatchView::runTitle(1), "Make 1 Copy…");
    EXPECT_EQ(BatchView::runTitle(3), "Make 3 Copies…");

    HeaderFooterDesign design;
    EXPECT_EQ(BatchView::headerFooterLines(design), QStringList({"Bottom centre: Page {page} of {pages}"}));
    design.topRight = QStringLiteral("Internal\nReview");
    design.bottomLeft = QStringLiteral("  ");
    // Slots are listed from the top row to the bottom and from left to right. A line break is
    // shown as " / ", and a slot holding only spaces is still listed, unlike when a job is made
    // from it.
    EXPECT_EQ(BatchView::headerFooterLines(design),
              QStringList({"Top right: Internal / Review", "Bottom left:   ", "Bottom centre: Page {page} of {pages}"}));

    HeaderFooterDesign last;
    last.batesPrefix = QStringLiteral("CASE-");
    last.batesSuffix = QStringLiteral("-X");
    last.batesDigits = 4;
    last.batesStart = 90;
    // Prefix, suffix and digits carry over from the last design, but numbering begins at 1 again,
    // not at 90.
    const HeaderFooterDesign bates = BatchView::initialBates(last);
    EXPECT_EQ(bates.batesPrefix, "CASE-");
    EXPECT_EQ(bates.batesSuffix, "-X");
    EXPECT_EQ(bates.batesDigits, 4);
    EXPECT_EQ(bates.batesStart, 1);
    EXPECT_EQ(BatchView::initialBates(HeaderFooterDesign{}).batesPrefix, "ABC");
}

TEST(BatchWindow, ListsFilesWithTheirBatesRanges) {
    QTemporaryDir dir;
    // The stored action must be set before the view is made, since the view takes its first action
    // from there.
    setStoredBatchAction(BatchAction::bates);
    BatchView view({});
    EXPECT_EQ(view.action(), BatchAction::bates);
    const QString two = fixtures::writtenFile(dir.path(), "Two.pdf", fixtures::makePdf(2));
    const QString bad = fixtures::writtenFile(dir.path(), "Bad.pdf", "no");
    const QString three = fixtures::writtenFile(dir.path(), "Three.pdf", fixtures::makePdf(3));
    // The repeated path comes in the same call, so duplicates are caught within one drop as well.
    view.add({two, three, two});
    EXPECT_EQ(view.files().size(), 2);  // no second row for the same file
    EXPECT_EQ(view.range(0), "");        // listed at once, counted later
    // Pages are counted in the background, so the event loop has to run before ranges can be
    // shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.readingCounts(); }, 5000));
    // Each range starts after the one above: two pages take 1 to 2, the next three take 3 to 5.
    // The list joins them with an en dash, the file names with a hyphen.
    EXPECT_EQ(view.range(0), "ABC000001–ABC000002");
    EXPECT_EQ(view.range(1), "ABC000003–ABC000005");
    EXPECT_EQ(view.runButton()->text(), "Make 2 Copies…");
    view.setFiles({bad, two});
    EXPECT_EQ(view.range(0), "");  // an unknown count hides this range and every later one
    EXPECT_EQ(view.range(1), "");
    view.setFiles({});
    EXPECT_FALSE(view.runButton()->isEnabled());
    EXPECT_EQ(view.runButton()->text(), "Make Copies…");
}

TEST(BatchWindow, ARunClosesTheWindowOrShowsItsProblems) {
    QTemporaryDir dir, out;
    // Removes what earlier tests or runs remembered, so the values read back below come from this
    // run.
    QSettings().remove("headerFooter");
    setStoredBatchAction(BatchAction::bates);
    int closed = 0;
    BatchView view([&] { ++closed; });
    QStringList revealed;
    // This hook and the next replace showing the copies and asking for a folder, so the run needs
    // nobody at the screen.
    view.reveal = [&](const QStringList& paths) { revealed = paths; };
    view.chooseFolder = [&] { return out.path(); };
    HeaderFooterDesign bates = view.bates();
    bates.batesPrefix = QStringLiteral("DOC");
    bates.batesDigits = 3;
    view.setBates(bates);
    view.add({fixtures::writtenFile(dir.path(), "Good.pdf", fixtures::makePdf(2)), fixtures::writtenFile(dir.path(), "Bad.pdf", "no")});
    view.run();
    // run() returns while the work is still going on; the wait below lets the event loop bring its
    // end.
    EXPECT_TRUE(view.working());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.working(); }, 20000));
    EXPECT_EQ(closed, 0);  // a problem keeps the window open
    ASSERT_TRUE(view.failure());
    EXPECT_EQ(*view.failure(), "Couldn't change “Bad.pdf”: " + kCorrupt);
    // The good copy is shown even though another file failed.
    EXPECT_EQ(names(revealed), QStringList({"Good DOC001-DOC002.pdf"}));
    // The run's prefix and digits are remembered; its start is not.
    EXPECT_EQ(HeaderFooterDesign::last().batesPrefix, "DOC");
    EXPECT_EQ(HeaderFooterDesign::last().batesDigits, 3);
    EXPECT_EQ(HeaderFooterDesign::last().batesStart, 1);

    // The same view runs again: with no problem this time, the old failure is cleared and the
    // close callback is called once.
    view.setFiles({fixtures::writtenFile(dir.path(), "Fine.pdf", fixtures::makePdf(1))});
    view.run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.working(); }, 20000));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(view.failure());
}

TEST(BatchWindow, ARunOutlivesItsWindow) {
    QTemporaryDir dir, out;
    setStoredBatchAction(BatchAction::compress);
    // Made with new because closing deletes it through the attribute set next.
    auto* window = new BatchWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->view()->chooseFolder = [&] { return out.path(); };
    QStringList revealed;
    window->view()->reveal = [&](const QStringList& paths) { revealed = paths; };
    window->view()->add({fixtures::writtenFile(dir.path(), "One.pdf", fixtures::makePdf(1)),
                         fixtures::writtenFile(dir.path(), "Two.pdf", fixtures::makePdf(1))});
    window->show();
    window->view()->run();
    // Becomes null when the window is destroyed, which is how the test sees that it is really
    // gone.
    QPointer<BatchWindow> alive(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 5000));
    // The copies are written and shown although no window is left to show the result in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return revealed.size() == 2; }, 20000));
    // Copies are reported in the order the files were added, not in the order of their sizes or
    // names.
    EXPECT_EQ(names(revealed), QStringList({"One.pdf", "Two.pdf"}));
}
