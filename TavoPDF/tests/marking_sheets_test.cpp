// The watermark and header-and-footer sheets: their forms, the debounced
// background previews, loading, page choices and Apply, against a stand-in engine.
#include "marking/HeaderFooterSheet.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "marking/WatermarkSheet.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "ui/NumberField.hpp"
#include "ui/SharedFolder.hpp"

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <mutex>
#include <semaphore>

#include <gtest/gtest.h>

namespace {

using Ink = WatermarkDesign::Ink;
using Slot = HeaderFooterDesign::Slot;

QByteArray pngOf(QColor color) {
    QImage image(40, 50, QImage::Format_RGB32);
    // A new QImage's pixels are not set to anything until they are filled.
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QColor shown(const std::optional<QImage>& picture) {
    // The pictures are of one colour, so one pixel is enough. Without a picture the result is an
    // invalid colour, which equals none of those expected.
    return picture ? picture->pixelColor(5, 5) : QColor();
}

bool settled(Marking::PreviewRunner* runner) {
    // The wait runs the event loop, which the delay before a drawing and the delivery of its
    // result both need. False means that a drawing was still pending after 5 seconds.
    return QTest::qWaitFor([&] { return !runner->pending(); }, 5000);
}

// The header-and-footer sheet reads the document's stored settings on a worker.
bool loaded(const HeaderFooterSheet& sheet) {
    return QTest::qWaitFor([&] { return !sheet.loading(); }, 5000);
}

// What the stand-in engine was asked to draw, from any thread.
struct Drawings {
    // Guards texts, which the preview hooks extend from worker threads while a test reads it.
    // plain is atomic and needs no lock.
    std::mutex mutex;
    std::vector<QString> texts;  // watermark words or header-and-footer bottom centres
    // Drawings of the page without a mark. They are not part of count().
    std::atomic<int> plain{0};
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return int(texts.size());
    }
    // Returns a copy made under the lock, because a reference could be left dangling when a worker
    // adds the next text. Before the first drawing the result is empty.
    QString lastText() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts.empty() ? QString() : texts.back();
    }
};

class SheetTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, which has to be declared first. The designs go to a temporary folder and not
    // to the shared library.
    WatermarkLibrary library{dir.filePath("Watermarks"), false};
    std::unique_ptr<fixtures::Session> session;
    Drawings drawings;
    // One entry for each watermark the engine was asked to add. An empty entry means the whole
    // document, and no entry means that nothing was applied.
    std::vector<std::vector<uint32_t>> applied;
    std::vector<CoreBridge::HeaderFooter> settings;

    void open(int pages, const QString& path = QString()) {
        // The session before goes first: its engine puts back the tables it found,
        // which must not be the ones the next session saves.
        session.reset();
        // The session is made before the hooks below are set, so the tables it keeps for putting
        // back are those from before them.
        session = std::make_unique<fixtures::Session>(fixtures::makePdf(pages), path);
        auto& e = session->engine.engine();
        e.pagePng = [this](const QByteArray&, uint32_t, float) {
            ++drawings.plain;
            return pngOf(Qt::white);
        };
        CoreBridge::markingEngine().watermarkPreview = [this](const QByteArray&, uint32_t, const CoreBridge::Watermark& w, float dpi) {
            // The sheet asks for its watermark previews at this resolution; the check runs on each
            // drawing.
            EXPECT_EQ(dpi, 90.0f);
            std::lock_guard<std::mutex> lock(drawings.mutex);
            // A picture has no words to record, so a fixed word stands in for it and lastText()
            // can tell the two kinds apart.
            drawings.texts.push_back(w.picture.isEmpty() ? w.text : QStringLiteral("picture"));
            // Gray for a marked page and white for a plain one, so shown() can tell which of the
            // two the sheet has.
            return pngOf(Qt::gray);
        };
        CoreBridge::markingEngine().headerFooterPreview = [this](const QByteArray&, uint32_t, const CoreBridge::HeaderFooter& h, float) {
            std::lock_guard<std::mutex> lock(drawings.mutex);
            drawings.texts.push_back(h.bottomCenter);
            return pngOf(Qt::gray);
        };
        CoreBridge::markingEngine().addWatermark = [this](const QByteArray& pdf, const CoreBridge::Watermark&, const std::vector<uint32_t>& p) {
            applied.push_back(p);
            // The bytes go back unchanged. These tests look at what was asked for and at the undo
            // stack, not at the document.
            return pdf;
        };
        CoreBridge::markingEngine().addHeaderFooter = [this](const QByteArray& pdf, const CoreBridge::HeaderFooter& h) {
            settings.push_back(h);
            return pdf;
        };
        // No settings stored in the document, so the sheet starts from the remembered design and
        // doesn't offer removal. A test that needs stored settings has to replace this after
        // open().
        CoreBridge::markingEngine().headerFooterSettings = [](const QByteArray&) { return std::optional<CoreBridge::HeaderFooter>(); };
    }
    // Applying a header and footer stores its design in QSettings, so it is cleared both before
    // and after each test.
    void SetUp() override { QSettings().remove("headerFooter"); }
    void TearDown() override { QSettings().remove("headerFooter"); }
};

