/*
 * Holds an open PDF as whole versions of its bytes and moves from one to the next. An unlock, an
 * edit, an undo and a redo all end in replace(), which sets the bytes, the display document and
 * the page identities before any of its signals goes out. History steps keep the versions around a
 * change, and undo or redo queue on the document's edit runner behind the changes asked for
 * earlier. Protection is kept apart from the bytes and joins them when a snapshot is turned into
 * file bytes. A stamp of the file, taken on reading and writing, later shows whether its content
 * changed.
 */
#include "session/PDFFileDocument.hpp"

#include "session/CoreBridge.hpp"
#include "ui/FileWriting.hpp"
#include "ui/SharedFolder.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <openssl/evp.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// OpenSSL's SHA-256 rather than Qt's: about ten times as fast, and opening a long
// document hashes it while the first page is being drawn. Empty when hashing failed.
QByteArray sha256(const std::function<bool(EVP_MD_CTX*)>& feed) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Room for the longest digest OpenSSL gives, cut below to the length it reports: 32 bytes for
    // SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned length = 0;
    // The order counts: a null context stops the chain before OpenSSL sees it, and the digest is
    // finished only after feed has delivered everything.
    if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) || !feed(context.get()) ||
        !EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length))
        return {};
    digest.truncate(int(length));
    return digest;
}

QByteArray hashOf(const QByteArray& bytes) {
    return sha256([&](EVP_MD_CTX* context) {
        return EVP_DigestUpdate(context, bytes.constData(), size_t(bytes.size())) == 1;
    });
}

QByteArray hashOfFile(QFile& file) {
    return sha256([&](EVP_MD_CTX* context) {
        // One block of 1 MiB is reused, so memory use does not grow with the file.
        std::vector<char> block(1 << 20);
        qint64 read = 0;
        while ((read = file.read(block.data(), qint64(block.size()))) > 0)
            if (EVP_DigestUpdate(context, block.data(), size_t(read)) != 1) return false;
        // read() gives 0 at the end and -1 on an error: a file that breaks off halfway yields no
        // hash rather than the hash of its first part.
        return read == 0;
    });
}

