/*
 * Opens, creates, places and saves documents, and keeps no list of its own: the open documents are
 * read from the windows each time. A view made from a file or from bytes is released from its
 * owning pointer and goes through place, which settles its tabbing mode before choosing a window.
 * Saves end in writeDocument, which marks the document saved only after the file is written.
 * Questions and errors go through the function members, which the constructor fills with the
 * dialogs defined first below.
 */
#include "shell/DocumentController.hpp"

#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "shell/Application.hpp"
#include "shell/DocumentView.hpp"
#include "shell/DocumentWindow.hpp"
#include "tools/PagesConversionWindow.hpp"
#include "tools/PagesConverter.hpp"
#include "ui/DialogFolders.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <exception>

namespace {

const QString pdfFilter = QStringLiteral("PDF documents (*.pdf *.PDF)");

// The label is the dialog's title and button text and also selects the filter. The comparison is
// exact, so only "Open" offers Pages documents; "Open in New Window" lists PDFs alone.
QStringList defaultChooseFiles(QWidget* parent, const QString& acceptLabel) {
    const auto* window = qobject_cast<DocumentWindow*>(parent);
    const DocumentView* current = window ? window->currentView() : nullptr;
    QFileDialog dialog(parent, acceptLabel, dialogStartFolder(current ? current->filePath() : QString()));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // -- Pages documents open (as a PDF made of them) from the Open dialog only.
    if (acceptLabel == QLatin1String("Open"))
        dialog.setNameFilters({QStringLiteral("PDF and Pages documents (*.pdf *.PDF *.pages *.PAGES)"), pdfFilter});
    else
        dialog.setNameFilter(pdfFilter);
    dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString defaultChooseSaveFile(QWidget* parent, const QString& suggestedPath) {
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save"), suggestedPath, pdfFilter);
    // Only a name without any suffix gets one: "report" becomes "report.pdf", while "report.txt"
    // stays as typed. The empty path of a cancelled dialog must stay empty, since saveAs reads it
    // as a cancel.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".pdf");
    return path;
}

DocumentController::SaveAnswer defaultAskToSave(QWidget* parent, const QString& name) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("TavoPDF"), saveQuestion(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don't save them."));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save: return DocumentController::SaveAnswer::save;
    case QMessageBox::Discard: return DocumentController::SaveAnswer::discard;
    // Escape or closing the box lands here too, so dismissing the question never discards changes.
    default: return DocumentController::SaveAnswer::cancel;
    }
}

// Returns true when the stop button was clicked or when the work ended by itself while the
// question was up. A timer looks at the work during exec, whose own event loop keeps it firing.
bool defaultAskToStopWork(QWidget* parent, const RunningWork& work) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("TavoPDF"), work.question, QMessageBox::NoButton, parent);
    box.setInformativeText(work.consequence);
    QPushButton* stop = box.addButton(work.closeTitle, QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    // Work that ends meanwhile leaves nothing to stop: the close goes on.
    QTimer ended;
    // Closing the box from the timer looks like a dismissal, with no stop button clicked, so this
    // flag is what tells finished work from a Cancel.
    bool over = false;
    QObject::connect(&ended, &QTimer::timeout, &box, [&] {
        // Work that gives no running function is never polled, and the box then waits for the
        // user.
        if (work.running && !work.running()) {
            over = true;
            box.reject();
        }
    });
    // The end of the work is noticed within about 0.2 seconds.
    ended.start(200);
    box.exec();
    return over || box.clickedButton() == stop;
}

DocumentController::ChangedFileAnswer defaultAskAboutChangedFile(QWidget* parent, const QString& name) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("TavoPDF"),
                    QStringLiteral("The file “%1” was changed by another program since TavoPDF opened or saved it.")
                        .arg(name),
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QStringLiteral("Saving replaces the other program's version with yours. Save a copy "
                                          "to keep both."));
    QPushButton* replace = box.addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* copy = box.addButton(QStringLiteral("Save a Copy…"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Pressing Enter picks the copy, the answer that keeps both versions.
    box.setDefaultButton(copy);
    box.exec();
    if (box.clickedButton() == replace) return DocumentController::ChangedFileAnswer::replace;
    if (box.clickedButton() == copy) return DocumentController::ChangedFileAnswer::saveCopy;
    return DocumentController::ChangedFileAnswer::cancel;
}

void defaultPresentError(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("TavoPDF"), QStringLiteral("TavoPDF"), QMessageBox::Ok, parent);
    box.setInformativeText(message);
    box.exec();
}

}  // namespace

QString saveQuestion(const QString& documentName) {
    // The name never breaks across lines, neither at a hyphen nor at a space: they
    // become their non-breaking forms, and the question wraps around the name.
    QString name = documentName;
    // U+2011 is the non-breaking hyphen and U+00A0 the non-breaking space. The result is for
    // display only, since it no longer equals the real name.
    name.replace(QLatin1Char('-'), QChar(0x2011)).replace(QLatin1Char(' '), QChar(0x00A0));
    return QStringLiteral("Do you want to save the changes made to the document \u201C%1\u201D?").arg(name);
}

