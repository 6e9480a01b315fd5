#include "display/DisplayDocument.hpp"

#include "display/LoadedPage.hpp"
#include "display/PageTree.hpp"
#include "display/PdfiumPages.hpp"
#include "ui/Workers.hpp"

#include <tavocore/freed_memory.hpp>
#include <tavocore/pdfium_access.hpp>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cmath>

using tavocore::display::PdfiumAccess;

namespace {

constexpr int kRenderFlags = FPDF_ANNOT;  // draw annotation appearances

FPDF_DOCUMENT doc(void* handle) { return static_cast<FPDF_DOCUMENT>(handle); }
FPDF_FORMHANDLE formHandle(void* handle) { return static_cast<FPDF_FORMHANDLE>(handle); }

QRectF boxRect(float left, float bottom, float right, float top) {
    return QRectF(QPointF(std::min(left, right), std::min(bottom, top)),
                  QPointF(std::max(left, right), std::max(bottom, top)));
}

bool sameSize(const QSizeF& a, const QSizeF& b) {
    return std::abs(a.width() - b.width()) < 0.01 && std::abs(a.height() - b.height()) < 0.01;
}

}  // namespace

DisplayDocument::BackgroundWork::BackgroundWork() : before_(tavocore::display::backgroundThread) {
    tavocore::display::backgroundThread = true;
}

DisplayDocument::BackgroundWork::~BackgroundWork() { tavocore::display::backgroundThread = before_; }

DisplayDocument::LoadedPage::LoadedPage(const DisplayDocument& document, const TavoPdfiumFunctions& api, int index)
    : api_(api) {
    // PDFium keeps what it parsed of every page until the document closes, so a new
    // page beyond the bound starts from a freshly opened document.
    if (!document.parsed_[size_t(index)] && document.parsedCount_ >= kParsedPagesKept) {
        document.closeHandles(api);
        document.openHandles(api);
        ++document.reopens_;
        // What the old document held is freed; give it back now, not when the
        // allocator's decay would.
        tavocore::freed_memory::give_back();
    }
    if (!document.handle_) {
        document.learn(index, api, nullptr);
        return;
    }
    if (!document.parsed_[size_t(index)]) {
        document.parsed_[size_t(index)] = true;
        ++document.parsedCount_;
    }
    page_ = api.FPDF_LoadPage(doc(document.handle_), index);
    form_ = formHandle(document.form_);
    if (page_ && form_) api.FORM_OnAfterLoadPage(page_, form_);
    document.learn(index, api, page_);
}

DisplayDocument::LoadedPage::~LoadedPage() {
    if (text_) api_.FPDFText_ClosePage(text_);
    if (!page_) return;
    if (form_) api_.FORM_OnBeforeClosePage(page_, form_);
    api_.FPDF_ClosePage(page_);
}

FPDF_TEXTPAGE DisplayDocument::LoadedPage::text() {
    if (!text_ && page_) text_ = api_.FPDFText_LoadPage(page_);
    return text_;
}

namespace {

// Its own pool, so that ending the program waits for this reading and nothing else.
Workers::OwnPool& pageSizeReaders() {
    static auto* pool = new Workers::OwnPool;  // never destroyed: waited for instead
    return *pool;
}

// How long the background reading of sizes holds the gate at a time, so that drawing
// waits a few milliseconds at most. A page's size costs from microseconds to a
// millisecond (a new object stream to inflate), so a count of pages can't bound it.
constexpr std::chrono::microseconds kSizesHold{4000};

// Set once the program ends: documents let go of after that close where they are.
std::atomic<bool> ending{false};

}  // namespace

// The page tree with the bytes it reads, so that it may outlive the document.
struct DisplayDocument::Tree {
    explicit Tree(const QByteArray& data) : bytes(data), pages(bytes) {}
    std::mutex mutex;
    const QByteArray bytes;
    PageTree pages;
    std::atomic<bool> opened{false};
};

