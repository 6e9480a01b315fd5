// Watermark and header-and-footer designs: titles, strict JSON, the remembered
// design, Bates numbers, date and margin texts.
#include "marking/HeaderFooterDesign.hpp"
#include "marking/WatermarkDesign.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using Ink = WatermarkDesign::Ink;
using Slot = HeaderFooterDesign::Slot;
using Style = HeaderFooterDesign::DateStyle;

// Works on its own copy, so the tests can derive several broken objects from one good one without
// spoiling it.
QJsonObject withoutKey(QJsonObject object, const char* key) {
    object.remove(QLatin1String(key));
    return object;
}

}  // namespace

// Walks down the fallbacks in order. A name of blanks counts as no name, and a picture then gives
// the fixed word "Picture", not its file name.
TEST(WatermarkDesign, TitleIsTheTrimmedNameThenPictureThenWords) {
    WatermarkDesign design;
    design.name = " \tDraft copy  ";
    EXPECT_EQ(design.title(), "Draft copy");
    design.name = "   ";
    design.picture = "Watermark 0F1E2D3C.png";
    EXPECT_EQ(design.title(), "Picture");
    design.picture.reset();
    design.text = "";
    EXPECT_EQ(design.title(), "");
    // Line breaks are not trimmed from a name.
    design.name = "\nA";
    EXPECT_EQ(design.title(), "\nA");
}

// Pairs each raw value with its title. The two spellings differ in places, as in gray/Grey and
// center/Centre, so checking both catches one being used for the other.
TEST(WatermarkDesign, InksAndPositionsInTheirOrder) {
    std::vector<QString> inks;
    for (Ink ink : allInks()) inks.push_back(rawValue(ink) + "/" + title(ink));
    EXPECT_EQ(inks, (std::vector<QString>{"gray/Grey", "red/Red", "blue/Blue", "green/Green", "black/Black"}));
    std::vector<QString> positions;
    for (auto position : allPositions()) positions.push_back(rawValue(position) + "/" + title(position));
    EXPECT_EQ(positions, (std::vector<QString>{"center/Centre", "top/Top", "bottom/Bottom", "tiled/Tiled"}));
    const auto green = components(Ink::green);
    EXPECT_EQ(green.red, 0.18);
    EXPECT_EQ(green.green, 0.49);
    EXPECT_EQ(green.blue, 0.2);
    // The ink itself is opaque; the design holds its opacity as a separate field.
    EXPECT_EQ(color(Ink::green).alphaF(), 1.0f);
}

TEST(WatermarkDesign, JsonRoundTripsAndLeavesOutAnAbsentPicture) {
    WatermarkDesign design;
    design.name = "Logo";
    design.ink = Ink::blue;
    design.opacity = 0.125;
    design.position = WatermarkDesign::Position::tiled;
    const QJsonObject object = design.json();
    // A design with a picture has ten keys, and an absent picture is left out, not written as
    // null.
    EXPECT_EQ(object.size(), 9);
    EXPECT_FALSE(object.contains("picture"));
    // The id differs from run to run, so it is compared with its own upper-case form.
    // QUuid::toString writes lower case, which would fail here.
    EXPECT_EQ(object["id"].toString(), object["id"].toString().toUpper());
    EXPECT_EQ(WatermarkDesign::fromJson(object), design);

    design.picture = "Watermark ABCDEF01.png";
    EXPECT_EQ(WatermarkDesign::fromJson(design.json()), design);
    // A null picture reads as none.
    QJsonObject nullPicture = design.json();
    nullPicture["picture"] = QJsonValue::Null;
    EXPECT_FALSE(WatermarkDesign::fromJson(nullPicture)->picture);
    // Same look, other id: another design.
    WatermarkDesign other = design;
    other.id = QUuid::createUuid();
    EXPECT_NE(other, design);
}

// Each bad object departs from a good one in a single point: a missing key, an unknown ink, a
// wrong type or a malformed id. Unknown keys are the one departure that is accepted.
TEST(WatermarkDesign, DecodingIsStrict) {
    const QJsonObject good = WatermarkDesign().json();
    QJsonObject purple = good;
    purple["ink"] = "purple";
    QJsonObject textualOpacity = good;
    textualOpacity["opacity"] = "0.3";
    QJsonObject badId = good;
    badId["id"] = "not-a-uuid";
    QJsonObject numberPicture = good;
    numberPicture["picture"] = 3;
    QJsonObject extra = good;
    extra["colour"] = "ignored";
    for (const QJsonObject& bad : {withoutKey(good, "behind"), withoutKey(good, "size"), withoutKey(good, "name"),
                                   purple, textualOpacity, badId, numberPicture})
        EXPECT_FALSE(WatermarkDesign::fromJson(bad)) << QJsonDocument(bad).toJson().toStdString();
    EXPECT_TRUE(WatermarkDesign::fromJson(extra));

    // One bad object makes the whole list unreadable.
    const QByteArray list = QJsonDocument(QJsonArray{good, withoutKey(good, "behind")}).toJson();
    EXPECT_FALSE(WatermarkDesign::decodeList(list));
    // An unreadable list and an empty one are told apart: an object in place of the array gives no
    // result, while "[]" gives a list of size zero.
    EXPECT_FALSE(WatermarkDesign::decodeList("{}"));
    EXPECT_EQ(WatermarkDesign::decodeList("[]")->size(), 0u);
}

