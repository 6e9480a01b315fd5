#pragma once
// Annotations the application adds, reads back, changes, copies, pastes and deletes,
// each with an appearance stream the engine draws itself. Own annotations carry an
// NM beginning "tavo-" and a few private Tavo* entries.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fill_sign.hpp"
#include "geometry.hpp"
#include "incremental.hpp"
#include "lib/core_error.hpp"
#include "lib/types.hpp"
#include "stamps.hpp"

namespace tavocore::annotations {

using Rect = geometry::Rect;

struct PagePoint {
    float x = 0;
    float y = 0;
    bool operator==(const PagePoint&) const = default;
};

// Components meant to lie from 0 to 1; nothing clamps them.
struct RgbColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    bool operator==(const RgbColor&) const = default;
};

using Stroke = std::vector<PagePoint>;
using Strokes = std::vector<Stroke>;

enum class MarkupKind { highlight, underline, strike_out };
enum class ShapeKind { rectangle, ellipse };
using StampShape = stamps::StampShape;

// The cases of AnnotationKind, in wire-tag order.
struct Markup {
    MarkupKind kind = MarkupKind::highlight;
    std::vector<Rect> lines;
    bool operator==(const Markup&) const = default;
};
struct Note {
    PagePoint at;
    std::string text;
    bool operator==(const Note&) const = default;
};
struct Shape {
    ShapeKind kind = ShapeKind::rectangle;
    Rect rect;
    float line_width = 1;
    std::optional<RgbColor> fill;
    bool operator==(const Shape&) const = default;
};
struct Line {
    PagePoint from;
    PagePoint to;
    float line_width = 1;
    bool arrow = false;
    bool operator==(const Line&) const = default;
};
struct Ink {
    Strokes strokes;
    float line_width = 1;
    bool operator==(const Ink&) const = default;
};
struct Stamp {
    Rect rect;
    std::string text;
    StampShape style = StampShape::badge;
    std::string detail;
    bool operator==(const Stamp&) const = default;
};
struct TextBox {
    Rect rect;
    std::string text;
    float font_size = 12;
    fill_sign::TextFont font = fill_sign::TextFont::helvetica;
    std::optional<std::string> font_file;
    bool operator==(const TextBox&) const = default;
};
struct Image {
    Rect rect;
    Bytes png;
    bool operator==(const Image&) const = default;
};

using AnnotationKind = std::variant<Markup, Note, Shape, Line, Ink, Stamp, TextBox, Image>;

struct NewAnnotation {
    std::uint32_t page_index = 0;
    AnnotationKind kind;
    RgbColor color;
    float opacity = 1;
    std::string author;
    bool operator==(const NewAnnotation&) const = default;
};

struct AddedAnnotation {
    Bytes pdf;
    std::string id;
    bool operator==(const AddedAnnotation&) const = default;
};

// One own ink annotation as the pen and eraser see it.
struct InkDrawing {
    std::string id;
    Strokes strokes;
    float line_width = 1;
    RgbColor color;
    float opacity = 1;
    bool operator==(const InkDrawing&) const = default;
};

struct ErasedStrokes {
    Strokes strokes;
    bool changed = false;
    bool operator==(const ErasedStrokes&) const = default;
};

// The unrotated placement of a picture: drawn width × height about the centre,
// turned counter-clockwise by angle degrees.
struct PictureFrame {
    PagePoint centre;
    float width = 0;
    float height = 0;
    float angle = 0;

    static PictureFrame of(QPDF& pdf, QPDFObjectHandle annot, QPDFObjectHandle image, const Rect& r);
};

// A stamp's frame before rotation.
struct StampFrame {
    float cx = 0;
    float cy = 0;
    float width = 0;
    float height = 0;
    float angle = 0;
};

// ---- Names ----

inline constexpr std::string_view own_prefix = "tavo-";
// "tavo-" + creation time in ns, process id and a process-wide counter, in hex.
std::string unique_id();
bool is_own(std::string_view id);

// ---- Appearance-stream primitives ----

// Three decimals, no trailing zeros, negative zero as 0.
std::string n(float value);
std::string rgb(const RgbColor& c);
// A finite real in a dictionary that reads back as the same 32-bit float; written
// locale-free, never by the object model's formatter.
QPDFObjectHandle real(float value);
QPDFObjectHandle color_array(const RgbColor& c);
QPDFObjectHandle rect_array(const Rect& r);
std::string rect_ops(const Rect& r);
std::string ellipse_ops(const Rect& r);
std::string rounded_rect_ops(const Rect& r, float radius);
// Literal when all ASCII, else UTF-16BE after FE FF (hex form).
QPDFObjectHandle text_string(std::string_view utf8);
std::string pdf_date_now();

