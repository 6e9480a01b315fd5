/*
 * Drives text recognition from end to end: which pages are offered as scans, how a run reads them,
 * and how the result becomes one undoable edit or a message. Most tests put their own function in
 * the slot behind TextRecognizer::recognizer(), and some replace engine functions such as
 * addTextLayer, so a run's answers are fixed and its calls can be counted. Pages are read on
 * worker threads and results reach the models through the event loop, so the tests wait with
 * qWaitFor rather than block. Page numbers are zero-based in the code and one-based in the
 * messages.
 */
#include "display/DisplayDocument.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "forms/FormEngine.hpp"
#include "marking/MarkingEngine.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/RecognitionBanner.hpp"
#include "tools/RecognitionModel.hpp"
#include "tools/TextRecognizer.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/Workers.hpp"
#include "window/SearchModel.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <future>
#include <mutex>

namespace {

using fixtures::Session;

RecognitionModel& recognition(Session& s) { return s.model.feature<RecognitionModel>(); }

// A scanned page: a picture with a black mark and no text. Page k is 100 + k
// points wide, so a recognizer can tell the pages apart by the picture's size.
QByteArray scannedPages(int count) {
    std::vector<QImage> pictures;
    for (int k = 0; k < count; ++k) {
        // The 10 by 10 black square on white is the ink that sets the page apart from a blank one,
        // which is not listed as a scan.
        QImage picture(40, 40, QImage::Format_Grayscale8);
        picture.fill(Qt::white);
        for (int y = 10; y < 20; ++y)
            for (int x = 10; x < 20; ++x) picture.setPixel(x, y, qRgb(0, 0, 0));
        pictures.push_back(picture);
    }
    return fixtures::makeScanPdf(pictures, QSizeF(100, 100));
}

// Pages of different widths, so the recognizer knows which one it reads.
QByteArray scannedPagesOfWidths(int count) {
    std::vector<std::pair<fixtures::PageSpec, std::string>> pages;
    for (int k = 0; k < count; ++k) {
        fixtures::PageSpec spec;
        // The width carries the page number through to the recognizer, which is given only a
        // picture and a size: page 3 is 103 points wide, and pageOfWidth turns 103 back into 3.
        spec.size = QSizeF(100 + k, 100);
        // A filled square drawn as a path is enough to count as a scan: the page has ink and no
        // text, though it holds no picture.
        pages.push_back({spec, "0 g 20 20 30 30 re f"});
    }
    return fixtures::makePdfWithContent(pages);
}

// Rounds before subtracting, so a width of 102.9999 still gives page 3. The number means something
// only for pages built 100 + k points wide.
int pageOfWidth(const QSizeF& size) { return int(std::lround(size.width())) - 100; }

RecognizedLine line(const QString& word) { return RecognizedLine{{RecognizedWord{word, QRectF(10, 10, 30, 12)}}}; }

// A recognizer standing in for Tesseract for the length of a test.
struct FakeRecognizer {
    // Finds nothing unless a test sets its own. It runs on a worker thread, so a replacement may
    // block there while the test goes on, but what it captures must outlive the run.
    std::function<std::vector<RecognizedLine>(int page)> read = [](int) { return std::vector<RecognizedLine>{}; };
    // Raised on the worker and polled by the tests, hence atomic.
    std::atomic<int> calls{0};
    // Guards pages, which the worker appends to and the tests read.
    std::mutex mutex;
    std::vector<int> pages;
    // Member initializers run before the constructor's body, so this holds the recognizer that was
    // in place before the fake takes its slot.
    TextRecognizer::Recognizer previous = TextRecognizer::recognizer();

