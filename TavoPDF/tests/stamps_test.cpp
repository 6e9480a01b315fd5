// Stamp designs and their stored form, date lines, the stamp library, previews,
// natural sizes and placing, the stamps panel's rows and the new-stamp sheet.
#include "library/LibraryModel.hpp"
#include "library/NewStampSheet.hpp"
#include "library/StampDesign.hpp"
#include "library/StampEngine.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampPreviews.hpp"
#include "library/StampsPanel.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "ui/SharedFolder.hpp"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A record that doesn't parse is reported with its text, and a default design is returned so the
// caller can go on without touching an empty optional.
StampDesign read(const char* json) {
    const auto design = StampDesign::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(design) << json;
    return design.value_or(StampDesign{});
}

// Encodes a plain one-colour image in memory, so tests can pick exact pixel sizes without picture
// files at hand.
QByteArray picture(int width, int height, const char* format = "PNG") {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Creates missing parent folders first. The `ASSERT_TRUE` leaves this helper alone, so after a
// failed open the calling test still runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Counts the engine's stamp previews and answers with a small picture, or fails.
struct CountingPreviews {
    // Member initialisers run before the constructor body, so this copy is taken while the former
    // engine is still in place.
    CoreBridge::StampEngine previous = CoreBridge::stampEngine();
    int calls = 0;
    bool fail = false;
    CountingPreviews() {
        // The preview cache is shared by the whole process. Pictures left from an earlier test
        // would answer requests without a call and spoil the count.
        StampPreviews::shared().clear();
        // The lambda captures `this`, so it must not outlast the object; the destructor puts the
        // former engine back.
        CoreBridge::stampEngine().stampPreview = [this](const QString&, StampShape, const QString&,
                                                   const CoreBridge::RgbColor&, float, uint32_t height) {
            // Counted before the failure check, so failed attempts are included in `calls`.
            ++calls;
            if (fail) throw std::runtime_error("no picture");
            // Three times as wide as high: a request for height 96 gives 288 × 96 pixels.
            return picture(int(height) * 3, int(height));
        };
    }
    // Clearing the cache once more keeps these fake pictures from being served to later tests.
    ~CountingPreviews() {
        CoreBridge::stampEngine() = previous;
        StampPreviews::shared().clear();
    }
};

}  // namespace

TEST(StampDesign, StoredRecordsReadWithTheirDefaultsAndLegacyKey) {
    // Text and ink are the required keys; a record with just these reads as an opaque badge
    // without date or picture.
    const StampDesign minimal = read(R"({"text": "OK", "ink": "red"})");
    EXPECT_EQ(minimal.shape, StampDesign::Shape::badge);
    EXPECT_EQ(minimal.dateLine, StampDesign::DateLine::none);
    EXPECT_FALSE(minimal.fixedDate);
    EXPECT_FALSE(minimal.picture);
    EXPECT_EQ(minimal.opacity, 1.0);

    // The older `dated` flag stands for both time and date when true and for none when false. If
    // `dateLine` is present as well, it wins.
    EXPECT_EQ(read(R"({"text": "A", "ink": "red", "dated": true})").dateLine, StampDesign::DateLine::both);
    EXPECT_EQ(read(R"({"text": "A", "ink": "red", "dated": false})").dateLine, StampDesign::DateLine::none);
    EXPECT_EQ(read(R"({"text": "A", "ink": "red", "dated": true, "dateLine": "time"})").dateLine,
              StampDesign::DateLine::time);

    // Without an id each reading makes a new one: equal designs, different ids.
    const char* noId = R"({"text": "A", "ink": "blue"})";
    // Equality leaves the id out, so comparing designs says nothing about identity; ids need a
    // comparison of their own.
    EXPECT_EQ(read(noId), read(noId));
    EXPECT_NE(read(noId).id, read(noId).id);

    // Fixed dates count seconds from the start of 2001 in UTC.
    const StampDesign dated = read(R"({"text": "A", "ink": "blue", "fixedDate": 86400.5})");
    // 86400.5 seconds are one day and half a second, which lands on 2 January 2001 at
    // 00:00:00.500. Writing it back must keep the fraction.
    EXPECT_EQ(dated.fixedDate->toUTC(), QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
    EXPECT_DOUBLE_EQ(dated.json().value("fixedDate").toDouble(), 86400.5);

    // A missing shape or id is filled in, but a present and invalid one makes the record fail, as
    // does ink in the wrong case or text that isn't a string.
    for (const char* bad : {R"({"ink": "red"})", R"({"text": "A"})", R"({"text": "A", "ink": "Red"})",
                            R"({"text": "A", "ink": "red", "id": "nope"})", R"({"text": 3, "ink": "red"})",
                            R"({"text": "A", "ink": "red", "shape": "circle"})"})
        EXPECT_FALSE(StampDesign::fromJson(QJsonDocument::fromJson(bad).object())) << bad;
    // One bad record refuses the whole list. The good entry before it is not returned alone, so a
    // later save can't silently drop the rest.
    EXPECT_FALSE(StampDesign::decodeList(R"([{"text": "A", "ink": "red"}, {"text": "B"}])"));
}

TEST(StampDesign, WrittenRecordsCarryDatedAndRoundTrip) {
    // Runs through the date lines because two keys describe them: `dateLine` holds the exact
    // choice, `dated` merely whether there is one.
    for (StampDesign::DateLine line : allDateLines()) {
        StampDesign design;
        design.text = "PAID";
        design.dateLine = line;
        design.fixedDate = QDateTime(QDate(2024, 6, 1), QTime(9, 30), Qt::UTC);
        const QJsonObject json = design.json();
        EXPECT_EQ(json.value("dated").toBool(), line != StampDesign::DateLine::none);
        const auto back = StampDesign::fromJson(json);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, design);
        // Checked apart from the design, since the comparison above would pass with a new id too.
        EXPECT_EQ(back->id, design.id);
    }
    const QByteArray file = StampDesign::encodeList({StampDesign{}});
    EXPECT_LT(file.indexOf("\"dateLine\""), file.indexOf("\"text\""));  // keys sorted
}

