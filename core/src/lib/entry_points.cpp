// C entry points of the engine library. Only symbols with these prefixes leave the
// library (exports.map).
#include "library.hpp"
