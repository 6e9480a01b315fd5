// The compose model over the real engine, the preview's gesture geometry, and
// dropped files.
#include "compose/ComposeEngine.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ComposePreview.hpp"
#include "compose/ComposeView.hpp"
#include "display/DisplayDocument.hpp"
#include "support/app_fixtures.hpp"
#include "ui/BusyBar.hpp"
#include "window/DropUtil.hpp"

#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

// A model holding a three-page and a one-page file of text.
struct Composing {
    // Declared before the model, so it is destroyed after it and the files outlast the sources
    // that name them.
    QTemporaryDir dir;
    ComposeModel model;
    Composing() {
        // Must come before the files are added: from here on each change is laid out and rendered
        // by the time the setter returns, and the tests can check results without waiting.
        model.setRunsInBackground(false);
        model.add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"})),
                   fixtures::writtenFile(dir.path(), "one.pdf", fixtures::makeInkedPdf({"Only"}))});
    }
};

}  // namespace

TEST(ComposeModel, AddsEveryPageOfEachFileInOrder) {
    Composing c;
    const auto& sources = c.model.sources();
    ASSERT_EQ(sources.size(), 4u);
    std::vector<qint64> pages;
    // A set, so that two sources sharing an id would make it smaller than the list.
    std::set<QUuid> ids;
    for (const ComposeSource& source : sources) {
        pages.push_back(source.pageIndex);
        ids.insert(source.id);
    }
    // Page indexes begin again at 0 for the second file.
    EXPECT_EQ(pages, (std::vector<qint64>{0, 1, 2, 0}));
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_TRUE(sources[3].url.endsWith("one.pdf"));
    ASSERT_TRUE(c.model.composed());
    EXPECT_FALSE(c.model.preview().isNull());
    EXPECT_FALSE(c.model.errorMessage());

    // Files that don't open add nothing, yet the layout is done again once.
    const int before = c.model.layoutCount();
    // Both files fail in one call, yet only one layout follows: it is counted per call, not per
    // file.
    c.model.add({fixtures::writtenFile(c.dir.path(), "broken.pdf", "not a pdf"), c.dir.filePath("missing.pdf")});
    EXPECT_EQ(c.model.sources().size(), 4u);
    EXPECT_EQ(c.model.layoutCount(), before + 1);
}

TEST(ComposeModel, WithoutSourcesNothingIsComposed) {
    Composing c;
    c.model.setSources({});
    EXPECT_TRUE(c.model.pages().empty());
    EXPECT_FALSE(c.model.composed());
    EXPECT_FALSE(c.model.composedData());
    EXPECT_TRUE(c.model.preview().isNull());
    // An empty list is a normal state, not a failure.
    EXPECT_FALSE(c.model.errorMessage());
    const int before = c.model.layoutCount();
    c.model.setGap(12);
    EXPECT_EQ(c.model.layoutCount(), before);  // no engine call without sources
}

TEST(ComposeModel, HandPlacementsLastUntilTheNextLayout) {
    Composing c;
    c.model.setLayout(LayoutMode::grid);
    ASSERT_FALSE(c.model.pages().empty());
    // A copy, since moving a piece changes the model's own pages and the comparison below needs
    // the old ones.
    const std::vector<ComposedPiece> automatic = c.model.pages()[0];
    ASSERT_GE(automatic.size(), 2u);
    const ComposedPiece first = automatic[0];
    const QRectF target(10, 20, first.target.width() / 2, first.target.height() / 2);
    // The placement is kept under the piece's slot and given in sheet points. Half the size shows
    // that a placement can scale as well as move.
    c.model.setMoved(first.slot, target);
    const auto& moved = c.model.pages()[0];
    EXPECT_EQ(moved[0].target, target);
    // Only the target changes; the part of the source that is shown and the slot stay the same.
    EXPECT_EQ(moved[0].crop, first.crop);
    EXPECT_EQ(moved[0].slot, first.slot);
    EXPECT_EQ(moved[1], automatic[1]);  // only that piece moved
    ASSERT_TRUE(c.model.composed());

    c.model.setLandscape(true);  // any option change lays out afresh
    // Slots are dealt out by a layout, so placements made for the previous one are dropped with
    // it.
    EXPECT_TRUE(c.model.moved().empty());
}

