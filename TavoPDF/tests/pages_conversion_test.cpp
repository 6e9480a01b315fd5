/*
 * Checks the making of a PDF from a Pages document, first by PagesConverter::pdf() and then in the
 * window that shows its progress and outcome. For the first part small shell scripts take the
 * place of LibreOffice, which lets the tests see the arguments passed and how exit codes, output
 * and hangs become a Failure with a kind and a description. The window gets its conversion from a
 * replaceable function, converter(), so its test needs no outside process.
 */
#include "tools/PagesConversionWindow.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/PagesConverter.hpp"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kind = PagesConverter::Failure::Kind;

// A stand-in for the converter: a shell script run with the converter's arguments.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = fixtures::writeFile(dir.path(), name, "#!/bin/sh\n" + body);
    // The script can only be started as a program with the execute bit set; the permissions it
    // already has are kept.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

QString document(const QTemporaryDir& dir) {
    // The scripts don't read the input, so its contents don't matter. Its base name does, as the
    // converting script writes Report.pdf.
    return fixtures::writeFile(dir.path(), "Report.pages", "not really a Pages document");
}

// Gives back the Failure that run throws, or nullopt if it finishes normally. Exceptions of other
// types pass through to the test.
std::optional<PagesConverter::Failure> failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const PagesConverter::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

}  // namespace

TEST(PagesConverter, ConvertsIntoAPrivateFolderWithItsOwnProfile) {
    QTemporaryDir dir;
    const QString input = document(dir);
    QFile pdf(dir.filePath("made.pdf"));
    pdf.open(QIODevice::WriteOnly);
    pdf.write(fixtures::makePdf(2));
    // Closing writes out buffered bytes, which must be on disk before the script copies the file.
    pdf.close();
    // Writes the PDF where --outdir says and records its arguments.
    const QString converter = script(dir, "convert", "for a; do echo \"$a\" >> \"" + dir.filePath("args").toUtf8() +
                                                         "\"; done\n"
                                                         "while [ \"$1\" != --outdir ]; do shift; done\n"
                                                         "cp \"" + pdf.fileName().toUtf8() + "\" \"$2/Report.pdf\"\n");
    const QByteArray bytes = PagesConverter::pdf(input, converter);
    EXPECT_EQ(fixtures::openWith(bytes, "").pages, 2);
    QFile args(dir.filePath("args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The script wrote one argument per line; skipping empty parts drops the piece after the last
    // newline.
    const QStringList given = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    // The eight are the profile setting, four fixed options, --outdir, the folder at index 6 and
    // the input at index 7.
    ASSERT_EQ(given.size(), 8);
    EXPECT_TRUE(given[0].startsWith("-env:UserInstallation=file://"));
    EXPECT_EQ(given.mid(1, 4), (QStringList{"--headless", "--norestore", "--convert-to", "pdf"}));
    EXPECT_EQ(given[7], input);
    // The private folder is gone afterwards.
    EXPECT_FALSE(QFileInfo::exists(given[6]));
}

TEST(PagesConverter, FailuresAreWordedForThisComputer) {
    QTemporaryDir dir;
    const QString input = document(dir);
    using namespace std::chrono_literals;
    // The field what only labels failed assertions. In the error case "starting" goes to standard
    // output and the message to standard error, and only the latter ends up in the description.
    struct Case {
        const char* what;
        QString converter;
        Kind kind;
        QString description;
    } cases[] = {
        {"no converter", QString(), Kind::noConverter,
         "Opening a Pages document needs LibreOffice Writer, which isn't on this computer. Install it (the package "
         "libreoffice-writer) and open the document again, or ask whoever sent it for a PDF."},
        {"an error", script(dir, "error", "echo starting\necho 'Error: source file could not be loaded' >&2\nexit 1\n"),
         Kind::failed, "LibreOffice couldn't make a PDF of it. Error: source file could not be loaded"},
        // Far more output than a pipe holds, then nothing written: read while it runs.
        {"talkative, nothing made", script(dir, "chatty", "head -c 600000 /dev/zero | tr '\\0' x\nexit 0\n"),
         Kind::failed, "LibreOffice couldn't make a PDF of it. It made no PDF."},
        {"hanging", script(dir, "hang", "exec sleep 30\n"), Kind::timedOut,
         "LibreOffice didn't finish making the PDF. Try again, or ask whoever sent the document for a PDF."},
    };
    for (const Case& c : cases) {
        // The limit of 1500 ms is far below the 30 seconds the hanging script sleeps, so that case
        // can only end by timing out.
        const auto failure = failureOf([&] { PagesConverter::pdf(input, c.converter, 1500ms); });
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->kind, c.kind) << c.what;
        EXPECT_EQ(failure->description(), c.description) << c.what;
    }
    // The script from cases[1] fails by itself, and any std::exception is accepted, so this check
    // doesn't fix which failure a missing input gives.
    EXPECT_THROW(PagesConverter::pdf(dir.filePath("missing.pages"), cases[1].converter), std::exception);
    EXPECT_TRUE(PagesConverter::isPagesDocument("/a/Report.PAGES"));
    EXPECT_FALSE(PagesConverter::isPagesDocument("/a/Report.pdf"));
}

TEST(PagesConversionWindow, ShowsProgressThenTheOutcome) {
    // The converter outlives a single window, so the previous one is kept here and put back at the
    // end.
    auto previous = PagesConversionWindow::converter();
    const QByteArray made = fixtures::makePdf(1);
    PagesConversionWindow::converter() = [&](const QString&) { return made; };
    {
        // The inner scope destroys this window before its converter is replaced.
        PagesConversionWindow window("/docs/Report.pages");
        EXPECT_EQ(window.messageLabel()->text(), "Making a PDF of “Report” with LibreOffice…");
        QSignalSpy converted(&window, &PagesConversionWindow::converted);
        // The signal has to arrive while wait() runs the event loop, which is why the progress
        // text can be checked before it.
        ASSERT_TRUE(converted.wait(10000));
        EXPECT_EQ(converted[0][0].toByteArray(), made);
    }
    PagesConversionWindow::converter() = [](const QString&) -> QByteArray {
        // Only the detail is thrown; the sentence before it in the window's message comes from the
        // failure's kind, as in the converter's own descriptions.
        throw PagesConverter::Failure(Kind::failed, "It made no PDF.");
    };
    PagesConversionWindow window("/docs/Report.pages");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.failure().isEmpty(); }, 10000));
    EXPECT_EQ(window.titleLabel()->text(), "Couldn't Open “Report”");
    EXPECT_EQ(window.messageLabel()->text(), "LibreOffice couldn't make a PDF of it. It made no PDF.");
    EXPECT_TRUE(window.closeButton()->isDefault());
    PagesConversionWindow::converter() = previous;
}
