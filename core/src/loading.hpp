#pragma once
// Opening document bytes in PDFium: the one way every module does it.
//
// How to use it, under the gate (`auto access = library::pdfium();`):
//   - To read (page count, sizes, pictures, text, copying pages out):
//         auto doc = loading::open_shared(access, pdf);
//     A lease on a document the engine keeps for later calls on the same bytes, so a
//     run of per-page calls parses the document once. Never change it: no page
//     inserted, deleted, turned, no object added or edited. Close the pages you load
//     before returning (library::Page does).
//   - To change the document, or to draw on a copy of it:
//         auto doc = loading::open_own(access, pdf);
//     A document of your own that no other call sees.
// Both give PDFium a sound page tree (each kid a dictionary, no loops, true counts):
// a damaged tree is repaired through QPDF first (unreadable kids dropped, a page or
// node reached twice read twice, inherited attributes pushed down, the tree made
// flat). A tree QPDF reads no page of is read as PDFium reads it, for reading only.
// Bytes PDFium refuses are retried once as QPDF's repaired rewrite, which also opens
// files whose open password is empty; so are bytes of which PDFium fails to load
// the page the call reads (the first, for a call about the whole document) while
// QPDF reads it. A tree QPDF reads no page of is edited as PDFium's own rewrite.
// The caller's bytes are never replaced: the repair lives only in the loaded document.
// Failures are CoreError Pdf with PDFium's description.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library.hpp"
#include "lib/types.hpp"

class QPDF;
class QPDFObjectHandle;

namespace tavocore::incremental {
class Document;
}

