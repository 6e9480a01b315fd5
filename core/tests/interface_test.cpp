// The engine side of the call frame: argument decoding and its exact texts, error and
// panic statuses, buffer ownership, and the version and checksum entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/interface_codecs.hpp"
#include "lib/license_notices.hpp"
#include "pages.hpp"
#include "lib/wire.hpp"
#include "tavocore/interface_entries.h"

namespace {

using tavocore::Bytes;
namespace wire = tavocore::wire;

// Makes an engine buffer from the bytes. A call that takes it as an argument also releases it,
// even when the call fails, so tests free only the buffers they keep for themselves.
TavoByteBuffer buffer(const Bytes& bytes) {
    TavoCallStatus status{};
    TavoByteBuffer b = ffi_tavocore_buffer_from_bytes({static_cast<int32_t>(bytes.size()), bytes.data()}, &status);
    EXPECT_EQ(status.code, 0);
    return b;
}

// Adds no length prefix, because a string that is an argument by itself travels as bare bytes.
// Strings inside records need be32 of their byte count first.
TavoByteBuffer text_buffer(std::string_view text) {
    return buffer(Bytes(text.begin(), text.end()));
}

// The bytes of a buffer the caller owns, which this releases.
Bytes take(TavoByteBuffer b) {
    // The copy has to come before the free. An empty buffer may have null data, so it is not read;
    // this also lets callers pass the untouched errorBuf of a successful call.
    Bytes out = b.len ? Bytes(b.data, b.data + b.len) : Bytes{};
    TavoCallStatus status{};
    ffi_tavocore_buffer_free(b, &status);
    EXPECT_EQ(status.code, 0);
    return out;
}

std::string take_text(TavoByteBuffer b) {
    Bytes bytes = take(b);
    return std::string(bytes.begin(), bytes.end());
}

// Highest byte first, the order used for lengths, counts and tags: be32(258) gives 0, 0, 1, 2.
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A length and then the bytes, the form of a byte-array argument: data_value({1, 2}) gives 0, 0,
// 0, 2, 1, 2.
Bytes data_value(const Bytes& bytes) { return cat({be32(static_cast<uint32_t>(bytes.size())), bytes}); }

// Calls rotate_pages with raw argument bytes; returns the status code and its text.
std::pair<int, std::string> rotate_raw(const Bytes& pdf, const Bytes& indices, int8_t clockwise) {
    // Meant for calls that fail while decoding, hence the check for an empty result. The pdf bytes
    // need not be a real document, since decoding fails before the operation could open it.
    TavoCallStatus status{};
    TavoByteBuffer result = tavocore_fn_func_rotate_pages(buffer(pdf), buffer(indices), clockwise, &status);
    EXPECT_EQ(result.len, 0u);
    return {status.code, take_text(status.errorBuf)};
}

// An OutlineEntry list of one entry with the given title bytes.
Bytes outline_with_title(const Bytes& title_value) {
    // The title is the second field, after an empty string. The closing bytes are two absent
    // optionals and a byte of 1.
    return cat({be32(1), be32(0), title_value, be32(0), Bytes{0, 0, 1}});
}

// The pdf argument is well formed here, so a decoding failure can only come from the entries.
std::pair<int, std::string> set_outline_raw(const Bytes& entries) {
    TavoCallStatus status{};
    tavocore_fn_func_set_outline(buffer(data_value({1, 2})), buffer(entries), &status);
    return {status.code, take_text(status.errorBuf)};
}

const std::string arg_error = "Failed to convert arg '";

// The calls run while the table is being built; the loop at the end only compares, and names the
// case that differs.
TEST(Interface, ArgumentDecodingFailuresNameTheArgumentAndTheFault) {
    struct Case {
        const char* what;
        std::pair<int, std::string> got;
        std::string expected;
    };
    const Bytes indices = cat({be32(1), be32(0)});
    // The counts show how values are read. Data is taken byte by byte, so a length of 10 with 4
    // bytes fails at the fifth with 0 < 1, while a string is checked as a whole and fails with 4 <
    // 10. In the UTF-8 cases 0xC3 needs a continuation byte: 0x28 is none, so one byte is invalid,
    // but at the end of the string the sequence is merely incomplete. 0xE2 0x82 is a good start of
    // a three-byte character, so the 'x' after it makes two bytes invalid from index 1.
    const std::vector<Case> cases = {
        {"data shorter than its length", rotate_raw(cat({be32(10), {1, 2, 3, 4}}), indices, 1),
         arg_error + "pdf':\nnot enough bytes remaining in buffer (0 < 1)"},
        {"data with a byte left over", rotate_raw(cat({data_value({1, 2}), {9}}), indices, 1),
         arg_error + "pdf':\njunk data left in buffer after lifting (count: 1)"},
        {"negative length", rotate_raw(be32(0xFFFFFFFF), indices, 1),
         arg_error + "pdf':\nnumber too small to fit in target type"},
        {"no length at all", rotate_raw({0, 0}, indices, 1),
         arg_error + "pdf':\nnot enough bytes remaining in buffer (2 < 4)"},
        {"sequence shorter than its count", rotate_raw(data_value({1}), cat({be32(2), be32(0)}), 1),
         arg_error + "page_indices':\nnot enough bytes remaining in buffer (0 < 4)"},
        {"Boolean byte 2", rotate_raw(data_value({1}), indices, 2),
         arg_error + "clockwise':\nunexpected byte for Boolean"},
        {"string shorter than its length", set_outline_raw(cat({be32(1), be32(10), {'a', 'b', 'c', 'd'}})),
         arg_error + "entries':\nnot enough bytes remaining in buffer (4 < 10)"},
        {"invalid UTF-8 in a nested string", set_outline_raw(outline_with_title(cat({be32(2), {0xC3, 0x28}}))),
         arg_error + "entries':\ninvalid utf-8 sequence of 1 bytes from index 0"},
        {"nested string ending inside a character", set_outline_raw(outline_with_title(cat({be32(3), {'a', 'b', 0xC3}}))),
         arg_error + "entries':\nincomplete utf-8 byte sequence from index 2"},
        {"three-byte character cut by a bad byte", set_outline_raw(outline_with_title(cat({be32(4), {'a', 0xE2, 0x82, 'x'}}))),
         arg_error + "entries':\ninvalid utf-8 sequence of 2 bytes from index 1"},
        {"optional tag 2", set_outline_raw(cat({be32(1), be32(0), be32(0), be32(0), Bytes{2}})),
         arg_error + "entries':\nunexpected tag byte for Option"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.first, 2) << c.what;
        EXPECT_EQ(c.got.second, c.expected) << c.what;
    }
}

TEST(Interface, EnumTagsOutsideTheirCasesAreRefusedWithTheSignedTag) {
    // The format has tags 1 and 2, so 0 and 3 are the nearest values outside. Tags are signed
    // 32-bit numbers, which is why 0xFFFFFFFF is reported as -1.
    for (auto [tag, shown] : {std::pair<uint32_t, std::string>{0, "0"}, {3, "3"}, {0xFFFFFFFF, "-1"}}) {
        TavoCallStatus status{};
        tavocore_fn_func_export_page_image(buffer(data_value({1})), 0, 150, buffer(be32(tag)), &status);
        EXPECT_EQ(status.code, 2);
        EXPECT_EQ(take_text(status.errorBuf), arg_error + "format':\nInvalid ExportFormat enum value: " + shown);
    }
}

TEST(Interface, PermissionsMustBeExactlySevenBooleanBytes) {
    auto protect = [](const Bytes& permissions) {
        TavoCallStatus status{};
        tavocore_fn_func_protect(buffer(data_value({1})), text_buffer("a"), text_buffer(""), buffer(permissions), &status);
        return std::pair<int, std::string>{status.code, take_text(status.errorBuf)};
    };
    // Seven bytes are consumed and the eighth is left over, hence a count of 1. The second call
    // has the right size, but its third byte is neither 0 nor 1.
    EXPECT_EQ(protect({1, 1, 1, 1, 1, 1, 1, 0}),
              std::make_pair(2, arg_error + "permissions':\njunk data left in buffer after lifting (count: 1)"));
    EXPECT_EQ(protect({1, 0, 2, 1, 1, 1, 1}),
              std::make_pair(2, arg_error + "permissions':\nunexpected byte for Boolean"));
}

TEST(Interface, EveryArgumentBufferIsReleasedAlsoAfterAFailingOne) {
    // The helpers release the error texts they read, so the count must come back to exactly this
    // value; one argument left behind would raise it.
    const long before = wire::live_buffers();
    rotate_raw(cat({data_value({1}), {7, 7}}), cat({be32(1), be32(0)}), 1);  // the first argument fails
    // Here the last argument fails, after the pdf has already been decoded.
    set_outline_raw(outline_with_title(cat({be32(2), {0xC3, 0x28}})));
    EXPECT_EQ(wire::live_buffers(), before);
}

TEST(Interface, FailuresBecomeStatusesAndNeverCrossAsExceptions) {
    TavoCallStatus status{};
    // guarded runs the function and turns whatever it throws into a status, returning an empty or
    // zero value in place of a result.
    auto result = wire::guarded<TavoByteBuffer>(&status, []() -> TavoByteBuffer {
        throw tavocore::CoreError::invalid_input("no pages selected");
    });
    EXPECT_EQ(result.len, 0u);
    EXPECT_EQ(status.code, 1);
    const std::string message = "invalid input: no pages selected";
    // A CoreError gives code 1 and an encoded record instead of bare text: the tag of its kind, 3,
    // then the message with its length, 15 bytes for "invalid input: " plus 17 for the rest, so
    // 32.
    EXPECT_EQ(take(status.errorBuf), cat({be32(3), be32(32), Bytes(message.begin(), message.end())}));

    // A successful call leaves the status as it was, so an old code would stay visible; start from
    // a cleared one.
    status = {};
    // An int carries no message, so a fixed text takes its place.
    wire::guarded<TavoByteBuffer>(&status, []() -> TavoByteBuffer { throw 42; });
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(take_text(status.errorBuf), "Unknown panic!");

    status = {};
    uint32_t count = wire::guarded<uint32_t>(&status, []() -> uint32_t { throw std::runtime_error("bad \xC3("); });
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(status.code, 2);
    // Error text must be valid UTF-8 for the caller. The stray 0xC3 becomes U+FFFD, the bytes EF
    // BF BD, and the "(" after it survives.
    EXPECT_EQ(take_text(status.errorBuf), "bad \xEF\xBF\xBD(");

    status = {};
    wire::guarded<TavoByteBuffer>(&status, []() -> TavoByteBuffer {
        throw tavocore::CoreError::wrong_password("");
    });
    Bytes error = take(status.errorBuf);
    // With an empty detail the prefix stays complete, including its final space, which makes 16
    // bytes.
    EXPECT_EQ(error, cat({be32(5), be32(16), Bytes{'w', 'r', 'o', 'n', 'g', ' ', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', ':', ' '}}));
}

TEST(Interface, SuccessLeavesTheStatusUntouchedAndTopLevelStringsAreBare) {
    TavoCallStatus status{};
    std::string notices = take_text(tavocore_fn_func_license_notices(&status));
    EXPECT_EQ(status.code, 0);
    // No capacity means no error buffer was made, so the caller has nothing to release.
    EXPECT_EQ(status.errorBuf.capacity, 0u);
    // A length prefix would put four extra bytes in front and break this equality.
    EXPECT_EQ(notices, std::string(tavocore::license_notices()));
    EXPECT_FALSE(notices.empty());
}

TEST(Interface, TopLevelStringArgumentsAreNotCheckedForUtf8) {
    TavoCallStatus status{};
    tavocore_fn_func_document_info(text_buffer("\xC3("), &status);
    EXPECT_NE(status.code, 0);  // the engine decides about the path, not the frame
    // With a start position of 0, rfind matches only at the very beginning, so npos means the
    // message is not an argument error.
    EXPECT_EQ(take_text(status.errorBuf).rfind(arg_error, 0), std::string::npos);
}

TEST(Interface, LargeBuffersMadeFromReleasedOnesHoldTheirOwnBytes) {
    const long before = wire::live_buffers();
    const std::size_t mb = std::size_t{1} << 20;
    // Released large buffers are made again from kept memory: a new buffer must never
    // share memory with a live one, nor show another's bytes or length.
    for (int round = 0; round < 3; ++round) {
        std::vector<TavoByteBuffer> live;
        std::vector<Bytes> expected;
        // The first two sizes differ by a single byte, so a reused block that kept its old length
        // would be noticed.
        for (std::size_t size : {3 * mb, 3 * mb - 1, 2 * mb, 5 * mb + 7, 1 * mb}) {
            // The fill changes with the round, so bytes left over from an earlier one show up: 3 *
            // mb - 1 gives 249, then 250, then 251.
            expected.emplace_back(size, static_cast<std::uint8_t>(size * 7 + static_cast<std::size_t>(round)));
            expected.back()[size / 2] = 0;
            live.push_back(buffer(expected.back()));
            EXPECT_EQ(live.back().len, size);
            EXPECT_GE(live.back().capacity, live.back().len);
        }
        // All five buffers are alive at this point. The ranges are compared by capacity rather
        // than length, because the spare room behind the bytes must not be shared either.
        for (std::size_t i = 0; i < live.size(); ++i)
            for (std::size_t j = 0; j < live.size(); ++j)
                if (i != j) EXPECT_TRUE(live[i].data + live[i].capacity <= live[j].data ||
                                        live[j].data + live[j].capacity <= live[i].data);
        // Taking the buffers also frees them, which supplies the released memory for the next
        // round.
        for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ(take(live[i]), expected[i]) << i;
    }
    EXPECT_EQ(wire::live_buffers(), before);
}

TEST(Interface, ListsOfDocumentsLetGoOfAsWrittenEncodeAsAnyList) {
    const std::size_t mb = std::size_t{1} << 20;
    Bytes large(40 * mb, 0x5A);  // past the size at which freed memory goes back
    // One differing byte inside the uniform fill reveals a part copied to the wrong place.
    large[large.size() / 2] = 1;
    const std::vector<std::vector<Bytes>> cases = {
        {}, {{}}, {{1, 2, 3}, {}, {4}}, {Bytes(3 * mb, 7), large, {9}, large}};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // Encoded apart from the engine's buffers, which may hand back a block holding
        // the expected bytes already.
        wire::Writer writer;
        wire::Codec<std::vector<Bytes>>::write(writer, cases[c]);
        // A copy, because lower_released lets go of the memory of the documents it is given and
        // the cases are const.
        auto documents = cases[c];
        EXPECT_EQ(take(wire::lower_released(std::move(documents))), writer.out()) << c;
        // std::move is only a cast, so the list can still be looked at here. Zero capacity shows
        // that a document's memory was given up, not just that its size was set to 0.
        for (const auto& document : documents) EXPECT_EQ(document.capacity(), 0u) << c;
    }
}

TEST(Interface, BufferEntryPointsRefuseMalformedBuffers) {
    TavoCallStatus status{};
    // Null data is fine as long as the length is 0. The result has no capacity, and freeing it, or
    // an all-zero buffer, is allowed.
    TavoByteBuffer empty = ffi_tavocore_buffer_from_bytes({0, nullptr}, &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(empty.capacity, 0u);
    EXPECT_EQ(empty.len, 0u);
    ffi_tavocore_buffer_free(empty, &status);
    ffi_tavocore_buffer_free({0, 0, nullptr}, &status);
    EXPECT_EQ(status.code, 0);

    // Runs a call with a fresh status, expects code 2 and hands back the text, so that callers can
    // check that a reason was given.
    auto refused = [](auto call) {
        TavoCallStatus s{};
        call(&s);
        EXPECT_EQ(s.code, 2);
        return take_text(s.errorBuf);
    };
    const uint8_t byte = 1;
    EXPECT_NE(refused([&](TavoCallStatus* s) { ffi_tavocore_buffer_from_bytes({-1, &byte}, s); }), "");
    EXPECT_NE(refused([&](TavoCallStatus* s) { ffi_tavocore_buffer_from_bytes({3, nullptr}, s); }), "");
    EXPECT_NE(refused([&](TavoCallStatus* s) { ffi_tavocore_buffer_free({4, 0, nullptr}, s); }), "");
    TavoByteBuffer real = buffer({1, 2});
    // The memory is real but the sizes do not fit it. A refused free must leave the buffer alone,
    // because it is still released properly below.
    EXPECT_NE(refused([&](TavoCallStatus* s) { ffi_tavocore_buffer_free({2, 3, real.data}, s); }), "");
    take(real);
}

TEST(Interface, ValuesKeepTheirBitsAndCountUtf8Bytes) {
    tavocore::outline::OutlineEntry entry;
    entry.title = "\xC3\xA9";
    entry.top = -0.0f;
    entry.page_index = 7;
    wire::Writer w;
    wire::Codec<tavocore::outline::OutlineEntry>::write(w, entry);
    // Lengths count bytes, not characters: the single letter é takes 2. A present optional is a 1
    // followed by its value, here page 7 and then the top, where 0x80000000 is the sign bit alone,
    // so -0.0 must not turn into 0.
    EXPECT_EQ(w.out(), cat({be32(0), be32(2), {0xC3, 0xA9}, be32(0), {1}, be32(7), {1}, be32(0x80000000), {0}}));

    tavocore::geometry::Rect rect{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -3, 0};
    wire::Writer wr;
    wire::Codec<tavocore::geometry::Rect>::write(wr, rect);
    wire::Reader r(wr.out());
    auto back = wire::Codec<tavocore::geometry::Rect>::read(r);
    // NaN is not equal to itself, so comparing values would fail even after a perfect round trip;
    // comparing the memory checks the exact bits.
    EXPECT_EQ(0, std::memcmp(&back, &rect, sizeof rect));

    tavocore::export_::ExportFormat jpeg = tavocore::export_::Jpeg{90};
    wire::Writer wj;
    wire::Codec<tavocore::export_::ExportFormat>::write(wj, jpeg);
    // The tag 2 selects JPEG, and the quality of 90 follows as the single byte 0x5A.
    EXPECT_EQ(wj.out(), (Bytes{0, 0, 0, 2, 0x5A}));
}

TEST(Interface, TooLongAResultFailsTheCall) {
    wire::Writer w;
    // Lengths are written as signed 32-bit numbers, so 2147483647 is the largest that fits.
    // Calling length directly tests the limit without needing a result of that size.
    EXPECT_THROW(w.length(std::size_t{1} << 31), wire::Panic);
    EXPECT_NO_THROW(w.length((std::size_t{1} << 31) - 1));
}

TEST(Interface, ContractVersionAndOneChecksumPerOperation) {
    EXPECT_EQ(ffi_tavocore_contract_version(), 30u);
    std::set<uint16_t> values = {
        tavocore_checksum_func_blank_document(), tavocore_checksum_func_document_info(),
        tavocore_checksum_func_document_id(),    tavocore_checksum_func_rotate_pages(),
        tavocore_checksum_func_delete_pages(),   tavocore_checksum_func_extract_pages(),
        tavocore_checksum_func_outline(),        tavocore_checksum_func_set_outline(),
    };
    // A set drops duplicates, so a size of 8 proves that the eight checksums listed all differ.
    EXPECT_EQ(values.size(), 8u);
}

// ---- Page marking records ----

const Bytes kPdf = cat({be32(1), {'x'}});
// Four zero bytes serve as an empty string, empty data or an empty list, since all of these begin
// with a length or a count.
const Bytes kEmpty = be32(0);

// The status of a call whose result is released unread.
template <typename Call>
std::pair<int, std::string> failure(Call call) {
    // The result is freed with a status of its own, so that the free cannot disturb the one being
    // examined.
    TavoCallStatus status{};
    auto result = call(&status);
    TavoCallStatus free_status{};
    ffi_tavocore_buffer_free(result, &free_status);
    return {status.code, take_text(status.errorBuf)};
}

TEST(MarkingInterface, RecordsDecodeExactlyAndNameTheirArgument) {
    const std::string arg = "Failed to convert arg '";
    // CompressOptions is exactly five bytes: a float and a byte.
    EXPECT_EQ(failure([&](TavoCallStatus* s) {
                  return tavocore_fn_func_compress(buffer(kPdf), buffer({0, 0, 0, 0, 85, 0}), s);
              }),
              std::make_pair(2, arg + "options':\njunk data left in buffer after lifting (count: 1)"));
    EXPECT_EQ(failure([&](TavoCallStatus* s) { return tavocore_fn_func_flatten(buffer(kPdf), buffer(be32(3)), s); }),
              std::make_pair(2, arg + "scope':\nInvalid FlattenScope enum value: 3"));
    // A watermark whose position tag is 5: text, picture, colour, opacity, angle, size.
    const Bytes floats = cat({be32(0), be32(0), be32(0), be32(0), be32(0), be32(0)});
    // Six floats are needed because the colour takes three and opacity, angle and size one apiece.
    // Fields are decoded in order, so these must all be present for the position tag to be
    // reached.
    const Bytes watermark = cat({kEmpty, kEmpty, floats, be32(5), {0}});
    EXPECT_EQ(failure([&](TavoCallStatus* s) {
                  return tavocore_fn_func_add_watermark(buffer(kPdf), buffer(watermark), buffer(kEmpty), s);
              }),
              std::make_pair(2, arg + "watermark':\nInvalid WatermarkPosition enum value: 5"));
    // A header and footer whose font tag is 4.
    Bytes record;
    // Six empty values stand before the font. The record may end at the bad tag, because decoding
    // stops there and never asks for the fields behind it.
    for (int i = 0; i < 6; ++i) record = cat({record, kEmpty});
    record = cat({record, be32(4)});
    EXPECT_EQ(failure([&](TavoCallStatus* s) {
                  return tavocore_fn_func_add_header_footer(buffer(kPdf), buffer(record), s);
              }).second,
              arg + "header_footer':\nInvalid TextFont enum value: 4");
}

TEST(MarkingInterface, SettingsResultIsAnOptionalRecord) {
    TavoCallStatus status{};
    // This call is meant to succeed, so unlike the decoding tests it needs a real document.
    const Bytes blank = tavocore::blank_document(100, 100);
    auto result = tavocore_fn_func_header_footer_settings(buffer(cat({be32(static_cast<uint32_t>(blank.size())), blank})),
                                                           &status);
    EXPECT_EQ(status.code, 0);
    // A single zero byte is the encoding of an absent optional: a blank document has no header or
    // footer settings.
    EXPECT_EQ(take_text(result), std::string(1, '\0'));
}

TEST(Interface, CompositionRecordsDecodeByTheirTags) {
    // Returns the code and the text, so a caller can tell arguments that failed to decode, code 2,
    // from an error raised by the engine, code 1.
    auto layout_call = [](const Bytes& sources, const Bytes& options) {
        TavoCallStatus status{};
        tavocore_fn_func_compose_layout(buffer(sources), buffer(options), &status);
        return std::pair<int, std::string>{status.code, take_text(status.errorBuf)};
    };
    // 612, 792, margin 0, gap 0, no enlarging, trim 0.
    const Bytes rest = cat({be32(0x44190000), be32(0x44460000), be32(0), be32(0), Bytes{0}, be32(0)});
    const Bytes none = be32(0);
    // Tag 2 selects the grid, whose own 3 and 2 come before the settings shared by the layouts.
    const Bytes grid = cat({be32(2), be32(3), be32(2), rest});
    // A grid of 3 × 2 decodes; the layout then finds nothing to compose.
    EXPECT_EQ(layout_call(none, grid).first, 1);
    EXPECT_EQ(layout_call(none, cat({grid, Bytes{0}})),
              std::make_pair(2, arg_error + "options':\njunk data left in buffer after lifting (count: 1)"));
    // The values 0 and 4 lie just outside the valid layout tags, 1 to 3.
    for (uint32_t tag : {0u, 4u})
        EXPECT_EQ(layout_call(none, cat({be32(tag), rest})),
                  std::make_pair(2, arg_error + "options':\nInvalid Layout enum value: " + std::to_string(tag)));
    // One source: a document of the single byte 'a', four zero bytes, then the crop tag. The
    // document is never opened, because the tag is refused first.
    const Bytes crop5 = cat({be32(1), be32(1), Bytes{'a'}, be32(0), be32(5)});
    EXPECT_EQ(layout_call(crop5, cat({be32(1), rest})),
              std::make_pair(2, arg_error + "sources':\nInvalid CropMode enum value: 5"));
    // Crop tags do not start at 0 either, so a zeroed field is refused instead of being taken for
    // the first mode.
    EXPECT_EQ(layout_call(cat({be32(1), be32(1), Bytes{'a'}, be32(0), be32(0)}), cat({be32(1), rest})),
              std::make_pair(2, arg_error + "sources':\nInvalid CropMode enum value: 0"));
}

}  // namespace
