/*
 * Checks how DocumentViewModel::edit takes an operation from request to undo step, and when it
 * refuses one. The model first judges the request against the document's lock state and
 * permissions; once accepted, edit returns true and the operation is queued, so the tests call
 * fixtures::landEdits() before they read its outcome. A true return therefore means accepted, not
 * succeeded. Each Session joins a document, its model and its undo stack with the recorded
 * prompts, errors and stored passwords, which pile up within a test unless it clears them.
 */
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"

#include "session/EditHistory.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace {

using Kind = DocumentViewModel::EditKind;

using fixtures::Session;

QByteArray restrictedFile(const PDFPermissions& p) { return fixtures::encrypt(fixtures::makePdf(2), "", "owner", p); }

// Turns page index 0 by a quarter turn, so two calls on an unrotated page give 180.
QByteArray rotateFirst(const QByteArray& pdf) { return CoreBridge::engine().rotatePages(pdf, {0}, true); }

}  // namespace

TEST(EditPipeline, PermissionTable) {
    PDFPermissions none;
    auto with = [](auto setter) {
        PDFPermissions p;
        setter(p);
        return p;
    };
    const PDFPermissions assemble = with([](auto& p) { p.assemble = true; });
    const PDFPermissions modify = with([](auto& p) { p.modify = true; });
    const PDFPermissions annotate = with([](auto& p) { p.annotate = true; });
    const PDFPermissions fill = with([](auto& p) { p.fillForms = true; });
    const PDFPermissions annotateModify = with([](auto& p) { p.annotate = p.modify = true; });
    // Pages takes assemble or modify, and FormFilling takes fillForms or annotate, so either
    // permission is enough. FormFields takes annotate and modify together: the rows with just one
    // of them are refused.
    struct Case {
        Kind kind;
        PDFPermissions permissions;
        bool allowed;
    } cases[] = {
        {Kind::Pages, assemble, true},       {Kind::Pages, modify, true},          {Kind::Pages, annotate, false},
        {Kind::Annotations, annotate, true}, {Kind::Annotations, modify, false},   {Kind::FormFilling, fill, true},
        {Kind::FormFilling, annotate, true}, {Kind::FormFilling, modify, false},   {Kind::FormFields, annotate, false},
        {Kind::FormFields, modify, false},   {Kind::FormFields, annotateModify, true}, {Kind::Content, modify, true},
        {Kind::Content, assemble, false},    {Kind::Content, none, false},         {Kind::Pages, PDFPermissions::all(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(DocumentViewModel::allows(c.permissions, c.kind), c.allowed) << int(c.kind);
    EXPECT_EQ(DocumentViewModel::refusalReason(Kind::Annotations),
              "The document's owner doesn't allow adding or changing annotations.");
}

TEST(EditPipeline, SuccessfulEditIsOneUndoStepUnderTheActionName) {
    Session s(fixtures::makePdf(2), "/tmp/doc.pdf");
    const QByteArray before = s.document->data();
    int calls = 0;
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, [&](const QByteArray& pdf) {
        ++calls;
        return rotateFirst(rotateFirst(pdf));  // two engine calls, one step
    }));
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.undo.count(), 1);
    EXPECT_EQ(s.undo.undoText(), "Rotate Clockwise");
    EXPECT_EQ(s.document->pdf()->pageRotation(0), 180);
    // Undo has to bring back the very same bytes. Turning the page back by 180 degrees would look
    // right but could still write a different file.
    s.undo.undo();
    EXPECT_EQ(s.document->data(), before);
    EXPECT_TRUE(s.errors.isEmpty());
}

// Editors and drafts commit before the operation reads the bytes; a new version
// is announced before it shows, and the bytes before they are taken for saving.
TEST(EditPipeline, PendingInputIsAskedForBeforeTheOperationReadsTheBytes) {
    Session s(fixtures::makePdf(2));
    QStringList events;
    QObject::connect(&s.model, &DocumentViewModel::aboutToEdit, [&] { events << "aboutToEdit"; });
    QObject::connect(&s.model, &DocumentViewModel::aboutToDisplay, [&] { events << "aboutToDisplay"; });
    QObject::connect(&s.model, &DocumentViewModel::aboutToSnapshot, [&] { events << "aboutToSnapshot"; });
    EXPECT_TRUE(s.model.edit("Rotate", Kind::Pages, [&](const QByteArray& pdf) {
        events << "operation";
        return rotateFirst(pdf);
    }));
    ASSERT_TRUE(fixtures::landEdits());
    // The full list is compared, so an extra, missing or reordered signal fails. aboutToSnapshot
    // isn't among them: the edit alone doesn't raise it, the explicit snapshot() below does.
    EXPECT_EQ(events, (QStringList{"aboutToEdit", "operation", "aboutToDisplay"}));
    events.clear();
    s.document->snapshot();
    EXPECT_EQ(events, QStringList{"aboutToSnapshot"});
}

