/*
 * Exercises the flatten dialog: when its button is enabled for each scope, how a flatten is
 * undone, and what is left after the engine fails. Each test first fixes the stored scope, then
 * opens a FlattenSheet on a Session's model and waits in read() before it relies on the button.
 * The document changes only after the click, so fixtures::landEdits() has to run before the
 * outcome is checked.
 */
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "tools/ToolsModel.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/tool_fixtures.hpp"
#include "tools/FlattenSheet.hpp"
#include "tools/ToolsEngine.hpp"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using fixtures::Session;

// Sets the remembered scope for a test. Given an invalid QVariant, the sheet is expected to open
// on form fields.
struct StoredChoice : fixtures::StoredSetting {
    explicit StoredChoice(const QVariant& value) : StoredSetting("flattenEverything", value) {}
};

const QRectF kBox(100, 100, 50, 50);

// Once the version shown has been read for what there is to flatten.
bool read(Session& s) {
    // The reading arrives later, so this keeps the event loop running for up to ten seconds. Until
    // it returns true, a disabled button may only mean that the answer isn't there yet.
    return QTest::qWaitFor([&] { return s.model.feature<ToolsModel>().flattenable().has_value(); }, 10000);
}

}  // namespace

TEST(FlattenSheet, EnabledWhenTheScopeHasSomethingToFlatten) {
    StoredChoice stored{QVariant()};
    const QByteArray page = fixtures::makePdf(2);
    // The two flags say whether the button is enabled under each scope. A note counts only under
    // everything, links and pop-ups under neither, yet an annotation without a subtype still
    // counts.
    struct Case {
        const char* what;
        QByteArray pdf;
        bool fields, everything;
    } cases[] = {
        {"form fields", fixtures::makeFilledForm(), true, true},
        {"nothing", page, false, false},
        {"links and pop-ups only",
         fixtures::addRawAnnotation(fixtures::addLink(page, 0, kBox, 1), 1, kBox, "<< /Type /Annot /Subtype /Popup >>"),
         false, false},
        {"a note", fixtures::add(page, 1, fixtures::note({200, 200})), false, true},
        {"an annotation without a subtype", fixtures::addRawAnnotation(page, 0, kBox, "<< /Type /Annot >>"), false, true},
    };
    for (const Case& c : cases) {
        Session s(c.pdf);
        FlattenSheet sheet(&s.model);
        ASSERT_TRUE(read(s)) << c.what;
        EXPECT_TRUE(sheet.formFieldsButton()->isChecked()) << c.what;
        EXPECT_EQ(sheet.flattenButton()->isEnabled(), c.fields) << c.what;
        sheet.everythingButton()->click();
        EXPECT_EQ(sheet.flattenButton()->isEnabled(), c.everything) << c.what;
        EXPECT_EQ(sheet.scopeExplanation()->text(),
                  "Filled-in fields, notes, highlights, drawings, stamps and signatures. Links still work.");
        // A chosen scope can outlive its sheet, and the next case expects to open on form fields.
        sheet.formFieldsButton()->click();
    }
}

TEST(FlattenSheet, FlattensAsOneUndoStepAndRemembersTheChoice) {
    StoredChoice stored{QVariant()};
    QString id;
    Session s(fixtures::add(fixtures::makeFilledForm(), 0, fixtures::note({300, 300}), &id));
    ASSERT_FALSE(s.model.feature<FormsModel>().formFields().empty());
    // Flattening takes the note away as an annotation, so a selection pointing at it must not
    // survive.
    s.model.setSelectedAnnotation(AnnotationRef{0, id});
    const QByteArray before = s.document->data();
    {
        FlattenSheet sheet(&s.model);
        ASSERT_TRUE(read(s));
        sheet.everythingButton()->click();
        fixtures::landEdits();
        sheet.flattenButton()->click();
        fixtures::landEdits();
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(s.model.feature<FormsModel>().formFields().empty());
    // The flatten made a new version, which has to be read again before flattenable() is
    // dereferenced.
    ASSERT_TRUE(read(s));
    EXPECT_FALSE(s.model.feature<ToolsModel>().flattenable()->annotations);
    EXPECT_FALSE(s.model.selectedAnnotation());
    EXPECT_EQ(s.undo.undoText(), "Flatten");
    s.undo.undo();
    fixtures::landEdits();
    // One undo brings back the exact bytes, fields included, so nothing else was put on the stack
    // in between.
    EXPECT_EQ(s.document->data(), before);
    EXPECT_FALSE(s.model.feature<FormsModel>().formFields().empty());

    FlattenSheet again(&s.model);
    EXPECT_TRUE(again.everythingButton()->isChecked());
}

TEST(FlattenSheet, AFailedFlattenStillClosesAndDeselects) {
    StoredChoice stored{false};
    QString id;
    Session s(fixtures::add(fixtures::makeFilledForm(), 0, fixtures::note({300, 300}), &id));
    CoreBridge::toolsEngine().flatten = [](const QByteArray&, bool) -> QByteArray { throw fixtures::EngineFailure(); };
    s.model.setSelectedAnnotation(AnnotationRef{0, id});
    const QByteArray before = s.document->data();
    FlattenSheet sheet(&s.model);
    ASSERT_TRUE(read(s));
    sheet.flattenButton()->click();
    fixtures::landEdits();
    // The failure is reported through the session's errors, not by keeping the sheet open.
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(s.document->data(), before);
    EXPECT_FALSE(s.model.selectedAnnotation());
    ASSERT_EQ(s.errors.size(), 1);
    EXPECT_TRUE(s.errors[0].startsWith("Flatten didn't work. ")) << s.errors[0].toStdString();
}