TEST(WatermarkDesign, ListFileIsIndentedWithSortedKeys) {
    WatermarkDesign design;
    // Without a picture its key would be missing from the file, and the full set of keys could not
    // be checked.
    design.picture = "Watermark 12345678.png";
    const QByteArray file = WatermarkDesign::encodeList({design});
    QStringList keys;
    // Takes the text between the first two quotes of each line that starts with a quote. This
    // relies on one key per line: compact output would start with a bracket and yield no keys.
    for (const QByteArray& line : file.split('\n'))
        if (line.trimmed().startsWith('"')) keys << QString::fromUtf8(line.trimmed().split('"')[1]);
    EXPECT_EQ(keys, (QStringList{"angle", "behind", "id", "ink", "name", "opacity", "picture", "position", "size",
                                 "text"}));
    EXPECT_EQ(WatermarkDesign::decodeList(file)->front(), design);
}

TEST(HeaderFooterDesign, DefaultsSlotsAndTests) {
    HeaderFooterDesign design;
    EXPECT_EQ(design[Slot::bottomCenter], "Page {page} of {pages}");
    EXPECT_TRUE(design.hasWords());
    EXPECT_FALSE(design.usesBates());
    // Blanks every slot, including the default page text in the bottom centre. Tabs and line
    // breaks count as blank too.
    for (Slot slot : allSlots()) design[slot] = " \t\n";
    EXPECT_FALSE(design.hasWords());
    design[Slot::topRight] = "\n.";
    EXPECT_TRUE(design.hasWords());

    // The placeholder must match exactly, so another case or inner spaces do not count, but it may
    // stand in the middle of other text.
    design[Slot::bottomLeft] = "{Bates}";
    design[Slot::bottomRight] = "{ bates }";
    EXPECT_FALSE(design.usesBates());
    design[Slot::topLeft] = "Exhibit{bates}A";
    EXPECT_TRUE(design.usesBates());
}

TEST(HeaderFooterDesign, BatesNumbers) {
    struct Case {
        QString prefix;
        // Wide enough to hold the digit count 4294967295 below, which a 32-bit int could not.
        qint64 start, digits, offset;
        QString expected;
    };
    const qint64 max = std::numeric_limits<qint64>::max();
    // The number is start plus offset, so 1 and 41 give 42, padded to 000042. Padding never cuts:
    // 12345 with three digits stays whole. The minus sign counts towards the width and the zeros
    // go in front of it, so -5 at six becomes 0000-5. A negative digit count adds no padding.
    const Case cases[] = {
        {"ABC", 1, 6, 41, "ABC000042"},
        {"", 1, 6, 0, "000001"},
        {"", 12345, 3, 0, "12345"},
        {"", 7, 1, 0, "7"},
        {"", -5, 6, 0, "0000-5"},
        // Past the 64-bit range: written whole, never wrapped.
        {"", max, 6, 1, "9223372036854775808"},
        // A stored digit count far above what the form offers pads to 12 at most.
        {"", 1, 4294967295, 0, "000000000001"},
        {"", 1, -3, 0, "1"},
    };
    for (const Case& c : cases) {
        HeaderFooterDesign design;
        design.batesPrefix = c.prefix;
        design.batesStart = c.start;
        design.batesDigits = c.digits;
        EXPECT_EQ(design.batesNumber(c.offset), c.expected) << c.expected.toStdString();
    }
    // Start and digits stay at their defaults, 1 and 6.
    HeaderFooterDesign suffixed;
    suffixed.batesSuffix = "-X";
    EXPECT_EQ(suffixed.batesNumber(0), "000001-X");
}

