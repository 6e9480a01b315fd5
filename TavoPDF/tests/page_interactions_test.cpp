// The page view's interactions (the form side ahead of the annotation tools) go
// before the view they serve is taken apart, and a document with work running in the
// background is asked about before it closes.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FieldEditor.hpp"
#include "forms/FormViewEditing.hpp"
#include "forms/FormsModel.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/form_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/RecognitionModel.hpp"
#include "tools/SplitSheet.hpp"
#include "tools/TextRecognizer.hpp"
#include "tools/ToolsEngine.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <utility>

namespace {

using Kind = FormFieldInfo::Kind;

// Records, as each watched object goes, whether the view it served was still a
// whole page view then: once the view's own destructor has run, it no longer is.
struct TeardownProbe {
    const QObject* view;
    std::map<QString, bool> goneWhileWhole;
    QObject context;  // no report reaches a probe that has gone

    explicit TeardownProbe(const QObject* watchedView) : view(watchedView) {}

    void watch(QObject* object, const QString& name) {
        ASSERT_TRUE(object) << name.toStdString();
        QObject::connect(object, &QObject::destroyed, &context,
                         [this, name] { goneWhileWhole[name] = qobject_cast<const TavoPDFView*>(view) != nullptr; });
    }
    void watchInteractions(TavoPDFView* pages) {
        watch(AnnotationInteraction::of(pages), "annotation interaction");
        watch(FormViewEditing::of(pages), "form interaction");
        watch(pages->overlay(), "overlay");
    }
    void expectAllGoneWhileWhole(const std::vector<QString>& names) const {
        for (const QString& name : names) {
            const auto found = goneWhileWhole.find(name);
            ASSERT_NE(found, goneWhileWhole.end()) << name.toStdString() << " never went";
            EXPECT_TRUE(found->second) << name.toStdString() << " went after the view's destructor";
        }
    }
};

// The fields come before the window, which reads them as it opens.
struct Fields {
    std::vector<FormFieldInfo> fields{fixtures::field("name", Kind::text, {{0, {100, 600, 160, 22}, 0}})};
    fixtures::FieldCalls calls;
};
struct FormWindow : Fields, fixtures::EditingWindow {
    FormWindow()
        : EditingWindow(fixtures::makePdf(1), QSize(700, 900),
                        [this](fixtures::Session& s) { fixtures::fakeFields(s, &fields, calls); }) {}
};

}  // namespace

TEST(PageInteractions, TheyAndTheirEditorsGoBeforeTheViewIsTakenApart) {
    // An editor of each side open in turn: each is the view's child, yet must not outlive
    // the interaction that placed it.
    enum class Open { fieldEditor, textBox };
    for (Open open : {Open::fieldEditor, Open::textBox}) {
        SCOPED_TRACE(open == Open::fieldEditor ? "field editor" : "text box");
        FormWindow w;
        TeardownProbe probe(w.view);
        probe.watchInteractions(w.view);
        QString editor;
        if (open == Open::fieldEditor) {
            w.drag(0, {{150, 610}});
            FieldEditor* fieldEditor = FormViewEditing::of(w.view)->fieldEditor();
            ASSERT_TRUE(fieldEditor);
            editor = "field editor";
            probe.watch(fieldEditor, editor);
        } else {
            w.tools().beginTextBox(QPointF(100, 300), 0);
            ASSERT_TRUE(w.tools().textBoxEditor());
            editor = "text box";
            probe.watch(w.tools().textBoxEditor(), editor);
        }
        delete w.view;
        probe.expectAllGoneWhileWhole({"annotation interaction", "form interaction", "overlay", editor});
        // The model no longer takes the gone view for its viewport.
        EXPECT_EQ(w.model().viewport(), nullptr);
    }
}

TEST(PageInteractions, OneDeletedEarlyLeavesTheView) {
    FormWindow w;
    delete FormViewEditing::of(w.view);
    ASSERT_EQ(w.view->interactions().size(), 1u);
    // The press on the field goes past the gone form side to the annotation tools.
    w.drag(0, {{150, 610}});
    EXPECT_FALSE(w.view->findChild<FieldEditor*>());
    delete AnnotationInteraction::of(w.view);
    EXPECT_TRUE(w.view->interactions().empty());
    w.drag(0, {{150, 610}});
    // With the tools' side gone, its key no longer picks a tool.
    ASSERT_EQ(w.model().tool(), AnnotationTool::select);
    w.key(Qt::Key_R, "r");
    EXPECT_EQ(w.model().tool(), AnnotationTool::select);
    w.view->update();
    QApplication::processEvents();
}

