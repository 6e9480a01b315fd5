// The bridge's watermark and header-and-footer conversions and the session model's
// marking edits, against a stand-in engine.
#include "marking/HeaderFooterDesign.hpp"
#include "marking/MarkingModel.hpp"
#include "marking/MarkingEngine.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/marking_fixtures.hpp"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Ink = WatermarkDesign::Ink;

struct Recorded {
    std::vector<CoreBridge::Watermark> watermarks;
    std::vector<std::vector<uint32_t>> pages;
    std::vector<CoreBridge::HeaderFooter> settings;
    // Shared by both removal hooks, so it counts watermark and header-and-footer removals
    // together.
    int removals = 0;
};

// Marks "happen" by recording them; the bytes stay a readable PDF.
void recordMarks(fixtures::Session& session, Recorded& recorded) {
    // Taken by reference: the hooks have to land in the table the bridge calls, and a copy would
    // leave that table as it was.
    auto& e = CoreBridge::markingEngine();
    e.addWatermark = [&](const QByteArray& pdf, const CoreBridge::Watermark& w, const std::vector<uint32_t>& pages) {
        recorded.watermarks.push_back(w);
        recorded.pages.push_back(pages);
        // The tail makes the result differ from the input and is what a test can look for. It is
        // appended, so tails pile up in the order of the edits and the last one tells the latest
        // edit.
        return pdf + "\n% marked\n";
    };
    e.removeWatermark = [&](const QByteArray& pdf) {
        ++recorded.removals;
        return pdf + "\n% unmarked\n";
    };
    e.addHeaderFooter = [&](const QByteArray& pdf, const CoreBridge::HeaderFooter& h) {
        recorded.settings.push_back(h);
        return pdf + "\n% headed\n";
    };
    e.removeHeaderFooter = [&](const QByteArray& pdf) {
        ++recorded.removals;
        return pdf + "\n% unheaded\n";
    };
}

}  // namespace

// The design holds doubles and an ink; the engine's record holds floats and an RGB colour. The
// conversion also has to fill in what the design leaves at its defaults, here the words, the angle
// and the size.
TEST(MarkingBridge, WatermarkRecordTakesTheDesignNarrowed) {
    WatermarkDesign design;
    design.ink = Ink::green;
    // One eighth is exact in both double and float, so the check for equality below still holds
    // after the narrowing.
    design.opacity = 0.125;
    design.position = WatermarkDesign::Position::bottom;
    design.behind = true;
    // Without a picture the record's picture is empty bytes and the words are used; the last check
    // passes bytes and finds them unchanged in the record.
    const CoreBridge::Watermark words = CoreBridge::watermark(design, std::nullopt);
    EXPECT_EQ(words.text, "CONFIDENTIAL");
    EXPECT_TRUE(words.picture.isEmpty());
    EXPECT_EQ(words.color, (CoreBridge::RgbColor{0.18f, 0.49f, 0.2f}));
    EXPECT_EQ(words.opacity, 0.125f);
    EXPECT_EQ(words.angle, 45.0f);
    EXPECT_EQ(words.size, 0.8f);
    EXPECT_EQ(words.position, WatermarkDesign::Position::bottom);
    EXPECT_TRUE(words.behind);
    EXPECT_EQ(CoreBridge::watermark(design, QByteArray("png")).picture, "png");
}

