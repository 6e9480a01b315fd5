// The form builder: its starting draft and selection, adding, moving and deleting
// blocks, the live preview's timing and frames, dropping blocks in the preview,
// building the form and the collected responses sheet.
#include "forms/CollectResponsesSheet.hpp"
#include "forms/FormBuilderView.hpp"
#include "forms/FormEngine.hpp"
#include "session/CoreBridge.hpp"
#include "support/app_fixtures.hpp"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using Kind = FormDraftBlock::Kind;

namespace {

// Blocks come as make() creates them, so tests can rely on default labels such as "Untitled Form"
// and "Section".
FormDraft draftOf(std::initializer_list<Kind> kinds) {
    FormDraft draft;
    for (Kind kind : kinds) draft.blocks.push_back(FormDraftBlock::make(kind));
    return draft;
}

QStringList labels(const FormDraft& draft) {
    QStringList out;
    for (const auto& block : draft.blocks) out << block.label;
    return out;
}

// A letter page shown at scale 1 with wide blocks 0 to 3 down the page and two
// half-width blocks 4 and 5 side by side below them.
void layOut(FormBuilderView& builder) {
    std::vector<FormBlockPlacement> places;
    // These rectangles measure y up from the bottom of the page. Block 0 spans 700 to 740, which
    // is 52 to 92 from the top of a 792-point page; block 3 lies at 232 to 272 and the half-width
    // pair at 352 to 392.
    for (qint64 i = 0; i < 4; ++i) places.push_back({i, 0, QRectF(72, 700 - 60 * i, 468, 40)});
    places.push_back({4, 0, QRectF(72, 400, 230, 40)});
    places.push_back({5, 0, QRectF(310, 400, 230, 40)});
    builder.showPreview({QImage(612, 792, QImage::Format_RGB32)}, places);
    builder.setPageFrames({{0, QRectF(0, 0, 612, 792)}});
}

}  // namespace

TEST(FormBuilder, StarterDraftFollowsTheRegionAndSelectsTheFirstQuestion) {
    EXPECT_EQ(FormDraft::starter(QLocale(QLocale::English, QLocale::UnitedStates)).pageSize, FormDraft::PageSize::letter);
    // The region decides, not the language: English gives letter in the United States but A4 in
    // Canada.
    EXPECT_EQ(FormDraft::starter(QLocale(QLocale::English, QLocale::Canada)).pageSize, FormDraft::PageSize::a4);
    EXPECT_EQ(FormDraft::starter(QLocale(QLocale::German, QLocale::Germany)).pageSize, FormDraft::PageSize::a4);

    fixtures::FakeEngine engine;
    const FormDraft starter = FormDraft::starter();
    FormBuilderView builder(starter, FormBuilderPurpose::create, {});
    EXPECT_EQ(builder.selection(), starter.blocks[2].id);  // "Full name"
    // With no question to select, the selection falls back to the first block.
    FormBuilderView reading(draftOf({Kind::title, Kind::text}), FormBuilderPurpose::create, {});
    EXPECT_EQ(reading.selectedIndex(), 0);
    FormBuilderView empty(FormDraft{}, FormBuilderPurpose::update, {});
    EXPECT_FALSE(empty.selection());
    EXPECT_FALSE(empty.primaryButton()->isEnabled());
    EXPECT_EQ(empty.primaryButton()->text(), "Update Form");
}