TEST(ComposeModel, ARefusedRenderingKeepsThePieces) {
    Composing c;
    const auto pieces = c.model.pages();
    // The width of 0 is refused when the sheet is rendered, not when it is laid out. That is why
    // the pieces stay while the preview and the composed data go.
    c.model.setMoved(pieces[0][0].slot, QRectF(10, 10, 0, 50));
    ASSERT_TRUE(c.model.errorMessage());
    EXPECT_EQ(*c.model.errorMessage(), "A piece has no source or no size.");
    EXPECT_EQ(c.model.pages().size(), pieces.size());
    EXPECT_FALSE(c.model.composed());
    EXPECT_FALSE(c.model.composedData());
    EXPECT_TRUE(c.model.preview().isNull());
    // Dropping the placement renders the automatic pieces again, which also clears the error.
    c.model.resetMoved();
    EXPECT_FALSE(c.model.errorMessage());
    EXPECT_TRUE(c.model.composed());
}

TEST(ComposeModel, ALayoutWithoutRoomEmptiesTheSheets) {
    Composing c;
    // 400 points on each side make 800, more than a Letter sheet has in either direction. Here the
    // layout itself fails, so no pieces are left, unlike with a refused rendering.
    c.model.setMargin(400);
    ASSERT_TRUE(c.model.errorMessage());
    EXPECT_TRUE(c.model.pages().empty());
    EXPECT_FALSE(c.model.composed());
    EXPECT_TRUE(c.model.preview().isNull());
}

TEST(ComposeModel, ThePreviewIndexFollowsTheSheets) {
    Composing c;
    c.model.setLayout(LayoutMode::grid);
    // One column and one row put each of the four pages on a sheet of its own, so index 3 is the
    // last sheet.
    c.model.setColumns(1);
    c.model.setRows(1);
    ASSERT_EQ(c.model.composedPageCount(), 4);
    c.model.setPreviewPageIndex(3);
    EXPECT_FALSE(c.model.preview().isNull());
    c.model.setColumns(2);  // two sheets now
    // Four pages at two to a sheet leave two sheets, so index 3 is brought back to the last one,
    // 1.
    EXPECT_EQ(c.model.previewPageIndex(), 1);
    // No sheets at all: a rendering the engine refuses brings it to 0.
    c.model.setMargin(400);
    c.model.resetMoved();
    ASSERT_TRUE(c.model.errorMessage());
    EXPECT_EQ(c.model.previewPageIndex(), 0);
    EXPECT_TRUE(c.model.preview().isNull());
}

// The engine's layout held until let go (ten seconds at most), then run; put back
// when it goes.
struct HeldLayout {
    // Copied before the constructor replaces the layout function; the destructor puts this copy
    // back.
    CoreBridge::ComposeEngine saved = CoreBridge::composeEngine();
    std::promise<void> release;
    // Initialised from the promise above, so the two must stay in this order. A shared future can
    // be copied into the replaced function and waited on by several calls.
    std::shared_future<void> released = release.get_future().share();
    // Shared with the function rather than owned by this struct alone, because a call on another
    // thread may still be counting after the struct has gone.
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
    HeldLayout() {
        // Everything is captured by value, so the function never refers to this struct and can
        // outlive it.
        CoreBridge::composeEngine().composeLayout = [real = saved.composeLayout, released = released,
                                                     started = started, finished = finished](
                                                        const std::vector<ComposeSource>& sources,
                                                        const CoreBridge::ComposeOptions& options) {
            // Counted before the wait, so a test can tell that a call is being held; the other
            // counter goes up only once the real layout is done.
            ++*started;
            // The limit keeps a test that fails early, or never lets go, from hanging the whole
            // run.
            released.wait_for(std::chrono::seconds(10));
            auto sheets = real(sources, options);
            ++*finished;
            return sheets;
        };
    }
    ~HeldLayout() {
        // First lets a waiting call go on, then restores the engine.
        letGo();
        CoreBridge::composeEngine() = saved;
    }
    void letGo() {
        // A promise can be fulfilled only once and throws the second time. Checking first lets a
        // test call this and the destructor call it again.
        if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) release.set_value();
    }
};

