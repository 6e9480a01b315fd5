/*
 * Turns the characters PDFium reports for a page into searchable text, and maps hits and points
 * back to it. DisplayDocument::text() passes the codes to fromCharacters, which builds the text, a
 * folded copy and the index tables between them; the find methods search the folded copy and
 * answer in UTF-16 units of the text. geometry() builds on text() and gives those units boxes,
 * from which boundaryAt and lineRects work. Both results are cached under textMutex_, which is not
 * held while PDFium reads the page. A separate path walks the page objects to tell pagination
 * artifacts from other text.
 */
#include "display/PageText.hpp"

#include "display/DisplayDocument.hpp"
#include "display/LoadedPage.hpp"
#include "display/PdfiumPages.hpp"

#include <tavocore/pdfium_access.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

using tavocore::display::PdfiumAccess;

namespace {

constexpr size_t kGeometriesKept = 8;

// Appends the folded form of one character: ASCII directly (nearly all text),
// everything else case folded and decomposed with its marks dropped.
void appendFolded(QString& out, char32_t code) {
    if (code < 0x80) {
        out.append(QChar(code >= 'A' && code <= 'Z' ? code + 32 : code));
        return;
    }
    // One code can yield several units or none: é folds to e because its accent splits off as a
    // mark, the ligature U+FB01 to f and i, and a lone combining accent to nothing.
    const QString piece = QString::fromUcs4(&code, 1).toCaseFolded().normalized(QString::NormalizationForm_KD);
    for (QChar c : piece)
        if (!c.isMark()) out.append(c);
}

}  // namespace

// Three numberings meet here: characters as PDFium counts them, units of text and units of folded.
// Codes A, 0, ß give the text Aß with unitToChar 0, 2, and the folded form ass with foldedToUnit
// 0, 1, 1.
PageText PageText::fromCharacters(const std::vector<char32_t>& codes) {
    PageText page;
    page.text.reserve(qsizetype(codes.size()));
    page.folded.reserve(qsizetype(codes.size()));
    bool unitsAreChars = true;
    bool foldedIsText = true;
    std::vector<int> unitToChar, foldedToUnit;
    for (int i = 0; i < int(codes.size()); ++i) {
        const char32_t code = codes[size_t(i)];
        // A zero code adds no text but still uses up its character index, so later units no longer
        // match their characters.
        if (code == 0) {
            unitsAreChars = false;
            continue;
        }
        const int firstUnit = int(page.text.size());
        page.text.append(QString::fromUcs4(&code, 1));
        const int units = int(page.text.size()) - firstUnit;
        if (units != 1) unitsAreChars = false;
        for (int u = 0; u < units; ++u) unitToChar.push_back(i);
        const int firstFolded = int(page.folded.size());
        appendFolded(page.folded, code);
        const int folded = int(page.folded.size()) - firstFolded;
        // The second test catches drift the first misses: the digit U+1D7CF takes two units of
        // text but folds to a single 1, so the next character sits at unit 2 of text and unit 1 of
        // folded.
        if (folded != 1 || firstFolded != firstUnit) foldedIsText = false;
        for (int f = 0; f < folded; ++f) foldedToUnit.push_back(firstUnit);
    }
    // An empty table means that both numberings agree; charOfUnit and unitOfFolded then return the
    // index unchanged.
    if (!unitsAreChars) page.unitToChar = std::move(unitToChar);
    if (!foldedIsText) page.foldedToUnit = std::move(foldedToUnit);
    return page;
}

QString PageText::fold(const QString& query) {
    QString folded;
    for (char32_t code : query.toUcs4()) appendFolded(folded, code);
    return folded;
}

int PageText::unitOfFolded(int foldedIndex) const {
    return foldedToUnit.empty() ? foldedIndex : foldedToUnit[size_t(foldedIndex)];
}

int PageText::charOfUnit(int unit) const { return unitToChar.empty() ? unit : unitToChar[size_t(unit)]; }

// Maps the last folded unit rather than the end, because one character may fold to several: a hit
// on just the first s of ß covers the whole ß. Folded units of a surrogate pair map to its first
// half, so the end moves on by one to keep the pair whole. The length must be at least 1.
TextRange PageText::rangeOfFolded(int page, qsizetype at, qsizetype length) const {
    const int first = unitOfFolded(int(at));
    int end = unitOfFolded(int(at + length - 1)) + 1;
    if (end < text.size() && text[end - 1].isHighSurrogate()) ++end;
    return {page, first, end - first};
}

