// Signature pictures (drawn, typed, photographed), initials, the signature library's
// file names, the new-signature sheet and the signatures panel.
#include "library/LibraryModel.hpp"
#include "library/NewSignatureSheet.hpp"
#include "library/SignatureImage.hpp"
#include "library/SignatureLibrary.hpp"
#include "library/SignaturesPanel.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "ui/ThemeStore.hpp"
#include "window/NavigationModel.hpp"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// No picture becomes a null image, so a missing result fails the size checks instead of
// dereferencing an empty optional.
QImage decoded(const std::optional<QByteArray>& png) {
    return png ? QImage::fromData(*png, "PNG") : QImage();
}

// A 20 by 10 picture of one colour, encoded in memory. Another colour gives another picture, which
// lets a test save two that differ.
QByteArray smallPng(QColor colour = Qt::black) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace

// One initial is taken from each word, and hyphens, spaces and tabs all part words. A digit is
// passed over for the first letter, so "3M company" gives MC, and text without letters gives
// nothing. Upper-casing can lengthen the result: ß becomes SS, so "ßimon weiß" gives SSW.
TEST(SignatureImage, InitialsOfNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"jean-luc picard", "JLP"},       {"  ada   lovelace  ", "AL"}, {"3M company", "MC"},
        {"---", ""},                      {"", ""},                    {"ßimon weiß", "SSW"},
        {"émile\tzola", "ÉZ"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(SignatureImage::initials(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
}

TEST(SignatureImage, DrawnPicturesAreCappedAtTwentyFiveMillionPixels) {
    // No strokes, and strokes that hold no points, both give no picture rather than an empty one.
    EXPECT_FALSE(SignatureImage::png({}, 2.5, Qt::black));
    EXPECT_FALSE(SignatureImage::png({{}, {}}, 2.5, Qt::black));
    // The padded area is the points' extent plus one line width on each side.
    const double w = 1;
    // 1248 points and one on each side make 1250, which at 4 pixels a point is 5000. The picture
    // then has exactly 25,000,000 pixels, so the limit itself is still allowed.
    const QImage fits = decoded(SignatureImage::png({{{0, 0}, {1248, 1248}}}, w, Qt::black));
    EXPECT_EQ(fits.size(), QSize(5000, 5000));
    // One point wider makes 1251 × 4 = 5004 pixels by 5000, or 25,020,000, and the picture is
    // refused, not scaled down.
    EXPECT_FALSE(SignatureImage::png({{{0, 0}, {1249, 1248}}}, w, Qt::black));
}

TEST(SignatureImage, OnePointStrokeIsARoundDotCentred) {
    const double w = 5;
    const QImage dot = decoded(SignatureImage::png({{{100, 50}}}, w, Qt::black));
    // A single point has no extent, so only the padding is left: 5 on each side makes 10 points,
    // or 40 pixels at 4 a point.
    ASSERT_EQ(dot.size(), QSize(int(8 * w), int(8 * w)));
    const QPoint centre(dot.width() / 2, dot.height() / 2);
    EXPECT_EQ(qAlpha(dot.pixel(centre)), 255);
    EXPECT_EQ(qAlpha(dot.pixel(0, 0)), 0);
    // Round: the corner of the dot's own square stays clear, its edge midpoints are inked.
    const int r = int(2 * w);  // the radius in pixels
    // With a radius of 10 pixels, the offset (9, 9) lies about 12.7 from the centre and so outside
    // the circle, though inside its square. The offset (8, 0) lies within it. A square line cap
    // would ink both.
    EXPECT_EQ(qAlpha(dot.pixel(centre + QPoint(r - 1, r - 1))), 0);
    EXPECT_GT(qAlpha(dot.pixel(centre + QPoint(r - 2, 0))), 200);
}

// Each photo is a single flat colour, so one pixel tells how that colour is turned into ink. The
// darker the paper, the higher the alpha: 178 grey gives 129, 210 gives 22 and 217 vanishes.
TEST(SignatureImage, PhotoInkFollowsDarkness) {
    struct Case {
        QRgb in;
        std::array<int, 4> out;  // premultiplied red, green, blue, alpha
        // Whether the pixel counts towards the ink's bounds. This is stricter than being visible:
        // 210 grey keeps a faint alpha of 22 and still doesn't count.
        bool ink;
    };
    const Case cases[] = {
        {qRgb(0, 0, 0), {0, 0, 0, 255}, true},       {qRgb(0, 0, 255), {0, 0, 216, 255}, true},
        {qRgb(178, 178, 178), {76, 76, 76, 129}, true}, {qRgb(210, 210, 210), {15, 15, 15, 22}, false},
        {qRgb(217, 217, 217), {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        QImage photo(3, 3, QImage::Format_RGB32);
        photo.fill(c.in);
        const auto ink = SignatureImage::photoInk(photo);
        // A photo without ink still yields a bitmap here; its empty ink bounds are what tell that
        // nothing was found.
        ASSERT_TRUE(ink);
        // Second row, second pixel at four bytes each: the centre of the 3 by 3 photo. The bytes
        // are read directly because QImage::pixel would undo the premultiplication that the
        // expected values include.
        const uchar* pixel = ink->bitmap.constScanLine(1) + 4;
        EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), c.out) << qRed(c.in);
        EXPECT_EQ(!ink->ink.isEmpty(), c.ink) << qRed(c.in);
    }
}

TEST(SignatureImage, PhotoIsCroppedToItsInkWithAMarginAndShrunkToFit) {
    QImage photo(200, 100, QImage::Format_ARGB32);
    photo.fill(Qt::white);
    photo.setPixel(60, 40, qRgb(0, 0, 0));
    // One dark pixel with a margin of 4 on every side: 4 + 1 + 4 = 9.
    EXPECT_EQ(decoded(SignatureImage::png(photo)).size(), QSize(9, 9));
    // Transparent paper is white paper: no ink at all.
    QImage clear(50, 50, QImage::Format_ARGB32);
    // Qt's transparent colour has red, green and blue at zero, so reading the colours without the
    // alpha would take this picture for solid black ink.
    clear.fill(Qt::transparent);
    EXPECT_FALSE(SignatureImage::png(clear));

    // One pixel over the limit is shrunk to 1600, while the 800 wide photo below keeps its size:
    // pictures are never enlarged to fill the limit.
    QImage wide(1601, 10, QImage::Format_RGB32);
    wide.fill(Qt::black);
    EXPECT_EQ(SignatureImage::photoInk(wide)->bitmap.width(), 1600);
    QImage narrow(800, 10, QImage::Format_RGB32);
    narrow.fill(Qt::black);
    EXPECT_EQ(SignatureImage::photoInk(narrow)->bitmap.width(), 800);
}

// Which fonts are offered depends on the machine, so the test is skipped when there is none. It
// compares properties of the picture, not its pixels.
TEST(SignatureImage, TypedNamesInAnInstalledHandwritingFont) {
    const auto fonts = availableSignatureFonts();
    if (fonts.empty()) GTEST_SKIP() << "no handwriting font installed";
    EXPECT_FALSE(SignatureImage::png(QStringLiteral("   "), fonts.front(), Qt::black));
    const auto name = SignatureImage::png(QStringLiteral("Ada Lovelace"), fonts.front(), Qt::black);
    ASSERT_TRUE(name);
    // The name is trimmed before it is drawn, so spaces and line ends around it must give the very
    // same bytes.
    EXPECT_EQ(SignatureImage::png(QStringLiteral("  Ada Lovelace \n"), fonts.front(), Qt::black), name);
    const QImage picture = decoded(name);
    // Whole points at 4 pixels each; clear corners around the ink.
    EXPECT_EQ(picture.width() % 4, 0);
    EXPECT_EQ(picture.height() % 4, 0);
    EXPECT_EQ(qAlpha(picture.pixel(0, 0)), 0);
    EXPECT_FALSE(displayName(fonts.front()).isEmpty());
}

TEST(SignatureImage, EveryOfferedFontWritesWholeNames) {
    // A font missing letters would sign with gaps, since no other font fills in.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-.'");
    for (SignatureFont font : availableSignatureFonts()) {
        // A QRawFont stands for one physical font, while a QFont quietly borrows missing letters
        // from others. Asking the raw font is what makes a gap show. The opened font is
        // dereferenced at once, so every offered font must be one that opens.
        const QRawFont raw = QRawFont::fromFont(*openFont(font, 24));
        ASSERT_TRUE(raw.isValid()) << rawValue(font).toStdString();
        for (QChar c : letters) EXPECT_TRUE(raw.supportsCharacter(c)) << rawValue(font).toStdString() << " " << c.toLatin1();
    }
}

// All names are built from one fixed time, so they compete for the same file name. A number is
// added from the second file on, and it counts per name: the initials start with another word and
// need none.
TEST(SignatureLibrary, NamesSavedInTheSameSecondTakeNumbers) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath("Signatures"), false);
    EXPECT_TRUE(library.isEmpty());
    const QDateTime at(QDate(2025, 3, 5), QTime(14, 2, 7));
    QStringList names;
    for (bool initials : {false, false, false, true}) {
        // Files are ordered by when they were made, and file times come from the
        // kernel's coarse clock: files of one tick tie and keep their name order.
        if (initials) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        const auto saved = library.add(smallPng(), initials, at);
        ASSERT_TRUE(saved);
        names << QFileInfo(saved->url).fileName();
    }
    EXPECT_EQ(names, (QStringList{"Signature 2025-03-05 14.02.07.png", "Signature 2025-03-05 14.02.07 2.png",
                                  "Signature 2025-03-05 14.02.07 3.png", "Initials 2025-03-05 14.02.07.png"}));
    EXPECT_EQ(library.signatures().size(), 4u);
    // The newest file is listed last, which holds for the initials because of the pause before
    // they were saved.
    EXPECT_TRUE(library.signatures().back().isInitials());

    // Bytes that are no picture are written but not listed.
    EXPECT_FALSE(library.add(QByteArray("not a png"), false, at));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Signatures/Signature 2025-03-05 14.02.07 4.png")));
    EXPECT_EQ(library.signatures().size(), 4u);

    // A reload with the same files publishes nothing.
    int published = 0;
    // Connected only after the additions, so the count covers just the reload and the removal.
    QObject::connect(&library, &SignatureLibrary::signaturesChanged, [&] { ++published; });
    library.reload();
    EXPECT_EQ(published, 0);
    library.remove(library.signatures().front());
    EXPECT_EQ(published, 1);
    EXPECT_EQ(library.signatures().size(), 3u);
}