TEST(ClosingDocuments, ClosingAWindowTakesItsPagesApartInOrder) {
    ShellFixture shell;
    DocumentView* view = showInNewWindow(fixtures::makePdf(2), 900, 700);
    ASSERT_TRUE(view);
    TavoPDFView* pages = view->pageView();
    TeardownProbe probe(pages);
    probe.watchInteractions(pages);
    AnnotationInteraction::of(pages)->beginTextBox(QPointF(100, 300), 0);
    probe.watch(AnnotationInteraction::of(pages)->textBoxEditor(), "text box");
    auto* window = qobject_cast<DocumentWindow*>(view->window());
    ASSERT_TRUE(window->closeView(view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    probe.expectAllGoneWhileWhole({"annotation interaction", "form interaction", "overlay", "text box"});
}

namespace {

// Background work held on its first step until the test lets it go: a text
// recognition and an export of pictures, each through its own engine hook.
struct HeldWork {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    bool letGoAlready = false;
    TextRecognizer::Recognizer recognizer = TextRecognizer::recognizer();
    decltype(CoreBridge::toolsEngine().exportPageImage) exportImage = CoreBridge::toolsEngine().exportPageImage;
    decltype(CoreBridge::engine().splitEvery) splitEvery = CoreBridge::engine().splitEvery;

    HeldWork() {
        TextRecognizer::recognizer() = [this](const QImage&, const QSizeF&) {
            hold();
            return std::vector<RecognizedLine>{};
        };
        CoreBridge::toolsEngine().exportPageImage = [this](const QByteArray&, uint32_t, float, std::optional<int>) {
            hold();
            return QByteArray("png");
        };
        CoreBridge::engine().splitEvery = [this, real = splitEvery](const QByteArray& pdf, uint32_t every) {
            hold();
            return real(pdf, every);
        };
    }
    ~HeldWork() {
        letGo();
        TextRecognizer::recognizer() = recognizer;
        CoreBridge::toolsEngine().exportPageImage = exportImage;
        CoreBridge::engine().splitEvery = splitEvery;
    }
    void hold() {
        ++calls;
        released.wait_for(std::chrono::seconds(10));
    }
    void letGo() {
        if (!std::exchange(letGoAlready, true)) release.set_value();
    }
};

QByteArray scannedPages() {
    fixtures::PageSpec spec;
    spec.size = QSizeF(100, 100);
    return fixtures::makePdfWithContent({{spec, "0 g 20 20 30 30 re f"}, {spec, "0 g 20 20 30 30 re f"}});
}

}  // namespace

// Closing a tab, closing its window and quitting all ask about running work, as about
// unsaved changes; Cancel keeps the document with its work going, the other answer
// stops the work as the question says and closes.
TEST(ClosingDocuments, RunningWorkIsAskedAboutOnEveryWayOfClosing) {
    QSettings().setValue("exportFormat", "PNG");
    fixtures::RevealedFiles revealed;
    struct Work {
        const char* name;
        std::function<void(DocumentView*, const QString& folder)> start;
        QString question;
        QString consequence;
        qsizetype keptFiles;  // in the folder it writes into, once stopped
    };
    const Work works[] = {
        {"recognition",
         [](DocumentView* v, const QString&) {
             v->model()->feature<RecognitionModel>().startRecognition({0, 1});
         },
         "Text recognition of \u201CUntitled\u201D is still running.",
         "Closing the document stops it, and the text recognized so far is lost.", 0},
        {"export",
         [](DocumentView* v, const QString& folder) {
             v->model()->setShowSheet(Sheet::exportPages, true);
             auto* sheet = qobject_cast<ExportSheet*>(v->presentedSheet(Sheet::exportPages));
             ASSERT_TRUE(sheet);
             sheet->chooseDestination = [folder](const PageExport&) { return folder; };
             sheet->exportButton()->click();
         },
         "Pages of \u201CUntitled\u201D are still being exported.",
         "Closing the document stops the export before its next page. The pages already exported stay in the folder.",
         1},
        {"split",
         [](DocumentView* v, const QString& folder) {
             v->model()->setShowSheet(Sheet::split, true);
             auto* sheet = qobject_cast<SplitSheet*>(v->presentedSheet(Sheet::split));
             ASSERT_TRUE(sheet);
             sheet->chooseFolder = [folder](int) { return folder; };
             sheet->splitButton()->click();
         },
         "\u201CUntitled\u201D is still being split.",
         "Closing the document stops the split and removes the files it has written.", 0},
    };
    using Close = std::function<bool(DocumentView*)>;
    const std::pair<const char*, Close> ways[] = {
        {"tab", [](DocumentView* v) { return qobject_cast<DocumentWindow*>(v->window())->closeView(v); }},
        {"window", [](DocumentView* v) { return v->window()->close(); }},
        {"quit",
         [](DocumentView*) {
             quitApplication();
             return DocumentController::shared().documents().empty();
         }},
    };
    for (const Work& work : works)
        for (const auto& [way, close] : ways) {
            SCOPED_TRACE(std::string(work.name) + " " + way);
            ShellFixture shell;
            HeldWork held;
            QTemporaryDir dir;
            DocumentView* view = showInNewWindow(scannedPages(), 900, 700);
            ASSERT_TRUE(view);
            work.start(view, dir.path());
            ASSERT_TRUE(QTest::qWaitFor([&] { return held.calls == 1; }, 20000));

            shell.stopWorkAnswer = false;
            EXPECT_FALSE(close(view));
            EXPECT_EQ(shell.stopWorkPrompts, QStringList{work.question});
            EXPECT_EQ(shell.stopWorkConsequences, QStringList{work.consequence});
            ASSERT_TRUE(shell.stopWorkRunning);
            EXPECT_TRUE(shell.stopWorkRunning());
            ASSERT_EQ(DocumentController::shared().documents(), std::vector<DocumentView*>{view});
            EXPECT_EQ(view->runningWorkQuestion(), work.question);

            shell.stopWorkAnswer = true;
            EXPECT_TRUE(close(view));
            EXPECT_EQ(shell.stopWorkPrompts.size(), 2);
            EXPECT_TRUE(DocumentController::shared().documents().empty());
            held.letGo();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The work stopped at the step it was on, leaving what the question said.
            QTest::qWait(50);
            Workers::waitForWriting();
            EXPECT_EQ(held.calls, 1);
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), work.keptFiles);
            // A question still open then would ask about nothing.
            EXPECT_FALSE(shell.stopWorkRunning());
        }
    QSettings().remove("exportFormat");
}

