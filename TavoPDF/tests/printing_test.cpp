#include "display/DisplayDocument.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/Printing.hpp"
#include "support/app_fixtures.hpp"

#include <QApplication>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include "session/EditHistory.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Printing, JobTitleDropsOnlyTheLastExtension) {
    EXPECT_EQ(printJobTitle(""), "Untitled");
    EXPECT_EQ(printJobTitle("/home/a/Report.final.pdf"), "Report.final");
    EXPECT_EQ(printJobTitle("/home/a/Notes"), "Notes");
    EXPECT_EQ(printJobTitle("/home/a/.hidden"), ".hidden");
}

TEST(Printing, PagesScaleDownToFitAndTurnToThePaper) {
    const QRectF letter(0, 0, 612, 792);
    // A3 on Letter: scaled down to fit, centred.
    const PagePlacement big = placePage(QSizeF(842, 1191), letter);
    EXPECT_FALSE(big.rotated);
    EXPECT_NEAR(big.scale, 792.0 / 1191.0, 1e-9);
    EXPECT_NEAR(big.target.height(), 792, 1e-6);
    EXPECT_NEAR(big.target.center().x(), 306, 1e-6);
    // A small page prints at its own size.
    const PagePlacement small = placePage(QSizeF(300, 400), letter);
    EXPECT_EQ(small.scale, 1.0);
    EXPECT_EQ(small.target, QRectF(156, 196, 300, 400));
    // A landscape page on portrait paper is turned, then fitted.
    const PagePlacement wide = placePage(QSizeF(792, 612), letter);
    EXPECT_TRUE(wide.rotated);
    EXPECT_EQ(wide.scale, 1.0);
    EXPECT_EQ(wide.target.size(), QSizeF(612, 792));
    // A square page is never turned.
    EXPECT_FALSE(placePage(QSizeF(500, 500), letter).rotated);
}

class PrintChecks : public ::testing::Test {
protected:
    fixtures::FakeEngine engine;
    EditHistory undo;
    DocumentViewModel model;
    QStringList asked;
    std::unique_ptr<PDFFileDocument> document;

    void open(const QByteArray& bytes, const QString& path = QString()) {
        document = PDFFileDocument::read(bytes);
        model.attach(document.get(), &undo, path);
        model.askForOwnerPassword = [this](const QString& reason) -> std::optional<PasswordAnswer> {
            asked << reason;
            return std::nullopt;
        };
    }
    PDFPermissions permissions(bool print) {
        PDFPermissions p;
        p.print = print;
        return p;
    }
};

TEST_F(PrintChecks, UntitledAndNamedDocumentsGiveTheirJobTitle) {
    open(fixtures::makePdf(2));
    auto operation = printOperation(model);
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->jobTitle, "Untitled");
    EXPECT_EQ(operation->pdf->pageCount(), 2);
    model.attach(document.get(), &undo, "/tmp/Report.final.pdf");
    EXPECT_EQ(printOperation(model)->jobTitle, "Report.final");
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(PrintChecks, OwnerRestrictionsOnPrintingAskForTheOwnerPassword) {
    // Printing allowed while copying and changing are not: no question.
    open(fixtures::encrypt(fixtures::makePdf(1), "", "owner", permissions(true)));
    ASSERT_TRUE(document->restrictions());
    EXPECT_TRUE(printOperation(model));
    EXPECT_TRUE(asked.isEmpty());

    // Forbidden: the owner password is asked for; cancelling prints nothing.
    open(fixtures::encrypt(fixtures::makePdf(1), "", "owner", permissions(false)));
    EXPECT_FALSE(printOperation(model));
    EXPECT_EQ(asked, QStringList{"The document's owner doesn't allow printing it."});

    // Given: it prints, and later prints no longer ask.
    model.askForOwnerPassword = [this](const QString& reason) -> std::optional<PasswordAnswer> {
        asked << reason;
        return PasswordAnswer{"owner", false};
    };
    EXPECT_TRUE(printOperation(model));
    EXPECT_TRUE(printOperation(model));
    EXPECT_EQ(asked.size(), 2);
}

TEST_F(PrintChecks, LockedOrGoneDocumentsPrintNothing) {
    open(fixtures::encrypt(fixtures::makePdf(1), "open", "owner", permissions(true)));
    ASSERT_TRUE(document->isLocked());
    EXPECT_FALSE(printOperation(model));
    document.reset();
    EXPECT_FALSE(printOperation(model));
    EXPECT_TRUE(asked.isEmpty());
}