TEST(StampDesign, StandardListAndDateLines) {
    const auto& standard = StampDesign::standard();
    // The order matters as well as the count: other tests here pick standard designs by position,
    // such as 9 for RECEIVED.
    ASSERT_EQ(standard.size(), 22u);
    EXPECT_EQ(standard[8].text, "PAID");
    EXPECT_EQ(standard[8].dateLine, StampDesign::DateLine::both);
    EXPECT_EQ(standard[15].shape, StampDesign::Shape::check);

    // 14:02:07 is an afternoon time with seconds, so the expected texts show both the change to
    // 2:02 PM and the seconds being dropped.
    const QDateTime at(QDate(2025, 3, 5), QTime(14, 2, 7));
    EXPECT_EQ(StampDesign::dateLineText(at, StampDesign::DateLine::none), "");
    // Passing the locale keeps the result independent of the settings of the machine running the
    // test.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(StampDesign::dateLineText(at, StampDesign::DateLine::date, english), "Mar 5, 2025");
    EXPECT_EQ(StampDesign::dateLineText(at, StampDesign::DateLine::both, english), "2:02 PM, Mar 5, 2025");
    // A 24-hour locale still gets the 12-hour pattern with its own day-period words,
    // and never a no-break space.
    for (const char* name : {"de_DE", "fr_FR", "en_GB", "ja_JP"}) {
        const QString time = StampDesign::dateLineText(at, StampDesign::DateLine::time, QLocale(QString::fromLatin1(name)));
        // Asks for "2:02", an ordinary space and then some visible character, so the day-period
        // word may differ by language but can't be absent.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^2:02 \\S")).match(time).hasMatch()) << name << time.toStdString();
        // These are the narrow no-break space and the no-break space, which locale data may put
        // before the day period.
        EXPECT_FALSE(time.contains(QChar(0x202F)) || time.contains(QChar(0x00A0))) << name;
    }
}

