// The form layer of the PDF view. Design mode on a dense form: names only where
// they fit, the hovered and selected widget's name in full, and handles that leave
// a small box in sight. Filling in: a choice menu that reads as one choice or many.
// With TAVOPDF_SCREENSHOTS set (run under Xvfb) the window and the menus are saved
// there as PNGs, and the dense form as a PDF to try by hand.
#include "display/TavoPDFView.hpp"
#include "forms/FormViewEditing.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/form_fixtures.hpp"
#include "support/shell_fixtures.hpp"
#include "window/NavigationModel.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Rows of small check boxes with long names beside rows of short text fields,
// the way tax and survey forms pack them.
QByteArray denseForm() {
    std::vector<fixtures::PlacedField> fields;
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 4; ++column)
            fields.push_back({FormTool::checkbox, 0, QRectF(72 + column * 40, 680 - row * 18, 10, 10),
                              QStringLiteral("householdMember%1Answer%2").arg(row).arg(column)});
        fields.push_back({FormTool::text, 0, QRectF(260, 678 - row * 18, 60, 14),
                          QStringLiteral("amountOnLine%1").arg(row)});
        fields.push_back({FormTool::text, 0, QRectF(330, 678 - row * 18, 180, 14), QStringLiteral("note%1").arg(row)});
    }
    return fixtures::formDocument(1, fields);
}

struct DesignWindow {
    ShellFixture shell;
    DocumentView* shown = nullptr;
    DocumentViewModel* model = nullptr;
    TavoPDFView* view = nullptr;
    FormViewEditing* editing = nullptr;
    explicit DesignWindow(const QByteArray& pdf) {
        shown = showInNewWindow(pdf, 1100, 800);
        if (!shown) return;
        model = shown->model();
        view = shown->pageView();
        editing = FormViewEditing::of(view);
        model->feature<FormsModel>().setDesigningForm(true);
    }
    ~DesignWindow() { closeAllDocumentWindows(); }
    QRectF widget(const QString& name) const {
        const auto rect = editing->fieldViewRect(FieldRef{name, 0});
        return rect ? *rect : QRectF();
    }
};

}  // namespace

TEST(FormDesignLayer, NamesOnADenseFormNeitherOverlapNorCoverOtherWidgets) {
    const QByteArray form = denseForm();
    DesignWindow w(form);
    ASSERT_TRUE(w.editing);
    ASSERT_TRUE(w.model->feature<NavigationModel>().designingForm());
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) {
        QFile out(QDir(folder).filePath(QStringLiteral("dense-form.pdf")));
        if (out.open(QIODevice::WriteOnly)) out.write(form);
    }

    std::vector<QRectF> widgets;
    for (const FormFieldInfo& field : w.model->feature<FormsModel>().formFields())
        for (size_t i = 0; i < field.widgets.size(); ++i)
            if (const auto r = w.editing->fieldViewRect(FieldRef{field.name, qint64(i)})) widgets.push_back(*r);
    ASSERT_EQ(widgets.size(), 36u);

    const auto labels = w.editing->designLabels();
    ASSERT_FALSE(labels.empty());
    for (size_t i = 0; i < labels.size(); ++i) {
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i].rect.intersects(labels[j].rect)) << labels[i].text.toStdString() << " / "
                                                                     << labels[j].text.toStdString();
        int covered = 0;
        for (const QRectF& widget : widgets) covered += widget.intersects(labels[i].rect);
        EXPECT_EQ(covered, 0) << labels[i].text.toStdString();
    }
    // The wide note fields of the top row are named in full; a long name over a
    // narrow field is cut, keeping the row number at its end.
    auto label = [&](const QString& start) -> std::optional<FormViewEditing::DesignLabel> {
        for (const auto& l : w.editing->designLabels())
            if (l.text.startsWith(start)) return l;
        return std::nullopt;
    };
    ASSERT_TRUE(label(QStringLiteral("note0")));
    EXPECT_EQ(label(QStringLiteral("note0"))->text, "note0");
    for (const auto& l : labels) {
        if (l.text.startsWith(QStringLiteral("amou")) && l.text.contains(QChar(0x2026)))
            EXPECT_TRUE(l.text.back().isDigit()) << l.text.toStdString();
    }

    // Hovering or selecting a box shows its whole name.
    const QString box = QStringLiteral("householdMember2Answer1");
    EXPECT_FALSE(label(box));
    const QPointF centre = w.widget(box).center();
    QMouseEvent move(QEvent::MouseMove, centre, w.view->viewport()->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w.view->viewport(), &move);
    ASSERT_EQ(w.editing->hoveredField(), (FieldRef{box, 0}));
    ASSERT_TRUE(label(box));
    EXPECT_EQ(label(box)->text, box);
    EXPECT_LT(label(box)->rect.bottom(), w.widget(box).top());
    w.model->feature<FormsModel>().setSelectedField(FieldRef{QStringLiteral("householdMember0Answer0"), 0});
    EXPECT_TRUE(label(QStringLiteral("householdMember0Answer0")));
    EXPECT_TRUE(label(box));

    EXPECT_TRUE(QTest::qWaitFor([&] { return w.view->isPageRendered(0); }, 5000));
    QTest::qWait(50);
    if (!folder.isEmpty()) w.shown->window()->grab().save(QDir(folder).filePath(QStringLiteral("form-dense.png")));
}

