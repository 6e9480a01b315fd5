/*
 * Holds what a stamp design is made of: the built-in list, the JSON form it is saved in, the text
 * of its date line, and the names and colours of its inks. json() and fromJson() are a pair: the
 * rawValue() words written by one are looked up by the other in the lists of cases. Dates are
 * stored as seconds from 2001 and pass through the two conversion functions at the end. Reading is
 * strict about types but lenient about fields that older records lack.
 */
#include "library/StampDesign.hpp"

#include "ui/DesignList.hpp"

#include "marking/WatermarkDesign.hpp"

#include <QJsonArray>
#include <QJsonDocument>

#include <unicode/udat.h>

#include <cmath>
#include <memory>

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr qint64 kReferenceEpoch = 978307200;

// None both for a value that isn't a string and for a word that names no case, so the caller can
// reject the record with one test.
template <typename E>
std::optional<E> caseOf(const std::vector<E>& all, const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return caseNamed(all, value.toString());
}

// A missing key reads as undefined and an explicit null as null; both mean the field was not
// given.
bool absent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// The date in a fixed ICU pattern, with the locale's own words; empty on failure.
QString formatted(const QDateTime& date, const char16_t* pattern, const QLocale& locale) {
    // ICU takes locale ids in the same form as QLocale's name, such as "de_DE".
    const QByteArray localeId = locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    // UDAT_PATTERN as the style makes ICU use the pattern given. The null zone means the default
    // time zone, and the lengths of -1 mean zero-terminated strings. The smart pointer closes the
    // formatter on each way out.
    std::unique_ptr<UDateFormat, decltype(&udat_close)> format(
        udat_open(UDAT_PATTERN, UDAT_PATTERN, localeId.constData(), nullptr, -1,
                  reinterpret_cast<const UChar*>(pattern), -1, &status),
        udat_close);
    if (U_FAILURE(status) || !format) return {};
    UChar out[256];
    // Only the instant is handed over, in milliseconds since 1970, so a time zone set on the
    // QDateTime does not affect the text.
    const int32_t length =
        udat_format(format.get(), UDate(date.toMSecsSinceEpoch()), out, int32_t(std::size(out)), nullptr, &status);
    // A text longer than the 256 units of the buffer is reported as a failure too, so it gives an
    // empty string and not a cut one.
    if (U_FAILURE(status)) return {};
    return QString(reinterpret_cast<const QChar*>(out), length);
}

// Sets the four fields in which the built-in stamps differ; the others keep StampDesign's
// defaults. The text is read as Latin-1, which suits the plain ASCII words below.
StampDesign standardDesign(const char* text, StampDesign::Shape shape, StampDesign::Ink ink,
                           StampDesign::DateLine line = StampDesign::DateLine::none) {
    StampDesign design;
    design.text = QString::fromLatin1(text);
    design.shape = shape;
    design.ink = ink;
    design.dateLine = line;
    return design;
}

}  // namespace

// The id is left out: two designs with different ids but the same contents are equal.
bool StampDesign::operator==(const StampDesign& other) const {
    return text == other.text && shape == other.shape && ink == other.ink && dateLine == other.dateLine &&
           fixedDate == other.fixedDate && picture == other.picture && opacity == other.opacity;
}

// Built on the first call and shared by reference afterwards, so the designs and their ids stay
// the same while the program runs. The check and cross entries have no words, as the shape is the
// whole stamp.
const std::vector<StampDesign>& StampDesign::standard() {
    using S = Shape;
    using I = Ink;
    static const std::vector<StampDesign> designs = {
        standardDesign("APPROVED", S::badge, I::green),
        standardDesign("NOT APPROVED", S::badge, I::red),
        standardDesign("DRAFT", S::badge, I::blue),
        standardDesign("FINAL", S::badge, I::green),
        standardDesign("VOID", S::badge, I::red),
        standardDesign("FOR COMMENT", S::badge, I::blue),
        standardDesign("COMPLETED", S::badge, I::green),
        standardDesign("CONFIDENTIAL", S::badge, I::red),
        standardDesign("PAID", S::badge, I::green, DateLine::both),
        standardDesign("RECEIVED", S::badge, I::blue, DateLine::both),
        standardDesign("REVISED", S::badge, I::blue, DateLine::both),
        standardDesign("FOR PUBLIC RELEASE", S::badge, I::blue),
        standardDesign("NOT FOR PUBLIC RELEASE", S::badge, I::red),
        standardDesign("PRELIMINARY RESULTS", S::badge, I::blue),
        standardDesign("INFORMATION ONLY", S::badge, I::blue),
        standardDesign("", S::check, I::green),
        standardDesign("", S::cross, I::red),
        standardDesign("", S::check, I::black),
        standardDesign("", S::cross, I::black),
        standardDesign("SIGN HERE", S::tag, I::red),
        standardDesign("INITIAL HERE", S::tag, I::purple),
        standardDesign("WITNESS", S::tag, I::amber),
    };
    return designs;
}