// The record's numbers are unsigned 32-bit. Settings out of range are moved to the nearest value
// allowed, but a page index out of range is refused, because moving it would mark a different
// page.
TEST(MarkingBridge, HeaderFooterSettingsAreClampedAndIndicesChecked) {
    QSettings().remove("headerFooter");
    HeaderFooterDesign design;
    design.topLeft = "{file}";
    // This and the two Bates values lie outside what the record takes: -3 becomes 0, 5000000000
    // stops at 4294967295 where a bare cast would give 705032704, and 0 digits become 1.
    design.firstNumber = -3;
    design.batesStart = 5'000'000'000;
    design.batesDigits = 0;
    design.dateStyle = HeaderFooterDesign::DateStyle::iso;
    // The moment is passed in rather than read from the clock, so the iso style gives a text known
    // in advance, 2025-03-05.
    const QDateTime date(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC);
    const CoreBridge::HeaderFooter h = CoreBridge::headerFooter(design, {0, 2}, "Contract.pdf", date);
    EXPECT_EQ(h.topLeft, "{file}");
    // Tokens stay as they were typed. The date and file name travel beside them in the record, so
    // putting them into the text is left to the engine.
    EXPECT_EQ(h.bottomCenter, "Page {page} of {pages}");
    EXPECT_EQ(h.pages, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(h.firstNumber, 0u);
    EXPECT_EQ(h.batesStart, 4294967295u);
    EXPECT_EQ(h.batesDigits, 1u);
    EXPECT_EQ(h.date, "2025-03-05");
    EXPECT_EQ(h.fileName, "Contract.pdf");
    EXPECT_EQ(h.color, (CoreBridge::RgbColor{0.1f, 0.1f, 0.1f}));
    // A negative count ends at 1 just as 0 did, not at a huge unsigned number. The empty page list
    // is accepted.
    design.batesDigits = -7;
    EXPECT_EQ(CoreBridge::headerFooter(design, {}, "", date).batesDigits, 1u);

    // Caught by hand because the message matters too. One bad index refuses the whole list,
    // although the 1 before it is valid, and FAIL() covers the case where nothing is thrown.
    try {
        CoreBridge::headerFooter(design, {1, -1}, "", date);
        FAIL();
    } catch (const CoreBridgeError& e) {
        EXPECT_EQ(e.description(), "Page index -1 isn't valid.");
    }
    // 4294967296 is one more than 32 bits hold. Cut down to 32 bits it would be 0, the first page,
    // so it has to be refused before the cast.
    EXPECT_THROW(CoreBridge::headerFooter(design, {4294967296}, "", date), CoreBridgeError);
}

// The way back: the record the engine finds in a document becomes a design the sheet can edit. The
// RGB colour has to become an ink again, and what the record can't tell comes from the remembered
// design.
TEST(MarkingBridge, StoredSettingsComeBackAsADesign) {
    fixtures::FakeEngine engine;
    HeaderFooterDesign remembered;
    // The record carries its date as finished text, which doesn't say which style made it. The
    // loaded design therefore takes the remembered style, numeric, as checked below.
    remembered.dateStyle = HeaderFooterDesign::DateStyle::numeric;
    HeaderFooterDesign::setLast(remembered);

    CoreBridge::HeaderFooter stored;
    stored.topRight = "{date}";
    stored.font = HeaderFooterDesign::Font::times;
    stored.fontSize = 12.5f;
    stored.marginY = 40;
    stored.marginX = 60;
    // Out of order and with gaps, to show that the list comes back as stored, neither sorted nor
    // filled in.
    stored.pages = {3, 0, 8};
    stored.firstNumber = 7;
    stored.batesPrefix = "X";
    // The largest 32-bit value has to come back as 4294967295 and not as -1, so the design's
    // fields must be wider than a signed 32-bit number.
    stored.batesStart = 4294967295u;
    stored.batesDigits = 4294967295u;
    stored.date = "March 5, 2025";
    // The hook below reads this variable by reference, so changing its colour or resetting it
    // changes the engine's next answer without setting a new hook.
    std::optional<CoreBridge::HeaderFooter> answer = stored;
    CoreBridge::markingEngine().headerFooterSettings = [&](const QByteArray&) { return answer; };
    // As the menus learn it, of a document read afresh.
    auto loadedNow = [] {
        // Each call makes a new session, because the model keeps its answer for a document version
        // and a reused one would go on giving the first colour.
        fixtures::Session session(fixtures::makePdf(1));
        return fixtures::marksRead(session.model.feature<MarkingModel>()).headerFooter;
    };

    struct Case {
        CoreBridge::RgbColor color;
        Ink ink;
    };
    // A stored colour needn't equal an ink; the nearest one is taken. (0.2, 0.5, 0.2) is at most
    // 0.02 per channel from the (0.18, 0.49, 0.2) that the bridge writes for green.
    const Case cases[] = {
        {{0.45f, 0.45f, 0.45f}, Ink::gray},
        {{0.8f, 0.1f, 0.1f}, Ink::red},
        {{0, 0, 0}, Ink::black},
        {{0.2f, 0.5f, 0.2f}, Ink::green},
        // Halfway between gray and red: gray, the earlier ink.
        {{0.615f, 0.305f, 0.305f}, Ink::gray},
    };
    for (const Case& c : cases) {
        answer->color = c.color;
        const auto loaded = loadedNow();
        // Stops the test before an empty optional is dereferenced on the next line.
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->design.ink, c.ink) << c.color.red;
    }
    const auto loaded = *loadedNow();
    EXPECT_EQ(loaded.design.topRight, "{date}");
    EXPECT_EQ(loaded.design.font, HeaderFooterDesign::Font::times);
    EXPECT_EQ(loaded.design.fontSize, 12.5);
    EXPECT_EQ(loaded.design.firstNumber, 7);
    EXPECT_EQ(loaded.design.batesStart, 4294967295);
    EXPECT_EQ(loaded.design.batesDigits, 4294967295);
    EXPECT_EQ(loaded.design.dateStyle, HeaderFooterDesign::DateStyle::numeric);
    EXPECT_EQ(loaded.pages, (std::vector<qint64>{3, 0, 8}));

    answer.reset();
    EXPECT_FALSE(loadedNow());
    // An engine that throws counts as a document without stored settings: the reading still
    // completes and the header and footer is merely absent.
    CoreBridge::markingEngine().headerFooterSettings = [](const QByteArray&) -> std::optional<CoreBridge::HeaderFooter> {
        throw fixtures::EngineFailure();
    };
    EXPECT_FALSE(loadedNow());
    // The remembered design set at the top is kept in QSettings and would otherwise reach the
    // tests that follow.
    QSettings().remove("headerFooter");
}

