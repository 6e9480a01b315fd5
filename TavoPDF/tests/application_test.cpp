/*
 * Runs the application shell as a user would and checks the windows, tabs, menus, messages and
 * files that result. Most tests share a fixture whose ShellFixture answers the dialogs: a test
 * sets filesToOpen or saveAnswer beforehand and reads errors and openPrompts afterwards. Where
 * that is not enough, a test replaces one of the functions held by the shared DocumentController,
 * such as the one that asks about saving. Edits finish later than the command that starts them, so
 * landEdits comes before their result is read. Settings outlast a test, so tests remove the keys
 * they set.
 */
#include "shell/Application.hpp"
#include "display/DisplayDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "session/CoreBridge.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/Menus.hpp"
#include "shell/UpdateCommand.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "ui/DialogFolders.hpp"
#include "ui/Workers.hpp"
#include "window/SplitPane.hpp"
#include "window/SplitPaneView.hpp"

#include <QAction>
#include <QWindow>
#include <QMenuBar>
#include <QMenu>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QScrollBar>
#include <QTabWidget>
#include "session/EditHistory.hpp"
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(Application, DefaultWindowSizeTable) {
    struct Case {
        std::optional<QSizeF> frame;
        QSize want;
    };
    // The wanted height is 0.85 of the frame's and the width the smaller of 0.9 of the frame's
    // width and 1.3 times that height. For 1440 by 875 the height is 743.75, so 744, and the width
    // is the smaller of 1296 and 966.9, so 967. The result is at least 720 by 520, which is what
    // lifts the 800 by 575 frame's height from 489 to 520. With no frame the answer is that of
    // 1440 by 875.
    const Case cases[] = {
        {QSizeF(1440, 875), QSize(967, 744)},
        {std::nullopt, QSize(967, 744)},
        {QSizeF(2560, 1415), QSize(1564, 1203)},
        {QSizeF(800, 575), QSize(720, 520)},
        // Wide screens: the height limits the width to 1.3 times itself.
        {QSizeF(3440, 1400), QSize(1547, 1190)},
        // Tall screens: 0.9 of the width is the smaller.
        {QSizeF(1000, 1900), QSize(900, 1615)},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultDocumentWindowSize(c.frame), c.want) << (c.frame ? c.frame->width() : 0);
}

TEST(Application, OpenDocumentsInSetting) {
    EXPECT_EQ(openDocumentsInFrom("tabs"), OpenDocumentsIn::tabs);
    EXPECT_EQ(openDocumentsInFrom("windows"), OpenDocumentsIn::windows);
    // The stored word must match exactly, capitals included. Anything else means tabs, so a
    // mistyped or empty setting still gives a usable mode.
    EXPECT_EQ(openDocumentsInFrom("Windows"), OpenDocumentsIn::tabs);
    EXPECT_EQ(openDocumentsInFrom(""), OpenDocumentsIn::tabs);
    EXPECT_EQ(title(OpenDocumentsIn::tabs), "Tabs in the front window");
    EXPECT_EQ(title(OpenDocumentsIn::windows), "Separate windows");
    ASSERT_EQ(allOpenDocumentsIn().size(), 2u);
    EXPECT_EQ(rawValue(allOpenDocumentsIn()[1]), "windows");

    QSettings settings;
    // The key is removed first to test the default, whatever an earlier run stored, and removed
    // again at the end so that later tests start from tabs.
    settings.remove("openDocumentsIn");
    EXPECT_EQ(DocumentWindows::preference(), OpenDocumentsIn::tabs);
    settings.setValue("openDocumentsIn", "Windows");
    EXPECT_EQ(DocumentWindows::preference(), OpenDocumentsIn::tabs);
    settings.setValue("openDocumentsIn", "windows");
    EXPECT_EQ(DocumentWindows::preference(), OpenDocumentsIn::windows);
    settings.remove("openDocumentsIn");
}

class Documents : public ::testing::Test {
protected:
    ShellFixture shell;
    QTemporaryDir dir;

    // Writes a valid PDF into the test's own folder and returns its path. The file is closed as
    // the function returns, so its bytes are on disk before the caller opens it. A second call
    // with the same name replaces the file.
    QString writeSample(const QString& name, int pages = 1) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(fixtures::makePdf(pages));
        return path;
    }
    // Runs even when an ASSERT ends the test early, so a test that chose separate windows cannot
    // change how later ones open their documents.
    void TearDown() override { QSettings().remove("openDocumentsIn"); }
};