using Appearance = fill_sign::Appearance;
// Below full opacity, the appearance paints through an ExtGState /Fade with /CA and
// /ca: readers ignore an annotation's own /CA when it has an appearance stream.
void fade(Appearance& appearance, float opacity);
// A picture appearance placing /Im0, faded below full opacity.
Appearance faded(const std::string& content, QPDFObjectHandle image, float opacity);
// "q w 0 0 h x y cm /Im0 Do Q\n"
std::string picture_content(const Rect& r);

// The page's object; "page {} out of range" past the last page. A page written
// straight into /Kids, or reached twice, first becomes an object of its own
// (loading::page_ids), as other readers convert it.
QPDFObjGen page_id(incremental::Document& doc, std::uint32_t page_index);
// The page's Annots array, ready for changes (a missing one is created, one shared
// with other pages is copied first).
QPDFObjectHandle annots_mut(incremental::Document& doc, QPDFObjGen page);

CoreError invalid(std::string message);

// ---- Finding and reading back ----

QPDFObjGen find(incremental::Document& doc, QPDFObjGen page, std::uint32_t page_index, std::string_view id);
AnnotationKind kind_of(QPDFObjectHandle annot);
Rect rect_of(QPDFObjectHandle annot);
RgbColor color_of(QPDFObjectHandle annot);
float angle_of(QPDFObjectHandle annot);
float opacity_of(QPDFObjectHandle annot);
bool is_picture(QPDFObjectHandle annot);
QPDFObjectHandle picture_of(QPDF& pdf, QPDFObjectHandle annot);
StampFrame stamp_frame(QPDFObjectHandle annot, const Rect& rect);
std::optional<Rect> page_box(QPDF& pdf, QPDFObjGen page);
Rect union_of(const std::vector<Rect>& rects);
Rect bounds_of(const std::vector<PagePoint>& points);
// The angle rule of TavoAngle: into (-180, 180], below 0.01 in magnitude is 0.
float normalized_angle(float degrees);
// Bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string valid_utf8(const std::string& bytes);
// The text without Unicode white space at either end.
std::string trimmed(std::string_view utf8);
// A PDF text string as UTF-8; anything else gives an empty text.
std::string decode_text(QPDFObjectHandle obj);
// The standard stamp name of an upper-case title, or TavoStamp.
std::string stamp_name(std::string_view title);

// The objects that something outside `skip` (the trailer or any object of the
// document) refers to.
std::set<QPDFObjGen> referenced(QPDF& pdf, const std::set<QPDFObjGen>& skip);

// ---- Building ----

// Builds the dictionary (not yet stored); appearance, font and image objects are
// added to the document.
QPDFObjectHandle build(incremental::Document& doc, QPDFObjGen page, const NewAnnotation& a,
                       const std::string& id, std::optional<QPDFObjGen> reuse_font = std::nullopt);
// An appearance stream for a highlight, underline, strike-out, note, rectangle,
// ellipse, line or ink annotation that has none (made by another program), drawn
// from its own entries by the writers of the engine's own annotations, in page
// space (its /BBox is where it draws); nothing for other kinds or entries that
// don't describe such a mark.
std::optional<QPDFObjectHandle> drawn_appearance(incremental::Document& doc, QPDFObjectHandle annot);
// Redraws an annotation in place from a changed kind, keeping its name and object.
void rebuild(incremental::Document& doc, QPDFObjGen page, std::uint32_t page_index, QPDFObjGen annot,
             const std::string& id, const AnnotationKind& kind, std::optional<RgbColor> color);
// Redraws a picture from its image and frame.
void write_picture(incremental::Document& doc, QPDFObjGen annot, QPDFObjectHandle image, const PictureFrame& frame);
// The kind moved from one rectangle into another.
AnnotationKind moved(const AnnotationKind& kind, const Rect& old_rect, const Rect& new_rect);
Rect paste_spot(const Rect& r, const std::optional<Rect>& box, const std::vector<Rect>& existing);

// ---- Operations ----

AddedAnnotation add_annotation(ByteSpan pdf, const NewAnnotation& annotation);
Bytes set_text_box(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const std::string& text,
                   const fill_sign::TextBoxStyle& style, const Rect& rect);
Bytes set_annotation_note(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const std::string& text);
Bytes set_annotation_rect(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Rect& rect);
Bytes set_annotation_color(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const RgbColor& color);
Bytes set_annotation_opacity(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float opacity);
Bytes set_annotation_rotation(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float degrees);
Bytes set_annotation_line_width(ByteSpan pdf, std::uint32_t page_index, const std::string& id, float width);
Bytes copy_annotation(ByteSpan pdf, std::uint32_t page_index, const std::string& id);
AddedAnnotation paste_annotation(ByteSpan pdf, std::uint32_t page_index, ByteSpan clip);
Bytes delete_annotation(ByteSpan pdf, std::uint32_t page_index, const std::string& id);

}  // namespace tavocore::annotations
