#pragma once
// The watermark designs saved for one-click use: "Watermarks.json" and the pictures
// of picture watermarks in one folder of the library. Observable; one shared
// instance, reloaded whenever the application becomes active. A file it cannot
// read is never written over.
#include "marking/WatermarkDesign.hpp"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QIODevice;

class WatermarkLibrary : public QObject {
    Q_OBJECT
public:
    WatermarkLibrary(const QString& folder, bool useTrash, QObject* parent = nullptr);
    ~WatermarkLibrary() override;
    // Made on first use over the library root's "Watermarks", removals to the trash.
    static WatermarkLibrary& shared();

    const std::vector<WatermarkDesign>& saved() const { return saved_; }
    const QString& folder() const { return folder_; }
    bool useTrash() const { return useTrash_; }
    QString listPath() const;

    // Loads the list from its file; an unreadable one reads as empty.
    void reload();
    // Adds the design, or replaces the one with its id in place; picture bytes are
    // written first under the design's picture name (or a new one) and named in the
    // stored design; without bytes the stored design names no picture. Returns the
    // design as stored; throws FileError or LibraryError.
    WatermarkDesign save(const WatermarkDesign& design, const std::optional<QByteArray>& picture);
    // Drops the design from the file and then its picture from the folder; the
    // picture stays while the list could not be written. Reports nothing.
    void remove(const WatermarkDesign& design);
    // The bytes of the design's picture, none without one or when it can't be read.
    std::optional<QByteArray> pictureData(const WatermarkDesign& design) const;
    // What a caller says when a design's picture is missing.
    static QString missingPictureMessage(const WatermarkDesign& design);

    // The first picture the source holds, turned upright, scaled to at most 2000
    // pixels on its longer side and encoded as PNG with its transparency; throws
    // LibraryError (code 1) when it holds no readable picture.
    static QByteArray png(QIODevice* source);
    static QByteArray png(const QByteArray& bytes);

signals:
    // The list changed (only when it really differs, except after a write).
    void savedChanged();
    // Something shown from the library may have changed (its pictures).
    void changed();

private:
    std::vector<WatermarkDesign> current() const;
    void write(const std::vector<WatermarkDesign>& designs);
    void publish(std::vector<WatermarkDesign> designs);

    std::vector<WatermarkDesign> saved_;
    QString folder_;
    bool useTrash_;
    QMetaObject::Connection observer_;
};