TEST_F(Documents, NewDocumentThatTheEngineCannotMakeShowsAnError) {
    auto& controller = DocumentController::shared();
    // The error is of the Library kind. Its message loses the leading "PDFium library error:" and
    // gets a sentence about the library in its place, while the reason after the colon is kept.
    controller.makeNewDocumentBytes = []() -> QByteArray {
        throw TavoCore::CoreError(TavoCore::CoreError::Kind::Library, "PDFium library error: no PDFium library found");
    };
    EXPECT_EQ(controller.newDocument(), nullptr);
    EXPECT_TRUE(controller.documents().empty());
    ASSERT_EQ(shell.errors.size(), 1);
    EXPECT_EQ(shell.errors[0],
              "Couldn't create a new document. The PDF library couldn't be loaded: no PDFium library found.");

    // A refusal of the engine itself shows its message as a sentence.
    controller.makeNewDocumentBytes = [] { return CoreBridge::engine().blankDocument(0, 792); };
    EXPECT_EQ(controller.newDocument(), nullptr);
    EXPECT_TRUE(controller.documents().empty());
    ASSERT_EQ(shell.errors.size(), 2);
    EXPECT_EQ(shell.errors[1], "Couldn't create a new document. Page size 0 x 792 pt isn't valid.")
        << shell.errors[1].toStdString();
}

TEST_F(Documents, WindowOpensWithThePagesTakingTheReadingKeys) {
    DocumentView* view = DocumentController::shared().openDocument(writeSample("Long.pdf", 6));
    ASSERT_NE(view, nullptr);
    QWidget* window = view->window();
    // Qt reports a focus widget only for the active window, so the window has to be active before
    // focus is checked.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    TavoPDFView* pages = view->pageView();
    EXPECT_EQ(QApplication::focusWidget(), pages);
    QScrollBar* bar = pages->verticalScrollBar();
    // With nothing to scroll, the top and the bottom would both be 0 and the End and Home rows
    // below would pass without a key having worked. Six pages give the bar its range.
    ASSERT_GT(bar->maximum(), 0);
    // The order of the rows matters, since each key starts where the one before left the bar. Down
    // is checked after Page Down, and Up after Ctrl+End, because at the top or bottom edge a key
    // may have nowhere to go.
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(int)> lands;
    } keys[] = {
        {Qt::Key_End, Qt::NoModifier, [&](int v) { return v == bar->maximum(); }},
        {Qt::Key_Home, Qt::NoModifier, [&](int v) { return v == 0; }},
        {Qt::Key_PageDown, Qt::NoModifier, [&](int v) { return v >= bar->pageStep() / 2; }},
        {Qt::Key_Down, Qt::NoModifier, [&](int v) { return v > bar->pageStep() / 2; }},
        {Qt::Key_End, Qt::ControlModifier, [&](int v) { return v == bar->maximum(); }},
        {Qt::Key_Up, Qt::NoModifier, [&](int v) { return v < bar->maximum(); }},
        {Qt::Key_Home, Qt::ControlModifier, [&](int v) { return v == 0; }},
    };
    for (const auto& k : keys) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k.key), k.modifiers);
        EXPECT_TRUE(k.lands(bar->value())) << k.key << " " << bar->value();
    }
}

TEST_F(Documents, SplitPaneKeepsItsPageAndZoomWhenHiddenAndShown) {
    DocumentView* view = DocumentController::shared().openDocument(writeSample("Long.pdf", 6));
    ASSERT_NE(view, nullptr);
    SplitPane& pane = view->model()->feature<SplitPane>();
    pane.toggleSplitView();
    SplitPaneView* split = view->splitPaneView();
    ASSERT_NE(split, nullptr);
    ASSERT_TRUE(split->isVisible());
    TavoPDFView* pages = split->pageView();
    // Zoom and page are set on the pane's own view. The main view stays on page 0, so a pane that
    // came back with the main view's page would be noticed.
    pages->setScaleFactor(1.5);
    pages->goToPage(4);
    ASSERT_EQ(pages->currentPageIndex(), 4);

    pane.toggleSplitView();
    EXPECT_FALSE(split->isVisible());
    pane.toggleSplitView();
    // The same view object is shown again rather than a new one, which is how page and zoom are
    // kept.
    ASSERT_EQ(view->splitPaneView(), split);
    EXPECT_TRUE(split->isVisible());
    EXPECT_EQ(pages->currentPageIndex(), 4);
    EXPECT_EQ(pages->scaleFactor(), 1.5);
    EXPECT_EQ(view->pageView()->currentPageIndex(), 0);

    // With Scroll Together on, the pane, shown again, is at the main view's page.
    pane.setTogether(true);
    // Switching the mode on moves the pane at once, from page 4 to the main view's page 0, without
    // waiting for the next scroll.
    EXPECT_EQ(pages->currentPageIndex(), 0);
    view->model()->goToPage(2);
    EXPECT_EQ(pages->currentPageIndex(), 2);
    // The main view moves from page 2 to 3 while the pane is hidden. The pane must catch up when
    // it is shown, not just follow the moves made while it is visible.
    pane.toggleSplitView();
    view->model()->goToPage(3);
    pane.toggleSplitView();
    EXPECT_EQ(pages->currentPageIndex(), 3);
}