TEST(FormBuilder, AddingGoesBelowTheSelectionAndMovingAndDeletingKeepASensibleSelection) {
    fixtures::FakeEngine engine;
    FormBuilderView builder(draftOf({Kind::title, Kind::heading, Kind::text, Kind::date, Kind::email}),
                            FormBuilderPurpose::create, {});
    // Index 2 is selected, so the new block must land at index 3 and take over the selection.
    builder.select(builder.draft().blocks[2].id);
    builder.add(Kind::checkboxes);
    ASSERT_EQ(builder.draft().blocks.size(), 6u);
    const FormDraftBlock& added = builder.draft().blocks[3];
    EXPECT_EQ(added.label, "Checkboxes");
    EXPECT_EQ(added.options, (QStringList{"Option 1", "Option 2", "Option 3"}));
    EXPECT_EQ(builder.selection(), added.id);

    // Without a selection there is nothing to add below, so the block goes to the end.
    builder.select(std::nullopt);
    builder.add(Kind::pageBreak);
    EXPECT_EQ(builder.draft().blocks.back().kind, Kind::pageBreak);
    EXPECT_EQ(builder.draft().blocks.back().label, "");

    // Moving the first block up has nowhere to go and leaves the order alone; moving it down swaps
    // it with its neighbour.
    builder.move(0, -1);
    EXPECT_EQ(builder.draft().blocks[0].kind, Kind::title);
    builder.move(0, 1);
    EXPECT_EQ(labels(builder.draft()).mid(0, 2), (QStringList{"Section", "Untitled Form"}));

    // Deleting the last selects the new last; deleting the only one disables building.
    builder.deleteSelected();
    // The five starting blocks, the checkboxes and the page break made seven. The page break was
    // last and still selected, so six remain and the selection drops to index 5.
    EXPECT_EQ(builder.draft().blocks.size(), 6u);
    EXPECT_EQ(builder.selectedIndex(), 5);
    FormBuilderView single(draftOf({Kind::date}), FormBuilderPurpose::create, {});
    single.deleteSelected();
    EXPECT_FALSE(single.selection());
    EXPECT_FALSE(single.primaryButton()->isEnabled());
}

TEST(FormBuilder, TwoEditsATenthOfASecondApartBuildThePreviewOnce) {
    fixtures::FakeEngine engine;
    int builds = 0;
    CoreBridge::formEngine().buildForm = [&builds](const CoreBridge::FormSpec&) {
        ++builds;
        return fixtures::makePdf(1);
    };
    CoreBridge::formEngine().formLayout = [](const CoreBridge::FormSpec&) { return std::vector<CoreBridge::FormBlockPlace>{}; };
    FormBuilderView builder(draftOf({Kind::title}), FormBuilderPurpose::create, {});
    // Opening the builder already builds a preview. It has to be finished before the counter is
    // reset, or it would be counted among the edits' builds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !builder.pages().empty(); }, 5000));
    builds = 0;
    FormDraft changed = builder.draft();
    changed.blocks[0].label = "A";
    builder.setDraft(changed);
    QTest::qWait(100);
    changed.blocks[0].label = "AB";
    builder.setDraft(changed);
    // This ends about 300 ms after the first edit but only 200 ms after the second. No build by
    // then shows that the second edit started the wait afresh.
    QTest::qWait(200);
    EXPECT_EQ(builds, 0);  // still waiting after the second edit
    ASSERT_TRUE(QTest::qWaitFor([&] { return builds == 1; }, 2000));
    // Leaves time for a surplus second build to show up before the count is checked again.
    QTest::qWait(400);
    EXPECT_EQ(builds, 1);
}

TEST(FormBuilder, APageThatFailsToRenderKeepsItsPlace) {
    fixtures::FakeEngine engine;
    CoreBridge::formEngine().buildForm = [](const CoreBridge::FormSpec&) { return fixtures::makePdf(2); };
    CoreBridge::formEngine().formLayout = [](const CoreBridge::FormSpec&) {
        // Places block 0 on page index 1, the page that does render.
        return std::vector<CoreBridge::FormBlockPlace>{{0, 1, {72, 600, 468, 40}}};
    };
    // Taken before pagePng is replaced, so that the replacement can pass page 1 on to the real
    // renderer.
    const auto real = CoreBridge::realEngine().pagePng;
    engine.engine().pagePng = [real](const QByteArray& pdf, uint32_t page, float dpi) -> QByteArray {
        if (page == 0) throw fixtures::EngineFailure();
        return real(pdf, page, dpi);
    };
    FormBuilderView builder(draftOf({Kind::title}), FormBuilderPurpose::create, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !builder.pages().empty(); }, 5000));
    ASSERT_EQ(builder.pages().size(), 2u);
    // The failed page stays as a null image. Leaving it out would shift page 1 to index 0, and the
    // page numbers in places() would no longer match.
    EXPECT_TRUE(builder.pages()[0].isNull());
    EXPECT_FALSE(builder.pages()[1].isNull());
    EXPECT_EQ(builder.places(), (std::vector<FormBlockPlacement>{{0, 1, QRectF(72, 600, 468, 40)}}));
}

