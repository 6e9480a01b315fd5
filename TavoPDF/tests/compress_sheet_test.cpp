/*
 * Checks the compress dialog from its wording and stored level up to applying a result or saving
 * it as a copy. Tests that build a sheet swap its compress function for a fake, so sizes, failures
 * and the timing of a run are in the test's hands. The stored level is set before the sheet is
 * built, since the sheet starts from it, and the fake may be assigned after construction and still
 * serve the first run. From there a test waits with settle(), presses a button, lets edits land
 * and compares the document's bytes and undo stack.
 */
#include "session/DocumentViewModel.hpp"
#include "tools/ToolsModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/CompressSheet.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using fixtures::Session;

// An invalid QVariant() stands for no stored level, for which the tests expect Balanced.
struct StoredLevel : fixtures::StoredSetting {
    explicit StoredLevel(const QVariant& value) : StoredSetting("compressionLevel", value) {}
};

// Spins the event loop for up to 20 s. Asking working() alone would not do: a sheet with no run
// out and no outcome yet would pass too. A false return means the time ran out.
bool settle(CompressSheet& sheet) {
    return QTest::qWaitFor([&] { return !sheet.working() && (sheet.current() || sheet.failure()); }, 20000);
}

}  // namespace

// Units step by 1000, and the percentage is the share saved: 996 of 1000 bytes saves 0.4%, shown
// as 0%, while 1.3 MB off 2.5 MB is 52%. Saving 99.97% reads as 100%. An equal or larger outcome
// gets a sentence without a percentage.
TEST(CompressSheet, SummaryInDecimalUnits) {
    struct Case {
        qint64 source, compressed;
        QString text;
    } cases[] = {
        {1000, 996, "1 KB → 996 bytes, 0% smaller"},
        {1000, 994, "1 KB → 994 bytes, 1% smaller"},
        {1000, 995, "1 KB → 995 bytes, 1% smaller"},  // half a percent rounds away from zero
        {2'500'000, 1'200'000, "2.5 MB → 1.2 MB, 52% smaller"},
        {1000, 1000, "1 KB: it's already as small as this makes it."},
        {1000, 1200, "1 KB: it's already as small as this makes it."},
        {3'456'789'012, 1'000'000, "3.46 GB → 1 MB, 100% smaller"},
    };
    for (const Case& c : cases) EXPECT_EQ(CompressSheet::summary(c.source, c.compressed), c.text) << c.source;
}

TEST(CompressSheet, LevelsAndTheirSetting) {
    {
        StoredLevel none{QVariant()};
        EXPECT_EQ(Compression::storedLevel(), CompressionLevel::balanced);
    }
    // A string that names no level is treated like a missing one, so a setting that can't be read
    // still gives a usable level.
    StoredLevel unknown{"tiny"};
    EXPECT_EQ(Compression::storedLevel(), CompressionLevel::balanced);
    QStringList titles;
    for (CompressionLevel level : Compression::allLevels()) {
        titles << Compression::title(level);
        EXPECT_EQ(Compression::levelFrom(Compression::rawValue(level)), level);
    }
    EXPECT_EQ(titles, (QStringList{"Smallest (150 dpi)", "Balanced (200 dpi)", "Sharp (300 dpi)", "Pictures unchanged"}));
    EXPECT_EQ(Compression::options(CompressionLevel::lossless).imageDpi, 0.f);
    EXPECT_EQ(Compression::options(CompressionLevel::smallest).jpegQuality, 60);
}

// The sheet needs no click to start: building it is enough for one run at the stored level. Its
// buttons then follow a strict comparison of the result's size with the document's.
TEST(CompressSheet, RunsAtOnceAndEnablesOnlyWhenSmaller) {
    StoredLevel stored{QVariant()};
    Session s(fixtures::makePdf(3));
    const QByteArray smaller = fixtures::makePdf(1);
    // The first case relies on one page taking fewer bytes than three.
    ASSERT_LT(smaller.size(), s.document->data().size());
    struct Case {
        QByteArray result;
        bool enabled;
    } cases[] = {
        {smaller, true},
        {s.document->data(), false},                  // equal: nothing gained
        {s.document->data().left(s.document->data().size() - 1), true},  // one byte less counts
    };
    for (const Case& c : cases) {
        CompressSheet sheet(&s.model);
        std::vector<float> asked;
        // The result is captured by value, so each sheet's fake holds its own copy.
        sheet.compress = [&, result = c.result](const QByteArray&, Compression::Options options) {
            asked.push_back(options.imageDpi);
            return result;
        };
        EXPECT_EQ(sheet.levelPicker()->currentText(), "Balanced (200 dpi)");
        ASSERT_TRUE(settle(sheet));
        // Exactly one run, at the 200 dpi of Balanced; a second one would add another entry.
        EXPECT_EQ(asked, std::vector<float>{200});
        EXPECT_EQ(sheet.compressButton()->isEnabled(), c.enabled);
        EXPECT_EQ(sheet.saveCopyButton()->isEnabled(), c.enabled);
        EXPECT_EQ(sheet.statusLabel()->text().endsWith("already as small as this makes it."), !c.enabled);
    }
}

// Applying goes through the undo stack as a single step, and both ways in are tried with a result
// made from other bytes: the model's applyCompressed() and the sheet's own button.
TEST(CompressSheet, ApplyIsOneUndoStepAndRefusesStaleResults) {
    StoredLevel stored{"smallest"};
    Session s(fixtures::makePdf(3));
    const QByteArray original = s.document->data();
    const QByteArray smaller = fixtures::makePdf(1);
    {
        CompressSheet sheet(&s.model);
        sheet.compress = [&](const QByteArray&, Compression::Options) { return smaller; };
        ASSERT_TRUE(settle(sheet));
        sheet.compressButton()->click();
        // The click only starts the edit. The document's bytes and the undo count may be checked
        // once it has landed, and the same holds after undo().
        fixtures::landEdits();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
        EXPECT_EQ(s.document->data(), smaller);
        ASSERT_EQ(s.undo.count(), 1);
        EXPECT_EQ(s.undo.undoText(), "Compress");
        s.undo.undo();
        fixtures::landEdits();
        EXPECT_EQ(s.document->data(), original);
    }
    // The document changes under a kept result: nothing is shown, nothing applies.
    EXPECT_FALSE(s.model.feature<ToolsModel>().applyCompressed(smaller, QByteArray("other bytes")));
    fixtures::landEdits();
    // A second sheet, whose result is made from the three-page original that undo brought back.
    CompressSheet sheet(&s.model);
    sheet.compress = [&](const QByteArray&, Compression::Options) { return smaller; };
    ASSERT_TRUE(settle(sheet));
    const QByteArray changed = fixtures::makePdf(2);
    // Swaps in a two-page file while the sheet holds its result. Applying that result now would
    // overwrite this edit.
    ASSERT_TRUE(s.model.edit("Change", DocumentViewModel::EditKind::Pages, [&](const QByteArray&) { return changed; }));
    fixtures::landEdits();
    EXPECT_FALSE(sheet.current());
    EXPECT_TRUE(sheet.statusLabel()->text().isEmpty());
    EXPECT_FALSE(sheet.compressButton()->isEnabled());
    // A disabled button ignores click(), so the bytes must still be those of the edit.
    sheet.compressButton()->click();
    fixtures::landEdits();
    EXPECT_EQ(s.document->data(), changed);
}

// Run 1 gives Balanced its result, run 2 for Smallest is held while the level goes back, and run 3
// answers when Smallest is chosen again. The count in runs tells a kept result from a new run.
TEST(CompressSheet, LevelChangedDuringARunDropsItsOutcome) {
    StoredLevel stored{"balanced"};
    Session s(fixtures::makePdf(3));
    const QByteArray smaller = fixtures::makePdf(1);
    // Ten bytes shorter, so the two levels' outcomes can be told apart.
    const QByteArray smallest = smaller.left(smaller.size() - 10);
    // The gate and the counter are declared ahead of the sheet, whose compress function refers to
    // them, so they outlive it. The counter is atomic because runs happen on a worker while the
    // test reads it.
    std::mutex gate;
    std::atomic<int> runs{0};
    CompressSheet sheet(&s.model);
    sheet.compress = [&](const QByteArray&, Compression::Options options) {
        ++runs;
        if (options.imageDpi == 150) {
            std::lock_guard hold(gate);
            return smallest;
        }
        return smaller;
    };
    ASSERT_TRUE(settle(sheet));
    ASSERT_EQ(runs, 1);

    gate.lock();  // holds the run for "smallest" until the level is back
    sheet.setLevel(CompressionLevel::smallest);
    // The level is stored as soon as it is chosen, without waiting for its run to end.
    EXPECT_EQ(Compression::storedLevel(), CompressionLevel::smallest);
    EXPECT_TRUE(sheet.working());
    EXPECT_EQ(sheet.statusLabel()->text(), "Working it out…");
    EXPECT_FALSE(sheet.compressButton()->isEnabled());
    // The run is out (held at the gate) before the level goes back; on a busy machine
    // its worker may start a moment later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 2; }, 20000));
    // Back to the level whose result is kept: shown again without a run, and the
    // indicator of the run still out does not stay on.
    sheet.setLevel(CompressionLevel::balanced);
    EXPECT_FALSE(sheet.working());
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(sheet.current());
    EXPECT_EQ(sheet.current()->bytes, smaller);
    gate.unlock();
    QTest::qWait(200);  // the stale run ends and is dropped
    EXPECT_EQ(sheet.current()->bytes, smaller);
    EXPECT_FALSE(sheet.working());

    // The dropped outcome was not kept for later, so Smallest has to be worked out again. The gate
    // is open now and the run isn't held.
    sheet.setLevel(CompressionLevel::smallest);
    ASSERT_TRUE(settle(sheet));
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(sheet.current()->bytes, smallest);
}

// The session is locked with the password "open" and unlocked before a sheet is built. The fakes
// hand back an unprotected file, so protection found on the saved copy was added on the way out.
TEST(CompressSheet, FailureAndCopyProtectedLikeTheDocument) {
    StoredLevel stored{QVariant()};
    Session s(fixtures::encrypt(fixtures::makePdf(3), "open", "owner", PDFPermissions::all()), "/tmp/Report.pdf");
    ASSERT_TRUE(s.model.unlock("open", false));
    {
        CompressSheet failing(&s.model);
        // An exception thrown by the run ends it as a failure, which is what settle() sees here,
        // and its description closes the sentence shown.
        failing.compress = [](const QByteArray&, Compression::Options) -> QByteArray { throw fixtures::EngineFailure(); };
        ASSERT_TRUE(settle(failing));
        EXPECT_EQ(failing.failureLine()->text(), "TavoPDF couldn't compress it. Broken.");
        EXPECT_FALSE(failing.compressButton()->isEnabled());
    }
    QTemporaryDir dir;
    const QByteArray smaller = fixtures::makePdf(1);
    CompressSheet sheet(&s.model);
    sheet.compress = [&](const QByteArray&, Compression::Options) { return smaller; };
    QString proposed;
    // Takes the place of the file dialog: it records the name proposed, which comes from the
    // document's path, and answers with a path in the temporary folder.
    sheet.chooseCopyFile = [&](const QString& name) {
        proposed = name;
        return dir.filePath(name);
    };
    ASSERT_TRUE(settle(sheet));
    sheet.saveCopyButton()->click();
    EXPECT_EQ(proposed, "Report (compressed).pdf");
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    QFile copy(dir.filePath(proposed));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray written = copy.readAll();
    EXPECT_FALSE(fixtures::openWith(written, "").ok);
    const fixtures::Opened opened = fixtures::openWith(written, "open");
    EXPECT_TRUE(opened.ok);
    // One page, not three: the copy holds the compressed bytes and not the open document's. The
    // undo count below shows that saving it is no edit.
    EXPECT_EQ(opened.pages, 1);
    EXPECT_EQ(s.undo.count(), 0);

    // A copy that cannot be written keeps the sheet and its result.
    CompressSheet blocked(&s.model);
    blocked.compress = sheet.compress;
    // The folders in this path don't exist, so opening the file for writing fails.
    blocked.chooseCopyFile = [&](const QString&) { return dir.filePath("missing/folder/x.pdf"); };
    ASSERT_TRUE(settle(blocked));
    blocked.saveCopyButton()->click();
    EXPECT_NE(blocked.result(), QDialog::Accepted);
    EXPECT_TRUE(blocked.failureLine()->text().startsWith("TavoPDF couldn't save the copy. "));
    EXPECT_TRUE(blocked.compressButton()->isEnabled());
}