TEST(StampsPanel, RowsPairCompactDesignsAroundWideOnes) {
    // The sizes below add up to the 22 designs: four pairs, seven wide ones alone, three pairs and
    // a last compact one without a partner.
    const auto rows = StampsPanel::rows(StampDesign::standard());
    ASSERT_EQ(rows.size(), 15u);
    std::vector<size_t> sizes;
    for (const auto& row : rows) sizes.push_back(row.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1}));
    // Four pairs use up designs 0 to 7, so the fifth row starts with design 8.
    EXPECT_EQ(rows[4][0].text, "PAID");
    EXPECT_EQ(rows[13][1].text, "INITIAL HERE");

    auto word = [](const char* text, StampDesign::DateLine line = StampDesign::DateLine::none) {
        StampDesign d;
        d.text = QString::fromUtf8(text);
        d.dateLine = line;
        return d;
    };
    // The limit lies between 12 and 13 characters, spaces included. A date line makes even "OK"
    // wide.
    EXPECT_FALSE(StampsPanel::isWide(word("TWELVE CHARS")));
    EXPECT_TRUE(StampsPanel::isWide(word("THIRTEEN CHAR")));
    EXPECT_TRUE(StampsPanel::isWide(word("OK", StampDesign::DateLine::date)));
    StampDesign logo = word("A VERY LONG PICTURE NAME");
    logo.picture = "Logo.png";
    // The 24-character name would be wide as words, but a picture stamp stays compact whatever its
    // name.
    EXPECT_FALSE(StampsPanel::isWide(logo));
    // Compact, wide, compact: the wide one first, then the pair.
    const auto mixed = StampsPanel::rows({word("A"), word("A LONGER STAMP TEXT"), word("C")});
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0][0].text, "A LONGER STAMP TEXT");
    EXPECT_EQ(mixed[1].size(), 2u);

    // Word stamps are shown in title case, with the date line described after them, while the two
    // marks are named for what they depict.
    EXPECT_EQ(StampsPanel::toolTip(StampDesign::standard()[9]), "Received, with the date and time");
    EXPECT_EQ(StampsPanel::toolTip(StampDesign::standard()[14]), "Information Only");
    EXPECT_EQ(StampsPanel::toolTip(StampDesign::standard()[15]), "Check mark");
    EXPECT_EQ(StampsPanel::toolTip(StampDesign::standard()[16]), "Cross");
}

TEST(StampLibrary, PicturesKeepTheirNamesAndNeverReplaceOne) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    // The Stamps folder does not exist yet, and that reads as an empty library, not as an error.
    EXPECT_TRUE(library.custom().empty());
    // Both sources share the base name and are stored as PNG, so the second would land on the
    // first. It becomes "Logo 2.png", while its text stays "Logo".
    writeFile(dir.filePath("Logo.png"), picture(4000, 3000));
    writeFile(dir.filePath("Logo.jpg"), picture(30, 20, "JPG"));
    const StampDesign first = library.addPicture(dir.filePath("Logo.png"));
    const StampDesign second = library.addPicture(dir.filePath("Logo.jpg"));
    EXPECT_EQ(first.picture, "Logo.png");
    EXPECT_EQ(second.picture, "Logo 2.png");
    EXPECT_EQ(first.text, "Logo");
    EXPECT_EQ(second.text, "Logo");
    // The stored copy is scaled so the longer side is 2000 pixels: 4000 × 3000 is halved to 2000 ×
    // 1500, keeping the proportions.
    EXPECT_EQ(QImage(library.picturePath(first)).size(), QSize(2000, 1500));
    ASSERT_EQ(library.custom().size(), 2u);

    writeFile(dir.filePath("notes.txt"), "just words");
    // `ADD_FAILURE` is reached when nothing is thrown, so a silently accepted file can't pass.
    try {
        library.addPicture(dir.filePath("notes.txt"));
        ADD_FAILURE() << "a text file made a stamp";
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.code(), 1);
        // A file that exists is named without its extension; the missing one below keeps its full
        // name.
        EXPECT_EQ(e.description(), "“notes” isn't a picture TavoPDF can read.");
    }
    try {
        library.addPicture(dir.filePath("missing.png"));
        ADD_FAILURE();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.description(), "“missing.png” isn't a picture TavoPDF can read.");
    }

    // Removing a picture stamp takes its file; the list is rewritten.
    library.remove(first);
    // The path is worked out from the design, so it can still be asked for after the stamp has
    // left the list.
    EXPECT_FALSE(QFileInfo::exists(library.picturePath(first)));
    ASSERT_EQ(library.custom().size(), 1u);
    EXPECT_EQ(library.custom()[0].id, second.id);
    // A list that can't be rewritten keeps the stamp listed, so its picture stays.
    writeFile(library.listPath(), "not json");
    // Unlike `add`, removing throws nothing when the list is unreadable. The list has to be dealt
    // with before the picture: deleting the file first would leave a listed stamp without its
    // image.
    library.remove(second);
    EXPECT_TRUE(QFileInfo::exists(library.picturePath(second)));
}

