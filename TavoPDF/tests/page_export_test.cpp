/*
 * Checks how a PageExport names, writes and reports its files, and how FileWriting finds a name
 * not yet taken. Each job is built by a small helper and run against a temporary folder with two
 * callbacks, one told of progress and one asked whether to cancel. Picture exports write a file
 * per page and ask about cancelling between pages; text and Word exports make one file. Some tests
 * draw real pages, others put hooks into the shared tools engine, so that the written bytes show
 * which page and format were asked for.
 */
#include "ui/SharedFolder.hpp"
#include "session/CoreBridge.hpp"
#include "support/app_fixtures.hpp"
#include "tools/PageExport.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/FileWriting.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Format = PageExport::Format;

// Pages are zero-based here, while file names count from 1. Data may stay empty where no real
// engine reads the PDF, as in the naming tests and those with a hooked engine.
PageExport job(Format format, std::vector<qint64> pages, const QString& name = QStringLiteral("Report"),
               QByteArray data = {}) {
    PageExport e;
    e.data = std::move(data);
    e.pages = std::move(pages);
    e.format = format;
    // A low resolution keeps the drawn pictures small: a page 612 points wide comes out at 612 *
    // 18 / 72 = 153 pixels.
    e.dpi = 18;
    e.name = name;
    return e;
}

// An ASSERT returns from this helper alone, not from the test that called it, so a failed open is
// recorded and the test goes on.
void touch(const QString& path, const QByteArray& bytes = "old") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // A file that can't be opened reads as empty, so comparing with expected non-empty bytes also
    // fails when the file is missing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& path : paths) out << QFileInfo(path).fileName();
    return out;
}

std::vector<qint64> range(qint64 count) {
    std::vector<qint64> pages(static_cast<size_t>(count));
    std::iota(pages.begin(), pages.end(), 0);
    return pages;
}

// Counts picture calls and fails at one page when asked.
struct CountingPictures {
    // As a member, the fake is set up before the constructor's body runs, so the hook below
    // replaces whatever the fake put there.
    fixtures::FakeEngine fake;
    int calls = 0;
    // A zero-based page index; left empty, no call fails.
    std::optional<uint32_t> failAt;
    CountingPictures() {
        // The hook captures this, so the struct must stay where it is while an export can still
        // call it. The bytes name format and page: a quality is passed for JPEG, which makes page
        // 3 read "jpeg 3".
        CoreBridge::toolsEngine().exportPageImage = [this](const QByteArray&, uint32_t page, float, std::optional<int> quality) {
            ++calls;
            if (failAt && page == *failAt) throw fixtures::EngineFailure();
            return QByteArray(quality ? "jpeg " : "png ") + QByteArray::number(page);
        };
    }
};

}  // namespace