std::vector<TextRange> PageText::findAll(const QString& foldedQuery, int page) const {
    std::vector<TextRange> found;
    // An empty query would match without ever advancing the position, and the loop below would not
    // end.
    if (foldedQuery.isEmpty()) return found;
    // Hits do not overlap, as the search resumes after the whole match: aa in aaaa is found at 0
    // and 2.
    for (qsizetype at = folded.indexOf(foldedQuery); at >= 0; at = folded.indexOf(foldedQuery, at + foldedQuery.size()))
        found.push_back(rangeOfFolded(page, at, foldedQuery.size()));
    return found;
}

std::optional<TextRange> PageText::findForward(const QString& foldedQuery, int page, int from) const {
    if (foldedQuery.isEmpty()) return std::nullopt;
    qsizetype start = 0;
    // The start is given in units of text and is turned into a folded position first. The table
    // never decreases, as lower_bound needs: with 0, 1, 1 a start of 1 gives folded position 1.
    if (foldedToUnit.empty()) start = std::clamp<qsizetype>(from, 0, folded.size());
    else start = std::lower_bound(foldedToUnit.begin(), foldedToUnit.end(), from) - foldedToUnit.begin();
    const qsizetype at = folded.indexOf(foldedQuery, start);
    if (at < 0) return std::nullopt;
    return rangeOfFolded(page, at, foldedQuery.size());
}

std::optional<TextRange> PageText::findBackward(const QString& foldedQuery, int page, int before) const {
    if (foldedQuery.isEmpty()) return std::nullopt;
    qsizetype limit = 0;  // folded units that start before `before`
    if (foldedToUnit.empty()) limit = std::clamp<qsizetype>(before, 0, folded.size());
    else limit = std::lower_bound(foldedToUnit.begin(), foldedToUnit.end(), before) - foldedToUnit.begin();
    // The whole hit must fit below the limit: with limit 5 and a query of 2 units the latest start
    // is 3. The loop must stop below zero, because lastIndexOf counts a negative position from the
    // end.
    for (qsizetype from = limit - foldedQuery.size(); from >= 0;) {
        const qsizetype at = folded.lastIndexOf(foldedQuery, from);
        if (at < 0) break;
        const TextRange range = rangeOfFolded(page, at, foldedQuery.size());
        // If the limit falls inside a surrogate pair, rangeOfFolded widens the range past it, and
        // the search goes on to an earlier start.
        if (range.end() <= before) return range;
        from = at - 1;
    }
    return std::nullopt;
}

// Returns a position between units, from 0 to their number; 0 also when no unit has a box. The
// point is in page space like the boxes, so top() is the lower edge.
int PageGeometry::boundaryAt(const QPointF& p) const {
    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    bool bestOnLine = false;
    for (int i = 0; i < int(unitBoxes.size()); ++i) {
        const QRectF& box = unitBoxes[size_t(i)];
        if (box.isEmpty()) continue;
        const bool onLine = p.y() >= box.top() && p.y() <= box.bottom();
        const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
        const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
        // A character of the pointer's own line wins over any other.
        const double distance = onLine ? dx : std::hypot(dx, dy);
        // A box 50 points away on the pointer's line beats one 3 points above it. On a tie the
        // earlier unit stays.
        if ((onLine && !bestOnLine) || (onLine == bestOnLine && distance < bestDistance)) {
            best = i;
            bestDistance = distance;
            bestOnLine = onLine;
        }
    }
    if (best < 0) return 0;
    const QRectF& box = unitBoxes[size_t(best)];
    // For a box from 10 to 20, x = 14 gives the boundary before the character and x = 16 the one
    // after it.
    if (p.x() < box.center().x()) {
        // The second unit of a surrogate pair shares its box; start at the pair.
        while (best > 0 && unitBoxes[size_t(best - 1)] == box) --best;
        return best;
    }
    int end = best + 1;
    while (end < int(unitBoxes.size()) && unitBoxes[size_t(end)] == box) ++end;
    return end;
}