    FakeRecognizer() {
        // The function keeps a pointer to this object, so a run must have settled before the fake
        // is destroyed.
        TextRecognizer::recognizer() = [this](const QImage&, const QSizeF& size) {
            const int page = pageOfWidth(size);
            {
                std::lock_guard lock(mutex);
                pages.push_back(page);
            }
            // Counted before the read, so a test that sees calls == 2 knows the second read is
            // beginning, even if it then blocks.
            ++calls;
            return read(page);
        };
    }
    ~FakeRecognizer() { TextRecognizer::recognizer() = previous; }
};

// Counts the text layers added and marks each by turning its page.
void fakeTextLayer(Session& s, std::vector<std::pair<int, QString>>* added) {
    // The function writes through the pointer after this helper has returned, so the caller's
    // vector must live until the run is over.
    CoreBridge::toolsEngine().addTextLayer = [added](const QByteArray& pdf, uint32_t page,
                                             const std::vector<RecognizedLine>& lines) {
        // Keeps the first word of the first line only. front() needs a line with a word in it, so
        // this counts on pages without lines never being passed here.
        added->emplace_back(int(page), lines.front().words.front().text);
        // Turning the page gives bytes that differ from the input, so the run has a real change to
        // land as an edit.
        return CoreBridge::engine().rotatePages(pdf, {page}, true);
    };
}

// Zero-based page numbers in order: every(3) is {0, 1, 2}.
std::vector<int> every(int count) {
    std::vector<int> pages(static_cast<size_t>(count));
    std::iota(pages.begin(), pages.end(), 0);
    return pages;
}

// An empty recognition() means no run is in progress, so this is also true before one has begun.
// Callers first wait for a sign of the run, such as an edit, an error or a call.
bool settles(DocumentViewModel& model) {
    return QTest::qWaitFor([&] { return !model.feature<RecognitionModel>().recognition(); }, 20000);
}

// Runs a recognition of the pages until it made its edit or said why not.
void recognize(Session& s, const std::vector<int>& pages) {
    recognition(s).startRecognition(pages);
    // Needs a session without earlier edits or errors, as either would end this wait at once. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.undo.count() > 0 || !s.errors.isEmpty(); }, 20000));
    ASSERT_TRUE(settles(s.model));
    ASSERT_TRUE(fixtures::landEdits());
}

}  // namespace

TEST(Recognition, TheLookForScannedPagesWaitsForTheFirstPageDrawn) {
    // It opens the document again: begun at once, it would keep the gate from the
    // page the user waits for.
    Session s(scannedPages(2));
    const RecognitionModel& looking = recognition(s);
    QTest::qWait(300);
    EXPECT_TRUE(looking.pagesWithoutText().empty()) << "looked before any page was drawn";
    // The test sends the signal itself, standing in for a view that has drawn page 0.
    emit s.model.pageDrawn(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return looking.pagesWithoutText() == every(2); }, 10000));

    // With no page drawn at all (a hidden window), it looks all the same.
    Session hidden(scannedPages(2));
    const RecognitionModel& waiting = recognition(hidden);
    // No signal is sent here, so the look has to start by itself. The limit of 10 seconds leaves
    // room for a delay longer than the 300 ms checked above.
    EXPECT_TRUE(QTest::qWaitFor([&] { return waiting.pagesWithoutText() == every(2); }, 10000));
}

TEST(Recognition, ALookForScannedPagesThatANewerOneReplacedReadsNoPage) {
    // Every new version looks again. On two cores the reading pool has two threads,
    // and looks run to their end for versions already replaced kept it for seconds
    // from what the user waits for after a few quick edits (a compose read).
    Session s(scannedPages(3));
    // Lets the look made on opening finish, so that its page reads are not in the count below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition(s).pagesWithoutText() == every(3); }, 10000));
    std::atomic<int> looked{0};
    // The answer says whether the page belongs in the list: true for pages 0 and 2 and false for
    // page 1 gives the {0, 2} expected at the end.
    recognition(s).setPageLook([&](const DisplayDocument&, int page) {
        ++looked;
        return page != 1;
    });
    // The reading pool held until three looks are queued, so none has begun.
    Workers::OwnPool& reading = Workers::pool(Workers::reading);
    std::promise<void> release;
    // Every blocking job waits on its own copy of the shared future, so a single set_value frees
    // them all.
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> holding{0};
    for (int i = 0; i < reading.maxThreadCount(); ++i)
        Workers::start(reading, [released, &holding] {
            ++holding;
            released.wait();
        });
    // Each thread of the pool must be held before the looks are queued. With one still free, the
    // first look could begin before the others replaced it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return holding == reading.maxThreadCount(); }, 10000));
    for (int i = 0; i < 3; ++i) recognition(s).refreshPagesWithoutText();
    release.set_value();
    Workers::waitForDone();
    // Three pages read once by the last look make 3; all three looks run to their end would make
    // 9.
    EXPECT_EQ(looked.load(), 3) << "the looks replaced by the last one read their pages too";
    // The last one's answer is shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return recognition(s).pagesWithoutText() == std::vector<int>{0, 2}; }, 10000));
}

