/*
 * Moves values across the C boundary as length-prefixed, big-endian bytes in engine-owned buffers.
 * An incoming buffer is checked by buffer_fault, read through Reader and the codecs, and released
 * by its OwnedBuffer; a result is counted, allocated and then written by Writer. Malformed input
 * throws DecodeError, which argument_failed turns into a Panic, and guarded reports that through
 * fail. Buffers with memory come from allocate_uninitialised and go back through release, which
 * share one block pool and one live count.
 */
#include "lib/wire.hpp"

#include "lib/bulk_bytes.hpp"

#include "tavocore/freed_memory.hpp"
#include "tavocore/interface_entries.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace tavocore::wire {

namespace {
// Created once on first use and kept for the life of the process. newlocale can fail and return 0,
// which the constructor below has to allow for.
locale_t classic_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}
}  // namespace

// uselocale returns the locale it replaces, and the destructor puts that back. It acts on the
// calling thread only, so the object must be destroyed on the thread that made it. Without a C
// locale, previous_ stays 0 and neither end changes anything.
ClassicNumbers::ClassicNumbers() noexcept
    : previous_(classic_locale() ? uselocale(classic_locale()) : static_cast<locale_t>(0)) {}

ClassicNumbers::~ClassicNumbers() {
    if (previous_) uselocale(previous_);
}


namespace {

// Empty engine buffers point here; capacity 0 means nothing is ever released.
std::uint8_t empty_placeholder;

// Relaxed order is enough because no other data is published through this count.
std::atomic<long> live_count{0};

// Buffers of a megabyte and more go back to a few kept blocks when released and are
// taken from them again: malloc maps such a block afresh (always above 32 MB), and a
// whole document copied into fresh pages page-faults on every call.
class BlockPool {
public:
    static constexpr std::size_t kFrom = std::size_t{1} << 20;

    // A block of at least `size` bytes, and its real size.
    std::pair<std::uint8_t*, std::size_t> take(std::size_t size) {
        // Smaller requests go straight to malloc and never take the lock; give() splits at the
        // same size.
        if (size >= kFrom) {
            std::lock_guard lock(mutex_);
            // The smallest block that fits, unless it is more than twice the size.
            auto best = blocks_.end();
            // For a request of 10 MB, a kept block of 12 MB wins over one of 16 MB, and one of 30
            // MB is refused because half of it is still more than 10.
            for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
                if (it->second >= size && it->second / 2 <= size && (best == blocks_.end() || it->second < best->second))
                    best = it;
            if (best != blocks_.end()) {
                // Copied out first, since erase invalidates the iterator. The block leaves with
                // its real size, which becomes the buffer's capacity and so comes back to give()
                // unchanged.
                auto block = *best;
                blocks_.erase(best);
                bytes_ -= block.second;
                return block;
            }
        }
        // allocate_uninitialised never asks for zero bytes, so null here means the memory ran out.
        auto* data = static_cast<std::uint8_t*>(std::malloc(size));
        if (!data) throw std::bad_alloc();
        return {data, size};
    }

    // size must be the capacity that take() returned, not the length in use, because it decides
    // the route here and is the size a kept block is offered with later.
    void give(std::uint8_t* data, std::size_t size) noexcept {
        if (size < kFrom) {
            std::free(data);
            return;
        }
        bool hand_back = false;
        {
            // The lock covers the lists only; freeing the block and giving memory back happen
            // after it is dropped, so other threads don't wait for them.
            std::lock_guard lock(mutex_);
            auto marked = std::find(handed_back_.begin(), handed_back_.end(), data);
            hand_back = marked != handed_back_.end();
            // The mark is dropped before the block is freed: malloc may hand out the same address
            // again, and a stale mark would then apply to an unrelated buffer.
            if (hand_back) handed_back_.erase(marked);
            // One too large to keep goes without pushing out the blocks kept.
            if (!hand_back && size <= kBytes && keep(data, size)) return;
        }
        std::free(data);
        if (hand_back) freed_memory::give_back();
    }

    // The block goes back to the system when released, not to the kept blocks: a
    // result made once (a split's parts), whose pages the allocator would otherwise
    // keep for a block as large that may never come.
    void hand_back_when_released(std::uint8_t* data) {
        // Only marks for blocks of at least kFrom are ever looked up, since give() returns early
        // for smaller ones. lower_released marks from 32 MB up. push_back can throw, and the block
        // then stays an ordinary, unmarked one.
        std::lock_guard lock(mutex_);
        handed_back_.push_back(data);
    }

private:
    static constexpr std::size_t kBlocks = 3;
    static constexpr std::size_t kBytes = std::size_t{256} << 20;