TEST_F(Documents, TabsTitlesAndMenusShowNamesAsTheyStandAndMarkUnsavedChanges) {
    auto& controller = DocumentController::shared();
    // The name holds two things that Qt reads as markup: "&" marks a mnemonic in tabs and menus,
    // and "[*]" in a window title is the place for the changed mark. Both must come out as plain
    // text.
    DocumentView* qa = controller.openDocument(writeSample("Q&A [*].pdf"));
    DocumentView* report = controller.openDocument(writeSample("Report.pdf"));
    ASSERT_TRUE(qa && report);
    auto* window = qobject_cast<DocumentWindow*>(qa->window());
    ASSERT_EQ(window, report->window());
    // Shown as Qt shows a tab: "&&" is one "&".
    auto tab = [&](DocumentView* view) {
        return window->tabs()->tabText(window->tabs()->indexOf(view)).replace("&&", "&");
    };
    EXPECT_EQ(tab(qa), "Q&A [*].pdf");
    // A named step pushed on the history is enough to mark the document changed, and undoing it
    // takes the mark away again. The other tab must not change, as each document has its own
    // history.
    report->history()->push(fixtures::namedStep(QStringLiteral("Rotate Clockwise")));
    EXPECT_EQ(tab(report), "Report.pdf*");
    EXPECT_EQ(tab(qa), "Q&A [*].pdf");
    report->history()->undo();
    EXPECT_EQ(tab(report), "Report.pdf");

    // The title bar: the name whole, then the changed mark.
    window->showView(qa);
    // The native window's title is the text after Qt has dealt with "[*]". The widget's
    // windowTitle() would still return the placeholder, so it cannot show whether the name
    // survived.
    ASSERT_TRUE(window->windowHandle());
    EXPECT_EQ(window->windowHandle()->title().toStdString(), "Q&A [*].pdf — TavoPDF");
    qa->history()->push(fixtures::namedStep(QStringLiteral("Remove Header & Footer")));
    EXPECT_EQ(window->windowHandle()->title().toStdString(), "Q&A [*].pdf* — TavoPDF");

    // Where Qt reads "&" as a mnemonic marker, every "&" is doubled: menu items,
    // buttons and tabs. (The menu bar's own titles carry their mnemonics.)
    QStringList marked;
    // Takes out the doubled "&&" and records the text if a single "&" is left. "Remove Header &&
    // Footer" passes, while "Remove Header & Footer" would be recorded with the place it was
    // found.
    auto check = [&](const QString& where, const QString& text) {
        if (QString(text).remove(QLatin1String("&&")).contains(QLatin1Char('&'))) marked << where + ": " + text;
    };
    // Goes down through submenus. aboutToShow is emitted before the actions are read, so that
    // menus that fill or rename their items on opening are checked as the user would see them.
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        emit menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            check(QStringLiteral("menu item"), action->text());
            if (action->menu()) walk(action->menu());
        }
    };
    for (QAction* top : window->menuBar()->actions())
        if (top->menu()) walk(top->menu());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) check(QStringLiteral("button"), button->text());
    for (int i = 0; i < window->tabs()->count(); ++i) check(QStringLiteral("tab"), window->tabs()->tabText(i));
    EXPECT_TRUE(marked.isEmpty()) << marked.join('\n').toStdString();
    EXPECT_EQ(window->commands().action(MenuCommand::undo)->text(), "Undo Remove Header && Footer");
}

TEST_F(Documents, UntitledDocumentsAreNumberedFromTheLowestFreeNumber) {
    auto& controller = DocumentController::shared();
    DocumentView* first = controller.newDocument();
    DocumentView* second = controller.newDocument();
    DocumentView* third = controller.newDocument();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->displayName(), "Untitled");
    EXPECT_EQ(second->displayName(), "Untitled 2");
    EXPECT_EQ(third->displayName(), "Untitled 3");
    qobject_cast<DocumentWindow*>(second->window())->closeView(second);
    // Deletions that Qt has put off wait for the event loop, which does not run here. They are
    // carried out by hand so that the closed document is really gone before the next one is
    // numbered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With "Untitled" and "Untitled 3" still open the lowest free number is 2, so the new document
    // does not become "Untitled 4".
    EXPECT_EQ(controller.newDocument()->displayName(), "Untitled 2");
}

