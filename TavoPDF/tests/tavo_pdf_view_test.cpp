#include "session/DocumentViewModel.hpp"
#include "display/TavoPDFView.hpp"
#include "shell/DocumentView.hpp"
#include "support/app_fixtures.hpp"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::shared_ptr<DisplayDocument> pages(int count, int rotationOfFirst = 0) {
    std::vector<fixtures::PageSpec> specs;
    for (int i = 0; i < count; ++i) specs.push_back({{612, 792}, i == 0 ? rotationOfFirst : 0, QString("Page %1").arg(i + 1)});
    return DisplayDocument::display(fixtures::makePdf(specs));
}

struct ViewFixture {
    TavoPDFView view;
    ViewFixture() {
        view.resize(500, 400);
        view.show();
    }
};

}  // namespace

TEST(TavoPDFView, FirstDocumentFitsTheWidthFromTheTop) {
    ViewFixture f;
    f.view.setDocument(pages(3));
    EXPECT_TRUE(f.view.autoScales());
    EXPECT_NEAR(f.view.scaleFactor(), f.view.scaleFactorForSizeToFit(), 1e-9);
    EXPECT_EQ(f.view.currentPageIndex(), 0);
    EXPECT_EQ(f.view.scrollOffset(), QPoint(0, 0));
}

TEST(TavoPDFView, GoToPageShowsThePageAndIgnoresIndicesOutside) {
    ViewFixture f;
    f.view.setDocument(pages(5));
    QSignalSpy changed(&f.view, &TavoPDFView::currentPageChanged);
    f.view.goToPage(3);
    EXPECT_EQ(f.view.currentPageIndex(), 3);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_NEAR(f.view.pageRect(3).top(), 4, 1.0);
    f.view.goToPage(-1);
    f.view.goToPage(5);
    EXPECT_EQ(f.view.currentPageIndex(), 3);
}

TEST(TavoPDFView, NewVersionWithTheSameLayoutKeepsScrollAndFixedZoom) {
    ViewFixture f;
    f.view.setDocument(pages(5));
    f.view.setScaleFactor(1.5);
    f.view.restoreScrollOffset(QPoint(37, 1234));
    const QPoint offset = f.view.scrollOffset();
    f.view.replaceDocument(pages(5));
    EXPECT_FALSE(f.view.autoScales());
    EXPECT_DOUBLE_EQ(f.view.scaleFactor(), 1.5);
    EXPECT_EQ(f.view.scrollOffset(), offset);
}

TEST(TavoPDFView, FittingViewStaysFitting) {
    ViewFixture f;
    f.view.setDocument(pages(2));
    f.view.replaceDocument(DisplayDocument::display(fixtures::makePdf({{{842, 595}, 0, "A"}, {{842, 595}, 0, "B"}})));
    EXPECT_TRUE(f.view.autoScales());
    EXPECT_NEAR(f.view.scaleFactor(), f.view.scaleFactorForSizeToFit(), 1e-9);
}

TEST(TavoPDFView, ChangedLayoutShowsTheCurrentPageOrTheLastOne) {
    ViewFixture f;
    f.view.setDocument(pages(5));
    f.view.goToPage(3);
    f.view.replaceDocument(pages(5, 90));  // the first page turned
    EXPECT_EQ(f.view.currentPageIndex(), 3);
    EXPECT_NEAR(f.view.pageRect(3).top(), 4, 1.0);
    f.view.replaceDocument(pages(2));  // shorter
    EXPECT_EQ(f.view.currentPageIndex(), 1);
}

TEST(TavoPDFView, ZoomKeepsThePointAtTheCentreOrUnderThePointer) {
    ViewFixture f;
    f.view.setDocument(pages(4));
    f.view.setScaleFactor(1.0);
    f.view.restoreScrollOffset(QPoint(40, 1500));
    const QPointF centre = QRectF(f.view.viewport()->rect()).center();
    // Zooms, then says where the page point that was at `at` is now.
    auto after = [&](const QPointF& at, const std::function<void()>& zoom) {
        const int page = f.view.pageAt(at);
        EXPECT_GE(page, 0);
        const QPointF point = f.view.viewportToPage(page, at);
        zoom();
        return f.view.mapping(page).toView(point) + f.view.pageRect(page).topLeft();
    };
    for (const auto& [what, zoom] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"in", [&] { f.view.zoomIn(); }}, {"out", [&] { f.view.zoomOut(); }}}) {
        const QPointF now = after(centre, zoom);
        EXPECT_NEAR(now.x(), centre.x(), 1.0) << what;
        EXPECT_NEAR(now.y(), centre.y(), 1.0) << what;
    }
    const QPointF pointer(120, 90);
    const QPointF underPointer = after(pointer, [&] {
        QWheelEvent wheel(pointer, f.view.viewport()->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.viewport(), &wheel);
    });
    EXPECT_GT(f.view.scaleFactor(), 1.2);
    EXPECT_NEAR(underPointer.x(), pointer.x(), 1.0);
    EXPECT_NEAR(underPointer.y(), pointer.y(), 1.0);
    // Fitting leaves nothing to scroll sideways; the height stays where it was.
    EXPECT_NEAR(after(centre, [&] { f.view.setAutoScales(true); }).y(), centre.y(), 1.0);
}

