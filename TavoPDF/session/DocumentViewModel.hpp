#pragma once
// The session of one document window: its state, the edit pipeline through which
// every change of the document passes as one undo step, the page operations and
// the document's passwords. Widgets read its state, follow its signals and call
// its operations; they keep no document state of their own.
#include "annotate/AnnotationTools.hpp"
#include "annotate/Eraser.hpp"
#include "annotate/PenDrawing.hpp"
#include "display/TavoPDFView.hpp"
#include "library/SavedSignature.hpp"
#include "library/StampDesign.hpp"
#include "session/ApplicationRecords.hpp"
#include "session/PDFFileDocument.hpp"
#include "session/PasswordStore.hpp"
#include "session/Sheets.hpp"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUndoStack>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <vector>

class QMimeData;
class QWidget;
class StampLibrary;

// A private folder (mode 0700) for temporary files, removed with everything in it
// when the object goes away.
class TemporaryFolder {
public:
    TemporaryFolder();  // throws std::runtime_error when it cannot be made
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

class DocumentViewModel;

// A feature's own state and operations, owned by the window's shared model, which
// it runs its edits through. Made on first use and destroyed before the shared
// model's own state.
class FeatureModel : public QObject {
    Q_OBJECT
public:
    explicit FeatureModel(DocumentViewModel& session);
    ~FeatureModel() override;
    DocumentViewModel& session() const { return session_; }

private:
    DocumentViewModel& session_;
};

class DocumentViewModel : public QObject {
    Q_OBJECT
public:
    enum class EditKind { Pages, Annotations, FormFilling, FormFields, Content };
    enum class PasswordKind { Open, Owner };

    // What the owner's permissions must grant for each kind, and the reason shown
    // when they do not.
    static bool allows(const PDFPermissions& permissions, EditKind kind);
    static QString refusalReason(EditKind kind);
    static QString rawValue(PasswordKind kind);
    static std::optional<PasswordKind> passwordKind(const QString& rawValue);

    explicit DocumentViewModel(QObject* parent = nullptr);
    ~DocumentViewModel() override;

    // The feature model of that type, made on first use.
    template <class Feature>
    Feature& feature() const {
        std::unique_ptr<FeatureModel>& slot = features_[std::type_index(typeid(Feature))];
        if (!slot) slot = std::make_unique<Feature>(const_cast<DocumentViewModel&>(*this));
        return static_cast<Feature&>(*slot);
    }

    // The open session models, in the order they attached.
    static QList<DocumentViewModel*> open();

    // Binds the model to its document and the window's undo stack; again with the
    // same document it only takes over the undo stack and file path.
    void attach(PDFFileDocument* document, QUndoStack* undoStack, const QString& filePath);
    PDFFileDocument* document() const { return document_; }
    QUndoStack* undoStack() const { return undoStack_; }
    const QString& filePath() const { return filePath_; }

    // The window's page view; the model follows its current page.
    void setPdfView(TavoPDFView* view);
    TavoPDFView* pdfView() const { return pdfView_; }
    void observePageChanges();

    static std::unique_ptr<TemporaryFolder> temporaryFolder();

    // State.
    int currentPageIndex() const { return currentPageIndex_; }
    int pageCount() const { return pageCount_; }
    const std::set<int>& selectedPages() const { return selectedPages_; }
    void setSelectedPages(std::set<int> pages);
    bool showSetPassword() const { return showSheet(Sheet::setPassword); }
    void setShowSetPassword(bool show) { setShowSheet(Sheet::setPassword, show); }
    bool showGoToPage() const { return showSheet(Sheet::goToPage); }
    void setShowGoToPage(bool show) { setShowSheet(Sheet::goToPage, show); }
    // Never reused within the process: identifies the model across windows.
    quint64 serial() const { return serial_; }
    // The file name without its extension, or "Untitled".
    QString displayName() const;

    // Replaceable hooks.
    std::function<void(const QString& message)> presentError;
    std::function<std::optional<PasswordAnswer>(const QString& reason)> askForOwnerPassword;
    std::function<void(const QByteArray& bytes)> openNewDocument;
    std::shared_ptr<PasswordStore> passwords;

    // The edit pipeline.
    using Operation = std::function<QByteArray(const QByteArray&)>;
    bool edit(const QString& actionName, EditKind kind, const Operation& operation);
    bool mayEdit(EditKind kind);
    bool requestOwnerAccess(const QString& reason);
    static std::optional<PasswordAnswer> ownerPasswordAlert(const QString& reason, QWidget* parent = nullptr);

