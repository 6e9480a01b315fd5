// What a user asks for while changes are still on their way, in a window of the
// application whose changes the test holds on their worker: each counts from the
// moment it is asked for and acts on the document as the changes before it leave it.
#include "annotate/AnnotationEngine.hpp"
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/PageTree.hpp"
#include "display/TavoPDFView.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "marking/WatermarkSheet.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "shell/Printing.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "tools/FlattenSheet.hpp"
#include "tools/ToolsModel.hpp"
#include "ui/BusySign.hpp"
#include "ui/SheetParts.hpp"
#include "ui/Workers.hpp"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

// Every change of these kinds takes `ms` on its worker, as on a long document.
struct HeldChanges {
    CoreBridge::Engine engine = CoreBridge::engine();
    CoreBridge::AnnotationEngine annotations = CoreBridge::annotationEngine();
    CoreBridge::MarkingEngine marking = CoreBridge::markingEngine();

    explicit HeldChanges(int ms) {
        const auto hold = [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
        CoreBridge::engine().rotatePages = [hold, real = engine.rotatePages](const QByteArray& pdf,
                                                                             const std::vector<uint32_t>& pages,
                                                                             bool clockwise) {
            hold();
            return real(pdf, pages, clockwise);
        };
        CoreBridge::engine().insertBlankPage = [hold, real = engine.insertBlankPage](const QByteArray& pdf, uint32_t at,
                                                                                     float width, float height) {
            hold();
            return real(pdf, at, width, height);
        };
        CoreBridge::engine().deletePages = [hold, real = engine.deletePages](const QByteArray& pdf,
                                                                             const std::vector<uint32_t>& pages) {
            hold();
            return real(pdf, pages);
        };
        CoreBridge::engine().insertPagesFrom = [hold, real = engine.insertPagesFrom](
                                                   const QByteArray& pdf, const QByteArray& other, uint32_t at) {
            hold();
            return real(pdf, other, at);
        };
        CoreBridge::annotationEngine().addAnnotation = [hold, real = annotations.addAnnotation](
                                                           const QByteArray& pdf, const CoreBridge::NewAnnotation& a) {
            hold();
            return real(pdf, a);
        };
        CoreBridge::markingEngine().addWatermark = [hold, real = marking.addWatermark](
                                                       const QByteArray& pdf, const CoreBridge::Watermark& w,
                                                       const std::vector<uint32_t>& pages) {
            hold();
            return real(pdf, w, pages);
        };
    }
    ~HeldChanges() {
        CoreBridge::engine() = engine;
        CoreBridge::annotationEngine() = annotations;
        CoreBridge::markingEngine() = marking;
    }
};

struct Window {
    ShellFixture shell;
    QTemporaryDir folder;
    DocumentView* view = nullptr;
    DocumentWindow* window = nullptr;

    QStringList alerts;  // what the document's window reported

