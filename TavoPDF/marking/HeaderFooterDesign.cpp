/*
 * Turns a header and footer design into text and back: strict JSON for the settings, Bates labels,
 * dates and margin labels. json() and fromJson() form a pair, and setLast() and last() run that
 * pair against one settings key. Enum cases travel as the words of rawValue() and are found again
 * by searching the lists of cases, so a list and its switch have to cover the same cases. The long
 * and numeric dates go through ICU, while the ISO date and the numbers are formed without regard
 * to the locale.
 */
#include "marking/HeaderFooterDesign.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QVariant>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace {

// Under another key, last() would miss the designs already stored and start from the default one.
const char* const kLastKey = "headerFooter";
// The engine pads Bates numbers to at most this many digits.
constexpr qint64 kMaxBatesDigits = 12;

// QChar::isSpace() already counts line feeds and the Unicode line and paragraph separators, so one
// test covers both.
bool isSpaceOrBreak(QChar c) { return c.isSpace(); }

// Leaves the escaping to Qt: a QJsonDocument is built from an array or object, not from a lone
// string, so the text goes into a one-element array and the two brackets are cut off again.
QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Shortest text that reads back as the same double; none when it is not finite.
std::optional<QByteArray> jsonNumber(double value) {
    // JSON has no spelling for infinity or NaN; to_chars would write "inf" or "nan", which no JSON
    // parser has to accept.
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[32];
    // The shortest form of a double takes at most 24 characters, so the buffer can't run out and
    // the error code needs no look.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(result.ptr - buffer));
}

// Accepts 3 and 3.0, but not 3.5 or the string "3".
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const QVariant variant = value.toVariant();
    // An integer that Qt kept in 64 bits is returned as it is. By way of a double,
    // 9007199254740993 would come back as 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double d = value.toDouble();
    // The bounds differ because -2^63 is a valid qint64 and 2^63 is not; casting a double outside
    // them is undefined. NaN fails the first comparison, as it equals nothing, and the infinities
    // fail the bounds.
    if (d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return qint64(d);
}

