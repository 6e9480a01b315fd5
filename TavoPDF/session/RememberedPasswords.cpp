// The session model's document passwords: unlocking, setting and removing them, and
// the ones the user asked to remember.
#include "session/CoreBridge.hpp"
#include "session/DocumentViewModel.hpp"

#include <QFileInfo>
#include <QPointer>

namespace {

// The remembered owner password lifts the restrictions of an unlocked document.
void useRememberedOwnerPassword(DocumentViewModel& model, PDFFileDocument* document) {
    // A document that is still locked stops here, so callers may come straight from a failed
    // attempt with the open password.
    if (document->isLocked() || !document->restrictions()) return;
    const auto account = model.passwordAccount(DocumentViewModel::PasswordKind::Owner);
    if (!account) return;
    // The answer may come after this function has returned, so the callback keeps its own hold on
    // the store and only a guarded pointer to the document, which may be gone by then.
    model.passwords->password(*account, [store = model.passwords, document = QPointer<PDFFileDocument>(document),
                                         account = *account](const std::optional<QString>& password) {
        // Checked again because the document may have changed while the lookup was under way; if
        // its restrictions are already lifted, the stored password is neither tried nor forgotten.
        if (!password || !document || document->isLocked() || !document->restrictions()) return;
        if (!document->unlockAsOwner(*password)) store->forget(account);
    });
}

}  // namespace

// These words begin the account names that passwords are stored under, so changing one would leave
// passwords already saved under it unfound. passwordKind() reads them back and must change along
// with them.
QString DocumentViewModel::rawValue(PasswordKind kind) {
    return kind == PasswordKind::Open ? QStringLiteral("open") : QStringLiteral("owner");
}

std::optional<DocumentViewModel::PasswordKind> DocumentViewModel::passwordKind(const QString& rawValue) {
    if (rawValue == QLatin1String("open")) return PasswordKind::Open;
    if (rawValue == QLatin1String("owner")) return PasswordKind::Owner;
    return std::nullopt;
}

// False means either a wrong password or a failure to open; only the failure shows an error here,
// so telling the user about a wrong password is left to the caller.
bool DocumentViewModel::unlock(const QString& password, bool rememberIt) {
    if (!document_) return false;
    try {
        if (!document_->unlock(password)) return false;
    } catch (...) {
        presentError(QStringLiteral("TavoPDF couldn't open this document. ") +
                     CoreBridge::describe(std::current_exception()));
        return false;
    }
    // Reached only once the password has opened the document, so a mistyped one is never stored.
    if (rememberIt) remember(password, PasswordKind::Open);
    return true;
}

bool DocumentViewModel::isProtected() const {
    return document_ && !(document_->protection() == PDFFileDocument::Protection::none());
}

void DocumentViewModel::setProtection(const QString& open, const QString& owner, const PDFPermissions& permissions) {
    // An insert still waiting for its page count was asked for earlier, so it is queued before the
    // protection changes.
    queueWaitingInsert();
    if (!document_ || document_->isLocked()) return;
    if (open.isEmpty() && owner.isEmpty()) return;
    if (!requestOwnerAccess(QStringLiteral("Only the document's owner can change its password."))) return;
    // The permissions count only with an owner password; with an open password alone they are
    // ignored.
    const auto protection = owner.isEmpty() ? PDFFileDocument::Protection::withPassword(open)
                                            : PDFFileDocument::Protection::restricted(open, owner, permissions);
    document_->setProtection(protection, QStringLiteral("Set Password"), history_);
    // An empty open password is passed on as it is and an empty owner password as none; both lead
    // to the remembered one being forgotten.
    updateRememberedPasswords(open, owner.isEmpty() ? std::nullopt : std::optional<QString>(owner));
}

void DocumentViewModel::removePassword() {
    queueWaitingInsert();
    if (!document_ || !isProtected() || document_->isLocked()) return;
    if (!requestOwnerAccess(QStringLiteral("Only the document's owner can remove its password."))) return;
    document_->setProtection(PDFFileDocument::Protection::none(), QStringLiteral("Remove Password"), history_);
    updateRememberedPasswords(std::nullopt, std::nullopt);
}

// Gives "open " or "owner " followed by the document's identifier, or by its path when it has
// none, as in "owner /tmp/a.pdf". The identifier goes first because it doesn't depend on where the
// file lies. With neither, there is no account and nothing can be remembered.
std::optional<QString> DocumentViewModel::passwordAccount(PasswordKind kind) const {
    if (!document_) return std::nullopt;
    if (const auto id = CoreBridge::engine().documentId(document_->data()))
        return rawValue(kind) + QLatin1Char(' ') + *id;
    if (!filePath_.isEmpty()) return rawValue(kind) + QLatin1Char(' ') + filePath_;
    return std::nullopt;
}

QString DocumentViewModel::passwordLabel() const {
    const QString name = filePath_.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(filePath_).completeBaseName();
    return QStringLiteral("TavoPDF: ") + name;
}

void DocumentViewModel::remember(const QString& password, PasswordKind kind) {
    const auto account = passwordAccount(kind);
    if (!account) return;
    passwords->save(password, *account, passwordLabel());
}

void DocumentViewModel::useRememberedPasswords() {
    PDFFileDocument* document = document_;
    if (!document) return;
    if (!document->isLocked() && !document->restrictions()) return;
    // Each document is tried once in a row. It is marked before the lookup starts, so another call
    // while the answer is pending doesn't ask again.
    if (triedRememberedPasswords_ == document) return;
    triedRememberedPasswords_ = document;

    // An unlocked document gets no account here and goes straight on to the owner password.
    const auto account = document->isLocked() ? passwordAccount(PasswordKind::Open) : std::nullopt;
    if (!account) return useRememberedOwnerPassword(*this, document);
    passwords->password(*account, [self = QPointer<DocumentViewModel>(this), document = QPointer<PDFFileDocument>(document),
                                   account = *account](const std::optional<QString>& password) {
        // The answer belongs to the document it was asked for, still open in the model.
        if (!self || !document || self->document() != document) return;
        // The user may have unlocked the document by hand while the lookup ran; the stored
        // password is then left alone.
        if (password && document->isLocked()) {
            // Only a password that is wrong is forgotten; an engine failure
            // says nothing about the password.
            bool wrong = false;
            try {
                wrong = !document->unlock(*password);
            } catch (...) {
            }
            if (wrong) self->passwords->forget(account);
        }
        // Runs whatever became of the open password; if the document is still locked, it does
        // nothing.
        useRememberedOwnerPassword(*self, document);
    });
}

void DocumentViewModel::updateRememberedPasswords(const std::optional<QString>& open,
                                                  const std::optional<QString>& owner) {
    const std::pair<PasswordKind, std::optional<QString>> pairs[] = {{PasswordKind::Open, open},
                                                                      {PasswordKind::Owner, owner}};
    for (const auto& [kind, password] : pairs) {
        const auto account = passwordAccount(kind);
        if (!account) continue;
        // Looked up first so that only a password already remembered is replaced or forgotten;
        // setting a new one doesn't start remembering it. Account and label are taken now, so the
        // answer acts on the document as it was at the call.
        passwords->password(*account, [store = passwords, account = *account, password, label = passwordLabel()](
                                          const std::optional<QString>& remembered) {
            if (!remembered) return;
            if (password && !password->isEmpty()) store->save(*password, account, label);
            else store->forget(account);
        });
    }
}