TEST(StampLibrary, ChangesStartFromTheFileAndNeverOverwriteAnUnreadableOne) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    StampDesign a;
    a.text = "A";
    library.add(a);
    // Adding writes the list straight away, without a separate save.
    ASSERT_TRUE(QFileInfo::exists(library.listPath()));

    // Another copy changed only the words: not published; an added design is.
    StampDesign changed = a;
    changed.text = "A2";
    StampDesign b;
    b.text = "B";
    writeFile(library.listPath(), StampDesign::encodeList({changed}));
    library.reload();
    // The file says "A2" by now, but the ids are unchanged, so the list in memory stays as it was.
    // Code that needs new words can't rely on `reload` alone.
    EXPECT_EQ(library.custom()[0].text, "A");
    writeFile(library.listPath(), StampDesign::encodeList({changed, b}));
    library.reload();
    EXPECT_EQ(library.custom().size(), 2u);

    // Adding a design with a known id moves it to the end.
    library.add(changed);
    EXPECT_EQ(library.custom().back().id, a.id);
    EXPECT_EQ(library.custom().size(), 2u);

    writeFile(library.listPath(), "not json");
    library.reload();
    // An unreadable list looks just like an empty one from here. `add` has to tell them apart, or
    // it would replace the user's file with a single stamp.
    EXPECT_TRUE(library.custom().empty());
    try {
        library.add(b);
        ADD_FAILURE();
    } catch (const LibraryError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.description(), "The file of saved stamps can't be read, so it is left as it is.");
    }
    // Reads the raw bytes, because the library itself reports an empty list whether or not the
    // file was touched.
    QFile file(library.listPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not json");
}

TEST(StampPreviews, OneEngineCallPerLookAndFailuresAreTriedAgain) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    CountingPreviews engine;
    const StampDesign approved = StampDesign::standard()[0];
    const auto first = StampPreviews::shared().image(approved, 96, library);
    const auto again = StampPreviews::shared().image(approved, 96, library);
    ASSERT_TRUE(first && again);
    // The second request for the same design and height comes from the cache.
    EXPECT_EQ(engine.calls, 1);
    // The engine's 288 × 96 pixels are shown at two pixels per point, so the layout size is 144 ×
    // 48.
    EXPECT_EQ(first->deviceIndependentSize(), QSizeF(144, 48));
    // The height belongs to the cache key: the same design at 48 needs a picture of its own.
    StampPreviews::shared().image(approved, 48, library);
    EXPECT_EQ(engine.calls, 2);

    engine.fail = true;
    // A failure gives an empty result and is not remembered, so both requests reach the engine and
    // raise the count from 2 to 4.
    EXPECT_FALSE(StampPreviews::shared().image(StampDesign::standard()[1], 96, library));
    EXPECT_FALSE(StampPreviews::shared().image(StampDesign::standard()[1], 96, library));
    EXPECT_EQ(engine.calls, 4);
}

TEST(StampPlacing, NaturalSizeOfPicturesFitsTheirBox) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    fixtures::Session s(fixtures::makePdf(1));
    // The box is 160 × 80 and the smaller of the two scales wins. 400 × 100 takes min(0.4, 0.8)
    // and becomes 160 × 40; 50 × 20 takes min(3.2, 4) and grows to 160 × 64, so small pictures are
    // enlarged.
    const std::tuple<int, int, QSizeF> cases[] = {
        {400, 100, {160, 40}}, {100, 400, {20, 80}}, {50, 20, {160, 64}}};
    for (const auto& [w, h, expected] : cases) {
        const QString name = QStringLiteral("p%1x%2.png").arg(w).arg(h);
        // The file goes straight into the library's folder without being added to the list: the
        // size depends on the picture file alone.
        writeFile(QDir(library.folder()).filePath(name), picture(w, h));
        StampDesign design;
        design.picture = name;
        EXPECT_EQ(s.model.feature<LibraryModel>().naturalSize(design, library), expected) << w << "x" << h;
    }
    StampDesign missing;
    missing.picture = "gone.png";
    // With no picture to measure, the whole box is used, so a broken stamp still has a usable
    // size.
    EXPECT_EQ(s.model.feature<LibraryModel>().naturalSize(missing, library), QSizeF(160, 80));
}

