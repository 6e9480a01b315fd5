#include "display/DisplayDocument.hpp"
#include "display/PageMapping.hpp"
#include "display/PageTree.hpp"
#include "support/app_fixtures.hpp"
#include "support/damaged_fixtures.hpp"

#include <tavocore/pdfium_access.hpp>

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

int darkPixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) ++dark;
    return dark;
}

}  // namespace

TEST(DisplayDocument, ReportsPagesBoxesRotationsAndLabels) {
    auto pdf = DisplayDocument::display(fixtures::makePdf(
        {{{612, 792}, 0, "One"}, {{842, 595}, 90, "Two"}, {{200, 300}, 270, QString()}}));
    ASSERT_TRUE(pdf);
    EXPECT_FALSE(pdf->isLocked());
    EXPECT_FALSE(pdf->isEncrypted());
    ASSERT_EQ(pdf->pageCount(), 3);
    EXPECT_EQ(pdf->pageBounds(1, DisplayDocument::Box::Media), QRectF(0, 0, 842, 595));
    EXPECT_EQ(pdf->pageBounds(1, DisplayDocument::Box::Crop), QRectF(0, 0, 842, 595));
    EXPECT_EQ(pdf->pageRotation(0), 0);
    EXPECT_EQ(pdf->pageRotation(1), 90);
    EXPECT_EQ(pdf->pageRotation(2), 270);
    EXPECT_EQ(pdf->pageLabel(0), "1");
    EXPECT_EQ(pdf->pageLabel(2), "3");
    EXPECT_EQ(pdf->pageLabel(3), "");
    EXPECT_EQ(pdf->pageBounds(7, DisplayDocument::Box::Crop), QRectF());
}

TEST(DisplayDocument, APageDrawnOrReadElsewhereIsKnownWithoutTheGate) {
    // The window maps points through a page's box and rotation. A page already drawn
    // or read on a worker must not make it wait for the gate, which a rendering on
    // another worker may hold for long.
    auto pdf = DisplayDocument::display(fixtures::makePdf(
        {{{612, 792}, 0, "One"}, {{842, 595}, 90, "Two"}, {{200, 300}, 270, QString()}}));
    ASSERT_TRUE(pdf);
    std::thread([&] {
        (void)pdf->renderPage(1, QSize(60, 40));
        (void)pdf->annotations(2);
    }).join();
    // Held until the questions are answered, or for 3 s when they wait for it.
    std::atomic<bool> holding{false}, answered{false}, released{false};
    std::thread holder([&] {
        tavocore::display::PdfiumAccess gate;
        holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!answered && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        released = true;
    });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(pdf->pageRotation(1), 90);
    EXPECT_EQ(pdf->pageBounds(1, DisplayDocument::Box::Crop), QRectF(0, 0, 842, 595));
    EXPECT_EQ(pdf->pageRotation(2), 270);
    EXPECT_EQ(pdf->pageSize(2), QSizeF(300, 200));
    EXPECT_FALSE(released) << "waited for the gate";
    answered = true;
    holder.join();
}