class WatermarkSheetTest : public SheetTest {
protected:
    // Belongs to the derived class and so is destroyed before the session, whose model it points
    // to.
    std::unique_ptr<WatermarkSheet> sheet;
    void show(int pages = 10) {
        open(pages);
        sheet = std::make_unique<WatermarkSheet>(&session->model, &library, nullptr, Marking::SizeClass::regular);
        sheet->show();
    }
};

class HeaderFooterSheetTest : public SheetTest {
protected:
    std::unique_ptr<HeaderFooterSheet> sheet;
    void show(int pages = 10, const QString& path = QString()) {
        open(pages, path);
        sheet = std::make_unique<HeaderFooterSheet>(&session->model, nullptr, Marking::SizeClass::regular);
        sheet->show();
        // The sheet fills itself from the stored settings once they are read, so a test that went
        // ahead would compete with that. A failure here is recorded but ends just this helper; the
        // test goes on.
        ASSERT_TRUE(loaded(*sheet));
    }
};

}  // namespace

// Pins down the defaults that the other tests rely on: words and not a picture, all pages, and the
// save box ticked with its name field showing.
TEST_F(WatermarkSheetTest, OpensOnTheDefaultDesign) {
    show(7);
    EXPECT_EQ(sheet->width(), 780);
    EXPECT_EQ(sheet->design().text, "CONFIDENTIAL");
    EXPECT_EQ(sheet->kind(), WatermarkSheet::Kind::words);
    EXPECT_EQ(sheet->pages(), WatermarkSheet::Pages::all);
    EXPECT_TRUE(sheet->save());
    EXPECT_EQ(sheet->first(), 1);
    EXPECT_EQ(sheet->last(), 7);
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    EXPECT_EQ(sheet->opacityReadout()->text(), "30%");
    EXPECT_EQ(sheet->sizeReadout()->text(), "80%");
    EXPECT_EQ(sheet->angleReadout()->text(), "45°");
    EXPECT_TRUE(sheet->swatches()->swatch(Ink::gray)->toolTip() == "Grey");
    EXPECT_FALSE(sheet->savedList()->isVisible());
    EXPECT_TRUE(sheet->nameField()->isVisible());
    // The placeholder is the name the design gets when none is typed, which for words is the words
    // themselves.
    EXPECT_EQ(sheet->nameField()->placeholderText(), "CONFIDENTIAL");
    // The first drawing hasn't arrived yet. Once the runner settles, the pane must no longer be
    // waiting.
    EXPECT_TRUE(sheet->previewPane()->waiting());
    ASSERT_TRUE(settled(sheet->previewRunner()));
    EXPECT_EQ(drawings.lastText(), "CONFIDENTIAL");
    EXPECT_FALSE(sheet->previewPane()->waiting());
}

TEST_F(WatermarkSheetTest, ReadoutsRoundHalvesAwayFromZero) {
    // 0.125 is 12.5 percent and gives 13, and -44.5 gives -45. Rounding halves to even would give
    // 12 and -44, and rounding them up would give -44 for the second.
    EXPECT_EQ(Marking::percentText(0.125), "13%");
    EXPECT_EQ(Marking::percentText(0.05), "5%");
    EXPECT_EQ(Marking::degreesText(-44.5), "-45°");
    EXPECT_EQ(Marking::degreesText(44.5), "45°");
    // An infinite value has no whole number to convert to, so a dash takes its place.
    EXPECT_EQ(Marking::percentText(std::numeric_limits<double>::infinity()), "–%");

    show();
    WatermarkDesign stored;
    stored.opacity = 0.125;
    stored.angle = -44.5;
    stored.size = 1.7;  // outside the slider, read as it is
    sheet->load(stored);
    EXPECT_EQ(sheet->opacityReadout()->text(), "13%");
    EXPECT_EQ(sheet->angleReadout()->text(), "-45°");
    EXPECT_EQ(sheet->sizeReadout()->text(), "170%");
    sheet->diagonalButton()->click();
    EXPECT_EQ(sheet->design().angle, 45);
    sheet->levelButton()->click();
    EXPECT_EQ(sheet->design().angle, 0);
    // The 13% above is for display alone. The design keeps 0.125 even after other controls have
    // changed it.
    EXPECT_EQ(sheet->design().opacity, 0.125);
}

