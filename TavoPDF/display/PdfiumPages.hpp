#pragma once
// Small owners of PDFium handles for the display layer; every one is used while
// the caller holds the PDFium gate.
#include <QString>

#include <tavocore/pdfium_access.hpp>

#include <set>
#include <utility>
#include <vector>

namespace pdfium {

// A page of a document the display layer made for itself (a reading copy, a
// scratch document), closed when the scope ends.
struct OpenPage {
    const TavoPdfiumFunctions& api;
    FPDF_PAGE page;
    OpenPage(const TavoPdfiumFunctions& a, FPDF_PAGE p) : api(a), page(p) {}
    ~OpenPage() {
        if (page) api.FPDF_ClosePage(page);
    }
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;
};

struct LoadedAnnotation {
    const TavoPdfiumFunctions& api;
    FPDF_ANNOTATION annot;
    LoadedAnnotation(const TavoPdfiumFunctions& a, FPDF_ANNOTATION h) : api(a), annot(h) {}
    ~LoadedAnnotation() {
        if (annot) api.FPDFPage_CloseAnnot(annot);
    }
    LoadedAnnotation(const LoadedAnnotation&) = delete;
    LoadedAnnotation& operator=(const LoadedAnnotation&) = delete;
};

struct ClosedDocument {
    const TavoPdfiumFunctions& api;
    FPDF_DOCUMENT document;
    ~ClosedDocument() {
        if (document) api.FPDF_CloseDocument(document);
    }
};

// Marks the named annotations of a loaded page hidden for one rendering and puts
// their flags back afterwards.
class HiddenAnnotations {
public:
    HiddenAnnotations(const TavoPdfiumFunctions& api, void* page, const std::vector<QString>& names);
    ~HiddenAnnotations();
    HiddenAnnotations(const HiddenAnnotations&) = delete;
    HiddenAnnotations& operator=(const HiddenAnnotations&) = delete;

private:
    const TavoPdfiumFunctions& api_;
    std::vector<std::pair<void*, int>> changed_;
};

// Every object of a loaded page drawn inside marked content "/Artifact" with a /Type
// and /Subtype, as watermarks, headers, footers and Bates numbers are: the marked
// objects themselves and, inside forms, their objects (forms followed down).
std::set<FPDF_PAGEOBJECT> paginationArtifacts(const TavoPdfiumFunctions& api, FPDF_PAGE page);

// Leaves a loaded page's pagination artifacts out of renderings while it lives, and
// puts them back afterwards; the document itself is not changed.
class InactivePaginationArtifacts {
public:
    InactivePaginationArtifacts(const TavoPdfiumFunctions& api, FPDF_PAGE page);
    ~InactivePaginationArtifacts();
    InactivePaginationArtifacts(const InactivePaginationArtifacts&) = delete;
    InactivePaginationArtifacts& operator=(const InactivePaginationArtifacts&) = delete;

private:
    const TavoPdfiumFunctions& api_;
    std::vector<FPDF_PAGEOBJECT> changed_;
};

}  // namespace pdfium
