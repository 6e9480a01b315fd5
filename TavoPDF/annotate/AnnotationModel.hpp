#pragma once
// The annotation tools' state and operations of a document window: the tools'
// colours, widths and text style, creating annotations, changing, copying and
// deleting them, the group selection's edits, pen drawing and the eraser. The tool
// and the selection are the window's shared state (DocumentViewModel); every change
// runs through its edit pipeline. The page view's interaction answers the signals
// that reach widgets (hiding annotations, restyling the open text box).
#include "annotate/AnnotationTools.hpp"
#include "annotate/Eraser.hpp"
#include "annotate/PenDrawing.hpp"
#include "session/DocumentViewModel.hpp"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QMimeData;

class AnnotationModel : public FeatureModel {
    Q_OBJECT
public:
    explicit AnnotationModel(DocumentViewModel& session);
    ~AnnotationModel() override;

    // -- Tools and their settings (annotate/AnnotationCreation.cpp).
    // The toolbar's, menu's and tool keys' way to pick a tool.
    void chooseTool(AnnotationTool tool);
    const std::map<AnnotationTool, AnnotationColor>& toolColors() const { return toolColors_; }
    void setToolColor(AnnotationTool tool, AnnotationColor color);
    // The current tool's colour (red when it has none).
    AnnotationColor currentColor() const;
    void setCurrentColor(AnnotationColor color);
    const std::map<AnnotationTool, double>& toolLineWidths() const { return toolLineWidths_; }
    void setToolLineWidth(AnnotationTool tool, double width);
    TextBoxFont textFont() const { return textFont_; }
    double textSize() const { return textSize_; }
    void setTextStyle(TextBoxFont font, double size);
    // The open in-place text editor's style; none while none is open.
    const std::optional<TextStyle>& editorTextStyle() const { return editorTextStyle_; }
    void setEditorTextStyle(const std::optional<TextStyle>& style);
    // Asks for a note's text (title, initial text); none when cancelled.
    std::function<std::optional<QString>(const QString& title, const QString& initial)> askForNoteText;
    // Marks up the page view's selected text; false when none is selected. The page
    // view's interaction installs it.
    std::function<bool(AnnotationSpec::Markup kind)> markupSelectedText;

    // -- The group selection's edits (annotate/GroupSelection.cpp).
    // The annotations a marquee over the page rectangle takes, in page order.
    std::vector<AnnotationRef> annotationsIn(const QRectF& rect, int page) const;
    std::optional<QRectF> groupBounds() const;
    bool moveGroup(const QSizeF& offset);
    bool recolorGroup(AnnotationColor color);
    void deleteGroup();