// Where a text run of a printed page lies on the sheet, in quarters: 0 top left,
// 1 top right, 2 bottom left, 3 bottom right.
int quarterOf(const DisplayDocument& printed, int page) {
    QRectF box;
    for (const auto& c : printed.pageText(page)) box |= c.box;
    const QSizeF sheet = printed.pageSize(page);
    return (box.center().x() > sheet.width() / 2 ? 1 : 0) + (box.center().y() < sheet.height() / 2 ? 2 : 0);
}

TEST_F(PrintChecks, PagesPrintAsPdfPagesFittedOntoThePaperWithTheirText) {
    const QByteArray bytes = fixtures::makePdf(
        {{QSizeF(842, 1191), 0, "Big"}, {QSizeF(300, 800), 0, "Small"}, {QSizeF(612, 792), 90, "Turned"}});
    open(bytes);
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
    printer.setPageSize(QPageSize(QPageSize::Letter));
    const auto operation = printOperation(model);
    ASSERT_TRUE(operation);
    QString failure;
    ASSERT_TRUE(runPrintOperation(*operation, printer, &failure)) << failure.toStdString();

    QFile file(dir.filePath("printed.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray printedBytes = file.readAll();
    // Pages, not pictures of them: about the document's own size.
    EXPECT_LT(printedBytes.size(), 4 * bytes.size() + 16 * 1024);
    auto printed = DisplayDocument::display(printedBytes);
    ASSERT_TRUE(printed);
    ASSERT_EQ(printed->pageCount(), 3);
    const QStringList words{"Big", "Small", "Turned"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(printed->pageSize(i), QSizeF(612, 792)) << i;
        EXPECT_EQ(DisplayDocument::plainText(printed->pageText(i)).trimmed(), words[i]) << i;
    }
    // Near the top left as shown; the page shown turned (landscape) is turned a
    // quarter more to fit the portrait paper, which takes its text to the bottom right.
    EXPECT_EQ(quarterOf(*printed, 0), 0);
    EXPECT_EQ(quarterOf(*printed, 2), 3);

    // A range prints only its pages.
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 3);
    ASSERT_TRUE(runPrintOperation(*operation, printer));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    printed = DisplayDocument::display(file.readAll());
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->pageCount(), 2);
}

TEST_F(PrintChecks, AnOpenedProtectedDocumentPrintsAndAFailedJobSaysWhy) {
    open(fixtures::encrypt(fixtures::makePdf({{QSizeF(612, 792), 0, "Secret"}}), "open", "owner", permissions(true)));
    ASSERT_TRUE(document->unlock("open"));
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("printed.pdf"));
    const auto operation = printOperation(model);
    ASSERT_TRUE(operation);
    QString failure;
    ASSERT_TRUE(runPrintOperation(*operation, printer, &failure)) << failure.toStdString();
    QFile file(dir.filePath("printed.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto printed = DisplayDocument::display(file.readAll());
    ASSERT_TRUE(printed);
    ASSERT_EQ(printed->pageCount(), 1);
    EXPECT_EQ(DisplayDocument::plainText(printed->pageText(0)).trimmed(), "Secret");

    // A file that cannot be written is a failure with its reason, and leaves nothing.
    printer.setOutputFileName(dir.filePath("no such folder/printed.pdf"));
    failure.clear();
    EXPECT_FALSE(runPrintOperation(*operation, printer, &failure));
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath("no such folder/printed.pdf")));
}