TEST(ComposeModel, ALongLayoutSaysSoAndStoppingDropsItsResult) {
    QTemporaryDir dir;
    // Left running in the background, unlike the model in Composing, because this test is about
    // what can be seen while a layout runs.
    ComposeModel model;
    model.add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}))});
    model.setLayout(LayoutMode::grid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
    ASSERT_EQ(model.composedPageCount(), 1);
    // A copy of the bytes on show, to prove later that the stopped layout didn't replace them.
    const QByteArray shown = *model.composedData();
    const std::vector<ComposeSource> before = model.sources();

    // Forty more pages, as "Add Open Document" brings them, laid out by a long call.
    HeldLayout held;
    std::vector<ComposeSource> more = before;
    ComposeSource first;
    const QByteArray longPdf = fixtures::makeInkedPdf(QStringList(40, "Page"));
    first.document = DisplayDocument::display(longPdf);
    first.url = first.fileURL = fixtures::writtenFile(dir.path(), "long.pdf", longPdf);
    // everyPage turns the one source into forty, one for each page, giving 43 together with the
    // three already there.
    for (ComposeSource& page : first.everyPage()) more.push_back(page);
    model.setSources(more);
    // The layout starts on another thread; waiting for the count makes sure it is really inside
    // the held call before it is stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *held.started == 1; }, 5000));
    EXPECT_TRUE(model.working());
    EXPECT_TRUE(model.layingOut());
    EXPECT_EQ(ComposeView::progressText(model), "Laying out the pages…");

    // Stopped: at once the pages and options whose results are shown.
    model.stop();
    // Stopping doesn't wait for the held call: the model is at rest although the engine is still
    // busy.
    EXPECT_FALSE(model.working());
    EXPECT_FALSE(model.layingOut());
    EXPECT_EQ(ComposeView::progressText(model), "");
    EXPECT_EQ(model.sources().size(), before.size());
    EXPECT_EQ(model.layout(), LayoutMode::grid);

    // The call ends later; what it gives is not taken.
    held.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return *held.finished == 1; }, 20000));
    // The late result would reach the model through the event loop, so the loop runs a little
    // longer to give it the chance to do harm.
    QTest::qWait(200);
    EXPECT_EQ(model.sources().size(), before.size());
    EXPECT_EQ(model.composedPageCount(), 1);
    EXPECT_EQ(*model.composedData(), shown);
    // Still one call: going back to the earlier pages uses the results already there and lays out
    // nothing.
    EXPECT_EQ(*held.started, 1);

    // The next change lays out and is taken.
    model.setSources(more);
    // The hold has been let go, so the wait inside the replaced function ends at once from now on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, 20000));
    EXPECT_EQ(model.sources().size(), more.size());
    // Five sheets hold 40 pieces and the sixth the remaining 3.
    EXPECT_EQ(model.composedPageCount(), 6);  // 43 pieces, 8 to a sheet
}

namespace {

// The share of the bar's middle row drawn in a strong colour (the moving piece);
// the groove around it is grey.
double colouredShare(const QImage& bar) {
    int coloured = 0;
    // Grey has a saturation of 0 on a scale up to 255, so the threshold passes over the groove and
    // soft edges and counts only the strong colour.
    for (int x = 0; x < bar.width(); ++x)
        if (QColor(bar.pixel(x, bar.height() / 2)).hsvSaturation() > 80) ++coloured;
    // An empty image has a width of 0; dividing by at least 1 gives a share of 0 instead.
    return double(coloured) / std::max(bar.width(), 1);
}

}  // namespace