void DisplayDocument::openTreeSoon() const {
    if (treeOpening_.exchange(true) || ending || !QCoreApplication::instance()) return;
    // Opening reads the cross-reference table, tens of milliseconds for a long
    // document: not on the thread that will ask for a media box, mostly the main one.
    Workers::start(pageSizeReaders(), [tree = tree_] {
        std::lock_guard lock(tree->mutex);
        tree->pages.open();
        tree->opened = true;
    });
}

bool DisplayDocument::pageTreeOpened() const { return tree_->opened; }

void DisplayDocument::finishBackgroundWork() {
    ending = true;
    // Runs whose owner went before them (a long layout, say) end on the application's
    // pools; what they let go of closes there and then.
    Workers::waitForDone();
    pageSizeReaders().waitForDone();
}

std::shared_ptr<DisplayDocument> DisplayDocument::display(const QByteArray& bytes, LaterSizes laterSizes) {
    if (bytes.isEmpty()) return nullptr;
    // Closing a large document takes tens of milliseconds: the main thread, which lets
    // go of the old version when a change lands, hands that to a worker.
    std::shared_ptr<DisplayDocument> document(new DisplayDocument(bytes), [](DisplayDocument* gone) {
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && !ending && QThread::currentThread() == app->thread())
            Workers::start(pageSizeReaders(), [gone] {
                const BackgroundWork background;
                delete gone;
            });
        else delete gone;
    });
    if (!document->handle_ && !document->locked_) return nullptr;
    const int count = document->pageCount();
    if (laterSizes == LaterSizes::whenAsked || document->pageSizesRead() == count) return document;
    // The other sizes are read off the caller's thread, so the first page can be
    // drawn at once; a document let go of meanwhile is not read further.
    Workers::start(pageSizeReaders(), [weak = std::weak_ptr<DisplayDocument>(document), count] {
        const BackgroundWork background;
        for (int from = kSizesReadAtOnce; from < count;) {
            const std::shared_ptr<DisplayDocument> document = weak.lock();
            if (!document) return;
            from = document->readPageSizes(from, count, kSizesHold);
        }
    });
    return document;
}

int DisplayDocument::readPageSizes(int from, int to, std::chrono::microseconds budget) const {
    std::vector<int> missing;
    {
        std::lock_guard lock(pagesMutex_);
        to = std::min(to, int(pages_.size()));
        if (sizesRead_ == int(pages_.size())) return to;
        for (int i = std::max(0, from); i < to; ++i)
            if (!pages_[size_t(i)].sized) missing.push_back(i);
    }
    if (missing.empty()) return to;
    std::vector<QSizeF> sizes;
    {
        PdfiumAccess api;
        const auto deadline = std::chrono::steady_clock::now() + budget;
        // PDFium reads a page's size from its dictionary without parsing its contents.
        for (int i : missing) {
            if (budget.count() > 0 && !sizes.empty() && std::chrono::steady_clock::now() >= deadline) {
                to = i;
                break;
            }
            FS_SIZEF size{0, 0};
            const bool read = handle_ && api->FPDF_GetPageSizeByIndexF(doc(handle_), i, &size);
            sizes.push_back(read ? QSizeF(size.width, size.height) : QSizeF());
        }
    }
    {
        std::lock_guard lock(pagesMutex_);
        for (size_t i = 0; i < sizes.size(); ++i) {
            Page& entry = pages_[size_t(missing[i])];
            if (entry.sized) continue;
            entry.size = sizes[i];
            entry.sized = true;
            ++sizesRead_;
        }
    }
    return to;
}

int DisplayDocument::pageSizesRead() const {
    std::lock_guard lock(pagesMutex_);
    return sizesRead_;
}

void DisplayDocument::waitForPageSizes() const {
    // Read here rather than waited for: the reader in the background yields to
    // everybody, and whoever needs every size now (an edit landing) is not background
    // work. From the end, so as not to read what that reader reads next.
    for (int end = pageCount(); end > 0;) {
        const int from = std::max(0, end - kSizesReadAtOnce);
        for (int at = from; at < end;) at = readPageSizes(at, end, kSizesHold);
        end = from;
    }
}

