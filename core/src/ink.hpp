#pragma once
// The application's own freehand drawings: listing, appending and replacing their
// strokes, and what an eraser drag leaves of a list of strokes.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "annotations.hpp"
#include "lib/types.hpp"

namespace tavocore::ink {

using annotations::ErasedStrokes;
using annotations::InkDrawing;
using annotations::PagePoint;
using annotations::Strokes;

std::vector<InkDrawing> ink_drawings(ByteSpan pdf, std::uint32_t page_index);
// The drawing's strokes and line width; refuses other programs' annotations and
// anything but ink.
std::pair<Strokes, float> strokes_of(ByteSpan pdf, std::uint32_t page_index, const std::string& id);
Bytes add_ink_strokes(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Strokes& strokes);
// Replaces the strokes; a drawing left without strokes is deleted.
Bytes set_ink_strokes(ByteSpan pdf, std::uint32_t page_index, const std::string& id, const Strokes& strokes);
ErasedStrokes erase_strokes(const Strokes& strokes, const std::vector<PagePoint>& path, float radius, bool whole);
// The last point known to lie outside the eraser, after eight halvings between a
// point outside and one under it.
PagePoint edge(const std::function<bool(PagePoint)>& under, PagePoint outside, PagePoint inside);

}  // namespace tavocore::ink