// Without an application there is no event loop to post to, so whichever thread asks counts as the
// main one.
bool onMainThread() {
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// One change of the bytes: the versions before and after it, known once it landed.
// Undo and redo queue behind whatever was asked for before them and find out then
// whether there is anything to undo.
class PDFFileDocument::ChangeStep : public EditStep, public std::enable_shared_from_this<ChangeStep> {
public:
    // Has to be owned by a shared_ptr, as recordChange() makes it: restore() calls
    // shared_from_this(), which throws otherwise.
    ChangeStep(PDFFileDocument* document, EditHistory* history, const QString& name, PlannedPages planned)
        : EditStep(name), document_(document), history_(history), planned_(std::move(planned)) {}

    void undo() override { restore(&Versions::before, QStringLiteral("Undo ") + text()); }
    void redo() override { restore(&Versions::after, QStringLiteral("Redo ") + text()); }

    // Sets both versions together, so a step has either both or none.
    void land(Version before, Version after) { versions_ = Versions{std::move(before), std::move(after)}; }
    EditHistory* history() const { return history_; }

private:
    struct Versions {
        Version before;
        Version after;
    };
    // The member pointer picks the side: undo passes before, redo passes after. The version is
    // looked up only when the queued restore gets its turn, because a change still under way has
    // none at the time of asking.
    void restore(Version Versions::*which, const QString& name) {
        if (!document_) return;
        // The pages it brings back, known from the moment it is asked for.
        const std::shared_ptr<const PageIds> pages =
            versions_ ? ((*versions_).*which).pages : (which == &Versions::before ? planned_.before : planned_.after);
        // The step is kept alive by what is queued, even once it left the history.
        document_->restoreLater(
            [step = shared_from_this(), which]() -> std::optional<Version> {
                if (!step->versions_) return std::nullopt;  // it failed: nothing happened to undo
                return (*step->versions_).*which;
            },
            name);
        // Checked again because the restore may have landed inside the call above, and a slot
        // reacting to it can destroy the document.
        if (document_) emit document_->restoreAsked(pages);
    }
    // The step can outlive both objects while a queue or another owner holds it; these pointers
    // then turn null.
    QPointer<PDFFileDocument> document_;
    QPointer<EditHistory> history_;
    PlannedPages planned_;
    // Known once the change landed.
    std::optional<Versions> versions_;
};

// A change of the protection: what it replaces is what the changes before it leave.
class PDFFileDocument::ProtectionStep : public EditStep {
public:
    ProtectionStep(PDFFileDocument* document, PDFFileDocument::Protection after, const QString& name)
        : EditStep(name), document_(document), before_(std::make_shared<Protection>()), after_(std::move(after)) {}

    void undo() override { replaceLater(before_); }
    // The new protection is known from the start, so redo passes a copy. Undo passes the shared
    // object itself, whose value may still be waiting to be filled in.
    void redo() override { replaceLater(std::make_shared<Protection>(after_)); }
    // The first time, on its turn: the protection then is the one undo brings back.
    void applyLater() {
        if (!document_) return;
        // Captures what it needs instead of the step, so it still works once the step has left the
        // history.
        document_->edits().after([document = document_, before = before_, after = after_] {
            if (!document) return;
            *before = document->protection();
            // Has to follow the copy above, which would otherwise record the new protection as the
            // one to bring back.
            document->replaceProtection(after);
        });
    }

private:
    void replaceLater(std::shared_ptr<Protection> protection) {
        if (!document_) return;
        document_->edits().after([document = document_, protection] {
            if (document) document->replaceProtection(*protection);
        });
    }
    QPointer<PDFFileDocument> document_;
    // Shared with the work queued by applyLater(), which fills it. An undo asked for earlier than
    // that queues behind it and so reads the filled value.
    std::shared_ptr<Protection> before_;
    Protection after_;
};

PDFFileDocument::Protection PDFFileDocument::Protection::original(QByteArray file, QString password,
                                                                  QByteArray unlocked, QString method) {
    Protection p;
    p.kind = Kind::Original;
    p.file = std::move(file);
    p.password = std::move(password);
    p.unlocked = std::move(unlocked);
    p.method = std::move(method);
    return p;
}

PDFFileDocument::Protection PDFFileDocument::Protection::withPassword(QString open) {
    Protection p;
    p.kind = Kind::Password;
    p.open = std::move(open);
    return p;
}

PDFFileDocument::Protection PDFFileDocument::Protection::restricted(QString open, QString owner,
                                                                    PDFPermissions permissions) {
    Protection p;
    p.kind = Kind::Restricted;
    p.open = std::move(open);
    p.owner = std::move(owner);
    p.permissions = permissions;
    return p;
}

// Compares the fields the kind uses and ignores the rest: two Password values with the same open
// password are equal whatever their owner fields hold.
bool PDFFileDocument::Protection::operator==(const Protection& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::None: return true;
    case Kind::Original:
        return file == other.file && password == other.password && unlocked == other.unlocked &&
               method == other.method;
    case Kind::Password: return open == other.open;
    case Kind::Restricted: return open == other.open && owner == other.owner && permissions == other.permissions;
    }
    return false;
}

QByteArray PDFFileDocument::Snapshot::fileBytes() const {
    using Kind = Protection::Kind;
    auto& engine = CoreBridge::engine();
    switch (protection.kind) {
    case Kind::None: return data;
    case Kind::Original:
        // Contents are compared, so a document never edited, or undone back to its unlocked bytes,
        // is written exactly as it was read, without encrypting anew.
        if (data == protection.unlocked) return protection.file;
        return engine.protectLike(data, protection.file, protection.password);
    case Kind::Password: return engine.protect(data, protection.open, QString(), PDFPermissions::all());
    case Kind::Restricted: return engine.protect(data, protection.open, protection.owner, protection.permissions);
    }
    return data;
}