TEST(EditPipeline, FailingOperationShowsTheActionAndReasonAndChangesNothing) {
    Session s(fixtures::makePdf(2), "/tmp/doc.pdf");
    const QByteArray before = s.document->data();
    // Four ways to fail: the engine throws, an index is negative, an index is too large, or the
    // operation returns normally but its bytes don't open as a PDF. 4294967296 is 2^32, which cut
    // down to 32 bits would become 0, a real page, so it has to be refused rather than wrapped. In
    // {0, -1} one bad index stops the deletion of page 0 as well.
    struct Case {
        std::function<QByteArray(const QByteArray&)> operation;
        QString message;
    } cases[] = {
        {[](const QByteArray&) -> QByteArray { throw fixtures::EngineFailure(); }, "Delete Pages didn't work. Broken."},
        {[](const QByteArray& pdf) {
             return CoreBridge::engine().deletePages(pdf, CoreBridge::coreIndices({0, -1}));
         },
         "Delete Pages didn't work. Page index -1 isn't valid."},
        {[](const QByteArray& pdf) {
             return CoreBridge::engine().deletePages(pdf, CoreBridge::coreIndices({4294967296}));
         },
         "Delete Pages didn't work. Page index 4294967296 isn't valid."},
        {[](const QByteArray&) { return QByteArray("not a pdf"); },
         "Delete Pages didn't work. The file couldn\u2019t be opened because it isn\u2019t in the correct format."},
    };
    for (const Case& c : cases) {
        s.errors.clear();
        // An empty optional isn't equal to false, so the check below fails both when the callback
        // reports true and when it never runs.
        std::optional<bool> applied;
        EXPECT_TRUE(s.model.edit("Delete Pages", Kind::Pages, c.operation, [&](bool a) { applied = a; }));
        ASSERT_TRUE(fixtures::landEdits());
        EXPECT_EQ(applied, false);
        EXPECT_EQ(s.errors, QStringList{c.message});
        EXPECT_EQ(s.document->data(), before);
        EXPECT_EQ(s.undo.count(), 0);
    }
}

TEST(EditPipeline, LockedOrMissingDocumentRefusesSilently) {
    Session s(fixtures::encrypt(fixtures::makePdf(1), "open", "owner", PDFPermissions::all()));
    bool ran = false;
    std::optional<bool> applied;
    EXPECT_FALSE(s.model.edit(
        "Rotate Clockwise", Kind::Pages,
        [&](const QByteArray& pdf) {
            ran = true;
            return pdf;
        },
        [&](bool a) { applied = a; }));
    // Refused before anything was queued: told at once.
    EXPECT_EQ(applied, false);
    // Landing the edits gives a wrongly queued operation the chance to run, which makes the check
    // on ran meaningful.
    ASSERT_TRUE(fixtures::landEdits());
    EXPECT_FALSE(ran);
    EXPECT_TRUE(s.errors.isEmpty());
    EXPECT_TRUE(s.prompts.isEmpty());

    DocumentViewModel detached;
    EXPECT_FALSE(detached.edit("Rotate Clockwise", Kind::Pages, [](const QByteArray& pdf) { return pdf; }));
}

TEST(EditPipeline, RestrictedKindAsksForTheOwnerPassword) {
    // The flags are set by position, so reordering the members of PDFPermissions would silently
    // grant something else here.
    const PDFPermissions modifyOnly{false, false, true, false, false, false, false};
    Session s(restrictedFile(modifyOnly), "/tmp/doc.pdf");
    auto identity = [](const QByteArray& pdf) { return rotateFirst(pdf); };

    // Pages are allowed by modify: no prompt.
    EXPECT_TRUE(s.model.edit("Rotate Clockwise", Kind::Pages, identity));
    EXPECT_TRUE(s.prompts.isEmpty());

    // Annotations are not: cancelled prompt refuses without a message.
    s.answer.reset();
    EXPECT_FALSE(s.model.edit("Add Note", Kind::Annotations, identity));
    EXPECT_EQ(s.prompts, QStringList{"The document's owner doesn't allow adding or changing annotations."});
    EXPECT_TRUE(s.errors.isEmpty());

    // A wrong password is told once.
    s.answer = PasswordAnswer{"nope", true};
    EXPECT_FALSE(s.model.edit("Add Note", Kind::Annotations, identity));
    EXPECT_EQ(s.errors, QStringList{"That isn't the owner password."});
    // The answer's second value is true here as well, yet nothing is stored: only a password that
    // proved right gets that far.
    EXPECT_TRUE(s.store->items.empty());

    // The right one lifts the restrictions for good and is remembered.
    s.answer = PasswordAnswer{"owner", true};
    EXPECT_TRUE(s.model.edit("Add Note", Kind::Annotations, identity));
    EXPECT_FALSE(s.document->restrictions());
    ASSERT_EQ(s.store->items.size(), 1u);
    EXPECT_TRUE(s.store->items.begin()->first.startsWith("owner "));
    EXPECT_EQ(s.store->items.begin()->second, "owner");
    // Prompts from the earlier attempts are still in the list, so the next edit is judged by
    // whether the count grows.
    const int promptsSoFar = s.prompts.size();
    EXPECT_TRUE(s.model.edit("Change Content", Kind::Content, identity));
    EXPECT_EQ(s.prompts.size(), promptsSoFar);
    ASSERT_TRUE(fixtures::landEdits());
    // Three edits were accepted: Rotate Clockwise, the last Add Note and Change Content. The two
    // refused Add Note attempts leave no step behind.
    EXPECT_EQ(s.undo.count(), 3);
    EXPECT_EQ(s.errors, QStringList{"That isn't the owner password."});
}