QString StampDesign::dateLineText(const QDateTime& date, DateLine showing) { return dateLineText(date, showing, QLocale()); }

// For 14:05 on 5 March 2025 in US English, date gives "Mar 5, 2025", time gives "2:05 PM" and both
// gives "2:05 PM, Mar 5, 2025". The order is fixed by the pattern; the locale changes the words,
// not the layout.
QString StampDesign::dateLineText(const QDateTime& date, DateLine showing, const QLocale& locale) {
    const char16_t* pattern = nullptr;
    switch (showing) {
    case DateLine::none: return {};
    case DateLine::date: pattern = u"MMM d, yyyy"; break;
    case DateLine::time: pattern = u"h:mm a"; break;
    case DateLine::both: pattern = u"h:mm a, MMM d, yyyy"; break;
    }
    QString text = formatted(date, pattern, locale);
    // Locale data can contain narrow and ordinary no-break spaces, for instance inside its words
    // for am and pm. Both become plain spaces.
    text.replace(QChar(0x202F), QLatin1Char(' '));
    text.replace(QChar(0x00A0), QLatin1Char(' '));
    return text;
}

// An unset fixedDate or picture is left out instead of written as null. "dated" repeats the date
// line as yes or no and loses its kind: a time-only design writes "time" and true, and a reader
// that goes by "dated" alone sees just true.
QJsonObject StampDesign::json() const {
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidText(id));
    object.insert(QStringLiteral("text"), text);
    object.insert(QStringLiteral("shape"), rawValue(shape));
    object.insert(QStringLiteral("ink"), rawValue(ink));
    object.insert(QStringLiteral("dateLine"), rawValue(dateLine));
    if (fixedDate) object.insert(QStringLiteral("fixedDate"), referenceSeconds(*fixedDate));
    if (picture) object.insert(QStringLiteral("picture"), *picture);
    object.insert(QStringLiteral("opacity"), opacity);
    // Read by copies that know only "dated".
    object.insert(QStringLiteral("dated"), dateLine != DateLine::none);
    return object;
}

// Text and ink are required; the other fields keep their defaults when absent or null. A field
// that is present with the wrong type or an unknown word rejects the whole record. For example,
// text "PAID", ink "green" and dated true gives a design whose date line is both.
std::optional<StampDesign> StampDesign::fromJson(const QJsonObject& object) {
    auto value = [&](const char* key) { return object.value(QLatin1String(key)); };
    StampDesign design;
    if (const QJsonValue id = value("id"); !absent(id)) {
        const auto uuid = id.isString() ? uuidFromText(id.toString()) : std::nullopt;
        if (!uuid) return std::nullopt;
        design.id = *uuid;
    }
    const QJsonValue text = value("text");
    if (!text.isString()) return std::nullopt;
    design.text = text.toString();
    if (const QJsonValue shape = value("shape"); !absent(shape)) {
        const auto found = caseOf(allStampShapes(), shape);
        if (!found) return std::nullopt;
        design.shape = *found;
    }
    // No test for absence is needed: a missing ink is not a string, so caseOf() returns none and
    // the record is rejected.
    const auto ink = caseOf(allStampInks(), value("ink"));
    if (!ink) return std::nullopt;
    design.ink = *ink;
    if (const QJsonValue date = value("fixedDate"); !absent(date)) {
        if (!date.isDouble()) return std::nullopt;
        design.fixedDate = fromReferenceSeconds(date.toDouble());
    }
    if (const QJsonValue picture = value("picture"); !absent(picture)) {
        if (!picture.isString()) return std::nullopt;
        design.picture = picture.toString();
    }
    if (const QJsonValue opacity = value("opacity"); !absent(opacity)) {
        if (!opacity.isDouble()) return std::nullopt;
        design.opacity = opacity.toDouble();
    }
    // "dateLine" wins when both keys are present, since "dated" cannot tell date, time and both
    // apart. An unknown word here rejects the record and does not fall back to "dated".
    if (const QJsonValue line = value("dateLine"); !absent(line)) {
        const auto found = caseOf(allDateLines(), line);
        if (!found) return std::nullopt;
        design.dateLine = *found;
    } else if (const QJsonValue dated = value("dated"); !absent(dated)) {
        // Records written before the date line had its kinds.
        if (!dated.isBool()) return std::nullopt;
        design.dateLine = dated.toBool() ? DateLine::both : DateLine::none;
    }
    return design;
}