TEST_F(Documents, DialogsStartInTheFolderLastUsedElseTheDocumentsOwn) {
    // A folder remembered from an earlier run would come first, so it is cleared to test the
    // fallbacks: the document's own folder, and the home folder when there is no document.
    QSettings().remove("lastFolder");
    const QString report = writeSample("Report.pdf");
    EXPECT_EQ(dialogStartFolder(report), dir.path());
    EXPECT_EQ(dialogStartFolder(QString()), QDir::homePath());

    auto& controller = DocumentController::shared();
    QTemporaryDir elsewhere;
    QStringList suggested;
    // Stands in for the Save dialog. It notes the path the dialog would start with and answers
    // with a file in another folder, which should then become the folder last used.
    controller.chooseSaveFile = [&](QWidget*, const QString& path) {
        suggested << path;
        return QDir(elsewhere.path()).filePath("Copy.pdf");
    };
    DocumentView* view = controller.openDocument(report);
    ASSERT_TRUE(controller.saveAs(view));
    EXPECT_EQ(suggested.last(), dir.filePath("Report.pdf"));
    // The folder last used comes first, for any document and in later launches.
    EXPECT_EQ(QSettings().value("lastFolder").toString(), elsewhere.path());
    // One untitled document is made just to take the first name. The next is "Untitled 2", which
    // shows that the suggested file name comes from the document and the folder from the setting.
    controller.newDocument();
    ASSERT_TRUE(controller.saveAs(controller.newDocument()));
    EXPECT_EQ(suggested.last(), QDir(elsewhere.path()).filePath("Untitled 2.pdf"));
    // Choosing a file in the Open dialog counts as using its folder too, so the folder saved to
    // above is replaced by the report's.
    shell.filesToOpen = {report};
    controller.openDocumentWithPanel();
    EXPECT_EQ(dialogStartFolder(QString()), dir.path());
    // A folder that is gone no longer counts.
    QSettings().setValue("lastFolder", dir.filePath("gone"));
    EXPECT_EQ(dialogStartFolder(report), dir.path());
    // TearDown does not clear this key, so the test does it here.
    QSettings().remove("lastFolder");
}

TEST_F(Documents, NewDocumentIsUntitledAndUnchanged) {
    // A new document has no file, yet it is not counted as edited. The launch step depends on this
    // when it closes untitled documents that are unchanged.
    DocumentView* view = DocumentController::shared().newDocument();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->displayName(), "Untitled");
    EXPECT_TRUE(view->filePath().isEmpty());
    EXPECT_FALSE(view->isEdited());
    EXPECT_TRUE(shell.errors.isEmpty());
}

TEST_F(Documents, TabsJoinTheFrontWindowSeparateWindowsDoNot) {
    auto& controller = DocumentController::shared();
    controller.openDocument(writeSample("a.pdf"));
    controller.openDocument(writeSample("b.pdf"));
    ASSERT_EQ(DocumentWindow::all().size(), 1u);
    EXPECT_EQ(DocumentWindow::all().front()->views().size(), 2u);

    // From here on each document opened gets its own window: the one with two tabs and two new
    // ones make three windows for four documents.
    QSettings().setValue("openDocumentsIn", "windows");
    controller.openDocument(writeSample("c.pdf"));
    controller.openDocument(writeSample("d.pdf"));
    EXPECT_EQ(DocumentWindow::all().size(), 3u);
    EXPECT_EQ(controller.documents().size(), 4u);
    // Compares by name to pick the documents opened after the setting changed, "c.pdf" and
    // "d.pdf". The two from before are left out.
    for (DocumentView* view : controller.documents())
        if (view->displayName() >= "c") {
            EXPECT_EQ(view->tabbingMode(), TabbingMode::automatic);
        }
}

TEST_F(Documents, OpeningAnOpenFileBringsItToTheFront) {
    auto& controller = DocumentController::shared();
    const QString path = writeSample("a.pdf");
    DocumentView* first = controller.openDocument(path);
    // A second document comes to the front first, so that opening the first path again has
    // something to change. It must return the existing view, not add a third document.
    controller.openDocument(writeSample("b.pdf"));
    EXPECT_EQ(controller.openDocument(path), first);
    EXPECT_EQ(controller.documents().size(), 2u);
    EXPECT_EQ(DocumentWindow::all().front()->currentView(), first);
}