TEST_F(WatermarkSheetTest, KindSwatchesAndSavingShowTheirRows) {
    show();
    sheet->swatches()->swatch(Ink::blue)->click();
    EXPECT_EQ(sheet->design().ink, Ink::blue);
    int ringed = 0;
    for (Ink ink : allInks()) ringed += sheet->swatches()->swatch(ink)->toolTip() == title(ink);
    EXPECT_EQ(ringed, 5);

    // The second segment chooses a picture. With none loaded yet there is nothing to apply, so the
    // button is disabled, and the suggested name no longer comes from the words.
    sheet->kindControl()->segment(1)->click();
    EXPECT_FALSE(sheet->wordsField()->isVisible());
    EXPECT_TRUE(sheet->pictureButton()->isVisible());
    EXPECT_EQ(sheet->pictureButton()->text(), "Choose Picture…");
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    EXPECT_EQ(sheet->nameField()->placeholderText(), "Logo");
    // Switching back finds the words and the ink as they were, so changing the kind discards
    // nothing.
    sheet->kindControl()->segment(0)->click();
    EXPECT_EQ(sheet->wordsField()->text(), "CONFIDENTIAL");
    EXPECT_EQ(sheet->design().ink, Ink::blue);

    QTest::keyClicks(sheet->wordsField(), "!");
    EXPECT_EQ(sheet->nameField()->placeholderText(), "CONFIDENTIAL!");
    sheet->saveBox()->click();
    EXPECT_FALSE(sheet->nameField()->isVisible());
    // The third segment is the page range, the one choice that needs the two steppers.
    sheet->pagesControl()->segment(2)->click();
    EXPECT_TRUE(sheet->rangeSteppers()->isVisible());

    // Words of only spaces and tabs disable Apply and preview the plain page.
    sheet->wordsField()->selectAll();
    QTest::keyClicks(sheet->wordsField(), " \t ");
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    ASSERT_TRUE(settled(sheet->previewRunner()));
    EXPECT_EQ(shown(sheet->preview()), QColor(Qt::white));
}

TEST_F(WatermarkSheetTest, ATypingBurstDrawsOnceAndALateResultIsDropped) {
    show();
    QElapsedTimer typing;
    typing.start();
    QTest::keyClicks(sheet->wordsField(), " DRAFT");
    const bool burst = typing.elapsed() < 150;  // a stalled machine types slower
    ASSERT_TRUE(settled(sheet->previewRunner()));
    // The opening preview and the six keystrokes fall within one delay, and each change starts it
    // over, so a single drawing is made. On a slow machine the delay may run out between two keys,
    // and then the count proves nothing.
    if (burst) EXPECT_EQ(drawings.count(), 1);
    EXPECT_EQ(drawings.lastText(), "CONFIDENTIAL DRAFT");

    // The next drawing is held until a newer state has started its own.
    std::binary_semaphore release(0);
    std::atomic<int> started{0};
    CoreBridge::markingEngine().watermarkPreview = [&](const QByteArray&, uint32_t, const CoreBridge::Watermark& w,
                                                     float) {
        if (started++ == 0) {
            release.acquire();
            return pngOf(Qt::red);
        }
        return pngOf(w.text.endsWith("2") ? Qt::green : Qt::blue);
    };
    // Typing 1 starts a drawing that waits; typing 2 makes it out of date before it is released.
    // Its red picture has to be dropped, and the second drawing, for words ending in 2, leaves
    // green.
    QTest::keyClick(sheet->wordsField(), '1');
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 1; }, 5000));
    QTest::keyClick(sheet->wordsField(), '2');
    release.release();
    ASSERT_TRUE(settled(sheet->previewRunner()));
    EXPECT_EQ(started, 2);
    EXPECT_EQ(shown(sheet->preview()), QColor(Qt::green));
}

TEST_F(WatermarkSheetTest, PagesBecomeIndices) {
    show(10);
    // All pages are an empty list, the form in which the engine takes them, and not ten indices.
    EXPECT_EQ(sheet->chosenPages(), std::vector<qint64>{});
    sheet->pagesControl()->segment(1)->click();
    fixtures::landEdits();
    EXPECT_EQ(sheet->chosenPages(), std::vector<qint64>{0});
    sheet->pagesControl()->segment(2)->click();
    fixtures::landEdits();
    auto* range = sheet->rangeSteppers();
    // One step takes "from" from 1 to 2, and six take "to" from 10 to 4. Pages 2 to 4 are the
    // indices 1, 2 and 3.
    range->from()->stepUp();
    for (int i = 0; i < 6; ++i) range->to()->stepDown();
    EXPECT_EQ(sheet->first(), 2);
    EXPECT_EQ(sheet->last(), 4);
    EXPECT_EQ(sheet->chosenPages(), (std::vector<qint64>{1, 2, 3}));
    // "From" stops at "to", "to" at the page count.
    for (int i = 0; i < 5; ++i) range->from()->stepUp();
    EXPECT_EQ(sheet->first(), 4);
    for (int i = 0; i < 9; ++i) range->to()->stepUp();
    EXPECT_EQ(sheet->last(), 10);
    for (int i = 0; i < 9; ++i) range->to()->stepDown();
    EXPECT_EQ(sheet->last(), 4);

    sheet->save();
    fixtures::landEdits();
    // Clears the save box, so applying leaves the library empty, as checked at the end.
    sheet->saveBox()->click();
    fixtures::landEdits();
    sheet->applyButton()->click();
    fixtures::landEdits();
    ASSERT_EQ(applied.size(), 1u);
    // "From" and "to" are both 4 by now, which leaves the single index 3.
    EXPECT_EQ(applied[0], (std::vector<uint32_t>{3}));
    EXPECT_EQ(session->undo.undoText(), "Add Watermark");
    EXPECT_TRUE(library.saved().empty());
}

