#pragma once
// Pages of a PDF exported as a Word document (.docx): flowing paragraphs, headings,
// picture rows and page sections rebuilt from the page content.
#include <cstdint>
#include <vector>

#include "lib/types.hpp"

namespace tavocore::docx {

// The chosen pages (from 0, in the order given, repeats honoured) as the bytes of a
// Word document; the document is read from a copy with its fields and annotations
// drawn into the pages.
Bytes word_document(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices);

}  // namespace tavocore::docx
