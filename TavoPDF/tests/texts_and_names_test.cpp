// Texts shown whole: the scan banner, sheets whose red problem line appears,
// Compose with files, the response table's headers. With TAVOPDF_SCREENSHOTS set
// (run under Xvfb) each is also saved there as a PNG for a look.
#include "compose/ComposeView.hpp"
#include "forms/CollectResponsesSheet.hpp"
#include "forms/FormBuilderView.hpp"
#include "forms/FormEngine.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/form_fixtures.hpp"  // texts printed as texts
#include "tools/RecognitionBanner.hpp"
#include "ui/SheetParts.hpp"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The texts of shown labels and buttons that are cut: a one-line label narrower
// than its text, a wrapped one lower than its text needs, a button narrower than
// its text and margins.
QStringList clippedTexts(QWidget* root) {
    QStringList out;
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->isVisibleTo(root) && !button->text().isEmpty() && button->width() < button->sizeHint().width())
            out << button->text();
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Hidden labels take no part in the layout, and a label showing a picture has no text to
        // cut.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QRect room = label->contentsRect();
        // A wrapped label is judged by the height its text needs at the present width, with one
        // pixel to spare for rounding; a one-line label by the width of its text alone, against
        // the room inside its margins.
        const bool cut = label->wordWrap()
                             ? room.height() < label->heightForWidth(label->width()) - 1
                             : room.width() < label->fontMetrics().horizontalAdvance(label->text());
        if (cut) out << label->text();
    }
    return out;
}

void keep(QWidget* widget, const char* name) {
    // Without the variable nothing is grabbed. The folder must already exist, as save() does not
    // create it, and a failed save does not fail the test.
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
}

}  // namespace

TEST(TextsShownWhole, TheScanBannerWrapsItsSentenceWithinItsWidth) {
    // The page has a large black square and no text, which is what makes the banner treat the
    // document as scanned. The session is declared before the host, so the host and the banner it
    // owns are destroyed first, while the model they point to is still there.
    fixtures::Session s(fixtures::makePdfWithContent({{fixtures::PageSpec{}, "0 g 20 20 300 300 re f"}}));
    // Laid over a page view as the window does it.
    QWidget host;
    host.resize(900, 600);
    auto* grid = new QGridLayout(&host);
    auto* banner = new RecognitionBanner(&s.model);
    grid->addWidget(banner, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    host.show();
    // The banner does not have to appear at once, so the test waits up to 10 seconds for it, then
    // a little longer for the layout to settle before measuring.
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->shown() && banner->isVisible(); }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(banner->messageLabel()->text(), "This document is scanned, so its text can't be selected or searched yet.");
    // The host is 900 wide, so this limit shows that the banner keeps to its own width and wraps
    // instead of spreading over the page.
    EXPECT_LE(banner->width(), 620);
    EXPECT_EQ(clippedTexts(&host), QStringList());
    keep(&host, "scan-banner.png");
}

TEST(TextsShownWhole, ASheetGrowsWithItsProblemLineAndShrinksBack) {
    QDialog sheet;
    QVBoxLayout* column = SheetParts::column(&sheet, 440);
    column->addWidget(SheetParts::headline(QStringLiteral("Send Protected Copy")));
    column->addWidget(SheetParts::explanation(
        QStringLiteral("TavoPDF makes a copy of “data” that opens only with this password. Send the copy by email "
                       "and the password another way, such as a text message.")));
    QLabel* failure = SheetParts::failureLine();
    column->addWidget(failure);
    QHBoxLayout* buttons = SheetParts::buttonRow();
    SheetParts::addButton(buttons, QStringLiteral("Cancel"));
    column->addLayout(buttons);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Taken once the window is exposed and before any problem is set, so it is the height to grow
    // from and return to.
    const int height = sheet.height();
    SheetParts::setFailure(failure, QStringLiteral("TavoPDF couldn't compress it. The picture data of page 3 is "
                                                   "damaged and can't be read back."));
    // The new height arrives through the event loop, so events must run before the sheet is
    // measured.
    QTest::qWait(20);
    EXPECT_EQ(clippedTexts(&sheet), QStringList());
    EXPECT_GT(sheet.height(), height);
    keep(&sheet, "sheet-problem-line.png");
    // No text means no problem: the line must give back the room it took.
    SheetParts::setFailure(failure, std::nullopt);
    QTest::qWait(20);
    EXPECT_LE(sheet.height(), height);
    EXPECT_EQ(clippedTexts(&sheet), QStringList());
}

