#pragma once
// Selected text of a document: runs of UTF-16 units of page texts, in reading
// order, at most one per page. Made by dragging in the page view, by find, or from
// code; a colour of its own marks a found match (the find yellow).
#include "display/PageText.hpp"

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class DisplayDocument;

// A place between two UTF-16 units of a page's text.
struct TextPosition {
    int page = 0;
    int unit = 0;
    bool operator==(const TextPosition&) const = default;
    auto operator<=>(const TextPosition&) const = default;
};

class TextSelection {
public:
    TextSelection() = default;
    explicit TextSelection(std::vector<TextRange> ranges);
    // Everything between two positions, in either order, over whole pages between.
    static TextSelection between(const DisplayDocument& document, TextPosition a, TextPosition b);

    const std::vector<TextRange>& ranges() const { return ranges_; }
    bool isEmpty() const;
    std::vector<int> pages() const;
    // The run on a page, if any.
    std::optional<TextRange> range(int page) const;

    // The selected text; the pieces of different pages are joined by a line break.
    QString string(const DisplayDocument& document) const;
    // One rectangle per selected line of the page (page space, y up).
    std::vector<QRectF> lineRects(const DisplayDocument& document, int page) const;

    // The find yellow for matches; none for a selection made by the reader.
    const std::optional<QColor>& color() const { return color_; }
    void setColor(const QColor& color) { color_ = color; }
    static QColor findYellow();

    bool operator==(const TextSelection&) const = default;

private:
    std::vector<TextRange> ranges_;
    std::optional<QColor> color_;
};