TEST(ComposeView, TheBusyBarOfALongLayoutMovesAndIsNeverFull) {
    QTemporaryDir dir;
    ComposeView view({}, {}, std::nullopt);
    view.model().add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}))});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 20000));
    // At rest the bar is hidden, so its showing below is due to the held layout alone.
    EXPECT_FALSE(view.busyBar()->isVisible());

    HeldLayout held;
    // Any change of an option starts a layout; the gap is simply one that keeps the pages.
    view.model().setGap(12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *held.started == 1; }, 5000));
    ASSERT_TRUE(view.busyBar()->isVisible());
    EXPECT_EQ(view.progressLabel()->text(), "Laying out the pages…");
    // No count to show: a busy indicator to assistive tools, a piece that moves on screen.
    EXPECT_EQ(view.busyBar()->minimum(), 0);
    EXPECT_EQ(view.busyBar()->maximum(), 0);
    std::vector<QImage> frames;
    // Grabbed 150 ms apart with the event loop running, so an animation has time to move on
    // between frames.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(150);
        frames.push_back(view.busyBar()->grab().toImage());
    }
    for (const QImage& frame : frames) {
        // The lower bound proves that a piece is drawn at all, the upper one that the bar never
        // looks like finished work.
        EXPECT_GT(colouredShare(frame), 0.05);
        EXPECT_LT(colouredShare(frame), 0.5);
    }
    // One differing frame is enough, since the piece may happen to be back in its first place in
    // another.
    EXPECT_TRUE(std::any_of(frames.begin() + 1, frames.end(), [&](const QImage& f) { return f != frames[0]; }));

    held.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 20000));
    EXPECT_FALSE(view.busyBar()->isVisible());
}

TEST(ComposeView, ANewLayoutTakesTheLastOnesErrorOffTheScreenWhileItRuns) {
    QTemporaryDir dir;
    ComposeView view({}, {}, std::nullopt);
    ComposeModel& model = view.model();
    model.add({fixtures::writtenFile(dir.path(), "three.pdf", fixtures::makeInkedPdf({"One", "Two", "Three"}))});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto settled = [&] { return QTest::qWaitFor([&] { return !model.working(); }, 20000); };
    auto errorShown = [&] { return view.errorLabel()->isVisibleTo(&view); };
    // Found by its text, as the view gives no access to this label. It would be misleading here,
    // because pages have been added and are being laid out.
    auto placeholderShown = [&] {
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == "Add PDFs to see a preview") return label->isVisibleTo(&view);
        return false;
    };
    model.setMargin(400);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(errorShown());
    // Kept to check that stopping brings back this very message.
    const QString failed = view.errorLabel()->text();
    EXPECT_TRUE(failed.startsWith("The margins leave no room")) << failed.toStdString();

    // The stopped pass comes first because it ends where it began, with the failure on show, so
    // the second pass starts from the same state.
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "run to its end");
        // Made anew in each pass. Leaving the pass, also through continue, lets the held call go
        // and restores the engine.
        HeldLayout held;
        model.setMargin(0);
        model.setLayout(LayoutMode::grid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return *held.started == 1; }, 5000));
        EXPECT_TRUE(model.layingOut());
        // The old error is gone as soon as the new layout runs, not only when it succeeds.
        EXPECT_FALSE(model.errorMessage());
        EXPECT_FALSE(errorShown());
        EXPECT_FALSE(placeholderShown());
        if (stopped) {
            // Back to the inputs whose result is shown: their failure.
            model.stop();
            EXPECT_EQ(model.errorMessage(), failed);
            EXPECT_TRUE(errorShown());
            continue;
        }
        held.letGo();
        ASSERT_TRUE(settled());
        EXPECT_FALSE(model.errorMessage());
        EXPECT_FALSE(errorShown());
        // The three pages fit on one sheet of the grid, now that the margin is 0 again.
        EXPECT_EQ(model.composedPageCount(), 1);
        EXPECT_FALSE(model.preview().isNull());
    }
}

