#pragma once
// Running headers, footers and Bates numbers as the user designs them: six slot
// texts with placeholders ({page}, {pages}, {date}, {file}, {bates}), font, size,
// ink, margins, first page number, Bates numbering and date style. The design never
// touches a PDF; the bridge turns it into the engine's settings.
#include "marking/WatermarkDesign.hpp"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

struct HeaderFooterDesign {
    enum class Slot { topLeft, topCenter, topRight, bottomLeft, bottomCenter, bottomRight };
    enum class Font { helvetica, times, courier };
    enum class DateStyle { long_, numeric, iso };

    QString topLeft;
    QString topCenter;
    QString topRight;
    QString bottomLeft;
    QString bottomCenter = QStringLiteral("Page {page} of {pages}");
    QString bottomRight;
    Font font = Font::helvetica;
    double fontSize = 10;
    WatermarkDesign::Ink ink = WatermarkDesign::Ink::black;
    double marginY = 36;
    double marginX = 54;
    qint64 firstNumber = 1;
    QString batesPrefix;
    QString batesSuffix;
    qint64 batesStart = 1;
    qint64 batesDigits = 6;
    DateStyle dateStyle = DateStyle::long_;

    QString& operator[](Slot slot);
    const QString& operator[](Slot slot) const;

    // Some slot holds more than white space and line breaks.
    bool hasWords() const;
    // Some slot holds "{bates}" exactly.
    bool usesBates() const;
    // The Bates text of the page `offset` places after the first numbered one: the
    // prefix, the number padded with zeros (in front of a minus sign) to the digit
    // count, the suffix. The padding stops at the 12 digits the engine draws at most.
    QString batesNumber(qint64 offset) const;

    // Compact JSON of all 17 keys in field order; none for a size or margin that is
    // not a finite number.
    std::optional<QByteArray> json() const;
    // Strict: a missing key, a wrong type or an unknown case fails the whole design.
    static std::optional<HeaderFooterDesign> fromJson(const QByteArray& bytes);

    // The design last applied (setting "headerFooter"); the default design when
    // there is none or it can't be read.
    static HeaderFooterDesign last();
    static void setLast(const HeaderFooterDesign& design);

    bool operator==(const HeaderFooterDesign&) const = default;
};

const std::vector<HeaderFooterDesign::Slot>& allSlots();
// The slot's column as a field shows it: "Left", "Centre", "Right".
QString columnWord(HeaderFooterDesign::Slot slot);
// "top" or "bottom".
QString rowWord(HeaderFooterDesign::Slot slot);

QString rawValue(HeaderFooterDesign::Font font);
std::optional<HeaderFooterDesign::Font> fontFrom(const QString& rawValue);
const std::vector<HeaderFooterDesign::Font>& allFonts();
// "Helvetica", "Times", "Courier".
QString title(HeaderFooterDesign::Font font);

QString rawValue(HeaderFooterDesign::DateStyle style);
std::optional<HeaderFooterDesign::DateStyle> dateStyleFrom(const QString& rawValue);
const std::vector<HeaderFooterDesign::DateStyle>& allDateStyles();
// The date alone in the style: the locale's long or numeric (year, month, day) form
// in the time zone (an invalid one: the system's), or the ISO calendar date in UTC.
QString dateText(HeaderFooterDesign::DateStyle style, const QDateTime& date);
QString dateText(HeaderFooterDesign::DateStyle style, const QDateTime& date, const QLocale& locale,
                 const QTimeZone& zone);

// Margin labels: points as "%.3g in", or "%.2g cm" where the locale measures in
// metric units, with a full stop whatever the locale.
QString marginText(double points);
QString marginText(double points, QLocale::MeasurementSystem system);
// What a margin stepper adds: 2.5 mm in metric locales, else 1/8 inch.
double marginStep();
double marginStep(QLocale::MeasurementSystem system);
