#pragma once
/* The C structures every engine call passes. The layouts are the contract between
 * the engine library and its callers; the entry points themselves are declared in the
 * generated tavocore/interface_entries.h. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVOCORE_EXPORT __attribute__((visibility("default")))

/* Bytes allocated by the engine. A buffer of capacity 0 owns nothing. */
typedef struct TavoByteBuffer {
    uint64_t capacity;
    uint64_t len;
    uint8_t* data;
} TavoByteBuffer;

/* Caller's bytes handed to ffi_tavocore_buffer_from_bytes, which copies them. */
typedef struct TavoByteView {
    int32_t len;
    const uint8_t* data;
} TavoByteView;

/* Written by the engine only when a call fails: code 1 carries an encoded CoreError,
 * code 2 a message as bare UTF-8 (an undecodable argument or a caught failure). */
typedef struct TavoCallStatus {
    int8_t code;
    TavoByteBuffer errorBuf;
} TavoCallStatus;

#ifdef __cplusplus
}
#endif
