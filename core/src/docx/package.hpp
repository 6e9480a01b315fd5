#pragma once
// The Word package: the document body wrapped in its parts (content types,
// relationships, styles, settings, pictures) and stored in a ZIP archive written
// here, with fixed times so that the same input gives the same bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "docx/model.hpp"

namespace tavocore::docx {

// The body XML and the media index of each picture placed in it, in order.
struct Body {
    std::string xml;
    std::vector<std::uint32_t> pictures;
};

// A ZIP archive built in memory: entries deflated (raw, level 6) or stored.
class Zip {
public:
    void add(std::string_view name, std::string_view data, bool compress);
    // The archive; InvalidInput "the document is too large for a Word file" when it
    // would reach 4 GiB or hold more entries than its 16-bit count.
    Bytes finish();

private:
    Bytes local_;
    Bytes central_;
    std::uint64_t count_ = 0;
};

// XML text: markup characters as entities, control characters other than tab and
// line breaks and U+FFFE, U+FFFF dropped, bytes that are no UTF-8 as U+FFFD.
std::string escape(std::string_view text);

struct PackageInput {
    const Body& body;
    const Fonts& fonts;
    std::uint32_t default_font = 0;
    std::uint32_t body_half_points = 24;
    std::uint32_t headings = 0;  // heading sizes in use, 0 to 3
    const Media& media;
};

Bytes package(const PackageInput& input);

}  // namespace tavocore::docx
