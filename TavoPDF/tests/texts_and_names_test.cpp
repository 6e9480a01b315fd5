// Texts shown whole: the scan banner and sheets whose red problem line appears.
// The widgets walked here must show every label whole at their default sizes.
#include "compose/ComposeView.hpp"
#include "forms/CollectResponsesSheet.hpp"
#include "forms/FormEngine.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/form_fixtures.hpp"  // texts printed as texts
#include "tools/RecognitionBanner.hpp"
#include "ui/SheetParts.hpp"

#include <QDialog>
#include <QFile>
#include <QHeaderView>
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
        if (!label->isVisibleTo(root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QRect room = label->contentsRect();
        const bool cut = label->wordWrap()
                             ? room.height() < label->heightForWidth(label->width()) - 1
                             : room.width() < label->fontMetrics().horizontalAdvance(label->text());
        if (cut) out << label->text();
    }
    return out;
}

}  // namespace

TEST(TextsShownWhole, TheScanBannerWrapsItsSentenceWithinItsWidth) {
    fixtures::Session s(fixtures::makePdfWithContent({{fixtures::PageSpec{}, "0 g 20 20 300 300 re f"}}));
    // Laid over a page view as the window does it.
    QWidget host;
    host.resize(900, 600);
    auto* grid = new QGridLayout(&host);
    auto* banner = new RecognitionBanner(&s.model);
    grid->addWidget(banner, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    host.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->shown() && banner->isVisible(); }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(banner->messageLabel()->text(), "This document is scanned, so its text can't be selected or searched yet.");
    EXPECT_LE(banner->width(), 620);
    EXPECT_EQ(clippedTexts(&host), QStringList());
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
    const int height = sheet.height();
    SheetParts::setFailure(failure, QStringLiteral("TavoPDF couldn't compress it. The picture data of page 3 is "
                                                   "damaged and can't be read back."));
    QTest::qWait(20);
    EXPECT_EQ(clippedTexts(&sheet), QStringList());
    EXPECT_GT(sheet.height(), height);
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
    ComposeView view([&](CropMode) { return std::optional<ComposeSource>(open); }, {},
                     ComposeView::AppendTo{QStringLiteral("data"), {}});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.choosePDFs = [&] { return QStringList{file}; };
    view.addPDFs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.model().preview().isNull(); }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(clippedTexts(&view), QStringList());
}

TEST(TextsShownWhole, ResponseHeadersEndInAnEllipsisAndNameTheWholeQuestion) {
    fixtures::Session session(fixtures::makePdf(1));
    const QStringList columns{"File", "How satisfied are you with the service you received today?", "Email"};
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
    file.write("%PDF");
    file.close();
    CollectResponsesSheet sheet(session.model);
    sheet.addCopies({dir.filePath(QStringLiteral("a.pdf"))});
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QHeaderView* header = sheet.tableView()->horizontalHeader();
    ASSERT_EQ(header->count(), 3);
    for (int c = 0; c < header->count(); ++c) {
        const QString text = sheet.tableView()->horizontalHeaderItem(c)->text();
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(sheet.tableView()->horizontalHeaderItem(c)->toolTip(), text);
        // Whole, or cut at its end with "…".
        const bool fits = header->sectionSize(c) >= header->fontMetrics().horizontalAdvance(text) + 8;
        EXPECT_TRUE(fits || header->textElideMode() == Qt::ElideRight);
        EXPECT_EQ(fits, c != 1);
    }
}
