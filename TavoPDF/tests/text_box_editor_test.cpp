// The in-place text-box editor: its frame stands clear of the text, and the text
// keeps the place it will have in the finished box.
#include "annotate/AnnotationInteraction.hpp"
#include "annotate/AnnotationModel.hpp"
#include "annotate/TextBoxEditor.hpp"
#include "display/TavoPDFView.hpp"
#include "session/DocumentViewModel.hpp"
#include "support/annotation_fixtures.hpp"

#include <QTest>

#include <gtest/gtest.h>

TEST(TextBoxEditor, TheFrameStandsClearOfTheTextWhichStaysAtTheBoxCorner) {
    fixtures::EditingWindow w(fixtures::makePdf(1));
    w.model().feature<AnnotationModel>().chooseTool(AnnotationTool::text);
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        w.view->setScaleFactor(zoom);
        w.tools().beginTextBox(QPointF(100, 600), 0);
        TextBoxEditor* editor = w.tools().textBoxEditor();
        ASSERT_TRUE(editor);
        editor->setPlainText(QStringLiteral("Hello there"));
        QApplication::processEvents();
        const QRect frame = editor->geometry();
        const QRect text(editor->viewport()->mapTo(w.view->viewport(), QPoint(0, 0)), editor->viewport()->size());
        EXPECT_GE(text.left() - frame.left(), 4);
        EXPECT_GE(text.top() - frame.top(), 4);
        EXPECT_GE(frame.right() - text.right(), 4);
        EXPECT_GE(frame.bottom() - text.bottom(), 4);
        // The text area starts where the box's corner is shown.
        const QPointF corner = w.at(0, QPointF(100, 600));
        EXPECT_NEAR(text.left(), corner.x(), 1.01);
        EXPECT_NEAR(text.top(), corner.y(), 1.01);
        w.tools().cancelTextBoxEditing();
    }
}
