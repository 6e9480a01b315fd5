// The compose window and the document window's compose sheet, their menu commands
// and toolbar button, and a screenshot of the window with its preview (saved as a
// PNG when TAVOPDF_SCREENSHOTS names a folder).
#include "compose/BatchJob.hpp"
#include "compose/BatchWindow.hpp"
#include "compose/ComposeEngine.hpp"
#include "compose/ComposePreview.hpp"
#include "compose/ComposeView.hpp"
#include "display/DisplayDocument.hpp"
#include "marking/MarkingControls.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentToolbar.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A null widget counts as not shown. isVisibleTo asks whether the widget would be visible if its
// window were, so the check also works in tests that never show the window, as long as nothing
// between the two is hidden.
bool shown(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

// The files 1.pdf, 2.pdf and 3.pdf in the folder, each with its name on every page
// followed by the words given.
QStringList numberedFiles(const QString& folder, const QStringList& morePages = {}) {
    QStringList files;
    for (const QString& name : {QStringLiteral("1.pdf"), QStringLiteral("2.pdf"), QStringLiteral("3.pdf")})
        files << fixtures::writtenFile(folder, name, fixtures::makeInkedPdf(QStringList{name} + morePages));
    return files;
}

}  // namespace

TEST(ComposeView, AFreshWindowOffersOnlyWhatItCanDo) {
    QByteArray composed;
    // The callback writes into composed by reference, so composed is declared first and outlives
    // the view.
    ComposeView view({}, [&](const QByteArray& bytes) { composed = bytes; }, std::nullopt);
    // With background work off, adding and laying out are finished when the call returns, so the
    // checks below read the result without waiting.
    view.model().setRunsInBackground(false);
    view.show();
    EXPECT_EQ(view.size(), QSize(880, 640));
    // A null pointer here means that the button was not made at all. The checks through shown()
    // accept a hidden button as well.
    EXPECT_FALSE(view.button("Add Open Document"));
    EXPECT_FALSE(shown(view.button("Clear")));
    EXPECT_FALSE(shown(view.button("Reset Layout")));
    EXPECT_FALSE(view.button("Compose")->isEnabled());
    // The caption ends with the document's title, so the button is looked for by how its text
    // starts.
    for (QPushButton* b : view.findChildren<QPushButton*>()) EXPECT_FALSE(b->text().startsWith("Append"));
    EXPECT_FALSE(shown(view.pageLabel()));

    QTemporaryDir dir;
    const QString file = fixtures::writtenFile(dir.path(), "a.pdf", fixtures::makeInkedPdf({"A", "B"}));
    // addPDFs takes its files from this function, which keeps the test free of a file dialog.
    view.choosePDFs = [&] { return QStringList{file}; };
    view.addPDFs();
    // The list has a row for each page, not for each file: one file of two pages gives two rows.
    EXPECT_EQ(view.sourceList()->model()->rowCount(), 2);
    EXPECT_TRUE(shown(view.button("Clear")));
    ASSERT_TRUE(view.button("Compose")->isEnabled());
    view.button("Compose")->click();
    // The callback has run by the time click() returns, and it gets the same bytes that the model
    // holds.
    EXPECT_EQ(composed, *view.model().composedData());
}

TEST(ComposeView, OptionsFollowTheModel) {
    ComposeView view({}, {}, std::nullopt);
    view.model().setRunsInBackground(false);
    // The combo boxes are told apart by their items: the one for edge trim has "Off" as its first
    // item.
    QComboBox* edges = nullptr;
    for (QComboBox* box : view.optionsArea()->findChildren<QComboBox*>())
        if (box->itemText(0) == "Off") edges = box;
    ASSERT_TRUE(edges);
    EXPECT_TRUE(edges->isEnabled());
    // The trim is chosen before the crop mode that disables the box. Otherwise the check of the
    // kept value would see only what the box started with.
    view.model().setEdgeTrim(EdgeTrim::medium);
    view.model().setCropMode(CropMode::FullPage);
    EXPECT_FALSE(edges->isEnabled());
    EXPECT_EQ(edges->currentText(), "Medium");  // kept while disabled
    view.model().setCropMode(CropMode::Auto);
    EXPECT_TRUE(edges->isEnabled());
}

