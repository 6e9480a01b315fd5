// Runs the application's tests inside one QApplication, with settings and the
// library folder kept in a temporary folder so the user's own are never read or
// written.
#include "display/DisplayDocument.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir settingsDir;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    qputenv("XDG_DATA_HOME", QFile::encodeName(settingsDir.path() + QStringLiteral("/data")));
    // The private runtime folder (protected copies) is the tests' own, made 0700.
    const QString runtime = settingsDir.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TavoPDFTests"));
    QApplication::setApplicationName(QStringLiteral("TavoPDFTests"));
    // As the application does, so screenshots show the toolbar's symbols.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    DisplayDocument::finishBackgroundWork();
    return status;
}
