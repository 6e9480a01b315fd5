#pragma once
// Small PDFs made in the tests through QPDF.
#include <cstdint>
#include <string>
#include <vector>

class QPDF;

namespace tavotest {

// The document written to bytes with a fixed ID.
std::vector<std::uint8_t> written(QPDF& pdf);

struct PageSpec {
    float width = 612;
    float height = 792;
    std::string content;  // the page's content stream, empty for a blank page
};

// A document with these pages; each page's content may use the font /F1 (Helvetica).
std::vector<std::uint8_t> make_pdf(const std::vector<PageSpec>& pages);

// One page per marker, each showing its marker as text.
std::vector<std::uint8_t> make_text_pdf(const std::vector<std::string>& markers,
                                        float width = 612, float height = 792);

// One page of width × height points that is a single picture covering it: 8-bit grey
// pixels, rows from the top (a scan).
std::vector<std::uint8_t> make_scan_pdf(float width, float height, std::uint32_t pixels_wide,
                                        std::uint32_t pixels_high, const std::vector<std::uint8_t>& grey);

// Three pages: the first with a square annotation over its words, the second turned
// a quarter, the third drawing a black square in a layer the document hides.
std::vector<std::uint8_t> layered_document();

}  // namespace tavotest
