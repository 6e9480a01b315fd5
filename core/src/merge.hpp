#pragma once
// Carrying form fields, their resources and bookmarks over from a document whose
// pages were inserted into another.
#include <cstdint>

#include "lib/types.hpp"

namespace tavocore::merge {

// `merged` holds the pages of `other` inserted at `at_index`.
Bytes carry_over(ByteSpan merged, ByteSpan other, std::uint32_t at_index);

}  // namespace tavocore::merge