TEST(HeaderFooterDesign, JsonIsStrictAndInFieldOrder) {
    HeaderFooterDesign design;
    design.topLeft = "{file} \"quoted\"";
    design.font = HeaderFooterDesign::Font::courier;
    design.ink = Ink::green;
    // A value with many decimals, so writing it with too few digits would break the round trip.
    design.marginY = 7.086614173228346;
    design.batesStart = -5;
    design.dateStyle = Style::iso;
    const QByteArray json = *design.json();
    // Compares the raw text, because a parsed QJsonObject sorts its keys and would hide the field
    // order.
    EXPECT_TRUE(json.startsWith("{\"topLeft\":"));
    EXPECT_TRUE(json.endsWith("\"dateStyle\":\"iso\"}"));
    EXPECT_EQ(HeaderFooterDesign::fromJson(json), design);

    // Writing through QJsonObject sorts the keys, so the next check also shows that reading
    // accepts them in another order.
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object["extra"] = 1;
    EXPECT_EQ(HeaderFooterDesign::fromJson(QJsonDocument(object).toJson()), design);
    QJsonObject brown = object;
    brown["ink"] = "brown";
    QJsonObject fractional = object;
    fractional["batesDigits"] = 6.5;
    QJsonObject textualSize = object;
    textualSize["fontSize"] = "10";
    for (const QJsonObject& bad : {withoutKey(object, "dateStyle"), withoutKey(object, "topRight"), brown, fractional,
                                   textualSize})
        EXPECT_FALSE(HeaderFooterDesign::fromJson(QJsonDocument(bad).toJson()));

    // JSON has no way to write infinity, so json() gives no result at all.
    HeaderFooterDesign infinite;
    infinite.fontSize = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(infinite.json());
}

TEST(HeaderFooterDesign, LastDesignIsRememberedWholeOrNotAtAll) {
    QSettings settings;
    // Clears what an earlier run may have left, so that last() has nothing stored to read; the
    // same call at the end leaves nothing behind.
    settings.remove("headerFooter");
    EXPECT_EQ(HeaderFooterDesign::last(), HeaderFooterDesign());

    HeaderFooterDesign design;
    design.topRight = "{date}";
    design.batesPrefix = "ABC";
    HeaderFooterDesign::setLast(design);
    EXPECT_EQ(HeaderFooterDesign::last(), design);

    // A stored design without one key is not filled in: the whole default comes back.
    QJsonObject partial = QJsonDocument::fromJson(*design.json()).object();
    partial.remove("dateStyle");
    settings.setValue("headerFooter", QJsonDocument(partial).toJson());
    EXPECT_EQ(HeaderFooterDesign::last(), HeaderFooterDesign());
    // The JSON is complete this time. Only the stored type differs, a QString in place of a
    // QByteArray, and that is enough to bring back the default.
    settings.setValue("headerFooter", QString::fromUtf8(*design.json()));  // text, not data
    EXPECT_EQ(HeaderFooterDesign::last(), HeaderFooterDesign());
    settings.remove("headerFooter");
}

TEST(HeaderFooterDesign, DatesInUSEnglish) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Five hours behind UTC on this date, so the instant below is 21:30 on the evening before.
    const QTimeZone newYork("America/New_York");
    // 02:30 UTC on 6 March is still 5 March in New York.
    const QDateTime instant(QDate(2025, 3, 6), QTime(2, 30), Qt::UTC);
    EXPECT_EQ(dateText(Style::long_, instant, us, newYork), "March 5, 2025");
    EXPECT_EQ(dateText(Style::numeric, instant, us, newYork), "3/5/2025");
    // The ISO style gives the UTC day, whatever zone is passed, unlike the two styles above.
    EXPECT_EQ(dateText(Style::iso, instant, us, newYork), "2025-03-06");
    EXPECT_EQ(dateText(Style::iso, QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC), us, newYork),
              "2025-03-05");
}

TEST(HeaderFooterDesign, MarginTexts) {
    struct Case {
        double points;
        QString inches, centimetres;
    };
    // There are 72 points to an inch, so 36 is 0.5 in or 1.27 cm. Inches keep three significant
    // digits and centimetres two, hence 0.125 in but 0.32 cm for 9 points. Larger values turn to
    // exponents: 1000 in is written 1e+03.
    const Case cases[] = {
        {36, "0.5 in", "1.3 cm"},
        {54, "0.75 in", "1.9 cm"},
        {144, "2 in", "5.1 cm"},
        {9, "0.125 in", "0.32 cm"},
        {72000, "1e+03 in", "2.5e+03 cm"},
    };
    // A locale that writes decimal commas changes nothing.
    const QLocale previous;
    // Changes the default for the whole process, so it must be put back before the test ends or
    // later tests would run with German settings.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const Case& c : cases) {
        EXPECT_EQ(marginText(c.points, QLocale::ImperialUSSystem), c.inches);
        EXPECT_EQ(marginText(c.points, QLocale::ImperialUKSystem), c.inches);
        EXPECT_EQ(marginText(c.points, QLocale::MetricSystem), c.centimetres);
    }
    // With no system given, the unit comes from the default locale, here metric, yet the decimal
    // point stays.
    EXPECT_EQ(marginText(36), "1.3 cm");
    // A quarter of a centimetre in points: 0.25 / 2.54 * 72. The imperial step below is an eighth
    // of an inch, 72 / 8 = 9.
    EXPECT_EQ(marginStep(), 7.086614173228346);
    QLocale::setDefault(previous);
    EXPECT_EQ(marginStep(QLocale::ImperialUKSystem), 9);
}