// The decimal digits of a 128-bit number, with "-" for a negative one.
QString decimal(__int128 value) {
    const bool negative = value < 0;
    // The negation happens in the unsigned type, where it is defined even for the lowest value,
    // whose positive counterpart doesn't fit the signed type.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : value;
    QString digits;
    // The body runs once before the test, so zero gives "0" and not an empty text. Digits come out
    // lowest first, hence the prepending.
    do {
        digits.prepend(QChar(u'0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude);
    if (negative) digits.prepend(QLatin1Char('-'));
    return digits;
}

// Both types are 16-bit UTF-16 units. The constructor copies them, so the caller's stack buffer
// may go afterwards.
QString fromUChars(const UChar* chars, int32_t length) {
    return QString(reinterpret_cast<const QChar*>(chars), length);
}

// The date formatted by an ICU date format made by `open`; empty on failure.
template <typename Open>
QString formatWith(Open open, const QDateTime& date) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UDateFormat, decltype(&udat_close)> format(open(status), udat_close);
    if (U_FAILURE(status) || !format) return {};
    UChar out[256];
    const int32_t length =
        udat_format(format.get(), UDate(date.toMSecsSinceEpoch()), out, int32_t(std::size(out)), nullptr, &status);
    // A text longer than the buffer sets an overflow error and so gives an empty result, not a cut
    // one.
    if (U_FAILURE(status)) return {};
    return fromUChars(out, length);
}

}  // namespace

// Casting the const away is allowed because the object is not const here, and it keeps a single
// switch for both overloads.
QString& HeaderFooterDesign::operator[](Slot slot) {
    return const_cast<QString&>(std::as_const(*this)[slot]);
}

const QString& HeaderFooterDesign::operator[](Slot slot) const {
    switch (slot) {
    case Slot::topLeft: return topLeft;
    case Slot::topCenter: return topCenter;
    case Slot::topRight: return topRight;
    case Slot::bottomLeft: return bottomLeft;
    case Slot::bottomCenter: return bottomCenter;
    case Slot::bottomRight: return bottomRight;
    }
    // Reached only by a value outside the enum, since each case returns above; a reference has to
    // refer to something.
    return bottomCenter;
}

// A placeholder counts as words: "{page}" alone is enough for the sheet to enable Apply.
bool HeaderFooterDesign::hasWords() const {
    for (Slot slot : allSlots())
        for (QChar c : (*this)[slot])
            if (!isSpaceOrBreak(c)) return true;
    return false;
}

bool HeaderFooterDesign::usesBates() const {
    for (Slot slot : allSlots())
        if ((*this)[slot].contains(QStringLiteral("{bates}"))) return true;
    return false;
}

QString HeaderFooterDesign::batesNumber(qint64 offset) const {
    // Formed in 128 bits: a stored start near the 64-bit limit never wraps.
    const QString number = decimal(static_cast<__int128>(batesStart) + offset);
    // With prefix "ABC", start 41, offset 1 and 6 digits, the number "42" gets four zeros and the
    // result is "ABC000042". The cap also bounds the zeros when a stored digit count is huge.
    const qint64 width = std::min(batesDigits, kMaxBatesDigits);
    // A number longer than the width gets no zeros and keeps all its digits.
    const qint64 zeros = std::max<qint64>(0, width - number.size());
    return batesPrefix + QString(zeros, QLatin1Char('0')) + number + batesSuffix;
}

std::optional<QByteArray> HeaderFooterDesign::json() const {
    const auto size = jsonNumber(fontSize), y = jsonNumber(marginY), x = jsonNumber(marginX);
    if (!size || !y || !x) return std::nullopt;
    QByteArray out = "{";
    // A comma goes before each key but the first, told by the "{" being the sole character so far.
    // Names are written unescaped, so they must be plain literals without quotes or backslashes.
    auto key = [&](const char* name) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += name;
        out += "\":";
    };
    key("topLeft"), out += jsonString(topLeft);
    key("topCenter"), out += jsonString(topCenter);
    key("topRight"), out += jsonString(topRight);
    key("bottomLeft"), out += jsonString(bottomLeft);
    key("bottomCenter"), out += jsonString(bottomCenter);
    key("bottomRight"), out += jsonString(bottomRight);
    key("font"), out += jsonString(rawValue(font));
    key("fontSize"), out += *size;
    key("ink"), out += jsonString(rawValue(ink));
    key("marginY"), out += *y;
    key("marginX"), out += *x;
    key("firstNumber"), out += QByteArray::number(firstNumber);
    key("batesPrefix"), out += jsonString(batesPrefix);
    key("batesSuffix"), out += jsonString(batesSuffix);
    key("batesStart"), out += QByteArray::number(batesStart);
    key("batesDigits"), out += QByteArray::number(batesDigits);
    key("dateStyle"), out += jsonString(rawValue(dateStyle));
    out += '}';
    return out;
}

// Reads all the fields first and judges at the end; a failure drops the half-filled design. Types
// are checked but not ranges, and keys it doesn't know are ignored.
std::optional<HeaderFooterDesign> HeaderFooterDesign::fromJson(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    auto value = [&](const char* key) { return object.value(QLatin1String(key)); };
    HeaderFooterDesign design;
    bool ok = true;
    auto text = [&](const char* key, QString& into) {
        const QJsonValue v = value(key);
        if (v.isString()) into = v.toString();
        else ok = false;
    };
    auto number = [&](const char* key, double& into) {
        const QJsonValue v = value(key);
        if (v.isDouble()) into = v.toDouble();
        else ok = false;
    };
    auto whole = [&](const char* key, qint64& into) {
        if (auto n = wholeNumber(value(key))) into = *n;
        else ok = false;
    };
    text("topLeft", design.topLeft);
    text("topCenter", design.topCenter);
    text("topRight", design.topRight);
    text("bottomLeft", design.bottomLeft);
    text("bottomCenter", design.bottomCenter);
    text("bottomRight", design.bottomRight);
    const auto font = fontFrom(value("font").toString());
    number("fontSize", design.fontSize);
    const auto ink = inkFrom(value("ink").toString());
    number("marginY", design.marginY);
    number("marginX", design.marginX);
    whole("firstNumber", design.firstNumber);
    text("batesPrefix", design.batesPrefix);
    text("batesSuffix", design.batesSuffix);
    whole("batesStart", design.batesStart);
    whole("batesDigits", design.batesDigits);
    const auto dateStyle = dateStyleFrom(value("dateStyle").toString());
    // toString() turns a value of another type into an empty string, so the isString() tests tell
    // a wrong type apart without relying on the lookups to reject it.
    if (!ok || !font || !ink || !dateStyle || !value("font").isString() || !value("ink").isString() ||
        !value("dateStyle").isString())
        return std::nullopt;
    design.font = *font;
    design.ink = *ink;
    design.dateStyle = *dateStyle;
    return design;
}

