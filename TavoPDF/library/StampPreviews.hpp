#pragma once
// Pictures of stamp designs for the stamps panel, the new-stamp sheet and the
// stamp under the pointer. Word stamps are drawn by the engine once per look
// (words, shape, ink, date line, opacity and height) and kept in a cache; picture
// stamps are read from the stamps folder at each request.
#include "library/StampDesign.hpp"

#include <QCache>
#include <QImage>
#include <QString>

#include <optional>

class StampLibrary;

class StampPreviews {
public:
    static StampPreviews& shared();

    // A word stamp drawn `height` pixels high and shown at half that in points (its
    // device pixel ratio is 2); a picture stamp's file at its own size. None when it
    // can't be drawn or read; a failure is not remembered.
    std::optional<QImage> image(const StampDesign& design, int height, const StampLibrary& library);
    // The cache key of a word stamp's look with this date line at this height.
    static QString key(const StampDesign& design, const QString& detail, int height);
    void clear() { cache_.clear(); }

private:
    QCache<QString, QImage> cache_{200};
};
