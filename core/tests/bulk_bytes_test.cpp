#include "lib/bulk_bytes.hpp"
#include "lib/types.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tavocore;

TEST(BulkBytes, RunsOfEverySizeAreCopiedAndComparedWhole) {
    constexpr std::size_t MB = std::size_t{1} << 20;
    // Below and above where runs are split over threads, with sizes no count of parts
    // divides, so that the last part is longer than the others.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 8 * MB - 1, 8 * MB, 17 * MB + 7, 23 * MB + 12345}) {
        SCOPED_TRACE(size);
        Bytes from(size);
        for (std::size_t i = 0; i < size; ++i) from[i] = std::uint8_t(i * 131 + (i >> 9));
        Bytes to(size, 0);
        bulk::copy(to.data(), from.data(), size);
        EXPECT_TRUE(to == from);
        EXPECT_TRUE(bulk::equal(to.data(), from.data(), size));
        // One byte apart anywhere, at the edges of every split too, is a difference.
        std::set<std::size_t> places{0, size - 1};
        for (std::size_t parts = 2; parts <= 8; ++parts)
            for (std::size_t k = 1; k < parts; ++k)
                for (std::size_t edge : {size / parts * k - 1, size / parts * k}) places.insert(edge);
        for (const std::size_t at : places) {
            if (at >= size) continue;
            to[at] ^= 0x40;
            EXPECT_FALSE(bulk::equal(to.data(), from.data(), size)) << "a change at " << at << " went unseen";
            to[at] ^= 0x40;
        }
    }
}
