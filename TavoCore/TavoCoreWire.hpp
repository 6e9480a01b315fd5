#pragma once
// TavoCore's call frame: engine buffers, the byte encoding of values, the status
// check and the start-up check. Internal to TavoCore and its tests; the application
// includes TavoCore.hpp only.
#include <cstring>
#include <string>
#include <string_view>

#include "TavoCore.hpp"
#include "tavocore/call_frame.h"

namespace TavoCore::detail {

struct EngineFunctions;

// The entry points in use: the engine library's, or a test's fake.
const EngineFunctions& engine();
// Puts a fake engine in place (null: the real one) and forgets the start-up check's
// result, so the next call checks again. For tests only.
void setEngineForTesting(const EngineFunctions* fake);

// Reports the message on standard error and stops the program.
[[noreturn]] void fatal(std::string_view message);

// ---- engine buffers

// A new engine buffer holding a copy of the bytes (ffi_tavocore_buffer_from_bytes).
TavoByteBuffer bufferFromBytes(const Data& bytes);
// Releases an engine buffer (ffi_tavocore_buffer_free).
void deallocate(TavoByteBuffer buffer);

// An argument buffer made for a call: released unless handed to the engine.
class ArgBuffer {
public:
    explicit ArgBuffer(TavoByteBuffer buffer) : buffer_(buffer), owned_(true) {}
    ArgBuffer(ArgBuffer&& other) noexcept : buffer_(other.buffer_), owned_(other.owned_) { other.owned_ = false; }
    ArgBuffer& operator=(ArgBuffer&&) = delete;
    ~ArgBuffer() {
        if (owned_) deallocate(buffer_);
    }
    // From the call on, the buffer belongs to the engine.
    TavoByteBuffer release() {
        owned_ = false;
        return buffer_;
    }

private:
    TavoByteBuffer buffer_;
    bool owned_;
};

// ---- reading and writing values

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t remaining() const { return size_ - offset_; }
    const std::uint8_t* readBytes(std::size_t count);
    std::uint8_t readU8() { return *readBytes(1); }
    std::uint32_t readU32();
    std::int32_t readI32() { return static_cast<std::int32_t>(readU32()); }
    // A length or count; the engine never sends a negative one.
    std::size_t readLength();

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

class Writer {
public:
    void u8(std::uint8_t value) { out_.push_back(value); }
    void u32(std::uint32_t value);
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    // Lengths and counts above 2^31 - 1 can't be sent: BindingError.valueTooLarge.
    void length(std::size_t value);
    void bytes(const std::uint8_t* data, std::size_t size) { out_.insert(out_.end(), data, data + size); }
    Data& out() { return out_; }

private:
    Data out_;
};

[[noreturn]] void badEnumTag(std::string_view enumName, std::int32_t tag);

template <class T>
struct Codec;

template <>
struct Codec<std::uint8_t> {
    static std::uint8_t read(Reader& r) { return r.readU8(); }
    static void write(Writer& w, std::uint8_t v) { w.u8(v); }
};

template <>
struct Codec<std::uint32_t> {
    static std::uint32_t read(Reader& r) { return r.readU32(); }
    static void write(Writer& w, std::uint32_t v) { w.u32(v); }
};

template <>
struct Codec<float> {
    static float read(Reader& r) {
        std::uint32_t bits = r.readU32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    static void write(Writer& w, float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        w.u32(bits);
    }
};

template <>
struct Codec<bool> {
    static bool read(Reader& r) { return r.readU8() != 0; }
    static void write(Writer& w, bool v) { w.u8(v ? 1 : 0); }
};

template <>
struct Codec<std::string> {
    static std::string read(Reader& r) {
        std::size_t length = r.readLength();
        const std::uint8_t* bytes = r.readBytes(length);
        return std::string(reinterpret_cast<const char*>(bytes), length);
    }
    static void write(Writer& w, const std::string& v) {
        w.length(v.size());
        w.bytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
    }
};

template <>
struct Codec<Data> {
    static Data read(Reader& r) {
        std::size_t length = r.readLength();
        const std::uint8_t* bytes = r.readBytes(length);
        return Data(bytes, bytes + length);
    }
    static void write(Writer& w, const Data& v) {
        w.length(v.size());
        w.bytes(v.data(), v.size());
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Reader& r) {
        std::size_t count = r.readLength();
        std::vector<T> out;
        out.reserve(std::min(count, r.remaining()));  // every element takes a byte at least
        for (std::size_t i = 0; i < count; ++i) out.push_back(Codec<T>::read(r));
        return out;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.length(v.size());
        for (const auto& item : v) Codec<T>::write(w, item);
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(Reader& r) {
        switch (r.readU8()) {
            case 0: return std::nullopt;
            case 1: return Codec<T>::read(r);
            default: throw BindingError(BindingError::Kind::unexpectedOptionalTag);
        }
    }
    static void write(Writer& w, const std::optional<T>& v) {
        w.u8(v ? 1 : 0);
        if (v) Codec<T>::write(w, *v);
    }
};

// An argument encoded into a new engine buffer.
template <class T>
ArgBuffer lowerArgument(const T& value) {
    Writer w;
    Codec<T>::write(w, value);
    return ArgBuffer(bufferFromBytes(w.out()));
}
// A top-level string argument: its bare bytes.
ArgBuffer lowerBareString(const std::string& text);

// A returned buffer owned until read; released whether or not reading succeeds.
class ResultBuffer {
public:
    explicit ResultBuffer(TavoByteBuffer buffer) : buffer_(buffer) {}
    ~ResultBuffer() { deallocate(buffer_); }
    ResultBuffer(const ResultBuffer&) = delete;
    ResultBuffer& operator=(const ResultBuffer&) = delete;
    Reader reader() const;

private:
    TavoByteBuffer buffer_;
};

// A whole returned value: it must fill the buffer exactly.
template <class T>
T liftResult(TavoByteBuffer buffer) {
    ResultBuffer owned(buffer);
    Reader r = owned.reader();
    T value = Codec<T>::read(r);
    if (r.remaining()) throw BindingError(BindingError::Kind::incompleteData);
    return value;
}
// A top-level string result: the buffer's bare bytes.
std::string liftBareString(TavoByteBuffer buffer);

// ---- one call

enum class ErrorDecoder { none, coreError };

// Runs the status check around one entry-point call: code 0 returns the result; 1
// throws the decoded CoreError (BindingError.unexpectedCallError without a decoder);
// 2 throws BindingError.enginePanic with the engine's text; 3 stops the program; any
// other code throws BindingError.unexpectedCallStatusCode.
void checkCallStatus(TavoCallStatus& status, ErrorDecoder decoder);

template <class Call>
auto makeEngineCall(Call&& call, ErrorDecoder decoder) {
    ensureTavocoreInitialized();
    TavoCallStatus status{0, {0, 0, nullptr}};
    auto result = call(&status);
    checkCallStatus(status, decoder);
    return result;
}

}  // namespace TavoCore::detail
