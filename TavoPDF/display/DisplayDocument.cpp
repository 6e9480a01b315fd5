#include "display/DisplayDocument.hpp"

#include "display/PageMapping.hpp"

#include <tavocore/pdfium_access.hpp>

#include <cmath>

using tavocore::display::PdfiumAccess;

namespace {

constexpr int kRenderFlags = 0x01;  // FPDF_ANNOT: draw annotation appearances

FPDF_DOCUMENT doc(void* handle) { return static_cast<FPDF_DOCUMENT>(handle); }

QRectF boxRect(float left, float bottom, float right, float top) {
    return QRectF(QPointF(std::min(left, right), std::min(bottom, top)),
                  QPointF(std::max(left, right), std::max(bottom, top)));
}

// Closes a page when the scope ends; the caller holds the gate throughout.
struct LoadedPage {
    const TavoPdfiumFunctions& api;
    FPDF_PAGE page;
    ~LoadedPage() {
        if (page) api.FPDF_ClosePage(page);
    }
};

}  // namespace

std::shared_ptr<DisplayDocument> DisplayDocument::display(const QByteArray& bytes) {
    if (bytes.isEmpty()) return nullptr;
    std::shared_ptr<DisplayDocument> document(new DisplayDocument(bytes));
    if (!document->handle_ && !document->locked_) return nullptr;
    return document;
}

DisplayDocument::DisplayDocument(const QByteArray& bytes) : bytes_(bytes) {
    PdfiumAccess api;
    FPDF_DOCUMENT loaded = api->FPDF_LoadMemDocument64(const_cast<char*>(bytes_.constData()),
                                                       static_cast<size_t>(bytes_.size()), nullptr);
    if (!loaded) {
        locked_ = api->FPDF_GetLastError() == FPDF_ERR_PASSWORD;
        encrypted_ = locked_;
        return;
    }
    handle_ = loaded;
    encrypted_ = api->FPDF_GetSecurityHandlerRevision(loaded) >= 0;
    const int count = std::max(0, api->FPDF_GetPageCount(loaded));
    pages_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        PageInfo info;
        LoadedPage page{*api, api->FPDF_LoadPage(loaded, i)};
        if (page.page) {
            float l = 0, b = 0, r = 0, t = 0;
            if (api->FPDFPage_GetMediaBox(page.page, &l, &b, &r, &t))
                info.mediaBox = boxRect(l, b, r, t);
            else
                info.mediaBox = QRectF(0, 0, 612, 792);
            if (api->FPDFPage_GetCropBox(page.page, &l, &b, &r, &t))
                info.cropBox = boxRect(l, b, r, t).intersected(info.mediaBox);
            if (info.cropBox.isEmpty()) info.cropBox = info.mediaBox;
            info.rotation = (api->FPDFPage_GetRotation(page.page) & 3) * 90;
        }
        pages_.push_back(info);
    }
}

DisplayDocument::~DisplayDocument() {
    if (!handle_) return;
    try {
        PdfiumAccess api;
        api->FPDF_CloseDocument(doc(handle_));
    } catch (const tavocore::display::PdfiumUnavailable&) {
        // Nothing was opened without PDFium.
    }
}

DisplayDocument::PageInfo DisplayDocument::pageInfo(int index) const {
    if (index < 0 || index >= pageCount()) return {};
    return pages_[static_cast<size_t>(index)];
}

QRectF DisplayDocument::pageBounds(int index, Box box) const {
    const PageInfo info = pageInfo(index);
    return box == Box::Media ? info.mediaBox : info.cropBox;
}

int DisplayDocument::pageRotation(int index) const { return pageInfo(index).rotation; }

QString DisplayDocument::pageLabel(int index) const {
    if (index < 0 || index >= pageCount()) return {};
    PdfiumAccess api;
    const unsigned long length = api->FPDF_GetPageLabel(doc(handle_), index, nullptr, 0);
    if (length > 2) {
        std::vector<char16_t> buffer(length / 2 + 1, 0);
        api->FPDF_GetPageLabel(doc(handle_), index, buffer.data(), length);
        const QString label = QString::fromUtf16(buffer.data());
        if (!label.isEmpty()) return label;
    }
    return QString::number(index + 1);
}

QImage DisplayDocument::renderPage(int index, const QSize& pixelSize) const {
    if (index < 0 || index >= pageCount() || pixelSize.isEmpty()) return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    PdfiumAccess api;
    LoadedPage page{*api, api->FPDF_LoadPage(doc(handle_), index)};
    if (!page.page) return {};
    FPDF_BITMAP bitmap = api->FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRA,
                                                  image.bits(), static_cast<int>(image.bytesPerLine()));
    if (!bitmap) return {};
    // PDFium applies the page's own rotation; the extra rotation here is none.
    api->FPDF_RenderPageBitmap(bitmap, page.page, 0, 0, image.width(), image.height(), 0, kRenderFlags);
    api->FPDFBitmap_Destroy(bitmap);
    return image;
}

QImage DisplayDocument::thumbnail(int index, const QSize& maxSize) const {
    if (index < 0 || index >= pageCount() || maxSize.isEmpty()) return {};
    const PageInfo info = pageInfo(index);
    const QSizeF shown = PageMapping(info.cropBox, info.rotation, 1.0).viewSize();
    if (shown.isEmpty()) return {};
    const double scale = std::min(maxSize.width() / shown.width(), maxSize.height() / shown.height());
    const QSize pixels(std::max(1, static_cast<int>(std::lround(shown.width() * scale))),
                       std::max(1, static_cast<int>(std::lround(shown.height() * scale))));
    return renderPage(index, pixels);
}

std::vector<DisplayDocument::TextChar> DisplayDocument::pageText(int index) const {
    std::vector<TextChar> chars;
    if (index < 0 || index >= pageCount()) return chars;
    PdfiumAccess api;
    LoadedPage page{*api, api->FPDF_LoadPage(doc(handle_), index)};
    if (!page.page) return chars;
    FPDF_TEXTPAGE text = api->FPDFText_LoadPage(page.page);
    if (!text) return chars;
    const int count = std::max(0, api->FPDFText_CountChars(text));
    chars.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TextChar c;
        c.code = api->FPDFText_GetUnicode(text, i);
        double left = 0, right = 0, bottom = 0, top = 0;
        if (api->FPDFText_GetCharBox(text, i, &left, &right, &bottom, &top))
            c.box = QRectF(QPointF(left, bottom), QPointF(right, top)).normalized();
        chars.push_back(c);
    }
    api->FPDFText_ClosePage(text);
    return chars;
}

QString DisplayDocument::plainText(const std::vector<TextChar>& chars) {
    QString text;
    text.reserve(static_cast<qsizetype>(chars.size()));
    for (const TextChar& c : chars) {
        if (c.code == 0) continue;
        const char32_t code = c.code;
        text.append(QString::fromUcs4(&code, 1));
    }
    return text;
}

bool DisplayDocument::sameLayout(const DisplayDocument* a, const DisplayDocument* b, Box box) {
    if (!a || !b) return false;
    if (a->pageCount() != b->pageCount()) return false;
    for (int i = 0; i < a->pageCount(); ++i) {
        if (a->pageRotation(i) != b->pageRotation(i)) return false;
        const QRectF ra = a->pageBounds(i, box), rb = b->pageBounds(i, box);
        // Exact comparison: QRectF's own operator== is fuzzy.
        if (ra.x() != rb.x() || ra.y() != rb.y() || ra.width() != rb.width() || ra.height() != rb.height())
            return false;
    }
    return true;
}