TEST(ComposeView, DraggingRowsReordersTheSources) {
    QTemporaryDir dir;
    ComposeView view({}, {}, std::nullopt);
    view.model().setRunsInBackground(false);
    view.model().add(numberedFiles(dir.path()));
    // The target is a position between rows, counted before the moved row is taken out. For 1, 2,
    // 3, position 3 is behind the last row, so moving row 0 there gives 2, 3, 1.
    view.moveSources({0}, 3);
    QStringList order;
    for (const ComposeSource& source : view.model().sources()) order << QFileInfo(source.url).baseName();
    EXPECT_EQ(order, QStringList({"2", "3", "1"}));
}

// An engine that lays nothing out, as if every page were blank, at once.
struct NothingLaidOut {
    // A member initializer runs before the constructor's body, so this copy is the engine as it
    // was before the replacement below. The destructor puts it back, even when a failed ASSERT
    // leaves the test early.
    CoreBridge::ComposeEngine saved = CoreBridge::composeEngine();
    NothingLaidOut() {
        // Only the layout function is replaced; the rest of the engine stays as it was.
        CoreBridge::composeEngine().composeLayout = [](const std::vector<ComposeSource>&,
                                                       const CoreBridge::ComposeOptions&) { return CoreBridge::ComposedSheets{}; };
    }
    ~NothingLaidOut() { CoreBridge::composeEngine() = saved; }
};

TEST(ComposeSourceList, ThousandsOfSourcesHaveRowsOnlyInSightAndEveryRowIsReachable) {
    QTemporaryDir dir;
    // Declared before the view, so it is destroyed after it: the real engine does not come back
    // while the view still exists.
    NothingLaidOut blank;
    ComposeView view({}, {}, std::nullopt);
    view.model().add({fixtures::writtenFile(dir.path(), "long.pdf", fixtures::makePdf(3000))});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    SourceList* list = view.sourceList();
    // Background work is left on in this test, so the rows arrive some time after add() has
    // returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 3000; }, 10000));
    // Counts the row widgets alive at each call, not the rows of the model. It has to be called
    // again after scrolling.
    const auto rowsMade = [&] { return view.findChildren<SourceRow*>().size(); };
    EXPECT_GT(rowsMade(), 0);
    EXPECT_LT(rowsMade(), 20);
    ASSERT_TRUE(list->row(0));
    EXPECT_EQ(list->row(0)->pageStepper()->text(), "Page 1 of 3000");

    // One target in the middle and the last row of 3000. Rows count from 0 and page labels from 1,
    // so row 1499 reads "Page 1500 of 3000".
    for (int target : {1499, 2999}) {
        const QModelIndex index = list->model()->index(target, 0);
        list->scrollTo(index);
        // Lets the event loop run, so that the widgets for the new position can be made and the
        // old ones deleted.
        QTest::qWait(20);
        SourceRow* row = list->row(target);
        ASSERT_TRUE(row) << target;
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(index))) << target;
        // Both rectangles are in viewport coordinates, so a row widget must lie exactly where the
        // list places its item.
        EXPECT_EQ(row->geometry(), list->visualRect(index)) << target;
        EXPECT_TRUE(row->isVisible());
        EXPECT_EQ(row->pageStepper()->text(), QStringLiteral("Page %1 of 3000").arg(target + 1));
        EXPECT_LT(rowsMade(), 20);  // the rows scrolled past were let go
        // row() gives null for a row that is out of sight, so callers must check it before use.
        EXPECT_FALSE(list->row(0));
    }
}