TEST_F(WatermarkSheetTest, ARangeBeyondTheDocumentIsRefused) {
    show(10);
    sheet->pagesControl()->segment(2)->click();
    // Nine steps take "from" to 10, so the range is the tenth page alone.
    for (int i = 0; i < 9; ++i) sheet->rangeSteppers()->from()->stepUp();
    // Pages deleted while the sheet is open.
    session->model.deletePages();
    session->engine.engine().deletePages = [](const QByteArray&, const std::vector<uint32_t>&) {
        return fixtures::makePdf(3);
    };
    // The document shrinks to three pages without the sheet's range being touched, so the range is
    // checked again when it is used.
    session->document->apply(fixtures::makePdf(3), "Delete Pages", &session->undo);
    ASSERT_EQ(session->model.pageCount(), 3);
    // No value means that the range doesn't fit the document. An empty list would mean all pages
    // and must not be confused with it.
    EXPECT_FALSE(sheet->chosenPages());
    sheet->applyButton()->click();
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(session->errors.back(), "Add Watermark didn't work. There's no page 10 in this document.");
    EXPECT_TRUE(sheet->isVisible());
}

// The library has to end with one design both times: the first sheet adds it, and the second loads
// it, changes it and saves it over itself.
TEST_F(WatermarkSheetTest, SavingAddsOrReplacesTheDesign) {
    show();
    sheet->nameField()->setFocus();
    QTest::keyClicks(sheet->nameField(), "Draft");
    fixtures::landEdits();
    sheet->applyButton()->click();
    fixtures::landEdits();
    ASSERT_EQ(library.saved().size(), 1u);
    EXPECT_EQ(library.saved()[0].title(), "Draft");
    EXPECT_TRUE(applied[0].empty());
    EXPECT_FALSE(sheet->isVisible());

    // A sheet opened again starts afresh; loading the saved design replaces it.
    sheet = std::make_unique<WatermarkSheet>(&session->model, &library, nullptr, Marking::SizeClass::regular);
    sheet->show();
    EXPECT_TRUE(sheet->design().name.isEmpty());
    EXPECT_TRUE(sheet->savedList()->isVisible());
    // Unticks the box, so the next check shows that loading a saved design ticks it again.
    sheet->saveBox()->click();
    fixtures::landEdits();
    sheet->load(library.saved()[0]);
    EXPECT_TRUE(sheet->save());
    fixtures::landEdits();
    sheet->wordsField()->selectAll();
    QTest::keyClicks(sheet->wordsField(), "COPY");
    fixtures::landEdits();
    sheet->applyButton()->click();
    fixtures::landEdits();
    // The loaded design is still the same entry for the library, so changing its words replaces it
    // and doesn't add a second one.
    ASSERT_EQ(library.saved().size(), 1u);
    EXPECT_EQ(library.saved()[0].text, "COPY");
}

TEST_F(WatermarkSheetTest, PicturesLoadOrSayWhyNot) {
    show();
    sheet->kindControl()->segment(1)->click();
    fixtures::landEdits();
    const QString bad = dir.filePath("notes.png");
    QFile file(bad);
    file.open(QIODevice::WriteOnly);
    // The name ends in .png but the content is text, so it is the content that decides whether the
    // file is accepted.
    file.write("not a picture");
    file.close();
    // Takes the place of the file dialog, which would wait for a user.
    sheet->choosePictureFile = [&] { return bad; };
    sheet->pictureButton()->click();
    fixtures::landEdits();
    EXPECT_EQ(sheet->failure(), "TavoPDF couldn't read that picture. That isn't a picture TavoPDF can read.");
    EXPECT_TRUE(sheet->failureLabel()->isVisible());
    EXPECT_FALSE(sheet->picture());

    const QString good = dir.filePath("logo.png");
    QFile logo(good);
    logo.open(QIODevice::WriteOnly);
    logo.write(pngOf(Qt::blue));
    logo.close();
    sheet->loadPicture(good);
    // A picture that loads also clears the message left by the one that didn't.
    EXPECT_FALSE(sheet->failure());
    EXPECT_TRUE(sheet->picture());
    EXPECT_EQ(sheet->pictureButton()->text(), "Choose Another…");
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    ASSERT_TRUE(settled(sheet->previewRunner()));
    EXPECT_EQ(drawings.lastText(), "picture");

    // A failed save keeps the sheet open and applies nothing.
    SharedFolder::write("[{\"broken\": true}]", library.listPath());
    library.reload();
    sheet->applyButton()->click();
    fixtures::landEdits();
    EXPECT_TRUE(sheet->failure()->startsWith("TavoPDF couldn't save the watermark. "));
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(sheet->isVisible());

    // Back to words: the picture stays in the sheet but is not applied.
    sheet->saveBox()->click();
    fixtures::landEdits();
    sheet->kindControl()->segment(0)->click();
    fixtures::landEdits();
    sheet->applyButton()->click();
    fixtures::landEdits();
    ASSERT_EQ(applied.size(), 1u);
}