// The window's menu shortcuts wait behind a sheet, but Quit reaches through it.
TEST(ClosingDocuments, QuitReachesPastAnOpenSheet) {
    ShellFixture shell;
    HeldWork held;
    QTemporaryDir dir;
    DocumentView* view = showInNewWindow(fixtures::makePdf(3), 900, 700);
    ASSERT_TRUE(view);
    view->model()->setShowSheet(Sheet::exportPages, true);
    auto* sheet = qobject_cast<ExportSheet*>(view->presentedSheet(Sheet::exportPages));
    ASSERT_TRUE(sheet);
    sheet->chooseDestination = [&dir](const PageExport&) { return dir.path(); };
    sheet->exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.calls == 1; }, 20000));
    shell.stopWorkAnswer = true;
    QApplication::setActiveWindow(sheet);
    QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([] { return DocumentController::shared().documents().empty(); }, 5000));
    EXPECT_EQ(shell.stopWorkPrompts.size(), 1);
    held.letGo();
}

TEST(ClosingDocuments, NothingIsAskedWithoutRunningWork) {
    ShellFixture shell;
    DocumentView* view = showInNewWindow(fixtures::makePdf(1), 900, 700);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->runningWorkQuestion().isEmpty());
    EXPECT_TRUE(qobject_cast<DocumentWindow*>(view->window())->closeView(view));
    EXPECT_TRUE(shell.stopWorkPrompts.isEmpty());
}