TEST(Recognition, ScanFindsPagesWithoutTextButWithInkAmongTheFirst200) {
    Session big(scannedPages(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recognition(big).pagesWithoutText().empty(); }, 30000));
    // All 300 pages are scans, yet only pages 0 to 199 are listed, since the look stops after the
    // first 200.
    EXPECT_EQ(recognition(big).pagesWithoutText(), every(200));

    using fixtures::PageSpec;
    const PageSpec letter;
    Session mixed(fixtures::makePdfWithContent(std::vector<std::pair<PageSpec, std::string>>{
        {letter, "BT /F1 24 Tf 72 700 Td (Words) Tj ET"},
        {letter, ""},                                                // blank: no ink
        {letter, "0 g 100 100 200 200 re f"},                        // a scan
        {letter, "BT /F1 24 Tf 72 700 Td (   ) Tj ET 0 g 100 100 200 200 re f"},  // only white space
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recognition(mixed).pagesWithoutText().empty(); }, 10000));
    // Page 0 has words and page 1 has no ink, so both are left out. Page 3 draws only spaces as
    // text, which does not count as having any.
    EXPECT_EQ(recognition(mixed).pagesWithoutText(), (std::vector<int>{2, 3}));
    EXPECT_TRUE(TextRecognizer::warmedUp());

    Session locked(fixtures::encrypt(scannedPages(2), "open", "owner", PDFPermissions::all()));
    ASSERT_TRUE(locked.document->isLocked());
    QTest::qWait(200);
    EXPECT_TRUE(recognition(locked).pagesWithoutText().empty());
    // Starting on a locked document is ignored without a word: no progress appears and no error is
    // shown.
    recognition(locked).startRecognition(every(2));
    QTest::qWait(100);
    EXPECT_FALSE(recognition(locked).recognition());
    EXPECT_TRUE(locked.errors.isEmpty());
}

TEST(Recognition, OneEditAddsTheLayersOfThePagesWhereTextWasFound) {
    FakeRecognizer recognizer;
    recognizer.read = [](int page) {
        return page == 1 ? std::vector<RecognizedLine>{line("Invoice")} : std::vector<RecognizedLine>{};
    };
    Session s(scannedPagesOfWidths(3));
    std::vector<std::pair<int, QString>> added;
    fakeTextLayer(s, &added);
    const QByteArray before = s.document->data();
    // Page 2 is a scan as well but is not asked for, so the message below names only page 1, which
    // is page 0 in the code.
    recognize(s, {0, 1});
    EXPECT_EQ(added, (std::vector<std::pair<int, QString>>{{1, "Invoice"}}));
    EXPECT_EQ(s.undo.count(), 1);
    EXPECT_EQ(s.undo.undoText(), "Recognize Text");
    EXPECT_EQ(s.errors, QStringList{"No text was found on page 1."});
    // Undo has to bring back the very same bytes, not just a document that looks alike.
    s.undo.undo();
    EXPECT_EQ(s.document->data(), before);
}