// Members are initialised in the order the class declares them, so pdf_ is ready when its pages
// are counted; the pdf argument has been moved from by then. A null display document gives an
// empty page list.
PDFFileDocument::PDFFileDocument(QByteArray data, std::shared_ptr<DisplayDocument> pdf, QObject* parent)
    : QObject(parent), data_(std::move(data)), pdf_(std::move(pdf)),
      pageIds_(PageMap::fresh(pdf_ ? pdf_->pageCount() : 0)) {
    qRegisterMetaType<std::shared_ptr<DisplayDocument>>();
}

// What is queued for the document goes with it (its runner is a member); a change
// still being made is waited for and dropped.
PDFFileDocument::~PDFFileDocument() = default;

// A plain file keeps its bytes. A file that needs a password comes back locked, still holding its
// encrypted bytes. An encrypted file that opens without one holds the decrypted bytes, with the
// file as read kept in its protection for writing.
std::unique_ptr<PDFFileDocument> PDFFileDocument::read(const QByteArray& fileData) {
    auto pdf = DisplayDocument::display(fileData);
    if (!pdf) throw CorruptFileError();
    if (!pdf->isEncrypted()) return std::make_unique<PDFFileDocument>(fileData, std::move(pdf));

    // An encrypted file the engine cannot examine is not opened as if it were plain.
    const CoreBridge::SecurityInfo security = CoreBridge::engine().securityInfo(fileData);
    if (!security.encrypted) return std::make_unique<PDFFileDocument>(fileData, std::move(pdf));

    if (security.needsPassword) {
        auto document = std::make_unique<PDFFileDocument>(fileData, std::move(pdf));
        document->locked_ = true;
        return document;
    }
    const CoreBridge::Unlocked unlocked = CoreBridge::unlock(fileData, QString());
    auto plain = DisplayDocument::display(unlocked.pdf);
    if (!plain) throw CorruptFileError();
    auto document = std::make_unique<PDFFileDocument>(unlocked.pdf, std::move(plain));
    document->protection_ = Protection::original(fileData, QString(), unlocked.pdf, security.method);
    // Owner access is not restricted, so restrictions_ then stays unset.
    if (!unlocked.owner) document->restrictions_ = unlocked.permissions;
    return document;
}

std::unique_ptr<PDFFileDocument> PDFFileDocument::readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw CorruptFileError();
    const QByteArray bytes = file.readAll();
    auto document = read(bytes);
    document->rememberFile(path, bytes);
    return document;
}

std::unique_ptr<PDFFileDocument> PDFFileDocument::newBlank() {
    const QByteArray bytes = CoreBridge::engine().blankDocument(612, 792);
    auto pdf = DisplayDocument::display(bytes);
    if (!pdf || pdf->pageCount() != 1) throw CorruptFileError();
    return std::make_unique<PDFFileDocument>(bytes, std::move(pdf));
}

// Whatever can throw here runs before the first member changes, so a failed attempt leaves the
// document locked and as it was.
bool PDFFileDocument::unlock(const QString& password) {
    if (!locked_) return true;
    CoreBridge::Unlocked unlocked;
    try {
        unlocked = CoreBridge::unlock(data_, password);
    } catch (const CoreBridgeError& e) {
        // Only a wrong password is an answer to the question asked; other engine errors go on to
        // the caller.
        if (e.kind() == CoreBridgeError::Kind::WrongPassword) return false;
        throw;
    }
    auto pdf = DisplayDocument::display(unlocked.pdf);
    if (!pdf) throw CorruptFileError();
    QString method;
    try {
        method = CoreBridge::engine().securityInfo(data_).method;
    } catch (...) {
        // The badge then shows no method; the document opens all the same.
    }
    // data_ still holds the encrypted file here. This has to come before replace(), which
    // overwrites it with the decrypted bytes.
    protection_ = Protection::original(data_, password, unlocked.pdf, method);
    emit protectionChanged();
    if (unlocked.owner) restrictions_.reset();
    else restrictions_ = unlocked.permissions;
    emit restrictionsChanged();
    // Cleared before replace(), so slots of dataChanged and pdfChanged already find the document
    // open.
    locked_ = false;
    replace(unlocked.pdf, std::move(pdf), nullptr);
    emit lockedChanged(false);
    return true;
}