TEST_F(WatermarkSheetTest, DeletingASavedDesignLeavesTheSheetAlone) {
    WatermarkDesign research;
    research.name = "R&D";
    // Saved before the sheet opens, so that the list has one row from the start and the searches
    // below find that row's buttons.
    const WatermarkDesign saved = library.save(research, std::nullopt);
    show();
    auto* row = sheet->savedList()->findChild<QPushButton*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), "R&&D");  // shown as it stands
    sheet->load(saved);
    auto* trash = sheet->savedList()->findChild<QToolButton*>();
    ASSERT_NE(trash, nullptr);
    EXPECT_EQ(trash->toolTip(), "Delete this saved watermark");
    trash->click();
    // The row goes away after the click has been handled and not during it, so the events have to
    // run before the list is checked.
    QTest::qWait(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(library.saved().empty());
    EXPECT_FALSE(sheet->savedList()->isVisible());
    // The sheet works on its own copy, so deleting the saved entry doesn't empty the form.
    EXPECT_EQ(sheet->design(), saved);
}

TEST_F(WatermarkSheetTest, EscapeCancelsAndReturnAppliesOnlyWhenReady) {
    show();
    sheet->saveBox()->click();
    fixtures::landEdits();
    sheet->wordsField()->setFocus();
    sheet->wordsField()->clear();
    // A single space counts as no words, so Return must not apply. The A typed next makes the
    // words valid, and the same key then applies once.
    QTest::keyClick(sheet->wordsField(), Qt::Key_Space);
    fixtures::landEdits();
    QTest::keyClick(sheet->wordsField(), Qt::Key_Return);
    fixtures::landEdits();
    EXPECT_TRUE(applied.empty());
    QTest::keyClick(sheet->wordsField(), 'A');
    fixtures::landEdits();
    QTest::keyClick(sheet->wordsField(), Qt::Key_Return);
    fixtures::landEdits();
    EXPECT_EQ(applied.size(), 1u);

    // Applying closed the sheet, so Escape is tried on a new one. The count of 1 shows that it
    // cancelled without applying.
    sheet = std::make_unique<WatermarkSheet>(&session->model, &library, nullptr, Marking::SizeClass::regular);
    sheet->show();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    fixtures::landEdits();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(applied.size(), 1u);
}

TEST_F(WatermarkSheetTest, ARefusedOwnerPromptKeepsTheSheetOpen) {
    session = nullptr;
    // A document whose owner restricts changes, so applying has to ask for the owner's password
    // before it may go on.
    const QByteArray locked = fixtures::encrypt(fixtures::makePdf(2), "", "owner", PDFPermissions{true});
    session = std::make_unique<fixtures::Session>(locked);
    auto& e = CoreBridge::markingEngine();
    int calls = 0;
    // Counts calls to show that the refusal comes before the engine is reached, not after work
    // that is then thrown away.
    e.addWatermark = [&](const QByteArray& pdf, const CoreBridge::Watermark&, const std::vector<uint32_t>&) {
        ++calls;
        return pdf;
    };
    WatermarkSheet refused(&session->model, &library, nullptr, Marking::SizeClass::regular);
    refused.show();
    refused.saveBox()->click();
    refused.applyButton()->click();
    EXPECT_EQ(session->prompts, QStringList{"The document's owner doesn't allow changing its content."});
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(refused.isVisible());
}

TEST_F(WatermarkSheetTest, CompactLayoutStacksThePreviewAboveTheForm) {
    open(2);
    WatermarkSheet compact(&session->model, &library, nullptr, Marking::SizeClass::compact);
    compact.show();
    EXPECT_EQ(compact.previewPane()->height(), 300);
    // The pane and the control may sit in different parents, so both positions are converted to
    // the sheet's coordinates before they are compared.
    EXPECT_LT(compact.previewPane()->mapTo(&compact, QPoint()).y(), compact.kindControl()->mapTo(&compact, QPoint()).y());
    // The header-and-footer sheet likewise, without the note by its buttons.
    HeaderFooterSheet headers(&session->model, nullptr, Marking::SizeClass::compact);
    headers.show();
    EXPECT_EQ(headers.previewPane()->height(), 300);
    // In this layout the note isn't created at all, so code that uses note() has to allow for
    // null.
    EXPECT_EQ(headers.note(), nullptr);
}

TEST_F(HeaderFooterSheetTest, OpensOnTheRememberedDesign) {
    show(4);
    EXPECT_EQ(sheet->width(), 840);
    // SetUp() cleared what was remembered, so the sheet falls back to the default design.
    EXPECT_EQ(sheet->design(), HeaderFooterDesign());
    EXPECT_EQ(sheet->pages(), HeaderFooterSheet::Pages::all);
    EXPECT_EQ(sheet->last(), 4);
    EXPECT_FALSE(sheet->removeButton()->isVisible());
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    // Until a slot has had the focus, inserting goes to the bottom centre.
    EXPECT_EQ(sheet->insertCaption()->text(), "into the centre of the bottom");
    EXPECT_EQ(sheet->fontSizeStepper()->text(), "10 pt");
    // The default start of 1 is padded with zeros to six digits.
    EXPECT_EQ(sheet->sampleLine()->text(), "The first page reads 000001.");
    EXPECT_TRUE(sheet->addBatesButton()->isVisible());
    EXPECT_TRUE(sheet->note()->isVisible());
    ASSERT_TRUE(settled(sheet->previewRunner()));
    EXPECT_EQ(drawings.lastText(), "Page {page} of {pages}");
}

