// The application quitting while a long compose layout runs, ended the way the
// program ends (ProgramEnd), for TavoPDF.Quit.EndsAtOnceDuringALongLayout.
//
//   tavopdf_quit_during_layout FOLDER
//
// Opens FOLDER/document.pdf in a document window and lays it out in the compose
// window with a stand-in layout that takes a minute (holding PDFium in short
// pieces, as the engine's does) and keeps a temporary folder. Once the layout has
// started it rotates the first page, saves, writes a setting as the event loop
// ends, and quits. Prints "folder PATH" for the layout's temporary folder and
// "quitting" when it quits. Settings go to FOLDER/settings.
#include "compose/ComposeEngine.hpp"
#include "compose/ComposeModel.hpp"
#include "compose/ComposeView.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentController.hpp"
#include "shell/DocumentView.hpp"
#include "shell/ProgramEnd.hpp"

#include <tavocore/pdfium_access.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder + QStringLiteral("/settings"));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TavoPDFQuit"));
    QApplication::setApplicationName(QStringLiteral("TavoPDFQuit"));

    static std::atomic<bool> laying{false};
    CoreBridge::composeEngine().composeLayout = [](const std::vector<ComposeSource>&,
                                                   const CoreBridge::ComposeOptions&) -> CoreBridge::ComposedSheets {
        // What a read of an encrypted document would keep: a private copy.
        const auto copy = DocumentViewModel::temporaryFolder();
        QFile kept(QDir(copy->path()).filePath(QStringLiteral("copy.pdf")));
        if (kept.open(QIODevice::WriteOnly)) kept.write("%PDF-1.7\n");
        kept.close();
        std::printf("folder %s\n", qPrintable(copy->path()));
        std::fflush(stdout);
        laying = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < end) {
            tavocore_pdfium_enter(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            tavocore_pdfium_leave();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    };

    TavoPDFApp tavo;
    const QString path = folder + QStringLiteral("/document.pdf");
    tavo.start({path});
    ComposeDialog* compose = ComposeDialog::openWindow();
    compose->view()->model().add({path});

    // A settings writer that lives on, as the application's do: it writes only when synced.
    static QSettings* settings = new QSettings;
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { settings->setValue(QStringLiteral("quit/lastWritten"), QStringLiteral("as it ended")); });

    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        auto& controller = DocumentController::shared();
        if (!laying || controller.documents().empty()) return;
        step.stop();
        DocumentView* view = controller.documents().front();
        view->model()->rotatePages(true);
        controller.saveAfterEdits(view);
        std::printf("quitting\n");
        std::fflush(stdout);
        quitApplication();
    });
    step.start(20);
    return ProgramEnd::afterEventLoop(app.exec());
}
