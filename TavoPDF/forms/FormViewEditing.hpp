#pragma once
// The PDF view's form side: form design mode (selecting, moving, resizing and
// drawing fields with the pointer, nudging and deleting with keys, the outlines,
// names, tab badges and handles it draws) and filling in outside it (clicks on
// widgets, the in-place field editor with Tab order, choice menus, the tints of
// fillable widgets and the selected rows of multi-select lists). It is one of the
// view's interactions, ahead of the annotation tools: design mode takes all of the
// pointer, and a press on a field is the field's before any tool sees it.
#include "annotate/AnnotationDrag.hpp"
#include "display/PageInteraction.hpp"
#include "forms/FieldEditor.hpp"
#include "forms/FormFields.hpp"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <optional>
#include <utility>
#include <vector>

class QMenu;
class QMouseEvent;
class QKeyEvent;
class DocumentViewModel;
class FormsModel;
class QPainter;
class TavoPDFView;

// A pointer drag in form design mode: moving or resizing a widget (`ref`), or
// drawing a new field (`creating`).
struct FieldDrag {
    int pageIndex = 0;
    std::optional<FieldRef> ref;
    std::optional<FormTool> creating;
    std::optional<AnnotationDrag::Handle> handle;
    QPointF start;     // page space
    QRectF original;   // page space
    QRectF current;    // page space; may have a negative size while resizing
    bool square = false;

    // An edge moved by more than half a point.
    bool changed() const;
};

class FormViewEditing : public QObject, public PageInteraction {
    Q_OBJECT
public:
    // Installs itself on the view, which owns it; to come ahead of the annotation
    // tools it is installed before them.
    FormViewEditing(TavoPDFView* view, DocumentViewModel* model);
    ~FormViewEditing() override;
    // The one installed on a view.
    static FormViewEditing* of(const TavoPDFView* view);

    // The page view's input and drawing.
    bool mousePress(QMouseEvent* event) override;
    bool mouseMove(QMouseEvent* event) override;
    bool mouseRelease(QMouseEvent* event) override;
    bool keyPress(QKeyEvent* event) override;
    // Picks a form tool in design mode.
    bool toolKey(QChar key) override;
    void paint(QPainter& painter) override;
    void refresh() override;
    // An open field editor follows the pages.
    void pagesMoved() override;
    void finishFieldEditing(bool cancel) override;
    using PageInteraction::finishEditing;

    // Design mode.
    const std::optional<FieldDrag>& fieldDrag() const { return drag_; }
    void mouseDown(const QPointF& viewPoint);
    void mouseDragged(const QPointF& viewPoint, QMouseEvent* event);
    void mouseUp();
    bool keyDown(QKeyEvent* event);
    // Over a field or a handle of the selected one, for the cursor: false while a
    // new version's fields are being read.
    bool isOnField(const QPointF& viewPoint) const;
    // The cursor over the page in design mode.
    void updateDesignCursor(const QPointF& viewPoint);
    std::optional<QRectF> fieldRect(const FieldRef& ref) const;      // page space
    std::optional<QRectF> fieldViewRect(const FieldRef& ref) const;  // viewport
    std::vector<std::pair<AnnotationDrag::Handle, QRectF>> fieldHandles(const FieldRef& ref) const;
    // Where the tab badge of a widget at viewport rectangle r goes, for a number
    // text of that width.
    static QRectF tabBadgeRect(const QRectF& r, double textWidth);

    // Filling in.
    FieldEditor* fieldEditor() const { return editor_; }
    bool handleFormClick(const QPointF& viewPoint);
    void beginEditing(const FormFieldInfo& field, const FormFieldInfo::Widget& widget);
    // Closes the editor, committing its text unless cancelled; Tab and Backtab then
    // open the next or previous text field.
    void finishEditing(FieldEditor::Movement movement, bool cancel = false);
    bool beginTabEditing(bool backwards);
    // The menu of a choice field's options (and "Other…" for an editable one).
    QMenu* choiceMenu(const FormFieldInfo& field, const FormFieldInfo::Widget& widget);
    void showChoices(const FormFieldInfo& field, const FormFieldInfo::Widget& widget);
    void chooseOption(const FormFieldInfo& field, const QString& option);

    // A field name of the design layer, in viewport coordinates.
    struct DesignLabel {
        QRectF rect;
        QString text;
    };
    // The names drawn above the widgets: the selected and the hovered widget's in
    // full; any other only where it fits its widget's width (cut with "…") without
    // covering another widget, tab number or name.
    std::vector<DesignLabel> designLabels() const;
    const std::optional<FieldRef>& hoveredField() const { return hovered_; }

    void drawFormDesign(QPainter& p) const;
    void drawFieldHighlights(QPainter& p) const;
    void drawListSelections(QPainter& p) const;

protected:
    // Follows the pointer over the viewport: the widget under it shows its name.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A widget the design layer draws: in sight and not being dragged.
    struct ShownWidget {
        FieldRef ref;
        QRectF rect, badge;  // viewport
        QString number;      // its place in the tab order, from 1
        bool radio;
        bool named;  // a radio group is named once, at its first button
    };
    std::vector<ShownWidget> shownWidgets() const;
    void moveToNext(const QString& name, bool backwards);
    void placeEditor();
    bool onPage(qint64 page) const;
    bool designing() const;
    // The cursor and the drawing follow a changed form state.
    void followState();

    TavoPDFView* view_;
    QPointer<FormsModel> model_;
    // Where the document's changes stood when the open editor opened.
    quint64 editorOpenedAfter_ = 0;
    std::optional<FieldDrag> drag_;
    std::optional<FieldRef> hovered_;
    QPointer<FieldEditor> editor_;
};
