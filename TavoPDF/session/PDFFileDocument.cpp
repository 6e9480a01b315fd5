#include "session/PDFFileDocument.hpp"

#include "session/CoreBridge.hpp"
#include "session/EditRunner.hpp"
#include "ui/Workers.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QUndoCommand>
#include <QUndoStack>

#include <openssl/evp.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// OpenSSL's SHA-256 rather than Qt's: about ten times as fast, and opening a long
// document hashes it while the first page is being drawn. Empty when hashing failed.
QByteArray sha256(const std::function<bool(EVP_MD_CTX*)>& feed) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned length = 0;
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
        std::vector<char> block(1 << 20);
        qint64 read = 0;
        while ((read = file.read(block.data(), qint64(block.size()))) > 0)
            if (EVP_DigestUpdate(context, block.data(), size_t(read)) != 1) return false;
        return read == 0;
    });
}

bool onMainThread() {
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// One content change: holds the whole bytes before and after it.
class ReplaceBytesCommand : public QUndoCommand {
public:
    ReplaceBytesCommand(PDFFileDocument* document, QByteArray before, QByteArray after, const QString& name)
        : QUndoCommand(name), document_(document), before_(std::move(before)), after_(std::move(after)) {}

    void undo() override { restore(before_); }
    void redo() override {
        if (first_) {
            first_ = false;  // apply() has already put the new bytes in place
            return;
        }
        restore(after_);
    }

private:
    void restore(const QByteArray& bytes) {
        if (document_) document_->restore(bytes);
    }
    QPointer<PDFFileDocument> document_;
    QByteArray before_;
    QByteArray after_;
    bool first_ = true;
};

class ReplaceProtectionCommand : public QUndoCommand {
public:
    ReplaceProtectionCommand(PDFFileDocument* document, PDFFileDocument::Protection before,
                             PDFFileDocument::Protection after, const QString& name)
        : QUndoCommand(name), document_(document), before_(std::move(before)), after_(std::move(after)) {}

    void undo() override {
        if (document_) document_->replaceProtection(before_);
    }
    void redo() override {
        if (document_) document_->replaceProtection(after_);
    }

private:
    QPointer<PDFFileDocument> document_;
    PDFFileDocument::Protection before_;
    PDFFileDocument::Protection after_;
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
        if (data == protection.unlocked) return protection.file;
        return engine.protectLike(data, protection.file, protection.password);
    case Kind::Password: return engine.protect(data, protection.open, QString(), PDFPermissions::all());
    case Kind::Restricted: return engine.protect(data, protection.open, protection.owner, protection.permissions);
    }
    return data;
}

PDFFileDocument::PDFFileDocument(QByteArray data, std::shared_ptr<DisplayDocument> pdf, QObject* parent)
    : QObject(parent), data_(std::move(data)), pdf_(std::move(pdf)) {
    qRegisterMetaType<std::shared_ptr<DisplayDocument>>();
}

PDFFileDocument::~PDFFileDocument() {
    // A change still being made for this document is waited for and dropped.
    EditRunner::shared().finish(this, true);
}

const std::shared_ptr<DisplayDocument>& PDFFileDocument::pdf() const {
    if (displayPending_ && onMainThread())
        EditRunner::shared().landWhile([this] { return displayPending_; });
    return pdf_;
}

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

