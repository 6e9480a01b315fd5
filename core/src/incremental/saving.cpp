// Choosing how a Document is saved (an update or a rewrite), and the small services
// the engine shares: numbers of objects, compression, the wording of failures.
#include "incremental.hpp"

#include <qpdf/QPDFExc.hh>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "incremental/internal.hpp"
#include "incremental/pdf_text.hpp"
#include "incremental/xref_section.hpp"

namespace tavocore::incremental {
namespace internal {

// The view borrows the span's memory, so it must not outlive the bytes it was made from.
std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string exception_text(const std::exception& error) {
    // For QPDF's own exceptions what() also carries the file name and position; only the bare
    // message is taken here.
    if (auto* qpdf = dynamic_cast<const QPDFExc*>(&error)) return qpdf->getMessageDetail();
    return error.what();
}

}  // namespace internal

using namespace internal;

std::optional<double> numeric(QPDFObjectHandle object) {
    if (object.isInteger()) return static_cast<double>(object.getIntValue());
    if (!object.isReal()) return std::nullopt;
    const std::string text = object.getRealValue();
    std::string_view digits = text;
    // std::from_chars takes no leading '+', though a PDF real may have one. It stops at the first
    // character that doesn't fit, so "4." reads as 4, and a real with no readable number counts as
    // 0, not as nothing.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{}) return 0.0;
    return value;
}

bool flate_if_smaller(QPDFObjectHandle stream, int level, std::size_t margin) {
    try {
        auto dict = stream.getDict();
        if (dict.hasKey("/Filter")) return false;
        auto raw = stream.getRawStreamData();
        std::string_view plain(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        std::string packed = syntax::deflate(plain, level);
        // The saving must exceed `margin`: with a margin of 20, 100 plain bytes are replaced when
        // they pack to 79, but not to 80.
        if (packed.size() + margin >= plain.size()) return false;
        stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

CoreError object_model_error(const std::exception& error) {
    return CoreError::pdf("qpdf: " + exception_text(error));
}

CoreError save_error(const std::exception& error) {
    return CoreError::pdf("qpdf save: " + exception_text(error));
}

bool verifies_saving() {
    const char* setting = std::getenv("TAVO_VERIFY_SAVE");
    // Set to "0" it turns the check off, to other text on; unset or empty leaves the choice to the
    // build.
    if (setting && *setting) return std::string_view(setting) != "0";
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    return true;
#else
    return false;
#endif
}

namespace {

// Runs `body`, turning any failure of the saver into save_error.
template <typename Body>
Bytes saving(Body body) {
    try {
        return body();
    } catch (const CoreError&) {
        // Already worded, so it passes unchanged, also out of the nested call save_to_draw makes
        // to save.
        throw;
    } catch (const std::exception& error) {
        throw save_error(error);
    }
}

Bytes rewritten(Document& doc) {
    // Nothing from rewrite_reusing means QPDF's writer writes the whole file instead.
    if (auto rewritten = rewrite_reusing(doc)) return std::move(*rewritten);
    return write(doc.pdf());
}

}  // namespace

Bytes save(Document& doc) {
    return saving([&] {
        if (doc.wants_update()) {
            // An update has to link to the section the source ends in; when none is found, the
            // file is rewritten.
            if (auto previous = xref::last_section(as_text(doc.source()))) return append_update(doc, *previous);
        }
        return rewritten(doc);
    });
}

Bytes rewrite(Document& doc) {
    return saving([&] { return rewritten(doc); });
}

Bytes save_to_draw(Document& doc) {
    return saving([&] {
        // wants_update isn't asked here: without warnings an update is tried first, and otherwise
        // save decides.
        if (!doc.pdf().anyWarnings()) {
            if (auto previous = xref::last_section(as_text(doc.source()))) return append_update(doc, *previous);
        }
        return save(doc);
    });
}

}  // namespace tavocore::incremental