TEST_F(Documents, UnreadableFileIsReportedAndNothingOpens) {
    const QString path = dir.filePath("broken.pdf");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("not a pdf at all");
    // The text has to be on disk before the controller reads the file, as QFile may still hold it
    // in its buffer.
    file.close();
    EXPECT_EQ(DocumentController::shared().openDocument(path), nullptr);
    EXPECT_TRUE(DocumentController::shared().documents().empty());
    ASSERT_EQ(shell.errors.size(), 1);
    EXPECT_TRUE(shell.errors[0].startsWith("The document “broken.pdf” could not be opened. "));
}

TEST_F(Documents, OpenInNewWindowGivesEachNewFileItsOwnWindowForASecond) {
    auto& controller = DocumentController::shared();
    const QString open = writeSample("open.pdf");
    controller.openDocument(open);
    // The file in the middle of the list is already open. It gets no window of its own, so the
    // count is three: the first window and one each for x.pdf and y.pdf.
    shell.filesToOpen = {writeSample("x.pdf"), open, writeSample("y.pdf")};
    DocumentWindows::openInNewWindow();
    EXPECT_EQ(shell.openPrompts, QStringList{"Open in New Window"});
    // Nothing may stay pending after the call, not even for the file that was already open. A
    // place left over would give some later document a window of its own.
    EXPECT_EQ(DocumentWindows::ownWindowsPending(), 0);
    EXPECT_EQ(DocumentWindow::all().size(), 3u);
    DocumentView* y = controller.documentFor(shell.filesToOpen[2]);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->tabbingMode(), TabbingMode::disallowed);
    // While the new window stands on its own, the next document does not join it.
    controller.openDocument(writeSample("z.pdf"));
    EXPECT_EQ(DocumentWindow::all().size(), 4u);
    // A second later it takes the setting's mode, so later documents may join it.
    QTest::qWait(1100);
    EXPECT_EQ(y->tabbingMode(), TabbingMode::preferred);
}

TEST_F(Documents, LaunchStepClosesUntitledUnchangedDocumentsAndShowsOpen) {
    auto& controller = DocumentController::shared();
    controller.newDocument();
    // The launch step is run directly instead of through a start of the application, so its result
    // can be read at once.
    LaunchOpenPanel::run();
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_EQ(shell.openPrompts, QStringList{"Open"});
    // The window stays so the menus remain.
    EXPECT_EQ(DocumentWindow::all().size(), 1u);

    // A document with a file stays, and no Open dialog is shown.
    shell.openPrompts.clear();
    controller.openDocument(writeSample("kept.pdf"));
    controller.newDocument();
    LaunchOpenPanel::run();
    ASSERT_EQ(controller.documents().size(), 1u);
    EXPECT_EQ(controller.documents().front()->displayName(), "kept.pdf");
    EXPECT_TRUE(shell.openPrompts.isEmpty());

    // An untitled document changed in the meantime stays.
    fixtures::FakeEngine engine;
    DocumentView* changed = controller.newDocument();
    ASSERT_NE(changed, nullptr);
    // Rotating is a real edit, so this untitled document holds work that would be lost. It stays
    // beside kept.pdf, which makes two.
    changed->rotatePages(true);
    fixtures::landEdits();
    ASSERT_TRUE(changed->isEdited());
    LaunchOpenPanel::run();
    EXPECT_EQ(controller.documents().size(), 2u);
}

TEST_F(Documents, AtStartUpTheReasonAFileCantBeOpenedIsReadBeforeTheOpenDialog) {
    const QString broken = dir.filePath("broken.pdf");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a PDF at all");
    file.close();
    auto& controller = DocumentController::shared();
    QStringList seen;
    // Shows a real modal dialog, whose exec() runs its own event loop. Timers go on firing in it,
    // so an Open dialog that waited just for a delay would come up on top of the message. The 900
    // milliseconds are there to let that happen if it can.
    controller.presentError = [&](QWidget* parent, const QString& message) {
        seen << "alert";
        // Up for longer than the launch step waits, as a user reading it would be.
        QDialog alert(parent);
        QTimer::singleShot(900, &alert, [&] {
            seen << "alert dismissed";
            alert.accept();
        });
        alert.exec();
        EXPECT_TRUE(message.startsWith("The document “broken.pdf” could not be opened.")) << message.toStdString();
    };
    controller.chooseFilesToOpen = [&](QWidget*, const QString& label) {
        // Noting the label puts the Open dialog in the same list as the alert, and the empty
        // answer is a cancelled dialog, so nothing opens.
        seen << label;
        return QStringList();
    };
    TavoPDFApp app;
    app.start({broken});
    // The wait ends once three things have been noted. The order is what counts: Open must come
    // after the alert was dismissed, not merely after it appeared.
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == 3; }, 3000));
    EXPECT_EQ(seen.join(", ").toStdString(), "alert, alert dismissed, Open");
}

