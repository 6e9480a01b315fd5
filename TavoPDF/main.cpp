#include <QApplication>

#include "MainWindow.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TavoPDF"));
    QApplication::setOrganizationName(QStringLiteral("TavoPDF"));
    MainWindow window;
    window.show();
    return app.exec();
}
