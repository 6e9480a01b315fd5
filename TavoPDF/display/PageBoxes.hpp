#pragma once
// The boxes and rotation of every page, read from the page dictionaries through the
// object model without parsing any page's contents, so a long document opens in
// time proportional to its page tree rather than to everything drawn on it.
#include <QByteArray>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

struct PageBoxes {
    QRectF mediaBox;   // page space, y up; US Letter when the page has none
    QRectF cropBox;    // the displayed part: the crop box within the media box
    int rotation = 0;  // clockwise degrees: 0, 90, 180 or 270

    // The displayed size in points: the crop box, its sides swapped at 90 and 270.
    QSizeF shownSize() const;
};

// Every page in document order, with inherited attributes resolved the way the
// renderer resolves them. None when the bytes do not parse or need a password.
std::optional<std::vector<PageBoxes>> readPageBoxes(const QByteArray& bytes);
