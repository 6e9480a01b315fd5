#pragma once
// Every engine operation that reads or edits document bytes, called on one input
// through the C entry points and the wire format, as the application calls them.
// Shared by the fuzz target and the damaged-file test.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavotest {

// Between two documents in one input: the second is the one inserted into the first
// (and the first into it). Without it, the input picks a form or itself.
inline constexpr std::string_view kSecondDocument = "\n%%SECOND-DOCUMENT\n";

// The id of an annotation the input may hold itself: its edits are called on it.
inline constexpr std::string_view kInputAnnotation = "tavo-fuzz";

// Calls each operation on `pdf` (the file's bytes) and releases what it answers;
// the pages, ranges and part sizes it uses beside fixed ones are picked by a hash
// of the bytes, so a kept input replays the same calls.
// An operation may succeed or fail with a CoreError (status 0 or 1); the answer is
// one line per other status, and per document that an edit of documents QPDF reads
// without a warning answered with a warning or with other pages than it should have
// ("" when there is none). Memory faults are the sanitizer's to report.
std::string run_every_operation(const std::vector<std::uint8_t>& pdf);

}  // namespace tavotest
