#pragma once
// The session of one document window: its state, the edit pipeline through which
// every change of the document passes as one undo step, the page operations and
// the document's passwords. Widgets read its state, follow its signals and call
// its operations; they keep no document state of their own.
#include "display/DisplayDocument.hpp"
#include "session/AnnotationTool.hpp"
#include "session/ApplicationRecords.hpp"
#include "session/EditHistory.hpp"
#include "session/PDFFileDocument.hpp"
#include "session/PageMap.hpp"
#include "session/PasswordStore.hpp"
#include "session/Sheets.hpp"
#include "ui/TemporaryFiles.hpp"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <typeindex>
#include <vector>

class PageViewport;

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

protected:
    // What follows a change of this feature, once it has landed applied (and the
    // feature is still there); `then` may be empty.
    std::function<void(bool applied)> whenApplied(std::function<void()> then);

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

    // Binds the model to its document and the window's history; again with the
    // same document it only takes over the history and file path.
    void attach(PDFFileDocument* document, EditHistory* history, const QString& filePath);
    PDFFileDocument* document() const { return document_; }
    EditHistory* history() const { return history_; }
    const QString& filePath() const { return filePath_; }

    // The version the window shows: the document's when attached, then each one
    // announced by versionShown(); none without a document.
    const std::shared_ptr<DisplayDocument>& shownVersion() const { return shown_; }
    const DisplayDocument* shownDocument() const { return shown_.get(); }
    // The page the window's view shows, set by the view as it changes.
    void setCurrentPageIndex(int index);
    // The same when the view laid its pages out anew (their sizes arrived, it was
    // resized): no choice of the user's.
    void followLayout(int index);
    // The window's page view as the models may ask it (the selected text, the
    // reader's place); none without a window. Not owned: cleared as the view goes.
    void setViewport(PageViewport* viewport) { viewport_ = viewport; }
    PageViewport* viewport() const { return viewport_; }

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

    // The edit pipeline. A change is queued and the call returns at once; changes
    // run one at a time in the order asked, each on the bytes the one before left.
    // It is a step of the history from the moment it is asked for.
    using Operation = std::function<QByteArray(const QByteArray&)>;
    // An operation that names pages: by their indices in the version the window
    // showed when the change was asked for. `pages` finds them in the bytes the
    // operation gets (changes asked for earlier may have moved them) and is told what
    // the operation does to the pages.
    using PageOperation = std::function<QByteArray(const QByteArray&, PageMap& pages)>;
    // Runs once the change has landed, with whether it was applied; at once (false)
    // when it is refused before being queued. Not run when the document went first.
    using Landed = std::function<void(bool applied)>;
    // Returns whether the change was queued (false: no document, locked, or the
    // owner's restrictions stand).
    bool edit(const QString& actionName, EditKind kind, Operation operation, Landed landed = {});
    bool edit(const QString& actionName, EditKind kind, PageOperation operation, Landed landed = {});
    // The pages named as in an earlier version, given by its page identities (the
    // bytes a worker read, say).
    bool edit(const QString& actionName, EditKind kind, std::shared_ptr<const PageIds> namedIn,
              PageOperation operation, Landed landed = {});
    // The same with a step run once the new bytes parsed, before they are shown.
    bool editRecording(const QString& actionName, EditKind kind, std::shared_ptr<const PageIds> namedIn,
                       PageOperation operation, std::function<void()> beforeShowing, Landed landed = {});
    // The pages as the window numbers them now, for work that names pages later.
    std::shared_ptr<const PageIds> pagesShown() const;
    // Runs the step once every change asked for before it has landed: at once when
    // none is queued. Dropped when the model goes first.
    void afterEdits(std::function<void()> step);
    // Where the document's queue of changes stands, for an editor that opens now.
    quint64 changesAsked() const;
    // While a version is about to be shown (aboutToDisplay): what an editor opened
    // when changesAsked() was `asked` does. Over the version of a change asked for no
    // later than that it stays open when every page kept its place and layout, and
    // closes keeping what was typed (as a change) when pages were turned or resized;
    // otherwise it drops what it holds of the old version.
    enum class OpenEditor { drop, stay, keep };
    OpenEditor openEditorOverShown(quint64 asked) const;
    // Undo and redo take back, or do again, the last change asked for, whether it
    // has landed or not; what they bring back lands behind the changes before them.
    void undo();
    void redo();
    // Asks editors and drafts to commit what they hold (aboutToEdit()); every edit
    // does so first. An insert still waiting for its pages to be counted is queued
    // before them.
    void commitPendingInput();
    // Whether an insert asked for waits for its pages to be counted (a file whose
    // cross-references are rebuilt first) before it is queued.
    bool insertWaitsForCount() const { return askedInsert_.has_value(); }
    bool mayEdit(EditKind kind);
    bool requestOwnerAccess(const QString& reason);
    // Whether the owner lets the content be copied (asking for the owner password).
    bool mayExport();

    // Page operations.
    // The pages as they will be once every change asked for has landed, and what
    // those changes leave selected and shown: what the next page command acts on,
    // exactly as if the user had waited for them. An insert waiting for its count is
    // queued first.
    struct PagePlan {
        std::shared_ptr<const PageIds> pages;  // none without a document
        std::set<int> selected;
        int current = 0;
        // The selected pages, ascending, or the current page when none is.
        std::vector<int> targets() const;
    };
    PagePlan plannedPages();
    // The same without queueing it, for what is only shown (a menu item's title).
    std::vector<int> targetPages() const;
    void rotatePages(bool clockwise);
    void insertBlankPage();
    void extractPages();
    void deletePages();
    void insertPages(const QString& filePath);
    void insertPages(const QStringList& filePaths, qint64 at);
    void movePages(const std::set<int>& positions, int destination);
    // Once every change asked for before has landed, the document cut into parts of
    // at most that many pages on a worker, handed to `done` on the main thread with
    // the failure, if any. No parts and no
    // failure without a document or when the owner's restrictions stand. Nothing is
    // handed over when the model goes first.
    using Parts = std::function<void(const QList<QByteArray>& parts, std::exception_ptr failure)>;
    void splitParts(qint64 pagesPerPart, Parts done);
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

    // -- Annotations: the tool and the selection the page view, the annotation tools
    // and the signatures and stamps share (annotate/AnnotationModel.hpp,
    // library/LibraryModel.hpp).
    AnnotationTool tool() const { return tool_; }
    // Stores the tool; a different one is announced by toolLeft() with the old one,
    // then annotationToolChanged().
    void setTool(AnnotationTool tool);
    // Setting an annotation empties the group.
    const std::optional<AnnotationRef>& selectedAnnotation() const { return selectedAnnotation_; }
    void setSelectedAnnotation(const std::optional<AnnotationRef>& ref);
    const std::vector<AnnotationRef>& selectedGroup() const { return selectedGroup_; }
    void setSelectedGroup(std::vector<AnnotationRef> group);
    // The group, else the selected annotation alone, else nothing.
    std::vector<AnnotationRef> selection() const;
    void setSelection(std::vector<AnnotationRef> refs);
    void toggleSelection(const AnnotationRef& ref);
    bool showNewSignature() const { return showSheet(Sheet::newSignature); }
    void setShowNewSignature(bool show) { setShowSheet(Sheet::newSignature, show); }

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
    // A new version of the document is to be shown (after aboutToDisplay()): the
    // page view shows it and reports its page before displayed().
    void versionShown(const std::shared_ptr<DisplayDocument>& pdf);
    // A new version of the document has been shown.
    void displayed();
    // The page view drew a page of the version it shows.
    void pageDrawn(int index);
    // goToPage(): the page view turns to the page and reports it at once.
    void pageRequested(int index);
    // insertWaitsForCount() changed.
    void insertWaitingChanged();
    // Before every edit and where input must be committed (a tool or stamp chosen,
    // a paste): editors and drafts commit what they hold, each as an edit of its own.
    void aboutToEdit();
    // A new version is about to be shown: editors drop what they hold of the old one.
    void aboutToDisplay();
    // The document's bytes are about to be taken (for saving): drafts are written first.
    void aboutToSnapshot();
    // The tool was put down for another; the features end what it left (before
    // annotationToolChanged()).
    void toolLeft(AnnotationTool from);
    void annotationToolChanged();
    void annotationSelectionChanged();


