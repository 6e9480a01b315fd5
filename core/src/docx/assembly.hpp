#pragma once
// The Word export's document assembly: the pages' lines grouped into paragraphs,
// their pictures into rows between them, pages of one size into sections, the
// largest short paragraphs into headings, and the body written as WordprocessingML.
#include <cstdint>
#include <vector>

#include "docx/model.hpp"
#include "docx/package.hpp"

namespace tavocore::docx {

struct Area {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The lines of one paragraph, in page order; never empty.
using Paragraph = std::vector<const Line*>;

// One unit of a page's flow: a paragraph, or a row of pictures left to right.
struct Block {
    Paragraph lines;
    std::vector<const Picture*> pictures;
    bool text() const { return !lines.empty(); }
};

// One page setup in points; the last four are margins.
struct Section {
    float width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
};

struct PageLayout {
    std::vector<Block> blocks;
    std::size_t section = 0;
};

// The layout of the exported pages, which it points into and must not outlive.
struct Layout {
    std::vector<PageLayout> pages;
    std::vector<Section> sections;
    std::vector<std::uint32_t> headings;  // half points, largest first, at most 3
    std::uint32_t body_half_points = 24;

    static Layout make(const std::vector<PageContent>& pages);
    // The font with the most text, by bytes of UTF-8.
    std::uint32_t default_font() const;
};

// The paragraph's size in points: the size with the most characters, ties to the larger.
float paragraph_size(const Paragraph& paragraph);
// The union of the block's line or picture boxes.
Area block_area(const Block& block);
// One page's paragraphs with its picture rows placed between them.
std::vector<Block> blocks(const PageContent& page);

// The document body.
Body write_body(const Layout& layout, const Fonts& fonts);

}  // namespace tavocore::docx