// A column of text fields named the way hierarchical form designers name them:
// every full name starts with "topmostSubform[0].Page1[0]." and the part that tells
// the fields apart is at the end.
TEST(FormDesignLayer, NamesSharingALongStartShowTheEndThatDiffers) {
    std::vector<fixtures::PlacedField> placed;
    for (int i = 1; i <= 10; ++i)
        placed.push_back(
            {FormTool::text, 0, QRectF(72, 720 - 40 * i, 110, 16), QStringLiteral("p1-t%1[0]").arg(i * 4)});
    const QByteArray form = fixtures::nestedFields(fixtures::formDocument(1, placed),
                                                   {QStringLiteral("topmostSubform[0]"), QStringLiteral("Page1[0]")});
    DesignWindow w(form);
    ASSERT_TRUE(w.editing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.model->feature<FormsModel>().formFields().size() == placed.size(); }));
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    if (!folder.isEmpty()) fixtures::writtenFile(folder, QStringLiteral("nested-names.pdf"), form);

    const auto labels = w.editing->designLabels();
    QSet<QString> shown;
    for (const fixtures::PlacedField& field : placed) {
        const QString full = QStringLiteral("topmostSubform[0].Page1[0].") + field.name;
        ASSERT_TRUE(w.editing->fieldViewRect(FieldRef{full, 0})) << full.toStdString();
        auto label =
            std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.text.endsWith(field.name); });
        ASSERT_NE(label, labels.end()) << full.toStdString();
        EXPECT_NE(label->text, full);
        shown.insert(label->text);
    }
    EXPECT_EQ(shown.size(), qsizetype(placed.size()));

    EXPECT_TRUE(QTest::qWaitFor([&] { return w.view->isPageRendered(0); }, 5000));
    QTest::qWait(50);
    if (!folder.isEmpty()) w.shown->window()->grab().save(QDir(folder).filePath(QStringLiteral("form-nested.png")));
}

