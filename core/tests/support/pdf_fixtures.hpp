#pragma once
// Small PDFs made in the tests through QPDF.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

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

}  // namespace tavotest