    // Whether the block is kept; the oldest go first.
    bool keep(std::uint8_t* data, std::size_t size) noexcept {
        try {
            // If the list can't grow, nothing has changed yet, and false makes give() free the
            // block instead.
            blocks_.emplace_back(data, size);
        } catch (...) {
            return false;
        }
        bytes_ += size;
        // New blocks join at the back, so the front is the oldest. give() admits none above
        // kBytes, so the loop stops at the latest when only the new block is left. With three
        // blocks of 100 MB the total of 300 exceeds 256, and the first is freed.
        while (blocks_.size() > kBlocks || bytes_ > kBytes) {
            bytes_ -= blocks_.front().second;
            std::free(blocks_.front().first);
            blocks_.erase(blocks_.begin());
        }
        return true;
    }

    std::mutex mutex_;
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocks_;
    std::size_t bytes_ = 0;
    std::vector<std::uint8_t*> handed_back_;
};

BlockPool& block_pool() {
    // Never destroyed: buffers may be released after static destruction began.
    static BlockPool* pool = new BlockPool;
    return *pool;
}

std::string format_count_message(std::size_t remaining, std::size_t needed) {
    return "not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " +
           std::to_string(needed) + ")";
}

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid character at text[i], or 0 with the invalid run's length in
// *bad (0 when the text ends inside the character).
std::size_t utf8_char(std::string_view text, std::size_t i, std::size_t* bad) {
    // Reads past the end give -1, which no byte value can equal, so callers can tell a text that
    // ends early from a wrong byte.
    auto at = [&](std::size_t k) -> int {
        return i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : -1;
    };
    const std::uint8_t first = static_cast<std::uint8_t>(text[i]);
    if (first < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and F5 and up lie beyond U+10FFFF. These and
    // stray continuation bytes get width 0.
    std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                        : first >= 0xE0 && first <= 0xEF ? 3
                        : first >= 0xF0 && first <= 0xF4 ? 4
                                                         : 0;
    if (width == 0) {
        *bad = 1;
        return 0;
    }
    int second = at(1);
    if (second < 0) {
        *bad = 0;
        return 0;
    }
    bool second_ok = false;
    switch (width) {
        case 2: second_ok = continuation(static_cast<std::uint8_t>(second)); break;
        case 3:
            // E0 needs a second byte from A0 to rule out overlong forms, and ED stops at 9F to
            // rule out the surrogates U+D800 to U+DFFF.
            second_ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
                        (first >= 0xE1 && first <= 0xEC && continuation(static_cast<std::uint8_t>(second))) ||
                        (first == 0xED && second >= 0x80 && second <= 0x9F) ||
                        (first >= 0xEE && continuation(static_cast<std::uint8_t>(second)));
            break;
        case 4:
            // F0 needs 90 or more, again against overlong forms, and F4 stops at 8F, which caps
            // the range at U+10FFFF.
            second_ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
                        (first >= 0xF1 && first <= 0xF3 && continuation(static_cast<std::uint8_t>(second))) ||
                        (first == 0xF4 && second >= 0x80 && second <= 0x8F);
            break;
    }
    if (!second_ok) {
        *bad = 1;
        return 0;
    }
    for (std::size_t k = 2; k < width; ++k) {
        int next = at(k);
        if (next < 0) {
            *bad = 0;
            return 0;
        }
        // The k bytes before the wrong one form the invalid run, and the wrong one is examined
        // afresh as a possible start. E2 82 41 gives a run of 2, and the 41 is then read as "A".
        if (!continuation(static_cast<std::uint8_t>(next))) {
            *bad = k;
            return 0;
        }
    }
    return width;
}

}  // namespace

TavoByteBuffer allocate(ByteSpan bytes) {
    TavoByteBuffer buffer = allocate_uninitialised(bytes.size());
    if (!bytes.empty()) bulk::copy(buffer.data, bytes.data(), bytes.size());
    return buffer;
}

TavoByteBuffer allocate_uninitialised(std::size_t size) {
    // Not counted as live either, since release() returns before its decrement when the capacity
    // is 0.
    if (size == 0) return {0, 0, &empty_placeholder};
    auto [data, capacity] = block_pool().take(size);
    // Counted only after take() succeeded, so a bad_alloc leaves the count as it was.
    live_count.fetch_add(1, std::memory_order_relaxed);
    return {capacity, size, data};
}

long live_buffers() { return live_count.load(std::memory_order_relaxed); }

std::string_view buffer_fault(const TavoByteBuffer& buffer) {
    if (!buffer.data && (buffer.capacity || buffer.len)) return "a null buffer has a non-zero capacity or length";
    if (buffer.len > buffer.capacity) return "a buffer's length exceeds its capacity";
    return {};
}

// Malformed buffers are ignored without a report; a caller that wants an error asks buffer_fault
// first. The buffer comes by value, so the caller's copy keeps its old pointer and must not be
// released again, which is why OwnedBuffer::reset clears its own.
void release(TavoByteBuffer buffer) noexcept {
    if (buffer.capacity == 0 || !buffer.data || buffer.len > buffer.capacity) return;
    live_count.fetch_sub(1, std::memory_order_relaxed);
    block_pool().give(buffer.data, buffer.capacity);
}

ByteSpan OwnedBuffer::bytes() const {
    if (auto fault = buffer_fault(buffer_); !fault.empty()) throw DecodeError(std::string(fault));
    // Returned without looking at data, which may be null when the length is 0.
    if (buffer_.len == 0) return {};
    return {buffer_.data, static_cast<std::size_t>(buffer_.len)};
}

std::optional<std::string> utf8_fault(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        std::size_t width = utf8_char(text, i, &bad);
        if (width) {
            i += width;
            continue;
        }
        // A run of 0 means the text stopped inside a character. "a" followed by E2 82 is
        // incomplete from index 1, while "a" followed by FF is an invalid sequence of 1 byte from
        // index 1.
        if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    return std::nullopt;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        std::size_t width = utf8_char(text, i, &bad);
        if (width) {
            out.append(text.substr(i, width));
            i += width;
        } else {
            out.append("\xEF\xBF\xBD");
            // Each invalid run becomes one U+FFFD. With a run of 0 the whole unfinished tail is
            // covered by one, and the loop ends.
            i += bad ? bad : text.size() - i;
        }
    }
    return out;
}

