#include "lib/license_notices.hpp"

// The notices file is embedded as it stands, byte for byte.
asm(".section .rodata\n"
    ".balign 16\n"
    "tavo_license_notices_begin:\n"
    ".incbin \"" TAVO_LICENSE_NOTICES_FILE "\"\n"
    "tavo_license_notices_end:\n"
    ".previous\n");

extern "C" const char tavo_license_notices_begin[];
extern "C" const char tavo_license_notices_end[];

namespace tavocore {

std::string_view license_notices() {
    return {tavo_license_notices_begin,
            static_cast<size_t>(tavo_license_notices_end - tavo_license_notices_begin)};
}

}  // namespace tavocore
