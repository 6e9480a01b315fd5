#pragma once
// The engine side of the call frame: engine buffers, the byte encoding of values, and
// the guard every call body runs under. Only the generated call bodies (and their
// tests) use this; engine modules never see the wire format.
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core_error.hpp"
#include "lib/types.hpp"
#include "tavocore/call_frame.h"

namespace tavocore::wire {

// Why an argument's bytes are not a value; becomes the tail of the argument error.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A call that must end with status 2 and this text.
class Panic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Numbers read and written while it lives use the C locale on this thread. The object
// model parses reals with the C library, and a host (Qt sets the locale from the
// environment) may have chosen a comma as decimal separator.
class ClassicNumbers {
public:
    ClassicNumbers() noexcept;
    ~ClassicNumbers();
    ClassicNumbers(const ClassicNumbers&) = delete;
    ClassicNumbers& operator=(const ClassicNumbers&) = delete;

private:
    locale_t previous_;
};

// ---- engine buffers

// A new engine buffer holding a copy of the bytes; an empty one owns nothing.
TavoByteBuffer allocate(ByteSpan bytes);
// A new engine buffer of `size` bytes for the caller to fill.
TavoByteBuffer allocate_uninitialised(std::size_t size);
// Why the buffer can't be released or read, or empty when it is sound.
std::string_view buffer_fault(const TavoByteBuffer& buffer);
// Releases a sound engine buffer; does nothing for one that owns no memory.
void release(TavoByteBuffer buffer) noexcept;
// Engine buffers allocated and not yet released, for tests of ownership.
long live_buffers();

// An argument buffer taken over by a call body: released when the body ends, whether
// or not it was decoded.
class OwnedBuffer {
public:
    explicit OwnedBuffer(TavoByteBuffer buffer) noexcept : buffer_(buffer) {}
    ~OwnedBuffer() { release(buffer_); }
    void reset() noexcept {
        release(buffer_);
        buffer_ = {0, 0, nullptr};
    }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    // The bytes in use; a malformed buffer is a DecodeError.
    ByteSpan bytes() const;

private:
    TavoByteBuffer buffer_;
};

// ---- reading and writing values

// Text as valid UTF-8 (invalid sequences become U+FFFD), for messages.
std::string valid_utf8(std::string_view text);
// Empty when valid, else the decoding error's text.
std::optional<std::string> utf8_fault(std::string_view text);

class Reader {
public:
    explicit Reader(ByteSpan bytes) : rest_(bytes) {}
    std::size_t remaining() const { return rest_.size(); }
    void need(std::size_t count) const;
    ByteSpan take(std::size_t count);
    std::uint8_t u8();
    std::uint32_t u32();
    std::int32_t i32();
    // A signed 32-bit length or count; negative is malformed.
    std::size_t length();

private:
    ByteSpan rest_;
};

// Writes encoded values: into a vector of its own, into memory sized beforehand, or
// only counting the bytes (the first pass of building a result in place).
class Writer {
public:
    Writer() = default;
    explicit Writer(std::uint8_t* fixed) : fixed_(fixed) {}
    static Writer counting() {
        Writer w;
        w.counting_ = true;
        return w;
    }
    void u8(std::uint8_t value) { put(&value, 1); }
    void u32(std::uint32_t value);
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    // Lengths and counts above 2^31 - 1 can't be written: the call fails.
    void length(std::size_t value);
    void bytes(ByteSpan bytes) { put(bytes.data(), bytes.size()); }
    const Bytes& out() const { return out_; }
    std::size_t size() const { return size_; }

private:
    void put(const std::uint8_t* data, std::size_t count) {
        if (fixed_) {
            if (count) std::memcpy(fixed_ + size_, data, count);
        } else if (!counting_) {
            out_.insert(out_.end(), data, data + count);
        }
        size_ += count;
    }

