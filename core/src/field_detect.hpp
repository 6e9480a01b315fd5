#pragma once
// Field detection: proposes form fields for flat or scanned pages from a rendering of
// each page (boxes, check boxes, drop-downs, rules to write on, round buttons) and
// names them from the printed text around them. Changes nothing.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forms.hpp"
#include "geometry.hpp"
#include "lib/types.hpp"
#include "library.hpp"

namespace tavocore::field_detect {

using Rect = geometry::Rect;
using forms::FieldKind;

// One proposal as the interface returns it; `rect` in page space, whole points.
struct DetectedField {
    std::uint32_t page_index = 0;
    FieldKind kind = FieldKind::Text;
    Rect rect;
    std::string name;
    bool multiline = false;
    std::string option;
    bool operator==(const DetectedField&) const = default;
};

// One connected region of equal pixels: its inclusive bounding box, its size, and
// whether it touches the bitmap's border.
struct Blob {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t count = 0;
    bool edge = false;
    bool operator==(const Blob&) const = default;
};

// One word of the page text in display space.
struct Word {
    std::string text;
    Rect rect;
};

// One proposal of a page: `rect` in display space (a Spot) or in page space (a
// Found). Members of one radio group share `group`.
struct Spot {
    std::optional<std::uint32_t> group;
    std::string name;
    std::string option;
    Rect rect;
    bool multiline = false;
    FieldKind kind = FieldKind::Text;
    bool operator==(const Spot&) const = default;
};
using Found = Spot;

// A box, rule or circle proposed before naming by group: rect in display space.
struct Candidate {
    Rect rect;
    FieldKind kind = FieldKind::Text;
    std::string label;
    bool multiline = false;
};

// A page rendered for analysis: the dark mask (1 where the grey is below 160), its
// size in pixels, the pixels per point, the display size in points and the words.
struct PageModel {
    std::vector<std::uint8_t> dark;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float scale = 1;
    float display_width = 0;
    float display_height = 0;
    std::vector<Word> words;
};

// ---- The operation ----

std::vector<DetectedField> detect_form_fields(ByteSpan pdf, std::span<const std::uint32_t> page_indices);

// `name`, or the first of "name 2", "name 3", … whose lower case is not taken; the
// lower case of the result joins `taken`. An empty name stays empty and takes nothing.
std::string unique(const std::string& name, std::set<std::string>& taken);

// The proposals of one open page in reading order, in page space.
std::vector<Found> detect_on_page(const library::Pdfium& api, FPDF_PAGE page);

// ---- Page analysis ----

// The proposals of an analysed page in reading order, duplicates removed, in display
// space.
std::vector<Spot> analyse(const PageModel& page);

// The dark mask widened by one pixel in every direction.
std::vector<std::uint8_t> grown(std::span<const std::uint8_t> dark, std::uint32_t width, std::uint32_t height);

// The connected regions of `value` in row-major order of their first pixel; 4-connected,
// or 8-connected with `diagonal`. Grows each region with an explicit stack.
std::vector<Blob> blobs(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                        std::uint8_t value, bool diagonal);

// For each row of [row_begin, row_end) that holds dark pixels in columns
// [column_first, column_last], the span from the first to the last of them.
std::vector<std::uint32_t> dropdown_arrow(const PageModel& page, std::int64_t row_begin, std::int64_t row_end,
                                          std::int64_t column_first, std::int64_t column_last);

// The line-like dark blobs: at most 4 points thick, ten times as long as thick, at
// least 30 points long and solid.
std::vector<Blob> lines(const std::vector<Blob>& dark_blobs, float scale);
// Text and signature fields standing on the page's rules.
std::vector<Candidate> underlines(const PageModel& page);
// Circles (display space) gathered into check boxes and named radio groups.
std::vector<Spot> radio_groups(const std::vector<Rect>& circles, const std::vector<Word>& words);

// ---- Words and labels ----

// Whether two rectangles overlap by more than a third of the smaller area (at least 1).
bool overlaps(const Rect& a, const Rect& b);

std::optional<std::string> label_left(const std::vector<Word>& words, const Rect& r);
std::optional<std::string> label_above(const std::vector<Word>& words, const Rect& r);
std::optional<std::string> label_right(const std::vector<Word>& words, const Rect& r);
std::optional<std::string> label_inside(const std::vector<Word>& words, const Rect& r);
std::optional<std::string> question_above(const std::vector<Word>& words, const Rect& r);

// The chain of words next to each other from the first (the nearest) on, at most
// six, read left to right and cleaned.
std::optional<std::string> phrase(const std::vector<const Word*>& words, bool leftward);
// Letters, digits and - / & # ' ( ) kept, single spaces, at most 40 characters cut at
// a space, no spaces, dashes or slashes at the ends; none when nothing is left.
std::optional<std::string> clean(std::string_view text);

}  // namespace tavocore::field_detect
