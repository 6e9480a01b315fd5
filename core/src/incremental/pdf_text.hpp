#pragma once
// Small pieces of PDF syntax the saver's writers share; numbers never follow the
// process locale.
#include <qpdf/QPDFObjGen.hh>

#include <string>
#include <string_view>

namespace tavocore::incremental::syntax {

std::string number(long long value);
// "N G R"
std::string reference(QPDFObjGen og);
// <hex digits>
std::string hex_string(const std::string& data);
// zlib's deflate of `data`; failure throws.
std::string deflate(std::string_view data, int level = -1);

}  // namespace tavocore::incremental::syntax