TEST(Recognition, RunsThatEndWithoutAnEditSaySoAndChangeNothing) {
    struct Case {
        const char* name;
        QByteArray pdf;
        std::vector<int> pages;
        // Null keeps the fake's own function, which finds nothing. The cases using it end before
        // any page is read, as they have no page to recognize.
        std::function<std::vector<RecognizedLine>(int)> read;
        QStringList errors;
    } cases[] = {
        {"one page with text", fixtures::makePdf(1), {0}, nullptr, {"This page already has text, or is blank."}},
        {"pages with text", fixtures::makePdf(3), every(3), nullptr, {"These pages already have text, or are blank."}},
        {"no page in the document", scannedPagesOfWidths(1), {4}, nullptr, {"This page already has text, or is blank."}},
        {"nothing read on one", scannedPagesOfWidths(2), {1}, [](int) { return std::vector<RecognizedLine>{}; },
         {"No text was found on this page."}},
        {"nothing read on two", scannedPagesOfWidths(2), {0, 1}, [](int) { return std::vector<RecognizedLine>{}; },
         {"No text was found on these pages."}},
        {"the third of four fails", scannedPagesOfWidths(4), every(4),
         [](int page) -> std::vector<RecognizedLine> {
             // Thrown on the worker, this ends the run and becomes the second sentence of the
             // message. Pages 0 and 1 had already given text, yet no layer is added, so one
             // failing page discards the whole run.
             if (page == 2) throw RecognitionError("Tesseract couldn't read the page.");
             return {line("text")};
         },
         {"Text recognition failed on page 3. Tesseract couldn't read the page."}},
    };
    for (const Case& c : cases) {
        FakeRecognizer recognizer;
        if (c.read) recognizer.read = c.read;
        Session s(c.pdf);
        std::vector<std::pair<int, QString>> added;
        fakeTextLayer(s, &added);
        const QByteArray before = s.document->data();
        // Calls startRecognition directly instead of recognize(), because these runs must end in
        // an error and an edit must not count as an ending.
        recognition(s).startRecognition(c.pages);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s.errors.isEmpty(); }, 20000)) << c.name;
        ASSERT_TRUE(settles(s.model));
        EXPECT_EQ(s.errors, c.errors) << c.name;
        EXPECT_TRUE(added.empty()) << c.name;
        EXPECT_EQ(s.undo.count(), 0) << c.name;
        EXPECT_EQ(s.document->data(), before) << c.name;
    }
}

TEST(Recognition, ProgressCountsPagesAndCancelStopsAfterThePageBeingRead) {
    FakeRecognizer recognizer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    recognizer.read = [released](int page) {
        // Page 0 passes and page 1 is held, which freezes the run at a known point while the
        // banner is examined.
        if (page == 1) released.wait();
        return std::vector<RecognizedLine>{line("text")};
    };
    Session s(scannedPagesOfWidths(5));
    std::vector<std::pair<int, QString>> added;
    fakeTextLayer(s, &added);
    const QByteArray before = s.document->data();
    RecognitionBanner banner(&s.model);

    std::vector<RecognitionProgress> seen;
    // The signal also comes when the run ends and recognition() is empty; that one is skipped, as
    // there is no progress to copy.
    QObject::connect(&recognition(s), &RecognitionModel::recognitionChanged, [&] {
        if (recognition(s).recognition()) seen.push_back(*recognition(s).recognition());
    });
    recognition(s).startRecognition(every(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognizer.calls == 2; }, 20000));
    EXPECT_EQ(banner.progressLabel()->text(), "Recognizing text… 2 of 5");
    // The bar counts finished pages while the label names the page being read: with page 0 done
    // and page 1 held they show 1 and 2.
    EXPECT_EQ(banner.progressBar()->value(), 1);
    EXPECT_EQ(banner.progressBar()->maximum(), 5);
    EXPECT_TRUE(banner.shown());
    EXPECT_TRUE(banner.progressRow()->isVisibleTo(&banner));
    // A second start while this one shows progress does nothing.
    recognition(s).startRecognition(every(5));
    // Cancel comes before the release. The other way round, page 2 could start before the click
    // and the count of calls would no longer be certain.
    banner.cancelButton()->click();
    release.set_value();
    ASSERT_TRUE(settles(s.model));
    QTest::qWait(100);
    EXPECT_EQ(recognizer.calls, 2);
    // The pair {2, 5} shows that the page being read at Cancel still counts as finished. A single
    // {0, 5} shows that the second start began nothing.
    EXPECT_EQ(seen, (std::vector<RecognitionProgress>{{0, 5}, {1, 5}, {2, 5}}));
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_EQ(s.document->data(), before);
    EXPECT_EQ(s.undo.count(), 0);
}