std::vector<QRectF> PageGeometry::lineRects(int location, int length) const {
    std::vector<QRectF> lines;
    const int end = std::min(int(unitBoxes.size()), location + length);
    for (int i = std::max(0, location); i < end; ++i) {
        const QRectF& box = unitBoxes[size_t(i)];
        if (box.isEmpty()) continue;
        const double middle = box.center().y();
        // Only the latest rectangle is tested, so units are grouped in text order. With a line
        // starting at x = 72, a box 6 wide may start as far left as 66; one at 60 opens a new
        // rectangle even at the same height.
        if (!lines.empty() && middle >= lines.back().top() && middle <= lines.back().bottom() &&
            box.left() >= lines.back().left() - box.width())
            lines.back() |= box;
        else
            lines.push_back(box);
    }
    return lines;
}


std::shared_ptr<const PageText> DisplayDocument::text(int index) const {
    if (index < 0 || index >= pageCount()) return std::make_shared<const PageText>();
    {
        std::lock_guard lock(textMutex_);
        if (texts_.size() != size_t(pageCount())) texts_.resize(size_t(pageCount()));
        if (auto known = texts_[size_t(index)]) return known;
    }
    std::vector<char32_t> codes;
    {
        PdfiumAccess api;
        LoadedPage page(*this, *api, index);
        if (FPDF_TEXTPAGE text = page.text()) {
            // PDFium reports a failed count as -1, which must not reach reserve as a huge size.
            const int count = std::max(0, api->FPDFText_CountChars(text));
            codes.reserve(size_t(count));
            for (int i = 0; i < count; ++i) codes.push_back(api->FPDFText_GetUnicode(text, i));
        }
    }
    auto read = std::make_shared<const PageText>(PageText::fromCharacters(codes));
    std::lock_guard lock(textMutex_);
    // Another thread may have stored the same page during the read; this result replaces it, and
    // pointers already handed out stay valid.
    texts_[size_t(index)] = read;
    return read;
}

namespace {

// Marked content "/Artifact <</Type /Pagination /Subtype /Watermark>>" and the like, as
// watermarks, headers, footers and Bates numbers are drawn in: never the page's own
// text. PDFium reads no name's value: a /Type and a /Subtype given as names tell
// pagination artifacts from layout ones.
bool isPaginationArtifact(const TavoPdfiumFunctions& api, FPDF_PAGEOBJECT object) {
    const int marks = api.FPDFPageObj_CountMarks(object);
    for (int i = 0; i < marks; ++i) {
        FPDF_PAGEOBJECTMARK mark = api.FPDFPageObj_GetMark(object, static_cast<unsigned long>(i));
        unsigned short name[16] = {};
        unsigned long length = 0;  // bytes, the closing zero included
        // Eight UTF-16 units and the closing zero make 9 x 2 = 18 bytes, so a name of another
        // length is rejected before its text is compared.
        if (!mark || !api.FPDFPageObjMark_GetName(mark, name, sizeof name, &length) || length != 18 ||
            QString::fromUtf16(reinterpret_cast<const char16_t*>(name), 8) != QLatin1String("Artifact"))
            continue;
        if (api.FPDFPageObjMark_GetParamValueType(mark, "Type") == FPDF_OBJECT_NAME &&
            api.FPDFPageObjMark_GetParamValueType(mark, "Subtype") == FPDF_OBJECT_NAME)
            return true;
    }
    return false;
}

// Every object drawn inside such marks, forms followed down.
void collectMarked(const TavoPdfiumFunctions& api, FPDF_PAGEOBJECT object, bool inside, std::set<FPDF_PAGEOBJECT>& out,
                   int depth) {
    inside = inside || isPaginationArtifact(api, object);
    if (inside) out.insert(object);
    // The object is recorded before this test, so a form at the depth limit is still listed, only
    // its children are not.
    if (depth > 32 || api.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_FORM) return;
    const int count = api.FPDFFormObj_CountObjects(object);
    for (int i = 0; i < count; ++i)
        if (auto child = api.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i)))
            collectMarked(api, child, inside, out, depth + 1);
}

}  // namespace