// Throws before anything is consumed, so rest_ is unchanged on failure.
void Reader::need(std::size_t count) const {
    if (rest_.size() < count) throw DecodeError(format_count_message(rest_.size(), count));
}

// The result is a view into the reader's input, not a copy, and is valid only as long as that
// input is.
ByteSpan Reader::take(std::size_t count) {
    need(count);
    ByteSpan out = rest_.first(count);
    rest_ = rest_.subspan(count);
    return out;
}

std::uint8_t Reader::u8() { return take(1)[0]; }

std::uint32_t Reader::u32() {
    // Most significant byte first, as Writer::u32 writes it: 00 00 01 02 reads as 258.
    ByteSpan b = take(4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::int32_t Reader::i32() { return static_cast<std::int32_t>(u32()); }

std::size_t Reader::length() {
    std::int32_t value = i32();
    if (value < 0) throw DecodeError("number too small to fit in target type");
    return static_cast<std::size_t>(value);
}

void Writer::u32(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    put(bytes, 4);
}

void Writer::length(std::size_t value) {
    // Tested before the narrowing cast. Where a result is counted first, the counting pass throws
    // here, before a buffer exists that could leak.
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Panic("a value of " + std::to_string(value) + " bytes or elements is too large to send");
    i32(static_cast<std::int32_t>(value));
}

bool boolean_from(std::uint8_t byte) {
    if (byte > 1) throw DecodeError("unexpected byte for Boolean");
    return byte == 1;
}

std::string Codec<std::string>::read(Reader& r) {
    std::size_t length = r.length();
    // take() compares the length with what remains before the copy below is made, so a false
    // length can't cause a large allocation.
    ByteSpan b = r.take(length);
    std::string text(b.begin(), b.end());
    if (auto fault = utf8_fault(text)) throw DecodeError(*fault);
    return text;
}

void Codec<std::string>::write(Writer& w, std::string_view v) {
    w.length(v.size());
    w.bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

Bytes Codec<Bytes>::read(Reader& r) {
    std::size_t length = r.length();
    // Uses up what is there and then asks for one byte more, so the error reads "(0 < 1)" whatever
    // length was claimed. Arguments::data_view repeats these steps to fail with the same text.
    if (r.remaining() < length) {
        r.take(r.remaining());
        r.need(1);
    }
    ByteSpan b = r.take(length);
    return Bytes(b.begin(), b.end());
}

void bad_enum_tag(std::string_view enum_name, std::int32_t tag) {
    throw DecodeError("Invalid " + std::string(enum_name) + " enum value: " + std::to_string(tag));
}

void junk_left(std::size_t count) {
    throw DecodeError("junk data left in buffer after lifting (count: " + std::to_string(count) + ")");
}

void argument_failed(std::string_view name, std::string_view reason) {
    throw Panic("Failed to convert arg '" + std::string(name) + "':\n" + std::string(reason));
}

bool lift_bool(std::int8_t byte, std::string_view name) {
    try {
        // The cast maps negative values to 128 and up, so -1 becomes 255 and is rejected like any
        // other value above 1.
        return boolean_from(static_cast<std::uint8_t>(byte));
    } catch (const DecodeError& e) {
        argument_failed(name, e.what());
    }
}

TavoByteBuffer lower_released(std::vector<Bytes>&& documents) {
    // Handed back as they go, and the list once the caller releases it: the
    // allocator keeps freed pages for reuse, and the caller's copies of the documents
    // come only once the list is whole.
    constexpr std::size_t kGiveBackEvery = std::size_t{32} << 20;
    // This pass must produce the same layout as the length and the documents written below,
    // because the second writer fills the buffer without a bounds check.
    Writer count = Writer::counting();
    Codec<std::vector<Bytes>>::write(count, documents);
    TavoByteBuffer buffer = allocate_uninitialised(count.size());
    try {
        if (count.size() >= kGiveBackEvery) block_pool().hand_back_when_released(buffer.data);
    } catch (...) {
        // Marking can throw, and nothing else owns the buffer yet, so it is released here before
        // the error goes on.
        release(buffer);
        throw;
    }
    Writer w(buffer.data);
    w.length(documents.size());
    std::size_t freed = 0;
    for (auto& document : documents) {
        Codec<Bytes>::write(w, document);
        // Read before the swap, which leaves the document empty.
        freed += document.capacity();
        // The temporary takes over the memory and frees it at the end of the statement; clear()
        // would keep the capacity allocated.
        Bytes().swap(document);
        // With documents holding 10 MB each, this first fires after the fourth, at 40 MB, and the
        // sum starts again from zero.
        if (freed >= kGiveBackEvery) {
            freed_memory::give_back();
            freed = 0;
        }
    }
    return buffer;
}

TavoByteBuffer lower_bare_string(std::string_view text) {
    // No length prefix is written: the buffer's own length marks the end, as
    // Arguments::bare_string expects on the way in.
    return allocate({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Bytes encode_error(const CoreError& error) {
    Writer w;
    // The kind is sent as its value plus one, so kind 0 goes out as 1. The message follows as a
    // length-prefixed string, made valid first because the string codec checks UTF-8 only when
    // reading.
    w.i32(static_cast<std::int32_t>(error.kind()) + 1);
    Codec<std::string>::write(w, valid_utf8(error.display()));
    return w.out();
}

// Called for failures only; guarded leaves the status untouched when the body succeeds.
void fail(TavoCallStatus* status, std::int8_t code, ByteSpan error) noexcept {
    if (!status) return;
    // Set before the allocation, so the code still reaches the caller when there is no memory for
    // the text. The buffer is then null with zero sizes, which buffer_fault accepts and release
    // ignores.
    status->code = code;
    try {
        status->errorBuf = allocate(error);
    } catch (...) {
        status->errorBuf = {0, 0, nullptr};
    }
}

}  // namespace tavocore::wire

// ---- the buffer entry points


extern "C" TavoByteBuffer ffi_tavocore_buffer_from_bytes(TavoByteView bytes, TavoCallStatus* call_status_) {
    return tavocore::wire::guarded<TavoByteBuffer>(call_status_, [&]() -> TavoByteBuffer {
        // Has to come before the cast to size_t below, which would turn -1 into a huge length.
        if (bytes.len < 0) throw tavocore::wire::Panic("a byte view's length is negative");
        // Tested ahead of the null check, so a null view of length 0 is accepted and gives an
        // empty buffer.
        if (bytes.len == 0) return tavocore::wire::allocate({});
        if (!bytes.data) throw tavocore::wire::Panic("a null byte view has a non-zero length");
        return tavocore::wire::allocate({bytes.data, static_cast<std::size_t>(bytes.len)});
    });
}

extern "C" void ffi_tavocore_buffer_free(TavoByteBuffer buffer, TavoCallStatus* call_status_) {
    tavocore::wire::guarded<int>(call_status_, [&] {
        // release() would skip a malformed buffer silently; checking here reports it to the caller
        // as status 2.
        if (auto fault = tavocore::wire::buffer_fault(buffer); !fault.empty())
            throw tavocore::wire::Panic(std::string(fault));
        tavocore::wire::release(buffer);
        // guarded needs a value type to return on failure, so the body yields an int that is
        // dropped.
        return 0;
    });
}
