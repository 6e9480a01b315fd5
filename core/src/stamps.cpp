#include "stamps.hpp"

#include "lib/core_error.hpp"

namespace tavocore::stamps {

std::string_view shape_name(StampShape) { throw CoreError::pdf("not built yet"); }
fill_sign::Appearance appearance(const geometry::Rect&, std::string_view, StampShape, std::string_view,
                                 const annotations::RgbColor&, float) {
    throw CoreError::pdf("not built yet");
}
float width(std::string_view, bool, float) { throw CoreError::pdf("not built yet"); }
std::string line(std::string_view, bool, const annotations::RgbColor&, float, float, float) {
    throw CoreError::pdf("not built yet");
}
std::string tag(const geometry::Rect&, std::string_view, const annotations::RgbColor&, bool) {
    throw CoreError::pdf("not built yet");
}
std::string mark(const geometry::Rect&, const std::vector<std::pair<float, float>>&, const annotations::RgbColor&) {
    throw CoreError::pdf("not built yet");
}
std::optional<StampDesign> read(QPDFObjectHandle) { throw CoreError::pdf("not built yet"); }
PageSize natural_size(std::string_view, StampShape, std::string_view) { throw CoreError::pdf("not built yet"); }
Bytes preview(std::string_view, StampShape, std::string_view, const annotations::RgbColor&, std::uint32_t, float) {
    throw CoreError::pdf("not built yet");
}
std::string trim(std::string_view) { throw CoreError::pdf("not built yet"); }
std::string upper(std::string_view) { throw CoreError::pdf("not built yet"); }

}  // namespace tavocore::stamps