// Follows a single click on the pad through to a signature that is ready to place. Saving adds the
// picture to the library, makes it the model's pending signature and switches to the signature
// tool.
TEST(NewSignatureSheet, DrawnClickSavesADotAndPlacesIt) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath("Signatures"), false);
    fixtures::Session s(fixtures::makePdf(1));
    NewSignatureSheet sheet(&s.model, &library);
    EXPECT_FALSE(sheet.canSave());
    // The pad is y-down; strokes are kept y-up.
    sheet.beginStroke(QPointF(40, 20));
    // A stroke counts only once it has ended, so a press that is still held can't be saved.
    EXPECT_FALSE(sheet.canSave());
    sheet.endStroke();
    ASSERT_EQ(sheet.strokes().size(), 1u);
    // The height is turned over within a pad 170 high: 170 − 20 = 150. A click without movement is
    // kept as a stroke of one point.
    EXPECT_EQ(sheet.strokes()[0], (SignatureImage::Stroke{QPointF(40, 150)}));
    EXPECT_TRUE(sheet.canSave());
    sheet.save();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(library.signatures().size(), 1u);
    EXPECT_EQ(s.model.feature<LibraryModel>().pendingSignature(), library.signatures().front());
    EXPECT_EQ(s.model.tool(), AnnotationTool::signature);
}

