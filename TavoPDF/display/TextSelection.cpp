/*
 * Keeps selected text as runs of text units ordered by page, and turns them into a string or line
 * rectangles. The runs hold offsets only, so each query takes the document whose text they index.
 */
#include "display/TextSelection.hpp"

#include "display/DisplayDocument.hpp"

#include <algorithm>

TextSelection::TextSelection(std::vector<TextRange> ranges) {
    // Dropping empty runs here lets isEmpty() simply test the vector.
    for (const TextRange& range : ranges)
        if (range.length > 0 && range.page >= 0) ranges_.push_back(range);
    std::sort(ranges_.begin(), ranges_.end(),
              [](const TextRange& a, const TextRange& b) { return a.page < b.page; });
}

TextSelection TextSelection::between(const DisplayDocument& document, TextPosition a, TextPosition b) {
    // A backward drag gives the same runs as a forward one.
    if (b < a) std::swap(a, b);
    std::vector<TextRange> ranges;
    for (int page = std::max(0, a.page); page <= b.page && page < document.pageCount(); ++page) {
        const int length = int(document.text(page)->text.size());
        // From page 2 unit 5 to page 4 unit 3: page 2 from 5 on, page 3 whole, page 4 its first 3
        // units.
        const int from = page == a.page ? std::clamp(a.unit, 0, length) : 0;
        const int to = page == b.page ? std::clamp(b.unit, 0, length) : length;
        if (to > from) ranges.push_back({page, from, to - from});
    }
    return TextSelection(std::move(ranges));
}

bool TextSelection::isEmpty() const { return ranges_.empty(); }

std::vector<int> TextSelection::pages() const {
    std::vector<int> pages;
    for (const TextRange& range : ranges_) pages.push_back(range.page);
    return pages;
}

std::optional<TextRange> TextSelection::range(int page) const {
    // The first match suffices for between(), which makes at most one run per page.
    for (const TextRange& range : ranges_)
        if (range.page == page) return range;
    return std::nullopt;
}

QString TextSelection::string(const DisplayDocument& document) const {
    QStringList pieces;
    for (const TextRange& range : ranges_) pieces << document.text(range.page)->text.mid(range.location, range.length);
    return pieces.join(QLatin1Char('\n'));
}

std::vector<QRectF> TextSelection::lineRects(const DisplayDocument& document, int page) const {
    const std::optional<TextRange> run = range(page);
    // A page without a run yields no rectangles, and its geometry is not requested.
    if (!run) return {};
    return document.geometry(page)->lineRects(run->location, run->length);
}

QColor TextSelection::findYellow() { return QColor(255, 204, 0); }