TEST(MarkingEdits, WatermarksAreOneStepEachAndFailuresAreReported) {
    fixtures::Session session(fixtures::makePdf(10));
    Recorded recorded;
    recordMarks(session, recorded);
    // True means that the edit was started. Its result reaches the document and the undo stack
    // later, so landEdits() has to come before the checks.
    EXPECT_TRUE(session.model.feature<MarkingModel>().applyWatermark(WatermarkDesign(), std::nullopt, {1, 2, 3}));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(session.undo.undoText(), "Add Watermark");
    EXPECT_EQ(recorded.pages.back(), (std::vector<uint32_t>{1, 2, 3}));
    session.model.feature<MarkingModel>().removeWatermark();
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(session.undo.undoText(), "Remove Watermark");

    // The index is converted when the edit runs, so its refusal arrives as a reported error. The
    // undo stack stays at the two steps made above, one for adding and one for removing.
    session.model.feature<MarkingModel>().applyWatermark(WatermarkDesign(), std::nullopt, {-2});
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(session.errors.back(), "Add Watermark didn't work. Page index -2 isn't valid.");
    EXPECT_EQ(session.undo.count(), 2);
}

TEST(MarkingEdits, ASavedDesignGoesOnEveryPageWithItsPicture) {
    QTemporaryDir dir;
    WatermarkLibrary library(dir.filePath("Watermarks"), false);
    WatermarkDesign logo;
    logo.name = "Logo";
    // The design is replaced by what save() returns, because that copy names the picture's file in
    // the library's folder; the name is needed further down.
    logo = library.save(logo, QByteArray("png bytes"));
    fixtures::Session session(fixtures::makePdf(10));
    Recorded recorded;
    recordMarks(session, recorded);

    // The library goes along because the design holds just the picture's file name, while the
    // bytes are in the folder.
    session.model.feature<MarkingModel>().applySavedWatermark(logo, library);
    ASSERT_TRUE(fixtures::landEdits());
    ASSERT_EQ(recorded.watermarks.size(), 1u);
    EXPECT_EQ(recorded.watermarks[0].picture, "png bytes");
    // An empty list stands for the whole document, so ten pages don't become ten indices.
    EXPECT_TRUE(recorded.pages[0].empty());
    EXPECT_EQ(session.undo.count(), 1);
    EXPECT_EQ(session.undo.undoText(), "Add Watermark");

    // Its picture gone from the folder: nothing is applied.
    QFile::remove(dir.filePath("Watermarks/") + *logo.picture);
    session.model.feature<MarkingModel>().applySavedWatermark(logo, library);
    ASSERT_TRUE(fixtures::landEdits());
    // The whole list is compared, which also shows that the first, successful use reported
    // nothing.
    EXPECT_EQ(session.errors, QStringList{"The picture for “Logo” is missing from the Watermarks folder."});
    EXPECT_EQ(session.undo.count(), 1);
}

