// The engine library's own source: the entry points come from the engine archive
// (generated from the interface table); this pins the C layouts they rely on.
#include <cstddef>

#include "tavocore/call_frame.h"

static_assert(sizeof(TavoByteBuffer) == 24 && offsetof(TavoByteBuffer, capacity) == 0 &&
              offsetof(TavoByteBuffer, len) == 8 && offsetof(TavoByteBuffer, data) == 16);
static_assert(sizeof(TavoByteView) == 16 && offsetof(TavoByteView, len) == 0 && offsetof(TavoByteView, data) == 8);
static_assert(offsetof(TavoCallStatus, code) == 0 && offsetof(TavoCallStatus, errorBuf) == 8);
