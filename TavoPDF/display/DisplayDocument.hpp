#pragma once
// The display layer's document: a read-only view of PDF bytes through the engine's
// PDFium and its process-wide gate. It parses, reports pages, boxes, rotations and
// labels, renders pages (form fields drawn as a reader shows them) and thumbnails
// and reads page text; it never changes the document. Safe to use from any thread;
// every PDFium call holds the gate.
//
// Opening reads the sizes of the first pages only; the others are read in the
// background, and until then a page is taken to be as large as the first. A page's
// boxes and rotation are read when it is first loaded; a media box it only inherits,
// which PDFium does not tell, is read from the page tree through QPDF when it is
// asked for, the tree being opened in the background once such a page is first
// loaded (or when first asked, wherever that is). A page is loaded to be drawn or
// read and closed right after, and what PDFium keeps of pages it has parsed is
// bounded by opening the document afresh now and then.
#include "display/PageAnnotations.hpp"
#include "display/PageText.hpp"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PageTree;
struct TavoPdfiumFunctions;
struct fpdf_page_t__;
struct _FPDF_FORMFILLINFO;

class DisplayDocument {
public:
    enum class Box { Media, Crop };

    // For its lifetime, what the calling thread draws or reads of any document waits
    // while anyone else waits to: for work nobody is waiting for (thumbnails, looking
    // for scanned pages), so that the page shown and an edit go first.
    class BackgroundWork {
    public:
        BackgroundWork();
        ~BackgroundWork();
        BackgroundWork(const BackgroundWork&) = delete;
        BackgroundWork& operator=(const BackgroundWork&) = delete;

    private:
        bool before_;
    };

    struct PageInfo {
        QRectF mediaBox;  // page space, y up; QRectF::top() is the lower edge
        QRectF cropBox;
        int rotation = 0;  // clockwise degrees: 0, 90, 180 or 270
    };

    struct TextChar {
        char32_t code = 0;
        QRectF box;  // page space, y up; empty for characters without a box
    };

    // Whether the sizes of a long document's later pages are read in the background
    // at once (a document shown), or only as pages are drawn or asked for (a document
    // read for a few pages of it).
    enum class LaterSizes { readAhead, whenAsked };

    // Builds the document of the bytes; null when they do not parse as PDF. A file
    // that needs a password parses as locked (no pages until it is opened from
    // its decrypted bytes).
    static std::shared_ptr<DisplayDocument> display(const QByteArray& bytes,
                                                    LaterSizes laterSizes = LaterSizes::readAhead);

    ~DisplayDocument();
    DisplayDocument(const DisplayDocument&) = delete;
    DisplayDocument& operator=(const DisplayDocument&) = delete;

    const QByteArray& bytes() const { return bytes_; }
    bool isLocked() const { return locked_; }
    bool isEncrypted() const { return encrypted_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }

    // Out-of-range indices give an empty PageInfo / size / rectangle / text.
    PageInfo pageInfo(int index) const;
    // The page's size as displayed (rotation applied), in points; the first page's
    // while the page's own has not been read yet (see pageSizesRead()).
    QSizeF pageSize(int index) const;
    // How many pages' sizes are read; all of them once the background reading ends.
    int pageSizesRead() const;
    QRectF pageBounds(int index, Box box) const;
    int pageRotation(int index) const;
    // The page's label, or its number counted from 1 when it has none.
    QString pageLabel(int index) const;
    using Labels = std::shared_ptr<const std::vector<QString>>;
    // Every page's own label, empty for a page without one: read once, holding the
    // gate once, and kept. A long document's take long enough to be read on a worker.
    Labels pageLabels() const;
    // The labels when they have been read, else none.
    Labels pageLabelsRead() const;
    // Reads them as background work on the documents' own workers.
    static QFuture<Labels> readPageLabels(std::shared_ptr<const DisplayDocument> document);

    // Whether a rendering draws the pagination artifacts (watermarks, headers,
    // footers, Bates numbers), or shows the page as it was before they were added.
    enum class Artifacts { drawn, leftOut };

    // Renders the crop box as displayed (rotation applied) into an image of the
    // given pixel size, white behind the page. A null image when it fails.
    QImage renderPage(int index, const QSize& pixelSize, Artifacts artifacts = Artifacts::drawn) const;
    // A rendering that fits within maxSize keeping the page's proportions.
    QImage thumbnail(int index, const QSize& maxSize, Artifacts artifacts = Artifacts::drawn) const;

    std::vector<TextChar> pageText(int index) const;
    static QString plainText(const std::vector<TextChar>& chars);

    // The page's text, read once per document; its character boxes, read on demand
    // and kept for a few pages. Both defined with PageText.
    std::shared_ptr<const PageText> text(int index) const;
    std::shared_ptr<const PageGeometry> geometry(int index) const;
    // Whether the page has text of its own: a character besides white space outside
    // the pagination artifacts watermarks, headers, footers and Bates numbers are drawn
    // in (forms followed down). Defined with PageText.
    bool hasOwnText(int index) const;