TEST(DisplayDocument, OpensFromThePageTreeWithoutParsingAnyPage) {
    auto pdf = DisplayDocument::display(fixtures::makeNestedPageTree());
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->pageCount(), 3);
    // Sizes as displayed are known at once.
    EXPECT_EQ(pdf->pageSizesRead(), 3);
    EXPECT_EQ(pdf->pageSize(0), QSizeF(500, 400));
    EXPECT_EQ(pdf->pageSize(1), QSizeF(400, 300));
    EXPECT_EQ(pdf->pageSize(2), QSizeF(100, 200));
    EXPECT_EQ(pdf->parsedPageCount(), 0);

    // Boxes and rotations, inherited ones included, as the renderer reads them.
    const struct {
        QRectF media, crop;
        int rotation;
    } expected[] = {
        {{0, 0, 400, 500}, {0, 0, 400, 500}, 90},
        {{0, 0, 400, 500}, {50, 60, 300, 400}, 270},
        {{10, 20, 200, 300}, {10, 20, 100, 200}, 0},
    };
    for (int i = 0; i < 3; ++i) {
        const auto info = pdf->pageInfo(i);
        EXPECT_EQ(info.mediaBox, expected[i].media) << i;
        EXPECT_EQ(info.cropBox, expected[i].crop) << i;
        EXPECT_EQ(info.rotation, expected[i].rotation) << i;
        // Its size as displayed follows from them.
        EXPECT_EQ(pdf->pageSize(i), i == 0 ? QSizeF(500, 400) : i == 1 ? QSizeF(400, 300) : QSizeF(100, 200)) << i;
    }

    // They agree with what PDFium reads from each loaded page.
    {
        tavocore::display::PdfiumAccess api;
        const QByteArray bytes = pdf->bytes();
        FPDF_DOCUMENT document = api->FPDF_LoadMemDocument64(const_cast<char*>(bytes.constData()), size_t(bytes.size()), nullptr);
        ASSERT_TRUE(document);
        for (int i = 0; i < 3; ++i) {
            FPDF_PAGE page = api->FPDF_LoadPage(document, i);
            FS_RECTF shown;
            ASSERT_TRUE(api->FPDF_GetPageBoundingBox(page, &shown));
            EXPECT_EQ(QRectF(QPointF(shown.left, shown.bottom), QPointF(shown.right, shown.top)).normalized(),
                      expected[i].crop)
                << i;
            EXPECT_EQ(api->FPDFPage_GetRotation(page) * 90, expected[i].rotation) << i;
            api->FPDF_ClosePage(page);
        }
        api->FPDF_CloseDocument(document);
    }

}

