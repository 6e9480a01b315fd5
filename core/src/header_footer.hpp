#pragma once
// Headers, footers and Bates numbers drawn on chosen pages in a standard font, turned
// upright with each page, with the settings stored in the catalog so they can be read
// back, changed and removed.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "annotations.hpp"
#include "fill_sign.hpp"
#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore::header_footer {

struct HeaderFooter {
    std::string top_left;
    std::string top_center;
    std::string top_right;
    std::string bottom_left;
    std::string bottom_center;
    std::string bottom_right;
    fill_sign::TextFont font = fill_sign::TextFont::helvetica;
    float font_size = 10;
    annotations::RgbColor color;
    float margin_y = 36;
    float margin_x = 54;
    // Page indices from 0; empty means every page.
    std::vector<std::uint32_t> pages;
    std::uint32_t first_number = 1;
    std::string bates_prefix;
    std::string bates_suffix;
    std::uint32_t bates_start = 1;
    std::uint32_t bates_digits = 6;
    std::string date;
    std::string file_name;
    bool operator==(const HeaderFooter&) const = default;
};

Bytes add_header_footer(ByteSpan pdf, const HeaderFooter& settings);
Bytes remove_header_footer(ByteSpan pdf);
// The settings of the last add, or nothing when no page carries own content or the
// stored settings are unreadable.
std::optional<HeaderFooter> header_footer(ByteSpan pdf);
Bytes preview(ByteSpan pdf, std::uint32_t page_index, const HeaderFooter& settings, float dpi);

// The catalog, writable and marked as changed; Pdf when /Root isn't a reference to a
// dictionary.
QPDFObjectHandle catalog(incremental::Document& doc);
// Stores the settings as a new object the catalog's TavoHeaderFooter points at.
void store_settings(incremental::Document& doc, const HeaderFooter& settings);
// The settings dictionary read back with defaults; nothing without the three numbers.
std::optional<HeaderFooter> read_settings(QPDFObjectHandle dictionary);
// Whether a content item is one of the engine's header and footer streams.
bool is_ours(QPDF& pdf, QPDFObjectHandle item);
// Takes the engine's content and font off one page; a page without any stays as it is.
void strip(incremental::Document& doc, QPDFObjGen page);

// The pages to draw: every page, or the listed ones sorted without repeats.
// InvalidInput "page {} is out of range" for an index past the last page.
std::vector<QPDFObjGen> chosen(const std::vector<QPDFObjGen>& pages, const std::vector<std::uint32_t>& list);
// A new font dictionary shared by the pages of one add.
QPDFObjGen font(QPDF& pdf, fill_sign::TextFont font);
// Draws one page: `index` is its position among the chosen pages, `total` what
// "{pages}" gives.
void place(incremental::Document& doc, QPDFObjGen page, QPDFObjGen font, const HeaderFooter& settings,
           std::uint64_t index, std::uint64_t total);
// A new content stream marked as the engine's own.
QPDFObjectHandle marked_stream(QPDF& pdf, std::string content);

// A character's advance in thousandths of the size, as the layout measures it.
float width(fill_sign::TextFont font, char32_t c);
// The Bates number of the page at `index`: prefix, number padded to at most 12
// digits, suffix.
std::string bates_text(const HeaderFooter& settings, std::uint64_t index);

}  // namespace tavocore::header_footer