    // Page operations.
    std::vector<int> targetPages() const;
    void rotatePages(bool clockwise);
    void insertBlankPage();
    void extractPages();
    void deletePages();
    void insertPages(const QString& filePath);
    void insertPages(const QStringList& filePaths, qint64 at);
    void movePages(const std::set<int>& positions, int destination);
    QList<QByteArray> splitParts(qint64 pagesPerPart);
    void goToPage(int index);
    void appendComposition(const QByteArray& composed, const QString& actionName);

    // Passwords.
    bool unlock(const QString& password, bool remember);
    bool isProtected() const;
    void setProtection(const QString& open, const QString& owner, const PDFPermissions& permissions);
    void removePassword();
    std::optional<QString> passwordAccount(PasswordKind kind) const;
    void remember(const QString& password, PasswordKind kind);
    void useRememberedPasswords();
    void updateRememberedPasswords(const std::optional<QString>& open, const std::optional<QString>& owner);

    // -- Sidebar and side panels: window/NavigationModel.hpp

    // -- Feature sheets (session/Sheets.cpp): each shows while its flag is set;
    // closing it clears the flag.
    bool showSheet(Sheet sheet) const;
    void setShowSheet(Sheet sheet, bool show);

    // -- Search: window/SearchModel.hpp


    // -- Bookmarks: window/BookmarksModel.hpp


    // -- Page actions (window/PageActions.hpp)
    // The Open dialog for the PDF to insert; none shows the desktop's.
    std::function<QString()> choosePdfToInsert;


    // -- Watermarks, headers and footers (marking/MarkingModel.hpp)
    bool showWatermark() const { return showSheet(Sheet::watermark); }
    void setShowWatermark(bool show) { setShowSheet(Sheet::watermark, show); }
    bool showHeaderFooter() const { return showSheet(Sheet::headerFooter); }
    void setShowHeaderFooter(bool show) { setShowSheet(Sheet::headerFooter, show); }

    // -- Compose (compose/)
    bool showCompose() const { return showSheet(Sheet::compose); }
    void setShowCompose(bool show) { setShowSheet(Sheet::compose, show); }

    // Annotation tools and their settings (annotate/AnnotationCreation.cpp).
    AnnotationTool tool() const { return tool_; }
    // Stores the tool; a different one runs toolChanged() with the old one.
    void setTool(AnnotationTool tool);
    void toolChanged(AnnotationTool from);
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
    static std::optional<QString> noteAlert(const QString& title, const QString& initial, QWidget* parent = nullptr);

    // The selection (annotate/GroupSelection.cpp). Setting an annotation empties the group.
    const std::optional<AnnotationRef>& selectedAnnotation() const { return selectedAnnotation_; }
    void setSelectedAnnotation(const std::optional<AnnotationRef>& ref);
    const std::vector<AnnotationRef>& selectedGroup() const { return selectedGroup_; }
    void setSelectedGroup(std::vector<AnnotationRef> group);
    // The group, else the selected annotation alone, else nothing.
    std::vector<AnnotationRef> selection() const;
    void setSelection(std::vector<AnnotationRef> refs);
    void toggleSelection(const AnnotationRef& ref);
    // The annotations a marquee over the page rectangle takes, in page order.
    std::vector<AnnotationRef> annotationsIn(const QRectF& rect, int page) const;
    std::optional<QRectF> groupBounds() const;
    bool moveGroup(const QSizeF& offset);
    bool recolorGroup(AnnotationColor color);
    void deleteGroup();

    // Creating annotations (annotate/AnnotationCreation.cpp).
    // Lines of selected text, by page in selection order: page index and line rectangles.
    using MarkupPages = std::vector<std::pair<int, std::vector<QRectF>>>;
    // One markup per page as one undo step named after the tool; the last one is
    // selected. False when no page keeps a line, so nothing was tried.
    bool addMarkup(AnnotationSpec::Markup kind, const MarkupPages& pages);
    // One new annotation in the current colour as one undo step; it becomes the selection.
    bool addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec);
    bool addAnnotation(const QString& actionName, int page, const AnnotationSpec& spec,
                       const CoreBridge::RgbColor& color, double opacity);

    // Signatures and stamps waiting to be placed (annotate/AnnotationCreation.cpp); their
    // libraries, panels and placing of stamps come with the signatures and stamps.
    const std::optional<StampDesign>& pendingStamp() const { return pendingStamp_; }
    void setPendingStamp(const std::optional<StampDesign>& design);
    const std::optional<SavedSignature>& pendingSignature() const { return pendingSignature_; }
    void setPendingSignature(const std::optional<SavedSignature>& signature);
    bool showNewSignature() const { return showSheet(Sheet::newSignature); }
    void setShowNewSignature(bool show) { setShowSheet(Sheet::newSignature, show); }
    void setStampsShown(bool show);
    // Showing asks the library whether it holds signatures; hiding needs none.
    void setSignaturesShown(bool show, const SignatureShelf* library);
    void chooseSignature(const SavedSignature& signature);
    void deleteSignature(const SavedSignature& signature, SignatureShelf& library);
    void placeSignature(const QRectF& rect, int page);