TEST(PageExport, NamesTheFiles) {
    // fileName pads the page number to the width of the document's page count: index 4 of 120
    // pages gives 005, of 9 pages just 5. singleFileName doesn't pad, and leaves the number out
    // for Word and text.
    struct Case {
        QString found;
        QString expected;
    } cases[] = {
        {job(Format::png, {}).fileName(4, 120), "Report page 005.png"},
        {job(Format::png, {}).fileName(4, 9), "Report page 5.png"},
        {job(Format::jpeg, {}).fileName(9, 10), "Report page 10.jpg"},
        {job(Format::png, {4}).singleFileName(), "Report page 5.png"},
        {job(Format::jpeg, {119}, "Scan").singleFileName(), "Scan page 120.jpg"},
        {job(Format::word, {0, 1}).singleFileName(), "Report.docx"},
        {job(Format::text, {0}).singleFileName(), "Report.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found, c.expected);
    EXPECT_EQ(PageExport::formatFrom("Word"), Format::word);
    // Format names are matched with their case, and an unknown one gives no format rather than a
    // default.
    EXPECT_EQ(PageExport::formatFrom("word"), std::nullopt);
    EXPECT_EQ(PageExport::formatFrom("Pages"), std::nullopt);
}

TEST(PageExport, UnusedCountsFilesAndFoldersAsTaken) {
    QTemporaryDir dir;
    const QString report = dir.filePath("Report page 05.png");
    EXPECT_EQ(FileWriting::unused(report), report);
    touch(report);
    // The number goes before the extension and starts at 2, as the unnumbered file counts as the
    // first.
    EXPECT_EQ(FileWriting::unused(report), dir.filePath("Report page 05 2.png"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("Report page 05 2.png"));
    EXPECT_EQ(FileWriting::unused(report), dir.filePath("Report page 05 3.png"));
    touch(dir.filePath("notes"));
    EXPECT_EQ(FileWriting::unused(dir.filePath("notes")), dir.filePath("notes 2"));
    // The link's target doesn't exist, so a check that follows links would call the name free; the
    // link itself still takes it.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling.pdf")));
    EXPECT_EQ(FileWriting::unused(dir.filePath("dangling.pdf")), dir.filePath("dangling 2.pdf"));
}

TEST(PageExport, NewFilesNeverReplaceOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Report — part 1.pdf");
    touch(path, "first");
    // A number already ending the name is kept as part of it: "part 1" becomes "part 1 2", not
    // "part 2".
    EXPECT_EQ(FileWriting::writeUnused(path, "second"), dir.filePath("Report — part 1 2.pdf"));
    EXPECT_EQ(contents(path), "first");
    EXPECT_EQ(contents(dir.filePath("Report — part 1 2.pdf")), "second");
    // Nothing of the writing is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // The parent folder isn't created on demand; writing into a missing one throws.
    EXPECT_THROW(FileWriting::writeUnused(dir.filePath("missing/folder.pdf"), "x"), FileError);
}

TEST(PageExport, PicturesOfAFolderExportKeepTakenNames) {
    QTemporaryDir dir;
    touch(dir.filePath("Report page 01.png"));
    const QByteArray pdf = fixtures::makePdf(12);
    std::vector<int> progress;
    const QStringList written = job(Format::png, range(12), "Report", pdf)
                                    .run(dir.path(), 12, [&](int n) { progress.push_back(n); }, [] { return false; });
    ASSERT_EQ(written.size(), 12);
    // The taken name gets a suffix by itself; the other pages keep their plain names, padded to
    // two digits for 12 pages.
    EXPECT_EQ(names(written).first(), "Report page 01 2.png");
    EXPECT_EQ(names(written)[1], "Report page 02.png");
    EXPECT_EQ(names(written).last(), "Report page 12.png");
    EXPECT_EQ(contents(dir.filePath("Report page 01.png")), "old");
    EXPECT_EQ(progress.size(), 12u);
    EXPECT_EQ(progress.back(), 12);
    // Pictures the engine really drew, at 18 dpi.
    const QImage first(written.first());
    EXPECT_EQ(first.size(), QSize(153, 198));
}

TEST(PageExport, OnePictureGoesExactlyWhereTheDialogSaid) {
    QTemporaryDir dir;
    CountingPictures pictures;
    const QString to = dir.filePath("chosen.jpg");
    touch(to);
    // Given a file path rather than a folder, the export replaces the file already there instead
    // of picking an unused name.
    const QStringList written = job(Format::jpeg, {3}).run(to, 250, [](int) {}, [] { return false; });
    EXPECT_EQ(written, QStringList{to});
    EXPECT_EQ(contents(to), "jpeg 3");
}

TEST(PageExport, PaddedToTheDocumentsPageCount) {
    QTemporaryDir dir;
    CountingPictures pictures;
    // The padding follows the 250 pages of the document, not the two exported, so indexes 2 and 3
    // become 003 and 004.
    const QStringList written = job(Format::jpeg, {2, 3}, "Scan").run(dir.path(), 250, [](int) {}, [] { return false; });
    EXPECT_EQ(names(written), (QStringList{"Scan page 003.jpg", "Scan page 004.jpg"}));
}

TEST(PageExport, CancelStopsBeforeTheNextPictureAndFailureKeepsWhatWasWritten) {
    {
        QTemporaryDir dir;
        CountingPictures pictures;
        // Cancel is asked before the first picture too, so an answer of true from the start leaves
        // the engine uncalled and the folder empty.
        EXPECT_TRUE(job(Format::png, range(10)).run(dir.path(), 10, [](int) {}, [] { return true; }).isEmpty());
        EXPECT_EQ(pictures.calls, 0);
        EXPECT_TRUE(QDir(dir.path()).isEmpty());
    }
    {
        QTemporaryDir dir;
        CountingPictures pictures;
        std::vector<int> progress;
        // Both callbacks share the progress list: cancel turns true once three pages are reported,
        // and is asked again before a fourth picture is drawn.
        const QStringList written = job(Format::png, range(10)).run(
            dir.path(), 10, [&](int n) { progress.push_back(n); }, [&] { return progress.size() == 3; });
        EXPECT_EQ(written.size(), 3);
        EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(pictures.calls, 3);
    }
    {
        QTemporaryDir dir;
        CountingPictures pictures;
        // Indexes 0 to 4 are written before index 5 throws, which leaves five files.
        pictures.failAt = 5;
        EXPECT_THROW(job(Format::png, range(20)).run(dir.path(), 20, [](int) {}, [] { return false; }),
                     fixtures::EngineFailure);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 5);
    }
    {
        QTemporaryDir dir;
        CountingPictures pictures;
        // The engine takes unsigned page numbers, so -1 has to be refused rather than wrapped into
        // a huge index.
        EXPECT_THROW(job(Format::png, {0, -1}).run(dir.path(), 20, [](int) {}, [] { return false; }),
                     CoreBridgeError);
    }
}

TEST(PageExport, TextJoinsPagesWithPageBreaksAndWordIsOneFile) {
    QTemporaryDir dir;
    fixtures::FakeEngine fake;
    fake.engine().pageTexts = [](const QByteArray&, const std::vector<uint32_t>& pages) {
        EXPECT_EQ(pages, (std::vector<uint32_t>{0, 1, 2}));
        return QStringList{"A", "", QString::fromUtf8("Bé")};
    };
    const QString text = dir.filePath("Report.txt");
    std::vector<std::pair<int, bool>> progress;  // with whether the file was there yet
    // Cancel answers true throughout, yet the file is still written: a text export is made in one
    // piece and doesn't stop for it.
    EXPECT_EQ(job(Format::text, range(3)).run(text, 3, [&](int n) { progress.emplace_back(n, QFile::exists(text)); },
                                              [] { return true; }),
              QStringList{text});
    // Pages are joined by a newline, a form feed and a newline. The empty middle page still gets
    // its place between two breaks, and the text is written as UTF-8, where é takes two bytes.
    EXPECT_EQ(contents(text), QByteArray("A\n\f\n\n\f\nB\xC3\xA9"));
    // Progress comes once, with the full page count, and before the file exists.
    EXPECT_EQ(progress, (std::vector<std::pair<int, bool>>{{3, false}}));

    CoreBridge::toolsEngine().wordDocument = [](const QByteArray&, const std::vector<uint32_t>& pages) {
        return QByteArray("PK word of ") + QByteArray::number(qsizetype(pages.size()));
    };
    const QString word = dir.filePath("Report.docx");
    // Adds up the page counts reported, not the number of calls, so a single report of 2 makes 2.
    int calls = 0;
    EXPECT_EQ(job(Format::word, {1, 4}).run(word, 9, [&](int n) { calls += n; }, [] { return true; }),
              QStringList{word});
    EXPECT_EQ(contents(word), "PK word of 2");
    EXPECT_EQ(calls, 2);
}