bool PDFFileDocument::unlock(const QString& password) {
    if (!locked_) return true;
    CoreBridge::Unlocked unlocked;
    try {
        unlocked = CoreBridge::unlock(data_, password);
    } catch (const CoreBridgeError& e) {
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
    protection_ = Protection::original(data_, password, unlocked.pdf, method);
    emit protectionChanged();
    if (unlocked.owner) restrictions_.reset();
    else restrictions_ = unlocked.permissions;
    emit restrictionsChanged();
    locked_ = false;
    replace(unlocked.pdf, std::move(pdf));
    emit lockedChanged(false);
    return true;
}

bool PDFFileDocument::unlockAsOwner(const QString& password) {
    if (protection_.kind != Protection::Kind::Original) return false;
    CoreBridge::Unlocked unlocked;
    try {
        unlocked = CoreBridge::unlock(protection_.file, password);
    } catch (...) {
        return false;
    }
    if (!unlocked.owner) return false;
    protection_.password = password;
    emit protectionChanged();
    restrictions_.reset();
    emit restrictionsChanged();
    return true;
}

void PDFFileDocument::replace(QByteArray bytes, std::shared_ptr<DisplayDocument> pdf) {
    // A version of an undo still being parsed is out of date now.
    ++restores_;
    displayPending_ = false;
    data_ = std::move(bytes);
    pdf_ = std::move(pdf);
    emit dataChanged();
    emit pdfChanged(pdf_);
}

void PDFFileDocument::replaceProtection(const Protection& protection) {
    protection_ = protection;
    emit protectionChanged();
}

void PDFFileDocument::restore(const QByteArray& bytes) {
    if (bytes.size() < backgroundParseBytes || !QCoreApplication::instance() || !onMainThread()) {
        if (auto pdf = DisplayDocument::display(bytes)) replace(bytes, std::move(pdf));
        return;
    }
    EditRunner& runner = EditRunner::shared();
    data_ = bytes;
    displayPending_ = true;
    const quint64 serial = ++restores_;
    emit dataChanged();
    auto parsed = std::make_shared<std::shared_ptr<DisplayDocument>>();
    QPointer<PDFFileDocument> self(this);
    runner.queue({this,
                  [self, bytes, parsed]() -> std::function<void()> {
                      const int page = self && self->shownPage ? self->shownPage() : -1;
                      return [bytes, parsed, page] {
                          *parsed = DisplayDocument::display(bytes);
                          if (!*parsed) return;
                          // What landing reads at once is read here: every page's size (the
                          // view compares them with the old version's) and the shown page's
                          // annotations.
                          (*parsed)->waitForPageSizes();
                          if (page >= 0) (void)(*parsed)->annotations(page);
                      };
                  },
                  [self, parsed, serial](std::exception_ptr) {
                      if (!self || serial != self->restores_) return;
                      self->displayPending_ = false;
                      // Bytes that no longer parse keep the version shown, as before.
                      if (!*parsed) return;
                      self->pdf_ = std::move(*parsed);
                      emit self->pdfChanged(self->pdf_);
                  }});
}

void PDFFileDocument::apply(const QByteArray& bytes, const QString& actionName, QUndoStack* undoStack,
                            const std::function<void()>& beforeRecording) {
    apply(bytes, DisplayDocument::display(bytes), actionName, undoStack, beforeRecording);
}

void PDFFileDocument::apply(const QByteArray& bytes, std::shared_ptr<DisplayDocument> pdf, const QString& actionName,
                            QUndoStack* undoStack, const std::function<void()>& beforeRecording) {
    if (!pdf || pdf->isLocked()) throw CorruptFileError();
    if (beforeRecording) beforeRecording();
    QByteArray previous = data_;
    replace(bytes, std::move(pdf));
    if (undoStack) undoStack->push(new ReplaceBytesCommand(this, std::move(previous), bytes, actionName));
}

void PDFFileDocument::setProtection(const Protection& protection, const QString& actionName,
                                    QUndoStack* undoStack) {
    Protection previous = protection_;
    if (undoStack) undoStack->push(new ReplaceProtectionCommand(this, std::move(previous), protection, actionName));
    else replaceProtection(protection);
}

PDFFileDocument::Snapshot PDFFileDocument::snapshotHere() {
    if (beforeSnapshot) beforeSnapshot();
    return Snapshot{data_, locked_ ? Protection::none() : protection_};
}

PDFFileDocument::Snapshot PDFFileDocument::snapshot() {
    if (onMainThread()) return snapshotHere();
    // Taken on the main thread so pending edits are committed and the bytes and
    // protection are read together, never halfway through a change.
    Snapshot result;
    QMetaObject::invokeMethod(this, [&] { result = snapshotHere(); }, Qt::BlockingQueuedConnection);
    return result;
}

void PDFFileDocument::write(const QString& path) {
    const QByteArray bytes = snapshot().fileBytes();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
    rememberFile(path, bytes);
}

void PDFFileDocument::rememberFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    stamp_ = FileStamp{bytes.size(), info.lastModified(), Workers::run(Workers::reading, hashOf, bytes)};
}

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
    return now.isEmpty() || now != stamp_->hash.result();
}
