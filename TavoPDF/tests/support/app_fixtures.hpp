#pragma once
// Test PDFs made through QPDF, and a stand-in for the engine's security and page
// operations built on QPDF, so the session can be tested on its own.
#include "session/ApplicationRecords.hpp"
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"

#include "TavoCore.hpp"
#include "session/EditHistory.hpp"

#include <QTimer>

#include <QByteArray>
#include <QFile>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class BookmarksModel;

namespace fixtures {

struct PageSpec {
    QSizeF size{612, 792};
    int rotation = 0;
    QString text;  // drawn in Helvetica 24 pt at (72, 700) when not empty
};

QByteArray makePdf(const std::vector<PageSpec>& pages);
// Pages of the given sizes and rotations drawing the given content streams, which
// may use Helvetica as /F1.
QByteArray makePdfWithContent(const std::vector<std::pair<PageSpec, std::string>>& pages);
QByteArray makePdf(int pageCount);  // numbered Letter pages: "Page 1", "Page 2", ...
// Three pages whose boxes and rotations are partly inherited from an inner page-tree
// node: 400 x 500 turned 90; crop 50 60 350 460 turned -90; media 10 20 210 320 with
// a crop box reaching outside it.
QByteArray makeNestedPageTree();
// One page with a filled text field at (100, 600) and a ticked check box at (100, 400),
// each 40 x 40 pt, whose appearances are black squares.
QByteArray makeFilledForm();
// The document with every top-level form field moved under a chain of parent fields
// of these partial names, outermost first, so that a field's full name becomes
// "parent.inner.name", as in forms made by hierarchical designers.
QByteArray nestedFields(const QByteArray& pdf, const QStringList& parents);

// -- Window and navigation: pages of 10 pt text lines, and page labels.
QByteArray makeTextPdf(const std::vector<QStringList>& linesPerPage);
// -- Compose: Letter pages that are far from blank, each a grey block under its
// words in 36 pt.
QByteArray makeInkedPdf(const QStringList& wordsPerPage);
// Writes the bytes as the named file in the folder; returns its path.
QString writtenFile(const QString& folder, const QString& name, const QByteArray& bytes);
// Labels by page as a /PageLabels number tree of explicit prefixes.
QByteArray withPageLabels(const QByteArray& pdf, const QStringList& labels);
// A bookmark list as titles followed by levels: "A0", "B1", …
QStringList outlineShape(const std::vector<OutlineItem>& items);

QByteArray encrypt(const QByteArray& pdf, const QString& open, const QString& owner,
                   const PDFPermissions& permissions);

// What a reader who knows the password gets: the plain page count, whether it was
// the owner password, and the permissions.
struct Opened {
    bool ok = false;
    bool owner = false;
    int pages = 0;
    PDFPermissions permissions;
    bool encrypted = false;
};
Opened openWith(const QByteArray& pdf, const QString& password);

// The page texts of the document's current version, in order.
QStringList pageTexts(const PDFFileDocument& document);

// A step of the history that does nothing, named so.
std::shared_ptr<EditStep> namedStep(const QString& name);

// Waits, running events, until every change asked for has landed (edits return at
// once). False when that took longer than the timeout.
bool landEdits(int timeoutMs = 20000);
// landEdits, then waits until the bookmarks of the bytes they left are read (the
// read runs on a worker).
bool landEditsAndBookmarks(BookmarksModel& bookmarks, int timeoutMs = 20000);

// While the timer lives, each modal widget that shows is handed to `answer`, which
// closes it (the call that opened it then returns).
std::unique_ptr<QTimer> answerModals(std::function<void(QWidget* modal)> answer);

// A QPDF-backed engine; installs itself and puts the previous tables (the shared one
// and every feature's) back when it ends.
class FakeEngine {
public:
    FakeEngine();
    ~FakeEngine();
    CoreBridge::Engine& engine() { return CoreBridge::engine(); }
    int calls = 0;

private:
    struct Saved;  // every table as it was (app_fixtures.cpp)
    std::unique_ptr<Saved> saved_;
};

// An error standing in for one of the engine's: a document it can't read ("broken").
struct EngineFailure : TavoCore::CoreError {
    EngineFailure() : CoreError(Kind::Pdf, "PDF error: broken") {}
};

// While it lives, every version of a document is parsed in the background, as for a
// long document: after an undo the window shows the old version a while longer.
struct ParsedInTheBackground {
    qint64 before = PDFFileDocument::backgroundParseBytes;
    ParsedInTheBackground() { PDFFileDocument::backgroundParseBytes = 0; }
    ~ParsedInTheBackground() { PDFFileDocument::backgroundParseBytes = before; }
    ParsedInTheBackground(const ParsedInTheBackground&) = delete;
    ParsedInTheBackground& operator=(const ParsedInTheBackground&) = delete;
};

// A document read through the fake engine with its session model, whose hooks
// record what they are asked and answer what the test says.
struct Session {
    FakeEngine engine;
    std::unique_ptr<PDFFileDocument> document;
    EditHistory undo;
    DocumentViewModel model;
    QStringList errors;
    QStringList prompts;
    std::optional<PasswordAnswer> answer;
    QList<QByteArray> opened;
    std::shared_ptr<MemoryPasswords> store = std::make_shared<MemoryPasswords>();

    // attach: whether the model attaches at once, with that file path.
    explicit Session(const QByteArray& bytes, const QString& filePath = QString(), bool attach = true);
};

// For as long as it lives, the system's temporary folder is a new one of the test's
// own, where nothing else writes meanwhile.
struct OwnTemporaryFolder {
    QTemporaryDir folder;
    QByteArray before = qgetenv("TMPDIR");
    OwnTemporaryFolder() { qputenv("TMPDIR", QFile::encodeName(folder.path())); }
    ~OwnTemporaryFolder() { qputenv("TMPDIR", before); }
    QString path() const { return folder.path(); }
};

}  // namespace fixtures
