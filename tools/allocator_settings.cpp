// jemalloc's settings for the program this is compiled into (see tavo_allocator in
// the top CMakeLists.txt). A thread of its own hands freed pages back as they age:
// without it they are handed back only as the program allocates, so a window left
// idle after closing a long document would hold its memory.
extern "C" const char* malloc_conf;
const char* malloc_conf = "background_thread:true,max_background_threads:1";
