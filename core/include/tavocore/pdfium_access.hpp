#pragma once
// The engine's PDFium, shared with the application's display layer: the one bound
// library and the one process-wide gate. PDFium is not thread-safe, so every use
// anywhere in the process happens while holding a PdfiumAccess.
#include "tavocore/pdfium_api.h"

#include <stdexcept>
#include <string>

extern "C" {

struct TavoPdfiumFunctions {
#define TAVO_PDFIUM_MEMBER(ret, name, params) ret(*name) params;
    TAVO_PDFIUM_FUNCTIONS(TAVO_PDFIUM_MEMBER)
#undef TAVO_PDFIUM_MEMBER
};

// Binds PDFium on first use, then enters the gate for the calling thread (the same
// thread may enter again). Returns null without entering when binding failed; then
// *error, when error is not null, points at the remembered failure text.
__attribute__((visibility("default"))) const TavoPdfiumFunctions* tavocore_pdfium_enter(const char** error);
// The same for background work: it waits while any other thread waits.
__attribute__((visibility("default"))) const TavoPdfiumFunctions* tavocore_pdfium_enter_background(const char** error);
// Leaves the gate once; at depth zero another waiting thread may enter.
__attribute__((visibility("default"))) void tavocore_pdfium_leave(void);
}

namespace tavocore::display {

class PdfiumUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Set on a thread while it works in the background: its uses of PDFium let
// everybody else's go first.
inline thread_local bool backgroundThread = false;

// Holds the gate for its lifetime; throws PdfiumUnavailable when PDFium can't be bound.
class PdfiumAccess {
public:
    PdfiumAccess() {
        const char* error = nullptr;
        api_ = backgroundThread ? tavocore_pdfium_enter_background(&error) : tavocore_pdfium_enter(&error);
        if (!api_) throw PdfiumUnavailable(error ? error : "PDFium is unavailable");
    }
    ~PdfiumAccess() {
        if (api_) tavocore_pdfium_leave();
    }
    PdfiumAccess(const PdfiumAccess&) = delete;
    PdfiumAccess& operator=(const PdfiumAccess&) = delete;

    const TavoPdfiumFunctions& operator*() const { return *api_; }
    const TavoPdfiumFunctions* operator->() const { return api_; }

private:
    const TavoPdfiumFunctions* api_ = nullptr;
};

}  // namespace tavocore::display
