#pragma once
// Every engine operation that reads or edits document bytes, called on one input
// through the C entry points and the wire format, as the application calls them.
// Shared by the fuzz target and the damaged-file test.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

// Calls each operation on `pdf` (the file's bytes) and releases what it answers.
// An operation may succeed or fail with a CoreError (status 0 or 1); the answer is
// one line per other status ("" when there is none). Memory faults are the
// sanitizer's to report.
std::string run_every_operation(const std::vector<std::uint8_t>& pdf);

}  // namespace tavotest
