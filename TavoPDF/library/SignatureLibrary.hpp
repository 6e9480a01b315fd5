#pragma once
// The saved signatures and initials: one PNG file each in the library's
// "Signatures" folder, oldest first. Observable; one shared instance, reloaded
// whenever the application becomes active.
#include "library/SavedSignature.hpp"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class SignatureLibrary : public QObject, public SignatureShelf {
    Q_OBJECT
public:
    SignatureLibrary(const QString& folder, bool useTrash, QObject* parent = nullptr);
    ~SignatureLibrary() override;
    // Made on first use over the library root's "Signatures", removals to the trash.
    static SignatureLibrary& shared();

    const std::vector<SavedSignature>& signatures() const { return signatures_; }
    const QString& folder() const { return folder_; }
    bool useTrash() const { return useTrash_; }

    // Reads the folder again: the pictures that decode, by creation date. Publishes
    // only when the list of files changed.
    void reload();
    // Saves the bytes as a new file "Signature 2025-03-05 14.02.07.png" (or
    // "Initials …"), with " 2", " 3" … when that name is taken; never replaces a
    // file. Returns the saved signature, none when the bytes are no picture. Throws
    // FileError.
    std::optional<SavedSignature> add(const QByteArray& png, bool initials);
    std::optional<SavedSignature> add(const QByteArray& png, bool initials, const QDateTime& at);

    // SignatureShelf
    bool isEmpty() const override { return signatures_.empty(); }
    void remove(const SavedSignature& signature) override;

signals:
    void signaturesChanged();

private:
    std::vector<SavedSignature> signatures_;
    QString folder_;
    bool useTrash_;
    QMetaObject::Connection observer_;
};
