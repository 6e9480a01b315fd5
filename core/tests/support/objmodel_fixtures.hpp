#pragma once
// Object-model fixtures: documents with odd shapes, and an independent reader (the
// qpdf command) to check what the engine writes.
#include <qpdf/QPDF.hh>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavotest {

using ByteVector = std::vector<std::uint8_t>;

struct WriteOptions {
    bool object_streams = false;     // cross-reference stream and object streams
    bool keep_unreferenced = false;  // write objects nothing refers to
    bool compress = true;
};

// Writes a QPDF document to bytes with a fixed ID.
ByteVector write_qpdf(QPDF& pdf, const WriteOptions& options = {});

// Opens bytes with QPDF (no password), keeping the bytes alive with the document.
std::shared_ptr<QPDF> open_qpdf(const ByteVector& bytes, const std::string& password = "");

// Reads the bytes with QPDF as a thorough reader does: every object resolved, then
// every page, then `inspect`. What QPDF warned about comes back even when reading
// threw, whose message is then in `error`.
struct QpdfReading {
    std::vector<QPDFExc> warnings;
    std::string error;
};
QpdfReading read_everything(const ByteVector& bytes, const std::function<void(QPDF&)>& inspect = {});

// What in the document names an object other than the one readers look for there,
// walked from the trailer: a reference to no object; an annotation's /P to no page of
// the document; its /Popup, /IRT or (a pop-up's) /Parent to no annotation; a widget's
// /Parent to a field whose /Kids leave it out; a field's /Kids member whose /Parent is
// elsewhere; a /Fields or /CO member that is no field; a destination (/Dest, a go-to
// action's /D) to no page, or by a name the document doesn't define. Each fault is
// described by the object holding it and the key. Empty when every reference resolves.
std::vector<std::string> reference_faults(const ByteVector& bytes);

// Runs the qpdf command on the bytes written to a temporary file; returns its exit
// status and everything it printed.
struct CliResult {
    int status = -1;
    std::string output;
};
CliResult qpdf_cli(const ByteVector& bytes, const std::string& arguments);

// Protects a plain document through QPDF itself (for originals made elsewhere).
enum class Legacy { Rc4_40, Rc4_128, Aes128, Aes256 };
ByteVector qpdf_encrypt(const ByteVector& plain, Legacy method, const std::string& user,
                        const std::string& owner);

}  // namespace tavotest
