// The edit pipeline of the session model: owner checks, the operation on the
// current bytes, one undo step, one alert on failure.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"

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

bool DocumentViewModel::edit(const QString& actionName, EditKind kind, Operation operation, Landed landed) {
    return queueEdit(actionName, kind, nullptr,
                     [operation = std::move(operation)](const QByteArray& pdf, PageMap&) { return operation(pdf); },
                     {}, std::move(landed));
}

bool DocumentViewModel::edit(const QString& actionName, EditKind kind, PageOperation operation, Landed landed) {
    return queueEdit(actionName, kind, nullptr, std::move(operation), {}, std::move(landed));
}

bool DocumentViewModel::edit(const QString& actionName, EditKind kind, std::shared_ptr<const PageIds> namedIn,
                             PageOperation operation, Landed landed) {
    return queueEdit(actionName, kind, std::move(namedIn), std::move(operation), {}, std::move(landed));
}

bool DocumentViewModel::editRecording(const QString& actionName, EditKind kind, std::shared_ptr<const PageIds> namedIn,
                                      PageOperation operation, std::function<void()> beforeShowing, Landed landed) {
    return queueEdit(actionName, kind, std::move(namedIn), std::move(operation), std::move(beforeShowing),
                     std::move(landed));
}

std::shared_ptr<const PageIds> DocumentViewModel::pagesShown() const {
    return document_ ? document_->pageIds() : nullptr;
}

bool DocumentViewModel::queueEdit(const QString& actionName, EditKind kind, std::shared_ptr<const PageIds> namedIn,
                                  PageOperation operation, std::function<void()> beforeShowing, Landed landed,
                                  std::optional<PagePlan> leaves) {
    // The pages are taken as they stand when the change is asked for, before any
    // prompt: changes asked for earlier may land while the owner password is asked.
    if (!namedIn) namedIn = pagesShown();
    const std::shared_ptr<const PageIds> plannedBefore = plannedPages().pages;
    // What is pending in the view is committed first, each as an edit of its own,
    // queued ahead of this one.
    commitPendingInput();
    if (!document_ || !mayEdit(kind)) {
        if (landed) landed(false);
        return false;
    }
    // A step of the history from now on: the Edit menu names it and Undo takes it back
    // while it is still on its way.
    const auto step =
        document_->recordChange(actionName, history_, {plannedBefore, leaves ? leaves->pages : plannedBefore});
    // The operation and the parse of its result run on a worker thread once every
    // change asked for earlier has landed; the caller returns at once and what
    // follows the change runs when it lands.
    struct Made {
        PageMap pages;
        QByteArray bytes;
        std::shared_ptr<DisplayDocument> pdf;
    };
    auto made = std::make_shared<Made>();
    auto op = std::make_shared<const PageOperation>(std::move(operation));
    QPointer<DocumentViewModel> self(this);
    QPointer<PDFFileDocument> document(document_);
    document_->edits().queue(
        {[document, op, made, self, namedIn]() -> std::function<void()> {
             if (!document) return {};
             // The pages it names are looked for among those the changes before it left.
             made->pages = PageMap(namedIn, document->pageIds());
             const int page = self ? self->currentPageIndex() : -1;
             return [bytes = document->data(), op, made, page] {
                 made->bytes = (*op)(bytes, made->pages);
                 made->pdf = DisplayDocument::display(made->bytes);
                 if (!made->pdf) return;
                 // What landing reads at once is read here: every page's size (the view
                 // compares them with the old version's) and the shown page's annotations.
                 made->pdf->waitForPageSizes();
                 if (page >= 0) (void)made->pdf->annotations(page);
             };
         },
         [actionName, made, self, document, step, beforeShowing = std::move(beforeShowing), landed = std::move(landed),
          plansPages = leaves.has_value()](std::exception_ptr failure) {
             if (!document) return;
             const Landing landing(self);
             bool applied = false;
             if (!failure) {
                 try {
                     // Bytes that do not parse fail here, before anything changes.
                     if (!made->pdf || made->pdf->isLocked()) throw PDFFileDocument::CorruptFileError();
                     if (beforeShowing) beforeShowing();
                     document->landChange(*step, made->bytes, made->pdf, made->pages.after(made->pdf->pageCount()));
                     applied = true;
                 } catch (...) {
                     failure = std::current_exception();
                 }
             }
             if (failure) {
                 document->dropChange(*step);
                 // What it was to leave will not be: the window's own state is the plan.
                 if (self && plansPages) self->plan_.reset();
                 if (self)
                     self->presentError(actionName + QStringLiteral(" didn't work. ") + CoreBridge::describe(failure));
             }
             if (landed && self) landed(applied);
         },
         actionName});
    if (document_) movesWhenAsked_[document_->edits().lastAsked()] = userMoves_;
    // What it leaves counts from now on, for what is asked next.
    if (leaves) {
        if (document_ && document_->edits().isBusy()) plan_ = std::move(leaves);
        else plan_.reset();
    }
    return true;
}

DocumentViewModel::Landed DocumentViewModel::whenApplied(std::function<void()> then) {
    return [self = QPointer<DocumentViewModel>(this), then = std::move(then)](bool applied) {
        if (self && applied) then();
    };
}

void DocumentViewModel::afterEdits(std::function<void()> step) {
    queueWaitingInsert();
    if (!document_) return;
    document_->edits().after([self = QPointer<DocumentViewModel>(this), step = std::move(step)] {
        if (self) step();
    });
}

void DocumentViewModel::undo() {
    queueWaitingInsert();
    if (history_) history_->undo();
}

void DocumentViewModel::redo() {
    queueWaitingInsert();
    if (history_) history_->redo();
}

void DocumentViewModel::commitPendingInput() {
    queueWaitingInsert();
    if (!queueingWaitingInsert_) emit aboutToEdit();
}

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
