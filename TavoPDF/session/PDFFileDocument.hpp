#pragma once
// The open document: its current bytes and their display document, the identity
// of each page, how the file is protected when written, what its owner restricts,
// and whether it still waits for its password. Its changes queue on its own edit
// runner and land as whole new versions; each is one step of the window's history
// from the moment it is asked for. Protection changes through setProtection().
#include "session/ApplicationRecords.hpp"
#include "display/DisplayDocument.hpp"
#include "session/EditHistory.hpp"
#include "session/EditRunner.hpp"
#include "session/PageMap.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class PDFFileDocument : public QObject {
    Q_OBJECT
public:
    struct Protection {
        enum class Kind { None, Original, Password, Restricted };
        Kind kind = Kind::None;
        // Original: the file as read, the password that opened it, the decrypted
        // bytes of that unlock and the engine's name of the encryption method.
        QByteArray file;
        QString password;
        QByteArray unlocked;
        QString method;
        // Password: `open` only. Restricted: `open` (may be empty), `owner`, `permissions`.
        QString open;
        QString owner;
        PDFPermissions permissions;

        static Protection none() { return {}; }
        static Protection original(QByteArray file, QString password, QByteArray unlocked, QString method);
        static Protection withPassword(QString open);
        static Protection restricted(QString open, QString owner, PDFPermissions permissions);
        bool operator==(const Protection& other) const;
    };

    struct Snapshot {
        QByteArray data;
        Protection protection;
        // The bytes to write, protected as the snapshot says; throws the engine's error.
        QByteArray fileBytes() const;
    };

    // Bytes that are no readable PDF (the system's corrupt-file read error).
    class CorruptFileError : public std::exception {
    public:
        const char* what() const noexcept override {
            return "The file couldn\u2019t be opened because it isn\u2019t in the correct format.";
        }
    };

    // The read path: throws CorruptFileError, or the engine's error when an
    // encrypted file cannot be examined or opened without a password.
    static std::unique_ptr<PDFFileDocument> read(const QByteArray& fileData);
    static std::unique_ptr<PDFFileDocument> readFile(const QString& path);
    // A new document of one blank 612 x 792 pt page made by the engine; throws
    // the engine's error when it cannot make one.
    static std::unique_ptr<PDFFileDocument> newBlank();

    // A document that is open at once: no protection, no restrictions, not locked.
    PDFFileDocument(QByteArray data, std::shared_ptr<DisplayDocument> pdf, QObject* parent = nullptr);
    ~PDFFileDocument() override;

    // The bytes, display document and page identities of the version that landed last.
    const QByteArray& data() const { return data_; }
    const std::shared_ptr<DisplayDocument>& pdf() const { return pdf_; }
    const std::shared_ptr<const PageIds>& pageIds() const { return pageIds_; }
    // Where the document's changes queue, undo and redo and saving among them.
    EditRunner& edits() { return edits_; }

    // A version of the bytes with the identities of their pages.
    struct Version {
        QByteArray bytes;
        std::shared_ptr<const PageIds> pages;
    };
    Version version() const { return {data_, pageIds_}; }
    // One change of the bytes as a step of the history: recorded when it is asked
    // for, holding the versions before and after it once it has landed.
    class ChangeStep;
    // The pages of the versions before and after a change as they will be, known when
    // it is asked for (none: not known).
    struct PlannedPages {
        std::shared_ptr<const PageIds> before;
        std::shared_ptr<const PageIds> after;
    };
    // Records the change under that name (without a history, nothing is recorded).
    std::shared_ptr<ChangeStep> recordChange(const QString& actionName, EditHistory* history,
                                             PlannedPages planned = {});
    // The change landed: the new version replaces the current one.
    void landChange(ChangeStep& step, QByteArray bytes, std::shared_ptr<DisplayDocument> pdf,
                    std::shared_ptr<const PageIds> pages);
    // The change failed: it leaves the history, and the document is as it was.
    void dropChange(ChangeStep& step);
    const Protection& protection() const { return protection_; }
    const std::optional<PDFPermissions>& restrictions() const { return restrictions_; }
    bool isLocked() const { return locked_; }

    // Run before a snapshot is taken (on the main thread).
    std::function<void()> beforeSnapshot;
    // The page the window shows (-1 for none), asked on the main thread: a version
    // parsed in the background reads that page's annotations beside the parse.
    std::function<int()> shownPage;

    // Opens a locked document with its open or owner password: false for a
    // password that opens nothing; other failures are thrown, changing nothing.
    bool unlock(const QString& password);
    // Lifts the owner's restrictions when the password is the owner password.
    bool unlockAsOwner(const QString& password);
    // Replaces the bytes now, recording one step named actionName in the history
    // when one is given; for changes made while none is queued. Throws
    // CorruptFileError, changing nothing, when the bytes do not parse; beforeRecording
    // runs once they have parsed.
    void apply(const QByteArray& bytes, const QString& actionName, EditHistory* history,
               const std::function<void()>& beforeRecording = {});
    // Undo and redo of documents at least this large parse the version they bring
    // back on a worker thread, behind the changes asked for before them; smaller ones
    // land at once when nothing is queued.
    static inline qint64 backgroundParseBytes = qint64(1) << 20;
    // Queued behind the changes asked for before, as one step of the history.
    void setProtection(const Protection& protection, const QString& actionName, EditHistory* history);

    // The bytes and protection to write, always taken on the main thread.
    Snapshot snapshot();
    // Writes the snapshot's file bytes to the path atomically; throws on failure.
    void write(const QString& path);

    // Remembers the file at the path as holding these bytes, as it does once they were
    // read from it or written to it here.
    void rememberFile(const QString& path, const QByteArray& bytes);
    // Whether the file at the path now holds other bytes than the remembered ones, as
    // when another program saved over it. False when nothing is remembered or the file
    // is gone: writing then loses nobody's work.
    bool fileChanged(const QString& path) const;

signals:
    void dataChanged();
    // A new display document replaced the old one (edit, undo, redo, unlock).
    void pdfChanged(const std::shared_ptr<DisplayDocument>& pdf);
    void protectionChanged();
    void restrictionsChanged();
    void lockedChanged(bool locked);
    // Undo or redo was asked for: once the changes before it land, the version with
    // these pages comes back (none: its pages are not known yet).
    void restoreAsked(const std::shared_ptr<const PageIds>& pages);

private:
    class ProtectionStep;
    void replace(QByteArray bytes, std::shared_ptr<DisplayDocument> pdf, std::shared_ptr<const PageIds> pages);
    // Undo and redo: another version once its turn comes (none: nothing to do then),
    // parsed on a worker when large.
    void restoreLater(std::function<std::optional<Version>()> which, const QString& name);
    void replaceProtection(const Protection& protection);
    Snapshot snapshotHere();

    QByteArray data_;
    std::shared_ptr<DisplayDocument> pdf_;
    std::shared_ptr<const PageIds> pageIds_;
    EditRunner edits_;
    Protection protection_;
    std::optional<PDFPermissions> restrictions_;
    bool locked_ = false;
    // The file as remembered: its size and time first, its hash when those differ.
    // The hash is taken on a worker: a whole pass over a long file at every open and
    // save would hold the window up, and it is needed only when the time differs.
    struct FileStamp {
        qint64 size = 0;
        QDateTime modified;
        QFuture<QByteArray> hash;
    };
    std::optional<FileStamp> stamp_;
};

Q_DECLARE_METATYPE(std::shared_ptr<DisplayDocument>)