TEST_F(HeaderFooterSheetTest, InsertAppendsToTheSlotThatLastHadFocus) {
    show();
    QMenu* menu = sheet->insertButton()->menu();
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Page Number", "Last Page Number", "Date", "File Name", "Bates Number"}));
    // The slot already holds text, so a space is put before the token. In the empty slot further
    // down the token goes in alone.
    menu->actions()[0]->trigger();
    fixtures::landEdits();
    EXPECT_EQ(sheet->design().bottomCenter, "Page {page} of {pages} {page}");

    sheet->slotField(Slot::topLeft)->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->insertCaption()->text(), "into the left of the top");
    sheet->insert("{date}");
    EXPECT_EQ(sheet->design().topLeft, "{date}");
    // After a line break no space is added.
    SlotField* centre = sheet->slotField(Slot::topCenter);
    centre->setFocus();
    QTest::keyClicks(centre, "Page");
    fixtures::landEdits();
    // Shift with Return breaks the line, while Return alone applies, as the end of this test
    // shows. The break is stored in the design as a newline.
    QTest::keyClick(centre, Qt::Key_Return, Qt::ShiftModifier);
    fixtures::landEdits();
    sheet->insert("{page}");
    EXPECT_EQ(sheet->design().topCenter, "Page\n{page}");
    EXPECT_EQ(centre->text(), "Page\n{page}");
    // The field grows with its lines: two here against the one of its neighbour.
    EXPECT_GT(centre->height(), sheet->slotField(Slot::topRight)->height());
    // Return alone starts no line: it applies.
    QTest::keyClick(centre, Qt::Key_Return);
    fixtures::landEdits();
    EXPECT_EQ(settings.size(), 1u);
    EXPECT_EQ(sheet->design().topCenter, "Page\n{page}");
}

TEST_F(HeaderFooterSheetTest, BatesGroupAndPresets) {
    show();
    // Puts the token in the bottom right slot and hides the button, which isn't needed once a slot
    // has it.
    sheet->addBatesButton()->click();
    EXPECT_EQ(sheet->design().bottomRight, "{bates}");
    EXPECT_FALSE(sheet->addBatesButton()->isVisible());
    sheet->startField()->setFocus();
    sheet->startField()->clear();
    QTest::keyClicks(sheet->startField(), "42");
    sheet->prefixField()->setFocus();
    QTest::keyClicks(sheet->prefixField(), "ABC");
    // Prefix, then the start padded to six digits: ABC and 42 give ABC000042.
    EXPECT_EQ(sheet->sampleLine()->text(), "The first page reads ABC000042.");
    // The field keeps to what the engine draws: no sign, at most 4294967295, and
    // what it shows is what is drawn.
    sheet->startField()->setFocus();
    sheet->startField()->selectAll();
    // The minus sign is refused and the nines are taken while the number fits. Nine of them are
    // 999999999; a tenth would make 9999999999, above 4294967295, so it and the last are left out.
    QTest::keyClicks(sheet->startField(), "-99999999999");
    EXPECT_EQ(sheet->design().batesStart, 999999999);
    EXPECT_EQ(sheet->startField()->text(), "999999999");
    // Twenty steps up from 6 would reach 26, but the stepper stops at 12.
    for (int i = 0; i < 20; ++i) sheet->digitsStepper()->stepUp();
    EXPECT_EQ(sheet->design().batesDigits, 12);

    sheet->fontSizeStepper()->setValue(6);
    // Setting the value from code didn't reach the design, and a step at the floor changes
    // nothing, so no new size is reported.
    sheet->fontSizeStepper()->stepDown();
    EXPECT_EQ(sheet->design().fontSize, 10);  // unchanged: 6 is the floor
    sheet->swatches()->swatch(Ink::red)->click();
    const auto presets = HeaderFooterSheet::presets();
    EXPECT_EQ(presets[0].second, HeaderFooterDesign());
    // A preset replaces the slots, the ink, the start number and the digits but keeps the typed
    // prefix: the start goes back to 1 and the 12 digits to 6, giving ABC000001.
    sheet->startFrom(presets[1].second);
    EXPECT_EQ(sheet->sampleLine()->text(), "The first page reads ABC000001.");
    EXPECT_EQ(sheet->design().ink, Ink::black);
    EXPECT_EQ(sheet->design().bottomCenter, "");
    sheet->startFrom(presets[2].second);
    EXPECT_EQ(sheet->design().topLeft, "{file}");
    EXPECT_EQ(sheet->design().topRight, "{date}");
    EXPECT_EQ(sheet->design().bottomCenter, "Page {page} of {pages}");
}