namespace {

// A page under /Pages node `parent` with the given entries and nothing to draw.
std::string treePage(int parent, const std::string& entries = "") {
    return "<< /Type /Page /Parent " + std::to_string(parent) + " 0 R " + entries + " >>";
}

QByteArray rawTree(std::map<int, std::string> objects) {
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    const tavotest::RawBytes bytes = tavotest::raw_pdf(objects, "/Root 1 0 R");
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

}  // namespace

// PDFium tells only a media box a page holds itself; one it inherits is read from
// the page tree, found by the tree's counts, by a walk where they lie, and ends at
// US Letter where the tree gives no box, as PDFium draws it.
TEST(DisplayDocument, ReadsTheMediaBoxAPageInherits) {
    struct Shown {
        QRectF media, crop;
        QSizeF size;
    };
    const QRectF letter(0, 0, 612, 792);
    const struct {
        const char* name;
        QByteArray pdf;
        std::vector<Shown> pages;
    } cases[] = {
        {"every page inherits from the root",
         rawTree({{2, "<< /Type /Pages /MediaBox [0 0 300 400] /Kids [5 0 R 4 0 R] /Count 3 >>"},
                  {5, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 6 0 R] /Count 2 >>"},
                  {3, treePage(5)},
                  {6, treePage(5, "/CropBox [10 10 200 300] /Rotate 90")},
                  {4, treePage(2, "/CropBox [250 350 400 500]")}}),
         {{{0, 0, 300, 400}, {0, 0, 300, 400}, {300, 400}},
          {{0, 0, 300, 400}, {10, 10, 190, 290}, {290, 190}},
          {{0, 0, 300, 400}, {250, 350, 50, 50}, {50, 50}}}},
        // Node 3 holds two pages but counts one; node 4 counts two, one of them in an
        // empty node 8, so the counts add up on the way to page 2 of the counts.
        {"counts lie",
         rawTree({{2, "<< /Type /Pages /MediaBox [0 0 500 600] /Kids [3 0 R 4 0 R] /Count 3 >>"},
                  {3, "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 100 200] /Kids [5 0 R 6 0 R] /Count 1 >>"},
                  {4, "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 300 300] /Kids [7 0 R 8 0 R] /Count 2 >>"},
                  {8, "<< /Type /Pages /Parent 4 0 R /Kids [] /Count 1 >>"},
                  {5, treePage(3)},
                  {6, treePage(3)},
                  {7, treePage(4)}}),
         {{{0, 0, 100, 200}, {0, 0, 100, 200}, {100, 200}},
          {{0, 0, 100, 200}, {0, 0, 100, 200}, {100, 200}},
          {{0, 0, 300, 300}, {0, 0, 300, 300}, {300, 300}}}},
        // A /Parent chain that loops without a box; a page's own /MediaBox that is a
        // number, or three numbers; an inherited one that is a string. The root also
        // lists itself among its kids.
        {"malformed boxes and loops",
         rawTree({{2, "<< /Type /Pages /MediaBox [0 0 300 400] /Kids [3 0 R 5 0 R 6 0 R 8 0 R 2 0 R] /Count 4 >>"},
                  {3, "<< /Type /Pages /Parent 4 0 R /Kids [7 0 R] /Count 1 >>"},
                  {4, "<< /Type /Pages /Parent 3 0 R >>"},
                  {7, treePage(3, "/CropBox [0 0 100 100]")},
                  {5, treePage(2, "/MediaBox 5 /CropBox [0 0 100 100]")},
                  {6, treePage(2, "/MediaBox [0 0 200] /CropBox [0 0 100 100]")},
                  {8, "<< /Type /Pages /Parent 2 0 R /MediaBox (none) /Kids [9 0 R] /Count 1 >>"},
                  {9, treePage(8, "/CropBox [0 0 100 100]")}}),
         std::vector<Shown>(4, Shown{letter, {0, 0, 100, 100}, {100, 100}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = DisplayDocument::display(c.pdf);
        ASSERT_TRUE(pdf);
        ASSERT_EQ(pdf->pageCount(), int(c.pages.size()));
        for (int i = 0; i < pdf->pageCount(); ++i) {
            const Shown& want = c.pages[size_t(i)];
            // As PDFium sizes the page before it is loaded, and as its boxes give it.
            EXPECT_EQ(pdf->pageSize(i), want.size) << i;
            const auto info = pdf->pageInfo(i);
            EXPECT_EQ(info.mediaBox, want.media) << i;
            EXPECT_EQ(info.cropBox, want.crop) << i;
            EXPECT_EQ(pdf->pageSize(i), want.size) << i;
        }
    }
}

// Damaged page trees (holes, loops, false counts, broken cross-references) whose
// pages hold a crop box instead of their media box: each page's is looked for in the
// tree, and with none there it is US Letter.
TEST(DisplayDocument, LooksForInheritedMediaBoxesInDamagedTrees) {
    std::vector<tavotest::DamagedPdf> files = tavotest::damaged_page_trees();
    for (auto& fuzzed : tavotest::fuzzed_page_trees()) files.push_back(std::move(fuzzed));
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // Same length, so the cross-reference offsets stay as they were.
        std::string text(file.bytes.begin(), file.bytes.end());
        for (size_t at; (at = text.find("/MediaBox [0 0 612 792]")) != std::string::npos;)
            text.replace(at, 23, "/CropBox  [0 0 300 400]");
        auto pdf = DisplayDocument::display(QByteArray(text.data(), qsizetype(text.size())));
        if (!pdf) continue;
        for (int i = 0; i < pdf->pageCount(); ++i) {
            const auto info = pdf->pageInfo(i);
            if (info.cropBox.isEmpty()) continue;  // a page PDFium could not load
            EXPECT_EQ(info.mediaBox, QRectF(0, 0, 612, 792)) << i;
        }
    }
}

// The page tree is opened on a worker once a loaded page is found to inherit its
// media box, so that the thread that asks for the box later (the main one) does not
// wait for it; a document whose pages hold their own never opens it.
TEST(DisplayDocument, OpensThePageTreeInTheBackgroundOnlyOnceAPageInheritsItsMediaBox) {
    const struct {
        const char* name;
        QByteArray pdf;
        bool inherits;
    } cases[] = {
        {"inherited", rawTree({{2, "<< /Type /Pages /MediaBox [0 0 300 400] /Kids [3 0 R] /Count 1 >>"},
                               {3, treePage(2, "/CropBox [0 0 100 100]")}}),
         true},
        {"its own", rawTree({{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}, {3, treePage(2, "/MediaBox [0 0 300 400]")}}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pdf = DisplayDocument::display(c.pdf);
        ASSERT_TRUE(pdf);
        EXPECT_FALSE(pdf->pageTreeOpened());
        // Loading the page (as showing it does) reads its crop box and rotation.
        EXPECT_EQ(pdf->pageRotation(0), 0);
        EXPECT_EQ(QTest::qWaitFor([&] { return pdf->pageTreeOpened(); }, 500), c.inherits);
        EXPECT_EQ(pdf->pageBounds(0, DisplayDocument::Box::Media), QRectF(0, 0, 300, 400));
    }
}

// Pages shown (crop box and rotation read) but whose inherited media boxes were not
// asked for yet still compare by their media boxes.
TEST(DisplayDocument, SameLayoutReadsInheritedMediaBoxes) {
    auto tree = [](const char* media) {
        return rawTree({{2, std::string("<< /Type /Pages /MediaBox ") + media + " /Kids [3 0 R] /Count 1 >>"},
                        {3, treePage(2, "/CropBox [0 0 100 100]")}});
    };
    auto a = DisplayDocument::display(tree("[0 0 300 400]"));
    auto b = DisplayDocument::display(tree("[0 0 400 300]"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pageBounds(0, DisplayDocument::Box::Crop), b->pageBounds(0, DisplayDocument::Box::Crop));
    EXPECT_TRUE(DisplayDocument::sameLayout(a.get(), b.get(), DisplayDocument::Box::Crop));
    EXPECT_FALSE(DisplayDocument::sameLayout(a.get(), b.get(), DisplayDocument::Box::Media));
    EXPECT_EQ(b->pageBounds(0, DisplayDocument::Box::Media), QRectF(0, 0, 400, 300));
}

// A long document's first pages are sized at once; the others stand in at the first
// page's size until the background reading gives their own, without parsing a page.
TEST(DisplayDocument, ReadsTheSizesOfALongDocumentInTheBackground) {
    const int count = DisplayDocument::kSizesReadAtOnce + 300;
    std::vector<fixtures::PageSpec> specs(size_t(count), fixtures::PageSpec{{612, 792}, 0, QString()});
    specs.back() = {{842, 595}, 0, QString()};
    specs[size_t(count) - 2] = {{612, 792}, 90, QString()};
    auto pdf = DisplayDocument::display(fixtures::makePdf(specs));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->pageCount(), count);
    {
        // Holding the gate keeps the background reading from going on meanwhile.
        tavocore::display::PdfiumAccess gate;
        const QSizeF last = pdf->pageSize(count - 1);
        const int read = pdf->pageSizesRead();
        EXPECT_GE(read, DisplayDocument::kSizesReadAtOnce);
        // Sizes are read in page order: while some are missing, the last page's is.
        if (read < count) EXPECT_EQ(last, QSizeF(612, 792));
        EXPECT_EQ(pdf->pageSize(0), QSizeF(612, 792));
    }
    pdf->waitForPageSizes();
    EXPECT_EQ(pdf->pageSizesRead(), count);
    EXPECT_EQ(pdf->pageSize(count - 1), QSizeF(842, 595));
    EXPECT_EQ(pdf->pageSize(count - 2), QSizeF(792, 612));
    EXPECT_EQ(pdf->pageSize(count - 3), QSizeF(612, 792));
    EXPECT_EQ(pdf->parsedPageCount(), 0);
}

// A document read for a few of its pages (the look for scanned pages) reads no sizes
// ahead: a page drawn small reads its own.
TEST(DisplayDocument, ReadsNoLaterSizesAheadWhenAskedNotTo) {
    const int count = DisplayDocument::kSizesReadAtOnce + 300;
    std::vector<fixtures::PageSpec> specs(size_t(count), fixtures::PageSpec{{612, 792}, 0, QString()});
    specs.back() = {{842, 595}, 0, QString()};
    const auto pdf = DisplayDocument::display(fixtures::makePdf(specs), DisplayDocument::LaterSizes::whenAsked);
    ASSERT_TRUE(pdf);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pdf->pageSizesRead(), DisplayDocument::kSizesReadAtOnce);
    EXPECT_EQ(pdf->thumbnail(count - 1, QSize(100, 100)).size(), QSize(100, 71));
    EXPECT_EQ(pdf->pageSizesRead(), DisplayDocument::kSizesReadAtOnce + 1);
}

// An edit landing needs every size of its new version. The reading in the background
// yields to everybody, so while two others take the gate in turn (a search and a
// drawing, say) it never goes on: the edit must not wait for it.
TEST(DisplayDocument, EverySizeIsThereForWhoeverNeedsItWhileOthersKeepTheGateBusy) {
    const int count = DisplayDocument::kSizesReadAtOnce + 2000;
    std::vector<fixtures::PageSpec> specs(size_t(count), fixtures::PageSpec{{612, 792}, 0, QString()});
    specs.back() = {{842, 595}, 0, QString()};
    const QByteArray bytes = fixtures::makePdf(specs);
    std::atomic<bool> stop{false}, gaveUp{false};
    auto busy = [&] {
        const auto start = std::chrono::steady_clock::now();
        while (!stop) {
            tavocore::display::PdfiumAccess gate;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
                gaveUp = true;
                return;
            }
        }
    };
    std::thread first, second;
    {
        // Both queue before the document exists, so one of them always waits.
        tavocore::display::PdfiumAccess gate;
        first = std::thread(busy);
        second = std::thread(busy);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto pdf = DisplayDocument::display(bytes);
    if (pdf) pdf->waitForPageSizes();
    const bool late = gaveUp;
    stop = true;
    first.join();
    second.join();
    ASSERT_TRUE(pdf);
    EXPECT_FALSE(late) << "the sizes came only once the others stopped";
    EXPECT_EQ(pdf->pageSizesRead(), count);
    EXPECT_EQ(pdf->pageSize(count - 1), QSizeF(842, 595));
}

TEST(DisplayDocument, LetsGoOfParsedPagesBeyondItsBound) {
    const int count = DisplayDocument::kParsedPagesKept + 6;
    auto pdf = DisplayDocument::display(fixtures::makePdf(count));
    ASSERT_TRUE(pdf);
    const QImage first = pdf->renderPage(0, QSize(61, 79));
    for (int i = 1; i < count; ++i) ASSERT_FALSE(pdf->renderPage(i, QSize(61, 79)).isNull()) << i;
    EXPECT_EQ(pdf->reopenCount(), 1);
    EXPECT_LE(pdf->parsedPageCount(), DisplayDocument::kParsedPagesKept);
    // Opened afresh, it draws and reads as before.
    EXPECT_EQ(pdf->renderPage(0, QSize(61, 79)), first);
    EXPECT_EQ(DisplayDocument::plainText(pdf->pageText(count - 1)), QStringLiteral("Page %1").arg(count));
    EXPECT_EQ(pdf->pageLabel(count - 1), QString::number(count));
}

TEST(DisplayDocument, DrawsFilledFormFieldsOnPagesAndThumbnails) {
    auto pdf = DisplayDocument::display(fixtures::makeFilledForm());
    ASSERT_TRUE(pdf);
    // The text field's value and the ticked box, each a 40 pt black square.
    const QImage page = pdf->renderPage(0, QSize(612, 792));
    EXPECT_GT(darkPixels(page.copy(100, 792 - 640, 40, 40)), 1400);
    EXPECT_GT(darkPixels(page.copy(100, 792 - 440, 40, 40)), 1400);
    EXPECT_LT(darkPixels(page), 2 * 1600 + 400);
    const QImage thumbnail = pdf->thumbnail(0, QSize(306, 396));
    EXPECT_GT(darkPixels(thumbnail.copy(50, (792 - 640) / 2, 20, 20)), 300);
    EXPECT_GT(darkPixels(thumbnail.copy(50, (792 - 440) / 2, 20, 20)), 300);
}

TEST(DisplayDocument, RefusesBytesThatAreNoPdf) {
    EXPECT_FALSE(DisplayDocument::display(QByteArray()));
    EXPECT_FALSE(DisplayDocument::display(QByteArray("%PDF-1.7 nothing else")));
    EXPECT_FALSE(DisplayDocument::display(QByteArray("hello")));
}

TEST(DisplayDocument, FileThatNeedsAPasswordParsesLocked) {
    const QByteArray locked = fixtures::encrypt(fixtures::makePdf(2), "open", "owner", PDFPermissions::all());
    auto pdf = DisplayDocument::display(locked);
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(pdf->isLocked());
    EXPECT_TRUE(pdf->isEncrypted());
    EXPECT_EQ(pdf->pageCount(), 0);

    auto restricted = DisplayDocument::display(fixtures::encrypt(fixtures::makePdf(2), "", "owner", {}));
    ASSERT_TRUE(restricted);
    EXPECT_FALSE(restricted->isLocked());
    EXPECT_TRUE(restricted->isEncrypted());
    EXPECT_EQ(restricted->pageCount(), 2);
}

TEST(DisplayDocument, ReadsTextWithCharacterBoxesInPageSpace) {
    auto pdf = DisplayDocument::display(fixtures::makePdf({{{612, 792}, 0, "Hello"}}));
    ASSERT_TRUE(pdf);
    const auto chars = pdf->pageText(0);
    EXPECT_EQ(DisplayDocument::plainText(chars), "Hello");
    ASSERT_EQ(chars.size(), 5u);
    // The text sits on the baseline y = 700, starting at x = 72.
    EXPECT_NEAR(chars[0].box.left(), 72, 2);
    EXPECT_GT(chars[0].box.top(), 690);  // lower edge, y up
    EXPECT_LT(chars[0].box.bottom(), 725);
    EXPECT_LT(chars[0].box.right(), chars[1].box.right());
}

TEST(DisplayDocument, RendersWithThePageRotationApplied) {
    auto pdf = DisplayDocument::display(
        fixtures::makePdf({{{612, 792}, 0, "Hello"}, {{612, 792}, 90, "Hello"}}));
    ASSERT_TRUE(pdf);
    const QImage upright = pdf->renderPage(0, QSize(306, 396));
    ASSERT_EQ(upright.size(), QSize(306, 396));
    EXPECT_GT(darkPixels(upright), 20);
    // The text near the top left lands in the top half of the upright page.
    EXPECT_GT(darkPixels(upright.copy(0, 0, 306, 198)), 20);
    EXPECT_EQ(darkPixels(upright.copy(0, 198, 306, 198)), 0);

    // Turned clockwise, the top edge becomes the right edge.
    const QImage turned = pdf->thumbnail(1, QSize(396, 396));
    ASSERT_EQ(turned.size(), QSize(396, 306));
    EXPECT_GT(darkPixels(turned.copy(198, 0, 198, 306)), 20);
    EXPECT_EQ(darkPixels(turned.copy(0, 0, 198, 306)), 0);
}

TEST(DisplayDocument, RendersFromSeveralThreadsThroughTheGate) {
    auto pdf = DisplayDocument::display(fixtures::makePdf(4));
    ASSERT_TRUE(pdf);
    std::vector<std::thread> threads;
    std::vector<int> dark(4, 0);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { dark[size_t(i)] = darkPixels(pdf->renderPage(i, QSize(153, 198))); });
    for (auto& t : threads) t.join();
    for (int d : dark) EXPECT_GT(d, 5);
}

TEST(DisplayDocument, SameLayoutComparesCountRotationAndBoxes) {
    auto a = DisplayDocument::display(fixtures::makePdf({{{612, 792}, 0, "A"}, {{612, 792}, 0, "B"}}));
    auto b = DisplayDocument::display(fixtures::makePdf({{{612, 792}, 0, "other"}, {{612, 792}, 0, QString()}}));
    auto rotated = DisplayDocument::display(fixtures::makePdf({{{612, 792}, 0, "A"}, {{612, 792}, 90, "B"}}));
    auto resized = DisplayDocument::display(fixtures::makePdf({{{612, 792}, 0, "A"}, {{595, 842}, 0, "B"}}));
    auto shorter = DisplayDocument::display(fixtures::makePdf(1));
    const auto crop = DisplayDocument::Box::Crop;
    EXPECT_TRUE(DisplayDocument::sameLayout(a.get(), b.get(), crop));
    EXPECT_FALSE(DisplayDocument::sameLayout(a.get(), rotated.get(), crop));
    EXPECT_FALSE(DisplayDocument::sameLayout(a.get(), resized.get(), crop));
    EXPECT_FALSE(DisplayDocument::sameLayout(a.get(), shorter.get(), crop));
}

TEST(PageMapping, TurnsPageCornersIntoViewCornersForEveryRotation) {
    // A 100 x 200 pt page whose box starts at (10, 20), at scale 2.
    const QRectF box(10, 20, 100, 200);
    const QPointF topLeft(10, 220);  // page space: y up
    struct Case {
        int rotation;
        QSizeF size;
        QPointF topLeftInView;
    } cases[] = {
        {0, {200, 400}, {0, 0}},
        {90, {400, 200}, {400, 0}},
        {180, {200, 400}, {200, 400}},
        {270, {400, 200}, {0, 200}},
        {-90, {400, 200}, {0, 200}},
    };
    for (const Case& c : cases) {
        PageMapping mapping(box, c.rotation, 2.0);
        EXPECT_EQ(mapping.viewSize(), c.size) << c.rotation;
        EXPECT_EQ(mapping.toView(topLeft), c.topLeftInView) << c.rotation;
        const QPointF inside(42.5, 77.25);
        const QPointF back = mapping.toPage(mapping.toView(inside));
        EXPECT_NEAR(back.x(), inside.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(back.y(), inside.y(), 1e-9) << c.rotation;
        EXPECT_EQ(mapping.toView(box), QRectF(QPointF(0, 0), c.size)) << c.rotation;
    }
}

// What an insertion will add is known as it is asked for, without PDFium's gate: the
// page tree's count is the one PDFium finds, also in trees whose counts are wrong.
TEST(DisplayDocument, CountsPagesAsPdfiumDoesWithoutIt) {
    std::vector<tavotest::DamagedPdf> files = tavotest::damaged_page_trees();
    for (auto& fuzzed : tavotest::fuzzed_page_trees()) files.push_back(std::move(fuzzed));
    const QByteArray made[] = {fixtures::makePdf(3), fixtures::makeNestedPageTree()};
    for (const QByteArray& bytes : made) files.push_back({"made", {bytes.begin(), bytes.end()}, {}});
    int counted = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const QByteArray bytes(reinterpret_cast<const char*>(file.bytes.data()), qsizetype(file.bytes.size()));
        auto pdf = DisplayDocument::display(bytes);
        const std::optional<int> count = PageTree::pageCount(bytes);
        if (!pdf || !count) continue;
        EXPECT_EQ(*count, pdf->pageCount());
        ++counted;
    }
    EXPECT_GT(counted, 2);
    EXPECT_EQ(PageTree::pageCount("not a PDF"), std::nullopt);
}