// Tries the password on the file as read, since data_ is already decrypted. For this reason the
// bytes, the display document and the history stay untouched; only the stored password and the
// restrictions change.
bool PDFFileDocument::unlockAsOwner(const QString& password) {
    if (protection_.kind != Protection::Kind::Original) return false;
    CoreBridge::Unlocked unlocked;
    try {
        unlocked = CoreBridge::unlock(protection_.file, password);
    } catch (...) {
        return false;
    }
    if (!unlocked.owner) return false;
    // From now on fileBytes() hands the owner password to the engine when edited bytes are
    // protected again.
    protection_.password = password;
    emit protectionChanged();
    restrictions_.reset();
    emit restrictionsChanged();
    return true;
}

void PDFFileDocument::replace(QByteArray bytes, std::shared_ptr<DisplayDocument> pdf,
                              std::shared_ptr<const PageIds> pages) {
    // All three members are set before the first signal, so a slot never sees new bytes beside old
    // pages.
    data_ = std::move(bytes);
    pdf_ = std::move(pdf);
    pageIds_ = pages ? std::move(pages) : PageMap::fresh(pdf_ ? pdf_->pageCount() : 0);
    emit dataChanged();
    emit pdfChanged(pdf_);
}

void PDFFileDocument::replaceProtection(const Protection& protection) {
    protection_ = protection;
    emit protectionChanged();
}

void PDFFileDocument::restoreLater(std::function<std::optional<Version>()> which, const QString& name) {
    struct Restored {
        std::optional<Version> version;
        std::shared_ptr<DisplayDocument> pdf;
    };
    // Shared by the start, the work and the landing. These run one after another, so no lock is
    // needed.
    auto restored = std::make_shared<Restored>();
    QPointer<PDFFileDocument> self(this);
    edits_.queue({[self, which = std::move(which), restored]() -> std::function<void()> {
                      restored->version = which();
                      // No work for the worker: the landing then finds no version or no document
                      // and changes nothing.
                      if (!self || !restored->version) return {};
                      const QByteArray bytes = restored->version->bytes;
                      // With the default limit of 1 MiB, 1,048,575 bytes are parsed right here and
                      // 1,048,576 go to the worker.
                      if (bytes.size() < backgroundParseBytes || !QCoreApplication::instance()) {
                          restored->pdf = DisplayDocument::display(bytes);
                          return {};
                      }
                      // Asked now, on the main thread; the worker gets just the number and never
                      // touches the document.
                      const int page = self->shownPage ? self->shownPage() : -1;
                      return [bytes, restored, page] {
                          restored->pdf = DisplayDocument::display(bytes);
                          if (!restored->pdf) return;
                          // What landing reads at once is read here: every page's size (the
                          // view compares them with the old version's) and the shown page's
                          // annotations.
                          restored->pdf->waitForPageSizes();
                          if (page >= 0) (void)restored->pdf->annotations(page);
                      };
                  },
                  [self, restored](std::exception_ptr) {
                      // Bytes that no longer parse keep the version shown, as before.
                      if (!self || !restored->version || !restored->pdf) return;
                      // The saved page list returns with the bytes, so pages get back the
                      // identities they had in that version. A parse that threw left no display
                      // document and was stopped by the check above.
                      self->replace(restored->version->bytes, std::move(restored->pdf), restored->version->pages);
                  },
                  name});
}

std::shared_ptr<PDFFileDocument::ChangeStep> PDFFileDocument::recordChange(const QString& actionName,
                                                                           EditHistory* history, PlannedPages planned) {
    // The step is made even without a history, because landChange() and dropChange() need one to
    // work on.
    auto step = std::make_shared<ChangeStep>(this, history, actionName, std::move(planned));
    if (history) history->push(step);
    return step;
}

