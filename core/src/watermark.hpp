#pragma once
// Text and picture watermarks, and the page geometry and page content access that
// every page mark shares: the visible box and rotation of a page, the upright frame
// marks are laid out in, and reading and replacing a page's content streams and
// resources without touching what other pages share.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annotations.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"
#include "lib/types.hpp"

namespace tavocore::watermark {

// A PDF matrix a b c d e f: (x, y) goes to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // This matrix applied first, then `next`.
    Affine then(const Affine& next) const;
    // "a b c d e f cm", each number at most three decimals.
    static std::string cm(const Affine& m);
    bool operator==(const Affine&) const = default;
};

// A page as the user sees it: its visible box (CropBox, else MediaBox) in default
// user space, and its clockwise rotation, 0, 90, 180 or 270.
struct PageGeometry {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    std::int64_t rotation = 0;

    // Pdf "page has no media box" when neither box holds four numbers.
    static PageGeometry of(QPDF& pdf, QPDFObjGen page);
    // The same, with US Letter (0 0 612 792) as the box of a page without one, as
    // readers show it.
    static PageGeometry as_shown(QPDF& pdf, QPDFObjGen page);
    // Maps the upright frame (the page as displayed, origin at its lower left) into
    // default user space.
    Affine upright() const;
    // The size of the upright frame: the box's sides, swapped for quarter turns.
    float upright_width() const;
    float upright_height() const;
};

// The page's content streams as stored (normally references), without items that
// are no stream (a deleted object, null); empty when /Contents is missing, of another
// type, or the page can't be read.
std::vector<QPDFObjectHandle> contents(QPDF& pdf, QPDFObjGen page);
// The page's content items without those `ours` accepts, as a new array; nothing
// when it accepts none.
std::optional<QPDFObjectHandle> contents_without(QPDF& pdf, QPDFObjGen page,
                                                 const std::function<bool(QPDFObjectHandle)>& ours);
// An inheritable page attribute: the nearest value up the /Parent chain (at most 64
// dictionaries), a reference resolved once, as a copy.
std::optional<QPDFObjectHandle> inherited(QPDF& pdf, QPDFObjGen page, std::string_view key);
// An owned copy of the Resources dictionary that applies to the page (the nearest
// level whole, not merged); empty when there is none.
QPDFObjectHandle effective_resources(QPDF& pdf, QPDFObjGen page);
// An owned copy of the dictionary under `key` (direct or referenced); empty otherwise.
QPDFObjectHandle sub_dictionary(QPDF& pdf, QPDFObjectHandle dictionary, std::string_view key);
// A failure of the object model as the page marks report it (Pdf "qpdf: …").
CoreError object_model_error(const std::exception& error);
// The page dictionary, to be changed and marked as changed; Pdf when it isn't one.
QPDFObjectHandle page_for_writing(incremental::Document& doc, QPDFObjGen page);
// A new indirect stream holding `content`, compressed with Flate when that is shorter.
QPDFObjectHandle new_stream(QPDF& pdf, std::string content, QPDFObjectHandle dictionary);

enum class WatermarkPosition { center, top, bottom, tiled };

struct Watermark {
    std::string text;
    Bytes picture;
    annotations::RgbColor color;
    float opacity = 1;
    float angle = 0;
    float size = 1;
    WatermarkPosition position = WatermarkPosition::center;
    bool behind = false;
    bool operator==(const Watermark&) const = default;
};

// The box of the watermark form in its own space.
struct Box {
    float x = 0, y = 0, width = 0, height = 0;
};

// One drawing of the form: its centre in the upright frame and its scale.
struct Placement {
    float x = 0, y = 0, scale = 0;
};

// Tiles are capped per page: a thin page with a small mark would otherwise need
// millions.
inline constexpr std::size_t kMaxTiles = 20'000;

Bytes add_watermark(ByteSpan pdf, const Watermark& watermark, const std::vector<std::uint32_t>& page_indices);
Bytes remove_watermark(ByteSpan pdf);
std::uint32_t watermarked_pages(ByteSpan pdf);
Bytes preview(ByteSpan pdf, std::uint32_t page_index, const Watermark& watermark, float dpi);

// A form XObject of the box with that content and resources; returns its id.
QPDFObjGen form(QPDF& pdf, const Box& box, std::string content, QPDFObjectHandle resources);
// The centres and scales of the form on a page of that upright size.
std::vector<Placement> placements(const Watermark& watermark, const Box& box, float upright_width,
                                  float upright_height, float cos_angle, float sin_angle);
// The matrix that draws the form at a placement on the page.
Affine placement_matrix(const Placement& at, const Box& box, float cos_angle, float sin_angle,
                        const PageGeometry& page);
// Writes the watermark onto one page: its resources and its new content list.
void place(incremental::Document& doc, QPDFObjGen page, QPDFObjGen form, const std::string& marks, float opacity,
           bool behind);
// Removes the program's own watermark from one page; an untouched page stays as it is.
void strip(incremental::Document& doc, QPDFObjGen page);
// Whether a content item is one of the program's own watermark streams.
bool is_ours(QPDF& pdf, QPDFObjectHandle item);

// Page `page_index` of the marked document as a PNG picture at `dpi`, the document
// saved only to be drawn (an update of its bytes where it can be).
Bytes drawn_page(incremental::Document& doc, std::uint32_t page_index, float dpi);

// The text as drawn: white space runs collapsed to one blank, the ends trimmed.
std::string collapsed(std::string_view text);
// Its width at size 100 in Helvetica-Bold.
float text_width(std::string_view collapsed_text);

}  // namespace tavocore::watermark
