// Number fields take only the numbers that will be used, and say why they refuse.
#include "compose/BatchWindow.hpp"
#include "marking/HeaderFooterSheet.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "tools/SplitSheet.hpp"
#include "ui/NumberField.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Types each case into the emptied field: what it shows is what is used, and a
// refused key is explained. A refused paste changes nothing.
void checkBatesStart(NumberField* field, const std::function<qint64()>& used) {
    QStringList said;
    QObject::connect(field, &NumberField::refused, field, [&](const QString& reason) { said << reason; });
    const struct {
        const char* typed;
        QString shown;
        bool refused;
    } cases[] = {
        {"9999999999", "999999999", true},  // one digit past the last number the engine takes
        {"4294967295", "4294967295", false},
        {"-1", "1", true},
        {"abc", "", true},
        {"12a3", "123", true},
        {"0", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // The field is emptied before the log, so nothing the clearing may report counts against
        // the case. The value in use is read after clearing, because "abc" leaves the field empty
        // and that value must then stay as it was.
        field->clear();
        said.clear();
        const qint64 before = used();
        // Keys are judged one by one, so a refused key drops out and the rest stay: "12a3" becomes
        // "123". The tenth 9 would pass 4294967295, so nine remain.
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(field->text(), c.shown);
        EXPECT_EQ(used(), c.shown.isEmpty() ? before : c.shown.toLongLong());
        EXPECT_EQ(!said.isEmpty(), c.refused);
        for (const QString& reason : said) EXPECT_EQ(reason, "Whole numbers from 0 to 4294967295.");
    }
    QApplication::clipboard()->setText("-7");
    field->selectAll();
    field->paste();
    // The last case left "0" in the field. A paste is refused whole, so "-7" does not leave a 7
    // behind as typing it would.
    EXPECT_EQ(field->text(), "0");
    EXPECT_EQ(used(), 0);
}

TEST(NumberFields, BatesStartAtShowsWhatItUsesAndSaysWhyItRefuses) {
    fixtures::Session s(fixtures::makePdf(2));
    {
        SCOPED_TRACE("Header & Footer");
        HeaderFooterSheet sheet(&s.model);
        checkBatesStart(sheet.startField(), [&] { return sheet.design().batesStart; });
    }
    {
        SCOPED_TRACE("Batch");
        BatchView view({});
        view.setAction(BatchAction::bates);
        // The batch window's field is reached by its object name, so renaming that object breaks
        // this lookup.
        auto* field = view.findChild<NumberField*>("batesStart");
        ASSERT_NE(field, nullptr);
        checkBatesStart(field, [&] { return view.bates().batesStart; });
    }
}

TEST(NumberFields, SplitSaysItsRangeWhenItRefusesANumber) {
    fixtures::Session s(fixtures::makePdf(12));
    SplitSheet sheet(&s.model);
    QSpinBox* box = sheet.stepper();
    auto* line = box->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClicks(line, "13");
    // The 1 is accepted, but a 3 after it would make 13, more than the document's 12 pages. The
    // field keeps 1, and the refusal property holds the reason.
    EXPECT_EQ(sheet.pagesPerPart(), 1);
    EXPECT_EQ(box->property("refusal").toString(), "Whole numbers from 1 to 12.");
}

}  // namespace
