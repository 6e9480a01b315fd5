/*
 * A widget that holds one open PDF: it owns the document, its undo history, the model that edits
 * it and the page view that draws it, and shows either the pages or a form for unlocking. Menu
 * commands pass straight through to the model or the page view. Changes come back the other way:
 * signals of the history, the model and the document are gathered into one stateChanged, after
 * which a listener reads commandState, displayName and isEdited afresh. The file path is the one
 * record of where the document lives; an empty path means it has never been saved.
 */
#include "window/DocumentView.hpp"

#include "shell/DocumentController.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/PDFFileDocument.hpp"
#include "display/TavoPDFView.hpp"
#include "shell/Printing.hpp"
#include "session/PasswordSheet.hpp"
#include "shell/ThemeStore.hpp"
#include "session/UnlockView.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QStackedLayout>
#include <QUndoStack>

// The path is made absolute here, so a later change of the working directory can't make it point
// at another file.
std::unique_ptr<DocumentView> DocumentView::read(const QString& path) {
    return std::make_unique<DocumentView>(PDFFileDocument::readFile(path), QFileInfo(path).absoluteFilePath());
}

// Returns null when the bytes can't be opened for display, so callers must check. The empty path
// is what makes displayName() say Untitled until savedTo() gives a real one.
std::unique_ptr<DocumentView> DocumentView::untitled(const QByteArray& bytes) {
    auto pdf = DisplayDocument::display(bytes);
    if (!pdf) return nullptr;
    return std::make_unique<DocumentView>(std::make_unique<PDFFileDocument>(bytes, std::move(pdf)), QString());
}

DocumentView::DocumentView(std::unique_ptr<PDFFileDocument> document, const QString& path)
    : document_(std::move(document)),
      filePath_(path),
      undoStack_(new QUndoStack(this)),
      model_(new DocumentViewModel(this)),
      pageView_(new TavoPDFView(this)),
      stack_(new QStackedLayout(this)) {
    stack_->addWidget(pageView_);
    // The view shows the first version; the model shows every later one.
    pageView_->setDocument(document_->pdf());
    model_->setPdfView(pageView_);
    model_->attach(document_.get(), undoStack_, filePath_);
    // Bytes made by a feature (extracted pages…) open as a new untitled document.
    model_->openNewDocument = [](const QByteArray& bytes) { DocumentController::shared().openUntitled(bytes); };

    // Arguments of the signals are dropped: stateChanged says only that something differs, and one
    // action may emit it several times.
    auto changed = [this] { emit stateChanged(); };
    connect(undoStack_, &QUndoStack::cleanChanged, this, changed);
    connect(undoStack_, &QUndoStack::indexChanged, this, changed);
    connect(model_, &DocumentViewModel::pageCountChanged, this, changed);
    connect(model_, &DocumentViewModel::selectedPagesChanged, this, changed);
    connect(model_, &DocumentViewModel::currentPageIndexChanged, this, changed);
    connect(document_.get(), &PDFFileDocument::protectionChanged, this, changed);
    connect(document_.get(), &PDFFileDocument::lockedChanged, this, [this] {
        showLockedOrPages();
        emit stateChanged();
    });
    connect(model_, &DocumentViewModel::showSetPasswordChanged, this, [this](bool show) {
        if (show) presentPasswordSheet();
    });
    connect(&ThemeStore::shared(), &ThemeStore::changed, this, &DocumentView::applyPageAppearance);
    applyPageAppearance();
    // Called directly because lockedChanged reports only later changes; a document that is locked
    // from the start needs its first choice of view made here.
    showLockedOrPages();
}

// Child objects would otherwise be deleted by the base class destructor, which runs after the
// members, document_ among them, are gone.
DocumentView::~DocumentView() {
    // Clearing the history on the way out is no change of state to report.
    disconnect(undoStack_, nullptr, this, nullptr);
    // The model and the page view go before the document they follow.
    delete model_;
    delete pageView_;
}

// The unlocking form is built only once a lock is met, and later calls while still locked reuse
// it.
void DocumentView::showLockedOrPages() {
    if (document_->isLocked()) {
        if (!unlockView_) {
            unlockView_ = new UnlockView(model_, displayName(), this);
            stack_->addWidget(unlockView_);
        }
        stack_->setCurrentWidget(unlockView_);
        return;
    }
    stack_->setCurrentWidget(pageView_);
    // Deletion waits for the event loop, so a call that began in the form itself can return first.
    if (unlockView_) unlockView_->deleteLater();
}

void DocumentView::applyPageAppearance() {
    ThemeStore& themes = ThemeStore::shared();
    QPalette palette = pageView_->palette();
    palette.setColor(QPalette::Mid, themes.documentBackground());
    pageView_->setPalette(palette);
    showPages(pageView_->viewport(), themes.pageAppearance());
}

QString DocumentView::displayName() const {
    return filePath_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(filePath_).fileName();
}

// Clean means at the history position last marked by savedTo(). Saved after three changes, the
// document is edited once one is undone and unedited again when it is redone.
bool DocumentView::isEdited() const { return !undoStack_->isClean(); }

CommandState DocumentView::commandState() const {
    CommandState state;
    state.hasModel = true;
    state.locked = document_->isLocked();
    state.isProtected = model_->isProtected();
    state.pageCount = model_->pageCount();
    state.targetPageCount = static_cast<int>(model_->targetPages().size());
    return state;
}

QByteArray DocumentView::fileBytes() const { return document_->snapshot().fileBytes(); }

// The same document is attached again so that the model learns the new path.
void DocumentView::savedTo(const QString& path) {
    filePath_ = QFileInfo(path).absoluteFilePath();
    model_->attach(document_.get(), undoStack_, filePath_);
    undoStack_->setClean();
    // Needed even after setClean(), which signals nothing when the history was already clean, as
    // when an unchanged document is saved under another name.
    emit stateChanged();
}

void DocumentView::presentPasswordSheet() {
    // Built afresh for each showing; closing it, however, clears the flag.
    auto* sheet = new SetPasswordSheet(model_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    ThemeStore::shared().themedSheet(sheet);
    // The finished signal comes on accepting and on cancelling alike, so the flag is cleared
    // either way.
    connect(sheet, &QDialog::finished, model_, [model = QPointer<DocumentViewModel>(model_)] {
        if (model) model->setShowSetPassword(false);
    });
    sheet->open();
}

// Only raises the flag; the connection made in the constructor opens the sheet in answer.
void DocumentView::setPassword() { model_->setShowSetPassword(true); }
void DocumentView::removePassword() { model_->removePassword(); }

void DocumentView::zoomIn() { pageView_->zoomIn(); }
void DocumentView::zoomOut() { pageView_->zoomOut(); }
void DocumentView::zoomToFit() { pageView_->setAutoScales(true); }
void DocumentView::print() { printDocument(*model_, window()); }
void DocumentView::rotatePages(bool clockwise) { model_->rotatePages(clockwise); }
void DocumentView::insertBlankPage() { model_->insertBlankPage(); }
void DocumentView::extractPages() { model_->extractPages(); }
void DocumentView::deletePages() { model_->deletePages(); }

void DocumentView::chooseFileAndInsertPages() {
    const QString path = QFileDialog::getOpenFileName(window(), QStringLiteral("Choose a PDF to insert after the selected pages"),
                                                      QString(), QStringLiteral("PDF documents (*.pdf *.PDF)"));
    // A cancelled dialog gives an empty path, and nothing is inserted.
    if (!path.isEmpty()) model_->insertPages(path);
}