TEST(Recognition, AnEditDuringTheRunDropsItsResult) {
    FakeRecognizer recognizer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    recognizer.read = [released](int) {
        released.wait();
        return std::vector<RecognizedLine>{line("text")};
    };
    Session s(scannedPagesOfWidths(2));
    std::vector<std::pair<int, QString>> added;
    fakeTextLayer(s, &added);
    recognition(s).startRecognition(every(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognizer.calls == 1; }, 20000));
    // The edit is made while page 0 is held and has landed before the release, so the run is
    // certain to end on a document other than the one it began with.
    s.model.rotatePages(true);
    fixtures::landEdits();
    const QByteArray edited = s.document->data();
    release.set_value();
    ASSERT_TRUE(settles(s.model));
    EXPECT_EQ(s.errors, QStringList{"The document changed while its text was being recognized. Please try again."});
    // Both pages are still read: the change does not cut the run short, but its result is dropped
    // before any layer is added.
    EXPECT_EQ(recognizer.calls, 2);
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(s.document->data(), edited);
}

TEST(Recognition, ScannedPageRecognisedIsFoundBySearch) {
    // A 300 x 100 pt scan at 300 dpi holding two words, and a page of text after it.
    const QImage scan = fixtures::textPicture(QStringLiteral("Quarterly invoice"), QSize(1250, 417), 60);
    Session s(fixtures::makeScanPdf({scan, scan}, QSizeF(300, 100)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition(s).pagesWithoutText() == std::vector<int>{0, 1}; }, 10000));
    EXPECT_TRUE(s.model.feature<SearchModel>().matches("invoice").hits.empty());
    // Both pages show the same words but only page 1 is recognized, so the single hit below must
    // come from the new layer.
    recognize(s, {1});
    ASSERT_TRUE(s.errors.isEmpty()) << s.errors.join(' ').toStdString();
    EXPECT_EQ(s.undo.undoText(), "Recognize Text");
    const SearchMatches found = s.model.feature<SearchModel>().matches("invoice");
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].page, 1);
    EXPECT_EQ(s.document->pdf()->text(1)->text.simplified(), "Quarterly invoice");
    // The recognised page leaves the scanned pages.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition(s).pagesWithoutText() == std::vector<int>{0}; }, 10000));
}

TEST(Recognition, TheEnginesOwnMarksOnAScanAreNotItsText) {
    // Page 0 a scan, page 1 a scan with a watermark and a Bates footer made by the
    // engine, page 2 real text under the same marks; widths tell the recognizer the page.
    std::vector<std::pair<fixtures::PageSpec, std::string>> pages;
    for (const char* content : {"0 g 20 20 30 30 re f", "0 g 20 20 30 30 re f", "BT /F1 12 Tf 10 50 Td (Words) Tj ET"}) {
        fixtures::PageSpec spec;
        // The width follows from the pages already added, giving 100, 101 and 102 points for pages
        // 0, 1 and 2.
        spec.size = QSizeF(100 + double(pages.size()), 100);
        pages.push_back({spec, content});
    }
    QByteArray pdf = fixtures::makePdfWithContent(pages);
    CoreBridge::Watermark watermark;
    watermark.text = QStringLiteral("DRAFT");
    watermark.opacity = 0.3f;
    watermark.size = 0.5f;
    pdf = CoreBridge::markingEngine().addWatermark(pdf, watermark, {1, 2});
    // Only the Bates number, small enough for these small pages.
    CoreBridge::HeaderFooter footer = fixtures::caseHeaderAndBates();
    footer.topLeft.clear();
    footer.fontSize = 6;
    footer.marginX = footer.marginY = 10;
    footer.pages = {1, 2};
    pdf = CoreBridge::markingEngine().addHeaderFooter(pdf, footer);

    Session s(pdf);
    // Checks the ground for the test: the mark's words really are in the text of page 1, so
    // listing it as a scan means they were told apart from the page's own.
    ASSERT_TRUE(s.document->pdf()->text(1)->text.contains(QStringLiteral("EX-000001")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognition(s).pagesWithoutText() == std::vector<int>{0, 1}; }, 10000))
        << recognition(s).pagesWithoutText().size();
    FakeRecognizer recognizer;
    recognizer.read = [](int) { return std::vector<RecognizedLine>{line("Invoice")}; };
    // Page 2 has words of its own and is passed over without a message, since page 1 gave text.
    // Only page 1 reaches the recognizer.
    recognize(s, {1, 2});
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join(' ').toStdString();
    EXPECT_EQ(s.undo.undoText(), "Recognize Text");
    std::lock_guard lock(recognizer.mutex);
    EXPECT_EQ(recognizer.pages, std::vector<int>{1});
}