TEST_F(HeaderFooterSheetTest, MarginAndSizeSteppers) {
    const QLocale previous;
    // The margins are worded in inches for this locale, so it has to be set before the sheet is
    // made. It applies to the whole program and is put back at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    show();
    EXPECT_EQ(sheet->marginYStepper()->text(), "Top and bottom margin: 0.5 in");
    EXPECT_EQ(sheet->marginXStepper()->text(), "Side margins: 0.75 in");
    // Margins are held in points, 72 to the inch: 0.5 in is 36, and one step takes off 9, leaving
    // 27. Thirty more stop at 9, which is 0.125 in.
    sheet->marginYStepper()->stepDown();
    EXPECT_EQ(sheet->design().marginY, 27);
    for (int i = 0; i < 30; ++i) sheet->marginYStepper()->stepDown();
    EXPECT_EQ(sheet->design().marginY, 9);
    EXPECT_EQ(sheet->marginYStepper()->text(), "Top and bottom margin: 0.125 in");
    QStringList dates;
    for (int i = 0; i < sheet->dateChoice()->count(); ++i) dates << sheet->dateChoice()->itemText(i);
    // The third choice shows today's date in the iso style, so the expected text is made from the
    // clock, in UTC.
    EXPECT_EQ(dates[2], QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate));
    QLocale::setDefault(previous);
}

TEST_F(HeaderFooterSheetTest, StoredSettingsChooseThePages) {
    // Stored indices count from 0, while the expected first and last are page numbers and count
    // from 1.
    struct Case {
        std::vector<uint32_t> stored;
        HeaderFooterSheet::Pages pages;
        int first, last;
    };
    // No indices and all ten both mean all pages, and index 0 alone means the current page, with
    // the steppers left at 1 to 10. Other lists become the range around them: 0, 3 and 8 give 1 to
    // 9, and the gaps are lost.
    const Case cases[] = {
        {{}, HeaderFooterSheet::Pages::all, 1, 10},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, HeaderFooterSheet::Pages::all, 1, 10},
        {{0}, HeaderFooterSheet::Pages::current, 1, 10},
        {{0, 3, 8}, HeaderFooterSheet::Pages::range, 1, 9},
        {{2, 4, 5}, HeaderFooterSheet::Pages::range, 3, 6},
    };
    for (const Case& c : cases) {
        open(10);
        CoreBridge::HeaderFooter stored;
        stored.bottomLeft = "{file}";
        stored.pages = c.stored;
        stored.batesDigits = 6;
        // Set after open(), which installs a hook that finds no settings. The record is captured
        // by value, as a worker reads it.
        CoreBridge::markingEngine().headerFooterSettings = [stored](const QByteArray&) {
            return std::optional(stored);
        };
        HeaderFooterSheet loaded(&session->model, nullptr, Marking::SizeClass::regular);
        loaded.show();
        // The sheet's variable hides the helper of the same name, so the helper is reached through
        // the global scope.
        ASSERT_TRUE(::loaded(loaded));
        EXPECT_EQ(loaded.pages(), c.pages);
        EXPECT_EQ(loaded.first(), c.first);
        EXPECT_EQ(loaded.last(), c.last);
        EXPECT_EQ(loaded.design().bottomLeft, "{file}");
        EXPECT_TRUE(loaded.removeButton()->isVisible());
    }
    // A one-page document's only page is all of it.
    open(1);
    CoreBridge::markingEngine().headerFooterSettings = [](const QByteArray&) {
        CoreBridge::HeaderFooter stored;
        stored.bottomLeft = "x";
        // In the ten-page document above this list meant the current page. Here it covers the
        // whole document, and that reading comes first.
        stored.pages = {0};
        return std::optional(stored);
    };
    HeaderFooterSheet single(&session->model, nullptr, Marking::SizeClass::regular);
    single.show();
    ASSERT_TRUE(loaded(single));
    EXPECT_EQ(single.pages(), HeaderFooterSheet::Pages::all);
}