DocumentController::DocumentController()
    : chooseFilesToOpen(defaultChooseFiles),
      chooseSaveFile(defaultChooseSaveFile),
      askToSave(defaultAskToSave),
      askToStopWork(defaultAskToStopWork),
      askAboutChangedFile(defaultAskAboutChangedFile),
      presentError(defaultPresentError),
      makeNewDocumentBytes(newDocumentBytes) {
    // From here on, features that know only DocumentHost reach this controller.
    DocumentHost::install(this);
}

DocumentController& DocumentController::shared() {
    // Created on first use and never deleted, so no destructor runs at exit after the application
    // object is gone, and closures may hold a plain pointer to it.
    static DocumentController* controller = new DocumentController;
    return *controller;
}

void DocumentController::bringForward(DocumentViewModel& model) {
    // A document view owns its model; a model of no view has no window.
    auto* view = qobject_cast<DocumentView*>(model.parent());
    if (!view) return;
    QWidget* window = view->window();
    // The document may be another tab of that window.
    if (auto* documents = qobject_cast<DocumentWindow*>(window)) documents->showView(view);
    window->show();
    window->raise();
    window->activateWindow();
}

// The result is a fresh vector, so a caller may close views while looping over it. It holds plain
// pointers, which are good only as long as their views live.
std::vector<DocumentView*> DocumentController::documents() const {
    std::vector<DocumentView*> out;
    for (DocumentWindow* window : DocumentWindow::all())
        for (DocumentView* view : window->views()) out.push_back(view);
    return out;
}

DocumentView* DocumentController::documentFor(const QString& path) const {
    // A relative path is made absolute against the working directory, because the comparison below
    // is on the text of the path. Untitled documents have an empty path and are skipped.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (DocumentView* view : documents())
        if (!view->filePath().isEmpty() && view->filePath() == wanted) return view;
    return nullptr;
}

DocumentWindow* DocumentController::frontWindow() const {
    const auto windows = DocumentWindow::all();
    return windows.empty() ? nullptr : windows.front();
}

DocumentWindow* DocumentController::ensureWindow() {
    if (DocumentWindow* window = frontWindow()) return window;
    auto* window = new DocumentWindow;
    window->resize(defaultDocumentWindowSize());
    window->show();
    return window;
}

// A null result does not always mean failure: a Pages document also gives null, since its
// conversion window opens the PDF later. That check comes first, so such a file never reaches the
// PDF reader.
DocumentView* DocumentController::openDocument(const QString& path, Report report) {
    // -- Pages documents: converted in a window of their own, which opens the PDF.
    if (PagesConverter::isPagesDocument(path)) {
        PagesConversionWindow::open(path);
        return nullptr;
    }
    // Opening the same path twice shows the existing view, so one file does not get two views with
    // separate edits.
    if (DocumentView* open = documentFor(path)) {
        auto* window = qobject_cast<DocumentWindow*>(open->window());
        if (window) {
            window->showView(open);
            window->raise();
            window->activateWindow();
        }
        return open;
    }
    try {
        auto view = DocumentView::read(path);
        DocumentView* raw = view.release();
        place(raw);
        return raw;
    } catch (...) {
        // A quiet caller learns of the failure only from the null result.
        if (report == Report::quietly) return nullptr;
        presentError(frontWindow(), QStringLiteral("The document “%1” could not be opened. %2")
                                        .arg(QFileInfo(path).fileName(), CoreBridge::describe(std::current_exception())));
        return nullptr;
    }
}

void DocumentController::openDocumentWithPanel() {
    const QStringList files = askForFilesToOpen(QStringLiteral("Open"));
    for (const QString& file : files) openDocument(file);
}

DocumentView* DocumentController::newDocument() {
    // No page, no document: an empty file would be no PDF at all.
    auto fail = [this](const QString& reason) {
        presentError(frontWindow(), QStringLiteral("Couldn't create a new document. %1").arg(reason));
        return nullptr;
    };
    QByteArray bytes;
    try {
        bytes = makeNewDocumentBytes();
    } catch (...) {
        return fail(CoreBridge::describe(std::current_exception()));
    }
    auto view = DocumentView::untitled(bytes);
    // The error object is built only for its text; nothing is thrown here.
    if (!view) return fail(QString::fromUtf8(PDFFileDocument::CorruptFileError().what()));
    DocumentView* raw = view.release();
    place(raw);
    return raw;
}

DocumentView* DocumentController::openAsNewDocument(const QByteArray& bytes) {
    auto view = DocumentView::untitled(bytes);
    if (!view) {
        presentError(frontWindow(), QStringLiteral("Couldn't open the new document. %1")
                                        .arg(QString::fromUtf8(PDFFileDocument::CorruptFileError().what())));
        return nullptr;
    }
    DocumentView* raw = view.release();
    place(raw);
    return raw;
}

