#pragma once
// A stamp design as the annotation tools hold it while it waits to be placed. The
// stamps feature (standard designs, the library, previews and placing) grows it.
#include <QDateTime>
#include <QString>

#include <optional>

struct StampDesign {
    enum class Shape { badge, tag, tagRight, check, cross };
    enum class Ink { green, red, blue, purple, amber, black };
    enum class DateLine { none, date, time, both };

    QString text;
    Shape shape = Shape::badge;
    Ink ink = Ink::green;
    DateLine dateLine = DateLine::none;
    std::optional<QDateTime> fixedDate;
    std::optional<QString> picture;  // a PNG's file name in the stamps folder
    double opacity = 1;

    bool operator==(const StampDesign&) const = default;
};
