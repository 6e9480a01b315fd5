// Object numbers for new objects, and what a loaded Document knows of its file.
#include "incremental.hpp"

#include <qpdf/BufferInputSource.hh>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "incremental/pdf_text.hpp"
#include "incremental/internal.hpp"

namespace tavocore::incremental {
namespace internal {


constexpr std::size_t large_source = 0x9FFFFF;

// The next free object number of every loaded Document's QPDF, and how many
// streams were made under numbers of our own.
struct Numbering {
    std::mutex mutex;
    std::map<const QPDF*, int> next;
    std::map<const QPDF*, int> streams;
};

Numbering& numbering() {
    static Numbering* registry = new Numbering;
    return *registry;
}

// A fresh number for a new object, or 0 when `pdf` isn't a loaded Document's.
int take_number(const QPDF& pdf) {
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    auto found = registry.next.find(&pdf);
    if (found == registry.next.end()) return 0;
    if (found->second == std::numeric_limits<int>::max()) throw std::runtime_error("no object number is left");
    return found->second++;
}

int next_number(const QPDF& pdf) {
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    auto found = registry.next.find(&pdf);
    return found == registry.next.end() ? 0 : found->second;
}

// The highest object number the file knows: its trailer's /Size and every entry of
// its cross-reference, whichever is larger (a damaged /Size may be too small).
int loaded_highest(QPDF& pdf) {
    long long highest = 0;
    auto size = pdf.getTrailer().getKey("/Size");
    if (size.isInteger()) highest = std::clamp<long long>(size.getIntValue() - 1, 0, std::numeric_limits<int>::max() - 1);
    auto xref = pdf.getXRefTable();
    if (!xref.empty()) highest = std::max<long long>(highest, xref.rbegin()->first.getObj());
    // The next number must still be an int; past it new objects are refused.
    return static_cast<int>(std::min<long long>(highest, std::numeric_limits<int>::max() - 1));
}

bool signatures_exist(QPDF& pdf) {
    try {
        auto form = pdf.getRoot().getKey("/AcroForm");
        if (!form.isDictionary()) return false;
        auto flags = form.getKey("/SigFlags");
        return flags.isInteger() && (flags.getIntValue() & 1) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace internal

using namespace internal;

Document::Document(std::unique_ptr<QPDF> pdf, ByteSpan source) : pdf_(std::move(pdf)), source_(source) {
    loaded_max_object_ = loaded_highest(*pdf_);
    {
        auto& registry = numbering();
        std::lock_guard lock(registry.mutex);
        registry.next[pdf_.get()] = loaded_max_object_ + 1;
    }
    wants_update_ = source.size() > large_source || signatures_exist(*pdf_);
    if (!wants_update_) {
        std::string_view needle = "/ByteRange";
        auto text = as_text(source);
        wants_update_ = std::search(text.begin(), text.end(),
                                    std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != text.end();
    }
}

Document::~Document() {
    if (!pdf_) return;
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    registry.next.erase(pdf_.get());
    registry.streams.erase(pdf_.get());
}

// A number of ours that QPDF's own numbering hasn't taken meanwhile, or 0.
static int free_number(QPDF& pdf) {
    for (;;) {
        const int number = take_number(pdf);
        if (number == 0 || pdf.getObject(number, 0).isNull()) return number;
    }
}

QPDFObjectHandle new_object(QPDF& pdf, QPDFObjectHandle direct) {
    const int number = free_number(pdf);
    if (number == 0) return pdf.makeIndirectObject(direct);
    pdf.replaceObject(QPDFObjGen(number, 0), direct);
    return pdf.getObject(number, 0);
}

// A stream under a number of our own costs QPDF a pass over every object it holds;
// its own numbering reads every object once, then costs nothing. A change that makes
// a few streams (one heavy page) takes ours, one that makes one for every page of a
// long document QPDF's.
constexpr int kStreamsNumberedHere = 16;

static bool numbers_streams_here(const QPDF& pdf) {
    auto& registry = numbering();
    std::lock_guard lock(registry.mutex);
    if (!registry.next.count(&pdf)) return false;
    return registry.streams[&pdf]++ < kStreamsNumberedHere;
}

QPDFObjectHandle new_stream(QPDF& pdf, const std::string& data) {
    if (!numbers_streams_here(pdf)) return QPDFObjectHandle::newStream(&pdf, data);
    const int number = free_number(pdf);
    if (number == 0) return QPDFObjectHandle::newStream(&pdf, data);
    // QPDF makes a stream under a number of our choosing only when it reads one.
    const std::string json = "{\"qpdf\":[{\"jsonversion\":2,\"pushedinheritedpageresources\":false,"
                             "\"calledgetallpages\":false,\"maxobjectid\":" + syntax::number(number) +
                             "},{\"obj:" + syntax::number(number) + " 0 R\":{\"stream\":{\"dict\":{},\"data\":\"\"}}}]}";
    pdf.updateFromJSON(std::make_shared<BufferInputSource>("new stream", json));
    auto stream = pdf.getObject(number, 0);
    if (!stream.isStream()) throw std::logic_error("a new stream could not be made");
    if (!data.empty()) stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    return stream;
}

void Document::touch(QPDFObjectHandle indirect) {
    if (!indirect.isIndirect()) throw std::logic_error("only an indirect object can be marked as changed");
    touched_.insert(indirect.getObjGen());
}

}  // namespace tavocore::incremental
