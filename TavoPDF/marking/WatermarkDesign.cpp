/*
 * Converts watermark designs to and from JSON, and gives each ink and position its stored word and
 * its title, with colour components for the inks. Writing goes through rawValue, and reading looks
 * the word up again among allInks or allPositions, so a new case must be added to the switches and
 * to its list. The stored words are a file format, separate from the titles: changing one would
 * make designs already saved unreadable. Reading is strict, and a design with one bad field is
 * refused as a whole.
 */
#include "marking/WatermarkDesign.hpp"

#include "ui/DesignList.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Spaces and tabs at both ends, not line breaks.
QString trimmedOfSpaces(const QString& text) {
    // The separator category also covers the no-break space. A line break stops the trimming: a
    // tab, "Draft", a space and a newline lose only the tab, because the newline shields the space
    // before it.
    auto isSpace = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && isSpace(text[start])) ++start;
    while (end > start && isSpace(text[end - 1])) --end;
    // For text of nothing but spaces, start has reached end, so the length is 0 and the result is
    // empty.
    return text.mid(start, end - start);
}

}  // namespace

// A name of only spaces counts as no name. A picture design is then called "Picture" even if it
// also holds text, and the text is returned untrimmed.
QString WatermarkDesign::title() const {
    const QString trimmed = trimmedOfSpaces(name);
    if (!trimmed.isEmpty()) return trimmed;
    if (picture) return QStringLiteral("Picture");
    return text;
}

QJsonObject WatermarkDesign::json() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidText(id));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("text"), text);
    // Without a picture the key is left out altogether, which fromJson reads back as no picture.
    if (picture) object.insert(QStringLiteral("picture"), *picture);
    object.insert(QStringLiteral("ink"), rawValue(ink));
    object.insert(QStringLiteral("opacity"), opacity);
    object.insert(QStringLiteral("angle"), angle);
    object.insert(QStringLiteral("size"), size);
    object.insert(QStringLiteral("position"), rawValue(position));
    object.insert(QStringLiteral("behind"), behind);
    return object;
}

std::optional<WatermarkDesign> WatermarkDesign::fromJson(const QJsonObject& object) {
    // A missing key gives an undefined value, which fails every type test below, so leaving out a
    // required field refuses the design.
    auto value = [&](const char* key) { return object.value(QLatin1String(key)); };
    const QJsonValue id = value("id"), name = value("name"), text = value("text"), picture = value("picture"),
                     ink = value("ink"), opacity = value("opacity"), angle = value("angle"), size = value("size"),
                     position = value("position"), behind = value("behind");
    // Types are not converted: an opacity of "0.5" in quotes is refused, while a whole number such
    // as 1 passes, since JSON has a single number type.
    if (!id.isString() || !name.isString() || !text.isString() || !ink.isString() || !opacity.isDouble() ||
        !angle.isDouble() || !size.isDouble() || !position.isString() || !behind.isBool())
        return std::nullopt;
    if (!picture.isUndefined() && !picture.isNull() && !picture.isString()) return std::nullopt;
    const auto uuid = uuidFromText(id.toString());
    const auto inkCase = inkFrom(ink.toString());
    const auto positionCase = positionFrom(position.toString());
    // An unknown ink or position word refuses the design instead of falling back to a default. All
    // checks come before the design is filled, so no half-read design gets out.
    if (!uuid || !inkCase || !positionCase) return std::nullopt;

    WatermarkDesign design;
    design.id = *uuid;
    design.name = name.toString();
    design.text = text.toString();
    // Missing and null both leave the picture unset.
    if (picture.isString()) design.picture = picture.toString();
    design.ink = *inkCase;
    design.opacity = opacity.toDouble();
    design.angle = angle.toDouble();
    design.size = size.toDouble();
    design.position = *positionCase;
    design.behind = behind.toBool();
    return design;
}