TEST(MarkingEdits, HeaderFooterTakesTheFileNameOrUntitled) {
    // An empty path is a document not yet saved to a file, which goes by Untitled.pdf. Otherwise
    // the name is the last part of the path.
    for (const auto& [path, name] : {std::pair<QString, QString>{"", "Untitled.pdf"},
                                     {"/tmp/papers/Contract.pdf", "Contract.pdf"}}) {
        fixtures::Session session(fixtures::makePdf(3), path);
        Recorded recorded;
        recordMarks(session, recorded);
        EXPECT_TRUE(session.model.feature<MarkingModel>().applyHeaderFooter(HeaderFooterDesign(), {}));
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(recorded.settings.back().fileName, name);
        EXPECT_EQ(session.undo.undoText(), "Add Header & Footer");
        session.model.feature<MarkingModel>().removeHeaderFooter();
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(session.undo.undoText(), "Remove Header & Footer");
    }
}

// Asking the engine is work the menus would repeat on every opening, so the model keeps the answer
// for as long as the document's bytes stay the same. The hooks count the questions to show it.
TEST(MarkingEdits, MarksAreAskedOfTheEngineOncePerVersion) {
    fixtures::Session session(fixtures::makePdf(2));
    Recorded recorded;
    recordMarks(session, recorded);
    int asked = 0;  // each reading asks twice: for watermarks and for a header and footer
    auto& e = CoreBridge::markingEngine();
    e.watermarkedPages = [&](const QByteArray& pdf) {
        ++asked;
        // The tail of a later edit may follow "% marked", so it is searched for anywhere. A
        // removal leaves it in the bytes too, which is why an "% unmarked" ending overrules it.
        return uint32_t(pdf.contains("% marked") && !pdf.endsWith("% unmarked\n") ? 2 : 0);
    };
    e.headerFooterSettings = [&](const QByteArray& pdf) -> std::optional<CoreBridge::HeaderFooter> {
        ++asked;
        if (pdf.endsWith("% headed\n")) return CoreBridge::HeaderFooter{};
        return std::nullopt;
    };
    MarkingModel& marking = session.model.feature<MarkingModel>();
    EXPECT_FALSE(fixtures::marksRead(marking).watermark);
    EXPECT_FALSE(fixtures::marksRead(marking).watermark);
    EXPECT_EQ(asked, 2);
    marking.applyWatermark(WatermarkDesign(), std::nullopt, {});
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(fixtures::marksRead(marking).watermark);
    EXPECT_FALSE(fixtures::marksRead(marking).headerFooter);
    marking.applyHeaderFooter(HeaderFooterDesign(), {});
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_TRUE(fixtures::marksRead(marking).headerFooter);
    EXPECT_TRUE(fixtures::marksRead(marking).headerFooter);
    // Three versions were read, the original, the watermarked and the headed one, with two
    // questions each: 6. The second reading of a version adds none.
    EXPECT_EQ(asked, 6);
    session.undo.undo();
    ASSERT_TRUE(fixtures::landEdits());
    // Undo brings back bytes without the "% headed" ending, so the answer kept for the headed
    // version must not be given for them.
    EXPECT_FALSE(fixtures::marksRead(marking).headerFooter);

    // With no document attached there is nothing to wait for: marks() has a value at once, and it
    // holds neither mark.
    DocumentViewModel without;
    const std::optional<MarkingModel::Marks> none = without.feature<MarkingModel>().marks();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->watermark);
    EXPECT_FALSE(none->headerFooter);
}
