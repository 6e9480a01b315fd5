#pragma once
// The session of one document window: its state, the edit pipeline through which
// every change of the document passes as one undo step, the page operations and
// the document's passwords. Widgets read its state, follow its signals and call
// its operations; they keep no document state of their own.
#include "session/ApplicationRecords.hpp"
#include "session/PDFFileDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "session/PasswordStore.hpp"
#include "window/Navigation.hpp"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QWidget;
class SplitPane;
class WatermarkLibrary;
struct HeaderFooterDesign;
struct WatermarkDesign;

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

    // -- Sidebar (window/Sidebar.cpp)
    bool showSidebar() const { return showSidebar_; }
    void setShowSidebar(bool show);
    SidebarMode sidebarMode() const { return sidebarMode_; }
    void setSidebarMode(SidebarMode mode);
    // Shows the sidebar in that mode (the View menu's commands).
    void showSidebarIn(SidebarMode mode);

    // -- Side panels: form fields, signatures, stamps (window/Sidebar.cpp). The
    // features' own operations (setDesigningForm…) set these after their checks.
    bool designingForm() const { return designingForm_; }
    void setDesigningFormState(bool on);
    bool showSignatures() const { return showSignatures_; }
    void setShowSignatures(bool show);
    bool showStamps() const { return showStamps_; }
    void setShowStamps(bool show);

    // -- Feature sheets (window/Sheets.cpp): each shows while its flag is set;
    // closing it clears the flag.
    bool showSheet(Sheet sheet) const;
    void setShowSheet(Sheet sheet, bool show);

    // -- Search (window/Search.cpp)
    const QString& searchText() const { return searchText_; }
    // A changed text also forgets the last match, so Find Next starts at the top.
    void setSearchText(const QString& text);
    SearchScope searchScope() const { return searchScope_; }
    void setSearchScope(SearchScope scope);
    const std::vector<SearchGroup>& searchResults() const { return searchResults_; }
    const QString& searchedText() const { return searchedText_; }
    const std::optional<SearchHit::Key>& activeHit() const { return activeHit_; }
    void setActiveHit(const std::optional<SearchHit::Key>& key);
    int focusSearch() const { return focusSearch_; }
    // The Find… command: search results shown, the search field focused.
    void requestSearchFocus();
    const std::optional<TextSelection>& lastFound() const { return lastFound_; }
    // Every match of the query in this document: 500 described, the rest counted.
    SearchMatches matches(const QString& query) const;
    void search();
    void submitSearch();
    void select(const SearchHit& hit);
    // Step-wise find from the last match, wrapping once; beeps when there is none.
    void findNext();
    void findPrevious();
    void useSelectionForFind();

    // -- Bookmarks (window/Bookmarks.cpp)
    // The bookmarks, read once per version of the bytes; empty when locked or unreadable.
    std::vector<OutlineItem> outline() const;
    // Whether the last read failed (changes are then refused: they would rewrite
    // the outline without the bookmarks that could not be read).
    bool outlineUnreadable() const;
    std::optional<int> currentBookmarkIndex() const;
    void goTo(const OutlineItem& item);
    void addBookmark();
    void renameBookmark(int index, const QString& title);
    void deleteBookmark(int index);
    void setBookmarkToCurrentPage(int index);
    bool setOutline(const std::vector<OutlineItem>& items, const QString& actionName);
    // The bookmark whose title is being edited; it ends when the bytes change.
    std::optional<int> renamingBookmark() const;
    void setRenamingBookmark(std::optional<int> index);

    // -- Page actions (window/PageActions.cpp)
    // The open panel for one PDF, then its pages after the target pages.
    void chooseFileAndInsertPages();
    // The Open dialog for the PDF to insert; none shows the desktop's, starting in
    // the folder last used or the document's.
    std::function<QString()> choosePdfToInsert;
    static QString choosePdfToInsertDefault(const QString& documentPath);

    // -- Go to page (window/GoToPage.cpp)
    // A page label (ignoring case) or else a number from 1; false when none matches.
    bool goToPageNamed(const QString& text);

    // -- Split view (window/SplitView.cpp)
    bool showSplitView() const { return showSplitView_; }
    void toggleSplitView();
    SplitPane& split() const { return *split_; }
    std::vector<SplitSource> splitSources() const;
    DocumentViewModel* splitModel() const;

    // -- Watermarks, headers and footers (marking/MarkingEditing.cpp)
    bool showWatermark() const { return showSheet(Sheet::watermark); }
    void setShowWatermark(bool show) { setShowSheet(Sheet::watermark, show); }
    bool showHeaderFooter() const { return showSheet(Sheet::headerFooter); }
    void setShowHeaderFooter(bool show) { setShowSheet(Sheet::headerFooter, show); }
    // Pages count from 0; an empty list marks every page.
    bool applyWatermark(const WatermarkDesign& design, const std::optional<QByteArray>& picture,
                        const std::vector<qint64>& pages);
    // A saved design on every page, its picture read from the library.
    void applySavedWatermark(const WatermarkDesign& design, const WatermarkLibrary& library);
    void removeWatermark();
    bool applyHeaderFooter(const HeaderFooterDesign& design, const std::vector<qint64>& pages);
    void removeHeaderFooter();
    // Whether the document carries the program's own marks, asked of the engine
    // once per version of the bytes.
    bool hasWatermark() const;
    bool hasHeaderFooter() const;
    // The file name for "{file}": the file's own, or "Untitled.pdf".
    QString markingFileName() const;

signals:
    void currentPageIndexChanged(int index);
    void pageCountChanged(int count);
    void selectedPagesChanged();
    // -- Navigation
    void showSidebarChanged(bool show);
    void sidebarModeChanged(SidebarMode mode);
    void sidePanelChanged();
    void sheetChanged(Sheet sheet, bool show);
    void searchTextChanged(const QString& text);
    void searchScopeChanged(SearchScope scope);
    void searchResultsChanged();
    void activeHitChanged();
    void focusSearchChanged(int count);
    void renamingBookmarkChanged();
    void showSplitViewChanged(bool show);
    // A new version of the document has been shown.
    void displayed();

private:
    void display(const std::shared_ptr<DisplayDocument>& pdf);
    void setCurrentPageIndex(int index);
    void setPageCount(int count);
    void findStep(bool backwards);
    QString passwordLabel() const;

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
    // -- Navigation
    bool showSidebar_ = true;
    SidebarMode sidebarMode_ = SidebarMode::thumbnails;
    bool designingForm_ = false;
    bool showSignatures_ = false;
    bool showStamps_ = false;
    std::set<Sheet> sheets_;
    QString searchText_;
    SearchScope searchScope_ = SearchScope::document;
    std::vector<SearchGroup> searchResults_;
    QString searchedText_;
    std::optional<SearchHit::Key> activeHit_;
    int focusSearch_ = 0;
    std::optional<TextSelection> lastFound_;
    struct OutlineCache {
        QByteArray data;
        std::vector<OutlineItem> items;
        bool failed = false;
    };
    mutable std::optional<OutlineCache> outlineCache_;
    std::optional<int> renamingBookmark_;
    QByteArray renamingFor_;  // the bytes the rename was started on
    bool showSplitView_ = false;
    SplitPane* split_;
    // -- Watermarks, headers and footers
    struct MarkCache {
        QByteArray data;
        std::optional<bool> watermark;
        std::optional<bool> headerFooter;
    };
    mutable MarkCache markCache_;
    MarkCache& markCache() const;
};
