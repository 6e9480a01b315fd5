#pragma once
// One stamp the user can put on a page: words in a shape and an ink, with an
// optional date line under them, or a picture from the stamps folder. The 22
// standard designs, the stored JSON form and the date-line text live here.
#include <QColor>
#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

struct StampDesign {
    enum class Shape { badge, tag, tagRight, check, cross };
    enum class Ink { green, red, blue, purple, amber, black };
    enum class DateLine { none, date, time, both };

    // Identity inside the library only: equality ignores it.
    QUuid id = QUuid::createUuid();
    QString text;
    Shape shape = Shape::badge;
    Ink ink = Ink::green;
    DateLine dateLine = DateLine::none;
    std::optional<QDateTime> fixedDate;
    std::optional<QString> picture;  // a PNG's file name in the stamps folder
    double opacity = 1;

    bool isPicture() const { return picture.has_value(); }

    // Every field but the id: the standard designs get new ids at each launch.
    bool operator==(const StampDesign& other) const;

    // The 22 standard designs, made once per process.
    static const std::vector<StampDesign>& standard();

    // The date line for a date: the fixed patterns "MMM d, yyyy", "h:mm a" and
    // "h:mm a, MMM d, yyyy" with the locale's month abbreviations and AM/PM symbols,
    // no-break spaces made ordinary; none gives the empty string.
    static QString dateLineText(const QDateTime& date, DateLine showing);
    static QString dateLineText(const QDateTime& date, DateLine showing, const QLocale& locale);

    // One stored record; none when a required key is missing, a value has the wrong
    // type, a raw value is unknown or the id is not a UUID.
    QJsonObject json() const;
    static std::optional<StampDesign> fromJson(const QJsonObject& object);
    // "Stamps.json": a pretty-printed array with sorted keys; one bad record makes
    // the whole file unreadable.
    static QByteArray encodeList(const std::vector<StampDesign>& designs);
    static std::optional<std::vector<StampDesign>> decodeList(const QByteArray& bytes);
};

QString rawValue(StampDesign::Shape shape);
QString rawValue(StampDesign::Ink ink);
QString rawValue(StampDesign::DateLine line);
const std::vector<StampDesign::Shape>& allStampShapes();
const std::vector<StampDesign::Ink>& allStampInks();
const std::vector<StampDesign::DateLine>& allDateLines();
// The exact sRGB components of an ink (the engine receives these), and the
// opaque colour made of them.
std::array<float, 3> components(StampDesign::Ink ink);
QColor color(StampDesign::Ink ink);
// "Green", "Red", … (the raw value capitalised).
QString title(StampDesign::Ink ink);

// Seconds since 2001-01-01 00:00:00 UTC, the stored form of a fixed date.
double referenceSeconds(const QDateTime& date);
QDateTime fromReferenceSeconds(double seconds);
