// Every save in the engine's tests checks that each edit marked the objects it
// changed: run directly or through ctest, the suite fails on an edit the saver would
// lose. A value already set (e.g. "0" to time a test without the check) is kept.
#include <cstdlib>

namespace {
const bool verify_saving = [] { return ::setenv("TAVO_VERIFY_SAVE", "1", 0) == 0; }();
}  // namespace