TEST(ComposeModel, StepsStopAtTheirEndsAndSheetsTurn) {
    ComposeModel model;
    // Columns and rows are held between 1 and 8: 9 becomes 8 and 0 becomes 1, without an error.
    model.setColumns(9);
    model.setRows(0);
    EXPECT_EQ(model.columns(), 8);
    EXPECT_EQ(model.rows(), 1);
    model.setPageSizeOption(OutputPageSize::legal);
    model.setLandscape(true);
    // Legal is 612 by 1008 points upright; landscape swaps the two.
    EXPECT_EQ(model.pageSize(), QSizeF(1008, 612));
}

TEST(ComposePreviewGeometry, FitsCentresAndMapsYUp) {
    // A view twice as wide as the sheet's shape: full height, centred.
    const auto fit = ComposePreview::fit(QSizeF(1224, 792), QSizeF(612, 792));
    // The scale is the smaller of 1224 / 612 = 2 and 792 / 792 = 1. The sheet is then 612 wide,
    // and half of the spare 612 points goes to its left: 306.
    EXPECT_DOUBLE_EQ(fit.scale, 1);
    EXPECT_EQ(fit.origin, QPointF(306, 0));
    // Sheets measure y upwards, views downwards: the piece's upper edge is at 50 on the sheet, so
    // it lands at 792 - 50 = 742 in the view.
    EXPECT_EQ(ComposePreview::toView(QRectF(0, 0, 100, 50), fit, 792), QRectF(306, 742, 100, 50));
}

TEST(ComposePreviewGeometry, MovesStayOnTheSheet) {
    const QSizeF sheet(612, 792);
    const QRectF d(100, 100, 200, 300);
    struct Case {
        QPointF translation;  // view points, y down, at scale 0.5
        QPointF expected;     // the piece's new lower-left corner
    };
    // A movement is divided by the scale and its y turned round before it is limited. For the last
    // case 20 / 0.5 = 40 to the right and 40 up, so (100, 100) becomes (140, 140). The others go
    // far past an edge and stop where the piece just touches it.
    const std::vector<Case> cases{
        {{-1000, 0}, {0, 100}},             // past the left edge
        {{0, 1000}, {100, 0}},              // past the bottom
        {{1000, 0}, {612 - 200, 100}},      // past the right
        {{0, -1000}, {100, 792 - 300}},     // past the top
        {{20, -20}, {140, 140}},
    };
    for (const Case& c : cases) {
        const QRectF r = ComposePreview::moved(d, c.translation, 0.5, sheet);
        // topLeft holds the smaller x and y; with y pointing up that is the lower-left corner of
        // the piece.
        EXPECT_EQ(r.topLeft(), c.expected) << c.translation.x() << "," << c.translation.y();
        EXPECT_EQ(r.size(), d.size());
    }
    // Wider than the sheet: placed at 0.
    EXPECT_EQ(ComposePreview::moved(QRectF(10, 0, 700, 100), {50, 0}, 1, sheet).left(), 0);
}