TEST(TextsShownWhole, ComposeAfterAddingFilesAtItsDefaultSize) {
    QTemporaryDir dir;
    const QString file = fixtures::writtenFile(dir.path(), QStringLiteral("a.pdf"), fixtures::makeInkedPdf({"A", "B"}));
    ComposeSource open;
    open.fileURL = file;
    // The provider ignores the crop mode and returns a function holding its own copy of the
    // source, so that function stays usable after this call has returned.
    ComposeView view(
        [&](CropMode) { return std::function<std::optional<ComposeSource>()>([open] { return std::optional(open); }); }, {},
                     ComposeView::AppendTo{QStringLiteral("data"), {}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Takes the place of asking the user for files, so addPDFs can run without a dialog. It must
    // be set before addPDFs is called.
    view.choosePDFs = [&] { return QStringList{file}; };
    view.addPDFs();
    // The preview is made in its own time; only once it is there is the window laid out as the
    // user sees it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().preview().isNull(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(clippedTexts(&view), QStringList());
    keep(&view, "compose-with-files.png");
}

TEST(TextsShownWhole, ResponseHeadersEndInAnEllipsisAndNameTheWholeQuestion) {
    fixtures::Session session(fixtures::makePdf(1));
    const QStringList columns{"File", "How satisfied are you with the service you received today?", "Email"};
    // The engine's functions are replaced, so the table is filled with fixed answers, one row for
    // each file name. The column names are captured by reference and must outlive the sheet, which
    // they do by being declared before it.
    CoreBridge::formEngine().collectFormResponses = [&](const QByteArray&, const QList<QByteArray>&,
                                                        const QStringList& names) {
        CoreBridge::FormResponses responses;
        responses.columns = columns;
        for (const QString& name : names) responses.rows.push_back(CoreBridge::FormResponses::Row{{name, "Very", "a@x"}, {}});
        return responses;
    };
    CoreBridge::formEngine().formResponsesCsv = [](const CoreBridge::FormResponses&) { return QStringLiteral("csv"); };
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Four bytes are enough, as the answers come from the function above and not from this file.
    file.write("%PDF");
    file.close();
    CollectResponsesSheet sheet(session.model);
    sheet.addCopies({dir.filePath(QStringLiteral("a.pdf"))});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QHeaderView* header = sheet.tableView()->horizontalHeader();
    ASSERT_EQ(header->count(), 3);
    keep(&sheet, "collect-responses.png");
    for (int c = 0; c < header->count(); ++c) {
        const QTableWidgetItem* item = sheet.tableView()->horizontalHeaderItem(c);
        SCOPED_TRACE(columns[c].toStdString());
        // The tool tip holds the full question for each column, whether or not its header was
        // shortened.
        EXPECT_EQ(item->toolTip(), columns[c]);
        // Whole, or cut at its end with "…"; either way within its column.
        EXPECT_LE(header->fontMetrics().horizontalAdvance(item->text()), header->sectionSize(c));
        if (c == 1) {
            EXPECT_TRUE(item->text().endsWith(QChar(0x2026)));
            // The ellipsis is a single character, so chopped(1) leaves just the kept text. It must
            // be the beginning of the question: "How satisfied…" would leave "How satisfied".
            EXPECT_TRUE(columns[c].startsWith(item->text().chopped(1)));
        } else {
            EXPECT_EQ(item->text(), columns[c]);
        }
    }
}

TEST(TextsShownWhole, TheBuildersCaptionsSitRightAboveTheirFields) {
    // The locale is given outright, so the starting draft does not depend on the settings of the
    // machine running the test.
    FormBuilderView builder(FormDraft::starter(QLocale(QLocale::English, QLocale::UnitedStates)),
                            FormBuilderPurpose::create, {});
    builder.resize(1180, 760);
    builder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&builder));
    QTest::qWait(50);
    auto* words = builder.findChild<QPlainTextEdit*>(QStringLiteral("blockLabel"));
    ASSERT_TRUE(words);
    QLabel* caption = nullptr;
    // Looks for the caption by its text and skips hidden ones, since several labels may read the
    // same.
    for (QLabel* label : builder.findChildren<QLabel*>())
        if (label->text() == "Question" && label->isVisible()) caption = label;
    ASSERT_TRUE(caption);
    // The caption and the field may have different parents, so both edges are taken in the
    // builder's coordinates before they are compared.
    const int captionBottom = caption->mapTo(&builder, QPoint(0, caption->height())).y();
    const int fieldTop = words->mapTo(&builder, QPoint(0, 0)).y();
    EXPECT_GE(fieldTop - captionBottom, 0);
    EXPECT_LE(fieldTop - captionBottom, 8);
    // A caption stretched by the layout could touch the field with its edge while its text stood
    // well away from it, so its height is held near what the text needs.
    EXPECT_LE(caption->height(), caption->sizeHint().height() + 2);
    keep(&builder, "form-builder-inspector.png");
}
