#include "Application.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoPDF"));
    QApplication::setOrganizationName(QStringLiteral("TavoPDF"));
    QApplication::setApplicationDisplayName(QStringLiteral("TavoPDF"));
    TavoPDFApp tavo;
    QStringList files = QApplication::arguments();
    files.removeFirst();
    tavo.start(files);
    return app.exec();
}
