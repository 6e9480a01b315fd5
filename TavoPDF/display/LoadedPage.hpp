#pragma once
// Inside the display layer only: one page of a DisplayDocument, loaded for one use.
#include "display/DisplayDocument.hpp"

#include <tavocore/pdfium_access.hpp>

// Loaded when made and closed when the scope ends, the form-fill layer told of
// both; its text is read on first request and closed with it. The caller holds the
// gate throughout.
class DisplayDocument::LoadedPage {
public:
    LoadedPage(const DisplayDocument& document, const TavoPdfiumFunctions& api, int index);
    ~LoadedPage();
    LoadedPage(const LoadedPage&) = delete;
    LoadedPage& operator=(const LoadedPage&) = delete;

    FPDF_PAGE get() const { return page_; }
    FPDF_FORMHANDLE form() const { return form_; }
    // Null when the page or its text cannot be read.
    FPDF_TEXTPAGE text();

private:
    const TavoPdfiumFunctions& api_;
    FPDF_PAGE page_ = nullptr;
    FPDF_FORMHANDLE form_ = nullptr;
    FPDF_TEXTPAGE text_ = nullptr;
};
