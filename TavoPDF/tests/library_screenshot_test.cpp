// The stamps panel and the new-signature sheet as they show. With
// TAVOPDF_SCREENSHOTS set (run under Xvfb) each is also saved there as a PNG.
#include "library/LibraryModel.hpp"
#include "library/NewSignatureSheet.hpp"
#include "library/SignatureLibrary.hpp"
#include "library/SignaturesPanel.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "library/StampsPanel.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/app_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Renders the widget and fails on an empty image even when TAVOPDF_SCREENSHOTS is unset, so an
// ordinary run still exercises the painting. The tests below call it last in each state they set
// up, after waiting for the event loop. QImage::save does not create folders, so the one named
// must already exist.
void keep(QWidget* widget, const QString& name) {
    const QImage shot = widget->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) shot.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace

TEST(LibraryScreenshot, StampsPanelWithTheStandardStampsChosenOne) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    StampsPanel::setTab(QStringLiteral("standard"));
    // The model gets plain pointers to the history and the document. Both are declared before it,
    // so they are destroyed after it; keep this order.
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    DocumentViewModel model;
    model.attach(document.get(), &undo, QString());
    model.feature<LibraryModel>().chooseStamp(StampDesign::standard()[2]);
    // Built after the stamp is chosen and the tab is set, and destroyed before the model and
    // library it was given.
    StampsPanel panel(model, library);
    ThemeStore::shared().themedSidebar(&panel);
    panel.setFixedSize(230, 760);
    panel.show();
    QTest::qWait(50);
    int drawn = 0;
    // Adds one for each card that reports a picture, so a card left without one lowers the total
    // below 22.
    for (auto* card : panel.cards()) drawn += card->showsPicture();
    EXPECT_EQ(drawn, 22);
    keep(&panel, QStringLiteral("stamps-panel"));
}

TEST(LibraryScreenshot, NewSignatureSheetWithADrawing) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath("Signatures"), false);
    NewSignatureSheet sheet(nullptr, &library);
    sheet.show();
    sheet.beginStroke(QPointF(60, 110));
    // The wave carries on from the first point: x runs from 65 to 360 while y swings by at most 30
    // around 110. Dividing by 5.0 keeps the fraction; an integer division would turn the curve
    // into steps.
    for (int i = 1; i <= 60; ++i) sheet.continueStroke(QPointF(60 + i * 5, 110 - 30 * std::sin(i / 5.0)));
    sheet.endStroke();
    QTest::qWait(20);
    keep(&sheet, QStringLiteral("new-signature-draw"));
    // The drawing has already been kept, so the same sheet can now change mode for the second
    // picture.
    sheet.setMode(NewSignatureSheet::Mode::type);
    sheet.setTyped(QStringLiteral("Ada Lovelace"));
    QTest::qWait(20);
    keep(&sheet, QStringLiteral("new-signature-type"));
}

TEST(LibraryScreenshot, WindowShowsOnePanelBesideThePages) {
    ShellFixture shell;
    DocumentView* shown = showInNewWindow(fixtures::makePdf(2), 1100, 760);
    ASSERT_TRUE(shown);
    QWidget* window = shown->window();
    DocumentViewModel* model = shown->model();
    // Goes into the same shared library that the panel is opened with below, so the panel has a
    // signature to list.
    SignatureLibrary::shared().add(*SignatureImage::png({{{0, 0}, {80, 20}, {160, 0}}}, 2.5, Qt::black), false);

    model->feature<LibraryModel>().setSignaturesShown(true, &SignatureLibrary::shared());
    QTest::qWait(50);
    auto* signatures = shown->findChild<SignaturesPanel*>();
    // An ASSERT, since the next check dereferences the pointer.
    ASSERT_NE(signatures, nullptr);
    EXPECT_EQ(signatures->width(), 230);
    EXPECT_FALSE(model->showNewSignature());
    keep(window, QStringLiteral("window-signatures"));

    // Stamps take the signatures' place: one panel at a time.
    model->feature<LibraryModel>().setStampsShown(true);
    QTest::qWait(50);
    EXPECT_FALSE(model->feature<NavigationModel>().showSignatures());
    EXPECT_NE(shown->findChild<StampsPanel*>(), nullptr);
    // findChild also finds hidden children, so the old panel must have left the view's tree, not
    // merely be out of sight.
    EXPECT_EQ(shown->findChild<SignaturesPanel*>(), nullptr);
    keep(window, QStringLiteral("window-stamps"));
    window->close();
    // Lets the events that follow the close run while the shell fixture still exists.
    QTest::qWait(20);
}