TEST(ComposeSourceList, PagesAddedAtOnceReachTheListAsOneInsertion) {
    // Each row announced on its own reaches assistive tools as one message each.
    QTemporaryDir dir;
    NothingLaidOut blank;
    ComposeView view({}, {}, std::nullopt);
    QAbstractItemModel* rows = view.sourceList()->model();
    std::vector<std::pair<int, int>> inserted;
    int resets = 0;
    // Connected before anything is added, so that the first insertion is recorded too.
    QObject::connect(rows, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    view.model().add({fixtures::writtenFile(dir.path(), "long.pdf", fixtures::makePdf(2415))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->rowCount() == 2415; }, 10000));
    view.model().add({fixtures::writtenFile(dir.path(), "short.pdf", fixtures::makePdf(3))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->rowCount() == 2418; }, 10000));
    // Waits for the layout as well as the rows, so that a signal sent late would still be counted
    // below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().working(); }, 10000));
    // First and last are inclusive: 2415 pages fill rows 0 to 2414, and the next 3 pages fill 2415
    // to 2417.
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 2414}, {2415, 2417}}));
    // A reset could bring in rows without a rowsInserted signal, so it is ruled out separately.
    EXPECT_EQ(resets, 0);
}

TEST(ComposeSourceList, RowsRemoveChooseAPageAndMoveByDragging) {
    QTemporaryDir dir;
    ComposeView view({}, {}, std::nullopt);
    view.model().setRunsInBackground(false);
    view.model().add(numberedFiles(dir.path(), {"back"}));  // two pages each: 1, 1, 2, 2, 3, 3
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    SourceList* list = view.sourceList();
    // Writes each source as file and page, counting pages from 1: pageIndex 1 of 2.pdf is "2p2".
    auto order = [&] {
        QStringList out;
        for (const ComposeSource& source : view.model().sources())
            out << QFileInfo(source.url).baseName() + "p" + QString::number(source.pageIndex + 1);
        return out;
    };
    ASSERT_EQ(order(), QStringList({"1p1", "1p2", "2p1", "2p2", "3p1", "3p2"}));

    list->row(1)->removeButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model().sources().size() == 5; }, 2000));
    EXPECT_EQ(order(), QStringList({"1p1", "2p1", "2p2", "3p1", "3p2"}));

    // Row 1 now stands for another source, 2p1, and its widget must exist before it is used.
    ASSERT_TRUE(list->row(1));
    // Stepping changes which page of its file the source shows, not its place in the list. 2p1
    // becomes 2p2, so the same page is now in the list twice, which is allowed.
    list->row(1)->pageStepper()->stepUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order()[1] == "2p2"; }, 2000));
    EXPECT_EQ(list->row(1)->pageStepper()->text(), "Page 2 of 2");  // the row was made again

    // The first two rows dropped below the last one, as a drag within the list does.
    std::unique_ptr<QMimeData> dragged(
        list->model()->mimeData({list->model()->index(0, 0), list->model()->index(1, 0)}));
    // Five sources are left, so the last row is 4. The point just above its bottom edge makes the
    // drop land behind that row.
    const QRect last = list->visualRect(list->model()->index(4, 0));
    ASSERT_TRUE(list->dropRows(dragged.get(), QPoint(last.center().x(), last.bottom() - 1)));
    // Before the drop the first entry is 1p1, so this cannot come true until the rows have moved.
    // The two dragged rows, 1p1 and 2p2, keep their order at the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order()[0] == "2p2"; }, 2000)) << order().join(" ").toStdString();
    EXPECT_EQ(order(), QStringList({"2p2", "3p1", "3p2", "1p1", "2p2"}));
    // Files dropped on the list are no rows of it.
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(dir.filePath("1.pdf"))});
    EXPECT_FALSE(list->dropRows(&dropped, last.center()));
}