    explicit Window(const QByteArray& pdf) {
        view = showInNewWindow(pdf, 900, 700);
        window = view ? qobject_cast<DocumentWindow*>(view->window()) : nullptr;
        shell.saveAnswer = folder.filePath("saved.pdf");
        if (view) view->model()->presentError = [this](const QString& message) { alerts << message; };
    }
    DocumentViewModel& model() { return *view->model(); }
    // A menu command, as its key does: nothing happens when it is disabled.
    void command(MenuCommand id) {
        QAction* action = window->commands().action(id);
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        action->trigger();
    }
    // Page > Watermark > New Watermark…, shown and taking keys.
    WatermarkSheet* watermarkSheet() {
        command(MenuCommand::newWatermark);
        auto* sheet = qobject_cast<WatermarkSheet*>(view->presentedSheet(Sheet::watermark));
        if (sheet && !QTest::qWaitForWindowActive(sheet)) return nullptr;
        return sheet;
    }
    // File > Save As…, once everything asked for has landed; the file written.
    std::shared_ptr<DisplayDocument> saved() {
        command(MenuCommand::saveAs);
        EXPECT_TRUE(fixtures::landEdits());
        QFile file(shell.saveAnswer);
        if (!file.open(QIODevice::ReadOnly)) return nullptr;
        return DisplayDocument::display(file.readAll());
    }
};

// The saved document page by page: its text (empty for a blank page) and its rotation.
QStringList pagesAndTurns(const DisplayDocument& pdf) {
    QStringList pages;
    for (int i = 0; i < pdf.pageCount(); ++i)
        pages << QStringLiteral("%1 @%2").arg(DisplayDocument::plainText(pdf.pageText(i))).arg(pdf.pageRotation(i));
    return pages;
}

// The same with each page's size in points.
QStringList pagesTurnsAndSizes(const DisplayDocument& pdf) {
    QStringList pages = pagesAndTurns(pdf);
    for (int i = 0; i < pdf.pageCount(); ++i) {
        const QSizeF size = pdf.pageBounds(i, DisplayDocument::Box::Media).size();
        pages[i] += QStringLiteral(" %1x%2").arg(size.width()).arg(size.height());
    }
    return pages;
}

// Two pages to insert, the second A4 on its side.
QByteArray pagesToInsert() { return fixtures::makePdf({{{612, 792}, 0, "Extra 1"}, {{842, 595}, 0, "Extra 2"}}); }

// Two pages whose last cross-reference offset points into the header: readers read
// them only by rebuilding the cross-references.
QByteArray damagedPagesToInsert() {
    QByteArray pdf = fixtures::makePdf({{{612, 792}, 0, "Damaged 1"}, {{612, 792}, 0, "Damaged 2"}});
    const qsizetype offset = pdf.lastIndexOf("startxref\n") + qsizetype(sizeof "startxref\n") - 1;
    return pdf.replace(offset, pdf.indexOf('\n', offset) - offset, "9");
}

// Every thread of the reading pool kept busy while it lives: what is queued there
// meanwhile has not begun (a blocking wait for it runs it on the waiting thread).
struct HeldReaders {
    std::promise<void> release;
    HeldReaders() {
        Workers::OwnPool& reading = Workers::pool(Workers::reading);
        const std::shared_future<void> released = release.get_future().share();
        auto holding = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < reading.maxThreadCount(); ++i)
            Workers::start(reading, [released, holding] {
                ++*holding;
                released.wait();
            });
        EXPECT_TRUE(QTest::qWaitFor([&] { return *holding == reading.maxThreadCount(); }, 10000));
    }
    ~HeldReaders() { release.set_value(); }
};

// The text of the page the window shows.
QString shownPageText(DocumentViewModel& model) {
    return DisplayDocument::plainText(model.shownDocument()->pageText(model.currentPageIndex()));
}

// A window of that many numbered pages whose changes are held `ms` on their worker,
// showing page 3; Insert Pages from File… inserts pagesToInsert().
struct PagesWindow : HeldChanges, Window {
    PagesWindow(int ms, int pages) : HeldChanges(ms), Window(fixtures::makePdf(pages)) {
        if (!view) return;
        const QString inserted = fixtures::writtenFile(folder.path(), "extra.pdf", pagesToInsert());
        model().choosePdfToInsert = [inserted] { return inserted; };
        model().goToPage(2);
    }
};

// A window whose changes are held `ms` on their worker, showing Page > Watermark >
// New Watermark… (the sheet is null when it did not show).
struct WatermarkWindow : HeldChanges, Window {
    WatermarkSheet* sheet;
    WatermarkWindow(int ms, int pages)
        : HeldChanges(ms), Window(fixtures::makePdf(pages)), sheet(view ? watermarkSheet() : nullptr) {}
};

// Applying a watermark keeps its design in the library: the tests leave none behind.
void forgetSavedWatermarks() {
    for (const WatermarkDesign& design : std::vector<WatermarkDesign>(WatermarkLibrary::shared().saved()))
        WatermarkLibrary::shared().remove(design);
}

}  // namespace