// Chooses between the front window and a new one. With a document already in front, a preferred
// view becomes a tab there, while an automatic or disallowed one gets its own window. Two new
// files chosen in "Open in New Window" are both disallowed, so they end up in two windows.
void DocumentController::place(DocumentView* view) {
    // This must come first, because it sets the tabbing mode read below and uses up one pending
    // own window.
    DocumentWindows::prepare(view);
    DocumentWindow* front = frontWindow();
    DocumentWindow* target = nullptr;
    if (front && front->views().empty()) {
        // An empty window is waiting for a document, whatever the setting.
        target = front;
    } else if (front && view->tabbingMode() == TabbingMode::preferred) {
        DocumentView* current = front->currentView();
        // Only the front window's current tab is asked. A document just opened in its own window
        // refuses company until prepare's one-second timer gives it the normal mode back.
        if (!current || current->tabbingMode() != TabbingMode::disallowed) target = front;
    }
    if (!target) {
        target = new DocumentWindow;
        target->resize(defaultDocumentWindowSize());
    }
    target->addView(view);
    target->show();
    target->raise();
    target->activateWindow();
}

bool DocumentController::save(DocumentView* view, std::optional<EditHistory::Mark> asked) {
    if (!view) return false;
    // An untitled document has no file to compare or replace, so Save turns into Save As.
    if (view->filePath().isEmpty()) return saveAs(view, asked);
    if (view->document()->fileChanged(view->filePath())) {
        switch (askAboutChangedFile(view->window(), view->displayName())) {
        case ChangedFileAnswer::replace: break;
        case ChangedFileAnswer::saveCopy: return saveAs(view, asked);
        case ChangedFileAnswer::cancel: return false;
        }
    }
    return writeDocument(view, view->filePath(), asked);
}

void DocumentController::saveAfterEdits(DocumentView* view, bool as) {
    if (!view) return;
    // Committing comes before the mark is taken below, so that typed or drawn input is put in
    // before the state being saved is noted.
    view->model()->commitPendingInput();
    // The document may be closed while the save waits for its turn; the pointer is then null and
    // nothing is written.
    QPointer<DocumentView> target(view);
    // The mark is taken now, as the closure is built, not when the save finally runs. It travels
    // through save or saveAs to savedTo.
    view->model()->afterEdits([this, target, as, asked = view->history()->mark()] {
        if (!target) return;
        if (as) saveAs(target, asked);
        else save(target, asked);
    });
}

QStringList DocumentController::askForFilesToOpen(const QString& acceptLabel) {
    const QStringList files = chooseFilesToOpen(frontWindow(), acceptLabel);
    // A cancelled dialog gives an empty list and leaves the remembered folder as it was. Otherwise
    // the first file's folder stands for the whole choice.
    if (!files.isEmpty()) rememberDialogFolder(files.first());
    return files;
}

bool DocumentController::saveAs(DocumentView* view, std::optional<EditHistory::Mark> asked) {
    if (!view) return false;
    const QString name = view->filePath().isEmpty() ? view->displayName() + QStringLiteral(".pdf")
                                                    : QFileInfo(view->filePath()).fileName();
    // The folder comes from the last dialog and the name from the document: with /b used last,
    // /a/x.pdf is suggested as /b/x.pdf.
    const QString suggested = QDir(dialogStartFolder(view->filePath())).filePath(name);
    const QString path = chooseSaveFile(view->window(), suggested);
    if (path.isEmpty()) return false;
    // The folder is remembered before writing, so it stays the next start folder even when the
    // write fails.
    rememberDialogFolder(path);
    return writeDocument(view, path, asked);
}

bool DocumentController::writeDocument(DocumentView* view, const QString& path,
                                       std::optional<EditHistory::Mark> asked) {
    const QString name = view->displayName();
    auto fail = [&](const QString& reason) {
        presentError(view->window(), QStringLiteral("The document “%1” could not be saved. %2").arg(name, reason));
        return false;
    };
    QByteArray bytes;
    try {
        // The bytes are complete before the file is touched, so a failure here leaves the file on
        // disk as it was.
        bytes = view->fileBytes();
    } catch (...) {
        return fail(CoreBridge::describe(std::current_exception()));
    }
    try {
        FileWriting::writeReplacing(path, bytes);
    } catch (const FileError& error) {
        return fail(error.reason());
    }
    // Reached only after a successful write. Both failures return earlier, so the document then
    // keeps its old path and saved state. The bytes recorded are the ones just written, for the
    // changed-file check in save.
    view->document()->rememberFile(path, bytes);
    // Without a mark from the caller, the present state of the history counts as saved.
    view->savedTo(path, asked ? *asked : view->history()->mark());
    return true;
}