TEST(FormBuilder, ViewFramesStandClearOfTheirBlocksAtEveryScale) {
    using Size = FormDraft::PageSize;
    // The frame is the block turned to a top-left origin, scaled, then widened by 4 on the left
    // and right and 3 above and below. Here the top is 792 - 640 - 3 = 149. At scale 0.5 it is 76
    // - 3 = 73: the margins don't shrink with the page. The A4 case counts from a height of 842.
    EXPECT_EQ(FormBuilderView::viewFrame({72, 600, 468, 40}, 1, Size::letter), QRectF(68, 149, 476, 46));
    EXPECT_EQ(FormBuilderView::viewFrame({72, 600, 468, 40}, 0.5, Size::letter), QRectF(32, 73, 242, 26));
    EXPECT_EQ(FormBuilderView::viewFrame({72, 800, 100, 20}, 1, Size::a4).top(), 19);
}

TEST(FormBuilder, DropTargetsAboveBelowAndBesideBlocks) {
    fixtures::FakeEngine engine;
    // The builder's own preview build fails, so it has no pages to put in place of those layOut()
    // shows.
    CoreBridge::formEngine().buildForm = [](const CoreBridge::FormSpec&) -> QByteArray { throw fixtures::EngineFailure(); };
    struct Case {
        const char* name;
        QPointF at;
        qint64 index;
        QRectF line;
    };
    // A wide block is split at its middle height: block 0's is 72, so y 60 means before it.
    // Half-width blocks are split left and right instead. The line is 3 thick and lies against the
    // outside of the block's frame, as at 46 to 49 above a frame that starts at 49. For the last
    // case, x 300 is 113 from the middle of block 4 and 125 from that of block 5, so block 4 wins,
    // and its right half gives index 5.
    const std::vector<Case> cases = {
        {"upper half of block 0", {300, 60}, 0, {68, 46, 476, 3}},
        {"lower half of block 3", {300, 265}, 4, {68, 275, 476, 3}},
        {"right half of the left half-width block", {250, 370}, 5, {306, 349, 3, 46}},
        {"left half of the left half-width block", {100, 370}, 4, {65, 349, 3, 46}},
        {"below everything: the nearest middle", {300, 700}, 5, {306, 349, 3, 46}},
    };
    FormBuilderView builder(draftOf({Kind::title, Kind::date, Kind::email, Kind::number, Kind::date, Kind::date}),
                            FormBuilderPurpose::create, {});
    layOut(builder);
    for (const Case& c : cases) {
        const auto target = builder.dropTarget(c.at);
        ASSERT_TRUE(target) << c.name;
        EXPECT_EQ(target->index, c.index) << c.name;
        EXPECT_EQ(target->line, c.line) << c.name;
    }

    // Between pages the nearer page counts; a page without blocks is no target.
    builder.setPageFrames({{0, QRectF(0, 0, 612, 792)}, {1, QRectF(0, 808, 612, 792)}});
    // The gap runs from 792 to 808. At 798 page 0 is 6 away and page 1 is 10, so page 0's blocks
    // count; at 803 page 1 is nearer, and it has none.
    EXPECT_TRUE(builder.dropTarget({300, 798}));
    EXPECT_FALSE(builder.dropTarget({300, 803}));
}

