#pragma once
// Documents written byte by byte with the cross-reference layout a test names: the
// last section a table, a stream or a hybrid of both, objects packed into an object
// stream, object numbers as large as asked.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

struct XrefLayout {
    enum class Last { table, stream, hybrid };
    Last last = Last::stream;
    int first_number = 1;  // the catalog's number; the other objects follow it
    int step = 1;          // between consecutive object numbers
    bool packed = false;   // dictionaries in an object stream (not with a table)
    int pages = 3;
    // With `packed`, this page's entry names the page tree's place in the object
    // stream: QPDF finds the page by its number there, PDFium doesn't find it.
    int misplaced_page = -1;
};

// Pages showing "Page 1", "Page 2" ... in Helvetica.
std::vector<std::uint8_t> layout_pdf(const XrefLayout& layout);

std::string layout_name(const XrefLayout& layout);

}  // namespace tavotest