DisplayDocument::DisplayDocument(const QByteArray& bytes) : bytes_(bytes), tree_(std::make_shared<Tree>(bytes)) {
    PdfiumAccess api;
    openHandles(*api);
    if (!handle_) {
        locked_ = api->FPDF_GetLastError() == FPDF_ERR_PASSWORD;
        encrypted_ = locked_;
        return;
    }
    encrypted_ = api->FPDF_GetSecurityHandlerRevision(doc(handle_)) >= 0;
    const int count = std::max(0, api->FPDF_GetPageCount(doc(handle_)));
    pages_.resize(static_cast<size_t>(count));
    parsed_.assign(static_cast<size_t>(count), false);
    // PDFium reads a page's size from its dictionary without parsing its contents.
    for (int i = 0; i < std::min(count, kSizesReadAtOnce); ++i) {
        FS_SIZEF size{0, 0};
        if (api->FPDF_GetPageSizeByIndexF(doc(handle_), i, &size))
            pages_[size_t(i)].size = QSizeF(size.width, size.height);
        pages_[size_t(i)].sized = true;
        ++sizesRead_;
    }
}

DisplayDocument::~DisplayDocument() {
    if (!handle_) return;
    try {
        PdfiumAccess api;
        closeHandles(*api);
    } catch (const tavocore::display::PdfiumUnavailable&) {
        // Nothing was opened without PDFium.
    }
}

void DisplayDocument::openHandles(const TavoPdfiumFunctions& api) const {
    handle_ = api.FPDF_LoadMemDocument64(const_cast<char*>(bytes_.constData()), static_cast<size_t>(bytes_.size()),
                                         nullptr);
    std::fill(parsed_.begin(), parsed_.end(), false);
    parsedCount_ = 0;
    if (!handle_ || api.FPDF_GetFormType(doc(handle_)) == FORMTYPE_NONE) return;
    // Widgets are drawn only through the form-fill layer; it needs no callbacks to draw.
    formInfo_ = std::make_unique<FPDF_FORMFILLINFO>();
    formInfo_->version = 1;
    form_ = api.FPDFDOC_InitFormFillEnvironment(doc(handle_), formInfo_.get());
}

void DisplayDocument::closeHandles(const TavoPdfiumFunctions& api) const {
    if (form_) api.FPDFDOC_ExitFormFillEnvironment(formHandle(form_));
    form_ = nullptr;
    formInfo_.reset();
    if (handle_) api.FPDF_CloseDocument(doc(handle_));
    handle_ = nullptr;
}

int DisplayDocument::reopenCount() const {
    PdfiumAccess api;
    return reopens_;
}

int DisplayDocument::parsedPageCount() const {
    PdfiumAccess api;
    return parsedCount_;
}

DisplayDocument::Page DisplayDocument::page(int index) const {
    if (index < 0 || index >= pageCount()) return {};
    {
        std::lock_guard lock(pagesMutex_);
        if (pages_[size_t(index)].known) return pages_[size_t(index)];
    }
    // Not read from the dictionaries: PDFium's own reading, from the loaded page.
    PdfiumAccess api;
    {
        std::lock_guard lock(pagesMutex_);
        if (pages_[size_t(index)].known) return pages_[size_t(index)];
    }
    const LoadedPage loaded(*this, *api, index);  // a load learns the page
    std::lock_guard lock(pagesMutex_);
    return pages_[size_t(index)];
}

void DisplayDocument::learn(int index, const TavoPdfiumFunctions& api, fpdf_page_t__* loaded) const {
    std::lock_guard lock(pagesMutex_);
    Page& entry = pages_[size_t(index)];
    if (entry.known) return;
    PageInfo info;
    if (loaded) {
        // The displayed box as PDFium draws it: the crop box within the media box,
        // both inherited. Only a media box of the page's own can be asked for.
        FS_RECTF shown{};
        if (api.FPDF_GetPageBoundingBox(loaded, &shown)) info.cropBox = boxRect(shown.left, shown.bottom, shown.right, shown.top);
        float l = 0, b = 0, r = 0, t = 0;
        if (api.FPDFPage_GetMediaBox(loaded, &l, &b, &r, &t)) info.mediaBox = boxRect(l, b, r, t);
        info.rotation = (api.FPDFPage_GetRotation(loaded) & 3) * 90;
        // Else it is inherited, or its own is not four numbers and PDFium drew with
        // another: read from the page tree when asked for.
        entry.mediaKnown = !info.mediaBox.isEmpty() && info.mediaBox.contains(info.cropBox);
        if (!entry.mediaKnown) openTreeSoon();
    } else {
        entry.mediaKnown = true;  // nothing to look for
    }
    if (!entry.mediaKnown) info.mediaBox = info.cropBox;
    if (info.cropBox.isEmpty()) info.cropBox = info.mediaBox;
    entry.info = info;
    entry.known = true;
}