TEST(FormBuilder, DroppingMovesTheBlockBeforeTheTarget) {
    fixtures::FakeEngine engine;
    CoreBridge::formEngine().buildForm = [](const CoreBridge::FormSpec&) -> QByteArray { throw fixtures::EngineFailure(); };
    FormDraft draft = draftOf({Kind::title, Kind::date, Kind::email, Kind::number, Kind::date, Kind::date});
    // Single letters make the order after each drop readable, and tell apart the three date
    // blocks.
    for (size_t i = 0; i < draft.blocks.size(); ++i) draft.blocks[i].label = QString(QChar(u'A' + int(i)));
    FormBuilderView builder(draft, FormBuilderPurpose::create, {});
    layOut(builder);
    // Over its own lower half: nothing moves, and the drag is over.
    builder.dragged(1, {300, 130}, {300, 140});
    // Dragging a block also selects it.
    EXPECT_EQ(builder.selectedIndex(), 1);
    builder.dropped(1, {300, 140});
    // Block 1 spans 112 to 152 in the view, so y 140 is in its lower half and the target is index
    // 2, right after itself. That has to count as no move.
    EXPECT_EQ(labels(builder.draft()), (QStringList{"A", "B", "C", "D", "E", "F"}));
    EXPECT_FALSE(builder.moving());

    builder.dropped(2, {300, 60});
    EXPECT_EQ(labels(builder.draft()), (QStringList{"C", "A", "B", "D", "E", "F"}));
    // The target is index 4, counted while the dragged block is still in the list. Once C is taken
    // out of the front, it goes in at index 3, between D and E.
    builder.dropped(0, {300, 265});
    EXPECT_EQ(labels(builder.draft()), (QStringList{"A", "B", "D", "C", "E", "F"}));
}

TEST(FormBuilder, AFailedBuildOrAHostThatCannotTakeTheFormKeepsTheBuilderOpen) {
    fixtures::FakeEngine engine;
    bool fail = true;
    CoreBridge::formEngine().buildForm = [&fail](const CoreBridge::FormSpec&) -> QByteArray {
        if (fail) throw fixtures::EngineFailure();
        return fixtures::makePdf(1);
    };
    int offered = 0;
    bool take = false;
    std::function<void()> taking;  // the host takes the form later, when its change lands
    // The host gets the finished form and a function to call once it has taken it. Only that call
    // may close the builder; a host that can't take the form just lets the function go.
    FormBuilderView builder(draftOf({Kind::date}), FormBuilderPurpose::update,
                            [&](const QByteArray&, std::function<void()> taken) {
                                ++offered;
                                if (take) taking = std::move(taken);
                            });
    int dismissed = 0;
    QObject::connect(&builder, &FormBuilderView::dismissed, [&] { ++dismissed; });
    EXPECT_TRUE(builder.messageLabel()->text().startsWith("Updating lays the pages out again"));
    builder.finish();
    fixtures::landEdits();
    ASSERT_TRUE(builder.failure());
    EXPECT_TRUE(builder.failure()->startsWith("The form couldn't be made. "));
    EXPECT_EQ(builder.messageLabel()->text(), *builder.failure());
    // A build that failed has no form to give, so the host isn't asked.
    EXPECT_EQ(offered, 0);

    fail = false;
    builder.finish();
    fixtures::landEdits();
    // A new attempt that builds clears the earlier message, even though the host doesn't take the
    // form this time.
    EXPECT_FALSE(builder.failure());
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(dismissed, 0);
    take = true;
    builder.finish();
    fixtures::landEdits();
    // The host has kept the function but not called it, so the builder must still be open.
    EXPECT_EQ(dismissed, 0);
    ASSERT_TRUE(taking);
    taking();
    EXPECT_EQ(dismissed, 1);
}