TEST(TavoPDFView, MapsBetweenViewportAndPageSpace) {
    ViewFixture f;
    f.view.setDocument(pages(2));
    f.view.setScaleFactor(0.5);
    f.view.goToPage(1);
    const QRectF page = f.view.pageRect(1);
    // The page's top left corner is (0, 792) in page space.
    const QPointF corner = f.view.viewportToPage(1, page.topLeft());
    EXPECT_NEAR(corner.x(), 0, 1e-6);
    EXPECT_NEAR(corner.y(), 792, 1e-6);
    EXPECT_EQ(f.view.pageAt(page.center()), 1);
    EXPECT_EQ(f.view.pageAt(QPointF(1, page.top() - 2)), -1);
    const QRectF text = f.view.pageToViewport(1, QRectF(72, 700, 100, 24));
    EXPECT_NEAR(text.left(), page.left() + 36, 1e-6);
    EXPECT_NEAR(text.top(), page.top() + (792 - 724) * 0.5, 1e-6);
}

TEST(TavoPDFView, RendersVisiblePagesInTheBackgroundWithinTheCacheBound) {
    ViewFixture f;
    f.view.setCacheLimit(8 * 1024 * 1024);
    f.view.setDocument(pages(40));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.view.isPageRendered(0); }, 5000));
    for (int page = 0; page < 40; page += 3) {
        f.view.goToPage(page);
        QTest::qWaitFor([&] { return f.view.isPageRendered(page); }, 5000);
        EXPECT_LE(f.view.cachedBytes(), f.view.cacheLimit());
    }
    EXPECT_TRUE(f.view.isPageRendered(39));
}

TEST(TavoPDFView, SessionModelFollowsTheViewAndKeepsSelectionsThatStillExist) {
    fixtures::FakeEngine engine;
    auto document = PDFFileDocument::read(fixtures::makePdf(5));
    EditHistory undo;
    DocumentViewModel model;
    model.passwords = std::make_shared<MemoryPasswords>();
    model.attach(document.get(), &undo, QString());
    ViewFixture f;
    f.view.setDocument(document->pdf());
    DocumentView::wirePageView(f.view, model);

    // Scrolling moves the current page; a selection of fewer than two pages follows
    // it, one of more stays as it was made.
    f.view.goToPage(2);
    EXPECT_EQ(model.currentPageIndex(), 2);
    EXPECT_EQ(model.selectedPages(), std::set<int>{2});
    model.setSelectedPages({1, 2, 4});
    f.view.goToPage(3);
    EXPECT_EQ(model.selectedPages(), (std::set<int>{1, 2, 4}));

    // A shorter version drops the selected pages past its end; the page the view
    // shows of it is the model's before the version is announced as shown.
    int pageWhenDisplayed = -1;
    QObject::connect(&model, &DocumentViewModel::displayed, [&] { pageWhenDisplayed = model.currentPageIndex(); });
    model.edit("Delete Pages", DocumentViewModel::EditKind::Pages,
               [](const QByteArray& pdf) { return CoreBridge::engine().deletePages(pdf, {3, 4}); });
    fixtures::landEdits();
    EXPECT_EQ(model.pageCount(), 3);
    EXPECT_EQ(model.selectedPages(), (std::set<int>{1, 2}));
    EXPECT_EQ(f.view.document(), document->pdf());
    EXPECT_EQ(model.shownDocument(), document->pdf().get());
    EXPECT_EQ(f.view.currentPageIndex(), 2);
    EXPECT_EQ(pageWhenDisplayed, 2);

    // Going to a page turns the view and sets the model's page at once.
    model.goToPage(0);
    EXPECT_EQ(f.view.currentPageIndex(), 0);
    EXPECT_EQ(model.currentPageIndex(), 0);

    // Undo brings the old version back into the view.
    undo.undo();
    fixtures::landEdits();
    EXPECT_EQ(f.view.document()->pageCount(), 5);
    EXPECT_EQ(model.pageCount(), 5);
}

// A long document is laid out at once with the first page's size standing in for
// sizes not read yet; the layout takes in each page's own size as it arrives, what
// is at the top of the view staying there.
TEST(TavoPDFView, LayoutIsRefinedAsPageSizesArrive) {
    const int count = DisplayDocument::kSizesReadAtOnce + 400;
    std::vector<fixtures::PageSpec> specs(size_t(count), fixtures::PageSpec{{612, 792}, 0, QString()});
    specs.back() = {{1224, 396}, 0, QString()};  // twice as wide: fitting the width changes the scale
    ViewFixture f;
    auto pdf = DisplayDocument::display(fixtures::makePdf(specs));
    f.view.setDocument(pdf);
    f.view.goToPage(5);
    const QRectF fifth = f.view.pageRect(5);
    auto lastIsWide = [&] {
        const QRectF last = f.view.pageRect(count - 1);
        return std::abs(last.width() / last.height() - 1224.0 / 396.0) < 0.01;
    };
    ASSERT_TRUE(QTest::qWaitFor(lastIsWide, 10000));
    EXPECT_EQ(pdf->pageSizesRead(), count);
    EXPECT_TRUE(f.view.autoScales());
    EXPECT_NEAR(f.view.scaleFactor(), f.view.scaleFactorForSizeToFit(), 1e-9);
    EXPECT_NEAR(f.view.pageRect(count - 1).width(), 2 * f.view.pageRect(0).width(), 1.0);
    // The page at the top stayed there, its top where it was.
    EXPECT_EQ(f.view.currentPageIndex(), 5);
    EXPECT_NEAR(f.view.pageRect(5).top(), fifth.top(), 4.0);
}