namespace tavocore::loading {

struct CachedDocument;

// A kept document lent to one call; valid while the caller holds the gate.
class SharedDocument {
public:
    explicit SharedDocument(std::shared_ptr<CachedDocument> entry) : entry_(std::move(entry)) {}
    FPDF_DOCUMENT get() const;
    // The repaired bytes PDFium reads instead of the caller's, or null; they may
    // outlive the lease (for object-model work on the same pages).
    std::shared_ptr<const Bytes> repaired() const;

private:
    std::shared_ptr<CachedDocument> entry_;
};

// A document of the caller's own, with the bytes it was loaded from when they are
// not the caller's.
class OwnDocument {
public:
    OwnDocument(std::shared_ptr<const Bytes> backing, library::Document doc)
        : backing_(std::move(backing)), doc_(std::move(doc)) {}
    FPDF_DOCUMENT get() const { return doc_.get(); }
    // The repaired bytes PDFium reads instead of the caller's, or null.
    const std::shared_ptr<const Bytes>& repaired() const { return backing_; }

private:
    std::shared_ptr<const Bytes> backing_;  // declared first: outlives the document
    library::Document doc_;
};

// QPDF's reading of some bytes, which it reads on in as it goes, with what keeps
// them where they are not the caller's.
struct HeldReading {
    std::shared_ptr<const Bytes> bytes;  // declared first: outlives the reading
    std::unique_ptr<QPDF> pdf;
};

// With `reading`, it gets QPDF's reading of the bytes where opening them made one
// that stands for them as they are (they were not kept yet, and need no repair);
// else it is left empty.
SharedDocument open_shared(const library::PdfiumAccess& access, ByteSpan pdf, HeldReading* reading = nullptr);
// The kept document to draw pages from through PDFium's form-fill layer, which may
// need other bytes than the caller's: `copy_for_forms` says which (null: the bytes
// themselves). It is asked once per bytes, and its answer kept with the kept
// document, so a later call finds it in the look-up that finds the document instead
// of a pass of its own over the bytes. A copy is opened and kept as a document of
// its own. Bytes QPDF reads cleanly and finds no form in are drawn from themselves
// without asking.
// With `page`, the call reads that page only: a long document is checked only as
// far as it (the kept document reads on when a later call asks for more), and any
// other page of the lease is not to be used.
SharedDocument open_shared_for_forms(const library::PdfiumAccess& access, ByteSpan pdf,
                                     const std::function<std::shared_ptr<const Bytes>(ByteSpan)>& copy_for_forms,
                                     std::optional<std::uint32_t> page = std::nullopt);
// With `as_update`, for a document saved as an update of its bytes (a signed one):
// a repair is itself such an update, so the caller's bytes stay the start of the
// loaded ones, and of what PDFium saves incrementally from them.
OwnDocument open_own(const library::PdfiumAccess& access, ByteSpan pdf, bool as_update = false);
// To read only, as open_shared reads (the same pages, the same repair), a document
// not kept: for a run over many files, which would push out the kept ones that
// other calls come back to.
OwnDocument open_unkept(const library::PdfiumAccess& access, ByteSpan pdf);

// The pages of a document loaded through the object model, in the order every
// operation reads them: the tree read as for the repair above, a page reached twice
// listed twice.
std::vector<QPDFObjectHandle> page_objects(QPDF& pdf);
// Makes the page tree flat and sound as the repair does and marks what changed;
// answers the pages in order, a repeated page now a copy of its own. No readable
// page is CoreError Pdf.
std::vector<QPDFObjectHandle> flat_pages(incremental::Document& doc);

// Whether the page tree may be edited where it stands, as the repair above judges
// trees: it holds a page, every node and page is an indirect dictionary reached
// once, no loop, true counts. Failures of the object model are thrown as they are.
bool tree_sound(QPDF& pdf);

// The pages as page_objects lists them, by object; a page written straight into
// /Kids has no id here (0 0). Failures of the object model are CoreError Pdf.
std::vector<QPDFObjGen> page_ids(QPDF& pdf);
// The same for an edit or any call that needs each page as an object of its own: a
// tree with a page written straight into /Kids, or reached twice, is made flat
// first (flat_pages). Sound trees are left alone, so that an update changes only
// the pages it marks.
std::vector<QPDFObjGen> page_ids(incremental::Document& doc);
// The same, remembered for the document's bytes where every page is an object of
// its own and the tree reads without a warning: a preview is drawn again on the
// same document as its settings change, and reading a long document's page tree
// was nearly all of its cost. Only for a document loaded from its bytes unchanged.
std::vector<QPDFObjGen> remembered_page_ids(incremental::Document& doc);

// For the object model, a document whose page tree QPDF reads no page of while
// PDFium reads some (an object in a stream QPDF's recovery loses, a page QPDF can't
// parse): PDFium's reading of `pdf`, written whole by PDFium and loaded, which every
// call then reads and edits as the one reading of the document. Nothing when QPDF
// reads a page, or PDFium reads none either. The result owns the bytes it reads.
std::optional<incremental::Document> as_pdfium_reads(QPDF& model, ByteSpan pdf);

// How PDFium alone reads the bytes' encryption (no repair): QPDF's recovery of a
// damaged file may keep a trailer without the /Encrypt PDFium still finds.
struct PdfiumSecurity {
    bool encrypted = false;
    bool needs_password = false;  // refused without a password
    int revision = -1;            // the standard handler's revision, when it opened
};
PdfiumSecurity pdfium_security(const library::PdfiumAccess& access, ByteSpan pdf);

// The bytes of the file at `path`, for the calls that take a path, without a run of
// NUL bytes at its end; a file that can't be read is CoreError Pdf like PDFium's own
// "file not found".
Bytes read_file(const std::string& path);

// The kept documents: at most this many, holding at most this many bytes of source
// (a larger document is used for its call and not kept).
inline constexpr std::size_t kKeptDocuments = 4;
inline constexpr std::size_t kKeptBytes = std::size_t{256} << 20;

// For tests: how many documents are kept now, and dropping them all.
std::size_t kept_documents(const library::PdfiumAccess& access);
void forget_all(const library::PdfiumAccess& access);

}  // namespace tavocore::loading
