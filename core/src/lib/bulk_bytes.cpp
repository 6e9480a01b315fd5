#include "lib/bulk_bytes.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace tavocore::bulk {

namespace {

// Below this a run is not split: starting a thread costs tens of microseconds.
constexpr std::size_t kSplitFrom = std::size_t{8} << 20;
constexpr std::size_t kLeastPart = std::size_t{4} << 20;
// Memory, not the cores, bounds the speed beyond a few threads.
constexpr unsigned kMostThreads = 4;

unsigned parts_for(std::size_t size) {
    if (size < kSplitFrom) return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::min<std::size_t>({kMostThreads, cores, size / kLeastPart}));
}

// Runs work(begin, end) over `parts` consecutive ranges of [0, size), the first on the
// calling thread; where no thread can be started, the caller does that part too.
template <class Work>
void split(std::size_t size, unsigned parts, const Work& work) {
    const std::size_t step = size / parts;
    std::vector<std::thread> helpers;
    helpers.reserve(parts - 1);
    std::size_t begin = step;
    for (unsigned i = 1; i < parts; ++i, begin += step) {
        const std::size_t end = i + 1 == parts ? size : begin + step;
        try {
            helpers.emplace_back([&work, begin, end] { work(begin, end); });
        } catch (const std::system_error&) {
            work(begin, end);
        }
    }
    work(0, step);
    for (auto& helper : helpers) helper.join();
}

}  // namespace

void copy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    const unsigned parts = parts_for(size);
    if (parts <= 1) {
        if (size) std::memcpy(to, from, size);
        return;
    }
    split(size, parts, [&](std::size_t begin, std::size_t end) { std::memcpy(to + begin, from + begin, end - begin); });
}

bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
    const unsigned parts = parts_for(size);
    if (parts <= 1) return size == 0 || std::memcmp(a, b, size) == 0;
    std::atomic<bool> same{true};
    split(size, parts, [&](std::size_t begin, std::size_t end) {
        if (same.load(std::memory_order_relaxed) && std::memcmp(a + begin, b + begin, end - begin) != 0)
            same.store(false, std::memory_order_relaxed);
    });
    return same.load();
}

}  // namespace tavocore::bulk
