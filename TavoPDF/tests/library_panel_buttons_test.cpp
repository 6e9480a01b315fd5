// The toolbar's stamps and signatures buttons: one marked at a time, whichever
// way the panels and the placing tools were reached.
#include "annotate/AnnotationToolbar.hpp"
#include "library/LibraryModel.hpp"
#include "library/NewSignatureSheet.hpp"
#include "library/SignatureLibrary.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"
#include "window/NavigationModel.hpp"

#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QString kStamps = QStringLiteral("Stamps (Ctrl+Meta+T)");
const QString kSignatures = QStringLiteral("Signatures (Ctrl+Meta+S)");

bool marked(AnnotationToolbar& bar, const QString& control) {
    QTest::qWait(10);  // the toolbar is built again after a change
    QToolButton* button = bar.control(control);
    return button && button->property("highlighted").toBool();
}

}  // namespace

TEST(LibraryPanelButtons, ANewSignatureMadeWhileTheStampsShowMarksOnlySignatures) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath(QStringLiteral("Signatures")), false);
    fixtures::EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationToolbar bar(m);
    m.feature<LibraryModel>().setStampsShown(true);
    EXPECT_TRUE(marked(bar, kStamps));
    EXPECT_FALSE(marked(bar, kSignatures));

    // Annotate > New Signature… with the stamps panel open.
    NewSignatureSheet sheet(&m, &library);
    sheet.beginStroke(QPointF(40, 20));
    sheet.continueStroke(QPointF(80, 30));
    sheet.endStroke();
    sheet.save();
    ASSERT_EQ(m.tool(), AnnotationTool::signature);
    EXPECT_TRUE(m.feature<NavigationModel>().showSignatures());
    EXPECT_FALSE(m.feature<NavigationModel>().showStamps());
    EXPECT_TRUE(marked(bar, kSignatures));
    EXPECT_FALSE(marked(bar, kStamps));
}

TEST(LibraryPanelButtons, AnOpenPanelOutranksTheOtherPlacingTool) {
    fixtures::EditingWindow w(fixtures::makePdf(1));
    DocumentViewModel& m = w.model();
    AnnotationToolbar bar(m);
    SavedSignature signature;
    signature.url = QStringLiteral("/tmp/Signature one.png");
    // A signature being placed while the stamps panel is open.
    m.feature<LibraryModel>().setStampsShown(true);
    m.feature<LibraryModel>().chooseSignature(signature);
    EXPECT_TRUE(marked(bar, kStamps));
    EXPECT_FALSE(marked(bar, kSignatures));
    // Nothing open: the placing tool marks its button.
    m.feature<LibraryModel>().setStampsShown(false);
    EXPECT_TRUE(marked(bar, kSignatures));
    EXPECT_FALSE(marked(bar, kStamps));
}