DisplayDocument::PageInfo DisplayDocument::pageInfo(int index) const {
    if (index < 0 || index >= pageCount()) return {};
    const Page read = page(index);
    if (read.mediaKnown) return read.info;
    // From the page tree, without the gate: the crop box stands in when the trees
    // disagree, as it is what PDFium draws.
    std::optional<QRectF> media;
    {
        std::lock_guard lock(tree_->mutex);
        media = tree_->pages.mediaBox(index, read.info.cropBox, read.info.rotation);
        tree_->opened = true;
    }
    std::lock_guard lock(pagesMutex_);
    Page& entry = pages_[size_t(index)];
    if (!entry.mediaKnown) {
        if (media) entry.info.mediaBox = *media;
        entry.mediaKnown = true;
    }
    return entry.info;
}

QSizeF DisplayDocument::pageSize(int index) const {
    if (index < 0 || index >= pageCount()) return {};
    std::lock_guard lock(pagesMutex_);
    const Page& entry = pages_[size_t(index)];
    if (entry.known) return entry.info.rotation % 180 ? entry.info.cropBox.size().transposed() : entry.info.cropBox.size();
    return entry.sized ? entry.size : pages_.front().size;
}

QRectF DisplayDocument::pageBounds(int index, Box box) const {
    // The crop box is told by PDFium; only the media box may need the page tree.
    return box == Box::Media ? pageInfo(index).mediaBox : page(index).info.cropBox;
}

int DisplayDocument::pageRotation(int index) const { return page(index).info.rotation; }

QString DisplayDocument::pageLabel(int index) const {
    if (index < 0 || index >= pageCount()) return {};
    const QString& label = (*pageLabels())[size_t(index)];
    return label.isEmpty() ? QString::number(index + 1) : label;
}

DisplayDocument::Labels DisplayDocument::pageLabelsRead() const {
    std::lock_guard lock(labelsMutex_);
    return labels_;
}

DisplayDocument::Labels DisplayDocument::pageLabels() const {
    if (auto read = pageLabelsRead()) return read;
    auto labels = std::make_shared<std::vector<QString>>(size_t(pageCount()));
    {
        PdfiumAccess api;
        std::vector<char16_t> buffer;
        for (int index = 0; handle_ && index < pageCount(); ++index) {
            const unsigned long length = api->FPDF_GetPageLabel(doc(handle_), index, nullptr, 0);
            if (length <= 2) continue;
            buffer.assign(length / 2 + 1, 0);
            api->FPDF_GetPageLabel(doc(handle_), index, buffer.data(), length);
            (*labels)[size_t(index)] = QString::fromUtf16(buffer.data());
        }
    }
    std::lock_guard lock(labelsMutex_);
    if (!labels_) labels_ = std::move(labels);
    return labels_;
}

QFuture<DisplayDocument::Labels> DisplayDocument::readPageLabels(std::shared_ptr<const DisplayDocument> document) {
    if (ending || !QCoreApplication::instance())
        return QtFuture::makeReadyFuture(document ? document->pageLabels() : Labels());
    return Workers::run(pageSizeReaders(), [document = std::move(document)]() -> Labels {
        if (!document) return nullptr;
        const BackgroundWork background;
        return document->pageLabels();
    });
}

