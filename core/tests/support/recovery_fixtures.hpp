#pragma once
// Damaged files that drive the object model's recovery into heavy work: each
// damaged part is cheap to read once, but recovery rereads the file for it.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

struct HeavyRecovery {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// A one-page document (catalog 1, pages 2, page 3) with damage after it:
// - thousands of "n 0 obj" headers, each opening a string that never ends, then
//   2 MiB of comments;
// - a cross-reference table of hundreds of thousands of garbage entries;
// - an array nested a hundred thousand deep;
// - thousands of objects with the highest object numbers, pointing at more;
// - thousands of streams without "endstream" and with a false /Length.
std::vector<HeavyRecovery> heavy_recovery_pdfs();

}  // namespace tavotest