TEST(CollectResponses, CsvFilesStartWithAByteOrderMarkAndAreNamedAfterTheForm) {
    // The literal is split because a hex escape takes in as many hex digits as follow, and "abc"
    // would become part of \xBF.
    EXPECT_EQ(CollectResponsesSheet::csvFileBytes("abc"), QByteArray("\xEF\xBB\xBF" "abc"));
    EXPECT_EQ(CollectResponsesSheet::csvFileBytes(""), QByteArray("\xEF\xBB\xBF"));
    // Reading back keeps the mark as U+FEFF, and a byte that isn't valid UTF-8 becomes U+FFFD
    // instead of ending the text.
    EXPECT_EQ(CollectResponsesSheet::csvText("\xEF\xBB\xBF" "a\xFF"), QString(QChar(0xFEFF)) + "a" + QChar(0xFFFD));
    // The folder and the extension are dropped from the name; without a path, "Form" stands in.
    EXPECT_EQ(CollectResponsesSheet::defaultCsvName("/home/u/Survey.pdf"), "Survey Responses");
    EXPECT_EQ(CollectResponsesSheet::defaultCsvName(""), "Form Responses");
}

TEST(CollectResponses, EveryAdditionCollectsAllCopiesAndUnreadableOnesAreNamed) {
    fixtures::Session session(fixtures::makePdf(1));
    std::vector<QStringList> asked;
    CoreBridge::formEngine().collectFormResponses = [&asked](const QByteArray&, const QList<QByteArray>&,
                                                            const QStringList& names) {
        asked.push_back(names);
        CoreBridge::FormResponses responses;
        responses.columns = {"File", "Name", "Email"};
        // The rows are uneven on purpose: b.pdf has one value and a problem, the others four
        // values for three columns. The table has to cope with both.
        for (const QString& name : names)
            responses.rows.push_back(name == "b.pdf" ? CoreBridge::FormResponses::Row{{"b.pdf"}, "broken"}
                                                     : CoreBridge::FormResponses::Row{{name, "Ada", "a@x", "extra"}, {}});
        return responses;
    };
    // A fixed text, so whatever else the saved file holds was added by saveCsv().
    CoreBridge::formEngine().formResponsesCsv = [](const CoreBridge::FormResponses&) { return QStringLiteral("abc"); };
    QTemporaryDir dir;
    for (const char* name : {"a.pdf", "b.pdf"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The collecting is faked, so the copies need only exist and be readable, not be whole
        // PDFs.
        file.write("%PDF");
    }
    CollectResponsesSheet sheet(session.model);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    sheet.addCopies({dir.filePath("a.pdf")});
    sheet.addCopies({dir.filePath("b.pdf"), dir.filePath("gone.pdf"), dir.filePath("a.pdf")});
    // The second addition asks for the whole list again, not just the new files. gone.pdf can't be
    // read and is left out, while a.pdf, added twice, is kept twice.
    EXPECT_EQ(asked, (std::vector<QStringList>{{"a.pdf"}, {"a.pdf", "b.pdf", "a.pdf"}}));
    EXPECT_EQ(sheet.messageLabel()->text(), "Couldn't read gone.pdf.");
    QTableWidget* grid = sheet.tableView();
    ASSERT_EQ(grid->rowCount(), 3);
    ASSERT_EQ(grid->columnCount(), 3);
    // The last of the three columns shows the third value; the fourth, "extra", has no column and
    // isn't shown.
    EXPECT_EQ(grid->item(0, 2)->text(), "a@x");
    EXPECT_EQ(grid->item(1, 0)->text(), "b.pdf");
    // A copy with a problem keeps its row, with the reason in the column after its name. The cells
    // beyond still hold an item with empty text, so reading them is no null access.
    EXPECT_EQ(grid->item(1, 1)->text(), "Couldn't read: broken");
    EXPECT_EQ(grid->item(1, 2)->text(), "");
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    ASSERT_TRUE(sheet.saveCsv(dir.filePath("out.csv")));
    QFile saved(dir.filePath("out.csv"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("\xEF\xBB\xBF" "abc"));
    // The folder doesn't exist, so the save returns false and the message label says so.
    EXPECT_FALSE(sheet.saveCsv(dir.filePath("missing/folder/out.csv")));
    EXPECT_TRUE(sheet.messageLabel()->text().startsWith("Couldn't save the CSV file."));

    // Clearing takes away the copies as well as the results, so there is nothing left to save.
    sheet.clear();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_EQ(sheet.copyCount(), 0);
}