TEST(Recognition, TextInTheEnginesMarksIsNotThePagesOwn) {
    using fixtures::PageSpec;
    const PageSpec letter;
    const QByteArray scan = fixtures::makePdfWithContent(std::vector<std::pair<PageSpec, std::string>>{
        {letter, "0 g 100 100 200 200 re f"}});
    const QByteArray text = fixtures::makePdfWithContent(std::vector<std::pair<PageSpec, std::string>>{
        {letter, "BT /F1 24 Tf 72 700 Td (Invoice) Tj ET"}});
    CoreBridge::Watermark draft;
    draft.text = QStringLiteral("DRAFT");
    draft.opacity = 0.3f;
    draft.size = 0.5f;
    const CoreBridge::HeaderFooter bates = fixtures::caseHeaderAndBates();
    auto watermarked = [&](const QByteArray& pdf) { return CoreBridge::markingEngine().addWatermark(pdf, draft, {0}); };
    auto numbered = [&](const QByteArray& pdf) { return CoreBridge::markingEngine().addHeaderFooter(pdf, bates); };
    const QByteArray markedScan = numbered(watermarked(scan));
    // What a reader takes as the page's text holds the marks' words.
    const QString read = DisplayDocument::display(markedScan)->text(0)->text;
    for (const char* word : {"DRAFT", "Case 7", "EX-000001"}) EXPECT_TRUE(read.contains(QLatin1String(word))) << word;
    const struct {
        const char* name;
        QByteArray pdf;
        bool ownText;
    } cases[] = {
        {"scan", scan, false},
        {"scan with a watermark", watermarked(scan), false},
        {"scan with a header and a Bates number", numbered(scan), false},
        {"scan with both", markedScan, false},
        {"text", text, true},
        {"text with both", numbered(watermarked(text)), true},
        {"marked scan with its recognised layer", CoreBridge::addTextLayer({line("Invoice")}, 0, markedScan), true},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayDocument::display(c.pdf)->hasOwnText(0), c.ownText) << c.name;
}