TEST(ComposeSheet, AddsTheOpenDocumentAndAppendsTheComposition) {
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makeInkedPdf({"One", "Two", "Three"}));
    DocumentViewModel model;
    // The model gets a plain pointer, so the document is declared before it and outlives it. The
    // empty path is why the button below says "Untitled".
    model.attach(document.get(), &undo, QString());
    QStringList errors;
    model.presentError = [&](const QString& message) { errors << message; };
    auto* dialog = ComposeDialog::sheet(model, nullptr);
    ComposeView* view = dialog->view();
    ASSERT_TRUE(view->button("Append to “Untitled”"));
    // Set up before the click, so that a temporary file written while adding would be found by the
    // check on this folder.
    const fixtures::OwnTemporaryFolder temporary;
    view->button("Add Open Document")->click();
    // The sources appear before their layout is done, so the two are waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().sources().size() == 3u; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->model().working(); }, 20000));
    // A copy, not a reference: its path is needed again after the dialog and its model are
    // deleted.
    const ComposeSource first = view->model().sources()[0];
    // The open document has no url of its own. Its bytes are read through fileURL, and the row
    // shows a fixed name instead of a file name.
    EXPECT_TRUE(first.url.isEmpty());
    EXPECT_EQ(SourceRow::name(first), "Open Document");
    // The copy, decrypted when the document is protected, is in memory only: nothing
    // of it is in the temporary folder, nor left there by a crash.
    EXPECT_TRUE(QDir(temporary.path()).isEmpty());
    QFile copy(first.fileURL);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), document->data());
    copy.close();
    // Remembers which file the path led to, for the comparison after the sheet is gone.
    struct stat copied {};
    ASSERT_EQ(::stat(QFile::encodeName(first.fileURL).constData(), &copied), 0);
    ASSERT_TRUE(view->model().composed());
    const int composedPages = view->model().composedPageCount();

    view->append();
    fixtures::landEdits();
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    EXPECT_EQ(model.pageCount(), 3 + composedPages);
    EXPECT_EQ(undo.undoText(), "Append Composition");
    delete dialog;
    // Gone with the sheet.
    struct stat after {};
    // The path alone proves little, since it may lead to another file by now. Either it no longer
    // resolves, or its inode differs from the one noted earlier.
    EXPECT_TRUE(::stat(QFile::encodeName(first.fileURL).constData(), &after) != 0 || after.st_ino != copied.st_ino);
}

TEST(ComposeSheet, ALayoutWithoutRoomSaysWhatToChange) {
    // The open document of 2,415 pages added to Stacked with no margin: the gaps
    // between that many pages take more than the sheet's height.
    fixtures::Session s(fixtures::makePdf(2415));
    std::unique_ptr<ComposeDialog> dialog(ComposeDialog::sheet(s.model, nullptr));
    ComposeView* view = dialog->view();
    ComposeModel& model = view->model();
    model.setCropMode(CropMode::FullPage);  // the pages' boxes, not their measured content
    view->button("Add Open Document")->click();
    // Both conditions are needed: before the sources arrive, the model may simply not have begun
    // to work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.sources().size() == 2415u && !model.working(); }, 60000));
    // Switched off only after the long document is in, so that each case below can read the error
    // right after its change.
    model.setRunsInBackground(false);
    // Each change in turn, so that no layout between them succeeds and is drawn.
    struct Case {
        // Changes the model on top of what the earlier cases left, so the order of the cases
        // matters.
        std::function<void()> choose;
        QString shown;
    } cases[] = {
        {[] {},
         "2,415 pages don't fit on one sheet in the Stacked layout. Choose Grid to spread them over several sheets, "
         "or make the gap smaller."},
        {[&] {
             // The gap set here stays at 72 for the grid case that follows.
             model.setLayout(LayoutMode::packed);
             model.setGap(72);
         },
         "2,415 pages don't fit on one sheet in the Packed layout. Choose Grid to spread them over several sheets, "
         "or make the gap smaller."},
        {[&] {
             // The layout is switched last, when the grid's settings are complete. Across 8
             // columns, 7 gaps of 72 and 2 margins of 72 take 648 before a page gets any room.
             model.setMargin(72);
             model.setColumns(8);
             model.setRows(1);
             model.setLayout(LayoutMode::grid);
         },
         "The margins and gaps leave no room for 8 columns and 1 row on the sheet. Make the margin or the gap "
         "smaller, or choose fewer columns or rows."},
        {[&] { model.setMargin(400); }, "The margins leave no room on the sheet. Make the margin smaller."},
    };
    for (const Case& c : cases) {
        c.choose();
        EXPECT_EQ(view->errorLabel()->text(), c.shown) << view->errorLabel()->text().toStdString();
        EXPECT_TRUE(shown(view->errorLabel()));
        EXPECT_FALSE(view->button("Compose")->isEnabled());
    }
    // Grid spreads them over sheets, as it says.
    model.setGap(6);
    model.setRows(2);
    model.setMargin(0);
    EXPECT_FALSE(model.errorMessage());
    // 8 columns by 2 rows hold 16 pages a sheet. 150 sheets take 2400 pages, and the remaining 15
    // need one more.
    EXPECT_EQ(model.composedPageCount(), 151);
    // Without a gap to make smaller, only the layout is offered.
    CoreBridge::ComposeOptions packed;
    // The gap keeps its default. A count of 1 also covers the singular wording, "1 page doesn't".
    packed.layout = LayoutMode::packed;
    packed.pageWidth = 612;
    packed.pageHeight = 792;
    EXPECT_EQ(ComposeModel::layoutFailure(packed, 1),
              "1 page doesn't fit on one sheet in the Packed layout. Choose Grid to spread them over several sheets.");
}

