// Loading with QPDF's recovery bounded by faults and by work.
#include "incremental.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFLogger.hh>
#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "incremental/internal.hpp"
#include "incremental/pdf_text.hpp"

namespace tavocore::incremental {
using namespace internal;

namespace {

// What recovering one loaded file has cost so far, shared by its warning counter and
// its input.
struct Recovery {
    ByteSpan bytes;
    std::uint64_t budget = 0;
    std::uint64_t work = 0;
    int faults = 0;
    bool damaged = false;
    std::string refusal;  // why the file is beyond repair, once it is
    // What QPDF warned of while reading it, as far as kSaidKept bytes: a written file
    // may give the same warnings without the writer being at fault.
    std::string said;
    static constexpr std::size_t kSaidKept = std::size_t{1} << 20;

    [[noreturn]] void fail(const std::string& why);
    void spend(std::size_t amount) {
        if (!refusal.empty()) throw std::runtime_error(refusal);
        if (!damaged) return;
        work += amount;
        if (work > budget) fail("the file is damaged beyond repair (its recovery reads it over and over)");
    }
};

// Files found beyond repair, by size and SHA-256; a quick hash spares the SHA-256
// of bytes that can't match.
struct Refused {
    std::size_t size = 0;
    XXH128_hash_t quick{};
    std::array<unsigned char, 32> sha256{};
    std::string why;
};

struct RefusedFiles {
    std::mutex mutex;
    std::deque<Refused> files;  // most recent last
};

RefusedFiles& refused_files() {
    static RefusedFiles* kept = new RefusedFiles;
    return *kept;
}

constexpr std::size_t kRememberedRefusals = 32;

std::array<unsigned char, 32> sha256_of(ByteSpan bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("the file's hash could not be computed");
    return digest;
}

std::optional<std::string> refused_before(ByteSpan bytes) {
    auto& kept = refused_files();
    std::lock_guard lock(kept.mutex);
    std::optional<XXH128_hash_t> quick;
    for (const auto& file : kept.files) {
        if (file.size != bytes.size()) continue;
        if (!quick) quick = XXH3_128bits(bytes.data(), bytes.size());
        if (XXH128_isEqual(file.quick, *quick) && file.sha256 == sha256_of(bytes)) return file.why;
    }
    return std::nullopt;
}

void remember_refusal(ByteSpan bytes, const std::string& why) {
    Refused file{bytes.size(), XXH3_128bits(bytes.data(), bytes.size()), sha256_of(bytes), why};
    auto& kept = refused_files();
    std::lock_guard lock(kept.mutex);
    kept.files.push_back(std::move(file));
    if (kept.files.size() > kRememberedRefusals) kept.files.pop_front();
}

void Recovery::fail(const std::string& why) {
    if (refusal.empty()) {
        refusal = why;
        if (!bytes.empty()) remember_refusal(bytes, why);
    }
    throw std::runtime_error(refusal);
}

// Counts QPDF's warnings (one line each) and stops the work past the bound.
class FaultCounter : public Pipeline {
public:
    explicit FaultCounter(std::shared_ptr<Recovery> recovery)
        : Pipeline("fault counter", nullptr), recovery_(std::move(recovery)) {}
    void write(unsigned char const* data, size_t len) override {
        auto& recovery = *recovery_;
        recovery.damaged = true;
        if (recovery.said.size() < Recovery::kSaidKept)
            recovery.said.append(reinterpret_cast<const char*>(data), std::min(len, Recovery::kSaidKept));
        if (!recovery.refusal.empty()) throw std::runtime_error(recovery.refusal);
        for (size_t i = 0; i < len; ++i)
            if (data[i] == '\n' && ++recovery.faults > kMaxFaults)
                recovery.fail("the file is damaged beyond repair (more than " + syntax::number(kMaxFaults) + " faults)");
    }
    void finish() override {}
    const Recovery& recovery() const { return *recovery_; }

private:
    std::shared_ptr<Recovery> recovery_;
};

void count_faults(QPDF& pdf, std::shared_ptr<Recovery> recovery) {
    auto logger = QPDFLogger::create();
    logger->setWarn(std::make_shared<FaultCounter>(std::move(recovery)));
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(false);
}

// The caller's bytes as QPDF's input, charging what QPDF reads to the recovery.
struct BorrowedBuffer {
    explicit BorrowedBuffer(ByteSpan bytes) : borrowed(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) {}
    Buffer borrowed;
};

class BoundedInput : private BorrowedBuffer, public BufferInputSource {
public:
    BoundedInput(ByteSpan bytes, const std::string& description, std::shared_ptr<Recovery> recovery)
        : BorrowedBuffer(bytes), BufferInputSource(description, &borrowed, false), recovery_(std::move(recovery)) {}

    size_t read(char* out, size_t length) override {
        recovery_->spend(length);
        return BufferInputSource::read(out, length);
    }
    qpdf_offset_t findAndSkipNextEOL() override {
        const auto from = tell();
        const auto at = BufferInputSource::findAndSkipNextEOL();
        recovery_->spend(static_cast<std::size_t>(std::max<qpdf_offset_t>(tell() - from, 1)));
        return at;
    }

private:
    std::shared_ptr<Recovery> recovery_;
};

}  // namespace

namespace {
std::atomic<std::uint64_t> files_loaded{0};
}  // namespace

std::uint64_t loads() { return files_loaded.load(); }

void load(QPDF& pdf, ByteSpan bytes, const std::string& description, const char* password) {
    ++files_loaded;
    if (auto why = refused_before(bytes)) throw std::runtime_error(*why);
    auto recovery = std::make_shared<Recovery>();
    recovery->bytes = bytes;
    recovery->budget = kRecoveryWorkPerByte * bytes.size() + kRecoveryWorkBase;
    count_faults(pdf, recovery);
    pdf.processInputSource(std::make_shared<BoundedInput>(bytes, description, recovery), password);
    // QPDF may have caught the refusal and gone on with what it had.
    if (!recovery->refusal.empty()) throw std::runtime_error(recovery->refusal);
}

namespace internal {

// What QPDF warned of while loading `pdf` through load(), one warning a line.
std::string warnings_said(QPDF& pdf) {
    auto logger = pdf.getLogger();
    auto counter = logger ? std::dynamic_pointer_cast<FaultCounter>(logger->getWarn(true)) : nullptr;
    return counter ? counter->recovery().said : std::string();
}

}  // namespace internal

}  // namespace tavocore::incremental