TEST(QueuedRequests, UndoWhileAChangeLandsUndoesTheLastChangeAskedFor) {
    const int held = 600;
    const struct {
        const char* keys;
        std::function<void(Window&)> press;
        int rotation;
    } cases[] = {
        {"rotate; undo while it lands; rotate",
         [](Window& w) {
             w.command(MenuCommand::rotateClockwise);
             QTest::qWait(200);
             w.command(MenuCommand::undo);
             QTest::qWait(50);
             w.command(MenuCommand::rotateClockwise);
         },
         90},
        {"rotate three times, then undo three times",
         [](Window& w) {
             for (int i = 0; i < 3; ++i) w.command(MenuCommand::rotateClockwise);
             for (int i = 0; i < 3; ++i) w.command(MenuCommand::undo);
         },
         0},
        {"rotate and undo three times, each while the one before lands",
         [held](Window& w) {
             for (int i = 0; i < 3; ++i) {
                 w.command(MenuCommand::rotateClockwise);
                 QTest::qWait(held / 2);
                 w.command(MenuCommand::undo);
                 QTest::qWait(held);
             }
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        HeldChanges slow(held);
        Window w(fixtures::makePdf(3));
        ASSERT_TRUE(w.view);
        w.model().setSelectedPages({1});
        c.press(w);
        const auto saved = w.saved();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->pageRotation(1), c.rotation);
        EXPECT_EQ(saved->pageRotation(0), 0);
        EXPECT_TRUE(w.shell.errors.isEmpty()) << w.shell.errors.join('\n').toStdString();
        EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
    }
}

TEST(QueuedRequests, AChangeCountsFromTheMomentItIsAskedFor) {
    HeldChanges slow(800);
    Window w(fixtures::makePdf(2));
    ASSERT_TRUE(w.view);
    ASSERT_FALSE(w.view->isEdited());
    w.command(MenuCommand::rotateClockwise);
    // At once: the title is marked, Undo names the change, and it is enabled.
    EXPECT_TRUE(w.view->isEdited());
    EXPECT_TRUE(w.window->isWindowModified());
    QAction* undo = w.window->commands().action(MenuCommand::undo);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), "Undo Rotate Clockwise");
    // Within 0.3 s the window shows that it is under way, and says what.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.view->busySign()->isVisible(); }, 300));
    EXPECT_EQ(w.view->busySign()->text(), "Rotate Clockwise\u2026");
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_FALSE(w.view->busySign()->isVisible());
}

TEST(QueuedRequests, ARectangleUndoneAtOnceIsNotSaved) {
    HeldChanges slow(600);
    Window w(fixtures::makePdf(1));
    ASSERT_TRUE(w.view);
    w.model().feature<AnnotationModel>().addAnnotation("Rectangle", 0, fixtures::rectangle(QRectF(100, 100, 80, 60)));
    w.command(MenuCommand::undo);
    const auto saved = w.saved();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->annotations(0).empty());
    EXPECT_FALSE(w.window->commands().action(MenuCommand::undo)->isEnabled());
    EXPECT_EQ(w.window->commands().action(MenuCommand::redo)->text(), "Redo Rectangle");
}

TEST(QueuedRequests, AWatermarkUndoneWhileItsSheetWaitsIsNotSaved) {
    for (const int undoAt : {100, 400}) {
        SCOPED_TRACE(undoAt);
        WatermarkWindow w(800, 3);
        ASSERT_TRUE(w.sheet);
        w.sheet->apply();
        EXPECT_TRUE(SheetParts::isWaiting(w.sheet));
        QTest::qWait(undoAt);
        // The window's Undo reaches the sheet that waits.
        QTest::keyClick(w.sheet, Qt::Key_Z, Qt::ControlModifier);
        const auto saved = w.saved();
        ASSERT_TRUE(saved);
        EXPECT_EQ(CoreBridge::markingEngine().watermarkedPages(saved->bytes()), 0u);
        EXPECT_EQ(w.window->commands().action(MenuCommand::redo)->text(), "Redo Add Watermark");
        EXPECT_FALSE(w.view->presentedSheet(Sheet::watermark));
        EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
        forgetSavedWatermarks();
    }
}

TEST(QueuedRequests, AWaitingSheetTakesEscapeAndQuitOnceItsChangeLanded) {
    {
        WatermarkWindow w(600, 2);
        ASSERT_TRUE(w.sheet);
        // A failure keeps the sheet with its design, even after Escape.
        CoreBridge::markingEngine().addWatermark = [](const QByteArray&, const CoreBridge::Watermark&,
                                                      const std::vector<uint32_t>&) -> QByteArray {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            throw fixtures::EngineFailure();
        };
        w.sheet->apply();
        QTest::keyClick(w.sheet, Qt::Key_Escape);
        EXPECT_TRUE(w.view->presentedSheet(Sheet::watermark));
        ASSERT_TRUE(fixtures::landEdits());
        QTest::qWait(20);
        EXPECT_FALSE(w.view->presentedSheet(Sheet::watermark));
        EXPECT_FALSE(w.view->isEdited());
        EXPECT_EQ(w.alerts.size(), 1);
    }
    {
        WatermarkWindow w(600, 2);
        ASSERT_TRUE(w.sheet);
        w.sheet->apply();
        QTest::keyClick(w.sheet, Qt::Key_Q, Qt::ControlModifier);
        QTest::qWait(50);
        // Nothing closes under the change; once it has landed, the application quits.
        EXPECT_FALSE(DocumentController::shared().documents().empty());
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_TRUE(QTest::qWaitFor([] { return DocumentController::shared().documents().empty(); }, 5000));
    }
    forgetSavedWatermarks();
}

