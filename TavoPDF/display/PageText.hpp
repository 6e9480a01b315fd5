#pragma once
// The text of a page as the reader sees it: one UTF-16 string per page, in which
// every range and offset counts UTF-16 code units, matched ignoring case and
// diacritics. Texts are read once per document version (DisplayDocument keeps
// them); the character boxes, needed only to draw and hit-test, are read on demand.
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// A run of UTF-16 code units of one page's text.
struct TextRange {
    int page = -1;
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

struct PageText {
    QString text;
    // The text folded for matching (case folded, decomposed, marks dropped), and
    // for each folded unit the text unit it came from (empty when they coincide).
    QString folded;
    std::vector<int> foldedToUnit;
    // For each text unit the index of the PDFium character (empty when they coincide).
    std::vector<int> unitToChar;

    static PageText fromCharacters(const std::vector<char32_t>& codes);
    static QString fold(const QString& query);

    int unitOfFolded(int foldedIndex) const;
    int charOfUnit(int unit) const;
    // Matches of an already folded query, in text order.
    std::vector<TextRange> findAll(const QString& foldedQuery, int page) const;
    // The first match starting at or after `from`, or the last one ending at or
    // before `before`.
    std::optional<TextRange> findForward(const QString& foldedQuery, int page, int from) const;
    std::optional<TextRange> findBackward(const QString& foldedQuery, int page, int before) const;

private:
    TextRange rangeOfFolded(int page, qsizetype at, qsizetype length) const;
};

// Where each UTF-16 unit of a page's text lies on the page (page space, y up);
// empty rectangles for units without a box (generated spaces and line breaks).
struct PageGeometry {
    std::vector<QRectF> unitBoxes;

    // The unit boundary nearest to a point: before or after the nearest character.
    int boundaryAt(const QPointF& pagePoint) const;
    // One rectangle per line that the range covers.
    std::vector<QRectF> lineRects(int location, int length) const;
};
