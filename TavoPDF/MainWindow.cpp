/*
 * Shows the application's name centred in a 900 by 700 window.
 */
#include "MainWindow.hpp"

#include <QLabel>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("TavoPDF"));
    auto* label = new QLabel(QStringLiteral("TavoPDF"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(900, 700);
}