QByteArray WatermarkDesign::encodeList(const std::vector<WatermarkDesign>& designs) { return DesignList::encode(designs); }

std::optional<std::vector<WatermarkDesign>> WatermarkDesign::decodeList(const QByteArray& bytes) {
    return DesignList::decode<WatermarkDesign>(bytes);
}

QString rawValue(WatermarkDesign::Ink ink) {
    switch (ink) {
    case WatermarkDesign::Ink::gray: return QStringLiteral("gray");
    case WatermarkDesign::Ink::red: return QStringLiteral("red");
    case WatermarkDesign::Ink::blue: return QStringLiteral("blue");
    case WatermarkDesign::Ink::green: return QStringLiteral("green");
    case WatermarkDesign::Ink::black: return QStringLiteral("black");
    }
    // Reached only by a value outside the enumeration; each named ink has returned above.
    return {};
}

QString title(WatermarkDesign::Ink ink) {
    // Grey needs its own case because its title is spelled differently from the stored "gray". The
    // others are the stored word with a capital, so "red" becomes "Red".
    if (ink == WatermarkDesign::Ink::gray) return QStringLiteral("Grey");
    QString raw = rawValue(ink);
    raw[0] = raw[0].toUpper();
    return raw;
}

// Red, green and blue, each from 0 to 1.
WatermarkDesign::Rgb components(WatermarkDesign::Ink ink) {
    switch (ink) {
    case WatermarkDesign::Ink::gray: return {0.45, 0.45, 0.45};
    case WatermarkDesign::Ink::red: return {0.78, 0.16, 0.16};
    case WatermarkDesign::Ink::blue: return {0.12, 0.31, 0.59};
    case WatermarkDesign::Ink::green: return {0.18, 0.49, 0.2};
    case WatermarkDesign::Ink::black: return {0.1, 0.1, 0.1};
    }
    return {0, 0, 0};
}

QColor color(WatermarkDesign::Ink ink) {
    const auto c = components(ink);
    // Always fully opaque: a design's opacity is a field of its own and plays no part in this
    // colour.
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 1.0f);
}

std::optional<WatermarkDesign::Ink> inkFrom(const QString& raw) { return caseNamed(allInks(), raw); }

const std::vector<WatermarkDesign::Ink>& allInks() {
    using Ink = WatermarkDesign::Ink;
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    static const std::vector<Ink> all{Ink::gray, Ink::red, Ink::blue, Ink::green, Ink::black};
    return all;
}

QString rawValue(WatermarkDesign::Position position) {
    switch (position) {
    case WatermarkDesign::Position::center: return QStringLiteral("center");
    case WatermarkDesign::Position::top: return QStringLiteral("top");
    case WatermarkDesign::Position::bottom: return QStringLiteral("bottom");
    case WatermarkDesign::Position::tiled: return QStringLiteral("tiled");
    }
    return {};
}

// Written out in full because "Centre" cannot be made by capitalising the stored "center".
QString title(WatermarkDesign::Position position) {
    switch (position) {
    case WatermarkDesign::Position::center: return QStringLiteral("Centre");
    case WatermarkDesign::Position::top: return QStringLiteral("Top");
    case WatermarkDesign::Position::bottom: return QStringLiteral("Bottom");
    case WatermarkDesign::Position::tiled: return QStringLiteral("Tiled");
    }
    return {};
}

std::optional<WatermarkDesign::Position> positionFrom(const QString& raw) { return caseNamed(allPositions(), raw); }

const std::vector<WatermarkDesign::Position>& allPositions() {
    using Position = WatermarkDesign::Position;
    static const std::vector<Position> all{Position::center, Position::top, Position::bottom, Position::tiled};
    return all;
}

// Upper case without braces, a form that uuidFromText accepts.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromText(const QString& text) {
    // The pattern decides what counts as an id, because QUuid::fromString alone also takes an id
    // in braces. Letters of either case pass, so an id read in lower case is written back in upper
    // case.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}
