#include "shell/Application.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "shell/UpdateCommand.hpp"
#include "ui/TemporaryFiles.hpp"
#include "ui/Workers.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

QString rawValue(OpenDocumentsIn where) {
    return where == OpenDocumentsIn::windows ? QStringLiteral("windows") : QStringLiteral("tabs");
}

QString title(OpenDocumentsIn where) {
    return where == OpenDocumentsIn::windows ? QStringLiteral("Separate windows")
                                             : QStringLiteral("Tabs in the front window");
}

const std::vector<OpenDocumentsIn>& allOpenDocumentsIn() {
    static const std::vector<OpenDocumentsIn> all{OpenDocumentsIn::tabs, OpenDocumentsIn::windows};
    return all;
}

OpenDocumentsIn openDocumentsInFrom(const QString& raw) {
    return raw == QLatin1String("windows") ? OpenDocumentsIn::windows : OpenDocumentsIn::tabs;
}

QSize defaultDocumentWindowSize(std::optional<QSizeF> visibleFrame) {
    const double a = visibleFrame ? 0.9 * visibleFrame->width() : 1296.0;
    const double b = visibleFrame ? 0.85 * visibleFrame->height() : 743.75;
    // std::round takes halves away from zero.
    const double height = std::round(b);
    // Never wider than 1.3 times the height, before the minimums.
    const double width = std::min(std::round(a), std::round(1.3 * height));
    return QSize(static_cast<int>(std::max(720.0, width)), static_cast<int>(std::max(520.0, height)));
}

QSize defaultDocumentWindowSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return defaultDocumentWindowSize(std::nullopt);
    return defaultDocumentWindowSize(QSizeF(screen->availableGeometry().size()));
}

namespace {

// Documents chosen in "Open in New Window…" whose windows are not yet prepared;
// only the main thread touches it.
int pendingOwnWindows = 0;

}  // namespace

namespace DocumentWindows {

OpenDocumentsIn preference() {
    return openDocumentsInFrom(QSettings().value(QStringLiteral("openDocumentsIn")).toString());
}

int ownWindowsPending() { return pendingOwnWindows; }

void openInNewWindow() {
    auto& controller = DocumentController::shared();
    const QStringList files = controller.askForFilesToOpen(QStringLiteral("Open in New Window"));
    for (const QString& file : files) {
        // A document that is already open only comes to the front.
        if (!controller.documentFor(file)) ++pendingOwnWindows;
        controller.openDocument(file);
    }
}

void prepare(DocumentView* window) {
    if (!window || window->prepared()) return;
    window->setPrepared();
    const TabbingMode wanted =
        preference() == OpenDocumentsIn::tabs ? TabbingMode::preferred : TabbingMode::automatic;
    if (pendingOwnWindows > 0) {
        --pendingOwnWindows;
        window->setTabbingMode(TabbingMode::disallowed);
        // Once it stands on its own, later documents may join it as tabs again.
        QTimer::singleShot(1000, window, [target = QPointer<DocumentView>(window), wanted] {
            if (target) target->setTabbingMode(wanted);
        });
    } else {
        window->setTabbingMode(wanted);
    }
}

}  // namespace DocumentWindows

namespace LaunchOpenPanel {

namespace {

// Runs the step again once the widget is hidden or gone.
class RunWhenGone : public QObject {
public:
    static constexpr auto name = "launchStepWaits";
    explicit RunWhenGone(QWidget* widget) : QObject(widget) {
        setObjectName(QLatin1String(name));
        widget->installEventFilter(this);
    }
    ~RunWhenGone() override { again(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            again();
            deleteLater();
        }
        return false;
    }

private:
    void again() {
        if (std::exchange(done_, true)) return;
        QTimer::singleShot(0, [] { run(); });
    }
    bool done_ = false;
};

void runWhenGone(QWidget* modal) {
    // One watcher per widget, however often the step finds it up.
    if (!modal->findChild<QObject*>(QLatin1String(RunWhenGone::name), Qt::FindDirectChildrenOnly))
        new RunWhenGone(modal);
}

}  // namespace

void install() {
    // The zero timer fires once the event loop runs, that is when launching has finished.
    QTimer::singleShot(0, [] { QTimer::singleShot(500, [] { run(); }); });
}

void run() {
    // An alert up (a file named on the command line that can't be opened) is read
    // first: the step waits until it is dismissed, so the Open dialog never covers it.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        runWhenGone(modal);
        return;
    }
    auto& controller = DocumentController::shared();
    for (DocumentView* view : controller.documents()) {
        if (view->filePath().isEmpty() && !view->isEdited()) {
            if (auto* window = qobject_cast<DocumentWindow*>(view->window())) window->closeView(view);
        }
    }
    if (controller.documents().empty()) controller.openDocumentWithPanel();
}

}  // namespace LaunchOpenPanel

void quitApplication() {
    // What is still typed or drawn is committed, and the windows close, front first,
    // once every change asked for has landed; the first window kept open ends the quit.
    for (DocumentViewModel* model : DocumentViewModel::open()) model->commitPendingInput();
    EditRunner::afterAll([] {
        for (DocumentWindow* window : DocumentWindow::all())
            if (!window->close()) return;
        QApplication::closeAllWindows();
    });
}

QByteArray newDocumentBytes() { return CoreBridge::engine().blankDocument(612, 792); }

TavoPDFApp::TavoPDFApp() {
    LaunchOpenPanel::install();
    UpdateController::shared();
    // What sessions that crashed or were killed left in the temporary folder (copies
    // of documents, decrypted ones among them) goes now, off the way of the first window.
    Workers::start(Workers::writing, [] { TemporaryFiles::removeLeftovers(); });
}

void TavoPDFApp::start(const QStringList& files) {
    // The window stays even when the files cannot be read, so the menus remain.
    DocumentController::shared().ensureWindow();
    for (const QString& file : files) DocumentController::shared().openDocument(file);
}
