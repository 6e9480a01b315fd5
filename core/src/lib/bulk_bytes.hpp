#pragma once
// Copies and comparisons of whole documents, which every call makes (its argument
// buffer, the look-up of the kept document). One thread streams memory at a few GB/s;
// a large run split over a few threads takes a fraction of the time.
#include <cstddef>
#include <cstdint>

namespace tavocore::bulk {

void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t size);
bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t size);

}  // namespace tavocore::bulk