private:
    // What follows a change of the model's own, once it has landed applied; the
    // features' own go through it too.
    friend class FeatureModel;
    Landed whenApplied(std::function<void()> then);
    // `leaves`: what a page change leaves, from the moment it is asked for.
    bool queueEdit(const QString& actionName, EditKind kind, std::shared_ptr<const PageIds> namedIn,
                   PageOperation operation, std::function<void()> beforeShowing, Landed landed,
                   std::optional<PagePlan> leaves = std::nullopt);
    // While changes are on their way: the plan, which what the user does to the pages
    // shown (scrolling, choosing thumbnails) moves too; a landing does not.
    bool planning() const;
    std::optional<int> plannedIndexOfShown(int shownIndex) const;
    void planRestore(const std::shared_ptr<const PageIds>& pages);
    // What a page change leaves selected and shown as it lands, unless the user chose
    // pages or moved since it was asked for: what they chose stays.
    void leave(std::set<int> selection, int page);
    bool keptUsersChoice() const;
    // The user chose pages or moved (not a landing, not the view's own layout).
    void userMoved();
    // Shows again, in the version just shown, the pages the user chose last.
    bool keepUsersChoice();
    // While a change lands or the view lays its pages out, what is set on the page
    // state is no request of the user's.
    class Landing {
    public:
        explicit Landing(DocumentViewModel* model) : model_(model) {
            if (model_) ++model_->landing_;
        }
        ~Landing() {
            if (model_) --model_->landing_;
        }
        Landing(const Landing&) = delete;
        Landing& operator=(const Landing&) = delete;

    private:
        QPointer<DocumentViewModel> model_;
    };
    void display(const std::shared_ptr<DisplayDocument>& pdf);
    // At `at` as the pages named in that version are numbered.
    void insertPages(const QStringList& filePaths, qint64 at, std::shared_ptr<const PageIds> namedIn);
    // The insert, its pages counted (`planned`), queued as one change.
    void queueInsert(QList<QByteArray> files, int at, std::shared_ptr<const PageIds> namedIn, int planned);
    // Queues the insert waiting for its count, once that is read (blocking on the
    // worker while it reads: at most one rebuild of cross-references). Everything
    // asked after it calls this first, so that it counts from the moment it was asked.
    void queueWaitingInsert();
    PagePlan planAsItStands() const;
    void setPageCount(int count);
    QString passwordLabel() const;

    mutable std::map<std::type_index, std::unique_ptr<FeatureModel>> features_;
    QPointer<PDFFileDocument> document_;
    QPointer<EditHistory> history_;
    QString filePath_;
    std::shared_ptr<DisplayDocument> shown_;
    std::shared_ptr<const PageIds> shownPages_;
    // While the version about to be shown has the shown one's pages: it, and whether
    // its pages lie as the shown ones do, once asked.
    std::shared_ptr<DisplayDocument> arriving_;
    mutable std::optional<bool> arrivingLayoutSame_;
    PageViewport* viewport_ = nullptr;
    QMetaObject::Connection documentObserver_;
    std::vector<QMetaObject::Connection> planObservers_;
    std::optional<PagePlan> plan_;
    // An insert asked for whose files' pages are counted on a worker: not queued yet.
    struct AskedInsert {
        quint64 serial = 0;
        QList<QByteArray> files;
        int at = 0;
        std::shared_ptr<const PageIds> namedIn;
        QFuture<int> pages;
    };
    std::optional<AskedInsert> askedInsert_;
    quint64 insertsAsked_ = 0;
    // While it is queued: what editors hold was begun after it was asked, and stays.
    bool queueingWaitingInsert_ = false;
    // The sizes of blank pages asked for that have not landed yet.
    std::map<quint64, QSizeF> plannedBlankSizes_;
    int landing_ = 0;
    bool followingReader_ = false;
    // The user's moves so far, and how many there were as each change (by its number
    // in the document's queue) was asked for.
    quint64 userMoves_ = 0;
    std::map<quint64, quint64> movesWhenAsked_;
    // The pages the user chose last, by identity: the one shown and those selected.
    struct Choice {
        quint64 current = 0;
        std::vector<quint64> selected;
    };
    std::optional<Choice> usersChoice_;
    // The change whose landing kept what the user chose.
    quint64 keptChoiceFor_ = 0;
    QPointer<PDFFileDocument> triedRememberedPasswords_;

    int currentPageIndex_ = 0;
    int pageCount_ = 0;
    std::set<int> selectedPages_;
    quint64 serial_;
    std::set<Sheet> sheets_;


    // -- Annotations
    AnnotationTool tool_ = AnnotationTool::select;
    std::optional<AnnotationRef> selectedAnnotation_;
    std::vector<AnnotationRef> selectedGroup_;
};