HeaderFooterDesign HeaderFooterDesign::last() {
    const QVariant stored = QSettings().value(QString::fromLatin1(kLastKey));
    // A value of another type counts as nothing stored.
    if (stored.typeId() != QMetaType::QByteArray) return {};
    return fromJson(stored.toByteArray()).value_or(HeaderFooterDesign());
}

void HeaderFooterDesign::setLast(const HeaderFooterDesign& design) {
    // A design that has no JSON form leaves the one stored before in place.
    if (auto bytes = design.json()) QSettings().setValue(QString::fromLatin1(kLastKey), *bytes);
}

// The order is relied on: the sheet finds a slot by row * 3 + column, so the top row comes first
// and each row runs left to right.
const std::vector<HeaderFooterDesign::Slot>& allSlots() {
    using Slot = HeaderFooterDesign::Slot;
    static const std::vector<Slot> all{Slot::topLeft,    Slot::topCenter,    Slot::topRight,
                                       Slot::bottomLeft, Slot::bottomCenter, Slot::bottomRight};
    return all;
}

QString columnWord(HeaderFooterDesign::Slot slot) {
    using Slot = HeaderFooterDesign::Slot;
    switch (slot) {
    case Slot::topLeft:
    case Slot::bottomLeft: return QStringLiteral("Left");
    case Slot::topCenter:
    case Slot::bottomCenter: return QStringLiteral("Centre");
    case Slot::topRight:
    case Slot::bottomRight: return QStringLiteral("Right");
    }
    return {};
}

QString rowWord(HeaderFooterDesign::Slot slot) {
    using Slot = HeaderFooterDesign::Slot;
    const bool top = slot == Slot::topLeft || slot == Slot::topCenter || slot == Slot::topRight;
    return top ? QStringLiteral("top") : QStringLiteral("bottom");
}

// These words are stored in the settings. Changing one makes fromJson() refuse every design saved
// with it, and last() then gives the default.
QString rawValue(HeaderFooterDesign::Font font) {
    switch (font) {
    case HeaderFooterDesign::Font::helvetica: return QStringLiteral("helvetica");
    case HeaderFooterDesign::Font::times: return QStringLiteral("times");
    case HeaderFooterDesign::Font::courier: return QStringLiteral("courier");
    }
    return {};
}

std::optional<HeaderFooterDesign::Font> fontFrom(const QString& raw) { return caseNamed(allFonts(), raw); }

// Must follow the order of the enum: the sheet uses the enum's number as the combo box index and
// reads the choice back by position in this list.
const std::vector<HeaderFooterDesign::Font>& allFonts() {
    using Font = HeaderFooterDesign::Font;
    static const std::vector<Font> all{Font::helvetica, Font::times, Font::courier};
    return all;
}

QString title(HeaderFooterDesign::Font font) {
    QString raw = rawValue(font);
    // Needs a non-empty word, which each case of the enum gives.
    raw[0] = raw[0].toUpper();
    return raw;
}

QString rawValue(HeaderFooterDesign::DateStyle style) {
    switch (style) {
    case HeaderFooterDesign::DateStyle::long_: return QStringLiteral("long");
    case HeaderFooterDesign::DateStyle::numeric: return QStringLiteral("numeric");
    case HeaderFooterDesign::DateStyle::iso: return QStringLiteral("iso");
    }
    return {};
}

std::optional<HeaderFooterDesign::DateStyle> dateStyleFrom(const QString& raw) { return caseNamed(allDateStyles(), raw); }

