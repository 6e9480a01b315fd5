#pragma once
// Flattening: the current appearances of form fields, or of every annotation but
// links and pop-ups, painted into the page content, the annotations taken off the
// pages and the interactive form removed.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "incremental.hpp"
#include "lib/types.hpp"

namespace tavocore::flatten {

// Cases in wire order.
enum class FlattenScope { form_fields, everything };

Bytes flatten(ByteSpan pdf, FlattenScope scope);
// For readers of the pages' text and pictures (the Word export): flattens, as the
// `everything` scope does, the annotations whose appearance may show text or a
// picture, and leaves the others and the form; nothing when there are none.
std::optional<Bytes> flatten_for_reading(ByteSpan pdf);
// Flattens one page of a loaded document in place.
void flatten_page(incremental::Document& doc, QPDFObjGen page, bool everything);

// An owned copy of the first Resources dictionary up the /Parent chain (at most 32
// dictionaries); empty when there is none.
QPDFObjectHandle effective_resources(QPDF& pdf, QPDFObjGen page);

// How an appearance lands in its annotation rectangle: the scale and offset that carry
// its mapped box onto the rectangle, each direction apart.
struct Placement {
    float sx = 0, sy = 0, tx = 0, ty = 0;
};
// Nothing when the rectangle, the box or the matrix can't be read, the mapped box is
// empty, or a number is not finite.
std::optional<Placement> placement(QPDFObjectHandle annotation, QPDFObjectHandle appearance);

// The next resource name of the page: prefix and counter, skipping names in use.
std::string fresh_name(int& counter, const std::set<std::string>& used, std::string_view prefix);

// Four decimals, trailing zeros and point dropped; a negative zero stays "-0".
std::string n(float value);

}  // namespace tavocore::flatten