TEST_F(Documents, AWindowIsPreparedOnce) {
    DocumentView* view = DocumentController::shared().newDocument();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->prepared());
    EXPECT_EQ(view->tabbingMode(), TabbingMode::preferred);
    QSettings().setValue("openDocumentsIn", "windows");
    // Preparing again with the setting changed must do nothing. Had it taken effect, the mode
    // would be automatic, as it is for documents opened under separate windows.
    DocumentWindows::prepare(view);
    EXPECT_EQ(view->tabbingMode(), TabbingMode::preferred);
}

TEST_F(Documents, SaveAsWritesTheFileAndTheDocumentTakesItsName) {
    auto& controller = DocumentController::shared();
    DocumentView* view = controller.newDocument();
    ASSERT_NE(view, nullptr);
    shell.saveAnswer = dir.filePath("saved.pdf");
    // The document has no file yet, so a plain save has to ask for one and takes the answer set
    // above.
    ASSERT_TRUE(controller.save(view));
    EXPECT_EQ(view->displayName(), "saved.pdf");
    QFile file(shell.saveAnswer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("%PDF"));
    // A cancelled Save dialog writes nothing.
    shell.saveAnswer.clear();
    EXPECT_FALSE(controller.saveAs(view));
}

TEST_F(Documents, SaveIntoAnUnwritableFolderIsReported) {
    DocumentView* view = DocumentController::shared().newDocument();
    ASSERT_NE(view, nullptr);
    // The folders in this path do not exist and are not created. After the failure the document
    // must not take the path, or it would pass for a saved file.
    EXPECT_FALSE(DocumentController::shared().writeDocument(view, dir.filePath("missing/folder/x.pdf")));
    ASSERT_EQ(shell.errors.size(), 1);
    EXPECT_TRUE(shell.errors[0].startsWith("The document “Untitled” could not be saved. "));
    EXPECT_TRUE(view->filePath().isEmpty());
}

// A start removes the temporary folders that sessions which never ended in order left,
// with the copies of documents in them.
TEST_F(Documents, AStartRemovesTheCopiesEndedSessionsLeft) {
    // Start-up clears old folders out of the temporary folder, so this test uses one of its own
    // and declares it before the application is made.
    const fixtures::OwnTemporaryFolder temporary;
    const QString left = QDir(temporary.path()).filePath("TavoPDF-0b6c1f5e-3f3e-4c1d-9c55-2d1a8a7e5b10");
    ASSERT_TRUE(QDir().mkdir(left));
    QFile copy(QDir(left).filePath("copy.pdf"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("%PDF-1.7 decrypted");
    copy.close();
    {
        // Making the application is enough to begin the removal; start() is not called. The work
        // is done by a worker, so the test waits for it to finish before looking for the folder.
        TavoPDFApp app;
        Workers::waitForWriting();
    }
    EXPECT_FALSE(QFileInfo::exists(left));
}

TEST_F(Documents, OpensFromTheCommandLineShowsPagesAndSavesAFileQpdfAccepts) {
    const QString path = writeSample("report.pdf", 3);
    TavoPDFApp app;
    app.start({path});
    ASSERT_EQ(DocumentWindow::all().size(), 1u);
    DocumentWindow* window = DocumentWindow::all().front();
    DocumentView* view = window->currentView();
    ASSERT_NE(view, nullptr);
    // windowTitle() gives the text as it was set, with "[*]" where Qt puts the changed mark.
    EXPECT_EQ(window->windowTitle(), "report.pdf[*] — TavoPDF");
    // The default size, unless the document layout needs more (720 x 520 at least).
    EXPECT_EQ(window->size(), defaultDocumentWindowSize().expandedTo(window->minimumSizeHint()));
    EXPECT_EQ(view->commandState().pageCount, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->pageView()->isPageRendered(0); }, 5000));

    shell.saveAnswer = dir.filePath("copy.pdf");
    window->commands().action(MenuCommand::saveAs)->trigger();
    ASSERT_TRUE(shell.errors.isEmpty()) << shell.errors.join("\n").toStdString();
    EXPECT_EQ(view->displayName(), "copy.pdf");
    // The second save goes to the file just chosen, so the check below reads a file that has been
    // written twice.
    window->commands().action(MenuCommand::save)->trigger();
    QProcess qpdf;
    // Needs the qpdf program on the path. With --check it exits with 0 only when it finds neither
    // errors nor warnings, so a file that qpdf had to repair fails here.
    qpdf.start("qpdf", {"--check", shell.saveAnswer});
    ASSERT_TRUE(qpdf.waitForFinished(10000));
    EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();
    // The launch step leaves a document that has a file alone.
    QTest::qWait(600);
    EXPECT_EQ(DocumentController::shared().documents().size(), 1u);
    EXPECT_TRUE(shell.openPrompts.isEmpty());
}

