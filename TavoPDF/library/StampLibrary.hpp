#pragma once
// The user's own stamps: "Stamps.json" and the pictures of picture stamps in the
// library's "Stamps" folder. Observable; one shared instance, reloaded whenever the
// application becomes active. Every change starts from the file as it is on disk,
// and a file it cannot read is never written over.
#include "library/StampDesign.hpp"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <vector>

class StampLibrary : public QObject {
    Q_OBJECT
public:
    StampLibrary(const QString& folder, bool useTrash, QObject* parent = nullptr);
    ~StampLibrary() override;
    // Made on first use over the library root's "Stamps", removals to the trash.
    static StampLibrary& shared();

    const std::vector<StampDesign>& custom() const { return custom_; }
    const QString& folder() const { return folder_; }
    bool useTrash() const { return useTrash_; }
    QString listPath() const;
    // The file of a picture stamp; empty for a word stamp.
    QString picturePath(const StampDesign& design) const;

    // Reads the list again; an unreadable file reads as empty. Publishes only when
    // the sequence of ids changed.
    void reload();
    // Stores the design at the end, replacing the one with its id. Throws
    // LibraryError (the file can't be read) or FileError.
    void add(const StampDesign& design);
    // Drops the design from the file, then its picture; the picture stays while the
    // list could not be written. Reports nothing.
    void remove(const StampDesign& design);
    // A picture stamp from a picture file: the picture upright, at most 2000 pixels
    // on its longer side, stored as a new PNG named after the file (" 2", " 3" when
    // taken), and a design with its name as words. Throws LibraryError (code 1: no
    // picture) or FileError; a failure to store the design leaves the PNG behind.
    StampDesign addPicture(const QString& path);

signals:
    void customChanged();
    // Something shown from the library may have changed (its pictures too).
    void changed();

private:
    std::vector<StampDesign> current() const;
    void save(const std::vector<StampDesign>& designs);
    void publish(std::vector<StampDesign> designs);

    std::vector<StampDesign> custom_;
    QString folder_;
    bool useTrash_;
    QMetaObject::Connection observer_;
};
