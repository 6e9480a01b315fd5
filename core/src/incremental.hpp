#pragma once
// Saving object-model documents: an incremental update appended to the original bytes
// for large or signed documents, else a whole rewrite without unreferenced objects.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "lib/core_error.hpp"
#include "lib/types.hpp"

namespace tavocore::incremental {

// A document loaded through the object model, with the bytes it came from and the
// objects changed since. Objects created after loading count as changed by
// themselves; an existing object changed in place must be touched.
class Document {
public:
    Document(std::unique_ptr<QPDF> pdf, ByteSpan source);
    ~Document();
    Document(Document&&) = default;
    Document& operator=(Document&&) = delete;

    QPDF& pdf() { return *pdf_; }
    ByteSpan source() const { return source_; }
    // Marks an indirect object (the one holding the change) as changed.
    void touch(QPDFObjectHandle indirect);
    const std::set<QPDFObjGen>& touched() const { return touched_; }
    // Object numbers above this were created after loading.
    int loaded_max_object() const { return loaded_max_object_; }
    // Whether saving appends an update instead of rewriting: the source is large,
    // signed, or holds a /ByteRange.
    bool wants_update() const { return wants_update_; }

private:
    std::unique_ptr<QPDF> pdf_;
    ByteSpan source_;
    std::set<QPDFObjGen> touched_;
    int loaded_max_object_ = 0;
    bool wants_update_ = false;
};

// New objects of a loaded document. QPDF's own makeIndirectObject and newStream
// first read every object of the file to find the next free number (seconds on a
// large document); these number from the trailer's /Size and the cross-reference
// instead. Use them for every object an edit adds. On a QPDF that is not a loaded
// Document's they are QPDF's own.
QPDFObjectHandle new_object(QPDF& pdf, QPDFObjectHandle direct);
QPDFObjectHandle new_stream(QPDF& pdf, const std::string& data = {});

// A dictionary's entries but those whose value is null (a reference to a missing
// object reads as null), as QPDF's ditems() gives them: that builds the set of keys
// at each begin() and end() and looks each key up again, several times the cost.
inline std::map<std::string, QPDFObjectHandle> entries(QPDFObjectHandle dict) {
    auto all = dict.getDictAsMap();
    for (auto at = all.begin(); at != all.end();) at = at->second.isNull() ? all.erase(at) : std::next(at);
    return all;
}

// QPDF's recovery of a damaged file is bounded: past kMaxFaults warnings the document
// counts as beyond repair and the object model fails, instead of taking seconds per
// call over thousands of damaged objects (each costs about 0.25 ms, so the bound is
// about half a second).
inline constexpr int kMaxFaults = 2000;

// Loads `bytes` (which outlive `pdf`) with recovery bounded by faults as above and by
// work: once the file shows damage, QPDF may read at most kRecoveryWorkPerByte bytes
// per byte of the file plus kRecoveryWorkBase through it (recovery that rescans the
// file for each damaged object grows with its square). Past either bound the file is
// beyond repair: every further use of the object model fails, and the bytes are
// remembered by their SHA-256, so loading them again fails at once.
inline constexpr std::uint64_t kRecoveryWorkPerByte = 32;
inline constexpr std::uint64_t kRecoveryWorkBase = std::uint64_t{32} << 20;
void load(QPDF& pdf, ByteSpan bytes, const std::string& description, const char* password = nullptr);
// How many times load() has been called in this process: the tests count with it how
// often a call reads a document.
std::uint64_t loads();

// Saves the edited document against its source bytes.
// When verifies_saving(), each object saved as the source holds it is first compared
// with the edited model; one that differs (changed but never touched) fails the save
// with an internal error naming it. It reads every such object, so release builds
// do it only when TAVO_VERIFY_SAVE is set (not "0"); debug and sanitizer builds
// unless it is "0". The engine's tests set it.
Bytes save(Document& doc);
bool verifies_saving();
// Writes the document whole whatever its size: the objects no edit changed copied as
// the source holds them, the rest from the model, objects nothing refers to left out.
Bytes rewrite(Document& doc);
// The same for a document whose source another writer (PDFium) saved whole from
// `packed_like`: objects sit in object streams as that file held them, as repacked()
// leaves them, in one rewrite.
Bytes rewrite(Document& doc, ByteSpan packed_like);
// Saves for drawing the edited pages once, not for keeping: an update appended to
// the source, whatever its size, so only what changed is written. A source QPDF
// read with warnings, or without a last cross-reference section to follow, is
// saved as save() saves it, so that the drawing reads the objects as that does.
Bytes save_to_draw(Document& doc);

// Completes an update another writer appended (PDFium's incremental save, `saved`,
// whose first `kept` bytes are the file it loaded): its objects stay byte for byte,
// and its cross-reference section is replaced by one of the saver's own, of the kind
// of the section before it, so the update reads back whichever kind that is.
Bytes complete_update(const Bytes& saved, std::size_t kept);
// A whole file another writer (PDFium) saved, without the cross-reference streams of
// the file it read, which it carries along as ordinary objects: their entries become
// free. Bytes that end in anything but a classic table stay as they are.
Bytes without_old_sections(const Bytes& saved);
// A whole file another writer (PDFium) saved from `original`, written again by the
// rewrite: objects nothing refers to are left out, and objects sit in object streams
// as `original` held them (those it held outside stay outside, new ones go in), so a
// file with object streams keeps about its size. An original without object streams,
// or bytes the rewrite can't reuse, come back as without_old_sections leaves them.
Bytes repacked(const Bytes& saved, ByteSpan original);
// Writes the document whole; objects nothing refers to are left out. The header
// names at least `minimum_version` when one is given ("1.7"); object streams pack
// small objects.
Bytes write(QPDF& pdf, const std::string& minimum_version = {}, bool object_streams = false);

// Runs QPDF's writer over `pdf` as `configure` sets it up, mending what the writer
// gets wrong: names holding '#' are written with it escaped, and a trailer without
// /Size gets one. The written bytes are given only once QPDF reads their
// cross-reference and trailer back without a fault.
Bytes write_checked(QPDF& pdf, const std::function<void(QPDFWriter&)>& configure);

// A name as PDF syntax: '#', delimiters, white space and bytes outside printable
// ASCII as #xx.
std::string name_text(const std::string& name);

// The value of an integer or real object, nothing for any other. Reals are read
// without the process locale, which the object model's own reading follows.
std::optional<double> numeric(QPDFObjectHandle object);

// Compresses an unfiltered stream with FlateDecode at the zlib level, keeping the
// result only when it plus `margin` bytes is shorter than the plain data; a stream
// that already has a filter, or whose compression fails, stays as it was. Answers
// whether the stream was compressed.
bool flate_if_smaller(QPDFObjectHandle stream, int level = -1, std::size_t margin = 0);

// The engine's wording of object-model failures: "qpdf: " or "qpdf save: " followed
// by the library's text.
CoreError object_model_error(const std::exception& error);
CoreError save_error(const std::exception& error);

// Runs `body`, turning any failure of the object model into object_model_error.
template <typename Body>
auto object_model(Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const CoreError&) {
        throw;
    } catch (const std::exception& error) {
        throw object_model_error(error);
    }
}

// The object serializer under the update writer, shared with the security module's
// encrypted whole-file writer.
namespace detail {

// Encrypts the strings and stream data of one written object.
class Cipher {
public:
    virtual ~Cipher() = default;
    virtual std::string string(QPDFObjGen written_as, const std::string& data) = 0;
    virtual std::string stream(QPDFObjGen written_as, QPDFObjectHandle dict, const std::string& data) = 0;
};

struct WholeFile {
    Cipher* cipher = nullptr;
    // Every object is written at this generation, numbered from 1.
    int generation = 0;
    // Written unencrypted as the trailer's /Encrypt when it is a dictionary.
    QPDFObjectHandle encrypt;
    // The trailer's ID; none when absent.
    std::optional<std::pair<std::string, std::string>> id;
};

// Writes every object reachable from the trailer, renumbered, as one whole file.
Bytes write_whole(QPDF& pdf, const WholeFile& options);

}  // namespace detail
}  // namespace tavocore::incremental
