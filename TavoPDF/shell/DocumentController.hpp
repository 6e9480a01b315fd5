#pragma once
// The document machinery: which documents are open and in which windows, opening,
// creating, saving and closing them. Dialogs go through replaceable hooks so the
// offscreen tests can answer them.
#include "session/DocumentHost.hpp"
#include "session/EditHistory.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct RunningWork;

class DocumentView;
class DocumentWindow;
class QWidget;

// The question of the save prompt for a document's name.
QString saveQuestion(const QString& documentName);

class DocumentController : public QObject, public DocumentHost {
    Q_OBJECT
public:
    enum class SaveAnswer { save, discard, cancel };
    // Save when another program changed the file since it was read or saved here.
    enum class ChangedFileAnswer { replace, saveCopy, cancel };

    static DocumentController& shared();

    // Every open document, window by window, tab by tab.
    std::vector<DocumentView*> documents() const;
    DocumentView* documentFor(const QString& path) const;
    // The most recently active document window, or none.
    DocumentWindow* frontWindow() const;
    // The front window, or a new empty one when there is none.
    DocumentWindow* ensureWindow();

    enum class Report { failures, quietly };
    // Opens the file as a new document, or brings it to the front when it is open.
    // A file that cannot be read is reported (unless quietly); the result is then none.
    DocumentView* openDocument(const QString& path, Report report = Report::failures);
    // File > Open…: the Open dialog, then each chosen PDF.
    void openDocumentWithPanel();
    // The Open dialog with that accept label; remembers the folder of the choice.
    QStringList askForFilesToOpen(const QString& acceptLabel);
    // File > New: a document of one blank page. When the engine cannot make the page
    // the failure is reported and no document is made.
    DocumentView* newDocument();
    // Bytes made by a feature, as a new untitled document. Bytes that do not open
    // (or that the display cannot show) are reported and open nothing.
    DocumentView* openAsNewDocument(const QByteArray& bytes);

    // The features' way to the documents (DocumentHost).
    bool openNewDocument(const QByteArray& bytes) override { return openAsNewDocument(bytes) != nullptr; }
    void bringForward(DocumentViewModel& model) override;

    // File > Save and Save As…; false when nothing was written. Save asks first when
    // the file changed on disk: replace it, save a copy elsewhere, or write nothing.
    // `asked`: the state of the history the save was asked in (the current one when none).
    bool save(DocumentView* view, std::optional<EditHistory::Mark> asked = std::nullopt);
    bool saveAs(DocumentView* view, std::optional<EditHistory::Mark> asked = std::nullopt);
    // The menu commands: what is still being typed or drawn is committed, then the
    // save (or Save As…) waits its turn behind the changes asked for before it; it
    // writes the document as those changes leave it, and that is the saved state.
    void saveAfterEdits(DocumentView* view, bool as = false);
    // Writes the document's bytes to the file, replacing it whole or not at all.
    bool writeDocument(DocumentView* view, const QString& path, std::optional<EditHistory::Mark> asked = std::nullopt);

    // Hooks; the defaults show the desktop's dialogs.
    std::function<QStringList(QWidget* parent, const QString& acceptLabel)> chooseFilesToOpen;
    std::function<QString(QWidget* parent, const QString& suggestedPath)> chooseSaveFile;
    std::function<SaveAnswer(QWidget* parent, const QString& documentName)> askToSave;
    // Closing a document whose background work runs: true stops the work and closes.
    std::function<bool(QWidget* parent, const RunningWork& work)> askToStopWork;
    std::function<ChangedFileAnswer(QWidget* parent, const QString& documentName)> askAboutChangedFile;
    std::function<void(QWidget* parent, const QString& message)> presentError;
    std::function<QByteArray()> makeNewDocumentBytes;

private:
    DocumentController();
    // Puts a new document into the front window's tabs or a window of its own,
    // as its tabbing mode says.
    void place(DocumentView* view);
};
