// The date placeholder of headers and footers follows the locale that also gives
// the margins their unit, C included.
#include "marking/HeaderFooterDesign.hpp"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

// Formats a single instant with dateText for four locales, in long and numeric style, and checks
// that each locale also reports the measurement system named in its row. One QLocale per row
// answers both questions, so the day and month order and the margin unit are tested as a pair.
TEST(HeaderFooterDates, LongAndNumericDatesFollowTheLocaleOfTheMarginUnits) {
    using Style = HeaderFooterDesign::DateStyle;
    const QTimeZone utc("UTC");
    // Noon UTC, read in the UTC zone, keeps the day at the 5th. Day and month differ, so a swapped
    // order shows: 05/03/2025 against 3/5/2025.
    const QDateTime instant(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC);
    struct Case {
        QLocale locale;
        const char* longText;
        const char* numeric;
        QLocale::MeasurementSystem units;
    };
    const Case cases[] = {
        {QLocale::c(), "5 March 2025", "05/03/2025", QLocale::MetricSystem},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "5 March 2025", "05/03/2025", QLocale::ImperialUKSystem},
        {QLocale(QLocale::German, QLocale::Germany), "5. März 2025", "5.3.2025", QLocale::MetricSystem},
        {QLocale(QLocale::English, QLocale::UnitedStates), "March 5, 2025", "3/5/2025", QLocale::ImperialUSSystem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(c.locale.measurementSystem(), c.units);
        // The expected texts are UTF-8 bytes; "März" holds a letter outside ASCII.
        EXPECT_EQ(dateText(Style::long_, instant, c.locale, utc), QString::fromUtf8(c.longText));
        EXPECT_EQ(dateText(Style::numeric, instant, c.locale, utc), QString::fromUtf8(c.numeric));
    }
}
