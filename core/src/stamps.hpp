#pragma once
// Word stamps and pictograms: their drawing, text metrics, natural size, previews,
// and the stamp design read back from an annotation.
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fill_sign.hpp"
#include "geometry.hpp"
#include "lib/types.hpp"

namespace tavocore::annotations {
struct RgbColor;
}

namespace tavocore::stamps {

// Cases in wire order.
enum class StampShape { badge, tag, tagRight, check, cross };

// The PDF name a shape is stored under in TavoStamp ("Badge", "Tag", …).
std::string_view shape_name(StampShape shape);

struct StampDesign {
    std::string text;
    StampShape shape = StampShape::badge;
    std::string detail;
    bool operator==(const StampDesign&) const = default;
};

// Content ("/Solid gs\n" + the shape's drawing) and resources of a stamp in `frame`.
fill_sign::Appearance appearance(const geometry::Rect& frame, std::string_view text, StampShape shape,
                                 std::string_view detail, const annotations::RgbColor& color, float opacity);

// size × (sum of the character widths) / 1000, Helvetica-Bold or Helvetica metrics.
float width(std::string_view text, bool bold, float size);
// One text line centred on `centre_x` with its baseline at `baseline`.
std::string line(std::string_view text, bool bold, const annotations::RgbColor& color, float size, float centre_x,
                 float baseline);
// The drawing of a tag (point on the left, or on the right) and of a pictogram.
std::string tag(const geometry::Rect& frame, std::string_view text, const annotations::RgbColor& color,
                bool point_right);
std::string mark(const geometry::Rect& frame, const std::vector<std::pair<float, float>>& points,
                 const annotations::RgbColor& color);

// The design stored in an annotation's TavoStamp entry, if any.
std::optional<StampDesign> read(QPDFObjectHandle annotation);

// The stamp's natural size in points; the text comes trimmed and upper-cased.
PageSize natural_size(std::string_view text, StampShape shape, std::string_view detail);
// A PNG of the stamp drawn through the ordinary adding path, `height` pixels high
// (held to 8…1000).
Bytes preview(std::string_view text, StampShape shape, std::string_view detail, const annotations::RgbColor& color,
              std::uint32_t height, float opacity);

// Trims white space (Unicode) at both ends; upper-cases with full case mapping.
std::string trim(std::string_view text);
std::string upper(std::string_view text);

}  // namespace tavocore::stamps

namespace tavocore {

// The interface's stamp operations: the title trimmed and upper-cased, the detail
// trimmed, as adding a stamp does, then the natural size or the preview.
PageSize stamp_size(std::string_view text, stamps::StampShape shape, std::string_view detail);
Bytes stamp_preview(std::string_view text, stamps::StampShape shape, std::string_view detail,
                    const annotations::RgbColor& color, float opacity, std::uint32_t height);

}  // namespace tavocore