TEST(StampPlacing, PlacesThePendingStampAsOneStepAndSelectsIt) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    EditHistory undo;
    auto document = PDFFileDocument::read(fixtures::makePdf(1));
    DocumentViewModel model;
    // The model gets plain pointers to the document and the history. Both are declared before it,
    // so they are destroyed after it.
    model.attach(document.get(), &undo, QString());
    QStringList errors;
    // Collects messages in a list, so failures can be checked by their text.
    model.presentError = [&](const QString& message) { errors << message; };
    LibraryModel& stamps = model.feature<LibraryModel>();
    const CoreBridge::RgbColor pictureColor{0.88f, 0.12f, 0.12f};

    stamps.placeStamp(QRectF(100, 100, 150, 40), 0, library, pictureColor);  // nothing pending
    EXPECT_EQ(undo.count(), 0);

    const QByteArray before = document->data();
    stamps.chooseStamp(StampDesign::standard()[9]);  // RECEIVED with the date and time
    EXPECT_EQ(model.tool(), AnnotationTool::stamp);
    // Choosing a stamp leaves it pending, so the optional can be dereferenced here.
    const QSizeF natural = stamps.naturalSize(*stamps.pendingStamp(), library);
    EXPECT_GT(natural.width(), 0);
    stamps.placeStamp(QRectF(QPointF(100, 100), natural), 0, library, pictureColor);
    // The edit is not finished when `placeStamp` returns. The undo step and the selection are
    // checked once it has landed.
    fixtures::landEdits();
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), "Add Stamp");
    ASSERT_TRUE(model.selectedAnnotation());
    EXPECT_EQ(model.selectedAnnotation()->page, 0);
    EXPECT_EQ(model.tool(), AnnotationTool::select);
    // The tool goes back to select, but the stamp stays pending and can be placed again without
    // another choice.
    EXPECT_TRUE(stamps.pendingStamp());
    EXPECT_TRUE(errors.isEmpty());

    // A page that does not exist: reported, and the select tool still follows.
    model.setTool(AnnotationTool::stamp);
    fixtures::landEdits();
    stamps.placeStamp(QRectF(100, 100, 150, 40), -1, library, pictureColor);
    fixtures::landEdits();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Add Stamp didn't work. Page index -1 isn't valid.");
    EXPECT_EQ(model.tool(), AnnotationTool::select);

    // A picture stamp whose file is gone keeps the stamp tool.
    StampDesign logo;
    logo.text = "Logo";
    logo.picture = "Logo.png";
    stamps.chooseStamp(logo);
    stamps.placeStamp(QRectF(100, 100, 150, 40), 0, library, pictureColor);
    fixtures::landEdits();
    // The picture is looked up when placing, not when choosing, so `chooseStamp` accepts a design
    // whose file is gone.
    EXPECT_EQ(errors.last(), "The picture for “Logo” is missing from the Stamps folder.");
    EXPECT_EQ(model.tool(), AnnotationTool::stamp);
    // Neither failed attempt left an undo step behind.
    EXPECT_EQ(undo.count(), 1);

    undo.undo();
    fixtures::landEdits();
    // A single undo restores the exact bytes, which shows that the placing was one step and that
    // the failures changed nothing.
    EXPECT_EQ(document->data(), before);
}

