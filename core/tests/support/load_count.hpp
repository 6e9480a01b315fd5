#pragma once
// Counting how often a call reads a document into the object model, and running a
// call with the save's check set otherwise.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "incremental.hpp"

namespace tavotest {

// Runs `call` with the save's check on or off, then sets it back as it was.
template <typename Call>
auto with_save_check(bool on, Call&& call) {
    struct Restore {
        std::optional<std::string> was;
        ~Restore() {
            if (was) ::setenv("TAVO_VERIFY_SAVE", was->c_str(), 1);
            else ::unsetenv("TAVO_VERIFY_SAVE");
        }
    } restore;
    if (const char* now = std::getenv("TAVO_VERIFY_SAVE")) restore.was = now;
    ::setenv("TAVO_VERIFY_SAVE", on ? "1" : "0", 1);
    return call();
}

// The documents `call` loads into the object model, with the save's check (which
// reads the source once more) off meanwhile, as in a release build.
template <typename Call>
std::uint64_t documents_loaded(Call&& call) {
    return with_save_check(false, [&] {
        const auto before = tavocore::incremental::loads();
        call();
        return tavocore::incremental::loads() - before;
    });
}

}  // namespace tavotest