std::set<FPDF_PAGEOBJECT> pdfium::paginationArtifacts(const TavoPdfiumFunctions& api, FPDF_PAGE page) {
    std::set<FPDF_PAGEOBJECT> marked;
    if (!page) return marked;
    const int objects = api.FPDFPage_CountObjects(page);
    for (int k = 0; k < objects; ++k)
        if (auto object = api.FPDFPage_GetObject(page, k)) collectMarked(api, object, false, marked, 0);
    return marked;
}

pdfium::InactivePaginationArtifacts::InactivePaginationArtifacts(const TavoPdfiumFunctions& api, FPDF_PAGE page)
    : api_(api) {
    for (FPDF_PAGEOBJECT object : paginationArtifacts(api, page)) {
        FPDF_BOOL active = 0;
        // Only objects switched off here are remembered, so the destructor does not activate ones
        // that were inactive before. The page must stay open until then, as the handles belong to
        // it.
        if (api.FPDFPageObj_GetIsActive(object, &active) && active && api.FPDFPageObj_SetIsActive(object, 0))
            changed_.push_back(object);
    }
}

pdfium::InactivePaginationArtifacts::~InactivePaginationArtifacts() {
    for (FPDF_PAGEOBJECT object : changed_) api_.FPDFPageObj_SetIsActive(object, 1);
}

bool DisplayDocument::hasOwnText(int index) const {
    if (index < 0 || index >= pageCount()) return false;
    PdfiumAccess api;
    LoadedPage page(*this, *api, index);
    FPDF_TEXTPAGE text = page.text();
    if (!text) return false;
    const int count = api->FPDFText_CountChars(text);
    std::optional<std::set<FPDF_PAGEOBJECT>> marked;
    for (int i = 0; i < count; ++i) {
        // Spaces and line ends PDFium adds between words belong to no object.
        if (api->FPDFText_IsGenerated(text, i) == 1) continue;
        const unsigned int c = api->FPDFText_GetUnicode(text, i);
        // A zero code is no space, so a character without a Unicode value can still count as own
        // text, although fromCharacters leaves it out.
        if (c > 0x10FFFF || QChar::isSpace(c)) continue;
        // The object walk waits for the first visible character, which spares pages that have
        // none.
        if (!marked) marked = pdfium::paginationArtifacts(*api, page.get());
        FPDF_PAGEOBJECT owner = api->FPDFText_GetTextObject(text, i);
        if (!owner || !marked->count(owner)) return true;
    }
    return false;
}

std::shared_ptr<const PageGeometry> DisplayDocument::geometry(int index) const {
    if (index < 0 || index >= pageCount()) return std::make_shared<const PageGeometry>();
    {
        std::lock_guard lock(textMutex_);
        for (auto it = geometries_.begin(); it != geometries_.end(); ++it) {
            if (it->first != index) continue;
            auto known = it->second;
            // The entry moves to the front so that the least recently used page is the one
            // dropped; the pointer is copied first because erase destroys the entry.
            geometries_.erase(it);
            geometries_.insert(geometries_.begin(), {index, known});
            return known;
        }
    }
    // text() locks textMutex_ itself, so it is called only after the block above has released it.
    const std::shared_ptr<const PageText> pageText = text(index);
    auto geometry = std::make_shared<PageGeometry>();
    geometry->unitBoxes.resize(size_t(pageText->text.size()));
    {
        PdfiumAccess api;
        LoadedPage page(*this, *api, index);
        if (FPDF_TEXTPAGE text = page.text()) {
            const int count = std::max(0, api->FPDFText_CountChars(text));
            for (int unit = 0; unit < int(geometry->unitBoxes.size()); ++unit) {
                // Both halves of a surrogate pair map to one character and get equal boxes, which
                // boundaryAt relies on to keep them together.
                const int c = pageText->charOfUnit(unit);
                double left = 0, right = 0, bottom = 0, top = 0;
                if (c < count && api->FPDFText_GetCharBox(text, c, &left, &right, &bottom, &top) &&
                    right > left && top > bottom)
                    geometry->unitBoxes[size_t(unit)] = QRectF(QPointF(left, bottom), QPointF(right, top));
            }
        }
    }
    std::lock_guard lock(textMutex_);
    geometries_.insert(geometries_.begin(), {index, geometry});
    if (geometries_.size() > kGeometriesKept) geometries_.pop_back();
    return geometry;
}
