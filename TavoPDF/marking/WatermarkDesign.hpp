#pragma once
// One watermark as the user designs it: words or a picture, colour, opacity, angle,
// size, position and layer. The watermark library stores lists of them as JSON; the
// bridge turns one into the engine's record. Its inks also colour headers and footers.
#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

struct WatermarkDesign {
    enum class Ink { gray, red, blue, green, black };
    enum class Position { center, top, bottom, tiled };

    // The exact sRGB components of an ink (the engine receives these, narrowed).
    struct Rgb {
        double red, green, blue;
    };

    QUuid id = QUuid::createUuid();
    QString name;
    QString text = QStringLiteral("CONFIDENTIAL");
    std::optional<QString> picture;  // file name in the library's folder
    Ink ink = Ink::gray;
    double opacity = 0.3;
    double angle = 45;
    double size = 0.8;
    Position position = Position::center;
    bool behind = false;

    // The name trimmed of spaces and tabs, else "Picture" for a picture, else the words.
    QString title() const;

    // One design object; every key but "picture" must be there with the right type.
    QJsonObject json() const;
    static std::optional<WatermarkDesign> fromJson(const QJsonObject& object);
    // The library file: a pretty-printed array, keys sorted. One bad object, or any
    // other JSON, makes the whole file unreadable.
    static QByteArray encodeList(const std::vector<WatermarkDesign>& designs);
    static std::optional<std::vector<WatermarkDesign>> decodeList(const QByteArray& bytes);

    bool operator==(const WatermarkDesign&) const = default;
};

QString rawValue(WatermarkDesign::Ink ink);
QString title(WatermarkDesign::Ink ink);
WatermarkDesign::Rgb components(WatermarkDesign::Ink ink);
QColor color(WatermarkDesign::Ink ink);
std::optional<WatermarkDesign::Ink> inkFrom(const QString& rawValue);
const std::vector<WatermarkDesign::Ink>& allInks();

QString rawValue(WatermarkDesign::Position position);
// What the sheet shows: "Centre", "Top", "Bottom", "Tiled".
QString title(WatermarkDesign::Position position);
std::optional<WatermarkDesign::Position> positionFrom(const QString& rawValue);
const std::vector<WatermarkDesign::Position>& allPositions();

// The case whose raw value is `raw`, if any.
template <typename E>
std::optional<E> caseNamed(const std::vector<E>& all, const QString& raw) {
    for (E value : all)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

// The text form of ids in stored files: upper-case hexadecimal with hyphens.
QString uuidText(const QUuid& id);
// An id read back: 8-4-4-4-12 hexadecimal digits, either case; none otherwise.
std::optional<QUuid> uuidFromText(const QString& text);
