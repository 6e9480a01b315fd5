/*
 * Declares page-level edits and queries on PDF files. The edits take a complete PDF as a byte span
 * and return new bytes, so a sequence of edits runs by feeding one result into the next call.
 * document_info, render_page_png and content_bounds take a file path instead and read from there.
 */
#pragma once
// Whole-page operations. The unqualified functions are the engine's top level.
#include <cstdint>
#include <string>
#include <vector>

#include "geometry.hpp"
#include "lib/types.hpp"

namespace tavocore {

struct DocumentInfo {
    std::uint32_t page_count = 0;
    std::vector<PageSize> page_sizes;
    // Compares the count and then the sizes element by element, so the same pages in another order
    // are unequal unless their sizes happen to line up.
    bool operator==(const DocumentInfo&) const = default;
};

Bytes blank_document(float width, float height);
Bytes insert_blank_page(ByteSpan pdf, std::uint32_t at_index, float width, float height);
Bytes insert_pages_from(ByteSpan pdf, ByteSpan other, std::uint32_t at_index);
Bytes delete_pages(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices);
Bytes rotate_pages(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices, bool clockwise);
Bytes reorder_pages(ByteSpan pdf, const std::vector<std::uint32_t>& new_order);
std::vector<Bytes> split_every(ByteSpan pdf, std::uint32_t pages_per_part);
std::vector<std::string> page_texts(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices);
DocumentInfo document_info(const std::string& path);
Bytes render_page_png(const std::string& path, std::uint32_t page_index, std::uint32_t max_dim);
geometry::Rect content_bounds(const std::string& path, std::uint32_t page_index);

namespace pages {

// Sorted ascending without repeats; empty or out of range is InvalidInput.
std::vector<std::uint32_t> checked_indices(std::vector<std::uint32_t> indices, std::uint32_t page_count);
Bytes extract_pages(ByteSpan pdf, const std::vector<std::uint32_t>& page_indices);

}  // namespace pages
}  // namespace tavocore