TEST(QueuedRequests, TheWindowsSaveAndCloseReachASheetThatWaits) {
    struct Case {
        const char* name;
        Qt::Key key;
    };
    for (const Case& c : {Case{"Save", Qt::Key_S}, Case{"Close", Qt::Key_W}}) {
        SCOPED_TRACE(c.name);
        WatermarkWindow w(600, 2);
        ASSERT_TRUE(w.sheet);
        w.sheet->apply();
        QTest::keyClick(w.sheet, c.key, Qt::ControlModifier);
        QTest::qWait(50);
        // Queued behind the watermark: nothing is written or closed under it.
        EXPECT_FALSE(QFile::exists(w.shell.saveAnswer));
        EXPECT_FALSE(DocumentController::shared().documents().empty());
        ASSERT_TRUE(fixtures::landEdits());
        if (c.key == Qt::Key_S) {
            QFile file(w.shell.saveAnswer);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(CoreBridge::markingEngine().watermarkedPages(file.readAll()), 2u);
            EXPECT_FALSE(w.view->isEdited());
        } else {
            EXPECT_TRUE(QTest::qWaitFor([] { return DocumentController::shared().documents().empty(); }, 5000));
        }
        EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
        forgetSavedWatermarks();
    }
}

TEST(QueuedRequests, TheFlattenSheetFollowsAnAnnotationThatLandsAfterItOpened) {
    HeldChanges slow(400);
    Window w(fixtures::makePdf(1));
    ASSERT_TRUE(w.view);
    QSettings().setValue("flattenEverything", true);
    w.model().feature<AnnotationModel>().addAnnotation("Rectangle", 0, fixtures::rectangle(QRectF(100, 100, 80, 60)));
    w.command(MenuCommand::flatten);
    auto* sheet = w.view->presentedSheet(Sheet::flatten);
    ASSERT_TRUE(sheet);
    QPushButton* flatten = nullptr;
    for (QPushButton* button : sheet->findChildren<QPushButton*>())
        if (button->text() == "Flatten") flatten = button;
    ASSERT_TRUE(flatten);
    // The version shown is read for what there is to flatten as the rectangle is held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model().feature<ToolsModel>().flattenable().has_value(); }, 5000));
    EXPECT_FALSE(flatten->isEnabled());
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(QTest::qWaitFor([&] { return flatten->isEnabled(); }, 5000));
    QSettings().remove("flattenEverything");
    sheet->reject();
}

TEST(QueuedRequests, ChangesOfOneDocumentDoNotWaitForAnother) {
    Window long_(fixtures::makePdf(2));
    ASSERT_TRUE(long_.view);
    auto other = DocumentView::untitled(fixtures::makePdf(1));
    ASSERT_TRUE(other);
    DocumentView* quick = other.release();
    long_.window->addView(quick);
    long_.window->showView(long_.view);
    quick->model()->feature<AnnotationModel>().addAnnotation("Rectangle", 0,
                                                             fixtures::rectangle(QRectF(100, 100, 80, 60)));
    ASSERT_TRUE(fixtures::landEdits());
    ASSERT_EQ(quick->document()->pdf()->annotations(0).size(), 1u);
    HeldChanges slow(1500);
    long_.command(MenuCommand::rotateClockwise);
    QTest::qWait(50);
    quick->model()->undo();
    // The undo of the small document lands while the other's rotation is still held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return quick->document()->pdf()->annotations(0).empty(); }, 1000));
    EXPECT_TRUE(long_.view->document()->edits().isBusy());
    EXPECT_FALSE(quick->busySign()->isVisible());
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(long_.view->document()->pdf()->pageRotation(0), 90);
}

// Prints go to the file without a dialog, each taking 1.5 s on its worker, and say
// how the first page they printed was turned.
struct HeldPrint {
    CoreBridge::Engine engine = CoreBridge::engine();
    std::function<bool(QPrintDialog&)> dialog = printDialogRunner();
    std::shared_ptr<std::atomic<int>> rotationPrinted = std::make_shared<std::atomic<int>>(-1);