TEST_F(Documents, LockedDocumentShowsThePasswordPromptUntilUnlocked) {
    fixtures::FakeEngine engine;
    PDFPermissions all = PDFPermissions::all();
    const QString path = dir.filePath("secret.pdf");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(fixtures::encrypt(fixtures::makePdf(2), "open", "owner", all));
    file.close();
    DocumentView* view = DocumentController::shared().openDocument(path);
    // A locked file still opens a view, because the password prompt needs a window to stand in.
    ASSERT_NE(view, nullptr);
    auto* window = qobject_cast<DocumentWindow*>(view->window());
    ASSERT_NE(window, nullptr);
    AppCommands& commands = window->commands();
    EXPECT_TRUE(view->commandState().locked);
    // Commands that need the document's content are off while it is locked. Zooming is not among
    // them.
    EXPECT_FALSE(commands.action(MenuCommand::print)->isEnabled());
    EXPECT_FALSE(commands.action(MenuCommand::setPassword)->isEnabled());
    EXPECT_TRUE(commands.action(MenuCommand::zoomIn)->isEnabled());
    // isVisibleTo asks whether the pages would show if the view did, so the answer does not depend
    // on the window itself being visible.
    EXPECT_FALSE(view->pageView()->isVisibleTo(view));

    // The same view and window carry on after unlocking. Page count and commands are read again
    // from them, without opening the file a second time.
    ASSERT_TRUE(view->model()->unlock("open", false));
    EXPECT_FALSE(view->commandState().locked);
    EXPECT_TRUE(view->pageView()->isVisibleTo(view));
    EXPECT_EQ(view->commandState().pageCount, 2);
    EXPECT_TRUE(commands.action(MenuCommand::print)->isEnabled());
    EXPECT_TRUE(commands.action(MenuCommand::removePassword)->isEnabled());
}

TEST_F(Documents, EditsAreUndoableAndAskToBeSavedOnClosing) {
    fixtures::FakeEngine engine;
    auto& controller = DocumentController::shared();
    const QString path = writeSample("edit.pdf", 2);
    DocumentView* view = controller.openDocument(path);
    ASSERT_NE(view, nullptr);
    auto* window = qobject_cast<DocumentWindow*>(view->window());
    AppCommands& commands = window->commands();

    // The edit goes through the menu command, so the test also covers the way from the action to
    // the document. It lands later, and the undo text is right only after that.
    commands.action(MenuCommand::rotateClockwise)->trigger();
    fixtures::landEdits();
    ASSERT_TRUE(shell.errors.isEmpty()) << shell.errors.join("\n").toStdString();
    EXPECT_TRUE(view->isEdited());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(commands.action(MenuCommand::undo)->text(), "Undo Rotate Clockwise");
    EXPECT_TRUE(commands.action(MenuCommand::undo)->isEnabled());

    // Cancel keeps the document; saving writes it and closes it.
    int asked = 0;
    controller.askToSave = [&](QWidget*, const QString& name) {
        ++asked;
        EXPECT_EQ(name, "edit.pdf");
        return DocumentController::SaveAnswer::cancel;
    };
    // Cancel makes closeView return false and the document stays open with its change, ready for
    // the second attempt.
    EXPECT_FALSE(window->closeView(view));
    EXPECT_EQ(controller.documents().size(), 1u);
    controller.askToSave = [&](QWidget*, const QString&) {
        ++asked;
        return DocumentController::SaveAnswer::save;
    };
    EXPECT_TRUE(window->closeView(view));
    // One question for each attempt to close, and none besides.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(controller.documents().empty());
    DocumentView* reopened = controller.openDocument(path);
    ASSERT_NE(reopened, nullptr);
    // The rotation is read from the reopened file, so it can only be there if closing wrote it.
    EXPECT_EQ(reopened->document()->pdf()->pageRotation(0), 90);
    EXPECT_FALSE(reopened->isEdited());
}

