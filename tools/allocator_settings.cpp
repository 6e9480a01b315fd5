// jemalloc's settings for the program this is compiled into (see tavo_allocator in
// the top CMakeLists.txt). Freed pages are kept for reuse, not handed back as they
// age: handing them back by age made a page exported as a picture a quarter slower
// and more, each new page's bitmap landing on pages to be faulted in again. They are
// handed back where much was freed at once, by the callers of
// tavocore/freed_memory.hpp.
extern "C" const char* malloc_conf;
const char* malloc_conf = "dirty_decay_ms:-1,muzzy_decay_ms:-1";