QImage DisplayDocument::renderPage(int index, const QSize& pixelSize, Artifacts artifacts) const {
    if (index < 0 || index >= pageCount() || pixelSize.isEmpty()) return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    image.fill(Qt::white);
    PdfiumAccess api;
    LoadedPage page(*this, *api, index);
    if (!page.get()) return {};
    FPDF_BITMAP bitmap = api->FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRA,
                                                  image.bits(), static_cast<int>(image.bytesPerLine()));
    if (!bitmap) return {};
    // Annotations being edited are drawn by the overlay, not the page.
    const pdfium::HiddenAnnotations hidden(*api, page.get(), hiddenAnnotations(index));
    std::optional<pdfium::InactivePaginationArtifacts> withoutArtifacts;
    if (artifacts == Artifacts::leftOut) withoutArtifacts.emplace(*api, page.get());
    // PDFium applies the page's own rotation; the extra rotation here is none. Form
    // fields are drawn over the page with the same placement.
    api->FPDF_RenderPageBitmap(bitmap, page.get(), 0, 0, image.width(), image.height(), 0, kRenderFlags);
    if (page.form())
        api->FPDF_FFLDraw(page.form(), bitmap, page.get(), 0, 0, image.width(), image.height(), 0, kRenderFlags);
    api->FPDFBitmap_Destroy(bitmap);
    return image;
}

QImage DisplayDocument::thumbnail(int index, const QSize& maxSize, Artifacts artifacts) const {
    if (index < 0 || index >= pageCount() || maxSize.isEmpty()) return {};
    readPageSizes(index, index + 1);  // its own proportions, not the first page's
    const QSizeF shown = pageSize(index);
    if (shown.isEmpty()) return {};
    const double scale = std::min(maxSize.width() / shown.width(), maxSize.height() / shown.height());
    const QSize pixels(std::max(1, static_cast<int>(std::lround(shown.width() * scale))),
                       std::max(1, static_cast<int>(std::lround(shown.height() * scale))));
    return renderPage(index, pixels, artifacts);
}

std::vector<DisplayDocument::TextChar> DisplayDocument::pageText(int index) const {
    std::vector<TextChar> chars;
    if (index < 0 || index >= pageCount()) return chars;
    PdfiumAccess api;
    LoadedPage page(*this, *api, index);
    FPDF_TEXTPAGE text = page.text();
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

void DisplayDocument::readMediaBoxes() const {
    std::vector<int> missing;
    {
        std::lock_guard lock(pagesMutex_);
        for (size_t i = 0; i < pages_.size(); ++i)
            if (pages_[i].known && !pages_[i].mediaKnown) missing.push_back(int(i));
    }
    for (int i : missing) (void)pageInfo(i);
}

bool DisplayDocument::sameLayout(const DisplayDocument* a, const DisplayDocument* b, Box box) {
    if (!a || !b) return false;
    if (a->pageCount() != b->pageCount()) return false;
    if (a == b) return true;
    // Sizes not read yet are read now: an estimate would hide a change.
    a->readPageSizes(0, a->pageCount());
    b->readPageSizes(0, b->pageCount());
    if (box == Box::Media) {
        a->readMediaBoxes();
        b->readMediaBoxes();
    }
    std::scoped_lock lock(a->pagesMutex_, b->pagesMutex_);
    for (size_t i = 0; i < a->pages_.size(); ++i) {
        const Page& pa = a->pages_[i];
        const Page& pb = b->pages_[i];
        // A page not yet read on either side is compared by its displayed size,
        // so the comparison never loads pages.
        if (!pa.known || !pb.known) {
            if (!sameSize(pa.size, pb.size)) return false;
            continue;
        }
        if (pa.info.rotation != pb.info.rotation) return false;
        const QRectF ra = box == Box::Media ? pa.info.mediaBox : pa.info.cropBox;
        const QRectF rb = box == Box::Media ? pb.info.mediaBox : pb.info.cropBox;
        // Exact comparison: QRectF's own operator== is fuzzy.
        if (ra.x() != rb.x() || ra.y() != rb.y() || ra.width() != rb.width() || ra.height() != rb.height())
            return false;
    }
    return true;
}