QByteArray StampDesign::encodeList(const std::vector<StampDesign>& designs) { return DesignList::encode(designs); }

std::optional<std::vector<StampDesign>> StampDesign::decodeList(const QByteArray& bytes) {
    return DesignList::decode<StampDesign>(bytes);
}

// json() writes these words into saved records, so renaming one affects records that already
// exist. The empty string is for a value outside the enum.
QString rawValue(StampDesign::Shape shape) {
    switch (shape) {
    case StampDesign::Shape::badge: return QStringLiteral("badge");
    case StampDesign::Shape::tag: return QStringLiteral("tag");
    case StampDesign::Shape::tagRight: return QStringLiteral("tagRight");
    case StampDesign::Shape::check: return QStringLiteral("check");
    case StampDesign::Shape::cross: return QStringLiteral("cross");
    }
    return {};
}

QString rawValue(StampDesign::Ink ink) {
    switch (ink) {
    case StampDesign::Ink::green: return QStringLiteral("green");
    case StampDesign::Ink::red: return QStringLiteral("red");
    case StampDesign::Ink::blue: return QStringLiteral("blue");
    case StampDesign::Ink::purple: return QStringLiteral("purple");
    case StampDesign::Ink::amber: return QStringLiteral("amber");
    case StampDesign::Ink::black: return QStringLiteral("black");
    }
    return {};
}

QString rawValue(StampDesign::DateLine line) {
    switch (line) {
    case StampDesign::DateLine::none: return QStringLiteral("none");
    case StampDesign::DateLine::date: return QStringLiteral("date");
    case StampDesign::DateLine::time: return QStringLiteral("time");
    case StampDesign::DateLine::both: return QStringLiteral("both");
    }
    return {};
}

// fromJson() looks shapes up in this list, so a new case has to be added here as well as to
// rawValue(), or a saved design using it could not be read back. The ink and date line lists work
// the same way.
const std::vector<StampDesign::Shape>& allStampShapes() {
    using S = StampDesign::Shape;
    static const std::vector<S> all{S::badge, S::tag, S::tagRight, S::check, S::cross};
    return all;
}

const std::vector<StampDesign::Ink>& allStampInks() {
    using I = StampDesign::Ink;
    static const std::vector<I> all{I::green, I::red, I::blue, I::purple, I::amber, I::black};
    return all;
}

const std::vector<StampDesign::DateLine>& allDateLines() {
    using D = StampDesign::DateLine;
    static const std::vector<D> all{D::none, D::date, D::time, D::both};
    return all;
}

// Red, green and blue as fractions from 0 to 1. Both color() and the core bridge's rgb() take them
// from here, so the ink on screen and the ink given to the engine agree.
std::array<float, 3> components(StampDesign::Ink ink) {
    switch (ink) {
    case StampDesign::Ink::green: return {0.18f, 0.49f, 0.2f};
    case StampDesign::Ink::red: return {0.78f, 0.16f, 0.16f};
    case StampDesign::Ink::blue: return {0.12f, 0.31f, 0.59f};
    case StampDesign::Ink::purple: return {0.42f, 0.25f, 0.71f};
    case StampDesign::Ink::amber: return {0.85f, 0.62f, 0.1f};
    case StampDesign::Ink::black: return {0.1f, 0.1f, 0.1f};
    }
    return {0, 0, 0};
}

QColor color(StampDesign::Ink ink) {
    const auto [red, green, blue] = components(ink);
    return QColor::fromRgbF(red, green, blue);
}

// The stored word with a capital, "green" becoming "Green". Indexing the first letter needs a
// non-empty word, which rawValue() gives for each of the six inks.
QString title(StampDesign::Ink ink) {
    QString raw = rawValue(ink);
    raw[0] = raw[0].toUpper();
    return raw;
}

// Seconds since the start of 2001 in UTC, with milliseconds as the fraction: one and a half
// seconds after that moment gives 1.5, and earlier dates are negative.
double referenceSeconds(const QDateTime& date) { return double(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch; }

// Rounds to the nearest millisecond, because a binary fraction can fall just below the intended
// value and truncation would lose one. For example, -1 gives 2000-12-31 23:59:59 UTC.
QDateTime fromReferenceSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + kReferenceEpoch) * 1000.0)), Qt::UTC);
}
