#pragma once
// One saved signature as the annotation tools place it. The signatures library
// (the shared folder, the panel and the new-signature sheet) makes and lists them.
#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QString>

struct SavedSignature {
    QString url;     // its PNG file
    QByteArray png;  // the file's bytes
    QImage image;    // the picture; its size gives a placed signature's aspect

    // A file whose name begins with "Initials" holds initials.
    bool isInitials() const { return QFileInfo(url).fileName().startsWith(QStringLiteral("Initials")); }
    bool operator==(const SavedSignature& other) const { return url == other.url; }
};

// What the annotation tools need of the saved signatures; the signatures library
// provides it.
class SignatureShelf {
public:
    virtual ~SignatureShelf() = default;
    virtual bool isEmpty() const = 0;
    // Removes the signature's file and reads the folder again; reports nothing.
    virtual void remove(const SavedSignature& signature) = 0;
};
