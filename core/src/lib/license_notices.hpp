#pragma once
#include <string_view>

namespace tavocore {

// The notices and licences of the PDFium build the engine ships with.
std::string_view license_notices();

}  // namespace tavocore
