// Every control and every painted picture of the sheets says what it is to a
// screen reader: a name, or for painted hints and previews a name or a
// description carrying their text.
#include "compose/BatchWindow.hpp"
#include "compose/ComposeView.hpp"
#include "forms/FormBuilderView.hpp"
#include "library/StampLibrary.hpp"
#include "library/StampsPanel.hpp"
#include "library/SignaturesPanel.hpp"
#include "marking/WatermarkLibrary.hpp"
#include "marking/WatermarkSheet.hpp"
#include "tools/CompressSheet.hpp"
#include "tools/ExportSheet.hpp"
#include "tools/SplitSheet.hpp"
#include "library/NewSignatureSheet.hpp"
#include "library/SignatureLibrary.hpp"
#include "marking/HeaderFooterSheet.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/app_fixtures.hpp"
#include "support/form_fixtures.hpp"  // texts printed as texts
#include "tools/SendProtectedCopySheet.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A widget of the application's own drawing: a class of its own that lays out
// no other widgets, or a bare QWidget (a class without its own meta-object) that
// holds none and is not a scroll area's viewport; or a picture larger than an
// icon shown by a label.
bool ownDrawing(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text().isEmpty() && !label->pixmap().isNull() && label->pixmap().width() > 48;
    if (widget->size().isEmpty() || qobject_cast<const QAbstractScrollArea*>(widget)) return false;
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    if (area && area->viewport() == widget) return false;
    const char* name = widget->metaObject()->className();
    if (std::strcmp(name, "QWidget") == 0) return widget->findChildren<QWidget*>().isEmpty();
    return (name[0] != 'Q' || std::strchr(name, ':')) && !widget->layout();
}

// The shown controls and painted widgets with nothing to say: a button or a
// widget of the application's own drawing whose accessible name (and, for a
// drawing, description) is empty. Named by class and tooltip.
QStringList unnamed(QWidget* root) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(root)) continue;
        const bool button = qobject_cast<QAbstractButton*>(widget);
        // A plain holder of other widgets draws nothing of its own.
        const bool drawing = !button && ownDrawing(widget);
        if (!button && !drawing) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        if (!face) continue;
        const QString name = face->text(QAccessible::Name);
        const QString description = face->text(QAccessible::Description);
        if (name.isEmpty() && (button || description.isEmpty()))
            out << QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" in ") +
                       QString::fromLatin1(widget->parentWidget()->metaObject()->className());
    }
    return out;
}

}  // namespace

TEST(AccessibleNames, BatchRowsCarryTheirBatesRanges) {
    QTemporaryDir dir;
    BatchView view({});
    view.setAction(BatchAction::bates);
    const QString a = fixtures::writtenFile(dir.path(), QStringLiteral("a.pdf"), fixtures::makePdf(2));
    const QString b = fixtures::writtenFile(dir.path(), QStringLiteral("b.pdf"), fixtures::makePdf(3));
    view.add({a, b});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.range(1).isEmpty(); }, 5000));
    EXPECT_EQ(unnamed(&view), QStringList());
    QListWidget* list = view.findChild<QListWidget*>();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 2);
    for (int i = 0; i < 2; ++i) {
        // The row says its file and its range; its painted range label too.
        const QString said = list->item(i)->data(Qt::AccessibleTextRole).toString();
        EXPECT_TRUE(said.contains(view.range(i))) << said.toStdString();
        EXPECT_TRUE(said.startsWith(list->item(i)->text()));
    }
}

TEST(AccessibleNames, SheetsAndPanels) {
    QTemporaryDir dir;
    fixtures::Session s(fixtures::makePdf(2), QStringLiteral("/tmp/Report.pdf"));
    WatermarkLibrary watermarks(dir.filePath(QStringLiteral("Watermarks")), false);
    StampLibrary stamps(dir.filePath(QStringLiteral("Stamps")), false);
    SignatureLibrary signatures(dir.filePath(QStringLiteral("Signatures")), false);
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"new signature", [&]() -> QWidget* { return new NewSignatureSheet(&s.model, &signatures); }},
        {"send protected copy", [&]() -> QWidget* { return new SendProtectedCopySheet(&s.model); }},
        {"header and footer", [&]() -> QWidget* { return new HeaderFooterSheet(&s.model); }},
        {"watermark", [&]() -> QWidget* { return new WatermarkSheet(&s.model, &watermarks); }},
        {"compress", [&]() -> QWidget* { return new CompressSheet(&s.model); }},
        {"export", [&]() -> QWidget* { return new ExportSheet(&s.model); }},
        {"split", [&]() -> QWidget* { return new SplitSheet(&s.model); }},
        {"stamps", [&]() -> QWidget* { return new StampsPanel(s.model, stamps); }},
        {"signatures", [&]() -> QWidget* { return new SignaturesPanel(s.model, signatures); }},
        {"compose", []() -> QWidget* { return new ComposeView({}, {}, std::nullopt); }},
        {"form builder", []() -> QWidget* {
             return new FormBuilderView(FormDraft::starter(QLocale(QLocale::English, QLocale::UnitedStates)),
                                        FormBuilderPurpose::create, {});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> widget(c.make());
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        QTest::qWait(50);
        EXPECT_EQ(unnamed(widget.get()), QStringList());
    }
}
