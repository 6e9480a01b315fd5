#pragma once
// The engine's binding of PDFium: loaded at run time, bound once per process, used
// only through the process-wide gate.
#include "lib/core_error.hpp"
#include "tavocore/pdfium_access.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavocore::library {

using Pdfium = TavoPdfiumFunctions;

// A failed PDFium call: a short description of what went wrong.
struct PdfiumError {
    std::string text;
};

// The description of PDFium's last error code (FPDF_GetLastError).
PdfiumError last_error(const Pdfium& api);

// Where the library is looked for, in order: the TAVO_PDFIUM_LIB file, libpdfium.so
// beside the file holding the engine (a shared library any program may load),
// beside the executable, in ../lib, in the development folder, then the system
// loader's search by bare name.
std::vector<std::string> candidate_paths(const char* env_path, const std::string& engine_dir,
                                         const std::string& exe_dir, const std::string& dev_dir);

// One binding attempt whose outcome (the functions, or the failure text) is kept
// for the object's life; the process-wide one lives behind pdfium().
class Binding {
public:
    explicit Binding(std::vector<std::string> candidates);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    // Binds on the first call only; later calls return the same outcome.
    const Pdfium* get(std::string* error);
    int attempts() const { return attempts_; }

private:
    std::vector<std::string> candidates_;
    std::once_flag once_;
    Pdfium api_{};
    void* handle_ = nullptr;
    bool ok_ = false;
    std::string error_;
    int attempts_ = 0;
};

// The re-entrant gate: one owning thread with a depth; others wait their turn. First
// come, first served within each of two classes: a thread that leaves and enters
// again at once (a reader working in short holds) queues behind those already
// waiting. Background work (reading ahead, looking for scanned pages) goes only when
// nobody else waits, so what the user waits for (a page drawn, an edit) waits for one
// hold at most, never for the whole reading.
class Gate {
public:
    void enter(bool background = false);
    void leave();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
    // Per class (0: foreground, 1: background): the ticket handed to the next thread
    // that comes, and the ticket whose turn it is.
    std::uint64_t next_ticket_[2] = {0, 0};
    std::uint64_t serving_[2] = {0, 0};
};

// Holds the process-wide gate until it ends.
class PdfiumAccess {
public:
    PdfiumAccess(const Pdfium* api, Gate* gate) : api_(api), gate_(gate) {}
    PdfiumAccess(PdfiumAccess&& other) noexcept : api_(other.api_), gate_(other.gate_) {
        other.gate_ = nullptr;
    }
    PdfiumAccess(const PdfiumAccess&) = delete;
    PdfiumAccess& operator=(const PdfiumAccess&) = delete;
    PdfiumAccess& operator=(PdfiumAccess&&) = delete;
    ~PdfiumAccess() {
        if (gate_) gate_->leave();
    }

    const Pdfium& operator*() const { return *api_; }
    const Pdfium* operator->() const { return api_; }
    const Pdfium& api() const { return *api_; }
    // Lets those waiting for PDFium go first, then holds it again, so that a long run
    // works in short holds; what it opened stays open. It comes back as background
    // work: otherwise it would be back before a waiting background thread (a
    // thumbnail) had woken, and such a thread would wait for the whole run. Held by
    // an outer caller, the gate is kept.
    void yield() {
        if (!gate_) return;
        gate_->leave();
        gate_->enter(true);
    }

private:
    const Pdfium* api_;
    Gate* gate_;
};

// Binds PDFium once per process and enters the gate. A failed binding is thrown as
// CoreError Library with the remembered text, every time, without entering the gate.
PdfiumAccess pdfium();

// Owned PDFium handles that close themselves; use them only under the gate.
template <typename Handle, auto Close>
struct Closer {
    const Pdfium* api;
    void operator()(Handle h) const {
        if (h) (api->*Close)(h);
    }
};
template <typename Handle, auto Close>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Closer<Handle, Close>>;

using Document = Owned<FPDF_DOCUMENT, &Pdfium::FPDF_CloseDocument>;
using Page = Owned<FPDF_PAGE, &Pdfium::FPDF_ClosePage>;
using TextPage = Owned<FPDF_TEXTPAGE, &Pdfium::FPDFText_ClosePage>;
using Bitmap = Owned<FPDF_BITMAP, &Pdfium::FPDFBitmap_Destroy>;

// A document's form-fill layer, through which PDFium draws widget annotations (page
// rendering alone leaves form fields out). Create it after the document and let it
// end before the document closes.
class FormFill {
public:
    FormFill(const Pdfium& api, FPDF_DOCUMENT doc);
    ~FormFill();
    FormFill(const FormFill&) = delete;
    FormFill& operator=(const FormFill&) = delete;
    FPDF_FORMHANDLE handle() const { return handle_; }

private:
    const Pdfium* api_;
    // PDFium keeps a pointer to it for the handle's life.
    FPDF_FORMFILLINFO info_{};
    FPDF_FORMHANDLE handle_ = nullptr;
};

// Documents are opened from bytes only through loading.hpp (kept for later calls,
// repaired when damaged).
Document new_document(const Pdfium& api);
// The page, or an empty handle when PDFium can't load it.
Page load_page(const Pdfium& api, FPDF_DOCUMENT doc, int index);
// Whether PDFium finds the dictionary of every page it counts. Where it doesn't, its
// page tree holds a kid it reads as no dictionary, and its page inserts and deletes
// crash on that kid. Cheap: no page's content is read.
bool every_page_found(const Pdfium& api, FPDF_DOCUMENT doc);
// Saves the whole document to bytes, with the header version (17 for 1.7) when one
// is given; a failure is CoreError Pdf.
std::vector<std::uint8_t> save_document(const Pdfium& api, FPDF_DOCUMENT doc, int version = 0);
// The bytes the document was loaded from with its changes appended as an update.
std::vector<std::uint8_t> save_update(const Pdfium& api, FPDF_DOCUMENT doc);

}  // namespace tavocore::library