TEST(FormDesignLayer, HandlesOfASmallWidgetStayOutsideIt) {
    DesignWindow w(fixtures::formDocument(1, {{FormTool::checkbox, 0, {100, 600, 10, 10}, "small"},
                                              {FormTool::text, 0, {100, 500, 200, 12}, "line"},
                                              {FormTool::text, 0, {100, 300, 200, 100}, "large"}}));
    ASSERT_TRUE(w.editing);
    struct Case {
        const char* name;
        size_t handles;
        bool outside;  // no handle reaches more than 2 points into the widget
    };
    for (const Case& c : {Case{"small", 4, true}, Case{"line", 8, false}, Case{"large", 8, false}}) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QRectF widget = w.widget(name);
        const auto handles = w.editing->fieldHandles(FieldRef{name, 0});
        ASSERT_EQ(handles.size(), c.handles);
        const QRectF inside = widget.adjusted(2.5, 2.5, -2.5, -2.5);  // all but a corner's edge
        int reaching = 0;
        for (const auto& [handle, square] : handles) {
            reaching += square.intersects(inside);
            // Every handle still covers its edge or corner, so a press there takes it.
            const double x = handle.x < 0 ? widget.left() : handle.x > 0 ? widget.right() : widget.center().x();
            const double y = handle.y < 0 ? widget.bottom() : handle.y > 0 ? widget.top() : widget.center().y();
            EXPECT_TRUE(square.contains(QPointF(x, y)));
        }
        if (c.outside) EXPECT_EQ(reaching, 0);
        else EXPECT_GT(reaching, 0);
    }
    // The line field is short: its handles sit above and below it, still centred
    // on its left and right ends.
    const QRectF line = w.widget(QStringLiteral("line"));
    for (const auto& [handle, square] : w.editing->fieldHandles(FieldRef{QStringLiteral("line"), 0})) {
        if (handle.y > 0) EXPECT_LE(square.bottom(), line.top() + 2.01);
        if (handle.y < 0) EXPECT_GE(square.top(), line.bottom() - 2.01);
        if (handle.x < 0) EXPECT_NEAR(square.center().x(), line.left(), 0.01);
    }
}

TEST(FormFillMenu, OneChoiceHasExclusiveRowsAndManyChoicesHaveBoxes) {
    using Kind = FormFieldInfo::Kind;
    FormFieldInfo drop = fixtures::field("drop", Kind::choice, {{0, {100, 700, 160, 20}, 0}});
    drop.options = {"Red", "Green", "Blue"};
    drop.value = "Green";
    drop.editable = true;
    FormFieldInfo list = fixtures::field("list", Kind::choice, {{0, {100, 500, 160, 60}, 1}});
    list.options = {"A", "B", "C"};
    list.multiSelect = true;
    list.selected = {"B", "A"};
    std::vector<FormFieldInfo> fields{drop, list};
    fixtures::FieldCalls calls;
    fixtures::EditingWindow w(fixtures::makePdf(1), QSize(700, 900),
                              [&](fixtures::Session& s) { fixtures::fakeFields(s, &fields, calls); });
    FormViewEditing* forms = FormViewEditing::of(w.view);
    ASSERT_TRUE(forms);
    const QString folder = qEnvironmentVariable("TAVOPDF_SCREENSHOTS");
    struct Case {
        const FormFieldInfo& field;
        bool exclusive;
        QString checked;
        const char* shot;
    };
    for (const Case& c : {Case{drop, true, "Green", "choice-one.png"}, Case{list, false, "A B", "choice-many.png"}}) {
        std::unique_ptr<QMenu> menu(forms->choiceMenu(c.field, c.field.widgets[0]));
        QStringList checked;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            EXPECT_TRUE(action->isCheckable());
            const bool inOneGroup = action->actionGroup() &&
                                    action->actionGroup()->exclusionPolicy() == QActionGroup::ExclusionPolicy::Exclusive;
            EXPECT_EQ(inOneGroup, c.exclusive) << action->text().toStdString();
            if (action->isChecked()) checked << action->text();
        }
        EXPECT_EQ(checked.join(QLatin1Char(' ')), c.checked);
        if (!folder.isEmpty()) {
            menu->popup(w.view->mapToGlobal(QPoint(40, 40)));
            QTest::qWait(50);
            menu->grab().save(QDir(folder).filePath(QString::fromLatin1(c.shot)));
        }
    }
}