TEST(NewStampSheet, SavesTrimmedCapitalWordsAndDropsADateLineOffBadges) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    CountingPreviews engine;
    fixtures::Session s(fixtures::makePdf(1));
    NewStampSheet sheet(&s.model, &library);
    EXPECT_FALSE(sheet.canSave());
    // Spaces and tabs count as no words, so saving stays disabled and the placeholder remains.
    sheet.setWords(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.canSave());
    EXPECT_EQ(sheet.preview()->text(), "Preview");

    sheet.setWords(QStringLiteral(" scanned "));
    // The field keeps what was typed. Trimming and capitals are applied to the design, so the
    // cursor and spaces aren't disturbed while typing.
    EXPECT_EQ(sheet.wordsField()->text(), " scanned ");
    sheet.setDateLine(StampDesign::DateLine::date);
    sheet.setChooseDate(true);
    // The sheet is never shown here, so `isVisible` would be false throughout; `isVisibleTo` asks
    // whether the row would appear with its parent.
    EXPECT_TRUE(sheet.showsRow()->isVisibleTo(&sheet));
    // Only the design loses its date line. The disabled picker keeps "Date", which is why
    // returning to a badge below brings the chosen date back without setting it again.
    sheet.setShape(StampDesign::Shape::tag);
    EXPECT_FALSE(sheet.dateLinePicker()->isEnabled());
    EXPECT_EQ(sheet.dateLinePicker()->currentText(), "Date");
    EXPECT_FALSE(sheet.showsRow()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.previewDesign().dateLine, StampDesign::DateLine::none);
    EXPECT_FALSE(sheet.previewDesign().fixedDate);
    sheet.setShape(StampDesign::Shape::badge);
    EXPECT_EQ(sheet.previewDesign().fixedDate, sheet.chosen());

    sheet.setOpacity(0.01);
    // Opacity has a floor: 0.01 is raised to 10%, so a stamp can't be made practically invisible.
    EXPECT_EQ(sheet.opacityText()->text(), "10%");
    sheet.setOpacity(1);
    sheet.setDateLine(StampDesign::DateLine::none);
    // Saving adds the design to the library, makes it the pending stamp, switches to the stamp
    // tool and accepts the sheet.
    sheet.save();
    ASSERT_EQ(library.custom().size(), 1u);
    const StampDesign saved = library.custom()[0];
    EXPECT_EQ(saved.text, "SCANNED");
    // The test never sets an ink, so this is the one the sheet starts with.
    EXPECT_EQ(saved.ink, StampDesign::Ink::blue);
    EXPECT_EQ(saved.shape, StampDesign::Shape::badge);
    EXPECT_EQ(saved.dateLine, StampDesign::DateLine::none);
    EXPECT_EQ(s.model.feature<LibraryModel>().pendingStamp(), saved);
    EXPECT_EQ(s.model.tool(), AnnotationTool::stamp);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(StampsPanel, CustomTabOffersMakingAndDeletingStamps) {
    QTemporaryDir dir;
    StampLibrary library(dir.filePath("Stamps"), false);
    CountingPreviews engine;
    fixtures::Session s(fixtures::makePdf(1));
    // The tab is static state shared by panels. An unknown name falls back to the standard
    // designs, hence the 22 cards below.
    StampsPanel::setTab(QStringLiteral("bogus"));
    {
        StampsPanel panel(s.model, library);
        EXPECT_EQ(panel.cards().size(), 22);
        EXPECT_EQ(panel.cards()[0]->height(), 52);
        EXPECT_EQ(panel.hint(), "Click a stamp, then click the page.");
        // A standard stamp has one menu entry; a custom one has three, deletion being the last.
        EXPECT_EQ(panel.menuFor(panel.cards()[0])->actions().size(), 1);
    }
    StampsPanel::setTab(QStringLiteral("custom"));
    StampsPanel panel(s.model, library);
    EXPECT_TRUE(panel.cards().isEmpty());
    // With no cards to click, the hint is still there to tell the user something.
    EXPECT_FALSE(panel.hint().isEmpty());

    // Three pictures, the second unreadable: the first is added, the rest not, none chosen.
    writeFile(dir.filePath("One.png"), picture(40, 20));
    writeFile(dir.filePath("Two.png"), "broken");
    writeFile(dir.filePath("Three.png"), picture(40, 20));
    // The batch stops at the first bad file: one stamp is kept, one error is shown and "Three" is
    // never tried. The stamp already added is not taken back.
    panel.addPictures({dir.filePath("One.png"), dir.filePath("Two.png"), dir.filePath("Three.png")});
    EXPECT_EQ(library.custom().size(), 1u);
    ASSERT_EQ(s.errors.size(), 1);
    EXPECT_FALSE(s.model.feature<LibraryModel>().pendingStamp());
    // A run without errors makes its picture the pending stamp.
    panel.addPictures({dir.filePath("Three.png")});
    ASSERT_TRUE(s.model.feature<LibraryModel>().pendingStamp());
    EXPECT_EQ(s.model.feature<LibraryModel>().pendingStamp()->text, "Three");

    // Deleting the pending custom stamp drops it and returns to select.
    panel.rebuild();
    // One card for "One" from the interrupted batch and one for "Three".
    ASSERT_EQ(panel.cards().size(), 2);
    // Finds the card by its selected state, which also shows that the rebuilt panel marks the
    // pending stamp.
    LibraryPanels::Card* pending = nullptr;
    for (auto* card : panel.cards())
        if (card->isSelected()) pending = card;
    ASSERT_TRUE(pending);
    QMenu* menu = panel.menuFor(pending);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().last()->text(), "Delete Stamp");
    menu->actions().last()->trigger();
    EXPECT_FALSE(s.model.feature<LibraryModel>().pendingStamp());
    EXPECT_EQ(s.model.tool(), AnnotationTool::select);
    EXPECT_EQ(library.custom().size(), 1u);
    // Puts the shared tab back, so panels built later in the same process don't start on the
    // custom one.
    StampsPanel::setTab(QStringLiteral("standard"));
}