    // Same page count and, page by page, the same rotation and bounds of the box.
    static bool sameLayout(const DisplayDocument* a, const DisplayDocument* b, Box box);

    // How many pages' sizes opening reads at once; a longer document's other sizes
    // are read in the background.
    static constexpr int kSizesReadAtOnce = 256;
    // Returns once every page's size is known, reading those not read yet on the
    // calling thread (as the caller's work, not as background work).
    void waitForPageSizes() const;
    // Waits for the work on the application's pools (Workers), then for every
    // document's background reading and closing; documents let go of afterwards
    // close at once. Called before the program ends in order: the reading uses
    // PDFium, which goes with the program.
    static void finishBackgroundWork();

    // Whether the page tree has been opened, which only a page inheriting its media
    // box needs: in the background once such a page has been loaded.
    bool pageTreeOpened() const;

    // How many different pages may be parsed before the document is opened afresh.
    static constexpr int kParsedPagesKept = 64;
    // Different pages parsed since the document was last opened, and how many times
    // it was opened afresh to let go of parsed pages.
    int parsedPageCount() const;
    int reopenCount() const;

    // Annotations (display/PageAnnotations.cpp), read once per page of this version.
    std::vector<PageAnnotation> annotations(int page) const;
    std::optional<PageAnnotation> annotation(int page, const QString& name) const;
    // Whether the page's annotations have been read already (asking for them costs nothing).
    bool annotationsRead(int page) const;
    // The annotation drawn alone on a transparent picture at `scale` pixels per
    // point, with fewer pixels per point when it would exceed maxPixels; null
    // when it cannot be drawn.
    QImage renderAnnotation(int page, const QString& name, double scale, qint64 maxPixels) const;
    // Annotations that renderings leave out while they are being edited.
    void setAnnotationHidden(int page, const QString& name, bool hidden);
    bool isAnnotationHidden(int page, const QString& name) const;
    std::vector<QString> hiddenAnnotations(int page) const;
    // The link under a page point: the page it goes to, or the address it opens.
    struct Link {
        int page = -1;
        QString uri;
    };
    std::optional<Link> linkAt(int page, const QPointF& pagePoint) const;

private:
    struct Page {
        PageInfo info;
        QSizeF size;         // as PDFium reports it, rotation applied
        bool sized = false;  // size read; else the first page's stands in
        bool known = false;  // info read; else it is read when the page is first loaded
        bool mediaKnown = false;  // else the crop box stands in until the page tree is read
    };
    class LoadedPage;
    struct AnnotationState;
    std::shared_ptr<const std::vector<PageAnnotation>> pageAnnotations(int page) const;
    static std::shared_ptr<AnnotationState> makeAnnotationState();
    std::shared_ptr<AnnotationState> annotationState_ = makeAnnotationState();

    explicit DisplayDocument(const QByteArray& bytes);
    // With the gate held.
    void openHandles(const TavoPdfiumFunctions& api) const;
    void closeHandles(const TavoPdfiumFunctions& api) const;
    // The page as PDFium reads it, with its media box only when it holds its own.
    Page page(int index) const;
    // Records what the page loaded as `loaded` (null: it can't be) tells of it, once;
    // with the gate held. Every load does it, so that pages drawn or read on workers
    // are known before the window asks for them.
    void learn(int index, const TavoPdfiumFunctions& api, fpdf_page_t__* loaded) const;
    // Media boxes of pages read but not their media boxes, from the page tree.
    void readMediaBoxes() const;
    // Reads the sizes of the pages in [from, to) not read yet; takes the gate. With a
    // budget, lets the gate go once that much time has passed and returns where it
    // stopped; otherwise reads them all and returns `to`.
    int readPageSizes(int from, int to, std::chrono::microseconds budget = {}) const;

    QByteArray bytes_;  // PDFium reads from this buffer for the document's life
    bool locked_ = false;
    bool encrypted_ = false;
    // PDFium's handles and what was parsed since they were opened; the gate guards them.
    mutable void* handle_ = nullptr;
    mutable void* form_ = nullptr;
    mutable std::unique_ptr<_FPDF_FORMFILLINFO> formInfo_;
    mutable std::vector<bool> parsed_;
    mutable int parsedCount_ = 0;
    mutable int reopens_ = 0;
    // Filled in by any thread, so guarded; taken after the gate, never before it.
    mutable std::mutex pagesMutex_;
    mutable std::vector<Page> pages_;
    mutable int sizesRead_ = 0;
    // The page tree, shared with the worker that opens it once a page is seen to
    // inherit its media box (see Tree); its mutex is never held while taking the gate.
    struct Tree;
    std::shared_ptr<Tree> tree_;
    mutable std::atomic<bool> treeOpening_{false};
    void openTreeSoon() const;

    mutable std::mutex labelsMutex_;
    mutable std::shared_ptr<const std::vector<QString>> labels_;

    mutable std::mutex textMutex_;
    mutable std::vector<std::shared_ptr<const PageText>> texts_;
    mutable std::vector<std::pair<int, std::shared_ptr<const PageGeometry>>> geometries_;  // most recent first
};
