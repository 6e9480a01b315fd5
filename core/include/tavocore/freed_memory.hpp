#pragma once
// Hands memory the process freed back to the system, for the engine and the
// application alike: the many small objects a large document's copy, save or close
// lets go of stay in the process otherwise, and what comes next (a joined file, its
// copy for the caller, the next document) lands on top of them.
#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace tavocore::freed_memory {

// Under AddressSanitizer, whose allocator stands in for glibc's, the trim finds
// glibc's heaps never set up, and two threads trimming at once crash in it.
// GCC names AddressSanitizer with a macro, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TAVO_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVO_ADDRESS_SANITIZER 1
#endif
#endif

inline void give_back() {
#if defined(__GLIBC__) && !defined(TAVO_ADDRESS_SANITIZER)
    // The programs run with jemalloc, set to keep freed pages for reuse: its arenas
    // are purged (4096 is its name for every arena). Under glibc's malloc, its heap
    // is trimmed.
    using Control = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
    static const auto control = reinterpret_cast<Control>(dlsym(RTLD_DEFAULT, "mallctl"));
    if (control) control("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    else malloc_trim(0);
#endif
}

}  // namespace tavocore::freed_memory
