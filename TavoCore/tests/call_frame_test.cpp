// TavoCore's call frame against a fake engine: status codes, error decoding, buffer
// release, the start-up check, and the value semantics of records and errors.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "TavoCore.hpp"
#include "TavoCore/TavoCoreEngine.hpp"
#include "TavoCoreWire.hpp"
#include "tavocore/interface_entries.h"

namespace {

using TavoCore::BindingError;
using TavoCore::CoreError;
using TavoCore::Data;
using namespace TavoCore::detail;

// ---- the fake engine: the real buffer functions, counted, and scripted answers

std::atomic<int> liveBuffers{0};
// Atomic because the start-up check runs on whichever thread makes the first call.
std::atomic<int> versionCalls{0};
std::atomic<int> checksumCalls{0};
// The version the start-up check accepts; a test sets another value to provoke a mismatch.
uint32_t fakeVersion = 30;
// The script is plain shared data: a test sets it before the call, and the threaded test only
// reads it while its threads run.
int8_t scriptedCode = 0;
Data scriptedError;
Data scriptedResult;

TavoByteBuffer countedFromBytes(TavoByteView view, TavoCallStatus* status) {
    TavoByteBuffer b = ffi_tavocore_buffer_from_bytes(view, status);
    // A buffer of zero capacity holds no allocation and isn't counted. countedFree applies the
    // same test, which keeps the count balanced.
    if (b.capacity) ++liveBuffers;
    return b;
}

void countedFree(TavoByteBuffer buffer, TavoCallStatus* status) {
    if (buffer.capacity) --liveBuffers;
    ffi_tavocore_buffer_free(buffer, status);
}

// Goes through the counting function, so a result or error buffer that the code under test forgets
// to release shows up in liveBuffers.
TavoByteBuffer engineBuffer(const Data& bytes) {
    TavoCallStatus status{};
    return countedFromBytes({static_cast<int32_t>(bytes.size()), bytes.data()}, &status);
}

uint32_t fakeContractVersion() {
    ++versionCalls;
    return fakeVersion;
}

// Answers as scripted, taking over the argument buffers as the engine does.
TavoByteBuffer scripted(TavoCallStatus* status) {
    if (scriptedCode != 0) {
        status->code = scriptedCode;
        // An empty script gives a null buffer of length 0, the form that leads to the engine
        // failure without a message.
        status->errorBuf = scriptedError.empty() ? TavoByteBuffer{0, 0, nullptr} : engineBuffer(scriptedError);
        return {0, 0, nullptr};
    }
    return engineBuffer(scriptedResult);
}

TavoByteBuffer fakeRotatePages(TavoByteBuffer pdf, TavoByteBuffer indices, int8_t, TavoCallStatus* status) {
    // Arguments belong to the engine from the call on, so they are freed whether the scripted
    // answer is a success or a failure.
    countedFree(pdf, status);
    countedFree(indices, status);
    return scripted(status);
}

TavoByteBuffer fakeLicenseNotices(TavoCallStatus* status) { return scripted(status); }

TavoByteBuffer fakeDocumentInfo(TavoByteBuffer path, TavoCallStatus* status) {
    countedFree(path, status);
    return scripted(status);
}

// The composition calls keep what they were sent.
Data sentFirst, sentSecond;
float sentWidth = 0, sentHeight = 0;

void keepSent(TavoByteBuffer first, TavoByteBuffer second, TavoCallStatus* status) {
    // Copied before the release below, after which the pointers are no longer valid.
    sentFirst.assign(first.data, first.data + first.len);
    sentSecond.assign(second.data, second.data + second.len);
    countedFree(first, status);
    countedFree(second, status);
}

TavoByteBuffer fakeComposeLayout(TavoByteBuffer sources, TavoByteBuffer options, TavoCallStatus* status) {
    keepSent(sources, options, status);
    return scripted(status);
}

TavoByteBuffer fakeComposePages(TavoByteBuffer sources, TavoByteBuffer pages, float width, float height,
                                TavoCallStatus* status) {
    keepSent(sources, pages, status);
    // Width and height arrive as plain scalars and not inside a buffer, so they are recorded
    // separately.
    sentWidth = width;
    sentHeight = height;
    return scripted(status);
}

EngineFunctions fakeEngine() {
    // Starts from the real table, so entries not replaced below still reach the engine library.
    // Among them are the checksum functions, which lets the start-up check pass with genuine
    // values.
    EngineFunctions e = realEngine;
    e.buffer_from_bytes = countedFromBytes;
    e.buffer_free = countedFree;
    e.contract_version = fakeContractVersion;
    e.fn_rotate_pages = fakeRotatePages;
    e.fn_license_notices = fakeLicenseNotices;
    e.fn_document_info = fakeDocumentInfo;
    e.fn_compose_layout = fakeComposeLayout;
    e.fn_compose_pages = fakeComposePages;
    return e;
}

// Four bytes, most significant first, so 2 is 00 00 00 02. Written out by hand so that the
// expected bytes don't depend on the Writer being tested.
Data be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The counterpart of decodeCoreError: tag, message length, message. With the message "x" that
// makes 4 + 4 + 1 = 9 bytes.
Data encodedError(uint32_t tag, const std::string& message) {
    Data out = be32(tag);
    Data length = be32(static_cast<uint32_t>(message.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// Runs each test against its own fake table and a cleared script. Replacing the engine also
// forgets the start-up check, so each test's first operation checks again.
class CallFrame : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = fakeEngine();
        // The pointer is kept, not the table's content. A test can therefore still change entries
        // of engine_ before its first call.
        setEngineForTesting(&engine_);
        liveBuffers = 0;
        versionCalls = 0;
        fakeVersion = 30;
        scriptedCode = 0;
        scriptedError.clear();
        scriptedResult.clear();
    }
    // Must happen before engine_ is destroyed, or the process would go on using a dangling table.
    void TearDown() override { setEngineForTesting(nullptr); }

    // Leaves scriptedResult alone, as that is used only with code 0.
    void script(int8_t code, Data error) {
        scriptedCode = code;
        scriptedError = std::move(error);
    }

    EngineFunctions engine_;
};

TEST_F(CallFrame, Status1ThrowsTheDecodedCoreError) {
    // Tag 3 is the third kind, InvalidInput.
    script(1, encodedError(3, "invalid input: no pages selected"));
    try {
        TavoCore::rotatePages({1, 2}, {}, true);
        FAIL() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.kind, CoreError::Kind::InvalidInput);
        EXPECT_EQ(e.message, "invalid input: no pages selected");
        EXPECT_EQ(e.description(), "TavoCore.CoreError.InvalidInput(message: \"invalid input: no pages selected\")");
    }
    // Zero means that both argument buffers and the error buffer were released although the call
    // threw.
    EXPECT_EQ(liveBuffers, 0);
}

TEST_F(CallFrame, MalformedErrorsAndResultsAreBindingErrorsAndStillReleased) {
    struct Case {
        Data error;
        Data result;
        BindingError::Kind kind;
    };
    // A complete, valid error of kind 5 with one stray byte behind it, which must be refused and
    // not ignored.
    Data withExtraByte = encodedError(5, "wrong password: ");
    withExtraByte.push_back(0);
    // Announces one byte but carries two: 7 is read as the value and 8 is left over.
    Data resultWithExtraByte = be32(1);
    resultWithExtraByte.insert(resultWithExtraByte.end(), {7, 8});
    // The tags 6 and 0 lie just outside the valid range of 1 to 5. The last result promises five
    // bytes and holds none.
    const Case cases[] = {
        {encodedError(6, "x"), {}, BindingError::Kind::unexpectedEnumCase},
        {encodedError(0, "x"), {}, BindingError::Kind::unexpectedEnumCase},
        {withExtraByte, {}, BindingError::Kind::incompleteData},
        {{}, resultWithExtraByte, BindingError::Kind::incompleteData},
        {{}, be32(5), BindingError::Kind::bufferOverflow},
    };
    for (const auto& c : cases) {
        // A case with no error bytes is about the result, so the call itself has to succeed.
        if (!c.error.empty()) script(1, c.error);
        else script(0, {});
        scriptedResult = c.result;
        try {
            TavoCore::rotatePages({1}, {0}, false);
            ADD_FAILURE() << "no error";
        } catch (const BindingError& e) {
            EXPECT_EQ(e.kind, c.kind);
        }
        // Checked inside the loop so that a leak is reported for the case that caused it.
        EXPECT_EQ(liveBuffers, 0);
    }
}

TEST_F(CallFrame, Status2IsAnEnginePanicWithItsText) {
    script(2, {'b', 'o', 'o', 'm'});
    try {
        TavoCore::rotatePages({1}, {0}, true);
        FAIL();
    } catch (const BindingError& e) {
        EXPECT_EQ(e.kind, BindingError::Kind::enginePanic);
        // The engine's text alone, with no prefix and no length bytes in front of it.
        EXPECT_EQ(e.description(), "boom");
    }
    // Now without a text. The wording isn't fixed here, only that the user gets something to read.
    script(2, {});
    try {
        TavoCore::rotatePages({1}, {0}, true);
        FAIL();
    } catch (const BindingError& e) {
        EXPECT_EQ(e.kind, BindingError::Kind::enginePanic);
        EXPECT_FALSE(e.description().empty());
    }
    EXPECT_EQ(liveBuffers, 0);
}

TEST_F(CallFrame, UnknownStatusCodesAreBindingErrors) {
    // One code above the known 0 to 3 and one below; the status code is signed, so negative values
    // can occur.
    for (int8_t code : {int8_t{4}, int8_t{-1}}) {
        script(code, {});
        try {
            TavoCore::rotatePages({1}, {0}, true);
            ADD_FAILURE();
        } catch (const BindingError& e) {
            EXPECT_EQ(e.kind, BindingError::Kind::unexpectedCallStatusCode);
        }
    }
}

TEST_F(CallFrame, ResultsDecode) {
    // Bare bytes without a length, because a top-level string result fills the whole buffer.
    scriptedResult = {'h', 'i'};
    EXPECT_EQ(TavoCore::licenseNotices(), "hi");
    // DocumentInfo: two pages of 612 x 792.
    scriptedResult = be32(2);
    // The first number here is the element count of the list of sizes; the page count was set
    // above. 0x44190000 and 0x44460000 are the float bit patterns of 612 and 792.
    for (auto part : {be32(2), be32(0x44190000), be32(0x44460000), be32(0x44190000), be32(0x44460000)})
        scriptedResult.insert(scriptedResult.end(), part.begin(), part.end());
    TavoCore::DocumentInfo info = TavoCore::documentInfo("/x.pdf");
    EXPECT_EQ(info, (TavoCore::DocumentInfo{2, {{612, 792}, {612, 792}}}));
    EXPECT_EQ(liveBuffers, 0);
}

TEST_F(CallFrame, TheStartUpCheckRunsOnce) {
    scriptedResult = {'x'};
    TavoCore::licenseNotices();
    TavoCore::licenseNotices();
    // A zero length, which decodes as empty data. This third call uses a different operation, yet
    // shares the one check.
    scriptedResult = be32(0);
    EXPECT_EQ(TavoCore::rotatePages({1}, {0}, true), Data{});
    EXPECT_EQ(versionCalls, 1);
}

TEST_F(CallFrame, ConcurrentFirstCallsCheckOnce) {
    scriptedResult = {'x'};
    std::vector<std::thread> threads;
    // All eight threads may find the check not yet done; the lock lets one compute it while the
    // others wait and reuse its result.
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { TavoCore::licenseNotices(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(versionCalls, 1);
}

TEST_F(CallFrame, CompositionRecordsTravelInTheirWireForm) {
    using TavoCore::ComposedPage;
    using TavoCore::ComposedPiece;
    using TavoCore::CropMode;
    using TavoCore::Layout;
    // Joins byte strings, so that the expected encodings below can be written field by field.
    auto cat = [](std::initializer_list<Data> parts) {
        Data out;
        for (const Data& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // A grid of 3 × 2 is tag 2 and its two counts; the trim goes across unclamped.
    scriptedResult = be32(0);
    EXPECT_TRUE(TavoCore::composeLayout({{"/a.pdf", 7, CropMode::bottomHalf}},
                                        {Layout::grid(3, 2), 612, 792, 0, 0, true, 0.5f})
                    .empty());
    // One source: the list count 1, the path's length 6 and its bytes, the number 7, then the crop
    // mode as tag 4.
    EXPECT_EQ(sentFirst, cat({be32(1), be32(6), Data{'/', 'a', '.', 'p', 'd', 'f'}, be32(7), be32(4)}));
    // After the grid come the floats in field order. The flag takes a single byte, not four, and
    // 0x3F000000 is 0.5.
    EXPECT_EQ(sentSecond, cat({be32(2), be32(3), be32(2), be32(0x44190000), be32(0x44460000), be32(0), be32(0),
                               Data{1}, be32(0x3F000000)}));

    // A sheet without pieces is a zero count both ways; a piece is ten words.
    const ComposedPiece piece{1, {0, 0, 2, 4}, {8, 0, 0, 0}, -1};
    // The first word is the integer 1, the rest are floats: 0x40000000 is 2, 0x40800000 is 4,
    // 0x41000000 is 8 and 0xBF800000 is -1.
    const Data pieceWords = cat({be32(1), be32(0), be32(0), be32(0x40000000), be32(0x40800000), be32(0x41000000),
                                 be32(0), be32(0), be32(0), be32(0xBF800000)});
    // The sheet count 2, then 0 pieces for the first sheet and 1 for the second, followed by that
    // piece: 12 + 40 = 52 bytes.
    const Data twoSheets = cat({be32(2), be32(0), be32(1), pieceWords});
    scriptedResult = twoSheets;
    EXPECT_EQ(TavoCore::composeLayout({}, {Layout::packed(), 1, 1, 0, 0, false, 0}),
              (std::vector<ComposedPage>{{}, {{piece}}}));
    // A packed layout is its tag alone, 4 bytes. Five floats and the one-byte flag follow, 25
    // bytes in all.
    EXPECT_EQ(sentSecond.size(), 4u + 5 * 4 + 1);

    // Given sheets go as one buffer, the sheet size as scalars after it.
    scriptedResult = cat({be32(1), Data{'%'}});
    EXPECT_EQ(TavoCore::composePages({}, {{}, {{piece}}}, 595, 842), Data{'%'});
    // The bytes decoded as a result above must come out again when the same sheets are sent, so
    // reading and writing agree.
    EXPECT_EQ(sentSecond, twoSheets);
    EXPECT_EQ(sentWidth, 595);
    EXPECT_EQ(sentHeight, 842);
    EXPECT_EQ(liveBuffers, 0);

    // Options compare by value: a margin that is not a number is unequal to itself.
    const TavoCore::ComposeOptions unsure{Layout::stacked(), 1, 1, std::nanf(""), 0, false, 0};
    EXPECT_FALSE(unsure == unsure);
    // The same two counts in the other order are a different grid.
    EXPECT_NE(Layout::grid(1, 2), Layout::grid(2, 1));
}

using CallFrameDeathTest = CallFrame;

// Put in place of a checksum that must not be requested. It dies with its own text, which doesn't
// match the message EXPECT_DEATH waits for, so a call to it fails the test.
uint16_t askedTooSoon() {
    std::fprintf(stderr, "a checksum was asked for\n");
    std::abort();
}

TEST_F(CallFrameDeathTest, AnotherContractVersionStopsBeforeAnyChecksum) {
    // One below the accepted 30, so the check must stop at the version.
    fakeVersion = 29;
    engine_.checksum_blank_document = askedTooSoon;
    EXPECT_DEATH(TavoCore::licenseNotices(), "TavoCore contract version mismatch: try cleaning and rebuilding your project");
}

// One more than the real checksum, so it differs whatever that value is; the cast wraps 65535 to
// 0.
uint16_t wrongChecksum() { return static_cast<uint16_t>(realEngine.checksum_license_notices() + 1); }

TEST_F(CallFrameDeathTest, AWrongChecksumStopsAtThatOperation) {
    engine_.checksum_license_notices = wrongChecksum;
    engine_.checksum_outline = askedTooSoon;  // comes after license_notices
    EXPECT_DEATH(TavoCore::licenseNotices(), "TavoCore API checksum mismatch: try cleaning and rebuilding your project");
}

TEST_F(CallFrameDeathTest, CancellationAndFailedNonThrowingOperationsStop) {
    // Each EXPECT_DEATH statement dies in a child process, so this process goes on and can script
    // the next case.
    script(3, {});
    EXPECT_DEATH(TavoCore::rotatePages({1}, {0}, true), "Cancellation not supported yet");
    script(2, {'n', 'o'});
    // licenseNotices doesn't throw: the failure that rotatePages reports as an exception ends the
    // program here, with the engine's text.
    EXPECT_DEATH(TavoCore::licenseNotices(), "no");
    // A well-formed error, but this operation has no decoder, so its message is not read and the
    // fixed text appears instead.
    script(1, encodedError(3, "invalid input: x"));
    EXPECT_DEATH(TavoCore::licenseNotices(), "CALL_ERROR but no errorClass specified");
}

TEST(Values, RecordsAreEqualWhenTheirFieldsAre) {
    using TavoCore::OutlineEntry;
    // The title ends in one precomposed letter, C3 A9; the next record spells it as a plain e with
    // the combining accent CC 81.
    const OutlineEntry precomposed{.id = "1 0", .title = "Caf\xC3\xA9", .level = 0, .open = true};
    const OutlineEntry decomposed{.id = "1 0", .title = "Cafe\xCC\x81", .level = 0, .open = true};
    EXPECT_EQ(precomposed, decomposed);
    OutlineEntry withPage = precomposed;
    // An index of 0 is a value and must not be taken for a missing one.
    withPage.pageIndex = 0;
    EXPECT_NE(withPage, precomposed);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ((TavoCore::Rect{0.0f, 1, 2, 3}), (TavoCore::Rect{-0.0f, 1, 2, 3}));
    const TavoCore::Rect withNan{nan, 0, 0, 0};
    EXPECT_FALSE(withNan == withNan);

    EXPECT_EQ(TavoCore::ExportFormat::jpeg(90), TavoCore::ExportFormat(TavoCore::ExportFormat::Jpeg{90}));
    EXPECT_NE(TavoCore::ExportFormat::jpeg(90), TavoCore::ExportFormat::jpeg(80));
    // The formats differ by which alternative is held, even with a quality of 0.
    EXPECT_NE(TavoCore::ExportFormat::png(), TavoCore::ExportFormat::jpeg(0));
    EXPECT_TRUE(TavoCore::ExportFormat::png().as<TavoCore::ExportFormat::Png>());
}

TEST(Values, CoreErrorsCompareAndDescribeThemselves) {
    EXPECT_EQ(CoreError(CoreError::Kind::Pdf, "PDF error: x"), CoreError(CoreError::Kind::Pdf, "PDF error: x"));
    EXPECT_FALSE(CoreError(CoreError::Kind::Pdf, "x") == CoreError(CoreError::Kind::Library, "x"));
    // Covers the three kinds of escape in one text: quotes gain a backslash, a backslash is
    // doubled and the line break becomes \n.
    EXPECT_EQ(CoreError(CoreError::Kind::InvalidInput, "invalid input: bookmark \"A\\B\"\n").description(),
              "TavoCore.CoreError.InvalidInput(message: \"invalid input: bookmark \\\"A\\\\B\\\"\\n\")");
    EXPECT_STREQ(CoreError(CoreError::Kind::LayoutFailed, "layout failed: x").what(),
                 "TavoCore.CoreError.LayoutFailed(message: \"layout failed: x\")");
}

TEST(Values, TextEqualityIsCanonicalEquivalence) {
    EXPECT_TRUE(TavoCore::textEqual("\xC3\xA9", "e\xCC\x81"));
    EXPECT_FALSE(TavoCore::textEqual("\xC3\xA9", "e"));
    // Neither byte is valid UTF-8, and both would convert to the same replacement character. They
    // must stay different, while a bad byte still equals itself.
    EXPECT_FALSE(TavoCore::textEqual("\xFF", "\xFE"));
    EXPECT_TRUE(TavoCore::textEqual("\xFF", "\xFF"));
}

}  // namespace

namespace {

TEST(Values, EqualValuesHashAlike) {
    using TavoCore::OutlineEntry;
    // Differs from b in the spelling of the title and in the sign of zero. Both count as equal, so
    // the hash has to remove both differences, or the two would act as separate keys in an
    // unordered container.
    const OutlineEntry a{.id = "", .title = "Caf\xC3\xA9", .level = 1, .top = 0.0f};
    const OutlineEntry b{.id = "", .title = "Cafe\xCC\x81", .level = 1, .top = -0.0f};
    ASSERT_EQ(a, b);
    EXPECT_EQ(std::hash<OutlineEntry>{}(a), std::hash<OutlineEntry>{}(b));
    EXPECT_EQ(std::hash<TavoCore::ExportFormat>{}(TavoCore::ExportFormat::jpeg(5)),
              std::hash<TavoCore::ExportFormat>{}(TavoCore::ExportFormat::jpeg(5)));
}

TEST(Values, ValuesTooLargeToSendAreBindingErrors) {
    TavoCore::detail::Writer w;
    try {
        // 2^31 is the first value over the limit. Calling length directly tests it without
        // allocating 2 GiB.
        w.length(std::size_t{1} << 31);
        FAIL();
    } catch (const BindingError& e) {
        EXPECT_EQ(e.kind, BindingError::Kind::valueTooLarge);
    }
}

}  // namespace
