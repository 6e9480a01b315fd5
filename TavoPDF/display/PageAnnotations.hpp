#pragma once
// One annotation of a page as the display layer reads it through PDFium: what the
// view, the overlay and the annotation tools need to find, hit-test, outline and
// describe it. Values are copies; the document is never changed.
#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>

struct PageAnnotation {
    int index = 0;           // position in the page's annotation list
    QString subtype;         // "Square", "FreeText", ...; empty when unknown
    QRectF rect;             // page space, y up, normalised
    std::optional<QString> name;  // NM, when it is a string
    QString contents;
    std::optional<QColor> color;      // C
    QString fontName;                 // the DA font as a base-font name ("Helvetica")
    double fontSize = 0;              // DA size; 0 when there is no DA font
    std::optional<QColor> fontColor;  // DA colour
    std::optional<double> borderWidth;
    QString stampName;                // Name, without its slash
    std::optional<double> angle;      // TavoAngle, when a number
    std::optional<double> opacity;    // TavoOpacity, when a number
    int flags = 0;

    static constexpr int kHiddenFlag = 2;

    // The application's own annotations are named "tavo-...".
    bool isOwn() const { return name && name->startsWith(QStringLiteral("tavo-")); }
    bool hasFont() const { return !fontName.isEmpty() && fontSize > 0; }
};
