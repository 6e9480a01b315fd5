#pragma once
// The annotation tools as the page view's interaction: drawing gestures, the marquee,
// group drags, moving, resizing and turning the selected annotation, in-place text
// boxes, the tool keys, the context menu and the edit commands, driven by the window
// model's tool and selection. It draws through its overlay and leaves the pointer
// and keys to the form design mode. Coordinates called "view" are viewport
// coordinates (y down); page points are page space (y up).
#include "annotate/AnnotationDrag.hpp"
#include "annotate/AnnotationTools.hpp"
#include "display/PageInteraction.hpp"

#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AnnotationModel;
class AnnotationOverlay;
class DocumentViewModel;
class LibraryModel;
class QMenu;
class QPainter;
class TavoPDFView;
class TextBoxEditor;

class AnnotationInteraction : public QObject, public PageInteraction {
    Q_OBJECT
public:
    // Installs itself on the view, which owns it, and follows the model's state. It goes
    // before the view is taken apart; deleted earlier, it leaves the view.
    AnnotationInteraction(TavoPDFView* view, DocumentViewModel* model);
    ~AnnotationInteraction() override;
    // The one installed on a view, or none.
    static AnnotationInteraction* of(const TavoPDFView* view);

    TavoPDFView* view() const { return view_; }
    DocumentViewModel* model() const;
    // The model's annotation feature; only while the model lives.
    AnnotationModel& annotations() const;
    LibraryModel& libraryModel() const;
    AnnotationOverlay* overlay() const { return overlay_.get(); }
    // The annotation's rectangle in view coordinates, or none.
    std::optional<QRectF> viewBounds(const AnnotationRef& ref) const;
    // The annotation under a view point, topmost first; none over nothing or an unnamed one.
    std::optional<AnnotationRef> annotationHit(const QPointF& viewPoint) const;
    // Marks the selected text up with the markup; false when no text is selected.
    bool markupSelection(AnnotationSpec::Markup kind);
    // The cursor and overlay follow a changed state (the forms feature's too).
    void followState();

    // A drawing gesture, a marquee and a group drag in progress (PointerHandling.cpp).
    struct Gesture {
        int page = 0;
        std::vector<QPointF> points;  // page space, at least one
        AnnotationTool tool = AnnotationTool::select;  // for a shape waiting to land
    };
    struct Marquee {
        int page = 0;
        QPointF start, end;  // page space
    };
    struct GroupDrag {
        int page = 0;
        QPointF start;  // page space
        QSizeF offset;  // page points
    };
    const std::optional<Gesture>& gesture() const { return gesture_; }
    // A shape drawn and asked for, shown until its change lands.
    const std::optional<Gesture>& landingShape() const { return landing_; }
    const std::optional<Marquee>& marquee() const { return marquee_; }
    const std::optional<GroupDrag>& groupDrag() const { return groupDrag_; }
    // Where a pending stamp or signature lands for a gesture from `from` to `to` (page space).
    QRectF stampRect(const QPointF& from, const QPointF& to) const;
    QRectF signatureRect(const QPointF& from, const QPointF& to) const;

    // Moving, resizing, rotating and nudging (AnnotationDrag.cpp).
    // The resize handles with their squares in view coordinates, corners first.
    std::vector<std::pair<AnnotationDrag::Handle, QRectF>> handles(const AnnotationRef& ref) const;
    // The rotation knob's circle in view coordinates, for an annotation that turns.
    std::optional<QRectF> knob(const AnnotationRef& ref) const;
    const std::optional<AnnotationDrag>& editDrag() const { return editDrag_; }
    void beginAnnotationDrag(const AnnotationRef& ref, const std::optional<AnnotationDrag::Handle>& handle,
                             const QPointF& viewPoint);
    void beginRotation(const AnnotationRef& ref, const QPointF& viewPoint);
    void continueAnnotationDrag(const QPointF& viewPoint, bool shift);
    void endAnnotationDrag();
    bool nudgeSelectedAnnotation(int key, bool shift);
    bool rotateSelectedPicture(int key, bool shift);

    // In-place text boxes (TextBoxEditor.cpp).
    TextBoxEditor* textBoxEditor() const;
    void beginTextBox(const QPointF& topLeft, int page);
    void beginTextBox(const AnnotationRef& editing);
    void restyleTextBoxEditor(const TextStyle& style);
    // Commits the open editor's text (unless cancelled); nothing without one.
    void endTextBoxEditing();
    // Ends the open editor dropping what was typed.
    void cancelTextBoxEditing();

    // Takes the annotation commands out of a context menu, tidying separators.
    static void removeAnnotationEditing(QMenu* menu);

    // The page view's input (PointerHandling.cpp, AnnotationView.cpp, ContextMenu.cpp).
    bool mousePress(QMouseEvent* event) override;
    bool mouseMove(QMouseEvent* event) override;
    bool mouseRelease(QMouseEvent* event) override;
    bool mouseDoubleClick(QMouseEvent* event) override;
    bool keyPress(QKeyEvent* event) override;
    // The one-letter tool keys, outside form design.
    bool toolKey(QChar key) override;
    QMenu* contextMenuAt(const QPoint& viewPoint) override;
    // The overlay and an open text box follow the pages when they scroll or zoom.
    void pagesMoved() override;
    void refresh() override;
    // The annotations' feedback; none in form design mode.
    void paint(QPainter& painter) override;
    void finishEditing(bool cancel) override;
    bool canCut() const override;
    bool canCopy() const override;
    bool canPaste() const override;
    bool copy() override;
    void cut() override;
    void paste() override;
    // The selected annotation, else the group.
    void deleteSelection() override;

private:
    void observeModel();
    // Form design mode: the pointer, keys and drawing are the forms feature's.
    bool designingForm() const;
    // False: the press goes on to the view's text selection and links.
    bool selectToolPress(const QPointF& point, QMouseEvent* event);
    void addNoteAt(const QPointF& point);
    void finish(const Gesture& gesture);
    // Shows the gesture as the landing shape; what is returned takes it away.
    std::function<void(bool applied)> showUntilLanded(const Gesture& gesture);
    void applyMarkupToSelection();
    void cancelGestures();
    void updateCursor(const QPointF& viewPoint);
    void fitTextBoxEditor(TextBoxEditor* editor);
    void startTextBoxEditor(TextBoxEditor* editor, const QString& text, const QColor& color);

    TavoPDFView* view_;
    QPointer<DocumentViewModel> model_;
    std::unique_ptr<AnnotationOverlay> overlay_;
    std::vector<QMetaObject::Connection> subscriptions_;
    std::optional<Gesture> gesture_;
    std::optional<Gesture> landing_;
    quint64 landings_ = 0;
    std::optional<Marquee> marquee_;
    std::optional<GroupDrag> groupDrag_;
    std::optional<AnnotationDrag> editDrag_;
    QPointer<TextBoxEditor> textBoxEditor_;
    // Where the document's changes stood when the open text box was begun.
    quint64 textBoxOpenedAfter_ = 0;
};
