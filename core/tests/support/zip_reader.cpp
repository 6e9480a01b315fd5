/*
 * Parses a ZIP held in memory and checks it strictly, so that a test fails on a structural slip
 * and not just on wrong content. read_zip starts from the end record, walks the central directory,
 * follows each entry to its local header, then unpacks the data and compares its CRC. Integers are
 * read through le, whose range check turns a truncated archive into an exception.
 */
#include "support/zip_reader.hpp"

#include <zlib.h>

#include <stdexcept>

namespace tavotest {

namespace {

// Little-endian read of up to four bytes: 34 12 with bytes = 2 gives 0x1234. It throws instead of
// reading past the end.
std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("archive cut short");
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Window bits of -15 select raw deflate, which is what ZIP stores, without a zlib header. The
// output has exactly the expected size, so longer data can't reach Z_STREAM_END and shorter data
// fails the total_out test.
std::string inflated(const std::uint8_t* data, std::size_t size, std::size_t expected) {
    std::string out(expected, '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflate");
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (status != Z_STREAM_END || z.total_out != expected) throw std::runtime_error("bad deflate data");
    return out;
}

}  // namespace

std::vector<ZipEntry> read_zip(const std::vector<std::uint8_t>& b) {
    // The end record must be the last 22 bytes, so an archive with a comment is rejected.
    if (b.size() < 22 || le(b, b.size() - 22, 4) != 0x06054B50) throw std::runtime_error("no end record");
    const std::size_t end = b.size() - 22;
    const std::uint32_t count = le(b, end + 10, 2);
    std::size_t at = le(b, end + 16, 4);
    if (le(b, end + 8, 2) != count || at + le(b, end + 12, 4) != end) throw std::runtime_error("bad end record");
    std::vector<ZipEntry> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (le(b, at, 4) != 0x02014B50) throw std::runtime_error("bad directory entry");
        ZipEntry e;
        e.method = static_cast<std::uint16_t>(le(b, at + 10, 2));
        e.time = static_cast<std::uint16_t>(le(b, at + 12, 2));
        e.date = static_cast<std::uint16_t>(le(b, at + 14, 2));
        e.crc = le(b, at + 16, 4);
        const std::uint32_t packed = le(b, at + 20, 4), size = le(b, at + 24, 4), name = le(b, at + 28, 2);
        const std::uint32_t local = le(b, at + 42, 4);
        e.name.assign(reinterpret_cast<const char*>(&b[at + 46]), name);
        if (le(b, local, 4) != 0x04034B50 || le(b, local + 26, 2) != name) throw std::runtime_error("bad local header");
        const std::size_t data = local + 30 + name;
        // Reads nothing: a length of 0 leaves just the check that data lies within the archive.
        le(b, data, 0);
        if (data + packed > b.size()) throw std::runtime_error("entry cut short");
        e.data = e.method == 8 ? inflated(&b[data], packed, size)
                               : std::string(reinterpret_cast<const char*>(&b[data]), packed);
        if (crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()) != e.crc)
            throw std::runtime_error("CRC mismatch in " + e.name);
        out.push_back(std::move(e));
        at += 46 + name;
    }
    return out;
}

std::string zip_part(const std::vector<std::uint8_t>& archive, const std::string& name) {
    for (auto& e : read_zip(archive))
        if (e.name == name) return e.data;
    throw std::runtime_error("no part " + name);
}

}  // namespace tavotest
