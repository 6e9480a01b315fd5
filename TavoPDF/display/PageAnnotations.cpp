// The display layer's view of annotations: read through PDFium once per page of a
// document version, drawn alone for a drag picture, and left out of page
// renderings while they are edited.
#include "display/DisplayDocument.hpp"
#include "display/LoadedPage.hpp"
#include "display/PdfiumPages.hpp"

#include <QRegularExpression>
#include <QStringList>

#include <tavocore/pdfium_access.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

using tavocore::display::PdfiumAccess;

namespace {

constexpr int kRenderAnnotations = 0x01;  // FPDF_ANNOT

// The handles are stored as untyped pointers so that the header needs no PDFium include; this
// gives them their type back.
FPDF_DOCUMENT doc(void* handle) { return static_cast<FPDF_DOCUMENT>(handle); }

// Asks twice: first for the length, then for the text. PDFium counts bytes of UTF-16 with the
// closing zero, so "Helv" gives 10 and a length of 2 or less means no text. The buffer for it
// holds 6 units, one more than needed, so the string ends in a zero whatever is written.
QString stringValue(const TavoPdfiumFunctions& api, FPDF_ANNOTATION annot, const char* key) {
    const unsigned long length = api.FPDFAnnot_GetStringValue(annot, key, nullptr, 0);
    if (length <= 2) return {};
    std::vector<char16_t> buffer(length / 2 + 1, 0);
    api.FPDFAnnot_GetStringValue(annot, key, reinterpret_cast<FPDF_WCHAR*>(buffer.data()), length);
    return QString::fromUtf16(buffer.data());
}

// An absent entry, one of another type and one that is not finite all give nullopt, so a caller
// can tell a stored 0 from no value.
std::optional<double> numberValue(const TavoPdfiumFunctions& api, FPDF_ANNOTATION annot, const char* key) {
    if (api.FPDFAnnot_GetValueType(annot, key) != FPDF_OBJECT_NUMBER) return std::nullopt;
    float value = 0;
    if (!api.FPDFAnnot_GetNumberValue(annot, key, &value) || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The standard font a default-appearance font name stands for.
QString baseFontName(const QString& resource) {
    static const std::map<QString, QString> names = {
        {QStringLiteral("Helv"), QStringLiteral("Helvetica")},
        {QStringLiteral("Cour"), QStringLiteral("Courier")},
        {QStringLiteral("TiRo"), QStringLiteral("Times-Roman")},
        {QStringLiteral("Times"), QStringLiteral("Times-Roman")},
    };
    auto found = names.find(resource);
    // A name not in the table is kept as the file writes it.
    return found == names.end() ? resource : found->second;
}

// Files may hold components outside 0 to 1, which QColor::fromRgbF does not accept; 1.2 becomes 1.
double clampedUnit(double v) { return std::clamp(v, 0.0, 1.0); }

// Reads "/Helv 12 Tf 0 0 1 rg" (or "g", "k" colours); the last setting wins.
void readDefaultAppearance(const QString& da, PageAnnotation& a) {
    const QStringList tokens = da.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    std::vector<double> operands;
    QString lastName;
    for (const QString& token : tokens) {
        bool number = false;
        const double value = token.toDouble(&number);
        if (number && std::isfinite(value)) {
            operands.push_back(value);
            continue;
        }
        if (token.startsWith(u'/')) {
            lastName = token.mid(1);
            operands.clear();
            continue;
        }
        // Operands are counted from the end, so surplus numbers before them do no harm, and an
        // operator with too few is passed over.
        const size_t n = operands.size();
        if (token == QLatin1String("Tf") && n >= 1 && !lastName.isEmpty()) {
            a.fontName = baseFontName(lastName);
            a.fontSize = operands.back();
        } else if (token == QLatin1String("rg") && n >= 3) {
            a.fontColor = QColor::fromRgbF(clampedUnit(operands[n - 3]), clampedUnit(operands[n - 2]),
                                           clampedUnit(operands[n - 1]));
        } else if (token == QLatin1String("g") && n >= 1) {
            const double g = clampedUnit(operands.back());
            a.fontColor = QColor::fromRgbF(g, g, g);
        } else if (token == QLatin1String("k") && n >= 4) {
            // Turns CMYK into RGB as (1 - ink) * (1 - black) for each component: "0 1 1 0 k" gives
            // 1, 0, 0, which is red.
            const double k = operands[n - 1];
            a.fontColor = QColor::fromRgbF(clampedUnit((1 - operands[n - 4]) * (1 - k)),
                                           clampedUnit((1 - operands[n - 3]) * (1 - k)),
                                           clampedUnit((1 - operands[n - 2]) * (1 - k)));
        }
        // Reached for operators not handled here as well, so that their operands are not taken for
        // the next operator's.
        operands.clear();
    }
}

// The width the normal appearance strokes its first stroked path with: the line
// width of shapes, lines and drawings (PDFium reads no /BS entry).
std::optional<double> strokeWidth(const TavoPdfiumFunctions& api, FPDF_ANNOTATION annot) {
    const int count = api.FPDFAnnot_GetObjectCount(annot);
    for (int i = 0; i < count; ++i) {
        FPDF_PAGEOBJECT object = api.FPDFAnnot_GetObject(annot, i);
        if (!object || api.FPDFPageObj_GetType(object) != FPDF_PAGEOBJ_PATH) continue;
        int fillMode = 0;
        FPDF_BOOL stroke = false;
        // A path that is only filled has no line to measure, so the search goes on to the next
        // object.
        if (!api.FPDFPath_GetDrawMode(object, &fillMode, &stroke) || !stroke) continue;
        float width = 0;
        if (api.FPDFPageObj_GetStrokeWidth(object, &width) && std::isfinite(width)) return width;
    }
    return std::nullopt;
}

// Gathers one annotation's fields and, on the way, removes its appearance from the document it was
// loaded from. It must therefore be given an annotation of the reading copy, not of the document
// that pages are drawn from.
PageAnnotation readAnnotation(const TavoPdfiumFunctions& api, FPDF_ANNOTATION annot, int index) {
    PageAnnotation a;
    // The position in PDFium's own list for the page; renderAnnotation() uses it to find the same
    // annotation in a copied page.
    a.index = index;
    static const std::map<int, QString> subtypes = {
        {1, "Text"},       {2, "Link"},     {3, "FreeText"}, {4, "Line"},       {5, "Square"},
        {6, "Circle"},     {7, "Polygon"},  {8, "PolyLine"}, {9, "Highlight"},  {10, "Underline"},
        {11, "Squiggly"},  {12, "StrikeOut"}, {13, "Stamp"}, {14, "Caret"},     {15, "Ink"},
        {16, "Popup"},     {17, "FileAttachment"}, {18, "Sound"}, {19, "Movie"}, {20, "Widget"},
        {21, "Screen"},    {22, "PrinterMark"}, {23, "TrapNet"}, {24, "Watermark"}, {25, "3D"},
        {26, "RichMedia"}, {27, "XFAWidget"}, {28, "Redact"},
    };
    if (auto found = subtypes.find(api.FPDFAnnot_GetSubtype(annot)); found != subtypes.end())
        a.subtype = found->second;
    FS_RECTF r{};
    // A file may give the corners in either order, so they are sorted. The y axis points up:
    // QRectF::top() is the lower edge and bottom() the upper one, which renderAnnotation() relies
    // on.
    if (api.FPDFAnnot_GetRect(annot, &r))
        a.rect = QRectF(QPointF(std::min(r.left, r.right), std::min(r.bottom, r.top)),
                        QPointF(std::max(r.left, r.right), std::max(r.bottom, r.top)));
    if (api.FPDFAnnot_GetValueType(annot, "NM") == FPDF_OBJECT_STRING) a.name = stringValue(api, annot, "NM");
    a.contents = stringValue(api, annot, "Contents");
    readDefaultAppearance(stringValue(api, annot, "DA"), a);
    if (api.FPDFAnnot_GetValueType(annot, "Name") == FPDF_OBJECT_NAME) a.stampName = stringValue(api, annot, "Name");
    a.angle = numberValue(api, annot, "TavoAngle");
    a.opacity = numberValue(api, annot, "TavoOpacity");
    a.flags = api.FPDFAnnot_GetFlags(annot);
    // Has to come before the appearance is removed below, since the width is measured on the
    // appearance's own path objects.
    a.borderWidth = strokeWidth(api, annot);
    // PDFium answers the colour only for annotations without an appearance; this
    // is the reading copy of the document, so the appearance may go.
    api.FPDFAnnot_SetAP(annot, FPDF_ANNOT_APPEARANCEMODE_NORMAL, nullptr);
    unsigned int red = 0, green = 0, blue = 0, alpha = 0;
    // The type is tested first because PDFium also answers with a default colour when there is no
    // C entry; without an array the colour stays unset.
    if (api.FPDFAnnot_GetValueType(annot, "C") == FPDF_OBJECT_ARRAY &&
        api.FPDFAnnot_GetColor(annot, FPDFANNOT_COLORTYPE_Color, &red, &green, &blue, &alpha))
        a.color = QColor(int(red), int(green), int(blue));
    return a;
}

}  // namespace

// What is known of this document's annotations, shared by all threads. The mutex guards every
// field; where the gate is needed too, the gate is taken first, and the reverse order could
// deadlock.
struct DisplayDocument::AnnotationState {
    std::mutex mutex;
    // A second copy of the document, only ever read from; opened afresh after a
    // bounded number of pages so what PDFium keeps of them stays bounded.
    void* reading = nullptr;
    // Page loads since the reading copy was opened, compared with kParsedPagesKept.
    int readingPages = 0;
    // Lists by page index, put in once complete and not changed afterwards, so a caller may go on
    // using one after the mutex is released. A page that could not be loaded has an empty list
    // here.
    std::map<int, std::shared_ptr<const std::vector<PageAnnotation>>> pages;
    // Page and name pairs, sorted by page first, so that one page's names lie next to each other.
    std::set<std::pair<int, QString>> hidden;

    // Closing is a PDFium call and so needs the gate. When PDFium is unavailable the exception is
    // swallowed, because it must not leave a destructor.
    ~AnnotationState() {
        if (!reading) return;
        try {
            PdfiumAccess api;
            api->FPDF_CloseDocument(doc(reading));
        } catch (const tavocore::display::PdfiumUnavailable&) {
        }
    }
};

std::shared_ptr<DisplayDocument::AnnotationState> DisplayDocument::makeAnnotationState() {
    return std::make_shared<AnnotationState>();
}

std::vector<PageAnnotation> DisplayDocument::annotations(int page) const {
    const auto list = pageAnnotations(page);
    return list ? *list : std::vector<PageAnnotation>{};
}

// Looks in the cache, and on a miss reads the page's whole list from the reading copy. Null means
// no such page, a locked document or a copy that could not be opened; that failure is not
// remembered, so the next call tries again.
std::shared_ptr<const std::vector<PageAnnotation>> DisplayDocument::pageAnnotations(int page) const {
    if (page < 0 || page >= pageCount() || locked_) return nullptr;
    AnnotationState& state = *annotationState_;
    {
        // A first look without the gate, so that a page already read does not wait for a rendering
        // under way elsewhere.
        std::lock_guard lock(state.mutex);
        if (auto found = state.pages.find(page); found != state.pages.end()) return found->second;
    }
    auto list = std::make_shared<std::vector<PageAnnotation>>();
    {
        PdfiumAccess api;
        std::lock_guard lock(state.mutex);
        // Looks again, because another thread may have read the page while this one waited for the
        // gate. A second reading of the same copy would find the appearances gone and so no stroke
        // widths.
        if (auto found = state.pages.find(page); found != state.pages.end()) return found->second;
        // With a limit of 64, the 65th page load closes the copy and opens a new one. No page of
        // it is open here, as each is loaded for the length of this block only.
        if (state.reading && state.readingPages >= kParsedPagesKept) {
            api->FPDF_CloseDocument(doc(state.reading));
            state.reading = nullptr;
        }
        if (!state.reading) {
            state.reading = api->FPDF_LoadMemDocument64(const_cast<char*>(bytes_.constData()),
                                                        static_cast<size_t>(bytes_.size()), nullptr);
            state.readingPages = 0;
        }
        if (!state.reading) return nullptr;
        ++state.readingPages;
        pdfium::OpenPage loaded(*api, api->FPDF_LoadPage(doc(state.reading), page));
        if (loaded.page) {
            learn(page, *api, loaded.page);  // the same bytes: the window's page reads alike
            const int count = std::max(0, api->FPDFPage_GetAnnotCount(loaded.page));
            list->reserve(size_t(count));
            for (int i = 0; i < count; ++i) {
                pdfium::LoadedAnnotation annot(*api, api->FPDFPage_GetAnnot(loaded.page, i));
                // An annotation that PDFium cannot load is left out but still counts in i, so the
                // stored index may be higher than the place in the list.
                if (annot.annot) list->push_back(readAnnotation(*api, annot.annot, i));
            }
        }
        state.pages[page] = list;
    }
    return list;
}

// When several annotations of a page share a name, the first in the page's order is returned.
std::optional<PageAnnotation> DisplayDocument::annotation(int page, const QString& name) const {
    if (const auto list = pageAnnotations(page))
        for (const PageAnnotation& a : *list)
            if (a.name == name) return a;
    return std::nullopt;
}

// Takes only the mutex, never the gate, and starts no reading.
bool DisplayDocument::annotationsRead(int page) const {
    std::lock_guard lock(annotationState_->mutex);
    return annotationState_->pages.count(page) > 0;
}

// Hiding is a set, not a count: hiding twice is undone by showing once. Neither the page nor the
// name is checked against the document.
void DisplayDocument::setAnnotationHidden(int page, const QString& name, bool hidden) {
    std::lock_guard lock(annotationState_->mutex);
    if (hidden) annotationState_->hidden.insert({page, name});
    else annotationState_->hidden.erase({page, name});
}

bool DisplayDocument::isAnnotationHidden(int page, const QString& name) const {
    std::lock_guard lock(annotationState_->mutex);
    return annotationState_->hidden.count({page, name}) > 0;
}

// Starts at the page's first pair and stops at the next page's. The names are copied, so the
// caller can draw without holding the mutex.
std::vector<QString> DisplayDocument::hiddenAnnotations(int page) const {
    std::vector<QString> names;
    std::lock_guard lock(annotationState_->mutex);
    for (auto it = annotationState_->hidden.lower_bound({page, QString()});
         it != annotationState_->hidden.end() && it->first == page; ++it)
        names.push_back(it->second);
    return names;
}

// Finds the annotation through the cached list, copies its page into a scratch document, strips
// everything else there and draws what is left. The document itself is not altered.
QImage DisplayDocument::renderAnnotation(int page, const QString& name, double scale, qint64 maxPixels) const {
    const std::optional<PageAnnotation> found = annotation(page, name);
    if (!found || found->rect.width() <= 0 || found->rect.height() <= 0 || scale <= 0) return {};
    const QRectF rect = found->rect;
    // A huge annotation from a file must not ask for gigabytes: fewer pixels per point.
    const double pixels = rect.width() * rect.height() * scale * scale;
    // Pixels grow with the square of the scale, hence the root. A 1000 by 500 rectangle at scale 4
    // asks for 8,000,000 pixels; with a limit of 2,000,000 the scale is halved to 2, giving 2000
    // by 1000. A limit of 0 or less means none.
    if (maxPixels > 0 && pixels > double(maxPixels)) scale *= std::sqrt(double(maxPixels) / pixels);
    // Rounded up so that no edge is cut off, and at least one pixel each way; the picture can thus
    // exceed the limit slightly.
    const QSize size(std::max(1, int(std::ceil(rect.width() * scale))), std::max(1, int(std::ceil(rect.height() * scale))));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    // A new QImage holds uninitialised pixels, and PDFium draws over what is there.
    image.fill(Qt::transparent);

    PdfiumAccess api;
    // The page alone in a scratch document, without its content and its other
    // annotations, so PDFium draws just this one.
    FPDF_DOCUMENT scratch = api->FPDF_CreateNewDocument();
    if (!scratch) return {};
    pdfium::ClosedDocument closeScratch(*api, scratch);
    int index = page;
    if (!handle_ || !api->FPDF_ImportPagesByIndex(scratch, doc(handle_), &index, 1, 0)) return {};
    // Declared after closeScratch and so destroyed before it: the page has to go before its
    // document.
    pdfium::OpenPage copy(*api, api->FPDF_LoadPage(scratch, 0));
    if (!copy.page) return {};
    // Goes from last to first, because removing an object moves the later ones down. A removed
    // object belongs to the caller, who must destroy it.
    for (int i = api->FPDFPage_CountObjects(copy.page) - 1; i >= 0; --i) {
        FPDF_PAGEOBJECT object = api->FPDFPage_GetObject(copy.page, i);
        if (object && api->FPDFPage_RemoveObject(copy.page, object)) api->FPDFPageObj_Destroy(object);
    }
    // Also from the end, so that i still is the index the annotation had on the original page when
    // it is compared. With four annotations and index 1 wanted, 3 and 2 go, 1 stays, then 0 goes.
    for (int i = api->FPDFPage_GetAnnotCount(copy.page) - 1; i >= 0; --i) {
        bool keep = false;
        {
            pdfium::LoadedAnnotation annot(*api, api->FPDFPage_GetAnnot(copy.page, i));
            // The index tells apart annotations sharing a name; the name confirms that the copied
            // page holds the expected one there.
            keep = annot.annot && i == found->index &&
                   api->FPDFAnnot_GetValueType(annot.annot, "NM") == FPDF_OBJECT_STRING &&
                   stringValue(*api, annot.annot, "NM") == name;
        }
        if (!keep) api->FPDFPage_RemoveAnnot(copy.page, i);
    }
    // The bitmap draws straight into the image's memory, so the image must outlive it; destroying
    // the bitmap does not free the pixels.
    FPDF_BITMAP bitmap = api->FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRA, image.bits(),
                                                  int(image.bytesPerLine()));
    if (!bitmap) return {};
    // The whole page at this scale, placed so that the annotation's corner is the
    // bitmap's; PDFium clips to the bitmap.
    // The crop box only, which PDFium tells: no page tree read for the media box.
    const QRectF box = pageBounds(page, Box::Crop);
    // Device y runs down from the page's upper edge, which is box.bottom(). On an unrotated 612 by
    // 792 page at scale 2, an annotation from (100, 700) to (250, 750) gives -200 and -84, with
    // the page drawn 1224 by 1584.
    const int startX = int(std::lround(-(rect.left() - box.left()) * scale));
    const int startY = int(std::lround(-(box.bottom() - rect.bottom()) * scale));
    api->FPDF_RenderPageBitmap(bitmap, copy.page, startX, startY, int(std::lround(box.width() * scale)),
                               int(std::lround(box.height() * scale)), 0, kRenderAnnotations);
    api->FPDFBitmap_Destroy(bitmap);
    return image;
}

// Tries the link's own destination, then that of a go-to action, and only without either the
// address of a URI action. Links with other kinds of action give nullopt.
std::optional<DisplayDocument::Link> DisplayDocument::linkAt(int page, const QPointF& pagePoint) const {
    if (page < 0 || page >= pageCount()) return std::nullopt;
    PdfiumAccess api;
    LoadedPage loaded(*this, *api, page);
    if (!loaded.get() || !handle_) return std::nullopt;
    FPDF_LINK link = api->FPDFLink_GetLinkAtPoint(loaded.get(), pagePoint.x(), pagePoint.y());
    if (!link) return std::nullopt;
    Link result;
    FPDF_DEST dest = api->FPDFLink_GetDest(doc(handle_), link);
    FPDF_ACTION action = api->FPDFLink_GetAction(link);
    if (!dest && action && api->FPDFAction_GetType(action) == PDFACTION_GOTO)
        dest = api->FPDFAction_GetDest(doc(handle_), action);
    if (dest) {
        result.page = api->FPDFDest_GetDestPageIndex(doc(handle_), dest);
    } else if (action && api->FPDFAction_GetType(action) == PDFACTION_URI) {
        const unsigned long length = api->FPDFAction_GetURIPath(doc(handle_), action, nullptr, 0);
        // The length counts the closing zero, so 1 is an empty address. The text is read up to
        // that zero, which keeps it out of the result.
        if (length > 1) {
            QByteArray uri(qsizetype(length), '\0');
            api->FPDFAction_GetURIPath(doc(handle_), action, uri.data(), length);
            result.uri = QString::fromLatin1(uri.constData());
        }
    }
    // PDFium gives -1 for a destination it cannot resolve; such a link counts as none.
    if (result.page < 0 && result.uri.isEmpty()) return std::nullopt;
    return result;
}

// Sets the hidden flag on the named annotations of a loaded page until this object goes. The
// caller must hold the gate, and draw and destroy this object before closing the page, since the
// handles kept here belong to it.
pdfium::HiddenAnnotations::HiddenAnnotations(const TavoPdfiumFunctions& api, void* page,
                                             const std::vector<QString>& names)
    : api_(api) {
    if (names.empty()) return;
    FPDF_PAGE p = static_cast<FPDF_PAGE>(page);
    const int count = api.FPDFPage_GetAnnotCount(p);
    for (int i = 0; i < count; ++i) {
        FPDF_ANNOTATION annot = api.FPDFPage_GetAnnot(p, i);
        if (!annot) continue;
        const bool hide = api.FPDFAnnot_GetValueType(annot, "NM") == FPDF_OBJECT_STRING &&
                          std::find(names.begin(), names.end(), stringValue(api, annot, "NM")) != names.end();
        if (!hide) {
            api.FPDFPage_CloseAnnot(annot);
            continue;
        }
        const int flags = api.FPDFAnnot_GetFlags(annot);
        api.FPDFAnnot_SetFlags(annot, flags | PageAnnotation::kHiddenFlag);
        // The handle stays open with the flags as they were, for the destructor to put back.
        changed_.push_back({annot, flags});
    }
}

// The flags live in the document, not just in the loaded page, so they would outlast this
// rendering if not restored. Putting back the old value, rather than clearing the bit, keeps an
// annotation hidden that the file itself hides.
pdfium::HiddenAnnotations::~HiddenAnnotations() {
    for (auto [annot, flags] : changed_) {
        api_.FPDFAnnot_SetFlags(static_cast<FPDF_ANNOTATION>(annot), flags);
        api_.FPDFPage_CloseAnnot(static_cast<FPDF_ANNOTATION>(annot));
    }
}
