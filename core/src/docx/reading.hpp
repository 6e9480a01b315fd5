#pragma once
// The Word export's page reader: one PDFium page to styled text lines and pictures in
// the page's reading frame, turned by the page's dominant text direction.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docx/model.hpp"
#include "geometry.hpp"
#include "library.hpp"

namespace tavocore::docx {

// A box in the reading frame.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The page's visible box turned by q quarter turns, origin at its top-left, y down.
struct Frame {
    geometry::Rect box;
    int q = 0;
    std::array<float, 2> displayed(float px, float py) const;
    // The bounding box of the rectangle's mapped corners.
    Box displayed(float left, float bottom, float right, float top) const;
    float width() const { return q % 2 ? box.height : box.width; }
    float height() const { return q % 2 ? box.width : box.height; }
};

// Unicode white space (the White_Space property).
bool is_white(char32_t c);

// The quarter turn (0 to 3) of a character that PDFium did not generate and that
// stands within 5° of a right angle.
std::optional<int> level(const library::Pdfium& api, FPDF_TEXTPAGE text, int index);

// The face of a PDF font name, worked out once per name and kept in `fonts`.
// `weight` is PDFium's (−1 when unknown), `flags` the font descriptor's.
Face face_of(const std::string& raw_name, int weight, int flags, Fonts& fonts);

// Whether a line's text starts with a bullet, "1. ", "2) " or "a)".
bool is_list_marker(std::u32string_view text);

// The line being read.
class LineBuilder {
public:
    // Appends a character; without a style it joins the last run (dropped if none).
    void text(char32_t c, const std::optional<RunStyle>& style);
    // The line read so far, if it holds a character with a box; starts afresh.
    std::optional<Line> finish();

    struct Part {
        std::u32string text;
        RunStyle style;
    };
    std::vector<Part> runs;
    std::vector<float> baselines;
    std::optional<float> first_word_end;
    std::map<std::uint32_t, std::uint32_t> sizes;  // half points → characters
    std::uint32_t count = 0;
    std::uint32_t bold_count = 0;
    std::optional<Box> bbox;
    float last_right = 0;
    float last_size = 0;
    bool seen_space = false;
    bool pending_space = false;
};

// Reads one page; `document` is its document (pictures are decoded through it).
PageContent read_page(const library::Pdfium& api, FPDF_DOCUMENT document, FPDF_PAGE page, Fonts& fonts,
                      Media& media);

}  // namespace tavocore::docx