    // -- Stamps (library/StampPlacing.cpp)
    // Ends text-box editing, clears the selection, makes the design pending and
    // picks the stamp tool.
    void chooseStamp(const StampDesign& design);
    // The size in points a design is placed at by a click: a word stamp as the engine
    // draws it, a picture fitted into 160 × 80 keeping its aspect.
    QSizeF naturalSize(const StampDesign& design, const StampLibrary& library);
    // The pending stamp in the page rectangle as one "Add Stamp" step; the new stamp
    // is selected. The select tool follows whatever the outcome, except when a
    // picture's file is missing: that is reported and the stamp tool stays.
    void placeStamp(const QRectF& rect, int page, const StampLibrary& library);

    // Changing annotations (annotate/AnnotationEditing.cpp).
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
    // Whether the owner lets the content be copied (asking for the owner password).
    bool mayExport();

    // Pen and eraser (annotate/PenDrawing.cpp, annotate/Eraser.cpp).
    const std::optional<InkDraft>& inkDraft() const { return inkDraft_; }
    const std::optional<LastInk>& lastInk() const { return lastInk_; }
    void addPenStroke(const std::vector<QPointF>& points, int page);
    // Writes the pending strokes as one "Draw" step; they stay pending when that fails.
    void finishInk();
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

    // -- Forms: forms/FormsModel.hpp
    bool showFormBuilder() const { return showSheet(Sheet::formBuilder); }
    void setShowFormBuilder(bool show) { setShowSheet(Sheet::formBuilder, show); }
    bool showResponses() const { return showSheet(Sheet::responses); }
    void setShowResponses(bool show) { setShowSheet(Sheet::responses, show); }

signals:
    void currentPageIndexChanged(int index);
    void pageCountChanged(int count);
    void selectedPagesChanged();
    void sheetChanged(Sheet sheet, bool show);
    // A document has been bound to the model.
    void attached();
    // A new version of the document has been shown.
    void displayed();
    // An edit is about to start: editors still open commit what they hold first.
    void aboutToEdit();
    // Annotation editing.
    void annotationToolChanged();
    void annotationSelectionChanged();
    void annotationSettingsChanged();  // colours, widths, text style, eraser
    void inkChanged();                  // the pen draft or the erase drag
    void annotationPanelsChanged();     // pending stamp or signature, panels


private:
    friend class PenStrokeCommand;
    void setUpAnnotationEditing();
    void display(const std::shared_ptr<DisplayDocument>& pdf);
    // The edit pipeline with a step run once the new bytes parsed, before they are recorded.
    bool editRecording(const QString& actionName, EditKind kind, const Operation& operation,
                       const std::function<void()>& beforeRecording);
    // Pen strokes as undo steps (annotate/PenDrawing.cpp).
    void undoPenStroke();
    void redoPenStroke(const std::vector<QPointF>& stroke);
    void removePenStrokeSteps();
    void commitInkDraft(const InkDraft& draft);
    void showHidden(const std::vector<QString>& names, int page);
    void setCurrentPageIndex(int index);
    void setPageCount(int count);
    QString passwordLabel() const;

    mutable std::map<std::type_index, std::unique_ptr<FeatureModel>> features_;
    QPointer<PDFFileDocument> document_;
    QPointer<QUndoStack> undoStack_;
    QString filePath_;
    QPointer<TavoPDFView> pdfView_;
    QMetaObject::Connection documentObserver_;
    QMetaObject::Connection pageObserver_;
    QPointer<PDFFileDocument> triedRememberedPasswords_;

    int currentPageIndex_ = 0;
    int pageCount_ = 0;
    std::set<int> selectedPages_;
    quint64 serial_;
    std::set<Sheet> sheets_;


    // Annotation editing.
    AnnotationTool tool_ = AnnotationTool::select;
    std::optional<AnnotationRef> selectedAnnotation_;
    std::vector<AnnotationRef> selectedGroup_;
    std::map<AnnotationTool, AnnotationColor> toolColors_;
    std::map<AnnotationTool, double> toolLineWidths_;
    TextBoxFont textFont_ = TextBoxFont::helvetica;
    double textSize_ = 12;
    std::optional<TextStyle> editorTextStyle_;
    std::optional<StampDesign> pendingStamp_;
    std::optional<SavedSignature> pendingSignature_;
    std::optional<InkDraft> inkDraft_;
    std::optional<LastInk> lastInk_;
    QTimer inkTimer_;
    bool committingInk_ = false;
    bool removingStrokes_ = false;
    std::optional<EraseSession> erasing_;
    EraserSettings eraser_;
};