TEST_F(Documents, TheEngineMakesTheNewDocumentAndEditsSaveAsACheckedFile) {
    auto& controller = DocumentController::shared();
    // Puts in the function that makes a new document with the engine, so the page size checked
    // below is the engine's work: 612 by 792 points, which is US Letter.
    controller.makeNewDocumentBytes = newDocumentBytes;
    DocumentView* view = controller.newDocument();
    ASSERT_NE(view, nullptr) << shell.errors.join("\n").toStdString();
    ASSERT_EQ(view->document()->pdf()->pageCount(), 1);
    EXPECT_EQ(view->document()->pdf()->pageBounds(0, DisplayDocument::Box::Media).size(), QSizeF(612, 792));

    auto* window = qobject_cast<DocumentWindow*>(view->window());
    window->commands().action(MenuCommand::insertBlankPage)->trigger();
    fixtures::landEdits();
    window->commands().action(MenuCommand::rotateClockwise)->trigger();
    fixtures::landEdits();
    ASSERT_TRUE(shell.errors.isEmpty()) << shell.errors.join("\n").toStdString();
    EXPECT_EQ(view->commandState().pageCount, 2);
    shell.saveAnswer = dir.filePath("made.pdf");
    window->commands().action(MenuCommand::save)->trigger();
    fixtures::landEdits();
    ASSERT_EQ(view->displayName(), "made.pdf");
    QProcess qpdf;
    qpdf.start("qpdf", {"--check", shell.saveAnswer});
    ASSERT_TRUE(qpdf.waitForFinished(10000));
    EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardOutput().toStdString();
    // The page count comes from qpdf, not from the program under test, so it shows that the
    // inserted page is in the file itself.
    qpdf.start("qpdf", {"--show-npages", shell.saveAnswer});
    ASSERT_TRUE(qpdf.waitForFinished(10000));
    EXPECT_EQ(qpdf.readAllStandardOutput().trimmed(), "2");

    // Extracted pages open as a new untitled document; the source stays as it was.
    window->commands().action(MenuCommand::extractPages)->trigger();
    ASSERT_TRUE(fixtures::landEdits());
    // Also stops waiting when an error is shown, so a failure is reported by the next line with
    // its message instead of after ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.documents().size() == 2u || !shell.errors.isEmpty(); }, 10000));
    ASSERT_TRUE(shell.errors.isEmpty()) << shell.errors.join("\n").toStdString();
    ASSERT_EQ(controller.documents().size(), 2u);
    DocumentView* extracted = controller.documents().back();
    // The plain name is free again, because the source document took the name made.pdf when it was
    // saved.
    EXPECT_EQ(extracted->displayName(), "Untitled");
    EXPECT_EQ(extracted->commandState().pageCount, 1);
    EXPECT_EQ(view->commandState().pageCount, 2);
    EXPECT_FALSE(view->isEdited());
}

TEST(UpdateCommand, StaysDisabledWithoutBothInformationEntries) {
    // Neither entry, one of the two, an empty text and a number in place of a text all count as
    // not configured.
    const QVariantMap cases[] = {
        {},
        {{UpdateController::feedKey, "https://example.invalid/feed"}},
        {{UpdateController::publicKeyKey, "key"}},
        {{UpdateController::feedKey, ""}, {UpdateController::publicKeyKey, "key"}},
        {{UpdateController::feedKey, 42}, {UpdateController::publicKeyKey, "key"}},
    };
    for (const QVariantMap& information : cases) {
        UpdateController controller(information);
        EXPECT_FALSE(controller.isConfigured());
        EXPECT_FALSE(controller.canCheckForUpdates());
        QObject owner;
        CheckForUpdatesCommand command(controller, &owner);
        EXPECT_EQ(command.action()->text(), "Check for Updates…");
        EXPECT_FALSE(command.action()->isEnabled());
        EXPECT_EQ(command.action()->toolTip(), "Updates are available in release builds");
    }
    // Both entries make the controller configured, but that alone does not allow a check. The
    // shared controller has no such entries here, so it is not configured.
    UpdateController configured({{UpdateController::feedKey, "f"}, {UpdateController::publicKeyKey, "k"}});
    EXPECT_TRUE(configured.isConfigured());
    EXPECT_FALSE(configured.canCheckForUpdates());
    EXPECT_FALSE(UpdateController::shared().isConfigured());
}

}  // namespace