TEST(ComposeSheet, NamesTheSavedDocumentWithoutItsLastExtension) {
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    DocumentViewModel model;
    model.attach(document.get(), &undo, QStringLiteral("/tmp/a.b.pdf"));
    std::unique_ptr<ComposeDialog> dialog(ComposeDialog::sheet(model, nullptr));
    // Only what follows the last dot is dropped: "a.b.pdf" becomes "a.b", not "a".
    EXPECT_TRUE(dialog->view()->button("Append to “a.b”"));
    // The index counts from 0 and the text from 1. A file with a single page gives no text.
    EXPECT_EQ(SourceRow::pageText(0, 10), "Page 1 of 10");
    EXPECT_EQ(SourceRow::pageText(0, 1), "");
}

TEST(ComposeCommands, OpenTheSheetTheWindowOrTheBatchWindow) {
    ShellFixture shell;
    auto* window = new DocumentWindow;
    AppCommands& commands = window->commands();
    QAction* compose = commands.action(MenuCommand::compose);
    ASSERT_TRUE(compose);
    EXPECT_EQ(compose->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    compose->trigger();  // no document: the window of its own
    QDialog* composeWindow = nullptr;
    // The window is not returned by the command, so it is found by object name. A closed window
    // may still be in this list, hence the check for visibility.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "compose" && top->isVisible()) composeWindow = qobject_cast<QDialog*>(top);
    ASSERT_TRUE(composeWindow);
    composeWindow->close();

    auto made = DocumentView::untitled(fixtures::makePdf(2));
    DocumentView* view = made.release();
    window->addView(view);
    window->show();
    // With a document in the window, the same command asks that document's view for its sheet
    // instead of opening a window.
    compose->trigger();
    EXPECT_TRUE(view->model()->showCompose());
    // Cleared so that the next check can only pass through the toolbar button's own click.
    view->model()->setShowCompose(false);
    QToolButton* button = window->toolbar()->button("Compose — combine PDFs onto shared pages (Ctrl+Shift+C)");
    ASSERT_TRUE(button);
    button->click();
    EXPECT_TRUE(view->model()->showCompose());
    view->model()->setShowCompose(false);

    // A different action is stored first, so that finding bates afterwards proves that the menu
    // command stored it.
    setStoredBatchAction(BatchAction::watermark);
    commands.action(MenuCommand::batesNumberFiles)->trigger();
    EXPECT_EQ(storedBatchAction(), BatchAction::bates);
    BatchWindow* batch = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "batch" && top->isVisible()) batch = qobject_cast<BatchWindow*>(top);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->view()->action(), BatchAction::bates);
    EXPECT_EQ(batch->view()->width(), 600);
    batch->close();
    window->close();
}

TEST(ComposeScreenshot, TheWindowWithItsPreview) {
    QTemporaryDir dir;
    ComposeView view({}, {}, std::nullopt);
    view.model().setRunsInBackground(false);
    view.model().add(
        {fixtures::writtenFile(dir.path(), "Receipts.pdf", fixtures::makeInkedPdf({"Taxi 12.40", "Hotel 210.00"})),
         fixtures::writtenFile(dir.path(), "Notes.pdf", fixtures::makeInkedPdf({"Meeting notes"}))});
    view.model().setLayout(LayoutMode::grid);
    view.show();
    // The window must be on screen and laid out before its picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_FALSE(view.model().preview().isNull());
    EXPECT_TRUE(shown(view.preview()));
    const QImage shot = view.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) shot.save(QDir(folder).filePath("compose-window.png"));
}
