#pragma once
// Helpers the annotation sources share; not part of the module's interface.
#include <cstdint>
#include <string>

#include <qpdf/QPDF.hh>

namespace tavocore::annotations {

inline constexpr float degrees_to_radians = 0.017453292f;

// The 1-based page number of an index, for messages.
std::string page_number(std::uint32_t page_index);
// The name's text, or empty when it is no name.
std::string name_of(QPDFObjectHandle obj);
// The object, which must be a dictionary (CoreError Pdf otherwise).
QPDFObjectHandle dictionary_at(QPDF& pdf, QPDFObjGen og);

}  // namespace tavocore::annotations
