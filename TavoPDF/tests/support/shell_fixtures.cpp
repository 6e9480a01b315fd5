/*
 * Lets shell tests run without a person at the dialogs. The fixture clears leftover windows, then
 * points the shared controller's questions at its own members, so a test sets the answers
 * beforehand and reads the recorded prompts afterwards. Windows are closed again while those
 * members still exist.
 */
#include "shell_fixtures.hpp"

#include "shell/Application.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/app_fixtures.hpp"

#include <QCoreApplication>
#include <QEvent>

ShellFixture::ShellFixture() {
    closeAllDocumentWindows();
    auto& controller = DocumentController::shared();
    controller.chooseFilesToOpen = [this](QWidget*, const QString& label) {
        openPrompts << label;
        return filesToOpen;
    };
    controller.chooseSaveFile = [this](QWidget*, const QString&) { return saveAnswer; };
    controller.askToSave = [](QWidget*, const QString&) { return DocumentController::SaveAnswer::discard; };
    controller.askAboutChangedFile = [this](QWidget*, const QString& name) {
        changedFilePrompts << name;
        return changedFileAnswer;
    };
    controller.askToStopWork = [this](QWidget*, const RunningWork& work) {
        stopWorkPrompts << work.question;
        stopWorkConsequences << work.consequence;
        // Kept as a callable, so the test can ask again after the prompt has been answered.
        stopWorkRunning = work.running;
        return stopWorkAnswer;
    };
    controller.presentError = [this](QWidget*, const QString& message) { errors << message; };
    controller.makeNewDocumentBytes = [] { return fixtures::makePdf(1); };
}

ShellFixture::~ShellFixture() { closeAllDocumentWindows(); }

void closeAllDocumentWindows() {
    for (DocumentWindow* window : DocumentWindow::all()) delete window;
    // Carries out pending deleteLater calls now, which would otherwise wait for an event loop and
    // reach into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

DocumentView* showInNewWindow(const QByteArray& pdf, int width, int height) {
    auto made = DocumentView::untitled(pdf);
    if (!made) return nullptr;
    auto* window = new DocumentWindow;
    // Ownership leaves the smart pointer here; the caller gets only a plain pointer.
    DocumentView* shown = made.release();
    window->addView(shown);
    window->resize(width, height);
    window->show();
    return shown;
}
