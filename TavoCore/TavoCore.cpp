/*
 * Builds the texts and comparisons of the two error types and carries out the frame around an
 * engine call. Arguments are encoded big-endian by Writer and copied into engine buffers; after
 * the call, checkCallStatus turns the status into a plain return, an exception or a program stop,
 * and Reader decodes what came back. The start-up check has to pass before an entry point is used,
 * so the buffer functions run it too. The current engine table and the cached check result are
 * shared by the whole process, and replacing the first resets the second.
 */
#include "TavoCore.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "TavoCore/TavoCoreEngine.hpp"
#include "TavoCoreWire.hpp"

namespace TavoCore {

namespace {

std::string_view kindName(CoreError::Kind kind) {
    switch (kind) {
        case CoreError::Kind::Library: return "Library";
        case CoreError::Kind::Pdf: return "Pdf";
        case CoreError::Kind::InvalidInput: return "InvalidInput";
        case CoreError::Kind::LayoutFailed: return "LayoutFailed";
        case CoreError::Kind::WrongPassword: return "WrongPassword";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "";
}

// A string literal as a debug rendering shows it: quotes, backslashes and control
// characters escaped.
std::string quotedLiteral(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: {
                // Zero can mean "no escape needed" because a real NUL byte was already handled by
                // its own case.
                unsigned code = 0;
                if (c < 0x20 || c == 0x7F) {
                    code = c;
                } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    code = static_cast<unsigned char>(text[++i]);  // a C1 control character
                }
                if (code) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
                    out += buf;
                } else {
                    // Bytes of other multi-byte characters pass through one at a time, which
                    // leaves the character intact.
                    out += static_cast<char>(c);
                }
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace

CoreError::CoreError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {
    // Reads the member, because the parameter of the same name has been moved from. The text is
    // built once and stored so that what() can hand out a pointer that lives as long as the
    // exception; a later change to message doesn't alter it.
    description_ = "TavoCore.CoreError." + std::string(kindName(kind)) + "(message: " + quotedLiteral(this->message) + ")";
}

std::string CoreError::description() const { return description_; }

bool CoreError::operator==(const CoreError& other) const {
    return kind == other.kind && textEqual(message, other.message);
}

BindingError::BindingError(Kind kind, std::string panicText) : kind(kind), panicText(std::move(panicText)) {
    switch (kind) {
        case Kind::bufferOverflow: description_ = "Reading the requested value would read past the end of the buffer"; break;
        case Kind::incompleteData: description_ = "The buffer still has data after lifting its containing value"; break;
        case Kind::unexpectedOptionalTag: description_ = "Unexpected optional tag; should be 0 or 1"; break;
        case Kind::unexpectedEnumCase: description_ = "Raw enum value doesn't match any cases"; break;
        case Kind::unexpectedCallStatusCode: description_ = "Unexpected CallStatus code"; break;
        case Kind::unexpectedCallError: description_ = "CALL_ERROR but no errorClass specified"; break;
        // The member again: the parameter was emptied into it by the initializer list.
        case Kind::enginePanic: description_ = this->panicText; break;
        case Kind::valueTooLarge: description_ = "A value of 2 GiB or more can't be sent to the engine"; break;
    }
}

std::string BindingError::description() const { return description_; }

bool textEqual(std::string_view a, std::string_view b) {
    // Besides saving the normalization, this is the one way for two texts of invalid UTF-8 to be
    // equal, as the last line rejects them.
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    // Both calls share status. ICU functions do nothing once it holds a failure, so one check
    // after the second call covers both.
    auto normalized = [&](std::string_view text, bool* valid) {
        icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        std::string back;
        s.toUTF8String(back);
        *valid = back == text;  // invalid UTF-8 doesn't survive the round trip
        return nfc->normalize(s, status);
    };
    bool validA = false, validB = false;
    icu::UnicodeString na = normalized(a, &validA);
    icu::UnicodeString nb = normalized(b, &validB);
    // The validity flags matter: conversion replaces bad bytes with U+FFFD, so the different texts
    // FF and FE would otherwise compare equal.
    return validA && validB && U_SUCCESS(status) && na == nb;
}

std::size_t textHash(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::string back;
    s.toUTF8String(back);
    // Invalid text is hashed by its raw bytes, in step with textEqual, which compares such texts
    // byte for byte.
    if (U_FAILURE(status) || back != text) return std::hash<std::string_view>{}(text);
    std::string normalized;
    nfc->normalize(s, status).toUTF8String(normalized);
    // Hashes the composed form, so C3 A9 and 65 CC 81, two spellings of the same letter, both hash
    // as C3 A9.
    return std::hash<std::string>{}(normalized);
}

namespace detail {

namespace {

// Not owned: a table put in place here must outlive its use.
std::atomic<const EngineFunctions*> currentEngine{&realEngine};

// The start-up check's result: -1 until computed, then 0, 1 or 2 for good.
std::atomic<int> initializationResult{-1};
// Held while the check is computed and while the engine is replaced; readers of a finished result
// don't take it.
std::mutex initializationMutex;

}  // namespace

const EngineFunctions& engine() { return *currentEngine.load(std::memory_order_acquire); }

void setEngineForTesting(const EngineFunctions* fake) {
    // Both stores happen under the lock. Otherwise a check still running against the old engine
    // could store its result after the reset, and the new engine would never be checked.
    std::lock_guard lock(initializationMutex);
    currentEngine.store(fake ? fake : &realEngine, std::memory_order_release);
    initializationResult.store(-1, std::memory_order_release);
}

void fatal(std::string_view message) {
    // The precision argument bounds the output, as a string_view need not end in a NUL.
    std::fprintf(stderr, "TavoCore: fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace detail

void ensureTavocoreInitialized() {
    using namespace detail;
    int result = initializationResult.load(std::memory_order_acquire);
    if (result < 0) {
        std::lock_guard lock(initializationMutex);
        // Looks again under the lock, since another thread may have finished the check while this
        // one waited. Relaxed order is enough here because the mutex already orders the accesses.
        result = initializationResult.load(std::memory_order_relaxed);
        if (result < 0) {
            result = computeInitializationResult(engine());
            initializationResult.store(result, std::memory_order_release);
        }
    }
    if (result == 1) fatal("TavoCore contract version mismatch: try cleaning and rebuilding your project");
    if (result == 2) fatal("TavoCore API checksum mismatch: try cleaning and rebuilding your project");
}

namespace detail {

const std::uint8_t* Reader::readBytes(std::size_t count) {
    // Compares with what is left instead of adding count to the offset, a sum that could wrap. The
    // other read methods all come through here, so this is their bounds check as well; a failed
    // read doesn't move the offset.
    if (remaining() < count) throw BindingError(BindingError::Kind::bufferOverflow);
    // Points into the buffer itself, so callers must copy the bytes before its owner releases it.
    const std::uint8_t* at = data_ + offset_;
    offset_ += count;
    return at;
}

std::uint32_t Reader::readU32() {
    const std::uint8_t* b = readBytes(4);
    // Most significant byte first: 00 00 02 64 gives 612.
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::size_t Reader::readLength() {
    // Lengths travel as signed 32-bit numbers, so FF FF FF FF is -1 here and not 4294967295.
    std::int32_t value = readI32();
    // A negative length can't be read; the engine never sends one.
    if (value < 0) throw BindingError(BindingError::Kind::bufferOverflow);
    return static_cast<std::size_t>(value);
}

void Writer::u32(std::uint32_t value) {
    out_.push_back(static_cast<std::uint8_t>(value >> 24));
    out_.push_back(static_cast<std::uint8_t>(value >> 16));
    out_.push_back(static_cast<std::uint8_t>(value >> 8));
    out_.push_back(static_cast<std::uint8_t>(value));
}

void Writer::length(std::size_t value) {
    // Tested before the cast, which would turn 2147483648 into a negative number that readLength
    // refuses.
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw BindingError(BindingError::Kind::valueTooLarge);
    i32(static_cast<std::int32_t>(value));
}

// The enum's name and the tag are dropped; the exception carries just its kind.
void badEnumTag(std::string_view, std::int32_t) { throw BindingError(BindingError::Kind::unexpectedEnumCase); }

TavoByteBuffer bufferFromBytes(const Data& bytes) {
    // Stands outside the try block so that an oversized value reaches the caller as an exception,
    // while a failure of the engine's own allocation call below stops the program.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw BindingError(BindingError::Kind::valueTooLarge);
    try {
        ensureTavocoreInitialized();
        TavoCallStatus status{0, {0, 0, nullptr}};
        const TavoByteView view{static_cast<std::int32_t>(bytes.size()), bytes.data()};
        TavoByteBuffer buffer = engine().buffer_from_bytes(view, &status);
        // With no decoder the check can't throw a CoreError, so catching BindingError is
        // sufficient.
        checkCallStatus(status, ErrorDecoder::none);
        return buffer;
    } catch (const BindingError& e) {
        fatal(e.description());
    }
}

void deallocate(TavoByteBuffer buffer) {
    // The destructors of ArgBuffer and ResultBuffer call this, and an exception must not leave a
    // destructor; a failed release therefore ends the program.
    try {
        ensureTavocoreInitialized();
        TavoCallStatus status{0, {0, 0, nullptr}};
        engine().buffer_free(buffer, &status);
        checkCallStatus(status, ErrorDecoder::none);
    } catch (const BindingError& e) {
        fatal(e.description());
    }
}

ArgBuffer lowerBareString(const std::string& text) {
    // No length goes in front, unlike a string inside a record: "hi" crosses as two bytes, not
    // six.
    return ArgBuffer(bufferFromBytes(Data(text.begin(), text.end())));
}

Reader ResultBuffer::reader() const {
    if (!buffer_.data) return Reader(nullptr, 0);
    return Reader(buffer_.data, static_cast<std::size_t>(buffer_.len));
}

std::string liftBareString(TavoByteBuffer buffer) {
    // Releases the buffer on every way out; the returned string has copied the bytes by then.
    ResultBuffer owned(buffer);
    Reader r = owned.reader();
    const std::size_t size = r.remaining();
    if (size == 0) return {};
    return std::string(reinterpret_cast<const char*>(r.readBytes(size)), size);
}

namespace {

// Expects a four-byte tag, a four-byte length and the message, with nothing after it. The buffer
// is released even when decoding throws.
CoreError decodeCoreError(const TavoByteBuffer& buffer) {
    ResultBuffer owned(buffer);
    Reader r = owned.reader();
    const std::int32_t tag = r.readI32();
    if (tag < 1 || tag > 5) throw BindingError(BindingError::Kind::unexpectedEnumCase);
    std::string message = Codec<std::string>::read(r);
    if (r.remaining()) throw BindingError(BindingError::Kind::incompleteData);
    // Tags count from 1 in the order of the enumerators, so tag 3 becomes value 2, InvalidInput.
    // Reordering Kind would silently change what is reported.
    return CoreError(static_cast<CoreError::Kind>(tag - 1), std::move(message));
}

}  // namespace

void checkCallStatus(TavoCallStatus& status, ErrorDecoder decoder) {
    switch (status.code) {
        case 0: return;
        case 1:
            if (decoder == ErrorDecoder::coreError) throw decodeCoreError(status.errorBuf);
            // Without a decoder the content is not read, but the buffer still has to be given
            // back.
            deallocate(status.errorBuf);
            throw BindingError(BindingError::Kind::unexpectedCallError);
        case 2: {
            const TavoByteBuffer buffer = status.errorBuf;
            // An empty panic gets a fixed text, so the exception doesn't end up with an empty
            // description.
            if (buffer.len == 0) {
                deallocate(buffer);
                throw BindingError(BindingError::Kind::enginePanic, "The engine failed without a message");
            }
            if (!buffer.data) {  // owns nothing that could be released
                throw BindingError(BindingError::Kind::enginePanic, "");
            }
            throw BindingError(BindingError::Kind::enginePanic, liftBareString(buffer));
        }
        // Doesn't fall into the default case, because fatal never returns.
        case 3: fatal("Cancellation not supported yet");
        default: throw BindingError(BindingError::Kind::unexpectedCallStatusCode);
    }
}

}  // namespace detail
}  // namespace TavoCore