// The typed text is swapped between name and initials only while it is still the account's name or
// the initials made from it. Anything else was written by the user and is left as it is.
TEST(NewSignatureSheet, InitialsSwapTheAccountsNameOnlyWhileUnedited) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath("Signatures"), false);
    NewSignatureSheet sheet(nullptr, &library);
    // Replaces the lookup of the account's name, so the result doesn't depend on who runs the
    // test.
    sheet.fullName = [] { return QStringLiteral("Ada Lovelace"); };
    sheet.setTyped(QStringLiteral("Ada Lovelace"));
    sheet.setInitials(true);
    EXPECT_EQ(sheet.typed(), "AL");
    EXPECT_EQ(sheet.sample(), "AL");
    sheet.setInitials(false);
    EXPECT_EQ(sheet.typed(), "Ada Lovelace");
    sheet.setTyped(QStringLiteral("A. L."));
    sheet.setInitials(true);
    EXPECT_EQ(sheet.typed(), "A. L.");

    sheet.setMode(NewSignatureSheet::Mode::type);
    sheet.setTyped(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.canSave());
    // Blank text can't be saved, and the sample falls back to a placeholder. It reads Initials
    // because the sheet was last switched to initials.
    EXPECT_EQ(sheet.sample(), "Initials");
}

// Both failures are told through the sheet's failure text. After a failed save the sheet isn't
// accepted and the stroke is still there, so the user can try again without drawing anew.
TEST(NewSignatureSheet, PhotoWithoutInkIsReportedAndFailedSaveKeepsEverything) {
    QTemporaryDir dir;
    // The library's folder is a file: nothing can be saved there.
    QFile blocker(dir.filePath("Signatures"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SignatureLibrary library(dir.filePath("Signatures"), false);
    NewSignatureSheet sheet(nullptr, &library);
    sheet.setMode(NewSignatureSheet::Mode::image);
    QImage white(40, 40, QImage::Format_RGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(dir.filePath("white.png")));
    fixtures::landEdits();
    sheet.usePhoto(dir.filePath("white.png"));
    EXPECT_EQ(sheet.failure(), "No signature found in that image: it needs dark ink on light paper.");
    EXPECT_FALSE(sheet.canSave());
    // The message stays across modes.
    sheet.setMode(NewSignatureSheet::Mode::draw);
    EXPECT_TRUE(sheet.failure());

    sheet.beginStroke(QPointF(10, 10));
    sheet.continueStroke(QPointF(60, 30));
    sheet.endStroke();
    sheet.save();
    fixtures::landEdits();
    ASSERT_TRUE(sheet.failure());
    // Only the start is compared, as the reason that follows is not fixed by this test. It also
    // shows that the new message has replaced the one about the photo.
    EXPECT_TRUE(sheet.failure()->startsWith("Couldn't save the signature. "));
    EXPECT_EQ(sheet.strokes().size(), 1u);
    EXPECT_NE(sheet.result(), QDialog::Accepted);
}

// Follows two cards, one signature and one set of initials, through choosing, placing and the
// trash. The panel is rebuilt by hand after each change, so the checks see cards that match the
// model at that moment.
TEST(SignaturesPanel, CardsFollowTheChosenSignatureAndTheTrash) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath("Signatures"), false);
    fixtures::Session s(fixtures::makePdf(1));
    {
        SignaturesPanel empty(s.model, library);
        EXPECT_TRUE(empty.cards().isEmpty());
        EXPECT_TRUE(empty.hint().isEmpty());
    }
    const QDateTime at(QDate(2025, 1, 2), QTime(3, 4, 5));
    const auto first = library.add(smallPng(), false, at);
    const auto second = library.add(smallPng(Qt::blue), true, at);
    ASSERT_TRUE(first && second);
    SignaturesPanel panel(s.model, library);
    ASSERT_EQ(panel.cards().size(), 2);
    // Made within one millisecond, the two may be listed either way round.
    const auto card = [&](bool initials) {
        for (auto* each : panel.cards())
            if ((each->badge() == "Initials") == initials) return each;
        return panel.cards().front();
    };
    EXPECT_EQ(card(false)->height(), 70);
    EXPECT_EQ(card(true)->badge(), "Initials");
    EXPECT_EQ(card(true)->toolTip(), "Initials: click, then click the page");
    EXPECT_EQ(panel.hint(), "Click a signature, then click the page.");

    card(false)->click();
    panel.rebuild();
    EXPECT_TRUE(panel.placing());
    EXPECT_TRUE(card(false)->isSelected());
    EXPECT_FALSE(card(true)->isSelected());
    EXPECT_EQ(panel.hint(), "Click the page to place it. Esc cancels.");

    // Another card to the trash: the chosen one stays; the chosen one: placing ends.
    QMenu* menu = panel.menuFor(card(true));
    QStringList items;
    for (QAction* a : menu->actions()) items << a->text();
    // The empty text is the separator. Move to Trash being last is what the calls to last() below
    // rely on.
    EXPECT_EQ(items, (QStringList{"Place on Page", "Show in File Manager", "", "Move to Trash"}));
    menu->actions().last()->trigger();
    EXPECT_EQ(s.model.feature<LibraryModel>().pendingSignature(), first);
    panel.rebuild();
    ASSERT_EQ(panel.cards().size(), 1);
    // The only card left is the chosen one. Trashing it must clear the pending signature and
    // return to the select tool, or the next click would place a picture that is no longer in the
    // library.
    panel.menuFor(panel.cards()[0])->actions().last()->trigger();
    EXPECT_FALSE(s.model.feature<LibraryModel>().pendingSignature());
    EXPECT_EQ(s.model.tool(), AnnotationTool::select);
    panel.rebuild();
    EXPECT_TRUE(panel.cards().isEmpty());
}

// Stamps are shown first, to prove that the signatures take their place. With nothing saved yet
// the panel would have no card to click, so the sheet for a new signature is opened along with it.
TEST(SignaturesPanel, ShowingItWithAnEmptyLibraryAsksForANewSignature) {
    QTemporaryDir dir;
    SignatureLibrary library(dir.filePath("Signatures"), false);
    fixtures::Session s(fixtures::makePdf(1));
    s.model.feature<LibraryModel>().setStampsShown(true);
    s.model.feature<LibraryModel>().setSignaturesShown(true, &library);
    EXPECT_TRUE(s.model.feature<NavigationModel>().showSignatures());
    EXPECT_FALSE(s.model.feature<NavigationModel>().showStamps());
    EXPECT_TRUE(s.model.showNewSignature());
    EXPECT_TRUE(s.model.showSheet(Sheet::newSignature));
}