    // -- Creating annotations (annotate/AnnotationCreation.cpp).
    // Lines of selected text, by page in selection order: page index and line rectangles.
    using MarkupPages = std::vector<std::pair<int, std::vector<QRectF>>>;
    // One markup per page as one undo step named after the tool; the last one is
    // selected. False when no page keeps a line, so nothing was tried.
    bool addMarkup(AnnotationSpec::Markup kind, const MarkupPages& pages);
    // One new annotation in the current colour as one undo step; it becomes the selection.
    bool addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec);
    // `landed` runs once the change has landed (the annotation selected when it was made).
    bool addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec,
                       const CoreBridge::RgbColor& color, double opacity, DocumentViewModel::Landed landed = {});

    // -- Changing annotations (annotate/AnnotationEditing.cpp).
    // The annotation the PDF view shows for a reference.
    std::optional<PageAnnotation> annotation(const AnnotationRef& ref) const;
    struct Editability {
        bool movable = false;
        bool resizable = false;
        bool keepsAspect = false;
    };
    Editability editability(const AnnotationRef& ref) const;
    bool canRotate(const AnnotationRef& ref) const;
    double rotationAngle(const AnnotationRef& ref) const;
    double opacity(const AnnotationRef& ref) const;
    bool moveAnnotation(const AnnotationRef& ref, const QRectF& rect, bool resized);
    bool rotate(const AnnotationRef& ref, double degrees, const QString& actionName);
    bool setOpacity(const AnnotationRef& ref, double opacity);
    bool recolor(const AnnotationRef& ref, AnnotationColor color);
    void editNote(const AnnotationRef& ref);
    bool setNote(const AnnotationRef& ref, const QString& text);
    // Rewrites a text box keeping its top-left corner; blank text deletes it.
    bool editTextBox(const AnnotationRef& ref, const QString& text, const std::optional<TextStyle>& style);
    // The given annotation (else the selected one) under the given name (else its removal title).
    void deleteSelectedAnnotation(const std::optional<AnnotationRef>& ref = std::nullopt,
                                  const std::optional<QString>& actionName = std::nullopt);
    bool deleteAnnotations(const std::vector<AnnotationRef>& refs, const QString& actionName);
    // What the toolbar shows and enables: the selection's values, else the tool's.
    QColor shownColor() const;
    bool colorMenuEnabled() const;
    void chooseColor(AnnotationColor color);
    double shownLineWidth() const;
    bool lineWidthMenuEnabled() const;
    void chooseLineWidth(double width);
    TextStyle shownTextStyle() const;
    bool textMenuEnabled() const;
    void chooseTextStyle(std::optional<TextBoxFont> font, std::optional<double> size);
    // Copy and paste of annotations through the clipboard's own type.
    static const QString annotationMimeType;
    bool canCopyAnnotation() const;
    bool canPasteAnnotation(const QMimeData* clipboard) const;
    bool copyAnnotation(QMimeData* clipboard);
    void pasteAnnotation(const QMimeData* clipboard, std::optional<int> page = std::nullopt);

    // -- Pen and eraser (annotate/PenDrawing.cpp, annotate/Eraser.cpp).
    const std::optional<InkDraft>& inkDraft() const { return inkDraft_; }
    // Drafts being written: still drawn until their change lands.
    const std::vector<InkDraft>& inkWriting() const { return inkWriting_; }
    const std::optional<LastInk>& lastInk() const { return lastInk_; }
    void addPenStroke(const std::vector<QPointF>& points, int page);
    // Writes the pending strokes as one "Draw" step; they stay pending when that fails
    // (unless newer strokes were begun meanwhile). `then` runs once every change
    // asked for so far, the strokes' included, has landed.
    void finishInk(std::function<void()> then = {});
    // Stops the pause timer that writes the pending strokes.
    void stopInkTimer();
    bool inkTimerActive() const { return inkTimer_.isActive(); }
    static QRectF box(const std::vector<QPointF>& points);
    const EraserSettings& eraser() const { return eraser_; }
    void setEraser(const EraserSettings& settings);
    const std::optional<EraseSession>& erasing() const { return erasing_; }
    void beginErasing(const QPointF& at, int page, double scale);
    void eraseAlong(const QPointF& to);
    void finishErasing();
    // Drops the erase drag without writing and shows what it hid.
    void cancelErasing();

signals:
    void settingsChanged();  // colours, widths, text style, eraser
    void inkChanged();       // the pen draft or the erase drag
    // The page view hides an annotation while the eraser drag redraws it, and shows it again.
    void annotationHidden(int page, const QString& name, bool hide);
    // The open text box takes the style chosen in the toolbar.
    void editorRestyled(const TextStyle& style);

private:
    friend class PenStrokeCommand;
    // What the tool left behind: the erase drag, the pen's draft.
    void toolLeft(AnnotationTool from);
    // Pen strokes as undo steps (annotate/PenDrawing.cpp).
    void undoPenStroke();
    void redoPenStroke(const std::vector<QPointF>& stroke);
    void removePenStrokeSteps(int draft);
    // Drafts still drawn by the view follow their pages to a new version.
    void followPages();
    void commitInkDraft(const InkDraft& draft, std::function<void()> then);
    void inkLanded(const InkDraft& draft, const std::optional<AnnotationRef>& written, const std::function<void()>& then);
    // One change of one annotation, found on its page wherever the changes before it
    // leave that page; the annotation is selected once it has landed.
    bool changeAnnotation(const QString& actionName, const AnnotationRef& ref, CoreBridge::AnnotationChange change);
    void showHidden(const std::vector<QString>& names, int page);

    std::map<AnnotationTool, AnnotationColor> toolColors_;
    std::map<AnnotationTool, double> toolLineWidths_;
    TextBoxFont textFont_ = TextBoxFont::helvetica;
    double textSize_ = 12;
    std::optional<TextStyle> editorTextStyle_;
    std::optional<InkDraft> inkDraft_;
    std::optional<LastInk> lastInk_;
    QTimer inkTimer_;
    std::vector<InkDraft> inkWriting_;
    int inkDrafts_ = 0;  // the serial of the last draft begun
    std::optional<EraseSession> erasing_;
    EraserSettings eraser_;
};
