#pragma once
// Signed documents as another program makes them: an update appended to a finished
// file that adds a signature field whose detached CMS signature (a throwaway key and
// certificate made here) covers every byte but its own /Contents, and a check of
// such a signature that shares no code with the engine.
#include <cstdint>
#include <string>
#include <vector>

namespace tavotest {

using SignedBytes = std::vector<std::uint8_t>;

// `unsigned_pdf` with a signature update appended. The update's cross-reference
// section is of the same kind as the file's last one (a table or a stream).
SignedBytes sign_pdf(const SignedBytes& unsigned_pdf);

// What an independent verifier finds in a file: the first signature field the final
// trailer reaches, whether its CMS signature holds over its /ByteRange, and where its
// signed bytes end.
struct SignatureCheck {
    bool found = false;
    bool holds = false;
    std::size_t signed_end = 0;
    std::string why;  // why it doesn't hold, for the test's message
};
SignatureCheck check_signature(const SignedBytes& pdf);

}  // namespace tavotest