void PDFFileDocument::landChange(ChangeStep& step, QByteArray bytes, std::shared_ptr<DisplayDocument> pdf,
                                 std::shared_ptr<const PageIds> pages) {
    // Settled here and not left to replace(), so the step and the document share one list; a redo
    // would otherwise give the same pages new identities.
    if (!pages) pages = PageMap::fresh(pdf ? pdf->pageCount() : 0);
    // version() has to be read before replace() overwrites it. The step takes copies of the bytes
    // and pages, which are moved on only in the next line.
    step.land(version(), Version{bytes, pages});
    replace(std::move(bytes), std::move(pdf), std::move(pages));
}

void PDFFileDocument::dropChange(ChangeStep& step) {
    // Null when the change was recorded without a history or the history is gone. The step's
    // versions stay unset, so an undo already queued for it does nothing.
    if (EditHistory* history = step.history()) history->remove(&step);
}

void PDFFileDocument::apply(const QByteArray& bytes, const QString& actionName, EditHistory* history,
                            const std::function<void()>& beforeRecording) {
    auto pdf = DisplayDocument::display(bytes);
    if (!pdf || pdf->isLocked()) throw CorruptFileError();
    if (beforeRecording) beforeRecording();
    const auto step = recordChange(actionName, history);
    // Counted now because pdf is moved away below. Three pages replaced by three keep their
    // identities; replaced by four, all four get new ones.
    const int count = pdf->pageCount();
    // Pages stay themselves when there are as many as before.
    const bool kept = pageIds_ && int(pageIds_->size()) == count;
    landChange(*step, bytes, std::move(pdf), kept ? pageIds_ : PageMap::fresh(count));
}

void PDFFileDocument::setProtection(const Protection& protection, const QString& actionName,
                                    EditHistory* history) {
    const auto step = std::make_shared<ProtectionStep>(this, protection, actionName);
    // Pushed first, because the queued step may run at once and its signal should find the history
    // complete.
    if (history) history->push(step);
    step->applyLater();
}

PDFFileDocument::Snapshot PDFFileDocument::snapshotHere() {
    // Runs before data_ is read, so edits it commits are part of the snapshot.
    if (beforeSnapshot) beforeSnapshot();
    // A locked document's bytes are the encrypted file itself, so they are written as they stand,
    // with no second protection.
    return Snapshot{data_, locked_ ? Protection::none() : protection_};
}

PDFFileDocument::Snapshot PDFFileDocument::snapshot() {
    if (onMainThread()) return snapshotHere();
    // Taken on the main thread so pending edits are committed and the bytes and
    // protection are read together, never halfway through a change.
    Snapshot result;
    // Blocks this thread until the main loop has run the lambda, which is why it may fill a local
    // by reference. The main thread must not be waiting for this thread meanwhile, or neither goes
    // on.
    QMetaObject::invokeMethod(this, [&] { result = snapshotHere(); }, Qt::BlockingQueuedConnection);
    return result;
}

void PDFFileDocument::write(const QString& path) {
    // Protecting comes first: when the engine throws, the file at the path has not been touched.
    const QByteArray bytes = snapshot().fileBytes();
    try {
        FileWriting::writeReplacing(path, bytes);
    } catch (const FileError& error) {
        throw std::runtime_error(error.reason().toStdString());
    }
    // Without a new stamp, the next fileChanged() would take this save for another program's.
    rememberFile(path, bytes);
}

void PDFFileDocument::rememberFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    stamp_ = FileStamp{bytes.size(), info.lastModified(), Workers::run(Workers::reading, hashOf, bytes)};
}

// The cheap checks come first. With 5,000 bytes remembered, a file of 5,200 has changed without
// being read; one of 5,000 with a new time is hashed; one with the same size and time counts as
// unchanged.
bool PDFFileDocument::fileChanged(const QString& path) const {
    if (!stamp_) return false;
    const QFileInfo info(path);
    if (!info.exists()) return false;
    if (info.size() != stamp_->size) return true;
    if (info.lastModified() == stamp_->modified) return false;
    // Touched but perhaps the same bytes (a copy put back, a sync tool): only a
    // different content counts as a change.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return true;
    const QByteArray now = hashOfFile(file);
    // result() waits if the worker is still hashing. A file that cannot be hashed counts as
    // changed, so doubt never passes for a match.
    return now.isEmpty() || now != stamp_->hash.result();
}