TEST(Recognition, AScanUnderTheEnginesMarksIsReadAsScannedWithItsWordsApart) {
    // Two 150 dpi scans, a dense page of prose and a page with a running header and
    // two lines, under a tiled watermark, a header and a Bates number.
    const QString dense = QStringLiteral(
        "The entities that a program creates and keeps are known as objects. These may be\n"
        "numbers, strings of characters, lists, or more general structures built from such\n"
        "parts. During a session, objects are created and stored by name, and the names\n"
        "of most of the objects which are currently stored can be listed with a command.\n"
        "To remove objects the function remove is available, and all objects created\n"
        "during a session can be stored permanently in a file for use in a later session.\n"
        "At the end of each session you are given the opportunity to save all the\n"
        "currently available objects. If you indicate that you want to do this, the\n"
        "objects are written to a file in the current directory, and the command lines\n"
        "used in the session are saved to a file of their own for the next time.");
    const QString sparse = QStringLiteral(
        "Chapter 1: Introduction and preliminaries          7\n\n\n"
        "be quite hard to decide what they might be when the several analyses\n"
        "have been conducted in the same directory.");
    // 612 / 72 * 150 = 1275 and 300 / 72 * 150 = 625, so the picture fills the page at exactly
    // that resolution.
    const QSize pixels(1275, 625);  // 612 x 300 points at 150 dpi
    const QByteArray scan = fixtures::makeScanPdf(
        {fixtures::textPicture(dense, pixels, 21, 40), fixtures::textPicture(sparse, pixels, 21, 40)}, QSizeF(612, 300));
    std::vector<std::vector<RecognizedLine>> returned;  // by page: the run reads them in turn
    std::mutex mutex;
    const TextRecognizer::Recognizer previous = TextRecognizer::recognizer();
    // Passes each picture on to Tesseract and keeps a copy of the lines, so the text stored in the
    // document can be compared with what was really read.
    TextRecognizer::recognizer() = [&](const QImage& picture, const QSizeF& size) {
        auto lines = TextRecognizer::tesseractRecognize(picture, size);
        std::lock_guard lock(mutex);
        returned.push_back(lines);
        return lines;
    };
    Session s(fixtures::withEngineMarks(scan));
    recognize(s, every(2));
    // Put back by hand, as no FakeRecognizer does it here. The function above refers to local
    // variables and must not stay in the slot after the test.
    TextRecognizer::recognizer() = previous;
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join(' ').toStdString();
    EXPECT_EQ(s.undo.undoText(), "Recognize Text");
    EXPECT_TRUE(s.document->data().contains("/TavoWatermark")) << "the document keeps its watermark";

    // Every line reads back with the recognizer's words, one space between each two.
    std::lock_guard lock(mutex);
    ASSERT_EQ(returned.size(), 2u);
    for (int page = 0; page < 2; ++page) {
        const QString text = s.document->pdf()->text(page)->text.simplified();
        EXPECT_FALSE(returned[size_t(page)].empty()) << page;
        for (const RecognizedLine& line : returned[size_t(page)]) {
            QStringList words;
            for (const RecognizedWord& word : line.words) words << word.text;
            // Compares with the recognizer's words and not with the drawn prose, so a misread
            // letter does not fail this check; a lost or doubled space between words does.
            EXPECT_TRUE(text.contains(words.join(' '))) << page << ": " << words.join(' ').toStdString();
        }
    }
    // These phrases come from the drawn prose, so here the reading itself must be right. Each
    // occurs once, hence exactly one hit.
    struct Case {
        const char* words;
        int page;
    } found[] = {{"remove objects the function", 0}, {"stored permanently", 0}, {"same directory", 1}, {"Chapter 1", 1}};
    for (const Case& c : found) {
        const SearchMatches matches = s.model.feature<SearchModel>().matches(QString::fromLatin1(c.words));
        ASSERT_EQ(matches.hits.size(), 1u) << c.words;
        EXPECT_EQ(matches.hits[0].page, c.page) << c.words;
    }
}

TEST(Recognition, ARunThatAddedTextNamesThePagesWhereItFoundNone) {
    struct Case {
        std::vector<int> empty;  // pages of five that give no line
        QStringList errors;
    } cases[] = {
        {{}, {}},
        {{1}, {"No text was found on page 2."}},
        {{1, 3}, {"No text was found on pages 2 and 4."}},
        {{0, 1, 2, 4}, {"No text was found on pages 1–3 and 5."}},
    };
    for (const Case& c : cases) {
        FakeRecognizer recognizer;
        recognizer.read = [&](int page) {
            if (std::find(c.empty.begin(), c.empty.end(), page) != c.empty.end()) return std::vector<RecognizedLine>{};
            return std::vector<RecognizedLine>{line("Invoice")};
        };
        Session s(scannedPagesOfWidths(5));
        std::vector<std::pair<int, QString>> added;
        fakeTextLayer(s, &added);
        bool progressBehindTheAlert = false;
        // Notes whether progress was still set at the moment a message was presented; it must be
        // cleared first, or the banner would still show a run behind the alert.
        s.model.presentError = [&](const QString& message) {
            progressBehindTheAlert = progressBehindTheAlert || recognition(s).recognition().has_value();
            s.errors << message;
        };
        recognize(s, every(5));
        EXPECT_FALSE(progressBehindTheAlert);
        EXPECT_EQ(s.undo.count(), 1);
        // Only pages with lines get a layer: with four of the five empty, one is added.
        EXPECT_EQ(int(added.size()), 5 - int(c.empty.size()));
        EXPECT_EQ(s.errors, c.errors);
    }
    // The pages are sorted, the second 1 is dropped and each is raised by one. Three in a row, 1
    // to 3, become the range 2–4, while the pair 5 and 6 is written out as 6, 7.
    EXPECT_EQ(RecognitionModel::noTextFoundOn({9, 1, 2, 3, 5, 6, 1}), "No text was found on pages 2–4, 6, 7 and 10.");
}

