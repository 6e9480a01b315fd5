#include "compose/ComposeCLI.hpp"
#include "shell/Application.hpp"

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
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("org.tavopdf.TavoPDF"), QIcon(QStringLiteral(":/org.tavopdf.TavoPDF.svg"))));
    // Without a desktop session there is no icon theme; fall back to a common one.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    TavoPDFApp tavo;
    QStringList files = QApplication::arguments();
    files.removeFirst();
    tavo.start(files);
    return app.exec();
}