    Bytes out_;
    std::uint8_t* fixed_ = nullptr;
    bool counting_ = false;
    std::size_t size_ = 0;
};

// Codec<T>::read and ::write for every type that crosses. The generated code adds the
// interface's records and enums.
template <class T>
struct Codec;

template <>
struct Codec<std::uint8_t> {
    static std::uint8_t read(Reader& r) { return r.u8(); }
    static void write(Writer& w, std::uint8_t v) { w.u8(v); }
};

template <>
struct Codec<std::uint32_t> {
    static std::uint32_t read(Reader& r) { return r.u32(); }
    static void write(Writer& w, std::uint32_t v) { w.u32(v); }
};

template <>
struct Codec<float> {
    static float read(Reader& r) {
        std::uint32_t bits = r.u32();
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

bool boolean_from(std::uint8_t byte);

template <>
struct Codec<bool> {
    static bool read(Reader& r) { return boolean_from(r.u8()); }
    static void write(Writer& w, bool v) { w.u8(v ? 1 : 0); }
};

template <>
struct Codec<std::string> {
    static std::string read(Reader& r);
    static void write(Writer& w, std::string_view v);
};

// Bytes: a length, then the bytes. Read as the sequence of bytes it is, so a short
// one fails at its first missing byte, without trusting the length for allocation.
template <>
struct Codec<Bytes> {
    static Bytes read(Reader& r);
    static void write(Writer& w, ByteSpan v) {
        w.length(v.size());
        w.bytes(v);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Reader& r) {
        std::size_t count = r.length();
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
        switch (r.u8()) {
            case 0: return std::nullopt;
            case 1: return Codec<T>::read(r);
            default: throw DecodeError("unexpected tag byte for Option");
        }
    }
    static void write(Writer& w, const std::optional<T>& v) {
        w.u8(v ? 1 : 0);
        if (v) Codec<T>::write(w, *v);
    }
};

[[noreturn]] void bad_enum_tag(std::string_view enum_name, std::int32_t tag);
[[noreturn]] void junk_left(std::size_t count);

// ---- call bodies

// Ends the call with the argument error naming `name`.
[[noreturn]] void argument_failed(std::string_view name, std::string_view reason);

// The argument buffers of one call, owned from the call on.
template <std::size_t N>
class Arguments {
public:
    template <class... B>
    explicit Arguments(B... buffers) noexcept : owned_{OwnedBuffer(buffers)...} {}

    // Decodes argument i, which must fill its buffer exactly.
    template <class T>
    T lift(std::size_t i, std::string_view name) const {
        try {
            Reader r(owned_[i].bytes());
            T value = Codec<T>::read(r);
            if (r.remaining()) junk_left(r.remaining());
            return value;
        } catch (const DecodeError& e) {
            argument_failed(name, e.what());
        }
    }
    // A top-level byte-sequence argument, read in place: a view over the caller's
    // buffer, valid until release(). Fails as Codec<Bytes>::read does.
    ByteSpan data_view(std::size_t i, std::string_view name) const {
        try {
            Reader r(owned_[i].bytes());
            std::size_t length = r.length();
            if (r.remaining() < length) {
                r.take(r.remaining());
                r.need(1);
            }
            ByteSpan view = r.take(length);
            if (r.remaining()) junk_left(r.remaining());
            return view;
        } catch (const DecodeError& e) {
            argument_failed(name, e.what());
        }
    }
    // Frees the argument buffers once the engine function is done with them, so the
    // result is built without the arguments still held.
    void release() const {
        for (auto& buffer : owned_) buffer.reset();
    }
    // A top-level string argument: its bytes as they are, unchecked.
    std::string bare_string(std::size_t i, std::string_view name) const {
        try {
            ByteSpan b = owned_[i].bytes();
            return std::string(b.begin(), b.end());
        } catch (const DecodeError& e) {
            argument_failed(name, e.what());
        }
    }

private:
    mutable OwnedBuffer owned_[N];
};

template <class... B>
Arguments(B...) -> Arguments<sizeof...(B)>;

// A top-level Boolean argument: 0 or 1.
bool lift_bool(std::int8_t byte, std::string_view name);

// The encoded value, built in place: the bytes are counted first and written once
// into a buffer of that size.
template <class T, class V>
TavoByteBuffer lower(const V& value) {
    Writer count = Writer::counting();
    Codec<T>::write(count, value);
    TavoByteBuffer buffer = allocate_uninitialised(count.size());
    Writer w(buffer.data);
    Codec<T>::write(w, value);
    return buffer;
}
// A list of documents, each let go of once written: a split's parts are most of its
// memory, and the encoded list is all of them again.
TavoByteBuffer lower_released(std::vector<Bytes>&& documents);
// A top-level string result: its bare UTF-8 bytes.
TavoByteBuffer lower_bare_string(std::string_view text);

// Puts the outcome of a failed call into the caller's status.
void fail(TavoCallStatus* status, std::int8_t code, ByteSpan error) noexcept;
Bytes encode_error(const CoreError& error);

// Runs one call body: a CoreError becomes status 1, anything else thrown status 2
// with its text; nothing crosses the C boundary. A failed call returns R{}.
template <class R, class Body>
R guarded(TavoCallStatus* status, Body&& body) noexcept {
    ClassicNumbers classic;
    try {
        return body();
    } catch (const CoreError& e) {
        try {
            fail(status, 1, encode_error(e));
        } catch (...) {
            fail(status, 1, {});
        }
    } catch (const std::exception& e) {
        try {
            std::string text = valid_utf8(e.what());
            fail(status, 2, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        } catch (...) {
            fail(status, 2, {});
        }
    } catch (...) {
        static constexpr std::string_view unknown = "Unknown panic!";
        fail(status, 2, {reinterpret_cast<const std::uint8_t*>(unknown.data()), unknown.size()});
    }
    return R{};
}

}  // namespace tavocore::wire