TEST(ComposePreviewGeometry, ResizesKeepShapeAndUpperLeftCorner) {
    const QRectF d(100, 100, 200, 100);
    // Dragging far to the left would turn the width negative; the piece stops at 18 by 9, still
    // two to one.
    const QRectF shrunk = ComposePreview::resized(d, {-5000, 0}, 1);
    EXPECT_DOUBLE_EQ(shrunk.width(), 18);
    EXPECT_DOUBLE_EQ(shrunk.height(), 9);
    EXPECT_DOUBLE_EQ(shrunk.left(), 100);
    // bottom() is y plus height, the upper edge when y points up. As the height shrinks to 9, y
    // has to rise to 191 to keep it at 200.
    EXPECT_DOUBLE_EQ(shrunk.bottom(), 200);  // the upper edge stays
    // Only the sideways part of the movement sets the size.
    EXPECT_EQ(ComposePreview::resized(d, {0, 300}, 1), d);  // straight down: nothing
    const QRectF grown = ComposePreview::resized(d, {100, 0}, 0.5);
    // 100 view points at scale 0.5 are 200 sheet points, so the width doubles to 400 and the
    // height to 200. With the upper edge held at 200, y falls to 0.
    EXPECT_EQ(grown, QRectF(100, 0, 400, 200));  // may leave the sheet
}

TEST(ComposePreviewGeometry, ADragWritesOnePlacementWhenItEnds) {
    Composing c;
    ComposePreview preview(&c.model);
    preview.resize(612, 792);
    preview.show();
    // Copied, because the model's pages change when the placement is written.
    const ComposedPiece piece = c.model.pages()[0][0];
    // Turned into view points so that the press lands in the middle of the piece, where it moves
    // the piece and doesn't resize it.
    const QRectF view = ComposePreview::toView(piece.drawn(), ComposePreview::fit(preview.size(), c.model.pageSize()), 792);
    const QPoint start = view.center().toPoint();
    QTest::mousePress(&preview, Qt::LeftButton, {}, start);
    QTest::mouseMove(&preview, start + QPoint(1, 0));  // under 2 points: no gesture yet
    EXPECT_FALSE(preview.dragging());
    QTest::mouseMove(&preview, start + QPoint(-2000, 0));
    ASSERT_TRUE(preview.dragging());
    EXPECT_TRUE(c.model.moved().empty());  // the model hears nothing during the gesture
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, start + QPoint(-2000, 0));
    ASSERT_EQ(c.model.moved().size(), 1u);
    // The placement is filed under the slot of the piece that was pressed, which proves that the
    // press found the right one.
    EXPECT_EQ(c.model.moved().begin()->first, piece.slot);
    EXPECT_DOUBLE_EQ(c.model.moved().begin()->second.left(), 0);  // stopped at the left edge
}

TEST(DropUtil, PassesOnDroppedPDFsByName) {
    QTemporaryDir dir;
    // Capital letters in the extension must count as PDF too.
    const QString pdf = fixtures::writtenFile(dir.path(), "Report.PDF", fixtures::makePdf(1));
    const QString text = fixtures::writtenFile(dir.path(), "notes.txt", "text");
    // ".pdf" within the name isn't enough; the name has to end with it.
    const QString zipped = fixtures::writtenFile(dir.path(), "a.pdf.zip", "zip");
    QObject context;
    struct Case {
        QStringList files;
        bool taken;
        QStringList passed;  // empty: completion never called
    };
    // A drop that carries files is taken even if none of them is a PDF, but then the completion
    // isn't called. A drop without files is not taken.
    const std::vector<Case> cases{
        {{text, pdf}, true, {pdf}},
        {{text, zipped}, true, {}},
        {{}, false, {}},
    };
    for (const Case& c : cases) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& file : c.files) urls << QUrl::fromLocalFile(file);
        if (urls.isEmpty()) data.setText("only text");
        else data.setUrls(urls);
        // Stays without a value unless the completion is called, which tells "not called" from
        // "called with an empty list".
        std::optional<QStringList> got;
        const bool taken = DropUtil::loadPDFURLs(&data, &context, [&](const QStringList& paths) { got = paths; });
        EXPECT_EQ(taken, c.taken);
        EXPECT_FALSE(got.has_value());  // never before the handler returns
        // Delivers the completion, which was queued while the drop was being handled.
        QCoreApplication::processEvents();
        if (c.passed.isEmpty()) EXPECT_FALSE(got.has_value());
        else EXPECT_EQ(got, c.passed);
    }
}
