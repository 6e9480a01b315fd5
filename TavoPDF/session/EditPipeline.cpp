// The edit pipeline of the session model: owner checks, the operation on the
// current bytes, one undo step, one alert on failure.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"
#include "session/EditRunner.hpp"

#include <QScopeGuard>
#include <QUndoStack>

#include <stdexcept>

bool DocumentViewModel::allows(const PDFPermissions& p, EditKind kind) {
    switch (kind) {
    case EditKind::Pages: return p.assemble || p.modify;
    case EditKind::Annotations: return p.annotate;
    case EditKind::FormFilling: return p.fillForms || p.annotate;
    case EditKind::FormFields: return p.annotate && p.modify;
    case EditKind::Content: return p.modify;
    }
    return false;
}

QString DocumentViewModel::refusalReason(EditKind kind) {
    switch (kind) {
    case EditKind::Pages: return QStringLiteral("The document's owner doesn't allow changing its pages.");
    case EditKind::Annotations:
        return QStringLiteral("The document's owner doesn't allow adding or changing annotations.");
    case EditKind::FormFilling: return QStringLiteral("The document's owner doesn't allow filling in its form.");
    case EditKind::FormFields: return QStringLiteral("The document's owner doesn't allow changing its form fields.");
    case EditKind::Content: return QStringLiteral("The document's owner doesn't allow changing its content.");
    }
    return {};
}

const char* const DocumentViewModel::pagesMovedReason =
    "The pages changed while this was being asked for. Please try again.";

bool DocumentViewModel::edit(const QString& actionName, EditKind kind, Operation operation, Landed landed) {
    return editRecording(actionName, kind, PageUse{}, std::move(operation), {}, std::move(landed));
}

bool DocumentViewModel::edit(const QString& actionName, EditKind kind, PageUse pages, Operation operation,
                             Landed landed) {
    return editRecording(actionName, kind, pages, std::move(operation), {}, std::move(landed));
}

bool DocumentViewModel::editRecording(const QString& actionName, EditKind kind, Operation operation,
                                      std::function<void()> beforeRecording, Landed landed) {
    return editRecording(actionName, kind, PageUse{}, std::move(operation), std::move(beforeRecording),
                         std::move(landed));
}

bool DocumentViewModel::editRecording(const QString& actionName, EditKind kind, PageUse pages, Operation operation,
                                      std::function<void()> beforeRecording, Landed landed) {
    // What is pending in the view is committed first, each as an edit of its own,
    // queued ahead of this one.
    commitPendingInput();
    if (!document_ || !mayEdit(kind)) {
        if (landed) landed(false);
        return false;
    }
    // The operation and the parse of its result run on a worker thread once every
    // change asked for earlier has landed; the caller returns at once and what
    // follows the change runs when it lands.
    struct Made {
        QByteArray bytes;
        std::shared_ptr<DisplayDocument> pdf;
    };
    auto made = std::make_shared<Made>();
    auto op = std::make_shared<const Operation>(std::move(operation));
    QPointer<DocumentViewModel> self(this);
    QPointer<PDFFileDocument> document(document_);
    EditRunner::shared().queue(
        {document.data(),
         [document, op, made, self, pages]() -> std::function<void()> {
             // Indices of another layout would land on other pages than the ones chosen.
             if (self && self->pagesMoved(pages)) throw std::runtime_error(pagesMovedReason);
             const int page = self ? self->currentPageIndex() : -1;
             return [bytes = document->data(), op, made, page] {
                 made->bytes = (*op)(bytes);
                 made->pdf = DisplayDocument::display(made->bytes);
                 if (!made->pdf) return;
                 // What landing reads at once is read here: every page's size (the view
                 // compares them with the old version's) and the shown page's annotations.
                 made->pdf->waitForPageSizes();
                 if (page >= 0) (void)made->pdf->annotations(page);
             };
         },
         [actionName, made, self, document, pages, beforeRecording = std::move(beforeRecording),
          landed = std::move(landed)](std::exception_ptr failure) {
             if (!self || !document) return;
             bool applied = false;
             if (!failure) {
                 self->landingKeepsLayout_ = !pages.moves;
                 const auto keptOnlyHere = qScopeGuard([&self] {
                     if (self) self->landingKeepsLayout_ = false;
                 });
                 try {
                     // Bytes that do not parse fail here, before anything changes.
                     document->apply(made->bytes, made->pdf, actionName, self->undoStack_, beforeRecording);
                     applied = true;
                 } catch (...) {
                     failure = std::current_exception();
                 }
             }
             if (failure) self->presentError(actionName + QStringLiteral(" didn't work. ") + CoreBridge::describe(failure));
             if (landed && self) landed(applied);
         }});
    return true;
}

DocumentViewModel::Landed DocumentViewModel::whenApplied(std::function<void()> then) {
    return [self = QPointer<DocumentViewModel>(this), then = std::move(then)](bool applied) {
        if (self && applied) then();
    };
}

void DocumentViewModel::afterEdits(std::function<void()> step) {
    QPointer<DocumentViewModel> self(this);
    EditRunner::shared().after(this, [self, step = std::move(step)] {
        if (self) step();
    });
}

void DocumentViewModel::undo() {
    afterEdits([this] {
        if (undoStack_) undoStack_->undo();
    });
}

void DocumentViewModel::redo() {
    afterEdits([this] {
        if (undoStack_) undoStack_->redo();
    });
}

void DocumentViewModel::commitPendingInput() { emit aboutToEdit(); }

bool DocumentViewModel::mayEdit(EditKind kind) {
    if (!document_) return false;
    if (document_->isLocked()) return false;
    const auto& restrictions = document_->restrictions();
    if (!restrictions) return true;
    if (allows(*restrictions, kind)) return true;
    return requestOwnerAccess(refusalReason(kind));
}

bool DocumentViewModel::requestOwnerAccess(const QString& reason) {
    if (!document_) return false;
    if (!document_->restrictions()) return true;
    const std::optional<PasswordAnswer> answer = askForOwnerPassword(reason);
    if (!answer || !document_) return false;
    if (!document_->unlockAsOwner(answer->password)) {
        presentError(QStringLiteral("That isn't the owner password."));
        return false;
    }
    if (answer->remember) remember(answer->password, PasswordKind::Owner);
    return true;
}

bool DocumentViewModel::mayExport() {
    if (!document_ || document_->isLocked()) return false;
    const auto& restrictions = document_->restrictions();
    if (restrictions && !restrictions->copy)
        return requestOwnerAccess(QStringLiteral("The document's owner doesn't allow copying its content."));
    return true;
}