    explicit HeldPrint(const QString& file) {
        QPrinter& printer = sharedPrinter();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printDialogRunner() = [](QPrintDialog&) { return true; };
        CoreBridge::engine().composePages = [real = engine.composePages, printed = rotationPrinted](
                                                const auto& sources, const auto& sheets, const QSizeF& paper) {
            QFile source(sources.front().path);
            if (source.open(QIODevice::ReadOnly))
                *printed = DisplayDocument::display(source.readAll())->pageRotation(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return real(sources, sheets, paper);
        };
    }
    ~HeldPrint() {
        CoreBridge::engine().composePages = engine.composePages;
        printDialogRunner() = dialog;
    }
};

TEST(QueuedRequests, PrintTakesTheDocumentAsItWillBeAndQuitWaitsForTheJob) {
    HeldChanges slow(500);
    Window w(fixtures::makePdf(2));
    ASSERT_TRUE(w.view);
    HeldPrint print(w.folder.filePath("printed.pdf"));
    w.model().setSelectedPages({0});
    w.command(MenuCommand::rotateClockwise);
    w.command(MenuCommand::print);
    // The job's sign shows once it lasts; Quit pressed meanwhile is not lost.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.view->busySign()->isVisible() && w.view->busySign()->text() == "Printing…"; }, 10000));
    QTest::keyClick(QApplication::activeWindow(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(DocumentController::shared().documents().empty());
    EXPECT_TRUE(QTest::qWaitFor([] { return DocumentController::shared().documents().empty(); }, 10000));
    EXPECT_TRUE(QFile::exists(w.folder.filePath("printed.pdf")));
    // The rotation asked for before the print was in what it printed.
    EXPECT_EQ(print.rotationPrinted->load(), 90);
    EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
}

// While the job runs the window takes keys as ever: a change and Close asked for then
// wait behind the print, which prints the document as it was when asked for.
TEST(QueuedRequests, KeysPressedDuringAPrintWaitBehindIt) {
    Window w(fixtures::makePdf(2));
    ASSERT_TRUE(w.view);
    QStringList saveQuestions;
    DocumentController::shared().askToSave = [&](QWidget*, const QString& name) {
        saveQuestions << name;
        return DocumentController::SaveAnswer::cancel;
    };
    HeldPrint print(w.folder.filePath("printed.pdf"));
    QApplication::setActiveWindow(w.window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    w.model().setSelectedPages({0});
    w.command(MenuCommand::print);
    // Well into the job, the keys go where the user's keys go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.view->busySign()->isVisible(); }, 5000));
    QTest::qWait(400);
    QWidget* active = QApplication::activeWindow();
    ASSERT_TRUE(active);
    QTest::keyClick(active, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(active, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !saveQuestions.isEmpty(); }, 10000));
    EXPECT_EQ(print.rotationPrinted->load(), 0);
    EXPECT_TRUE(QFile::exists(w.folder.filePath("printed.pdf")));
    // The turn landed after the print, and Close asked about it.
    EXPECT_EQ(w.view->document()->pdf()->pageRotation(0), 90);
    EXPECT_EQ(saveQuestions, QStringList{"Untitled"});
    EXPECT_EQ(DocumentController::shared().documents().size(), 1u);
    EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
}

TEST(QueuedRequests, ASelectionOfFewerThanTwoPagesFollowsTheReader) {
    const auto wheelTo = [](Window& w, int page) {
        QWidget* pages = w.view->pageView()->viewport();
        for (int i = 0; i < 200 && w.model().currentPageIndex() < page; ++i) {
            const QPointF at(pages->width() / 2.0, pages->height() / 2.0);
            QWheelEvent wheel(at, pages->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(pages, &wheel);
        }
    };
    const auto pageDownTo = [](Window& w, int page) {
        for (int i = 0; i < 200 && w.model().currentPageIndex() < page; ++i)
            QTest::keyClick(w.view->pageView(), Qt::Key_PageDown);
    };
    const struct {
        const char* how;
        std::set<int> chosen;  // thumbnails clicked first
        std::function<void(Window&, int page)> go;
        std::vector<int> rotations;
    } cases[] = {
        {"wheel", {1}, wheelTo, {0, 0, 0, 90, 0, 0}},
        {"Page Down", {1}, pageDownTo, {0, 0, 0, 90, 0, 0}},
        {"Go to Page", {1}, [](Window& w, int page) { w.model().goToPage(page); }, {0, 0, 0, 90, 0, 0}},
        {"two thumbnails chosen", {1, 2}, wheelTo, {0, 90, 90, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Window w(fixtures::makePdf(6));
        ASSERT_TRUE(w.view);
        w.model().setSelectedPages(c.chosen);
        c.go(w, 3);
        ASSERT_EQ(w.model().currentPageIndex(), 3);
        w.command(MenuCommand::rotateClockwise);
        const auto saved = w.saved();
        ASSERT_TRUE(saved);
        std::vector<int> rotations;
        for (int i = 0; i < saved->pageCount(); ++i) rotations.push_back(saved->pageRotation(i));
        EXPECT_EQ(rotations, c.rotations);
    }
}

TEST(QueuedRequests, PageCommandsActOnWhatTheChangesBeforeThemLeaveAtAnySpeed) {
    // A file whose cross-references must be rebuilt has its pages counted on a worker.
    const QByteArray damaged = damagedPagesToInsert();
    {
        QPDF strict;
        strict.setSuppressWarnings(true);
        strict.setAttemptRecovery(false);
        EXPECT_ANY_THROW(strict.processMemoryFile("damaged", damaged.constData(), size_t(damaged.size())));
        EXPECT_EQ(PageTree::pageCount(damaged, PageTree::Rebuild::allowed), 2);
    }
    using C = MenuCommand;
    using Step = std::function<void(Window&)>;
    const auto key = [](MenuCommand id) -> Step { return [id](Window& w) { w.command(id); }; };
    const auto keys = [key](std::vector<MenuCommand> ids) {
        std::vector<Step> steps;
        for (MenuCommand id : ids) steps.push_back(key(id));
        return steps;
    };
    // Page > Insert Pages from File… choosing that file.
    const auto insert = [](const char* name, const QByteArray& pdf) -> Step {
        return [name, pdf](Window& w) {
            const QString path = fixtures::writtenFile(w.folder.path(), name, pdf);
            w.model().choosePdfToInsert = [path] { return path; };
            w.command(C::insertPagesFromFile);
        };
    };
    const Step compose = [](Window& w) { w.model().appendComposition(pagesToInsert(), "Append Composition"); };
    const struct {
        const char* keys;
        std::vector<Step> steps;
        QStringList pages;  // of the saved file: page text and rotation
        QStringList alerts = {};  // how they begin
    } cases[] = {
        // The new blank page is selected and shown: it is the one turned.
        {"Insert Blank Page, Rotate",
         keys({C::insertBlankPage, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", " @90", "Page 4 @0", "Page 5 @0"}},
        // The undo brings the page back where the selection is.
        {"Delete, Undo, Rotate",
         keys({C::deletePages, C::undo, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @90", "Page 4 @0", "Page 5 @0"}},
        {"Delete twice", keys({C::deletePages, C::deletePages}), {"Page 1 @0", "Page 2 @0", "Page 5 @0"}},
        {"ten keys",
         keys({C::rotateClockwise, C::insertBlankPage, C::deletePages, C::undo, C::rotateCounterclockwise,
               C::deletePages, C::undo, C::undo, C::insertBlankPage, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @90", " @0", " @90", "Page 4 @0", "Page 5 @0"}},
        // The pages inserted from a file are selected: both are turned.
        {"Insert Pages, Rotate",
         keys({C::insertPagesFromFile, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Extra 1 @90", "Extra 2 @90", "Page 4 @0", "Page 5 @0"}},
        {"Insert Pages, Delete, Rotate",
         keys({C::insertPagesFromFile, C::deletePages, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Page 4 @90", "Page 5 @0"}},
        // The blank page follows the last inserted one, at its size.
        {"Insert Pages, Insert Blank Page, Rotate",
         keys({C::insertPagesFromFile, C::insertBlankPage, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Extra 1 @0", "Extra 2 @0", " @90", "Page 4 @0", "Page 5 @0"}},
        {"Rotate, Insert Pages, Rotate",
         keys({C::rotateClockwise, C::insertPagesFromFile, C::rotateClockwise}),
         {"Page 1 @0", "Page 2 @0", "Page 3 @90", "Extra 1 @90", "Extra 2 @90", "Page 4 @0", "Page 5 @0"}},
        // The first appended page is shown, and a single selection follows it.
        {"Append Composition, Rotate",
         {compose, [](Window& w) { w.command(C::rotateClockwise); }},
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Page 4 @0", "Page 5 @0", "Extra 1 @90", "Extra 2 @0"}},
        // The damaged file's pages are counted as the next command comes.
        {"Insert damaged, Delete",
         {insert("damaged.pdf", damaged), key(C::deletePages)},
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Page 4 @0", "Page 5 @0"}},
        {"Insert damaged, Rotate",
         {insert("damaged.pdf", damaged), key(C::rotateClockwise)},
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Damaged 1 @90", "Damaged 2 @90", "Page 4 @0", "Page 5 @0"}},
        // The pages the undo takes out leave their places selected.
        {"Insert damaged, Undo, Rotate",
         {insert("damaged.pdf", damaged), key(C::undo), key(C::rotateClockwise)},
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Page 4 @90", "Page 5 @90"}},
        // The page the user chooses after the insert counts after it.
        {"Insert damaged, choose Page 1, Rotate",
         {insert("damaged.pdf", damaged), [](Window& w) { w.model().setSelectedPages({0}); }, key(C::rotateClockwise)},
         {"Page 1 @90", "Page 2 @0", "Page 3 @0", "Damaged 1 @0", "Damaged 2 @0", "Page 4 @0", "Page 5 @0"}},
        {"Insert damaged, Insert sound",
         {insert("damaged.pdf", damaged), insert("extra.pdf", pagesToInsert())},
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Damaged 1 @0", "Damaged 2 @0", "Extra 1 @0", "Extra 2 @0",
          "Page 4 @0", "Page 5 @0"}},
        {"Insert sound, Insert damaged, Delete",
         {insert("extra.pdf", pagesToInsert()), insert("damaged.pdf", damaged), key(C::deletePages)},
         {"Page 1 @0", "Page 2 @0", "Page 3 @0", "Extra 1 @0", "Extra 2 @0", "Page 4 @0", "Page 5 @0"}},
        // A file no reader can read fails as it runs; the next command acts where it did.
        {"Insert unreadable, Rotate",
         {insert("unreadable.pdf", "%PDF-1.7\nnothing here\n"), key(C::rotateClockwise)},
         {"Page 1 @0", "Page 2 @0", "Page 3 @90", "Page 4 @0", "Page 5 @0"},
         {"Insert Pages didn't work."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (const bool waiting : {false, true}) {
            SCOPED_TRACE(std::string(c.keys) + (waiting ? ", each once the one before landed" : ", at once"));
            PagesWindow w(150, 5);
            ASSERT_TRUE(w.view);
            {
                // At once, nothing read on a worker (a file's count) is there as the next key comes.
                std::optional<HeldReaders> held;
                if (!waiting) held.emplace();
                for (const Step& step : c.steps) {
                    step(w);
                    if (!waiting) continue;
                    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model().insertWaitsForCount(); }, 10000));
                    ASSERT_TRUE(fixtures::landEdits());
                }
            }
            const auto saved = w.saved();
            ASSERT_TRUE(saved);
            EXPECT_EQ(pagesAndTurns(*saved), c.pages);
            files.push_back(pagesTurnsAndSizes(*saved).join(", ").toStdString());
            QStringList alerts;
            for (const QString& alert : w.alerts) alerts << alert.left(c.alerts.value(int(alerts.size())).size());
            EXPECT_EQ(alerts, c.alerts) << w.alerts.join('\n').toStdString();
        }
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1], files[0]) << c.keys;
    }
}

// While the count is read the insert is a change asked for: Undo names it, the
// title is marked, and closing waits for it and asks about saving it.
TEST(QueuedRequests, AnInsertWaitingForItsCountIsAnUnsavedChange) {
    PagesWindow w(150, 3);
    ASSERT_TRUE(w.view);
    QStringList asked;
    DocumentController::shared().askToSave = [&asked](QWidget*, const QString& name) {
        asked << name;
        return DocumentController::SaveAnswer::discard;
    };
    const QString path = fixtures::writtenFile(w.folder.path(), "damaged.pdf", damagedPagesToInsert());
    w.model().choosePdfToInsert = [path] { return path; };
    const HeldReaders held;
    w.command(MenuCommand::insertPagesFromFile);
    ASSERT_TRUE(w.model().insertWaitsForCount());
    QAction* undo = w.window->commands().action(MenuCommand::undo);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), "Undo Insert Pages");
    EXPECT_TRUE(w.window->isWindowModified());
    const QString name = w.view->displayName();
    w.command(MenuCommand::close);
    EXPECT_TRUE(QTest::qWaitFor([] { return DocumentController::shared().documents().empty(); }, 10000));
    EXPECT_EQ(asked, QStringList{name});
    EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
}

TEST(QueuedRequests, ATextBoxOpenedWhileItsPageTurnsIsWrittenWhereItWasPut) {
    HeldChanges slow(400);
    Window w(fixtures::makePdf(2));
    ASSERT_TRUE(w.view);
    w.model().goToPage(1);
    w.command(MenuCommand::rotateClockwise);
    AnnotationInteraction& tools = *AnnotationInteraction::of(w.view->pageView());
    tools.beginTextBox(QPointF(100, 600), 1);
    ASSERT_TRUE(tools.textBoxEditor());
    tools.textBoxEditor()->setPlainText("Typed");
    ASSERT_TRUE(fixtures::landEdits());
    // Not left open over the turned page, at a spot the user did not pick.
    EXPECT_FALSE(tools.textBoxEditor());
    const auto saved = w.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pageRotation(1), 90);
    const std::vector<PageAnnotation> added = saved->annotations(1);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].contents, "Typed");
    EXPECT_NEAR(added[0].rect.left(), 100, 1);
    EXPECT_NEAR(added[0].rect.bottom(), 600, 1);
    EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
}

TEST(QueuedRequests, ALandingChangeKeepsThePageTheUserWentToMeanwhile) {
    using C = MenuCommand;
    // Page Down until the window shows that page.
    const auto pageDownTo = [](Window& w, const QString& text) {
        for (int i = 0; i < 200 && shownPageText(w.model()) != text; ++i)
            QTest::keyClick(w.view->pageView(), Qt::Key_PageDown);
        ASSERT_EQ(shownPageText(w.model()), text);
    };
    const struct {
        MenuCommand first;
        const char* turned;  // by the next Rotate
    } cases[] = {
        {C::rotateClockwise, "Page 6 @90"},
        {C::insertBlankPage, "Page 6 @90"},
        {C::deletePages, "Page 6 @90"},
        // The inserted pages are two selected, which stay as the reader moves.
        {C::insertPagesFromFile, "Extra 2 @90"},
    };
    for (const auto& [first, turned] : cases) {
        std::vector<std::string> files;
        for (const bool waiting : {true, false}) {
            SCOPED_TRACE(std::string(turned) + (waiting ? ", once it landed" : ", while it is on its way"));
            PagesWindow w(400, 8);
            ASSERT_TRUE(w.view);
            w.command(first);
            if (waiting) ASSERT_TRUE(fixtures::landEdits());
            pageDownTo(w, "Page 6");
            ASSERT_TRUE(fixtures::landEdits());
            // The view stays where the user went, and the next command acts there.
            EXPECT_EQ(shownPageText(w.model()), "Page 6");
            EXPECT_EQ(w.view->pageView()->currentPageIndex(), w.model().currentPageIndex());
            w.command(C::rotateClockwise);
            const auto saved = w.saved();
            ASSERT_TRUE(saved);
            const QStringList pages = pagesAndTurns(*saved);
            EXPECT_TRUE(pages.contains(turned)) << pages.join(", ").toStdString();
            files.push_back(pagesTurnsAndSizes(*saved).join(", ").toStdString());
            EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
        }
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[1], files[0]);
    }
}

TEST(QueuedRequests, TheViewLayingItsPagesOutAnewIsNoMoveOfTheReaders) {
    PagesWindow w(400, 8);
    ASSERT_TRUE(w.view);
    w.model().goToPage(7);
    w.command(MenuCommand::insertBlankPage);
    // A taller window holds the view nearer the start: its page changes on its own.
    w.window->resize(w.window->width(), w.window->height() + 700);
    QTRY_VERIFY(w.model().currentPageIndex() < 7);
    ASSERT_TRUE(fixtures::landEdits());
    // The new page is what the change leaves selected and shown.
    EXPECT_EQ(w.model().selectedPages(), std::set<int>{8});
    EXPECT_EQ(w.model().currentPageIndex(), 8);
    w.command(MenuCommand::rotateClockwise);
    const auto saved = w.saved();
    ASSERT_TRUE(saved);
    EXPECT_EQ(pagesAndTurns(*saved).value(8), " @90");
    EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
}
