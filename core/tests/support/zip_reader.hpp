#pragma once
// Reading back the ZIP archives the Word export writes, through the central
// directory, with zlib for the deflated entries.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    std::uint32_t crc = 0;
    std::string data;  // inflated
};

// Every entry in directory order; throws std::runtime_error on a malformed archive
// or a CRC that does not match.
std::vector<ZipEntry> read_zip(const std::vector<std::uint8_t>& archive);

// The entry's data, or throws when there is none of that name.
std::string zip_part(const std::vector<std::uint8_t>& archive, const std::string& name);

}  // namespace tavotest
