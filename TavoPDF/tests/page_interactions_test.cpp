// The page view's interactions (the form side ahead of the annotation tools) go
// before the view they serve is taken apart.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "forms/FieldEditor.hpp"
#include "forms/FormViewEditing.hpp"
#include "forms/FormsModel.hpp"
#include "session/DocumentViewModel.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "support/annotation_fixtures.hpp"
#include "support/app_fixtures.hpp"
#include "support/form_fixtures.hpp"
#include "support/shell_fixtures.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <map>

namespace {

using Kind = FormFieldInfo::Kind;

// Records, as each watched object goes, whether the view it served was still a
// whole page view then: once the view's own destructor has run, it no longer is.
struct TeardownProbe {
    const QObject* view;
    std::map<QString, bool> goneWhileWhole;
    QObject context;  // no report reaches a probe that has gone

    explicit TeardownProbe(const QObject* watchedView) : view(watchedView) {}

    void watch(QObject* object, const QString& name) {
        ASSERT_TRUE(object) << name.toStdString();
        QObject::connect(object, &QObject::destroyed, &context,
                         [this, name] { goneWhileWhole[name] = qobject_cast<const TavoPDFView*>(view) != nullptr; });
    }
    void watchInteractions(TavoPDFView* pages) {
        watch(AnnotationInteraction::of(pages), "annotation interaction");
        watch(FormViewEditing::of(pages), "form interaction");
        watch(pages->overlay(), "overlay");
    }
    void expectAllGoneWhileWhole(const std::vector<QString>& names) const {
        for (const QString& name : names) {
            const auto found = goneWhileWhole.find(name);
            ASSERT_NE(found, goneWhileWhole.end()) << name.toStdString() << " never went";
            EXPECT_TRUE(found->second) << name.toStdString() << " went after the view's destructor";
        }
    }
};

// The fields come before the window, which reads them as it opens.
struct Fields {
    std::vector<FormFieldInfo> fields{fixtures::field("name", Kind::text, {{0, {100, 600, 160, 22}, 0}})};
    fixtures::FieldCalls calls;
};
struct FormWindow : Fields, fixtures::EditingWindow {
    FormWindow()
        : EditingWindow(fixtures::makePdf(1), QSize(700, 900),
                        [this](fixtures::Session& s) { fixtures::fakeFields(s, &fields, calls); }) {}
};

}  // namespace

TEST(PageInteractions, TheyAndTheirEditorsGoBeforeTheViewIsTakenApart) {
    // An editor of each side open in turn: each is the view's child, yet must not outlive
    // the interaction that placed it.
    enum class Open { fieldEditor, textBox };
    for (Open open : {Open::fieldEditor, Open::textBox}) {
        SCOPED_TRACE(open == Open::fieldEditor ? "field editor" : "text box");
        FormWindow w;
        TeardownProbe probe(w.view);
        probe.watchInteractions(w.view);
        QString editor;
        if (open == Open::fieldEditor) {
            w.drag(0, {{150, 610}});
            FieldEditor* fieldEditor = FormViewEditing::of(w.view)->fieldEditor();
            ASSERT_TRUE(fieldEditor);
            editor = "field editor";
            probe.watch(fieldEditor, editor);
        } else {
            w.tools().beginTextBox(QPointF(100, 300), 0);
            ASSERT_TRUE(w.tools().textBoxEditor());
            editor = "text box";
            probe.watch(w.tools().textBoxEditor(), editor);
        }
        delete w.view;
        probe.expectAllGoneWhileWhole({"annotation interaction", "form interaction", "overlay", editor});
        // The model no longer takes the gone view for its viewport.
        EXPECT_EQ(w.model().viewport(), nullptr);
    }
}

TEST(PageInteractions, OneDeletedEarlyLeavesTheView) {
    FormWindow w;
    delete FormViewEditing::of(w.view);
    ASSERT_EQ(w.view->interactions().size(), 1u);
    // The press on the field goes past the gone form side to the annotation tools.
    w.drag(0, {{150, 610}});
    EXPECT_FALSE(w.view->findChild<FieldEditor*>());
    delete AnnotationInteraction::of(w.view);
    EXPECT_TRUE(w.view->interactions().empty());
    w.drag(0, {{150, 610}});
    w.key(Qt::Key_R, "r");
    w.view->update();
    QApplication::processEvents();
}

TEST(ClosingDocuments, ClosingAWindowTakesItsPagesApartInOrder) {
    ShellFixture shell;
    DocumentView* view = showInNewWindow(fixtures::makePdf(2), 900, 700);
    ASSERT_TRUE(view);
    TavoPDFView* pages = view->pageView();
    TeardownProbe probe(pages);
    probe.watchInteractions(pages);
    AnnotationInteraction::of(pages)->beginTextBox(QPointF(100, 300), 0);
    probe.watch(AnnotationInteraction::of(pages)->textBoxEditor(), "text box");
    auto* window = qobject_cast<DocumentWindow*>(view->window());
    ASSERT_TRUE(window->closeView(view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    probe.expectAllGoneWhileWhole({"annotation interaction", "form interaction", "overlay", "text box"});
}