TEST_F(PrintChecks, FilledFormFieldsPrint) {
    open(fixtures::makeFilledForm());
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("form.pdf"));
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setFullPage(true);
    printer.setPageMargins(QMarginsF());
    ASSERT_TRUE(runPrintOperation(*printOperation(model), printer));
    QFile file(dir.filePath("form.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto printed = DisplayDocument::display(file.readAll());
    ASSERT_TRUE(printed);
    const QImage sheet = printed->renderPage(0, QSize(612, 792));
    auto dark = [&](int x, int y) {
        int n = 0;
        for (int j = y; j < y + 40; ++j)
            for (int i = x; i < x + 40; ++i) n += qGray(sheet.pixel(i, j)) < 128;
        return n;
    };
    EXPECT_GT(dark(100, 792 - 640), 1400);
    EXPECT_GT(dark(100, 792 - 440), 1400);
}

// What the print dialog shows when it opens, and the pages of the file it printed to.
struct PrintRound {
    QString checked;  // the chosen page choice ("printAll", "printRange", ...)
    int from = 0, to = 0;
    int printedPages = -1;
};

TEST_F(PrintChecks, EachPrintStartsFromAllPagesNotFromTheLastRange) {
    open(fixtures::makePdf(20));
    QStringList errors;
    model.presentError = [&](const QString& message) { errors << message; };
    QTemporaryDir dir;
    QPrinter& printer = sharedPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    const auto keep = printDialogRunner();
    // The user's answers, round by round: a range to choose, or none to print as shown.
    const std::optional<std::pair<int, int>> answers[] = {std::pair{5, 10}, std::nullopt, std::nullopt};
    std::vector<PrintRound> rounds;
    for (const auto& answer : answers) {
        const QString file = dir.filePath(QStringLiteral("round%1.pdf").arg(rounds.size()));
        printer.setOutputFileName(file);
        PrintRound round;
        printDialogRunner() = [&](QPrintDialog& dialog) {
            dialog.show();
            QApplication::processEvents();
            for (auto* choice : dialog.findChildren<QRadioButton*>())
                if (choice->isChecked() && choice->objectName() != "color" && choice->objectName() != "noDuplex")
                    round.checked = choice->objectName();
            auto* from = dialog.findChild<QSpinBox*>("from");
            auto* to = dialog.findChild<QSpinBox*>("to");
            round.from = from->value();
            round.to = to->value();
            if (answer) {
                dialog.findChild<QRadioButton*>("printRange")->setChecked(true);
                from->setValue(answer->first);
                to->setValue(answer->second);
            }
            dialog.accept();
            return dialog.result() == QDialog::Accepted;
        };
        const QFuture<void> job = printDocument(model, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return job.isFinished(); }, 20000));
        QFile printed(file);
        if (printed.open(QIODevice::ReadOnly))
            if (auto pdf = DisplayDocument::display(printed.readAll())) round.printedPages = pdf->pageCount();
        rounds.push_back(round);
    }
    printDialogRunner() = keep;
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(rounds[0].checked.toStdString(), "printAll");
    EXPECT_EQ(rounds[0].printedPages, 6);
    // Later prints open on all pages, the range fields holding the whole document,
    // and print every page.
    for (std::size_t i = 1; i < rounds.size(); ++i) {
        EXPECT_EQ(rounds[i].checked.toStdString(), "printAll") << i;
        EXPECT_EQ(rounds[i].from, 1) << i;
        EXPECT_EQ(rounds[i].to, 20) << i;
        EXPECT_EQ(rounds[i].printedPages, 20) << i;
    }
}

// The job runs while the caller goes back to its own event loop: printing turns no
// loop of its own, so nothing queued runs inside it, and a second print asked for
// while the first runs waits behind it.
TEST_F(PrintChecks, ThePrintReturnsAtOnceAndItsEndArrivesLater) {
    open(fixtures::makePdf(40));
    QTemporaryDir dir;
    QPrinter& printer = sharedPrinter();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath("long.pdf"));
    const auto keep = printDialogRunner();
    bool queuedRan = false;
    int dialogs = 0;
    printDialogRunner() = [&](QPrintDialog&) {
        ++dialogs;
        QTimer::singleShot(0, [&] { queuedRan = true; });
        return true;
    };
    const QFuture<void> job = printDocument(model, nullptr);
    EXPECT_FALSE(queuedRan);
    EXPECT_FALSE(job.isFinished());
    printer.setOutputFileName(dir.filePath("second.pdf"));
    const QFuture<void> second = printDocument(model, nullptr);
    EXPECT_EQ(dialogs, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.isFinished(); }, 20000));
    EXPECT_TRUE(queuedRan);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.isFinished(); }, 20000));
    EXPECT_TRUE(QFile::exists(dir.filePath("second.pdf")));
    printDialogRunner() = keep;
    QFile printed(dir.filePath("long.pdf"));
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    const auto pdf = DisplayDocument::display(printed.readAll());
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->pageCount(), 40);
}

}  // namespace