// The order of the enum, for the same reason as in allFonts().
const std::vector<HeaderFooterDesign::DateStyle>& allDateStyles() {
    using Style = HeaderFooterDesign::DateStyle;
    static const std::vector<Style> all{Style::long_, Style::numeric, Style::iso};
    return all;
}

QString dateText(HeaderFooterDesign::DateStyle style, const QDateTime& date) {
    // The zone the C library runs in, as ICU finds it.
    return dateText(style, date, QLocale(), QTimeZone());
}

QString dateText(HeaderFooterDesign::DateStyle style, const QDateTime& date, const QLocale& locale,
                 const QTimeZone& zone) {
    using Style = HeaderFooterDesign::DateStyle;
    if (style == Style::iso) {
        // The day is that of UTC, so at 23:30 in a zone five hours behind it the text already
        // shows the next day.
        const QDate day = date.toUTC().date();
        return QStringLiteral("%1-%2-%3")
            .arg(day.year(), 4, 10, QLatin1Char('0'))
            .arg(day.month(), 2, 10, QLatin1Char('0'))
            .arg(day.day(), 2, 10, QLatin1Char('0'));
    }
    // ICU rather than QLocale: Qt's long format carries the weekday, and its short
    // one a two-digit year. ICU reads "C" as US English, while Qt's C locale (the
    // one of a plain C.UTF-8 session) writes day before month and measures in cm
    // on A4: the dates follow it as international English.
    const QByteArray localeId =
        locale.language() == QLocale::C ? QByteArrayLiteral("en_001") : locale.name().toLatin1();
    // Kept in a variable because zoneChars points into its buffer, which has to live until ICU has
    // opened the format.
    const QString zoneId = QString::fromLatin1(zone.id());
    // A null zone makes ICU take its default one.
    const UChar* zoneChars = zone.isValid() ? reinterpret_cast<const UChar*>(zoneId.utf16()) : nullptr;
    const int32_t zoneLength = zone.isValid() ? int32_t(zoneId.size()) : -1;
    if (style == Style::long_)
        return formatWith(
            [&](UErrorCode& status) {
                // The time style comes first and the date style second: no time, long date.
                return udat_open(UDAT_NONE, UDAT_LONG, localeId.constData(), zoneChars, zoneLength, nullptr, 0,
                                 &status);
            },
            date);
    return formatWith(
        [&](UErrorCode& status) -> UDateFormat* {
            std::unique_ptr<UDateTimePatternGenerator, decltype(&udatpg_close)> generator(
                udatpg_open(localeId.constData(), &status), udatpg_close);
            if (U_FAILURE(status)) return nullptr;
            UChar pattern[64];
            // "yMd" names the wanted fields only; ICU answers with the locale's own order and
            // separators. A single y stands for the full year.
            const int32_t length = udatpg_getBestPattern(generator.get(), u"yMd", 3, pattern,
                                                         int32_t(std::size(pattern)), &status);
            if (U_FAILURE(status)) return nullptr;
            return udat_open(UDAT_PATTERN, UDAT_PATTERN, localeId.constData(), zoneChars, zoneLength, pattern,
                             length, &status);
        },
        date);
}

QString marginText(double points) { return marginText(points, QLocale().measurementSystem()); }

QString marginText(double points, QLocale::MeasurementSystem system) {
    const bool metric = system == QLocale::MetricSystem;
    // 72 points make an inch. 36 points are 1.27 cm, shown with two significant digits as "1.3
    // cm", or "0.5 in" where three are allowed.
    const double value = metric ? points / 72 * 2.54 : points / 72;
    // %g with the C locale's rules, whatever locale the process runs in.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, metric ? 2 : 3);
    return QString::fromLatin1(buffer, int(result.ptr - buffer)) +
           (metric ? QStringLiteral(" cm") : QStringLiteral(" in"));
}

double marginStep() { return marginStep(QLocale().measurementSystem()); }

double marginStep(QLocale::MeasurementSystem system) {
    // 2.5 mm is 2.5 / 25.4 * 72 points, and 1/8 inch is 72 / 8 = 9.
    return system == QLocale::MetricSystem ? 7.086614173228346 : 9;
}