// The remembered design is what the next sheet opens with, so it must change when the edit has
// worked and stay as it was when the engine fails.
TEST_F(HeaderFooterSheetTest, ApplyRemembersTheDesignOnlyWhenItWorked) {
    show(7, "/tmp/Contract.pdf");
    sheet->pagesControl()->segment(2)->click();
    fixtures::landEdits();
    sheet->rangeSteppers()->from()->stepUp();
    // "From" was stepped to 2 and "to" is still 7, which gives the indices 1 to 6.
    EXPECT_EQ(sheet->chosenPages(), (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
    sheet->slotField(Slot::topLeft)->setFocus();
    QTest::keyClicks(sheet->slotField(Slot::topLeft), "{file}");
    fixtures::landEdits();
    sheet->applyButton()->click();
    fixtures::landEdits();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].fileName, "Contract.pdf");
    EXPECT_EQ(settings[0].pages, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // The token is remembered and not the name it stood for, so the design also suits the next
    // document.
    EXPECT_EQ(HeaderFooterDesign::last().topLeft, "{file}");
    EXPECT_FALSE(sheet->isVisible());

    CoreBridge::markingEngine().addHeaderFooter = [](const QByteArray&, const CoreBridge::HeaderFooter&) -> QByteArray {
        throw fixtures::EngineFailure();
    };
    sheet = std::make_unique<HeaderFooterSheet>(&session->model, nullptr, Marking::SizeClass::regular);
    sheet->show();
    ASSERT_TRUE(loaded(*sheet));
    sheet->slotField(Slot::topLeft)->setText("changed");
    QTest::keyClicks(sheet->slotField(Slot::topLeft), "!");
    fixtures::landEdits();
    sheet->applyButton()->click();
    fixtures::landEdits();
    // The engine fails after the edit has started, so the error is known once the edit has landed.
    // The sheet is still there then, with what was typed.
    EXPECT_TRUE(session->errors.back().startsWith("Add Header & Footer didn't work. "));
    EXPECT_TRUE(sheet->isVisible());
    // Still the design of the first, successful use; the changed text was not stored.
    EXPECT_EQ(HeaderFooterDesign::last().topLeft, "{file}");
}

TEST_F(HeaderFooterSheetTest, EmptySlotsDisableApplyAndPreviewThePlainPage) {
    show();
    ASSERT_TRUE(settled(sheet->previewRunner()));
    const int drawn = drawings.count();
    sheet->slotField(Slot::bottomCenter)->setFocus();
    sheet->slotField(Slot::bottomCenter)->selectAll();
    // Replaces the one slot the default design fills, so all six are blank and there is nothing to
    // apply.
    QTest::keyClicks(sheet->slotField(Slot::bottomCenter), " ");
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    ASSERT_TRUE(settled(sheet->previewRunner()));
    // No further marked drawing was made: the preview asked for the plain page instead, once.
    EXPECT_EQ(drawings.count(), drawn);
    EXPECT_EQ(drawings.plain, 1);
    // A failed drawing keeps the picture shown.
    session->engine.engine().pagePng = [](const QByteArray&, uint32_t, float) -> QByteArray {
        throw fixtures::EngineFailure();
    };
    // Another space leaves the slots blank but still asks for a new drawing, which now fails. The
    // white picture from before has to stay.
    QTest::keyClicks(sheet->slotField(Slot::bottomCenter), " ");
    ASSERT_TRUE(settled(sheet->previewRunner()));
    EXPECT_EQ(shown(sheet->preview()), QColor(Qt::white));
}

TEST_F(HeaderFooterSheetTest, RefusalsKeepTheSheetOpenAndTheRememberedDesign) {
    HeaderFooterDesign remembered;
    remembered.topRight = "remembered";
    // Stored first as a known value, so that either refusal below would be caught if it overwrote
    // the remembered design.
    HeaderFooterDesign::setLast(remembered);

    // The owner's restrictions, and no owner password given.
    const QByteArray restricted = fixtures::encrypt(fixtures::makePdf(2), "", "owner", PDFPermissions{true});
    session = std::make_unique<fixtures::Session>(restricted);
    int calls = 0;
    // This session isn't made by open(), so none of that method's hooks are in place and the ones
    // needed are set here.
    CoreBridge::markingEngine().addHeaderFooter = [&](const QByteArray& pdf, const CoreBridge::HeaderFooter&) {
        ++calls;
        return pdf;
    };
    CoreBridge::markingEngine().headerFooterSettings = [](const QByteArray&) {
        return std::optional<CoreBridge::HeaderFooter>();
    };
    sheet = std::make_unique<HeaderFooterSheet>(&session->model, nullptr, Marking::SizeClass::regular);
    sheet->show();
    ASSERT_TRUE(loaded(*sheet));
    // A design unlike the remembered one, so the comparison at the end of this part would show if
    // it had been stored.
    sheet->startFrom(HeaderFooterSheet::presets()[1].second);
    sheet->applyButton()->click();
    EXPECT_EQ(session->prompts, QStringList{"The document's owner doesn't allow changing its content."});
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(HeaderFooterDesign::last(), remembered);

    // A stored range past the pages the document still has.
    open(3);
    CoreBridge::HeaderFooter stored;
    stored.bottomLeft = "{page}";
    // Pages 6 and 7 of a document that has three. The sheet shows them as stored and doesn't cut
    // them to fit, so the refusal can name the pages that are missing.
    stored.pages = {5, 6};
    CoreBridge::markingEngine().headerFooterSettings = [stored](const QByteArray&) { return std::optional(stored); };
    sheet = std::make_unique<HeaderFooterSheet>(&session->model, nullptr, Marking::SizeClass::regular);
    sheet->show();
    ASSERT_TRUE(loaded(*sheet));
    EXPECT_EQ(sheet->first(), 6);
    EXPECT_EQ(sheet->last(), 7);
    // As in the watermark sheet, no value means that the range doesn't fit, and applying then
    // reports an error without calling the engine.
    EXPECT_FALSE(sheet->chosenPages());
    sheet->applyButton()->click();
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(session->errors.back(), "Add Header & Footer didn't work. There are no pages 6 to 7 in this document.");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(HeaderFooterDesign::last(), remembered);
}