TEST(RecognitionBanner, OfferNamesTheScannedPages) {
    struct Case {
        // n is the number of scans, first the zero-based number of the first one, and pageCount
        // the length of the document. When n equals pageCount the message speaks of the whole
        // document, even for a single page.
        int n, first, pageCount;
        QString message;
    } cases[] = {
        {1, 4, 10, "Page 5 is a scan, so its text can't be selected or searched yet."},
        {3, 0, 10, "3 pages are scans, so their text can't be selected or searched yet."},
        {40, 0, 40, "This document is scanned, so its text can't be selected or searched yet."},
        {1, 0, 1, "This document is scanned, so its text can't be selected or searched yet."},
        {200, 0, 300, "200 pages are scans, so their text can't be selected or searched yet."},
    };
    for (const Case& c : cases) EXPECT_EQ(RecognitionBanner::message(c.n, c.first, c.pageCount), c.message);
}

TEST(RecognitionBanner, OfferRecognisesEveryPageAndHideKeepsItAway) {
    FakeRecognizer recognizer;
    // A blank page has neither text nor ink, so there is nothing to recognize and the banner never
    // offers it.
    Session blank(fixtures::makePdf({fixtures::PageSpec{}}));
    RecognitionBanner nothing(&blank.model);
    QTest::qWait(200);
    EXPECT_FALSE(nothing.shown());
    EXPECT_TRUE(nothing.isHidden());

    Session s(scannedPagesOfWidths(3));
    RecognitionBanner banner(&s.model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner.shown(); }, 10000));
    EXPECT_TRUE(banner.offerRow()->isVisibleTo(&banner));
    EXPECT_EQ(banner.messageLabel()->text(), "This document is scanned, so its text can't be selected or searched yet.");
    EXPECT_EQ(banner.hideButton()->toolTip(), "Hide");
    banner.recognizeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recognizer.calls == 3; }, 20000));
    ASSERT_TRUE(settles(s.model));
    {
        std::lock_guard lock(recognizer.mutex);
        EXPECT_EQ(recognizer.pages, every(3));
    }
    EXPECT_EQ(s.errors, QStringList{"No text was found on these pages."});
    banner.hideButton()->click();
    EXPECT_FALSE(banner.shown());
    // Rotating makes a new version of the document, whose pages are still scans. The offer must
    // stay hidden all the same, as the user has dismissed it.
    s.model.rotatePages(true);
    QTest::qWait(300);
    EXPECT_FALSE(banner.shown());
    EXPECT_TRUE(banner.isHidden());
}

TEST(Recognition, DetectFieldsOnAScanPointsUnnamedFieldsAtRecognition) {
    Session s(scannedPages(1));
    // Waits for the look, so that the page is already known as a scan when the fields are
    // detected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recognition(s).pagesWithoutText().empty(); }, 10000));
    CoreBridge::formEngine().detectFormFields = [](const QByteArray&, const std::vector<uint32_t>&) {
        // One text field on page 0 with an empty name, the case in which the note should point to
        // recognition.
        return std::vector<CoreBridge::DetectedField>{{0, FormFieldInfo::Kind::text, {10, 10, 60, 20}, "", false, ""}};
    };
    FormsModel& forms = s.model.feature<FormsModel>();
    forms.detectFields();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !forms.detectingFields(); }, 5000));
    ASSERT_TRUE(fixtures::landEdits());
    ASSERT_TRUE(forms.formNote());
    // Only the end of the note is compared, so the wording before the advice may change freely.
    EXPECT_TRUE(forms.formNote()->endsWith("Recognize Text first and Detect Fields names them from their labels."))
        << forms.formNote()->toStdString();
}
