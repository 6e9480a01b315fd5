#pragma once
// Counting how often a call reads a document into the object model.
#include <cstdint>
#include <cstdlib>

#include "incremental.hpp"

namespace tavotest {

// The documents `call` loads into the object model, with the save's check (which
// reads the source once more) off meanwhile, as in a release build.
template <typename Call>
std::uint64_t documents_loaded(Call&& call) {
    ::setenv("TAVO_VERIFY_SAVE", "0", 1);
    struct Restore {
        ~Restore() { ::setenv("TAVO_VERIFY_SAVE", "1", 1); }
    } restore;
    const auto before = tavocore::incremental::loads();
    call();
    return tavocore::incremental::loads() - before;
}

}  // namespace tavotest
