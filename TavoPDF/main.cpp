#include "compose/ComposeCLI.hpp"
#include "shell/Application.hpp"
#include "shell/ProgramEnd.hpp"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    // Compose mode ends the process here, before any application object exists.
    ComposeCLI::runIfRequested(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoPDF"));
    QApplication::setOrganizationName(QStringLiteral("TavoPDF"));
    QApplication::setApplicationDisplayName(QStringLiteral("TavoPDF"));
    QApplication::setApplicationVersion(QStringLiteral(TAVOPDF_VERSION));
    // The desktop matches windows to the installed entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tavopdf.TavoPDF"));
    // Without a desktop session there is no icon theme; fall back to a common one.
    // Set before the first icon lookup: the loaded theme keeps the fallback it saw then.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.tavopdf.TavoPDF"), QIcon(QStringLiteral(":/org.tavopdf.TavoPDF.svg"))));
    TavoPDFApp tavo;
    QStringList files = QApplication::arguments();
    files.removeFirst();
    tavo.start(files);
    return ProgramEnd::afterEventLoop(app.exec());
}
