#pragma once
// The session of one document window: its state, the edit pipeline through which
// every change of the document passes as one undo step, the page operations and
// the document's passwords. Widgets read its state, follow its signals and call
// its operations; they keep no document state of their own.
#include "session/ApplicationRecords.hpp"
#include "session/PDFFileDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "session/PasswordStore.hpp"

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
    bool showSetPassword() const { return showSetPassword_; }
    void setShowSetPassword(bool show);
    bool showGoToPage() const { return showGoToPage_; }
    void setShowGoToPage(bool show);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);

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
    // Selects the next match of searchText after the last one, wrapping once to the
    // start; beeps when there is none.
    void findNext();
    const std::optional<DisplayDocument::Match>& lastFound() const { return lastFound_; }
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

signals:
    void currentPageIndexChanged(int index);
    void pageCountChanged(int count);
    void selectedPagesChanged();
    void showSetPasswordChanged(bool show);
    void showGoToPageChanged(bool show);
    void searchTextChanged(const QString& text);
    // A new version of the document has been shown.
    void displayed();

private:
    void display(const std::shared_ptr<DisplayDocument>& pdf);
    void setCurrentPageIndex(int index);
    void setPageCount(int count);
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
    bool showSetPassword_ = false;
    bool showGoToPage_ = false;
    QString searchText_;
    std::optional<DisplayDocument::Match> lastFound_;
};
